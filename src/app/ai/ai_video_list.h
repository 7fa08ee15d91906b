#pragma once
// The AI video list's plain rules: its normalisation against the ranges and
// part labels that use its videos, which rows a deletion takes and which it
// must skip, the texts it asks with, the sort by file name, the check
// toggles, and the progress figure of a face-mosaic run over its videos.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace qor::ai {

// The part after the last '/' or '\'.
QString video_file_name(const QString &path);

// Trimmed, non-empty paths, each once, in the given order.
QStringList distinct_trimmed_paths(const QStringList &paths);

// The list's own paths, then every range's video (source units in store
// order, ranges in list order), then every part label's video: trimmed,
// non-empty, each once.
QStringList normalize_video_paths(const QStringList &list, const QVariantMap &ranges, const QVariantList &labels);

// Whether a range of any source unit or a part label uses the video (both trimmed, exact).
bool video_in_use(const QString &path, const QVariantMap &ranges, const QVariantList &labels);

// The rows a deletion acts on: the checked rows, else the current row; only
// rows inside the list, each once, ascending.
QList<int> video_rows_to_delete(const QList<int> &checked_rows, int current_row, int list_size);

struct VideoDeletePlan {
    QList<int> deletable;  // ascending
    QList<int> in_use;     // ascending
};
VideoDeletePlan plan_video_delete(const QStringList &list, const QList<int> &rows, const QVariantMap &ranges,
                                  const QVariantList &labels);

// The refusal when every row is in use, and the question otherwise, in the
// current language; names are file names.
QString video_delete_blocked_text(const QStringList &in_use_names);
QString video_delete_question_text(const QStringList &deletable_names, const QStringList &in_use_names);
QString video_delete_title();

// The path to select after the deletion: the one now at min(first deleted
// row, new length - 1), or empty for an empty list.
QString video_target_after_delete(const QStringList &remaining, int first_deleted_row);

// Sorted by file name after full case folding, ties keeping their order.
QStringList sorted_video_paths(const QStringList &list);

// Toggle All and Space: any mark off turns them all on, else all off.
bool toggled_check_state(const QList<bool> &marks);

// The progress dialog's value for video `index` (from 1) of `total` at
// `percent` of the current video.
int mosaic_progress_value(int index, int total, int percent);

} // namespace qor::ai
