/*
 * Works out what the video list holds, what a deletion may remove and how the result is worded,
 * purely from its arguments: nothing here changes a list, a store or a file. Paths count as equal
 * only when their trimmed text matches exactly, so two spellings of one file are two videos. For a
 * deletion the pieces chain: video_rows_to_delete cleans the row numbers, plan_video_delete splits
 * them by use, the text functions word the refusal or the question, and video_target_after_delete
 * picks a selection from the shortened list.
 */
#include "app/ai/ai_video_list.h"

#include "app/i18n.h"
#include "app/pyvalues.h"

#include <algorithm>
#include <cmath>
#include <QSet>

namespace qor::ai {

namespace {

// A value that is no map, or has no path, gives empty text, which distinct_trimmed_paths later
// drops.
QString video_of(const QVariant &entry) {
    return entry.toMap().value(QStringLiteral("video_path")).toString().trimmed();
}

QStringList bullet_lines(const QStringList &names) {
    QStringList lines;
    for (const QString &n : names) lines << QStringLiteral("• ") + n;
    return lines;
}

} // namespace

QString video_file_name(const QString &path) {
    // A missing separator counts as -1, so the larger index is the last separator of either style:
    // "clips\day/a.mp4" gives "a.mp4".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

QStringList distinct_trimmed_paths(const QStringList &paths) {
    QStringList out;
    QSet<QString> seen;
    for (const QString &p : paths) {
        const QString t = p.trimmed();
        if (t.isEmpty() || seen.contains(t)) continue;
        seen.insert(t);
        out.append(t);
    }
    return out;
}

QStringList normalize_video_paths(const QStringList &list, const QVariantMap &ranges, const QVariantList &labels) {
    // The list's own paths go in first and so keep their places; videos known only from ranges or
    // labels follow them.
    QStringList all = list;
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it)
        for (const QVariant &entry : it.value().toList()) all.append(video_of(entry));
    for (const QVariant &label : labels) all.append(video_of(label));
    return distinct_trimmed_paths(all);
}

bool video_in_use(const QString &path, const QVariantMap &ranges, const QVariantList &labels) {
    const QString p = path.trimmed();
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it)
        for (const QVariant &entry : it.value().toList())
            if (video_of(entry) == p) return true;
    for (const QVariant &label : labels)
        if (video_of(label) == p) return true;
    return false;
}

QList<int> video_rows_to_delete(const QList<int> &checked_rows, int current_row, int list_size) {
    // The current row counts only when nothing is checked. A current row of -1 is filtered out
    // below and leaves no rows.
    QList<int> rows = checked_rows.isEmpty() ? QList<int>{current_row} : checked_rows;
    rows.erase(std::remove_if(rows.begin(), rows.end(), [list_size](int r) { return r < 0 || r >= list_size; }),
               rows.end());
    std::sort(rows.begin(), rows.end());
    // std::unique drops only neighbouring repeats, so the sort must come first: {3, 1, 3} becomes
    // {1, 3, 3}, then {1, 3}.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

VideoDeletePlan plan_video_delete(const QStringList &list, const QList<int> &rows, const QVariantMap &ranges,
                                  const QVariantList &labels) {
    VideoDeletePlan plan;
    // The plan holds row numbers of the list as it is before any removal, in the order of the
    // given rows.
    for (int r : rows) {
        if (r < 0 || r >= list.size()) continue;
        (video_in_use(list.at(r), ranges, labels) ? plan.in_use : plan.deletable).append(r);
    }
    return plan;
}

QString video_delete_blocked_text(const QStringList &in_use_names) {
    return i18n::tr_ui(QStringLiteral("msg_ai_video_delete_blocked"),
                       QStringLiteral("These videos are still referenced (Unit Range / Part Labeling) and can't be deleted:")) +
           QStringLiteral("\n") + bullet_lines(in_use_names).join(QStringLiteral("\n"));
}

QString video_delete_question_text(const QStringList &deletable_names, const QStringList &in_use_names) {
    QString text = i18n::tr_ui(QStringLiteral("msg_ai_video_delete_confirm"),
                               QStringLiteral("Remove the following {count} video(s) from the list?"),
                               {{QStringLiteral("count"), static_cast<int>(deletable_names.size())}}) +
                   QStringLiteral("\n") + bullet_lines(deletable_names).join(QStringLiteral("\n"));
    // The translated text opens a bracket that the literal ")" closes after the names, so a
    // translation must leave it open.
    if (!in_use_names.isEmpty())
        text += QStringLiteral("\n\n") +
                i18n::tr_ui(QStringLiteral("msg_ai_video_delete_in_use"), QStringLiteral("(In use, will be skipped:")) +
                QStringLiteral("\n") + bullet_lines(in_use_names).join(QStringLiteral("\n")) + QStringLiteral(")");
    return text;
}

QString video_delete_title() {
    return i18n::tr_ui(QStringLiteral("title_ai_video_delete"), QStringLiteral("Delete Video"));
}

QString video_target_after_delete(const QStringList &remaining, int first_deleted_row) {
    if (remaining.isEmpty()) return {};
    // std::clamp needs a non-negative upper bound, hence the empty test first. Deleting row 4 of
    // five leaves four paths, and row 3 is selected.
    const qsizetype at = std::clamp<qsizetype>(first_deleted_row, 0, remaining.size() - 1);
    return remaining.at(at);
}

QStringList sorted_video_paths(const QStringList &list) {
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(static_cast<size_t>(list.size()));
    for (const QString &p : list) keyed.emplace_back(py::casefold(video_file_name(p)), p);
    // Folded names compare by code point, as the program's other name sorts do.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        // QString's own comparison goes by UTF-16 units, which would put characters above U+FFFF
        // before those from U+E000 to U+FFFF.
        return py::to_u32(a.first) < py::to_u32(b.first);
    });
    QStringList out;
    for (const auto &k : keyed) out.append(k.second);
    return out;
}

bool toggled_check_state(const QList<bool> &marks) {
    // An empty list has no mark that is off, so it gives false.
    return std::any_of(marks.begin(), marks.end(), [](bool m) { return !m; });
}

int mosaic_progress_value(int index, int total, int percent) {
    // Each finished video counts 100: video 2 of 4 at 50 percent gives 150 / 4 = 37.5, floored to
    // 37. A total of zero divides by 1 instead.
    const double value = (static_cast<double>(index - 1) * 100.0 + percent) / std::max(1, total);
    return static_cast<int>(std::floor(value));
}

} // namespace qor::ai
