// Whole-document commands: saving the open document to a project file,
// loading one in its place (also the two halves of the recovery copy), and
// resetting the workspace to an empty document.
#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/media_player.h"
#include "app/services/excel_service.h"
#include "app/services/project_db_service.h"
#include "app/services/recovery_copy.h"
#include "app/controllers/video_service.h"
#include "app/services/workbook_reader.h"
#include "app/services/write_failure.h"
#include "app/services/xlsx_reader.h"
#include "app/ui/message_kinds.h"
#include "app/json_io.h"
#include "app/pyvalues.h"
#include "app/models/row_chain.h"
#include "app/models/unit_names.h"
#include "main/cwidget.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsVideoItem>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

using qor::i18n::tr_ui;
using qor::ojson;
using qor::ProjectDatabaseService;

namespace {

void print_trace(const char *what, std::exception_ptr error = std::current_exception()) {
    QString reason = QStringLiteral("unknown error");
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
        }
    }
    std::fprintf(stderr, "[project] %s: %s\n", what, reason.toUtf8().constData());
}

// The box of a data-file load or add that failed is titled by the command.
qor::ui::MessageKind data_file_failure_kind(bool add) {
    return add ? qor::ui::MessageKind::DataAddFailed : qor::ui::MessageKind::DataLoadFailed;
}
void tell_data_file_read_error(CWidget *w, bool add) {
    qor::ui::show_message(w->prompter.get(), w, data_file_failure_kind(add),
                          tr_ui(QStringLiteral("msg_excel_read_error"),
                                QStringLiteral("An error occurred while reading the QOR/Excel file.")));
}

// Why a project could not be loaded, in the words the user sees.
QString load_failure_text(const std::exception_ptr &error, const QString &path) {
    return qor::data_file_read_reason(error, path).value_or(tr_ui(QStringLiteral("msg_selected_file_is_not_valid")));
}

QString metadata_text(const ojson &metadata, const char *key) {
    if (!metadata.is_object()) return {};
    const auto it = metadata.find(key);
    if (it == metadata.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// What a project load read: the record, and what a workbook read left out.
struct ProjectRead {
    qor::ProjectDatabaseData data;
    std::vector<qor::WorkbookReadNote> notes;
};

// The project file reader first; a file it cannot read goes to the project
// workbook reader. When both fail, the project reader's error stands.
ProjectRead read_project_or_workbook(const QString &path) {
    std::exception_ptr project_error;
    try {
        return {ProjectDatabaseService::read_project(path), {}};
    } catch (...) {
        project_error = std::current_exception();
    }
    try {
        qor::ExcelWorkbookData book = qor::ExcelService::read_workbook(
            path, qor::ROW_FIELD_COUNT, [](const QVariantList &row) { return qor::normalize_unit_row(row); },
            &CWidget::normalize_ai_target_type);
        ProjectRead read;
        read.data.project_state = std::move(book.project_state);
        read.data.lob_layout_rows = std::move(book.lob_layout_rows);
        read.notes = std::move(book.read_notes);
        return read;
    } catch (...) {
        std::rethrow_exception(qor::preferred_read_error(project_error, std::current_exception()));
    }
}

// The note lines of one workbook read, each after `prefix` (the file's name
// when several were read).
QStringList read_note_lines(const std::vector<qor::WorkbookReadNote> &notes, const QString &prefix = {}) {
    QStringList lines;
    for (const qor::WorkbookReadNote &note : notes)
        lines.append(QStringLiteral("- ") + prefix + qor::workbook_read_note_text(note));
    return lines;
}

// The result box of a load: what a workbook read left out or could not read
// as it stands is said with the success, never hidden behind it.
void show_load_result(CWidget *w, const QString &title, QString text, const QStringList &note_lines) {
    if (!w->prompter) return;
    if (note_lines.isEmpty()) {
        w->prompter->information(w, title, text);
        return;
    }
    text += QStringLiteral("\n\n") +
            tr_ui(QStringLiteral("msg_load_ok_with_notes"),
                  QStringLiteral("The QOR/Excel data was loaded, but not everything in it was read as it stands:")) +
            QLatin1Char('\n') + note_lines.join(QLatin1Char('\n'));
    w->prompter->warning(w, title, text);
}

bool ends_with_any(const QString &path, std::initializer_list<const char *> suffixes) {
    for (const char *suffix : suffixes)
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
    return false;
}

// The two flags that hold back change marks and refreshes while a data-file
// command replaces the document.
void set_bulk_flags(CWidget *w, bool on) {
    w->bulk_loading = on;
    w->defer_lob_refresh = on;
}

// The progress dialog's line while file `index` of `paths` is read.
QString data_file_reading_text(const QStringList &paths, int index) {
    if (index < 0 || index >= paths.size()) return {};
    return tr_ui(QStringLiteral("msg_progress_read_data_file"), QStringLiteral("Reading {name} ({idx}/{count})..."),
                 {{QStringLiteral("name"), QFileInfo(paths[index]).fileName()},
                  {QStringLiteral("idx"), static_cast<qlonglong>(index + 1)},
                  {QStringLiteral("count"), static_cast<qlonglong>(paths.size())}});
}

bool ends_with_zip(const QString &path) { return path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive); }

// Runs a project file's read or write as a job while the window keeps
// painting and its input is held back, with a progress dialog that shows the
// step; `then` runs on the GUI thread once the work has ended, with what it
// threw. Stopping half-way would leave a half-written file or a
// half-extracted bundle: there is no Cancel, and the dialog says so.
void run_project_io(CWidget *w, const QString &name, const QString &title, const QString &step,
                    std::function<void()> work, std::function<void(std::exception_ptr)> then) {
    const QString note = tr_ui(QStringLiteral("msg_this_cannot_be_cancelled_stopping"));
    qor::JobOptions options;
    options.name = name;
    options.window = w;
    options.prompter = w->prompter.get();
    options.title = title;
    options.text = step + QLatin1Char('\n') + note;
    options.hold_input = true;
    qor::BackgroundJob::start(
        w, std::move(options), [work = std::move(work)](const qor::JobContext &) { work(); },
        [then = std::move(then)](const qor::JobOutcome &o) { then(o.error); });
}

// The autosave timer waits while a project file is read or written; when the
// command fails, changes still unsaved start it again.
void hold_autosave(CWidget *w) {
    if (w->project_autosave_timer) w->project_autosave_timer->stop();
}
void release_autosave_after_failure(CWidget *w) {
    if (w->project_dirty && w->project_autosave_timer && !w->project_autosave_timer->isActive())
        w->project_autosave_timer->start();
}


} // namespace

// ---- save

qor::ojson AnalysisController::project_save_metadata(const QString &path, bool recovery) const {
    ojson metadata = ojson::object();
    metadata["recovery"] = recovery;
    QString source = owner->current_project_path;
    if (source.isEmpty() && !recovery) source = path;
    metadata["source_project_path"] = source.toStdString();
    metadata["source_excel_path"] = owner->current_excel_source_path.toStdString();
    return metadata;
}

void AnalysisController::save_project_to_path(const QString &path, bool recovery, qor::CommandDone done) {
    const auto finish = [done](bool ok) {
        if (done) done(ok);
    };
    if (path.isEmpty()) return finish(false);
    CWidget *w = owner;
    const bool target_existed = QFileInfo::exists(path);
    // The cause when it is one the user can act on (a full disk, a folder
    // that cannot be written), and that the old file stands.
    const auto tell_failure = [w, path, target_existed](const std::exception_ptr &error) {
        if (!w->prompter) return;
        QString text = tr_ui(QStringLiteral("msg_project_could_not_be_saved"));
        const QString why = qor::write_failure_explanation(error, path, target_existed);
        if (!why.isEmpty()) text += QLatin1Char('\n') + why;
        qor::ui::show_message(w->prompter.get(), w, qor::ui::MessageKind::ProjectSaveFailed, text);
    };
    struct Input {
        qor::ProjectState state;
        qor::LobLayoutRows rows;
        ojson metadata;
    };
    auto input = std::make_shared<Input>();
    try {
        input->state = build_project_state_snapshot();
        input->rows = w->export_lob_layout_rows();
        input->metadata = project_save_metadata(path, recovery);
    } catch (...) {
        print_trace(recovery ? "recovery save failed" : "save failed");
        if (!recovery) tell_failure(std::current_exception());
        return finish(false);
    }
    const bool bundle = ends_with_zip(path);
    const auto write = [input, path, bundle] {
        if (bundle)
            ProjectDatabaseService::create_project_bundle(path, input->state, input->rows, input->metadata);
        else
            ProjectDatabaseService::write_project(path, input->state, input->rows, input->metadata);
    };
    if (recovery) {
        try {
            write();
        } catch (...) {
            print_trace("recovery save failed");
            return finish(false);
        }
        return finish(true);
    }

    // A user save holds everything a waiting autosave would write, so it
    // takes that one's place; should the save fail, its changes stay marked.
    std::shared_ptr<qor::RecoverySnapshot> superseded = std::move(w->project_autosave_queued);
    w->project_autosave_queued.reset();
    hold_autosave(w);
    const QString step = bundle ? tr_ui(QStringLiteral("msg_writing_project_bundle_project_file"))
                                : tr_ui(QStringLiteral("msg_writing_project_file"));
    run_project_io(
        w, QStringLiteral("project save"), tr_ui(QStringLiteral("msg_saving_project")), step, write,
        [w, path, superseded, tell_failure, finish](const std::exception_ptr &error) {
            if (error) {
                print_trace("save failed", error);
                if (superseded) w->finish_recovery_write(*superseded, false, false);
                release_autosave_after_failure(w);
                tell_failure(error);
                return finish(false);
            }
            w->current_project_path = path;
            w->current_excel_source_path.clear();
            if (w->lbl_excel_file) w->lbl_excel_file->setText(path);
            w->project_dirty = false;
            // A recovery write still running takes the copy with it when it ends.
            w->discard_project_recovery();
            if (w->project_autosave_timer) w->project_autosave_timer->stop();
            if (w->prompter)
                w->prompter->information(w, tr_ui(QStringLiteral("msg_project_saved")),
                                         tr_ui(QStringLiteral("msg_qor_project_was_saved")) + QLatin1Char('\n') + path);
            finish(true);
        });
}

// ---- load

void AnalysisController::load_project_from_path(const QString &path, bool recovery, qor::CommandDone done) {
    const auto finish = [done](bool ok) {
        if (done) done(ok);
    };
    CWidget *w = owner;
    if (!recovery) {
        const auto answer =
            w->prompter ? w->prompter->question(
                              w, tr_ui(QStringLiteral("msg_load_project")),
                              tr_ui(QStringLiteral("msg_load_this_project_and_replace")),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                        : QMessageBox::No;
        if (answer != QMessageBox::Yes) return finish(false);
    }
    const auto failed = [w, path, recovery, finish](const std::exception_ptr &error) {
        print_trace(recovery ? "recovery load failed" : "load failed", error);
        release_autosave_after_failure(w);
        if (!recovery)
            qor::ui::show_message(w->prompter.get(), w, qor::ui::MessageKind::ProjectLoadFailed,
                                  load_failure_text(error, path));
        finish(false);
    };
    // The read runs as a job; the apply, once it has ended, on the GUI thread.
    hold_autosave(w);
    const auto read = std::make_shared<ProjectRead>();
    const QString step = ends_with_zip(path) ? tr_ui(QStringLiteral("msg_extracting_project_bundle"))
                                             : tr_ui(QStringLiteral("msg_reading_project_file"));
    run_project_io(
        w, QStringLiteral("project load"), tr_ui(QStringLiteral("msg_loading_project")), step,
        [read, path] {
            *read = read_project_or_workbook(path);
            // Chained here, off the GUI thread: the apply then only finds
            // them in order.
            qor::normalize_sort_and_chain_units(read->data.project_state.units);
        },
        [w, path, recovery, read, failed, finish](const std::exception_ptr &error) {
            if (error) return failed(error);
            try {
                qor::ProjectDatabaseData &data = read->data;
                // The copy is replaced by this load.
                w->project_autosave_queued.reset();
                const QString label = recovery ? tr_ui(QStringLiteral("msg_recovered")) + path : path;
                w->_apply_project_state(data.project_state, data.lob_layout_rows, label);
                const ojson &metadata = data.metadata;
                if (recovery) {
                    w->current_project_path = metadata_text(metadata, "source_project_path");
                    w->current_excel_source_path = metadata_text(metadata, "source_excel_path");
                    w->project_dirty = true;
                    return finish(true);
                }
                const QString extracted = metadata_text(metadata, "extracted_qor_path");
                w->current_project_path = extracted.isEmpty() ? path : extracted;
                w->current_excel_source_path.clear();
                w->project_dirty = false;
                w->discard_project_recovery();
                show_load_result(w, tr_ui(QStringLiteral("msg_project_loaded")),
                                 tr_ui(QStringLiteral("msg_qor_project_was_loaded_successfully")),
                                 read_note_lines(read->notes));
            } catch (...) {
                return failed(std::current_exception());
            }
            finish(true);
        });
    if (recovery) return;
    // The document before the load, so that the load can be undone: taken
    // while the worker reads the file, input being held meanwhile.
    w->save_undo_state(QStringLiteral("project"));
    // The autosave waits while the file is read.
    hold_autosave(w);
}

// ---- reset

void AnalysisController::reset_project_state() {
    CWidget *w = owner;
    // Marks the project changed too, so the autosave later writes the empty project.
    w->save_undo_state(QStringLiteral("project"));
    w->invalidate_lob_cache();

    w->ai_video_paths.clear();
    w->ai_unit_ranges.clear();
    w->ai_part_labels.clear();
    w->ai_reports.clear();
    w->ai_report_order.clear();
    w->ai_analysis_timestamps.clear();
    w->ai_unchecked_units.clear();
    w->ai_unchecked_ranges.clear();
    w->ai_cycle_classified.clear();
    w->ai_representative_cycles.clear();
    w->process_descriptions.clear();
    if (w->ai_controller) w->ai_controller->_workflow_status.clear();

    w->unit_work_areas.clear();
    w->analysis_area_mode = false;
    clear_area_graphics();
    update_area_button_state();
    show_ready_status();

    w->current_unit.clear();
    w->ai_analysis_current_unit = w->AI_ANALYSIS_SESSION_KEY;
    w->units.clear();
    w->Video_paths.clear();
    w->Video_rotations.clear();
    w->unit_order.clear();
    // Its unit-order sync also drops every unit placement.
    refresh_unit_list();

    if (WorkTableView *t = w->TableWidget_QOR) {
        t->setRowCount(0);
        t->setStyleSheet(w->get_table_background_stylesheet());
    }

    if (w->video_service) w->video_service->show_no_video();

    reset_lob_controls_to_defaults();
    w->refresh_lob_filter_controls(false);
    w->refresh_lob_tab(false);

    w->refresh_ai_video_table();
    w->refresh_ai_unit_range_table();
    w->refresh_ai_range_graphics();
    w->refresh_ai_part_label_table();
    w->refresh_ai_report_units();
    w->refresh_ai_unit_status_table();
}

void AnalysisController::reset_lob_controls_to_defaults() {
    CWidget *w = owner;
    w->lob_filter_states.clear();
    for (const char *key : {"line", "model", "section"}) w->lob_filter_states.insert(QString::fromLatin1(key), {});
    const auto set_real = [](QDoubleSpinBox *box, double v) {
        if (!box) return;
        const QSignalBlocker block(box);
        box->setValue(v);
    };
    const auto set_int = [](QSpinBox *box, int v) {
        if (!box) return;
        const QSignalBlocker block(box);
        box->setValue(v);
    };
    const auto set_flag = [](QCheckBox *box, bool v) {
        if (!box) return;
        const QSignalBlocker block(box);
        box->setChecked(v);
    };
    set_real(w->spin_lob_tt_current, 0.0);
    set_real(w->spin_lob_tt_target, 0.0);
    set_flag(w->chk_lob_tt_current, false);
    set_flag(w->chk_lob_tt_target, false);
    set_int(w->spin_lob_visible_count, 0);
    set_real(w->spin_lob_recovery_rate, 85.0);
    set_int(w->spin_lob_headcount, 0);
    set_flag(w->chk_lob_worst_1, true);
    set_flag(w->chk_lob_worst_2, true);
    set_flag(w->chk_lob_worst_3, true);
    set_flag(w->chk_lob_timeline, true);
}

// ---- data files

qor::ProjectDataRead AnalysisController::read_project_data_file(const QString &path) {
    return qor::read_project_data_file(path, &CWidget::normalize_ai_target_type);
}

void AnalysisController::load_data_files(const QStringList &paths, qor::CommandDone done) {
    QStringList kept;
    for (const QString &p : paths)
        if (!p.trimmed().isEmpty()) kept.append(p);
    if (kept.size() == 1 && ends_with_any(kept.first(), {".qor", ".zip"}))
        return load_project_from_path(kept.first(), false, std::move(done));
    load_excel_files(kept, std::move(done));
}

void AnalysisController::load_excel_files(const QStringList &paths, qor::CommandDone done) {
    run_data_file_command(paths, false, std::move(done));
}

void AnalysisController::add_excel_files(const QStringList &paths, qor::CommandDone done) {
    run_data_file_command(paths, true, std::move(done));
}

void AnalysisController::replace_stores_with(const qor::ProjectState &state) {
    CWidget *w = owner;
    qor::apply_unit_store(state, *w);
    // Every unit's rows are chained from the moment they arrive, not only
    // once the unit is shown: its totals, its representative cycle and the
    // LOB figures must not depend on which unit the table showed first.
    qor::normalize_sort_and_chain_units(w->units);
    w->line_settings_catalog = state.line_settings_catalog;
    w->lob_filter_states = qor::lob_filters_from_record(state.lob_filter_states);
    apply_lob_settings_dict(state.lob_settings);
    w->ai_video_paths = state.ai_video_paths;
    w->ai_unit_ranges = qor::ai_ranges_from_record(state.ai_unit_ranges);
    w->ai_part_labels.clear();
    for (const ojson &label : state.ai_part_labels) w->ai_part_labels.append(qor::json::to_variant(label));
    w->ai_unchecked_ranges = QSet<QString>(state.ai_unchecked_ranges.begin(), state.ai_unchecked_ranges.end());
    // The AI controller's run-time workflow status is left as it is.
}

// What a data-file command reads off the GUI thread, and the document it
// started from.
struct AnalysisController::DataFileReads {
    QStringList paths;
    std::vector<qor::ProjectDataRead> reads;
    qsizetype failed_index = -1;
    std::exception_ptr failed_error;
    bool add = false;
    // The document as it is, to merge onto (Add) and to put back should
    // the apply fail half-way; its rows are shared, not copied.
    qor::ProjectState before;
    qor::LobLayoutRows before_rows;
    bool have_rows = false;
    qor::MergedProjectData merged;
    std::exception_ptr merge_error;
};

void AnalysisController::run_data_file_command(const QStringList &given, bool add, qor::CommandDone done) {
    const auto finish = [done](bool ok) {
        if (done) done(ok);
    };
    CWidget *w = owner;
    QStringList paths;
    for (const QString &p : given)
        if (!p.trimmed().isEmpty()) paths.append(p);
    if (paths.isEmpty()) return finish(false);
    // Held from the question to the end of the apply, however the command ends.
    set_bulk_flags(w, true);
    const qsizetype count = paths.size();
    const py::NamedValues values = {{QStringLiteral("count"), static_cast<qlonglong>(count)}};

    QString title, text;
    if (add) {
        title = tr_ui(QStringLiteral("title_add_excel_confirm"), QStringLiteral("Add Project Data"));
        text = count > 1 ? tr_ui(QStringLiteral("msg_add_excel_confirm_multi"),
                                 QStringLiteral("Add {count} selected QOR/Excel files to the current data?"), values)
                         : tr_ui(QStringLiteral("msg_add_excel_confirm"),
                                 QStringLiteral("Add the selected QOR/Excel file to the current data?"));
    } else {
        title = tr_ui(QStringLiteral("title_load_confirm"), QStringLiteral("Load Confirmation"));
        text = count > 1 ? tr_ui(QStringLiteral("msg_load_confirm_multi"),
                                 QStringLiteral("Do you want to load {count} selected QOR/Excel files?\nAll current "
                                                "work-in-progress data will be replaced with the merged file data."),
                                 values)
                         : tr_ui(QStringLiteral("msg_load_confirm"),
                                 QStringLiteral("Do you want to load the selected file?\nAll current work-in-progress "
                                                "data will be replaced with the file data."));
    }
    if (!w->prompter ||
        w->prompter->question(w, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        set_bulk_flags(w, false);
        return finish(false);
    }


    // Every file is read and merged before anything changes, off the GUI
    // thread: the readers see nothing but the paths, the merge nothing but
    // the reads and a snapshot of the document, and the work owns them and
    // its results.
    const auto job_reads = std::make_shared<DataFileReads>();
    job_reads->paths = paths;
    job_reads->add = add;
    try {
        job_reads->before = build_project_state_snapshot();
        try {
            job_reads->before_rows = w->export_lob_layout_rows();
            job_reads->have_rows = true;
        } catch (...) {
        }
    } catch (...) {
        print_trace("data file merge failed");
        set_bulk_flags(w, false);
        tell_data_file_read_error(w, add);
        return finish(false);
    }
    qor::JobOptions options;
    // The snapshot above stays the document until the apply: no input meanwhile.
    options.hold_input = true;
    options.name = QStringLiteral("data file read");
    options.window = w;
    options.prompter = w->prompter.get();
    options.title = tr_ui(QStringLiteral("title_progress_load_data"), QStringLiteral("Loading Project Data"));
    options.text = data_file_reading_text(paths, 0);
    options.dialog_text = [paths](int item, int, const QString &) -> QString {
        return data_file_reading_text(paths, item);
    };
    const auto read_all = [job_reads](const qor::JobContext &job) {
        DataFileReads &r = *job_reads;
        for (qsizetype i = 0; i < r.paths.size(); ++i) {
            job.progress(QString(), static_cast<int>(i * 100 / r.paths.size()), static_cast<int>(i));
            try {
                r.reads.push_back(read_project_data_file(r.paths[i]));
            } catch (...) {
                r.failed_index = i;
                r.failed_error = std::current_exception();
                return;
            }
        }
        try {
            r.merged = qor::merge_workbook_data_list(r.reads, r.add ? &r.before : nullptr,
                                                     r.add && r.have_rows ? &r.before_rows : nullptr);
            // Chained here, off the GUI thread: the apply then only finds
            // them in order.
            qor::normalize_sort_and_chain_units(r.merged.project_state.units);
        } catch (...) {
            r.merge_error = std::current_exception();
        }
    };
    qor::BackgroundJob::start(w, std::move(options), read_all,
                              [this, job_reads, values, add, finish](const qor::JobOutcome &) {
                                  finish(apply_data_files(*job_reads, add, values));
                              });
}

bool AnalysisController::apply_data_files(DataFileReads &r, bool add, const py::NamedValues &values) {
    CWidget *w = owner;
    // The flags go once the command has ended, however it ends.
    struct ClearFlags {
        CWidget *w;
        ~ClearFlags() { set_bulk_flags(w, false); }
    } clear_flags{w};
    const QStringList &paths = r.paths;
    const qsizetype count = paths.size();
    std::vector<qor::ProjectDataRead> &reads = r.reads;
    const qsizetype failed_index = r.failed_index;
    const std::exception_ptr failed_error = r.failed_error;
    if (failed_error) {
        print_trace("data file read failed", failed_error);
        // Why, where the file tells, else which kind of failure; the file is named.
        const QString failed_path = paths[failed_index];
        QString why = qor::data_file_read_reason(failed_error, failed_path).value_or(QString());
        if (why.isEmpty())
            why = qor::is_data_file_format_error(failed_error)
                      ? tr_ui(QStringLiteral("msg_invalid_qor_excel"),
                              QStringLiteral("Invalid file format. Select a valid QOR or Excel file."))
                      : tr_ui(QStringLiteral("msg_excel_read_error"),
                              QStringLiteral("An error occurred while reading the QOR/Excel file."));
        qor::ui::show_message(w->prompter.get(), w, data_file_failure_kind(add),
                              why + QLatin1Char('\n') + QFileInfo(failed_path).fileName());
        return false;
    }

    if (r.merge_error) {
        print_trace("data file merge failed", r.merge_error);
        tell_data_file_read_error(w, add);
        return false;
    }
    const qor::ProjectState &before = r.before;
    const qor::LobLayoutRows &before_rows = r.before_rows;
    const bool have_rows = r.have_rows;
    const qor::MergedProjectData &merged = r.merged;

    const QString old_label = w->lbl_excel_file ? w->lbl_excel_file->text() : QString();
    QString video_path;
    try {
        // The document has not changed since the snapshot taken before the
        // read (input was held): it is the undo point, not taken again.
        if (have_rows) w->save_project_undo_state(qor::ProjectUndoState{before, before_rows});
        else w->save_undo_state(QStringLiteral("project"));
        w->invalidate_lob_cache();
        replace_stores_with(merged.project_state);
        DocumentShow how;
        how.load_label = qor::format_excel_load_label(paths);
        // Add keeps the current unit while it is still there, and the AI
        // target, the rotation and the player as they were.
        if (add) how.unit_to_select = w->current_unit;
        how.reset_ai_target = !add;
        how.video = add ? DocumentShow::Video::Keep : DocumentShow::Video::WhenUnitHasEntry;
        how.preserve_lob_layout = add;
        video_path = show_replaced_document(how, merged.lob_layout_rows);
    } catch (...) {
        print_trace("data file apply failed");
        // Nothing half-applied stays: the document goes back as it was.
        try {
            _apply_project_state(before, have_rows ? before_rows : qor::LobLayoutRows{}, old_label);
        } catch (...) {
            print_trace("restoring the document failed");
        }
        tell_data_file_read_error(w, add);
        return false;
    }

    set_bulk_flags(w, false);
    finish_shown_lob_after_load();

    if (w->prompter) {
        const QString done = tr_ui(QStringLiteral("title_excel_load_complete"), QStringLiteral("Project Data Load Complete"));
        QString text;
        if (add)
            text = tr_ui(QStringLiteral("msg_add_excel_ok_count"),
                         QStringLiteral("{count} QOR/Excel file(s) were added successfully."), values);
        else if (count > 1)
            text = tr_ui(QStringLiteral("msg_load_ok_count"),
                         QStringLiteral("{count} QOR/Excel files were loaded successfully."), values);
        else
            text = tr_ui(QStringLiteral("msg_load_ok"), QStringLiteral("QOR/Excel load successful!"));
        QStringList notes;
        for (size_t i = 0; i < reads.size(); ++i) {
            const auto *book = std::get_if<qor::ExcelWorkbookData>(&reads[i]);
            if (!book) continue;
            const QString prefix = count > 1 && static_cast<qsizetype>(i) < paths.size()
                                       ? QFileInfo(paths[static_cast<qsizetype>(i)]).fileName() + QStringLiteral(": ")
                                       : QString();
            notes += read_note_lines(book->read_notes, prefix);
        }
        show_load_result(w, done, text, notes);
    }

    if (!add) {
        if (w->tabs && w->ai_analysis_tab && w->tabs->currentWidget() == w->ai_analysis_tab) {
            // Once the load has returned, as the video of the other branch is opened.
            QTimer::singleShot(0, w, [w] { w->restore_ai_analysis_unit_context(); });
        } else {
            open_document_video(video_path);
        }
    }
    w->current_project_path.clear();
    w->current_excel_source_path =
        paths.size() == 1 && ends_with_any(paths.first(), {".xlsx", ".xls"}) ? paths.first() : QString();
    w->mark_project_dirty(QStringLiteral("project"));
    return true;
}
