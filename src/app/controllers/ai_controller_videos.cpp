// The AI video list: its normalisation, its table and the list operations.
#include "app/controllers/ai_controller.h"

#include "app/ai/ai_video_list.h"
#include "app/i18n.h"
#include "app/controllers/video_service.h"
#include "app/ui/ai_data_tables.h"
#include "main/cwidget.h"

#include <QSignalBlocker>

using qor::i18n::tr_ui;

namespace {

// Sets a flag for the lifetime of the guard.
class FlagOn {
public:
    // The destructor writes false rather than the earlier value, so guards on the same flag must
    // not be nested: the inner one would clear it while the outer one still runs.
    explicit FlagOn(bool &flag) : flag_(flag) { flag_ = true; }
    ~FlagOn() { flag_ = false; }

private:
    bool &flag_;
};

} // namespace

// Rebuilds the stored list from itself, the unit ranges and the part labels, then returns the
// stored result. It writes to the owner, so row numbers taken before the call may no longer fit.
QStringList AIController::normalize_ai_video_paths() {
    owner->ai_video_paths =
        qor::ai::normalize_video_paths(owner->ai_video_paths, owner->ai_unit_ranges, owner->ai_part_labels);
    return owner->ai_video_paths;
}

AIDataTableView *AIController::get_video_table() const {
    return qor::widget_of<AIDataTableView>(owner->ai_video_widgets, QStringLiteral("table"));
}

// Brings the table in line with the path list. Passing a path also creates the hidden panels
// first; without one, a table that does not exist yet is left alone, but the list is still
// normalised.
void AIController::refresh_video_table(const std::optional<QString> &select_path) {
    if (select_path) owner->ensure_ai_hidden_panels();
    normalize_ai_video_paths();
    AIDataTableView *table = get_video_table();
    if (!table) return;
    // The list is normalised before the target is looked up, so the row found below belongs to the
    // list that the table shows.
    const QString target = select_path ? *select_path : get_active_video_path();
    FlagOn updating(owner->ai_video_table_updating);
    // Resetting rows and moving the current cell would otherwise emit the table's signals. The
    // flag covers handlers that test it, such as the double-click one.
    const QSignalBlocker block(table);
    // The model keeps the check marks by path: a reset gives every listed
    // path its mark back and drops those of paths that left the list.
    table->setRowCount(static_cast<int>(owner->ai_video_paths.size()));
    table->setHorizontalHeaderLabels({tr_ui(QStringLiteral("hdr_ai_status_check"), QStringLiteral("✓")),
                                      tr_ui(QStringLiteral("col_ai_video_no"), QStringLiteral("No")),
                                      tr_ui(QStringLiteral("col_ai_video_path"), QStringLiteral("Video Path"))});
    // An empty target, or one that is not in the list, gives -1 and clears the selection.
    const qsizetype row = target.isEmpty() ? -1 : owner->ai_video_paths.indexOf(target);
    if (row >= 0)
        table->setCurrentCell(static_cast<int>(row), 0);
    else
        table->clearSelection();
}

void AIController::sync_video_table_selection() { refresh_video_table(); }

// Reads the marks from column 0 and maps each row to the path at the same index. The loop stops at
// the shorter of table and list: with 5 rows and 3 paths, rows 3 and 4 are not read.
QStringList AIController::get_checked_video_paths() const {
    QStringList out;
    AIDataTableView *table = get_video_table();
    if (!table) return out;
    const QStringList &list = owner->ai_video_paths;
    for (int r = 0; r < table->rowCount() && r < list.size(); ++r)
        if (const auto cell = table->item(r, 0); cell && cell->checkState() == Qt::Checked) out.append(list.at(r));
    return out;
}

// Gives row numbers in ascending order, without comparing them with the path list.
QList<int> AIController::checked_video_rows() const {
    QList<int> rows;
    AIDataTableView *table = get_video_table();
    if (!table) return rows;
    for (int r = 0; r < table->rowCount(); ++r)
        if (const auto cell = table->item(r, 0); cell && cell->checkState() == Qt::Checked) rows.append(r);
    return rows;
}

void AIController::set_all_video_checks(bool checked) {
    owner->ensure_ai_hidden_panels();
    AIDataTableView *table = get_video_table();
    if (!table || table->rowCount() == 0) return;
    table->set_all_checks(checked);
}

// Builds one mark per row, lets toggled_check_state choose a single new state from them, and
// applies that state to the whole table.
void AIController::toggle_all_video_checks() {
    owner->ensure_ai_hidden_panels();
    AIDataTableView *table = get_video_table();
    if (!table || table->rowCount() == 0) return;
    const QList<int> checked = checked_video_rows();
    QList<bool> marks;
    for (int r = 0; r < table->rowCount(); ++r) marks.append(checked.contains(r));
    set_all_video_checks(qor::ai::toggled_check_state(marks));
}

void AIController::toggle_selected_video_checks() {
    owner->ensure_ai_hidden_panels();
    AIDataTableView *table = get_video_table();
    if (!table) return;
    const QList<int> rows = table->selected_rows();
    if (rows.isEmpty()) return;
    const QList<int> checked = checked_video_rows();
    QList<bool> marks;
    // Only the selected rows decide the new state, and only they receive it; marks on other rows
    // have no influence.
    for (int r : rows) marks.append(checked.contains(r));
    table->set_all_checks(qor::ai::toggled_check_state(marks), rows);
}

void AIController::sort_video_paths() {
    const QStringList sorted = qor::ai::sorted_video_paths(owner->ai_video_paths);
    // An already sorted list returns early, so it adds no undo step. Otherwise the undo state has
    // to be saved before the list is replaced, or it would hold the new order.
    if (sorted == owner->ai_video_paths) return;
    owner->save_undo_state(QStringLiteral("project"));
    owner->ai_video_paths = sorted;
    refresh_video_table();
}

void AIController::on_video_table_selection_changed() {}

// Uses the table's current row instead of the cell passed in. The row is checked against the path
// list, and nothing is loaded while the table is being refreshed.
void AIController::on_video_table_double_clicked(int, int) {
    if (owner->ai_video_table_updating) return;
    AIDataTableView *table = get_video_table();
    if (!table) return;
    const int row = table->currentRow();
    if (row < 0 || row >= owner->ai_video_paths.size()) return;
    const QString path = owner->ai_video_paths.at(row);
    if (path.isEmpty()) return;
    if (owner->video_service) owner->video_service->load_video_preview(path, 0);
}

// Adds paths that are not yet listed, and makes sure that each given path has a default range,
// listed or not. With [a] stored and [a, b] given, the list becomes [a, b], and a is selected and
// previewed as the first given path.
void AIController::add_videos_from_paths(const QStringList &paths) {
    const QStringList given = qor::ai::distinct_trimmed_paths(paths);
    if (given.isEmpty()) return;
    for (const QString &p : given) {
        if (!owner->ai_video_paths.contains(p)) owner->ai_video_paths.append(p);
        ensure_default_range_for_video(p);
    }
    // The list and the new ranges are saved with the project: a close must
    // not drop them without the question.
    owner->mark_project_dirty();
    refresh_unit_range_table();
    refresh_range_graphics();
    refresh_video_table(given.first());
    refresh_unit_status_table();
    if (owner->video_service) owner->video_service->load_video_preview(given.first(), 0);
}

void AIController::add_video_paths() {
    const QStringList chosen = owner->prompter->openFileNames(
        owner, tr_ui(QStringLiteral("title_file_open_video"), QStringLiteral("Select one video file to open")), QString(),
        tr_ui(QStringLiteral("filter_video"), QStringLiteral("Video (*.mp4 *.mpg *.mpeg *.avi *.wma *.mov)")));
    if (chosen.isEmpty()) return;
    add_videos_from_paths(chosen);
}

void AIController::delete_selected_video_paths() {
    // The current row counts: the table is made with the active video's row current.
    owner->ensure_ai_hidden_panels();
    AIDataTableView *table = get_video_table();
    if (!table) return;
    const QStringList &list = owner->ai_video_paths;
    const QList<int> rows =
        qor::ai::video_rows_to_delete(checked_video_rows(), table->currentRow(), static_cast<int>(list.size()));
    if (rows.isEmpty()) return;
    // Splits the rows into those that can go and those whose video is in use. The rows index the
    // list as it is now, so the list must not change until the removal below.
    const qor::ai::VideoDeletePlan plan =
        qor::ai::plan_video_delete(list, rows, owner->ai_unit_ranges, owner->ai_part_labels);
    const auto names = [&list](const QList<int> &of) {
        QStringList out;
        for (int r : of) out.append(qor::ai::video_file_name(list.at(r)));
        return out;
    };
    // With nothing deletable there is no question to ask: the user sees which videos are in use
    // and the list stays unchanged.
    if (plan.deletable.isEmpty()) {
        owner->prompter->warning(owner,
                                 tr_ui(QStringLiteral("title_ai_video_delete_blocked"), QStringLiteral("Cannot Delete Video")),
                                 qor::ai::video_delete_blocked_text(names(plan.in_use)));
        return;
    }
    const auto answer = owner->prompter->question(
        owner, qor::ai::video_delete_title(),
        qor::ai::video_delete_question_text(names(plan.deletable), names(plan.in_use)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Removes from the last entry to the first so that the remaining indexes stay valid. For rows
    // 1 and 3, taking out 1 first would move the other video to row 2. This relies on the plan
    // listing its rows in ascending order.
    for (auto it = plan.deletable.crbegin(); it != plan.deletable.crend(); ++it) owner->ai_video_paths.removeAt(*it);
    owner->mark_project_dirty();
    refresh_video_table(qor::ai::video_target_after_delete(owner->ai_video_paths, plan.deletable.first()));
}
