/*
 * Decides which names a unit may carry and creates units under such names. A video path is reduced
 * to its file stem, made fit for a sheet title, then numbered until it differs from every existing
 * unit. Comparisons between names use trimmed or case-folded text, so names differing only in case
 * count as the same. The functions that add units update the rows, video, rotation, order and
 * placement stores together, and sync_unit_order brings order and placements back in line with the
 * units.
 */
#include "app/models/unit_names.h"

#include "app/pyvalues.h"

#include <QSet>

namespace qor {

namespace {

// Sheet kinds the workbook reader picks out by a loose match on the sheet
// name (case, blanks and underscores ignored).
const QStringList &reader_sheet_kinds() {
    // Entries have to be in lower case without blanks or underscores, because they are compared
    // exactly with the output of loose_key.
    static const QStringList kinds = {QStringLiteral("videopath"), QStringLiteral("loblayout"),
                                      QStringLiteral("linesettings"), QStringLiteral("processmetadata"),
                                      QStringLiteral("unitworkareas")};
    return kinds;
}

const QSet<QString> &folded_reserved() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const QString &n : reserved_sheet_names()) s.insert(py::casefold(n));
        return s;
    }();
    return set;
}

// Expects text that is already case-folded, since it only removes characters: "video_path" becomes
// "videopath".
QString loose_key(const QString &folded) {
    QString out;
    out.reserve(folded.size());
    for (QChar c : folded)
        if (!c.isSpace() && c != QLatin1Char('_')) out.append(c);
    return out;
}

// File name without its last extension, as os.path.splitext(basename) gives it.
QString file_stem(const QString &path) {
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name;
    // The last dot starts an extension only if something other than a dot precedes it: "a.b.mp4"
    // gives "a.b", while "..mp4" is returned whole.
    for (qsizetype i = 0; i < dot; ++i)
        if (name[i] != QLatin1Char('.')) return name.left(dot);
    return name; // only leading dots: no extension
}

} // namespace

const QStringList &reserved_sheet_names() {
    static const QStringList names = {
        QStringLiteral("VideoPath"),    QStringLiteral("Summary"),       QStringLiteral("Summary1"),
        QStringLiteral("Summary2"),     QStringLiteral("LOBLayout"),     QStringLiteral("LOB Analysis"),
        QStringLiteral("LineSettings"), QStringLiteral("ProcessMetadata"), QStringLiteral("UnitWorkAreas"),
        QStringLiteral("AIVideoList"),  QStringLiteral("AIUnitRanges"),  QStringLiteral("AIPartLabels"),
        QStringLiteral("AIReports"),    QStringLiteral("AITimestamps"),  QStringLiteral("AIChecked"),
        QStringLiteral("AIRangeChecked")};
    return names;
}

QStringList get_reserved_unit_names() {
    QStringList out = reserved_sheet_names();
    // Works on a copy, so the shared static list keeps its "LOBLayout" entry.
    out.removeAll(QStringLiteral("LOBLayout"));
    return out;
}

// The fixed names must match with their blanks, and only the reader's kinds match loosely. "Unit
// Work_Areas" is therefore reserved through its loose key, while "LOBAnalysis" is not, because the
// fixed name has a blank.
bool is_reserved_unit_name(const QString &name) {
    const QString t = py::strip(name);
    const QString folded = py::casefold(t);
    if (folded_reserved().contains(folded)) return true;
    if (reader_sheet_kinds().contains(loose_key(folded))) return true;
    if (t.startsWith(QLatin1Char('\'')) || t.endsWith(QLatin1Char('\''))) return true;
    return folded == QLatin1String("temp");
}

bool is_valid_unit_sheet_name(const QString &name) {
    const QString t = py::strip(name);
    // Length is counted in code points, so a character stored as a surrogate pair counts once.
    if (t.isEmpty() || py::cp_len(t) > EXCEL_SHEET_NAME_MAX_LENGTH) return false;
    for (QChar c : EXCEL_SHEET_NAME_INVALID_CHARS)
        if (t.contains(c)) return false;
    return true;
}

bool is_acceptable_unit_name(const QString &name) {
    return !is_reserved_unit_name(name) && is_valid_unit_sheet_name(name);
}

QStringList invalid_unit_sheet_names(const QStringList &unit_names) {
    QStringList bad;
    QSet<QString> seen;
    for (const QString &name : unit_names) {
        const QString folded = py::casefold(py::strip(name));
        if (!is_valid_unit_sheet_name(name) || is_reserved_unit_name(name) || seen.contains(folded))
            bad.append(name);
        // Every name is remembered, even a rejected one. For "Cut" followed by "cut " only the
        // second is reported, since the first had no earlier equal.
        seen.insert(folded);
    }
    return bad;
}

QString make_excel_safe_unit_name(const QString &requested, const QString &fallback) {
    QString t = py::strip(requested);
    for (QChar c : EXCEL_SHEET_NAME_INVALID_CHARS) t.replace(c, QLatin1Char('_'));
    // The cut can end just after a blank, hence the second trim. The reserved test comes last
    // because replacing and cutting can themselves produce a reserved name.
    t = py::strip(py::cp_left(t, EXCEL_SHEET_NAME_MAX_LENGTH));
    if (t.isEmpty() || is_reserved_unit_name(t)) return fallback;
    return t;
}

QString make_unique_unit_name(const UnitStore &store, const QString &requested,
                              const std::optional<QString> &exclude) {
    const QString base = py::strip(requested);
    if (base.isEmpty()) return QString();
    QSet<QString> taken;
    // Leaving out exclude lets a unit being renamed keep its own name or change only its case
    // without getting a number.
    for (const auto &kv : store.units)
        if (!exclude || kv.first != *exclude) taken.insert(py::casefold(kv.first));
    // A free name is returned without length or reserved tests; unit_name_for_video makes these
    // beforehand through make_excel_safe_unit_name.
    if (!taken.contains(py::casefold(base))) return base;
    for (int n = 1;; ++n) {
        const QString suffix = QStringLiteral("_") + py::str(QVariant(n));
        // The stem shrinks as the number grows: a base of 31 code points keeps 29 before "_1" and
        // 28 before "_10".
        const QString candidate = py::cp_left(base, EXCEL_SHEET_NAME_MAX_LENGTH - py::cp_len(suffix)) + suffix;
        if (!taken.contains(py::casefold(candidate)) && !is_reserved_unit_name(candidate)) return candidate;
    }
}

void sync_unit_order(UnitStore &s) {
    QStringList order;
    QSet<QString> in_order;
    order.reserve(s.unit_order.size());
    // The first occurrence of a repeated name decides its place.
    for (const QString &u : s.unit_order)
        if (s.units.contains(u) && !in_order.contains(u)) {
            order.append(u);
            in_order.insert(u);
        }
    for (const auto &kv : s.units)
        if (!in_order.contains(kv.first)) {
            order.append(kv.first);
            in_order.insert(kv.first);
        }
    s.unit_order = order;

    OrderedMap<QString, LineAssignment> assignments;
    // Placements of existing units are carried over first, in their present order, and blanks are
    // then added for the rest. Swapping the passes would put blanks where real placements belong.
    for (const auto &kv : s.unit_line_assignments)
        if (in_order.contains(kv.first)) assignments.insert(kv.first, kv.second);
    for (const QString &u : s.unit_order)
        if (!assignments.contains(u)) assignments.insert(u, blank_line_assignment());
    s.unit_line_assignments = std::move(assignments);
}

QStringList clean_video_paths(const QStringList &paths) {
    QStringList out;
    QSet<QString> seen;
    for (const QString &p : paths) {
        const QString t = py::strip(p);
        // Paths are compared with case intact, so two that differ only in case both stay.
        if (t.isEmpty() || seen.contains(t)) continue;
        seen.insert(t);
        out.append(t);
    }
    return out;
}

// For "/v/Summary.mp4" the stem "Summary" is reserved and becomes "unit0", or "unit0_1" when that
// unit exists.
QString unit_name_for_video(const UnitStore &store, const QString &video_path) {
    QString base = py::strip(file_stem(py::strip(video_path)));
    if (base.isEmpty()) base = kFallbackUnitName;
    return make_unique_unit_name(store, make_excel_safe_unit_name(base));
}

QStringList create_units_from_videos(UnitStore &s, const QStringList &paths) {
    QStringList created;
    for (const QString &path : clean_video_paths(paths)) {
        // The name is worked out inside the loop, after earlier units have been inserted.
        // "a/cut.mp4" and "b/cut.mp4" thus become "cut" and "cut_1" in an otherwise empty store.
        const QString name = unit_name_for_video(s, path);
        s.units.insert(name, {});
        s.Video_paths.insert(name, path);
        s.Video_rotations.insert(name, 0);
        s.unit_order.append(name);
        s.unit_line_assignments.insert(name, blank_line_assignment());
        created.append(name);
    }
    if (!created.isEmpty()) s.current_unit = created.first();
    return created;
}

ReadyUnitResult ensure_unit_for_video_open(UnitStore &s) {
    if (!s.current_unit.isEmpty() && s.units.contains(s.current_unit)) return {s.current_unit, ReadyUnit::Current};
    // The first name is taken without looking it up in units, so unit_order has to be in step, as
    // sync_unit_order leaves it.
    if (!s.unit_order.isEmpty()) {
        s.current_unit = s.unit_order.first();
        return {s.current_unit, ReadyUnit::FirstInOrder};
    }
    const QString name = kDefaultUnitName;
    s.units.insert(name, {});
    s.Video_paths.insert(name, QString());
    s.Video_rotations.insert(name, 0);
    // The order is empty at this point, so assigning a new list loses no names.
    s.unit_order = QStringList{name};
    s.unit_line_assignments.insert(name, blank_line_assignment());
    s.current_unit = name;
    return {name, ReadyUnit::CreatedDefault};
}

} // namespace qor
