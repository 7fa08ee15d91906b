// The hidden cards' unit status, range and part-label tables: their rebuilds,
// selection and seeking, edits, check marks, deletion and sorting, and the
// unit context restored when the AI Analysis tab becomes current.
#include "app/controllers/ai_controller.h"
#include "app/controllers/unit_list_selection.h"

#include "app/ai/ai_workflow.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/media_player.h"
#include "app/pyvalues.h"
#include "app/controllers/video_service.h"
#include "app/ui/ai_analysis_panels.h"
#include "app/ui/unit_creation.h"
#include "main/cwidget.h"

#include <QGraphicsVideoItem>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSignalBlocker>
#include <cmath>

using qor::i18n::tr_ui;
namespace ai = qor::ai;

namespace {

// Runs `fn` with the table's signals blocked and its updating flag set.
template <typename Fn>
void under_flag(bool &flag, AIDataTableView *table, Fn fn) {
    // The earlier value is put back instead of plain false, so a call nested inside another
    // refresh leaves the flag raised until the outer one ends.
    const bool was = flag;
    flag = true;
    {
        // The blocker silences the table object alone. Its selection model is a separate QObject
        // that still emits, so the selection handlers also test the flag and return early.
        const QSignalBlocker block(table);
        fn();
    }
    flag = was;
}

void clear_current(AIDataTableView *table) {
    // Clearing the selection leaves Qt's current index where it was, so the index is reset
    // separately. Without that, currentRow() would go on naming a row that no longer looks
    // selected.
    table->clearSelection();
    table->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

// Whole milliseconds, at least 0; a value that is no finite number gives 0.
qint64 whole_ms(const QVariant &value) {
    // QVariant's own conversion is tried first. Text it rejects goes through py::parse_float, and
    // if that finds no number either, ok stays false and the result is 0.
    bool ok = false;
    double v = value.toDouble(&ok);
    if (!ok && value.typeId() == QMetaType::QString) {
        const std::optional<double> parsed = py::parse_float(value.toString());
        ok = parsed.has_value();
        v = parsed.value_or(0.0);
    }
    if (!ok || !std::isfinite(v) || v <= 0.0) return 0;
    // The cap comes before the cast because converting a double outside the qint64 range is
    // undefined. An input of 1e300 therefore gives 9000000000000000, while 1234.9 passes on and is
    // cut to 1234.
    if (v > 9.0e15) return static_cast<qint64>(9.0e15);
    return static_cast<qint64>(std::trunc(v));
}

// A missing key gives an empty string. The selection and double-click handlers take empty as
// "belongs to whatever video is loaded".
QString trimmed_video(const QVariantMap &entry) { return entry.value(QStringLiteral("video_path")).toString().trimmed(); }

// Distinct valid indices, ascending.
QList<int> distinct_in(const QList<int> &indices, qsizetype size) {
    // For example, {3, 1, 3, -1, 7} with size 5 gives {1, 3}. Both delete methods rely on the
    // ascending order: they remove from the back and use the first entry to pick the next
    // selection.
    QList<int> out;
    for (int i : indices)
        if (i >= 0 && i < size && !out.contains(i)) out.append(i);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Can be null while the hidden panels have not been made, so callers test the result or call
// ensure_ai_hidden_panels() first.
AIDataTableView *AIController::get_range_table() const {
    return qor::widget_of<AIDataTableView>(owner->ai_range_widgets, QStringLiteral("table"));
}

AIDataTableView *AIController::get_part_label_table() const {
    return qor::widget_of<AIDataTableView>(owner->ai_labeling_widgets, QStringLiteral("table"));
}

// ---- unit status table

void AIController::refresh_unit_status_table() {
    // The range and part-label refreshes both start with this call, so the unit list, the
    // assistant panel and the status table follow any change made to either. Each of the three is
    // skipped when it does not exist.
    CWidget *w = owner;
    if (w->unit_list_widget) w->unit_list_widget->refresh_workflow_status();
    if (w->ai_workflow_assistant_panel) w->ai_workflow_assistant_panel->refresh_if_shown();
    if (AIDataTableView *t = w->ai_unit_status_table)
        under_flag(w->ai_status_table_updating, t, [t] { t->refresh_from_source(); });
    // Marks of units that have left unit_order are dropped. The names are gathered first, since
    // removing entries while the loop walks the same container could upset the iteration.
    QStringList gone;
    for (const auto &kv : w->ai_unchecked_units)
        if (!w->unit_order.contains(kv.first)) gone.append(kv.first);
    for (const QString &u : gone) w->ai_unchecked_units.remove(u);
}

QSet<QString> AIController::sync_unchecked_from_table() {
    AIDataTableView *t = owner->ai_unit_status_table;
    // An empty table has not been filled yet: a set loaded from a file stays.
    // A table not made yet would show a row per unit, in order, marked from the set.
    if (t ? t->rowCount() == 0 : owner->unit_order.isEmpty()) return get_unchecked_units_set();
    // The marks are read from the set itself: collect them before it is replaced.
    QStringList unchecked;
    if (t) {
        for (int r = 0; r < t->rowCount(); ++r)
            if (!t->data_model()->row_checked(r)) {
                // Column 3 holds the unit's name, which is the key of the unchecked set; the check
                // mark itself sits in column 0.
                const QString unit = t->item(r, 3)->text();
                if (!unchecked.contains(unit)) unchecked.append(unit);
            }
    } else {
        // Walking unit_order gives the same order a filled table would have, and leaves out marks
        // whose unit is no longer listed.
        for (const QString &unit : owner->unit_order)
            if (owner->ai_unchecked_units.contains(unit) && !unchecked.contains(unit)) unchecked.append(unit);
    }
    owner->ai_unchecked_units.clear();
    for (const QString &unit : unchecked) owner->ai_unchecked_units.insert(unit, true);
    return get_unchecked_units_set();
}

void AIController::on_status_table_item_changed(const AIDataItemProxy &cell) {
    // Changes made while a refresh has the flag raised come from the program and not from the
    // user, so they must not alter the set. Edits outside the check mark column are ignored too.
    if (owner->ai_status_table_updating || !cell.model || cell.column() != 0) return;
    const QString unit = cell.model->cell_text(cell.row(), 3);
    if (unit.isEmpty()) return;
    // What is stored is the unchecked units, so a unit without an entry counts as checked.
    // Checking a row removes its entry, and unchecking it adds one.
    if (cell.checkState() == Qt::Checked) owner->ai_unchecked_units.remove(unit);
    else if (!owner->ai_unchecked_units.contains(unit)) owner->ai_unchecked_units.insert(unit, true);
}

void AIController::on_status_table_double_clicked(int row, int column) {
    CWidget *w = owner;
    AIDataTableView *t = w->ai_unit_status_table;
    if (!t || w->ai_status_table_updating || column == 0) return;
    // A negative row from the caller falls back to the table's current row. If that has no cell
    // either, the unit stays empty and the method returns below.
    const int r = row >= 0 ? row : t->currentRow();
    const std::optional<AIDataItemProxy> cell = t->item(r, 3);
    const QString unit = cell ? cell->text().trimmed() : QString();
    if (unit.isEmpty()) return;
    const QString video = w->Video_paths.value(unit).trimmed();
    if (video.isEmpty() || !w->video_service) return;
    // A video that is already loaded is not loaded again, so its position is kept; the overlay
    // text is set in both cases.
    if (video != get_current_media_path()) w->video_service->load_video_preview(video, 0);
    // The unit is only previewed: it does not become the current unit.
    w->video_service->set_video_overlay_text(unit);
}

void AIController::toggle_all_status_checks() {
    // This has to run before the next line reads the table pointer, because the table may not have
    // been made yet.
    owner->ensure_ai_hidden_panels();
    toggle_all_checks(owner->ai_unit_status_table);
}

void AIController::toggle_selected_status_checks() {
    owner->ensure_ai_hidden_panels();
    toggle_selected_checks(owner->ai_unit_status_table);
}

void AIController::sort_status_units() {
    // The refresh below runs whether or not the sort took place.
    if (owner->analysis_controller) owner->analysis_controller->sort_units_by_name_with_confirm();
    refresh_unit_status_table();
}

// ---- range table

void AIController::refresh_unit_range_table(std::optional<int> select_row) {
    CWidget *w = owner;
    // A row to select is state the table holds: the table is made for it.
    // Unmade, it holds no selection to keep and shows nothing to refresh.
    if (select_row) w->ensure_ai_hidden_panels();
    refresh_unit_status_table();
    AIDataTableView *t = get_range_table();
    if (!t) {
        // The unchecked set exists independently of the table, so it is still trimmed to the
        // current unit's ranges.
        prune_unchecked_ranges();
        return;
    }
    // An explicit row wins. Otherwise the current row is kept, but just when something is
    // selected; a current index left without a selection does not count. The row must be read
    // before the rebuild below.
    std::optional<int> keep = select_row;
    if (!keep && t->selectionModel()->hasSelection()) {
        const QModelIndex current = t->selectionModel()->currentIndex();
        if (current.isValid()) keep = current.row();
        else if (t->currentRow() >= 0) keep = t->currentRow();
    }
    under_flag(w->ai_range_table_updating, t, [t] {
        t->refresh_from_source();
        t->setHorizontalHeaderLabels(qor::ai_table_headers(QStringLiteral("range")));
    });
    prune_unchecked_ranges();
    // The kept row is clamped to the new row count: row 4 in a table that now has 3 rows becomes
    // row 2. An empty table, or nothing to keep, clears the selection.
    const int count = t->rowCount();
    // With the signals on: the kept row's selection handling seeks to it.
    if (count > 0 && keep) t->setCurrentCell(std::clamp(*keep, 0, count - 1), 1);
    else clear_current(t);
}

void AIController::prune_unchecked_ranges() {
    // Marks are matched by name, so ranges of the same name share one mark. When the current unit
    // has no ranges, the set ends up empty.
    QSet<QString> names;
    for (const QVariant &r : get_current_unit_ranges()) names.insert(r.toMap().value(QStringLiteral("name")).toString());
    owner->ai_unchecked_ranges.intersect(names);
}

void AIController::on_range_table_selection_changed() {
    if (owner->ai_range_table_updating) return;
    const int row = get_selected_range_row();
    const QVariantList ranges = get_current_unit_ranges();
    // Selecting a row seeks just within the loaded video. A range of another video is left alone
    // here, and a double click is what opens its video. The graphics are refreshed even if no
    // valid row is selected.
    if (row >= 0 && row < ranges.size()) {
        const QVariantMap range = ranges.at(row).toMap();
        const QString video = trimmed_video(range);
        if (video.isEmpty() || video == get_current_media_path())
            seek_to_range_position(range.value(QStringLiteral("position_ms")));
    }
    refresh_range_graphics();
}

void AIController::seek_to_range_position(const QVariant &position) {
    const qint64 target = whole_ms(position);
    // The same whole-millisecond target goes to the player and to updatePos, so the two agree.
    // Without a player, the position is still updated.
    if (owner->mp) {
        owner->mp->posMoveMedia(target);
        owner->mp->pauseMedia();
    }
    owner->updatePos(target);
}

void AIController::on_range_table_double_clicked(int, int column) {
    CWidget *w = owner;
    AIDataTableView *t = get_range_table();
    // The name and description columns start editing instead.
    if (!t || w->ai_range_table_updating || column == 1 || column == 3) return;
    // The row argument is ignored in favour of the table's current row, which is then checked
    // against the current unit's ranges.
    const int row = t->currentRow();
    const QVariantList ranges = get_current_unit_ranges();
    if (row < 0 || row >= ranges.size()) return;
    const QVariantMap range = ranges.at(row).toMap();
    const QString video = trimmed_video(range);
    // For another video the start position is handed over with the load request, instead of
    // seeking in the media that is loaded now.
    if (!video.isEmpty() && video != get_current_media_path()) {
        if (w->video_service)
            w->video_service->load_video_preview(video, whole_ms(range.value(QStringLiteral("position_ms"))));
    } else {
        seek_to_range_position(range.value(QStringLiteral("position_ms")));
    }
    refresh_range_graphics();
}

void AIController::on_range_table_item_changed(const AIDataItemProxy &cell) {
    CWidget *w = owner;
    if (w->ai_range_table_updating || !cell.model || cell.column() == 2) return;
    QVariantList ranges = get_current_unit_ranges();
    const int row = cell.row();
    if (row < 0 || row >= ranges.size()) return;
    QVariantMap entry = ranges.at(row).toMap();
    // The old name comes from the stored entry, since the cell already holds the edited text. It
    // serves both for restoring the cell and for finding the check mark.
    const QString old_name = entry.value(QStringLiteral("name")).toString();
    // Writing to the cell can report another item change, which would come back into this handler.
    // The raised flag makes that nested call return at the top.
    auto write_back = [&](const QString &text) {
        const bool was = w->ai_range_table_updating;
        w->ai_range_table_updating = true;
        cell.setText(text);
        w->ai_range_table_updating = was;
    };
    // Check marks are kept by range name outside the range data, so toggling one saves no undo
    // state and stores no ranges.
    if (cell.column() == 0) {
        if (cell.checkState() == Qt::Checked) w->ai_unchecked_ranges.remove(old_name);
        else w->ai_unchecked_ranges.insert(old_name);
        return;
    }
    const QString text = cell.text().trimmed();
    if (cell.column() == 1) {
        if (text.isEmpty()) {
            write_back(old_name);
            return;
        }
        // Text that equals the old name after trimming is no change, so no undo step is created
        // for it.
        if (text == old_name) return;
        if (!qor::validate_unit_name_for_excel(*w->prompter, w, text)) {
            write_back(old_name);
            return;
        }
        // The undo state is saved before the entry is stored, so that it captures the old name.
        // Refused names return above and leave no undo step.
        w->save_undo_state();
        entry.insert(QStringLiteral("name"), text);
        ranges[row] = entry;
        store_current_unit_ranges(ranges);
        // The mark moves along with the name. Otherwise a range that was unchecked would come back
        // as checked after its rename.
        if (w->ai_unchecked_ranges.remove(old_name)) w->ai_unchecked_ranges.insert(text);
        return;
    }
    if (cell.column() == 3) {
        // Unlike the name, a description may be emptied; just an unchanged text is skipped.
        if (text == entry.value(QStringLiteral("description")).toString()) return;
        w->save_undo_state();
        entry.insert(QStringLiteral("description"), text);
        ranges[row] = entry;
        store_current_unit_ranges(ranges);
        // A range's description can stand in for its unit's.
        refresh_unit_status_table();
    }
}

void AIController::clear_range_selection() {
    // The raised flag keeps the selection handler from reacting, so the graphics are refreshed
    // explicitly afterwards.
    if (AIDataTableView *t = get_range_table()) under_flag(owner->ai_range_table_updating, t, [t] { clear_current(t); });
    refresh_range_graphics();
}

void AIController::toggle_all_range_checks() {
    owner->ensure_ai_hidden_panels();
    toggle_all_checks(get_range_table());
}

void AIController::toggle_selected_range_checks() {
    owner->ensure_ai_hidden_panels();
    toggle_selected_checks(get_range_table());
}

QSet<QString> AIController::sync_unchecked_ranges_from_table() {
    AIDataTableView *t = get_range_table();
    if (!t) {
        // A table not made yet would show the current unit's ranges, marked from the set.
        if (!get_current_unit_ranges().isEmpty()) prune_unchecked_ranges();
        return get_unchecked_ranges_set();
    }
    // An empty table says nothing about the marks, so the set is left as it is instead of being
    // replaced by an empty one.
    if (t->rowCount() == 0) return get_unchecked_ranges_set();
    // The set is rebuilt from the rows and replaces the old one whole, so names the table does not
    // show drop out. If two rows share a name, one unchecked row is enough to put that name in the
    // set.
    QSet<QString> unchecked;
    for (int r = 0; r < t->rowCount(); ++r)
        if (!t->data_model()->row_checked(r)) unchecked.insert(t->item(r, 1)->text());
    owner->ai_unchecked_ranges = unchecked;
    return get_unchecked_ranges_set();
}

void AIController::delete_selected_range() {
    CWidget *w = owner;
    QVariantList ranges = get_current_unit_ranges();
    // Checked rows take precedence; the selected row is used just when nothing is checked.
    const QSet<int> checked = get_checked_range_rows();
    QList<int> rows(checked.begin(), checked.end());
    if (rows.isEmpty()) {
        const int current = get_selected_range_row();
        if (current >= 0) rows.append(current);
    }
    rows = distinct_in(rows, ranges.size());
    if (rows.isEmpty()) return;
    QStringList lines;
    for (int r : rows) {
        const QString name = ranges.at(r).toMap().value(QStringLiteral("name")).toString().trimmed();
        lines << QStringLiteral("• ") +
                     (name.isEmpty() ? tr_ui(QStringLiteral("lbl_ai_unnamed"), QStringLiteral("(unnamed)")) : name);
    }
    const QString question =
        tr_ui(QStringLiteral("msg_ai_range_delete_confirm"), QStringLiteral("Delete the following {count} unit range(s)?"),
              {{"count", static_cast<int>(rows.size())}}) +
        QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    const auto answer = w->prompter->question(
        w, tr_ui(QStringLiteral("title_ai_range_delete"), QStringLiteral("Delete Unit Range")), question,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Any answer but Yes leaves the data untouched, and the undo state is saved after this point
    // so that a cancelled deletion adds no step.
    if (answer != QMessageBox::Yes) return;
    w->save_undo_state();
    // Removal runs from the highest row down so that the remaining row numbers stay valid. With
    // rows {1, 3}, removing 1 first would shift the old row 3 to 2.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) ranges.removeAt(*it);
    store_current_unit_ranges(ranges);
    set_range_mode(std::nullopt);
    std::optional<int> keep;
    // The selection goes to the row that took the first deleted one's place, or to the last row.
    // Deleting rows 3 and 4 of 5 leaves 3 ranges, so min(3, 2) selects row 2. With no ranges left,
    // keep stays unset and the refresh clears the selection.
    if (!ranges.isEmpty()) keep = std::min<int>(rows.first(), static_cast<int>(ranges.size()) - 1);
    refresh_unit_range_table(keep);
    refresh_range_graphics();
}

void AIController::sort_unit_ranges() {
    const QVariantList ranges = get_current_unit_ranges();
    QVariantList sorted = ranges;
    // Names are compared by their casefolded form, and the stable sort leaves names that compare
    // equal, such as "Intro" and "intro", in their existing order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        return py::casefold(a.toMap().value(QStringLiteral("name")).toString()) <
               py::casefold(b.toMap().value(QStringLiteral("name")).toString());
    });
    // A list already in order returns here, so no undo step is saved and nothing is redrawn.
    if (sorted == ranges) return;
    owner->save_undo_state();
    store_current_unit_ranges(sorted);
    refresh_unit_range_table();
    refresh_range_graphics();
}

// ---- part-label table

void AIController::refresh_part_label_table(std::optional<int> store_index) {
    CWidget *w = owner;
    // store_index counts in ai_part_labels, not in table rows. Passing -1 is different from
    // passing nothing: it clears the selection, whereas nothing keeps the selected label.
    if (store_index) w->ensure_ai_hidden_panels();
    refresh_unit_status_table();
    AIDataTableView *t = get_part_label_table();
    if (!t) return;
    // The selected label has to be looked up before the rebuild, while the current row still maps
    // to the old contents.
    const int target = store_index.value_or(get_selected_part_label_row());
    under_flag(w->ai_part_label_table_updating, t, [t, target] {
        t->refresh_from_source(true);
        t->setHorizontalHeaderLabels(qor::ai_table_headers(QStringLiteral("part")));
        // The store index is turned back into a row, and a label without a visible row clears the
        // selection. Unlike in the range table, the row is set under the flag, so refreshing does
        // not seek the video.
        const int visible = target >= 0 ? t->visible_row_for_source(target) : -1;
        if (visible >= 0) t->setCurrentCell(visible, 1);
        else clear_current(t);
    });
}

int AIController::get_selected_part_label_row() const {
    AIDataTableView *t = get_part_label_table();
    // Returns an index into ai_part_labels, or -1 when there is no table or no current row.
    if (!t || t->currentRow() < 0) return -1;
    return t->source_row_index(t->currentRow());
}

QList<int> AIController::get_checked_part_label_rows() const {
    QList<int> out;
    AIDataTableView *t = get_part_label_table();
    if (!t) return out;
    // The row numbers are translated to store indices here, so the deletion can use the result on
    // ai_part_labels directly.
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->data_model()->row_checked(r)) out.append(t->source_row_index(r));
    return out;
}

void AIController::change_selected_part_label() {
    CWidget *w = owner;
    const QString title = tr_ui(QStringLiteral("lbl_ai_labeling_title"), QStringLiteral("Part Labeling"));
    const int index = get_selected_part_label_row();
    // Three conditions must hold before the change mode starts: a valid label is selected, a video
    // is loaded, and the label belongs to that video. Each failure shows its own message and
    // leaves the modes as they were.
    if (index < 0 || index >= w->ai_part_labels.size()) {
        w->prompter->information(w, title,
                                 tr_ui(QStringLiteral("msg_ai_label_select_first"),
                                       QStringLiteral("Select a part label in the table first.")));
        return;
    }
    const QString playing = get_current_media_path();
    if (playing.isEmpty()) {
        w->prompter->information(w, title,
                                 tr_ui(QStringLiteral("msg_ai_label_video_required"),
                                       QStringLiteral("Load a video before adding a part label.")));
        return;
    }
    const QString video = trimmed_video(w->ai_part_labels.at(index).toMap());
    // A label that names no video passes this test and can be changed on whichever video is
    // loaded.
    if (!video.isEmpty() && video != playing) {
        w->prompter->information(
            w, title,
            tr_ui(QStringLiteral("msg_ai_label_video_mismatch"),
                  QStringLiteral("The selected part label belongs to a different video. Double-click the row to open "
                                 "its video before changing.")));
        return;
    }
    // Range mode is ended first so that it does not stay on beside the part-label change mode.
    set_range_mode(std::nullopt);
    set_part_label_mode(QStringLiteral("change"), index);
}

void AIController::clear_part_label_selection() {
    if (AIDataTableView *t = get_part_label_table())
        under_flag(owner->ai_part_label_table_updating, t, [t] { clear_current(t); });
    refresh_part_label_graphics();
}

void AIController::on_part_label_selection_changed() {
    CWidget *w = owner;
    if (w->ai_part_label_table_updating) return;
    const int index = get_selected_part_label_row();
    // With no valid label selected the handler stops here, without the graphics refresh that the
    // range handler does in that case. clear_part_label_selection() does its own refresh.
    if (index < 0 || index >= w->ai_part_labels.size()) return;
    const QVariantMap label = w->ai_part_labels.at(index).toMap();
    const QString video = trimmed_video(label);
    if (video.isEmpty() || video == get_current_media_path())
        seek_to_part_label_position(label.value(QStringLiteral("position_ms")));
    refresh_part_label_graphics();
}

void AIController::seek_to_part_label_position(const QVariant &position) { seek_to_range_position(position); }

void AIController::on_part_label_double_clicked(int, int column) {
    CWidget *w = owner;
    // The part name column starts editing instead.
    if (w->ai_part_label_table_updating || column == 2) return;
    // Both arguments for the position are bypassed apart from the column: the label comes from the
    // table's current row, mapped to its store index.
    const int index = get_selected_part_label_row();
    if (index < 0 || index >= w->ai_part_labels.size()) return;
    const QVariantMap label = w->ai_part_labels.at(index).toMap();
    const QString video = trimmed_video(label);
    if (!video.isEmpty() && video != get_current_media_path()) {
        if (w->video_service)
            w->video_service->load_video_preview(video, whole_ms(label.value(QStringLiteral("position_ms"))));
    } else {
        seek_to_part_label_position(label.value(QStringLiteral("position_ms")));
    }
    refresh_part_label_graphics();
}

void AIController::on_part_label_item_changed(const AIDataItemProxy &cell) {
    CWidget *w = owner;
    if (w->ai_part_label_table_updating || !cell.model || cell.column() != 2) return;
    // The edited row is mapped to its store index first, because the label must be written back to
    // ai_part_labels and not to a table position.
    const int index = cell.model->source_row_index(cell.row());
    if (index < 0 || index >= w->ai_part_labels.size()) return;
    QVariantMap label = w->ai_part_labels.at(index).toMap();
    const QString old_name = ai::part_name_of(label);
    const QString text = cell.text().trimmed();
    if (text.isEmpty()) {
        // An emptied name is refused and the old one shown again. The flag is raised around
        // setText so that the change it causes does not re-enter this handler.
        const bool was = w->ai_part_label_table_updating;
        w->ai_part_label_table_updating = true;
        cell.setText(old_name);
        w->ai_part_label_table_updating = was;
        return;
    }
    if (text == old_name) return;
    w->save_undo_state();
    // Only the part name changes; `name` keeps its value.
    label.insert(QStringLiteral("part_name"), text);
    // The label is a copy until this line puts it back in the list. The part-label table is not
    // rebuilt, as its cell already has the new text; the status table and the graphics are
    // refreshed instead.
    w->ai_part_labels[index] = label;
    refresh_unit_status_table();
    refresh_part_label_graphics();
}

void AIController::toggle_all_part_label_checks() {
    owner->ensure_ai_hidden_panels();
    toggle_all_checks(get_part_label_table());
}

void AIController::toggle_selected_label_checks() {
    owner->ensure_ai_hidden_panels();
    toggle_selected_checks(get_part_label_table());
}

void AIController::delete_selected_part_label() {
    CWidget *w = owner;
    // As with ranges, checked labels are taken first and the selected one is just a fallback.
    QList<int> indices = get_checked_part_label_rows();
    if (indices.isEmpty()) {
        const int current = get_selected_part_label_row();
        if (current >= 0) indices.append(current);
    }
    indices = distinct_in(indices, w->ai_part_labels.size());
    if (indices.isEmpty()) return;
    const auto answer = w->prompter->question(
        w, tr_ui(QStringLiteral("title_ai_label_delete"), QStringLiteral("Delete Part Label")),
        tr_ui(QStringLiteral("msg_ai_label_delete_confirm"), QStringLiteral("Delete the selected part label?")),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    w->save_undo_state();
    // Going from the highest index down keeps the lower ones valid while labels are being removed.
    for (auto it = indices.crbegin(); it != indices.crend(); ++it) w->ai_part_labels.removeAt(*it);
    // The change mode carries a label index, which could point at a different label after the
    // removals, so the mode is reset before the refresh.
    set_part_label_mode(std::nullopt);
    const int left = static_cast<int>(w->ai_part_labels.size());
    // Deleting labels 2 and 5 of 6 leaves 4, so min(2, 3) selects index 2. When none are left, -1
    // is passed to clear the selection.
    refresh_part_label_table(left > 0 ? std::min(indices.first(), left - 1) : -1);
    refresh_part_label_graphics();
}

void AIController::sort_part_labels() {
    CWidget *w = owner;
    QVariantList sorted = w->ai_part_labels;
    // Labels are ordered by part name and then by the file name of their video, both casefolded.
    // The pair compares its second member just when the part names are equal.
    auto key = [](const QVariant &v) {
        const QVariantMap label = v.toMap();
        return std::pair{py::casefold(ai::part_name_of(label)),
                         py::casefold(ai::file_name_of(label.value(QStringLiteral("video_path")).toString()))};
    };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QVariant &a, const QVariant &b) { return key(a) < key(b); });
    // The sort worked on a copy, so an unchanged order can be detected here before an undo state
    // is saved.
    if (sorted == w->ai_part_labels) return;
    w->save_undo_state();
    w->ai_part_labels = sorted;
    refresh_part_label_table();
    refresh_part_label_graphics();
}

// ---- the unit context of the AI Analysis tab

void AIController::restore_analysis_unit_context() {
    CWidget *w = owner;
    // During a bulk load the method does nothing at all, leaving video, rotation and tables
    // untouched.
    if (w->bulk_loading) return;
    const QString unit = get_active_source_unit();
    // Without an active unit the loaded video and its rotation stay as they are, but the modes are
    // still reset and the tables refreshed below.
    if (!unit.isEmpty()) {
        if (w->analysis_controller) qor::select_unit_in_list(*w->analysis_controller, unit);
        const QString video = w->Video_paths.value(unit).trimmed();
        if (!video.isEmpty()) {
            if (w->video_service) w->video_service->load_video_preview(video, 0);
        } else if (w->video_service) {
            // A unit with no video path switches to the no-video display, so that the picture of
            // another unit does not remain.
            w->video_service->show_no_video();
        }
        // A unit without a stored rotation gets 0, which also replaces the angle left by the
        // previous unit. The value is kept in the window even if there is no video item to turn.
        w->rotation_angle = w->Video_rotations.value(unit, 0);
        if (w->video_item) w->video_item->setRotation(w->rotation_angle);
    }
    set_range_mode(std::nullopt);
    // This comes after the video request because a kept row is selected with signals on, and its
    // handler compares the range's video with the current media path before seeking.
    refresh_unit_range_table();
    refresh_range_graphics();
    refresh_part_label_table();
    refresh_part_label_graphics();
    if (w->unit_list_widget) w->unit_list_widget->update_active_unit_visuals();
}
