/*
 * Reads one data file with whichever of two readers can take it, turns a reader's error into a
 * refusal, a verdict or a sentence for the user, and merges several read results into one record.
 * Errors travel as std::exception_ptr, and the helpers rethrow them to recover their type. Merging
 * takes the base first and then the reads in order, all sharing one set of used unit names. For
 * each read the units go first, because that step builds the map of old to new names by which the
 * shared stores and layout rows are then carried over.
 */
#include "app/services/project_data_files.h"

#include "app/i18n.h"
#include "app/models/lob_model.h"
#include "app/pyvalues.h"
#include "app/services/project_db_service.h"
#include "app/services/xlsx_reader.h"

#include <QFile>
#include <QFileInfo>

namespace qor {

// The explicit reference return type matters: a deduced one would make a copy, and the function
// would hand out a reference to a temporary. The result points into read and is valid only as long
// as read is.
const ProjectState &project_state_of(const ProjectDataRead &read) {
    return std::visit([](const auto &r) -> const ProjectState & { return r.project_state; }, read);
}

const LobLayoutRows &lob_layout_rows_of(const ProjectDataRead &read) {
    return std::visit([](const auto &r) -> const LobLayoutRows & { return r.lob_layout_rows; }, read);
}

ProjectDataRead read_project_data_file(const QString &path, const TargetTypeNormalizer &normalize_ai_target_type) {
    const QString lower = path.toLower();
    const auto workbook = [&]() -> ProjectDataRead {
        return ExcelService::read_workbook(path, ROW_FIELD_COUNT,
                                           [](const QVariantList &row) { return normalize_unit_row(row); },
                                           normalize_ai_target_type);
    };
    const auto project = [&]() -> ProjectDataRead { return ProjectDatabaseService::read_project(path); };
    const bool project_first = lower.endsWith(QLatin1String(".qor")) || lower.endsWith(QLatin1String(".zip"));
    const bool workbook_first = lower.endsWith(QLatin1String(".xlsx")) || lower.endsWith(QLatin1String(".xls"));
    // Thrown before either reader runs, so a path such as "notes.txt" is refused without opening
    // the file.
    if (!project_first && !workbook_first) throw UnsupportedDataFileError();
    std::exception_ptr first_error;
    try {
        return project_first ? project() : workbook();
    } catch (...) {
        // Kept beyond this handler so that the second reader can run; if that fails too, both
        // errors are weighed against each other.
        first_error = std::current_exception();
    }
    try {
        // The extension decides only the order: a workbook named "plan.zip" fails in the project
        // reader and still gets its try here.
        return project_first ? workbook() : project();
    } catch (...) {
        std::rethrow_exception(preferred_read_error(first_error, std::current_exception()));
    }
}

std::optional<ArchiveRefusal> archive_refusal_of(const std::exception_ptr &error) {
    // std::rethrow_exception must not be given a null pointer, so the case of no error is answered
    // first.
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const ProjectBundleError &e) {
        return e.refusal();
    } catch (const XlsxReadError &e) {
        // An XlsxReadError can carry a refusal of either sort, so it is asked here for the archive
        // one and in workbook_refusal_of for the other.
        return e.refusal();
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<XlsxRefusal> workbook_refusal_of(const std::exception_ptr &error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const XlsxReadError &e) {
        return e.workbook_refusal();
    } catch (...) {
    }
    return std::nullopt;
}

std::exception_ptr preferred_read_error(const std::exception_ptr &first, const std::exception_ptr &second) {
    const auto refused = [](const std::exception_ptr &e) { return archive_refusal_of(e) || workbook_refusal_of(e); };
    // The second error wins in one case of four: the first is no refusal and the second is. When
    // both or neither are refusals, the error of the reader that matches the extension stays.
    return !refused(first) && refused(second) ? second : first;
}

// The error must not be null here, since it is rethrown without a test.
bool is_data_file_format_error(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectDbError &e) {
        return e.kind() == ProjectDbError::Kind::Format;
    } catch (const WorkbookFormatError &) {
        return true;
    } catch (const XlsxReadError &e) {
        return e.kind() == XlsxReadError::Kind::Format;
    } catch (const UnsupportedDataFileError &) {
        return true;
    } catch (const ProjectBundleError &e) {
        return e.kind() == ProjectBundleError::Kind::NoProject;
    } catch (...) {
    }
    return false;
}

namespace {

// The compound-document header that begins every Excel 97-2003 workbook.
bool is_legacy_excel_file(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    static const QByteArray magic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // A file shorter than the header yields fewer bytes and so compares unequal.
    return f.read(magic.size()) == magic;
}

QString problem_text(ProjectDbError::Problem problem) {
    using Problem = ProjectDbError::Problem;
    switch (problem) {
    case Problem::NotSqlite:
        return i18n::tr_ui(QStringLiteral("msg_file_not_qor_project"), QStringLiteral("The selected file is not a QOR project."));
    case Problem::NotProject:
        return i18n::tr_ui(QStringLiteral("msg_file_database_not_qor"),
                           QStringLiteral("The selected file is a database, but not a QOR project."));
    case Problem::NewerFormat:
        return i18n::tr_ui(QStringLiteral("msg_project_newer_format"),
                           QStringLiteral("The selected project was saved by a newer version of QOR. Update QOR to "
                                          "open it."));
    case Problem::Damaged:
        return i18n::tr_ui(QStringLiteral("msg_project_damaged"),
                           QStringLiteral("The selected QOR project is damaged and cannot be read."));
    case Problem::Unknown: break;
    }
    // Empty text means that the problem names no specific reason; data_file_read_reason then
    // returns nothing.
    return {};
}

} // namespace

std::optional<QString> data_file_read_reason(const std::exception_ptr &error, const QString &path) {
    if (!error) return std::nullopt;
    // The order of the tests decides which reason is given: refusals, then the legacy header, then
    // the error's own type. An old workbook named "a.qor" fails in the project reader as not being
    // SQLite, and looking at its header before the type gives the user the more useful text.
    if (const auto refusal = archive_refusal_of(error)) return archive_refusal_text(*refusal);
    if (const auto refusal = workbook_refusal_of(error)) return xlsx_refusal_text(*refusal);
    // A workbook of the older format is refused by both readers; its header
    // says what it is.
    if (is_legacy_excel_file(path))
        return i18n::tr_ui(QStringLiteral("msg_legacy_xls_workbook"),
                           QStringLiteral("This is a workbook in the older Excel format (.xls), which cannot be read. "
                                          "Save it as an Excel Workbook (.xlsx) and load that file."));
    try {
        std::rethrow_exception(error);
    } catch (const ProjectDbError &e) {
        // Tested before the problem text, because the project reader classes this SQLite code as
        // Unknown, which has no text.
        if (e.interrupted_save()) return i18n::tr_ui(QStringLiteral("msg_project_cannot_be_opened_save"));
        const QString text = problem_text(e.problem());
        if (!text.isEmpty()) return text;
    } catch (const ProjectBundleError &e) {
        if (e.kind() == ProjectBundleError::Kind::NoProject)
            return i18n::tr_ui(QStringLiteral("msg_bundle_without_project"),
                               QStringLiteral("The selected ZIP file holds no QOR project."));
    } catch (...) {
    }
    return std::nullopt;
}

QString make_unique_unit_name_in_set(const QString &requested, QSet<QString> &used) {
    const QString name = py::strip(requested);
    if (name.isEmpty()) return QString();
    QString taken = name;
    // The suffix is always put on the stripped request, not on the last candidate: with "A" and
    // "A_1" used, " A " tries "A", "A_1" and then takes "A_2". A request for "A_1" itself would
    // become "A_1_1".
    for (int n = 1; used.contains(taken); ++n) taken = name + QLatin1Char('_') + QString::number(n);
    used.insert(taken);
    return taken;
}

void merge_line_settings_catalogs(LineSettingsCatalog &target, const LineSettingsCatalog &source) {
    for (const auto &[line, models] : source) {
        if (line.isEmpty()) continue;
        // Entered even when the source line has no models, so a bare line name survives the merge.
        auto &target_models = target[line];
        for (const auto &[model, sections] : models) {
            QStringList &target_sections = target_models[model];
            if (model.isEmpty()) continue;
            for (const QString &section : sections)
                if (!section.isEmpty() && !target_sections.contains(section)) target_sections.append(section);
        }
    }
}

namespace {

// The stores of one unit taken under its merged name.
void take_unit(ProjectState &out, const ProjectState &in, const QString &from, const QString &to, bool rename_rows) {
    WorkRows rows;
    // The unit must exist in the source; merge_workbook_data_list checks this before each call.
    const WorkRows &src = in.units.at(from);
    rows.reserve(src.size());
    for (const WorkRow &r : src) {
        WorkRow n = normalize_unit_row(r);
        // Rows of a read get the merged name even where it equals the old one; rows of the base
        // keep the unit text they hold.
        if (rename_rows) n.unit = to;
        rows.push_back(std::move(n));
    }
    out.units.insert(to, std::move(rows));
    out.unit_order.append(to);
    // Missing entries are filled with defaults here, so a merged unit has a path, a rotation and a
    // line assignment even if its source had none.
    out.video_paths.insert(to, in.video_paths.value(from));
    out.video_rotations.insert(to, in.video_rotations.value(from, 0));
    out.unit_line_assignments.insert(to, in.unit_line_assignments.value(from, blank_line_assignment()));
    // These four stores are copied only where the source has an entry, so a value that was never
    // set stays absent instead of turning into a default.
    if (const bool *v = in.ai_cycle_classified.find(from)) out.ai_cycle_classified.insert(to, *v);
    if (const int *v = in.ai_representative_cycles.find(from)) out.ai_representative_cycles.insert(to, *v);
    if (const QString *v = in.process_descriptions.find(from)) out.process_descriptions.insert(to, *v);
    if (const auto *v = in.unit_work_areas.find(from)) out.unit_work_areas.insert(to, *v);
}

void merge_shared_stores(ProjectState &out, const ProjectState &in, const OrderedMap<QString, QString> &renamed,
                         bool is_base) {
    // With "Cut" renamed to "Cut_1", its report, timestamp and unchecked mark move to "Cut_1" as
    // well. A name without an entry in the map, such as a report whose unit is not in this read,
    // stays as it is.
    const auto mapped = [&](const QString &name) { return is_base ? name : renamed.value(name, name); };
    merge_line_settings_catalogs(out.line_settings_catalog, in.line_settings_catalog);
    for (const auto &[key, values] : in.lob_filter_states) {
        QStringList &target = out.lob_filter_states[key];
        for (const QString &v : values) {
            const QString t = py::strip(v);
            if (!t.isEmpty() && !target.contains(t)) target.append(t);
        }
    }
    for (const auto &[key, value] : in.lob_settings) out.lob_settings.insert(key, value);
    for (const QString &p : in.ai_video_paths)
        if (!p.isEmpty() && !out.ai_video_paths.contains(p)) out.ai_video_paths.append(p);
    // Ranges stay under the unit on whose video they were drawn, never renamed.
    for (const auto &[source, entries] : in.ai_unit_ranges) {
        auto &target = out.ai_unit_ranges[source];
        target.insert(target.end(), entries.begin(), entries.end());
    }
    out.ai_part_labels.insert(out.ai_part_labels.end(), in.ai_part_labels.begin(), in.ai_part_labels.end());
    // The order list drives the copy: a listed name without a report is passed over, and the two
    // stores of the record grow together.
    for (const QString &name : in.ai_report_order) {
        const QString *report = in.ai_reports.find(name);
        if (!report) continue;
        const QString to = mapped(name);
        // The first report under a name stays, so one from the base or an earlier read is not
        // replaced by a later one.
        if (out.ai_reports.contains(to)) continue;
        out.ai_reports.insert(to, *report);
        out.ai_report_order.append(to);
    }
    for (const auto &[name, at] : in.ai_analysis_timestamps) {
        const QString to = mapped(name);
        if (!out.ai_analysis_timestamps.contains(to)) out.ai_analysis_timestamps.insert(to, at);
    }
    for (const QString &name : in.ai_unchecked_units) {
        const QString to = mapped(name);
        if (!out.ai_unchecked_units.contains(to)) out.ai_unchecked_units.append(to);
    }
    // These names are compared and added as stored, without the renaming applied to the unchecked
    // units.
    for (const QString &name : in.ai_unchecked_ranges)
        if (!out.ai_unchecked_ranges.contains(name)) out.ai_unchecked_ranges.append(name);
}

} // namespace

MergedProjectData merge_workbook_data_list(const std::vector<ProjectDataRead> &reads, const ProjectState *base,
                                           const LobLayoutRows *base_lob_layout_rows) {
    MergedProjectData merged;
    ProjectState &out = merged.project_state;
    if (base_lob_layout_rows) merged.lob_layout_rows = *base_lob_layout_rows;
    // Shared by the base and the reads, so a new name is checked against the units taken so far
    // from all of them.
    QSet<QString> used;

    if (base) {
        for (const QString &name : base->unit_order) {
            if (!base->units.contains(name) || out.units.contains(name)) continue;
            // Base names are reserved exactly as they stand, without stripping, so a clash renames
            // the unit of the read and not that of the base.
            used.insert(name);
            take_unit(out, *base, name, name, false);
        }
        merge_shared_stores(out, *base, {}, true);
    }
    for (const ProjectDataRead &read : reads) {
        const ProjectState &in = project_state_of(read);
        OrderedMap<QString, QString> renamed;
        for (const QString &name : in.unit_order) {
            // Without the second test, a name listed twice in one file would clash with itself and
            // be taken again as "<name>_1".
            if (!in.units.contains(name) || renamed.contains(name)) continue;
            // If the base and two reads each hold "Cut", the result has "Cut", "Cut_1" and
            // "Cut_2", in that order.
            const QString to = make_unique_unit_name_in_set(name, used);
            if (to.isEmpty()) continue;
            renamed.insert(name, to);
            take_unit(out, in, name, to, true);
        }
        // Must come after the unit loop, since only then does the map hold the new names of this
        // read's units.
        merge_shared_stores(out, in, renamed, false);
        const LobLayoutRows rows = remap_lob_layout_rows(lob_layout_rows_of(read), renamed);
        merged.lob_layout_rows.insert(merged.lob_layout_rows.end(), rows.begin(), rows.end());
    }
    return merged;
}

QString format_excel_load_label(const QStringList &paths) {
    if (paths.size() == 1) return paths.first();
    QStringList names;
    for (int i = 0; i < std::min<qsizetype>(3, paths.size()); ++i) names.append(QFileInfo(paths[i]).fileName());
    QString label = QString::number(paths.size()) + QStringLiteral(" files: ") + names.join(QStringLiteral(", "));
    // Five paths give "5 files: a.qor, b.qor, c.qor, +2": three names and the count of the rest.
    if (paths.size() > 3) label += QStringLiteral(", +") + QString::number(paths.size() - 3);
    return label;
}

} // namespace qor
