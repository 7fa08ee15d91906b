// The work table side of the analysis controller: landed edits and the
// reactions that follow them, clicks and keys, the table refreshes of the row
// chain, adding and deleting rows, the selection totals, the clipboard and
// the bulk input.
#include "app/controllers/analysis_controller.h"

#include "app/i18n.h"
#include "app/media_player.h"
#include "app/models/paste_grid.h"
#include "app/models/row_chain.h"
#include "app/models/work_row.h"
#include "app/pyvalues.h"
#include "app/ui/prompter.h"
#include "app/controllers/video_service.h"
#include "app/ui/work_input_widgets.h"
#include "app/ui/work_table_view.h"
#include "app/vidwork/schema.h"
#include "main/cwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QDebug>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <algorithm>
#include <cmath>

using qor::WorkRow;
using qor::WorkRows;

namespace {

// Gives the stored rows of the unit shown, or null without a window or when the unit has no entry.
// The pointer leads straight into the unit store, so callers look it up again after
// save_undo_state instead of carrying it across that call.
WorkRows *rows_of(CWidget *w) { return w ? w->units.find(w->current_unit) : nullptr; }

// A paste that touches one of these columns ends in a full dataupdate, while the other columns
// need only a redraw of their rows.
bool is_time_column(int c) { return c == qor::COL_START || c == qor::COL_END || c == qor::COL_INTERVAL; }

// Blocks a view's signals and repaints for one scope, also when it is left by
// an exception.
class TableFreeze {
public:
    // A null view is accepted and makes the guard do nothing. The old states are remembered rather
    // than assumed, so a freeze inside another one leaves the view frozen until the outer one
    // ends.
    explicit TableFreeze(QWidget *view) : view_(view) {
        if (!view_) return;
        was_blocked_ = view_->blockSignals(true);
        was_enabled_ = view_->updatesEnabled();
        view_->setUpdatesEnabled(false);
    }
    ~TableFreeze() {
        if (!view_) return;
        view_->setUpdatesEnabled(was_enabled_);
        view_->blockSignals(was_blocked_);
    }
    TableFreeze(const TableFreeze &) = delete;
    TableFreeze &operator=(const TableFreeze &) = delete;

private:
    QWidget *view_;
    bool was_blocked_ = false;
    bool was_enabled_ = true;
};

// Text of one cell for the clipboard, taken from the stored row and not from the table. Times keep
// all their digits, and a time that is not finite becomes an empty text. The True and False of the
// Valid column are read back correctly by pasted_valid_flag.
QString stored_field_text(const WorkRow &r, int column) {
    switch (column) {
    case qor::COL_VALID: return r.valid ? QStringLiteral("True") : QStringLiteral("False");
    case qor::COL_UNIT: return r.unit;
    case qor::COL_PROCESS: return r.process;
    case qor::COL_CYCLE: return QString::fromStdString(std::to_string(r.cycle));
    case qor::COL_WORK_ELEMENT: return r.work_element;
    case qor::COL_UNIT_MOTION: return r.unit_motion;
    case qor::COL_START:
    case qor::COL_END:
    case qor::COL_INTERVAL: {
        const double v = column == qor::COL_START ? r.start : column == qor::COL_END ? r.end : r.interval;
        return std::isfinite(v) ? py::float_repr(v) : QString();
    }
    case qor::COL_TYPE: return r.type;
    }
    return {};
}

// Case and outer blanks do not matter: " Yes " ticks the row. Whatever is not in the set, an empty
// text or "2" included, reads as not valid and is not refused.
bool pasted_valid_flag(const QString &text) {
    static const QSet<QString> yes = {QStringLiteral("1"),  QStringLiteral("o"),   QStringLiteral("v"),
                                      QStringLiteral("y"),  QStringLiteral("on"),  QStringLiteral("yes"),
                                      QStringLiteral("true"), QStringLiteral("checked")};
    return yes.contains(py::lower(py::strip(text)));
}

// The selection as ranges, each with its visible columns (hidden columns hold
// no selected cells, as in the view's own list); ranges over hidden columns
// only are left out. A select-all of a long table is one range: listing it
// cell by cell would cost an index per cell.
struct SelectedRange {
    // Both ends are inclusive, and the defaults describe an empty range.
    int top = 0;
    int bottom = -1;
    // Filled from left to right, so front() and back() are the outermost visible columns; the copy
    // relies on that.
    std::vector<int> columns;
};
// Hidden rows are still inside the ranges, and two ranges may cover the same row. Callers have to
// skip hidden rows and drop repeats themselves.
std::vector<SelectedRange> visible_selection(const WorkTableView *view) {
    std::vector<SelectedRange> out;
    if (!view || !view->selectionModel()) return out;
    for (const QItemSelectionRange &range : view->selectionModel()->selection()) {
        if (!range.isValid() || range.parent() != view->rootIndex()) continue;
        SelectedRange r{range.top(), range.bottom(), {}};
        for (int c = range.left(); c <= range.right(); ++c)
            if (!view->isColumnHidden(c)) r.columns.push_back(c);
        if (!r.columns.empty()) out.push_back(std::move(r));
    }
    return out;
}

// Row numbers with both ends included. When the end lies before the start the list is empty, which
// is what a redraw of a table left without rows needs.
QList<int> span(int from, int to) {
    QList<int> out;
    if (to >= from) out.reserve(to - from + 1);
    for (int i = from; i <= to; ++i) out.append(i);
    return out;
}

} // namespace

// ---- window calls gathered here

void AnalysisController::sync_cycle_state(std::optional<int> preferred_cycle) {
    // Inside a paste the call is only noted, so that many cells cost one sync. A later call
    // without a preferred cycle does not wipe out one noted before; a later call with one replaces
    // it.
    if (table_batch_.active) {
        table_batch_.sync_cycles = true;
        if (preferred_cycle) table_batch_.preferred_cycle = preferred_cycle;
        return;
    }
    sync_unit_cycle_state(owner->current_unit, preferred_cycle, true);
}

// Moves the player to a time in seconds. Negative times go to 0, and 12.3456 s becomes 12345.6 ms
// and then 12346 ms. Inside a paste just the last target is kept, and finish_table_batch sends it
// through here again once the batch is closed.
void AnalysisController::seek_player_seconds(double seconds) {
    const double ms = seconds * 1000.0;
    // The check is made on the product, so it also stops a number of seconds that overflows when
    // it is turned into milliseconds. A value that is not finite must not reach the integer cast.
    if (!std::isfinite(ms)) return;
    const qint64 target = static_cast<qint64>(py::round0(std::max(0.0, ms)));
    if (table_batch_.active) {
        table_batch_.seek_ms = target;
        return;
    }
    // Snapping to a frame waits until the move really happens; the target noted in a batch is
    // still unsnapped.
    if (owner->mp) owner->mp->posMoveMedia(owner->mp->snap_to_frame(static_cast<double>(target)));
}

// Without a table the answer is false, so a caller can't take it as proof that the column is on
// screen.
bool AnalysisController::column_hidden(int column) const {
    return owner->TableWidget_QOR && owner->TableWidget_QOR->isColumnHidden(column);
}

// ---- cells handed out and repainted

std::optional<WorkTableItemProxy> AnalysisController::get_or_create_table_item(int row, int column) {
    return owner->TableWidget_QOR ? owner->TableWidget_QOR->item(row, column) : std::nullopt;
}

std::optional<WorkTableItemProxy> AnalysisController::get_or_create_valid_item(int row, int column) {
    return get_or_create_table_item(row, column);
}

void AnalysisController::refresh_table_rows(const QList<int> &row_indices) {
    WorkTableView *view = owner->TableWidget_QOR;
    if (!view) return;
    TableFreeze freeze(view);
    view->refresh_rows(row_indices);
}

// Does nothing once the delegate is in place, so both table refreshes can call it at their start
// without building a second one.
void AnalysisController::ensure_work_table_delegate() {
    WorkTableView *view = owner->TableWidget_QOR;
    if (!view || qobject_cast<WorkTableEditorDelegate *>(view->itemDelegate())) return;
    view->setItemDelegate(new WorkTableEditorDelegate(make_window_work_editor_host(owner), view));
}

void AnalysisController::set_type_item_style(const std::optional<WorkTableItemProxy> &item, const QString &, bool) {
    if (!item) return;
    // The model gives every cell its colours from the row; the handle ignores these.
    item->setBackground(QBrush());
    item->setForeground(QBrush());
}

// ---- landed edits

void AnalysisController::on_table_changed(int, int) {
    // The cell's position plays no part here: a change anywhere in the table asks for the same LOB
    // refresh. It is skipped while a document is being loaded, and an exception from the
    // scheduling ends here.
    if (owner->bulk_loading || owner->defer_lob_refresh) return;
    try {
        owner->schedule_lob_refresh();
    } catch (...) {
    }
}

// Carries an edited cell into the stored row. Changes that arrive during a bulk load or while
// dataupdate runs come from the program itself, and taking them for edits would mark the project
// dirty and write the rows a second time.
void AnalysisController::on_table_item_changed(const WorkTableItemProxy &item) {
    if (owner->bulk_loading || owner->_dataupdate_in_progress || !item.model()) return;
    if (!owner->units.contains(owner->current_unit)) return;
    // The undo state queued by on_table_clicked when the editor opened is committed before the row
    // is written. The rows are looked up only after that.
    owner->mark_project_dirty(QStringLiteral("unit"));
    owner->commit_pending_undo_state();
    auto *rows = rows_of(owner);
    const int row = item.row();
    if (!rows || row < 0 || row >= static_cast<int>(rows->size())) return;
    WorkRow &r = (*rows)[static_cast<size_t>(row)];
    const int column = item.column();
    std::optional<int> preferred;
    switch (column) {
    case qor::COL_VALID:
        r.valid = item.checkState() == Qt::Checked;
        // A row just ticked offers its own cycle as the preferred one; a row unticked, or one with
        // cycle 0, offers none.
        if (r.valid && r.cycle > 0) preferred = r.cycle;
        refresh_table_rows({row});
        break;
    case qor::COL_TYPE: r.type = py::strip(item.text()); break;
    case qor::COL_CYCLE:
        // Text that is no whole number, or one that does not fit an int, leaves the cycle as it
        // was.
        if (const auto v = py::parse_int(item.text()); v && *v >= INT_MIN && *v <= INT_MAX)
            r.cycle = static_cast<int>(*v);
        break;
    case qor::COL_START:
    case qor::COL_END:
        // A text that does not parse leaves the stored time alone; the steps below the switch
        // still run.
        if (const auto v = py::parse_float(item.text())) (column == qor::COL_START ? r.start : r.end) = *v;
        break;
    case qor::COL_INTERVAL: {
        const auto v = py::parse_float(item.text());
        // The row is redrawn from its stored value, so that the refused text does not stay in the
        // cell.
        if (!v) {
            refresh_table_rows({row});
            return;
        }
        // This call drops the LOB cache and schedules the refresh itself, which is why the case
        // returns without reaching the common end of the method.
        apply_interval_change(row, *v);
        sync_cycle_state(std::nullopt);
        return;
    }
    case qor::COL_UNIT: r.unit = item.text(); break;
    case qor::COL_PROCESS: r.process = item.text(); break;
    case qor::COL_WORK_ELEMENT: r.work_element = item.text(); break;
    case qor::COL_UNIT_MOTION: r.unit_motion = item.text(); break;
    default: break;
    }
    // The text columns have no part in the cycle state and skip the sync.
    if (column == qor::COL_VALID || column == qor::COL_CYCLE || column == qor::COL_START || column == qor::COL_END)
        sync_cycle_state(preferred);
    // The cache is dropped before the refresh is scheduled, so that the refresh can't show results
    // worked out from the old row.
    owner->invalidate_lob_cache(owner->current_unit);
    owner->schedule_lob_refresh();
}

// A click has two meanings: on Interval or Type it opens the editor, on another column it moves
// the video to the start of that row.
void AnalysisController::on_table_clicked(int row, int column) {
    if (row < 0) return;
    WorkTableView *view = owner->TableWidget_QOR;
    if (!view) return;
    if (column == qor::COL_INTERVAL || column == qor::COL_TYPE) {
        // Queued before the editor opens and committed when the edit lands in
        // on_table_item_changed, so a click that changes nothing does not go through the commit
        // there.
        owner->queue_undo_state(QStringLiteral("unit"));
        view->editItem(view->item(row, column));
        return;
    }
    // The start is read from the cell as text; one that does not parse leaves the player where it
    // is.
    const auto start = view->item(row, qor::COL_START);
    if (!start) return;
    if (const auto seconds = py::parse_float(start->text())) seek_player_seconds(*seconds);
}

void AnalysisController::handle_table_return_shortcut() {
    if (owner->TableWidget_QOR) owner->TableWidget_QOR->focus_next_cell();
}

// ---- Valid toggles

bool AnalysisController::toggle_selected_valid_cells() {
    // The selected rows come first, and the current row stands in when nothing is selected. False
    // tells the caller that nothing was toggled.
    if (!owner->units.contains(owner->current_unit) || !owner->TableWidget_QOR) return false;
    QList<int> rows = get_selected_rows();
    if (rows.isEmpty()) {
        const int current = owner->TableWidget_QOR->currentRow();
        if (current < 0) return false;
        rows = {current};
    }
    return toggle_valid_rows(rows);
}

// Gives all the requested rows one common state instead of flipping each. Numbers outside the
// table are dropped, and if none is left no undo state is saved.
bool AnalysisController::toggle_valid_rows(const QList<int> &requested) {
    auto *rows = rows_of(owner);
    WorkTableView *view = owner->TableWidget_QOR;
    if (!rows || !view) return false;
    QList<int> targets;
    for (int r : requested)
        if (r >= 0 && r < static_cast<int>(rows->size())) targets.append(r);
    // Repeats go, and the ascending order makes the search for the preferred cycle below start at
    // the topmost row.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    if (targets.isEmpty()) return false;
    owner->save_undo_state(QStringLiteral("unit"));
    // Looked up again because the pointer was taken before the undo state was saved.
    rows = rows_of(owner);
    if (!rows) return false;
    // One row that is not valid is enough to tick them all. Rows that are valid, not valid, valid
    // all become valid; toggled once more, they all become not valid.
    const bool new_state =
        std::any_of(targets.begin(), targets.end(), [&](int r) { return !(*rows)[static_cast<size_t>(r)].valid; });
    {
        TableFreeze freeze(view);
        for (int r : targets) {
            (*rows)[static_cast<size_t>(r)].valid = new_state;
            // The stored row is written first and the cell's check mark follows it, with the
            // view's signals blocked so that its handlers do not run for each row.
            if (const auto item = view->item(r, qor::COL_VALID))
                item->setCheckState(new_state ? Qt::Checked : Qt::Unchecked);
        }
    }
    refresh_table_rows(targets);
    std::optional<int> preferred;
    // The topmost row with a numbered cycle gives the preferred one. For rows with cycles 0, 3 and
    // 4 that is 3. After unticking there is no preference.
    if (new_state)
        for (int r : targets)
            if ((*rows)[static_cast<size_t>(r)].cycle > 0) {
                preferred = (*rows)[static_cast<size_t>(r)].cycle;
                break;
            }
    sync_cycle_state(preferred);
    owner->invalidate_lob_cache(owner->current_unit);
    owner->schedule_lob_refresh();
    return true;
}

// ---- tests used by the key and mouse handling

bool AnalysisController::should_capture_table_edit(QKeyEvent *event) const {
    // Decides whether a key press belongs to the table. Paste has to be asked first, since the
    // modifier test further down would turn its Ctrl key away.
    if (!event) return false;
    if (event->matches(QKeySequence::Paste)) return true;
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2: return true;
    default: break;
    }
    // Shift is left out of the test on purpose of typing: a capital letter still starts an edit,
    // while Ctrl, Alt and Meta combinations are left to others.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

// Walks up the parents, so the table itself, its viewport and an editor open inside a cell all
// count.
bool AnalysisController::is_table_related_widget(QObject *widget) const {
    QObject *table = owner->TableWidget_QOR;
    if (!widget || !table) return false;
    for (QObject *o = widget; o; o = o->parent())
        if (o == table) return true;
    return false;
}

// True only while a line edit inside the table has the focus and can be written to; a read-only
// one does not count as editing.
bool AnalysisController::is_editing_table_text() const {
    auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    return edit && !edit->isReadOnly() && is_table_related_widget(edit);
}

// Unlike the test for the table, this one does not walk up the parents: only the list and its
// viewport count.
bool AnalysisController::is_unit_list_related_widget(QObject *widget) const {
    UnitListView *list = owner->unit_list_widget;
    return widget && list && (widget == list || widget == list->viewport());
}

// ---- the row chain's table refreshes

void AnalysisController::dataupdate() {
    // The full refresh: re-chains the rows of the unit shown, lays out the table and brings
    // totals, title and LOB up to date. A unit without an entry in the store leaves the table as
    // it is.
    ensure_work_table_delegate();
    if (!owner->units.contains(owner->current_unit)) return;
    // A call that comes in while a refresh is running is dropped, not queued. The same flag makes
    // on_table_item_changed ignore the cells written meanwhile.
    if (owner->_dataupdate_in_progress) return;
    owner->_dataupdate_in_progress = true;
    WorkTableView *view = owner->TableWidget_QOR;
    try {
        TableFreeze freeze(view);
        // The duration is brought in line with the unit first, because the next call works with
        // owner->td.
        if (owner->video_service) owner->video_service->sync_duration_to_current_unit();
        qor::dataupdate_rows(*owner, owner->td);
        // The rows are counted after the re-chain, and the view gets its row count before any row
        // is redrawn.
        const auto *rows = rows_of(owner);
        const int n = rows ? static_cast<int>(rows->size()) : 0;
        if (view) {
            view->setRowCount(n);
            view->setColumnHidden(qor::COL_UNIT, true);
            view->setColumnHidden(qor::COL_PROCESS, true);
            view->setStyleSheet(n > 0 ? QStringLiteral("QTableWidget{ background-image: url(); }")
                                      : owner->get_table_background_stylesheet());
            for (const auto &w : qor::kRefreshColumnWidths) {
                if (w.header_section)
                    view->horizontalHeader()->resizeSection(w.column, owner->scale_px(w.px));
                else
                    view->setColumnWidth(w.column, owner->scale_px(w.px));
            }
        }
        if (owner->lbl_playlist) {
            if (const QString *path = owner->Video_paths.find(owner->current_unit)) {
                owner->lbl_playlist->setText(*path);
                owner->Video_paths[owner->current_unit] = owner->lbl_playlist->text();
            } else {
                qDebug() << "video path error";
            }
        }
        // The unit shown already, with as many rows: its rows are redrawn in
        // place, and the selection and current cell stay where the user left
        // them. Another unit is a new table.
        if (view) {
            if (owner->_table_display_unit == owner->current_unit)
                view->refresh_all_rows();
            else
                view->refresh_from_source();
        }
        // Remembers whose rows the table holds. The two partial refreshes below rely on it: with
        // another unit on the table, one falls back to dataupdate and the other does nothing.
        owner->_table_display_unit = owner->current_unit;
    } catch (...) {
    }
    // Reached after an exception too, since the handler above swallows it; otherwise the flag
    // would stay up and block every later refresh.
    owner->_dataupdate_in_progress = false;
    update_selection_info();
    owner->update_work_table_process_title();
    if (!owner->defer_lob_refresh && !owner->bulk_loading) owner->schedule_lob_refresh();
}

// The cheaper refresh after rows were added or deleted. The caller passes a copy of the rows from
// before the change, and the re-chain compares the two to find the first row that needs drawing.
void AnalysisController::refresh_table_after_structural_change(const WorkRows &previous_rows) {
    ensure_work_table_delegate();
    // The table still holds another unit's rows, so redrawing part of it would mix the two.
    if (owner->_table_display_unit != owner->current_unit) {
        dataupdate();
        return;
    }
    auto *rows = rows_of(owner);
    if (!rows) return;
    const qor::StructuralRefresh result = qor::rechain_after_structural_change(*rows, previous_rows, owner->td);
    // Nothing to draw, for instance when add_table_data found its rows already there.
    if (!result.changed) return;
    WorkTableView *view = owner->TableWidget_QOR;
    if (view) {
        TableFreeze freeze(view);
        const int n = static_cast<int>(rows->size());
        view->setRowCount(n);
        view->setStyleSheet(n > 0 ? QStringLiteral("QTableWidget{ background-image: url(); }")
                                  : owner->get_table_background_stylesheet());
        // Rows above redraw_from look the same as before. With 10 rows and a change from row 6 on,
        // rows 6 to 9 are drawn; an emptied table gives an empty list.
        view->refresh_rows(span(result.redraw_from, n - 1));
    }
    owner->_table_display_unit = owner->current_unit;
    update_selection_info();
    if (!owner->defer_lob_refresh && !owner->bulk_loading) owner->schedule_lob_refresh();
}

// A new video length touches one row at most, so that row is redrawn alone. The table must hold
// the current unit, as the row number would otherwise point into another unit's rows.
void AnalysisController::update_table_for_video_duration() {
    auto *rows = rows_of(owner);
    if (!rows || rows->empty() || owner->_table_display_unit != owner->current_unit) return;
    if (const auto changed = qor::update_last_row_for_duration(*rows, owner->td)) {
        refresh_table_rows({*changed});
        update_selection_info();
    }
}

// Applies an interval typed in a cell, then redraws just the rows the change reports and moves the
// player along. The bulk input calls the function of the same name in qor directly, which spares
// it a redraw and a seek for each row.
void AnalysisController::apply_interval_change(int row, double value) {
    auto *rows = rows_of(owner);
    if (!rows) return;
    const auto change = qor::apply_interval_change(*rows, row, value);
    if (!change) return;
    owner->invalidate_lob_cache(owner->current_unit);
    QList<int> redraw{change->edited, change->last};
    // A negative number means there is no following row to redraw.
    if (change->next >= 0) redraw.append(change->next);
    refresh_table_rows(redraw);
    // Inside a batch the totals are added up once at its end.
    if (table_batch_.active)
        table_batch_.totals = true;
    else
        update_selection_info();
    owner->schedule_lob_refresh();
    seek_player_seconds(change->seek_to);
}

// ---- selection

QList<int> AnalysisController::get_selected_rows() const {
    // Gives the rows that have at least one selected cell in a visible column, without hidden
    // rows, in ascending order and without repeats. The delete and the toggle depend on that
    // order.
    QList<int> rows;
    WorkTableView *view = owner->TableWidget_QOR;
    if (!view || !view->selectionModel()) return rows;
    // Every selection change asks for these rows.
    for (const SelectedRange &range : visible_selection(view))
        for (int r = range.top; r <= range.bottom; ++r)
            if (!view->isRowHidden(r)) rows.append(r);
    // Cells picked one by one make several ranges on the same row, so a row can turn up more than
    // once.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void AnalysisController::update_selection_info() {
    // The label for the total decides whether anything is added up at all; the other three may be
    // missing one by one.
    if (!owner->lbl_selection_total) return;
    double total = 0.0, va = 0.0, bva = 0.0, nva = 0.0;
    int n_total = 0, n_va = 0, n_bva = 0, n_nva = 0;
    if (const auto *rows = rows_of(owner)) {
        for (int r : get_selected_rows()) {
            if (r < 0 || r >= static_cast<int>(rows->size())) continue;
            // The row is normalized as a copy, so adding up the selection does not alter the
            // stored data.
            const WorkRow row = qor::normalize_unit_row((*rows)[static_cast<size_t>(r)]);
            total += row.interval;
            ++n_total;
            // A type outside the three classes counts in the total alone. VA 1.5 s, BVA 2.0 s and
            // another type of 0.5 s give a total of 4.00 s for 3 rows, with VA 1.5 s for 1 row.
            const QString type = qor::work_type_class(row.type);
            if (type == QLatin1String("VA")) {
                va += row.interval;
                ++n_va;
            } else if (type == QLatin1String("BVA")) {
                bva += row.interval;
                ++n_bva;
            } else if (type == QLatin1String("NVA")) {
                nva += row.interval;
                ++n_nva;
            }
        }
    }
    const auto set = [](QLabel *label, const char *key, const char *english, double time, int count) {
        if (!label) return;
        label->setText(qor::i18n::tr_ui(QLatin1String(key), QString::fromLatin1(english),
                                        {{QStringLiteral("time"), time}, {QStringLiteral("count"), count}}));
    };
    set(owner->lbl_selection_total, "selection_total", "Total {time:.2f}s | {count}", total, n_total);
    set(owner->lbl_selection_va, "selection_va", "VA {time:.2f}s | {count}", va, n_va);
    set(owner->lbl_selection_bva, "selection_bva", "BVA {time:.2f}s | {count}", bva, n_bva);
    set(owner->lbl_selection_nva, "selection_nva", "NVA {time:.2f}s | {count}", nva, n_nva);
}

// ---- adding and deleting rows

void AnalysisController::add_table_data(bool record_undo) {
    // Adds a row that starts at the player's position, and a row at 0 when there is none. A
    // position that already has a row adds nothing more.
    if (!owner->units.contains(owner->current_unit)) return;
    if (record_undo) owner->save_undo_state(QStringLiteral("unit"));
    auto *rows = rows_of(owner);
    if (!rows) return;
    owner->invalidate_lob_cache(owner->current_unit);
    // A full copy from before the rows are added; the refresh at the end needs it to see what
    // changed.
    const WorkRows previous = *rows;

    const double pos_ms = static_cast<double>(owner->current_pos);
    // With a player the position is moved onto a frame; without one it is rounded to a whole
    // millisecond. Starts made this way from the same position are equal to the last bit, which
    // the exact comparison with p below counts on.
    const qint64 snapped = owner->mp ? owner->mp->snap_to_frame(pos_ms) : static_cast<qint64>(std::nearbyint(pos_ms));
    const double p = qor::position_seconds(snapped);

    // Found in one pass: whether a row starts at 0, whether one starts at p, and the first row in
    // stored order that starts after p.
    bool has_zero = false, has_p = false;
    int first_after = -1;
    for (int i = 0; i < static_cast<int>(rows->size()); ++i) {
        const double s = (*rows)[static_cast<size_t>(i)].start;
        if (s == 0.0) has_zero = true;
        if (s == p) has_p = true;
        if (first_after < 0 && s > p) first_after = i;
    }
    std::optional<WorkRow> source;
    if (!rows->empty()) {
        // The new row takes its texts from the row before the first later one. With starts 0, 5
        // and 10, p = 7 gives row 1; p = 12 has no later row and gives the last, row 2. A position
        // ahead of all the rows gives row 0.
        const int at = first_after < 0 ? static_cast<int>(rows->size()) - 1 : std::max(0, first_after - 1);
        // Taken as a copy, because push_back may move the rows in memory.
        source = (*rows)[static_cast<size_t>(at)];
    }
    const QString unit = owner->current_unit;
    const double td = owner->td;
    if (!has_zero) {
        WorkRow zero;
        zero.valid = true;
        zero.unit = unit;
        zero.process = QStringLiteral("Process");
        zero.cycle = 0;
        zero.work_element = QStringLiteral("Work");
        zero.unit_motion = QStringLiteral("Movement");
        zero.start = 0.0;
        // End and interval begin as td. The rows are simply appended, and their chain is left to
        // the refresh at the end.
        zero.end = td;
        zero.interval = td;
        zero.type = QStringLiteral("VA");
        rows->push_back(zero);
        // In an empty table the zero row is the pattern for the next one: adding at 3 s makes two
        // rows, starting at 0 and at 3, with the same process and work element.
        if (!source) source = zero;
    }
    // has_p was worked out before the zero row was appended, so without the test for 0 a position
    // of 0 in an empty table would make two rows with the same start.
    if (!has_p && p != 0.0 && source) {
        WorkRow added;
        added.valid = true;
        added.unit = unit;
        added.process = source->process;
        added.cycle = 0;
        added.work_element = source->work_element;
        added.unit_motion = QStringLiteral("Movement");
        added.start = p;
        added.end = td;
        added.interval = td;
        added.type = QStringLiteral("VA");
        rows->push_back(added);
    }
    refresh_table_after_structural_change(previous);
}

// Deletes the selected rows, or the current row when nothing is selected. The undo state is saved
// only once there is a row to delete.
void AnalysisController::delete_selected_rows() {
    auto *rows = rows_of(owner);
    WorkTableView *view = owner->TableWidget_QOR;
    if (!rows || !view) return;
    QList<int> targets;
    for (int r : get_selected_rows())
        if (r >= 0 && r < static_cast<int>(rows->size())) targets.append(r);
    if (targets.isEmpty()) {
        const int current = view->currentRow();
        if (current < 0 || current >= static_cast<int>(rows->size())) return;
        targets = {current};
    }
    owner->save_undo_state(QStringLiteral("unit"));
    rows = rows_of(owner);
    if (!rows) return;
    owner->invalidate_lob_cache(owner->current_unit);
    // The refresh compares against this copy, so it has to be taken before the first erase.
    const WorkRows previous = *rows;
    // From the bottom up, so that the numbers still to come stay right: of rows 2 and 4, row 4
    // goes first and row 2 keeps its place.
    for (auto it = targets.crbegin(); it != targets.crend(); ++it)
        if (*it < static_cast<int>(rows->size())) rows->erase(rows->begin() + *it);
    refresh_table_after_structural_change(previous);
    // After the re-chain, so that the cycles are worked out from the rows that remain.
    sync_cycle_state(std::nullopt);
    rows = rows_of(owner);
    // The current cell moves to where the first deleted row was, or to the last row if that place
    // is gone: of 10 rows, deleting 8 and 9 leads to row 7.
    if (rows && !rows->empty())
        view->setCurrentCell(std::min(targets.front(), static_cast<int>(rows->size()) - 1), qor::COL_VALID);
}

// ---- clipboard

bool AnalysisController::copy_selection_to_clipboard() {
    // Copies the smallest block that holds the whole selection, rows separated by line breaks and
    // cells by tabs. False means there was no visible selected cell, and the clipboard is then
    // left alone.
    WorkTableView *view = owner->TableWidget_QOR;
    if (!view || !view->selectionModel()) return false;
    const std::vector<SelectedRange> selection = visible_selection(view);
    int top = INT_MAX, bottom = -1, left = INT_MAX, right = -1;
    // Finds the block's corners. Hidden rows at the edge of a range do not widen the block.
    for (const SelectedRange &range : selection) {
        int first_row = -1, last_row = -1;
        for (int r = range.top; r <= range.bottom; ++r)
            if (!view->isRowHidden(r)) {
                if (first_row < 0) first_row = r;
                last_row = r;
            }
        if (first_row < 0) continue;
        top = std::min(top, first_row);
        bottom = std::max(bottom, last_row);
        left = std::min(left, range.columns.front());
        right = std::max(right, range.columns.back());
    }
    if (bottom < 0) return false;
    const size_t width = static_cast<size_t>(right - left + 1);
    // One mark for each cell of the block, row after row: the cell in row r and column c sits at
    // (r - top) * width + (c - left).
    std::vector<char> selected(static_cast<size_t>(bottom - top + 1) * width, 0);
    for (const SelectedRange &range : selection)
        for (int r = range.top; r <= range.bottom; ++r) {
            if (view->isRowHidden(r)) continue;
            char *line = selected.data() + static_cast<size_t>(r - top) * width;
            for (int c : range.columns) line[c - left] = 1;
        }
    const auto *rows = rows_of(owner);
    QString text;
    text.reserve(static_cast<qsizetype>(selected.size()) * 6);
    for (int r = top; r <= bottom; ++r) {
        if (r > top) text += QLatin1Char('\n');
        const char *line = selected.data() + static_cast<size_t>(r - top) * width;
        // Rows past the stored ones have no data; they still get their tabs.
        const WorkRow *row = rows && r < static_cast<int>(rows->size()) ? &(*rows)[static_cast<size_t>(r)] : nullptr;
        for (int c = left; c <= right; ++c) {
            if (c > left) text += QLatin1Char('\t');
            // A cell that is not selected, or lies in a hidden row or column, becomes an empty
            // field. Its tab stays, so that the cells after it keep their column when the text is
            // pasted.
            if (row && line[c - left]) text += stored_field_text(*row, c);
        }
    }
    // Line breaks at both ends are cut off, which happens when a single column begins or ends with
    // empty cells. In a wider block the tabs stop the cutting, and empty lines in the middle stay.
    qsizetype from = 0, to = text.size();
    while (from < to && text.at(from) == QLatin1Char('\n')) ++from;
    while (to > from && text.at(to - 1) == QLatin1Char('\n')) --to;
    if (from > 0 || to < text.size()) text = text.mid(from, to - from);
    QApplication::clipboard()->setText(text);
    return true;
}

void AnalysisController::apply_paste_value(int row, int column, const QString &text) {
    if (write_paste_value(row, column, text)) refresh_table_rows({row});
}

// Gathers once what each pasted cell needs, instead of asking the view again for every cell. The
// result holds a pointer into the unit store, so it has to be taken after save_undo_state and not
// kept beyond the paste.
AnalysisController::PasteTarget AnalysisController::paste_target() const {
    static_assert(qor::ROW_FIELD_COUNT <= 32, "the hidden columns are bits of a 32-bit word");
    PasteTarget target;
    const WorkTableView *view = owner->TableWidget_QOR;
    if (!view) return target;
    target.rows = rows_of(owner);
    // Bit c stands for column c: if columns 1 and 2 are hidden, the word is 2 + 4 = 6.
    for (int c = 0; c < qor::ROW_FIELD_COUNT; ++c)
        if (view->isColumnHidden(c)) target.hidden_columns |= 1u << c;
    return target;
}

// For a single cell. Loops should take paste_target() once and call the overload below.
bool AnalysisController::write_paste_value(int row, int column, const QString &text) {
    return write_paste_value(paste_target(), row, column, text);
}

bool AnalysisController::write_paste_value(const PasteTarget &target, int row, int column, const QString &text) {
    // Writes one text into one cell and tells whether it was taken. A refused cell keeps its old
    // value, and the caller goes on with the next.
    auto *rows = target.rows;
    if (!rows || row < 0 || row >= static_cast<int>(rows->size()) || column < 0 || column >= qor::ROW_FIELD_COUNT)
        return false;
    // Values that fall on hidden columns keep a pasted block aligned, but
    // nobody could see them being overwritten: they are not written.
    if (target.hidden_columns & (1u << column)) return false;
    // The table shows the stored rows, so the row is written directly; the
    // callers repaint once when they are done. Inside a paste the cell's
    // landed edit follows, and the row then keeps the value as pasted (all
    // digits, texts untrimmed).
    WorkRow &r = (*rows)[static_cast<size_t>(row)];
    // Works only inside a paste. The bulk input writes through here as well, but with no batch
    // open it does the follow-up itself. The references into the row stay in use afterwards, so
    // nothing called from here may add or remove rows.
    const auto landed = [&] {
        if (table_batch_.active) land_pasted_cell(*rows, row, column);
    };
    switch (column) {
    case qor::COL_VALID: {
        r.valid = pasted_valid_flag(text);
        landed();
        return true;
    }
    case qor::COL_START:
    case qor::COL_END:
    case qor::COL_INTERVAL: {
        const auto v = py::parse_float(text);
        if (!v) return false;
        double &field = column == qor::COL_START ? r.start : column == qor::COL_END ? r.end : r.interval;
        field = *v;
        landed();
        // For an interval, landing applies the value rounded to two decimals and may overwrite the
        // field. With 1.2345 pasted, 1.23 goes through the chain and the field then gets 1.2345
        // back.
        field = *v;
        return true;
    }
    case qor::COL_CYCLE: {
        // Read as a decimal number and cut to a whole one, so "2.0" gives 2 and "3.7" gives 3,
        // where a typed edit accepts whole numbers alone. Numbers beyond an int are refused.
        const auto v = py::parse_float(text);
        const auto whole = v ? py::trunc_int(*v) : std::nullopt;
        if (!whole || *whole > INT_MAX || *whole < INT_MIN) return false;
        r.cycle = static_cast<int>(*whole);
        landed();
        return true;
    }
    case qor::COL_UNIT: r.unit = text; break;
    case qor::COL_PROCESS: r.process = text; break;
    case qor::COL_WORK_ELEMENT: r.work_element = text; break;
    case qor::COL_UNIT_MOTION: r.unit_motion = text; break;
    case qor::COL_TYPE: r.type = text; break;
    default: return false;
    }
    landed();
    return true;
}

// The counterpart of on_table_item_changed for a paste: it notes in the batch what has to follow
// instead of doing it for each cell.
void AnalysisController::land_pasted_cell(WorkRows &rows, int row, int column) {
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    table_batch_.dirty = true;
    table_batch_.lob = true;
    const WorkRow &r = rows[static_cast<size_t>(row)];
    switch (column) {
    case qor::COL_VALID:
        // With several pasted rows the last one that is valid and has a numbered cycle decides.
        if (r.valid && r.cycle > 0) table_batch_.preferred_cycle = r.cycle;
        table_batch_.sync_cycles = true;
        break;
    case qor::COL_CYCLE:
    case qor::COL_START:
    case qor::COL_END: table_batch_.sync_cycles = true; break;
    case qor::COL_INTERVAL: {
        // An edit of the cell reads its two-decimal text.
        const double shown = py::round_n(r.interval, 2);
        // The neighbours are adjusted at once, because the next pasted cell builds on them. The
        // seek is only noted, as the batch is open.
        if (const auto change = qor::apply_interval_change(rows, row, shown)) {
            table_batch_.totals = true;
            seek_player_seconds(change->seek_to);
        }
        table_batch_.sync_cycles = true;
        break;
    }
    default: break;
    }
}

void AnalysisController::finish_table_batch() {
    // The batch is copied and closed before anything runs. Were it still active, the seek below
    // would note itself again instead of moving the player.
    const TableBatch batch = table_batch_;
    table_batch_ = TableBatch{};
    if (batch.dirty) {
        owner->mark_project_dirty(QStringLiteral("unit"));
        owner->commit_pending_undo_state();
    }
    if (batch.lob) owner->invalidate_lob_cache(owner->current_unit);
    if (batch.sync_cycles) sync_unit_cycle_state(owner->current_unit, batch.preferred_cycle, false);
    // The noted whole milliseconds survive the trip through seconds: 12346 becomes 12.346 and is
    // rounded to 12346 again.
    if (batch.seek_ms) seek_player_seconds(static_cast<double>(*batch.seek_ms) / 1000.0);
    if (batch.totals) update_selection_info();
    // Last, after the cycle state is up to date.
    if (batch.lob) owner->schedule_lob_refresh();
}

struct AnalysisController::PasteRequest {
    // The unit shown at the key press; the paste is given up if another one is shown by the time
    // the text is ready.
    QString unit;
    QModelIndexList cells;  // as selected at the key press; the first is the block's corner
};

namespace {

// Whether reading the clipboard may wait for another program: on a desktop
// the text of another program's copy travels to this one while the read
// waits (Qt reads it only that way). The program's own copy, and the
// in-process clipboard of the offscreen and minimal platforms, are at hand.
bool clipboard_read_may_wait() {
    if (QApplication::clipboard()->ownsClipboard()) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString paste_progress_title() { return qor::i18n::tr_ui(QStringLiteral("title_paste_progress"), QStringLiteral("Paste")); }

} // namespace

// True means that a paste was done or is on its way, not that the cells are written already: with
// the dialog the writing happens later.
bool AnalysisController::paste_from_clipboard() {
    WorkTableView *view = owner->TableWidget_QOR;
    // One paste at a time: a second key press while one is on its way is not
    // stacked behind it.
    if (!view || paste_pending_) return false;
    const QModelIndexList cells = view->selected_cells();
    if (cells.isEmpty()) return false;
    if (!owner->units.contains(owner->current_unit)) return false;
    // Fixed before the clipboard is read, so that a selection changed during the wait does not
    // move the paste.
    const PasteRequest request{owner->current_unit, cells};
    if (!clipboard_read_may_wait() || !owner->prompter)
        return paste_text(request, QApplication::clipboard()->text(), nullptr);

    // The read holds the GUI thread until the other program has sent all of
    // its text, and nothing tells beforehand how long that is: the progress
    // dialog comes first, and the read once it is on screen.
    std::shared_ptr<ProgressDialogHandle> progress = owner->prompter->progressDialog(
        owner, paste_progress_title(),
        qor::i18n::tr_ui(QStringLiteral("msg_paste_reading_clipboard"), QStringLiteral("Reading the clipboard...")),
        {});
    // Raised before the callback is handed over, so that a second key press is turned away from
    // this moment on.
    paste_pending_ = true;
    progress->whenShown([this, request, progress] {
        // Lowered before paste_text, which raises it again when it passes a long text to a job.
        paste_pending_ = false;
        if (!paste_text(request, QApplication::clipboard()->text(), progress)) progress->close();
    });
    return true;
}

// Short texts are read and written at once, long ones are read by a job and written when it has
// finished. On that second way the job's end closes the dialog.
bool AnalysisController::paste_text(const PasteRequest &request, const QString &text,
                                    std::shared_ptr<ProgressDialogHandle> progress) {
    WorkTableView *view = owner->TableWidget_QOR;
    if (!view || owner->current_unit != request.unit || request.cells.isEmpty()) return false;
    const QModelIndex anchor = request.cells.front();
    // The reader gets just the room from the corner to the table's edge: with 100 rows and the
    // corner in row 90, at most 10 lines.
    const qsizetype max_lines = view->rowCount() - anchor.row();
    const qsizetype max_values = view->columnCount() - anchor.column();
    if (text.size() <= qor::kPasteTextReadAtOnce || !owner->prompter) {
        const bool ok = apply_paste_grid(request, qor::read_paste_text(text, max_lines, max_values));
        if (progress) progress->close();
        return ok;
    }

    const QString step =
        qor::i18n::tr_ui(QStringLiteral("msg_paste_reading_cells"), QStringLiteral("Reading the pasted cells..."));
    if (progress) progress->setStep(step, -1);
    else progress = owner->prompter->progressDialog(owner, paste_progress_title(), step, {});
    // Shared by the job, which fills it, and the callback, which reads it, so it outlives this
    // call.
    auto grid = std::make_shared<qor::PasteGrid>();
    qor::JobOptions options;
    options.name = QStringLiteral("paste");
    options.window = owner;
    // The cells land where the selection was at the key press: no input
    // meanwhile. The dialog is the paste's own, so that it stays on screen
    // while the cells are written.
    options.hold_input = true;
    options.blocks_close = false;  // the worker reads its own copy of the text
    // Stays up until the job reports its end, so no second paste can start in between.
    paste_pending_ = true;
    qor::BackgroundJob::start(
        owner, std::move(options),
        [text, grid, max_lines, max_values](const qor::JobContext &job) {
            *grid = qor::read_paste_text(text, max_lines, max_values, job.cancel_check());
        },
        [this, request, grid, progress](const qor::JobOutcome &outcome) {
            paste_pending_ = false;
            // The dialog goes however the writing ends.
            struct CloseAfter {
                ProgressDialogHandle *p;
                ~CloseAfter() { p->close(); }
            } close_after{progress.get()};
            // Only a lack of memory can stop the reading: nothing is written then.
            if (!outcome.error && !outcome.cancelled) apply_paste_grid(request, *grid);
        });
    return true;
}

// Writes the grid into the rows as one undo step, with one follow-up for all cells. It runs in
// four stages: write the cells, finish the batch, refresh the table, sync the cycles.
bool AnalysisController::apply_paste_grid(const PasteRequest &request, const qor::PasteGrid &grid) {
    WorkTableView *view = owner->TableWidget_QOR;
    // A paste whose unit is no longer shown is dropped: its cells were meant
    // for rows that are not on the table now.
    if (!view || grid.lines.empty() || owner->current_unit != request.unit ||
        !owner->units.contains(owner->current_unit))
        return false;

    // Before paste_target below, as that takes a pointer into the rows.
    owner->save_undo_state(QStringLiteral("unit"));
    owner->invalidate_lob_cache(owner->current_unit);

    // The rows addressed form one range: the table redraws the rows between
    // the first and the last in one change anyway.
    int first_row = INT_MAX, last_row = -1;
    bool times = false, cycle_fields = false;
    // Called for refused cells too. That costs at most a redraw or a sync too many, while a missed
    // one would leave the table out of date.
    const auto note = [&](int row, int column) {
        first_row = std::min(first_row, row);
        last_row = std::max(last_row, row);
        if (is_time_column(column)) times = true;
        if (column == qor::COL_VALID || column == qor::COL_CYCLE || is_time_column(column)) cycle_fields = true;
    };

    const PasteTarget target = paste_target();
    table_batch_ = TableBatch{};
    table_batch_.active = true;
    try {
        // A single value fills all the selected cells. A larger block looks only at the first
        // selected cell and spreads from there, whatever else is selected.
        if (grid.single_value && request.cells.size() > 1) {
            const QString &value = grid.lines.front().front();
            for (const QModelIndex &i : request.cells) {
                write_paste_value(target, i.row(), i.column(), value);
                note(i.row(), i.column());
            }
        } else {
            const QModelIndex anchor = request.cells.front();
            const int row_count = view->rowCount();
            const int column_count = view->columnCount();
            int row = anchor.row();
            for (const QStringList &line : grid.lines) {
                // A paste adds no rows or columns. A block of 3 lines that begins in the last row
                // but one writes 2 lines and drops the third.
                if (row >= row_count) break;
                int column = anchor.column();
                for (const QString &value : line) {
                    if (column >= column_count) break;
                    write_paste_value(target, row, column, value);
                    note(row, column);
                    ++column;
                }
                ++row;
            }
        }
    } catch (...) {
        // An open batch left behind would make later edits note their syncs and seeks without
        // carrying them out.
        table_batch_ = TableBatch{};
        throw;
    }
    // The cycle state is worked out once, from the rows as the refresh
    // below leaves them (pasted times re-sort them).
    const bool sync_cycles = table_batch_.sync_cycles || cycle_fields;
    const std::optional<int> preferred = table_batch_.preferred_cycle;
    // Taken out of the batch so that finish_table_batch does not sync before the rows are
    // refreshed; it follows at the very end.
    table_batch_.sync_cycles = false;
    finish_table_batch();

    // Pasted times change the chain, so the rows are worked through again. This way also brings
    // the totals and the LOB refresh with it.
    if (times) {
        dataupdate();
    } else {
        if (last_row >= 0) refresh_table_rows({first_row, last_row});
        update_selection_info();
        owner->schedule_lob_refresh();
    }
    if (sync_cycles) sync_unit_cycle_state(owner->current_unit, preferred, true);
    return true;
}

// ---- bulk input

std::optional<QString> AnalysisController::get_bulk_source_value(int row, int column) const {
    // The text offered in the input box. Valid is given as 1 or 0, which pasted_valid_flag
    // understands; the other columns offer what the cell shows.
    WorkTableView *view = owner->TableWidget_QOR;
    const auto *rows = rows_of(owner);
    if (!view || !rows || row < 0 || row >= static_cast<int>(rows->size())) return std::nullopt;
    if (column == qor::COL_VALID)
        return (*rows)[static_cast<size_t>(row)].valid ? QStringLiteral("1") : QStringLiteral("0");
    const auto item = view->item(row, column);
    if (!item) return std::nullopt;
    return item->text();
}

// Asks for one value and writes it to the selected cells of the current column. True means the
// request was dealt with, also when the user cancels or no prompter exists.
bool AnalysisController::fill_selected_cells_from_current() {
    WorkTableView *view = owner->TableWidget_QOR;
    if (!view || !owner->units.contains(owner->current_unit)) return false;
    const int column = view->currentColumn();
    const int current = view->currentRow();
    // Start, End and Unit can't be filled in bulk.
    static const QList<int> allowed = {qor::COL_VALID,        qor::COL_PROCESS,  qor::COL_CYCLE, qor::COL_WORK_ELEMENT,
                                       qor::COL_UNIT_MOTION, qor::COL_INTERVAL, qor::COL_TYPE};
    if (!allowed.contains(column) || current < 0) return false;
    const int n = static_cast<int>(rows_of(owner)->size());
    QList<int> targets;
    // Cells selected in other columns are ignored; the current cell alone decides the column.
    for (const QModelIndex &i : view->selected_cells())
        if (i.column() == column && i.row() >= 0 && i.row() < n) targets.append(i.row());
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    if (targets.isEmpty()) targets = {current};

    const QString offered = get_bulk_source_value(current, column).value_or(QString());
    if (!owner->prompter) return true;
    const std::optional<QString> entered = owner->prompter->getText(
        owner, qor::i18n::tr_ui(QStringLiteral("title_bulk_input"), QStringLiteral("Bulk Input")),
        qor::i18n::tr_ui(QStringLiteral("msg_bulk_input_prompt"), QStringLiteral("Enter value:")), offered);
    if (!entered) return true;

    // Only after a value was entered, so cancelling leaves no empty undo step.
    owner->save_undo_state(QStringLiteral("unit"));
    owner->invalidate_lob_cache(owner->current_unit);
    {
        TableFreeze freeze(view);
        if (column == qor::COL_INTERVAL) {
            // A text that is no number changes no row.
            if (const auto v = py::parse_float(*entered); v && !column_hidden(column)) {
                if (auto *rows = rows_of(owner))
                    for (int r : targets) qor::apply_interval_change(*rows, r, *v);
            }
        } else {
            const PasteTarget target = paste_target();
            for (int r : targets) write_paste_value(target, r, column, *entered);
        }
    }
    // The intervals shift the times of other rows, so the whole table is worked through again
    // instead of the target rows alone.
    if (column == qor::COL_INTERVAL) {
        dataupdate();
    } else {
        refresh_table_rows(targets);
        update_selection_info();
        owner->schedule_lob_refresh();
    }
    // After the refresh, so that the cycles are taken from the rows in their final state.
    if (column == qor::COL_VALID || column == qor::COL_CYCLE || column == qor::COL_INTERVAL)
        sync_cycle_state(std::nullopt);
    return true;
}
