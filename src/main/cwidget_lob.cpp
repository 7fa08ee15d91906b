// The LOB pages: refresh scheduling, contexts, the preview player's
// receivers and the handlers of the page's controls.
#include "main/cwidget.h"

#include <QLabel>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>

// Filled in by the line balancing feature.
void CWidget::on_lob_bottom_splitter_moved(int, int) { _lob_preview_splitter_user_resized = true; }
void CWidget::on_lob_main_splitter_moved(int, int) {
    _lob_main_splitter_user_resized = true;
    schedule_lob_layout_refresh();
}
void CWidget::reset_lob_layout() {}
void CWidget::click_lob_load() { click_excel_load(); }
void CWidget::click_lob_save() { click_excel_save(); }
void CWidget::update_lob_highlights() {}
void CWidget::update_lob_summary_table() {}
void CWidget::on_lob_segment_selected(const QVariantMap &) {}
void CWidget::on_lob_segment_moved(const QString &, const QString &, int) {}
void CWidget::move_selected_segment_to_temp() {}
void CWidget::move_selected_segment_from_temp() {}
void CWidget::reset_lob_timeline() {}
void CWidget::on_lob_temp_item_selected(QListWidgetItem *, QListWidgetItem *) {}
void CWidget::update_lob_preview_visibility() {}
void CWidget::update_lob_timeline_visibility() {}
void CWidget::refresh_lob_layout_only() {}
void CWidget::on_lob_summary_scrolled(int) {}
void CWidget::on_lob_timeline_scrolled(int) {}
void CWidget::initialize_lob_filter_controls() {}
void CWidget::refresh_lob_filter_controls(bool) {}
void CWidget::adapt_lob_layout_to_viewport(bool) {}
void CWidget::on_lob_video_resize(QResizeEvent *) {}
void CWidget::play_lob_selected_segment() {}
void CWidget::hide_lob_preview_panel() {}
void CWidget::undo_lob_action() {}
void CWidget::redo_lob_action() {}
void CWidget::handleLobMediaStatus(QMediaPlayer::MediaStatus) {}

void CWidget::refresh_lob_tab(bool) {
    // The LOB model and its views are rebuilt by the line balancing feature.
    lob_dirty = false;
}

void CWidget::initialize_lob_contexts() {
    lob_contexts.clear();
    LobContext ctx;
    ctx.key = QStringLiteral("lob_analysis");
    ctx.page = lob_tab;
    lob_contexts[ctx.key] = ctx;
    active_lob_context_key = ctx.key;
}

QString CWidget::lob_context_key_for_page(QWidget *page) const {
    if (!page) return {};
    for (const QString &key : lob_contexts.keys())
        if (lob_contexts.find(key)->page == page) return key;
    return {};
}

void CWidget::store_active_lob_context_state() {
    // The context record receives the LOB state from the line balancing feature.
}

void CWidget::update_lob_shortcut_state() {
    if (!lob_f1_shortcut) return;
    const QWidget *page = tabs ? tabs->currentWidget() : nullptr;
    lob_f1_shortcut->setEnabled(!lob_context_key_for_page(const_cast<QWidget *>(page)).isEmpty());
}

void CWidget::schedule_lob_refresh(int delay_ms, bool preserve_layout) {
    lob_dirty = true;
    if (defer_lob_refresh || bulk_loading) return;
    if (!tabs || tabs->currentWidget() != lob_tab) return;
    if (pending_lob_refresh) return;
    pending_lob_refresh = true;
    QPointer<CWidget> guard(this);
    QTimer::singleShot(delay_ms, this, [guard, preserve_layout] {
        if (!guard) return;
        guard->pending_lob_refresh = false;
        if (guard->defer_lob_refresh || guard->bulk_loading) return;
        guard->refresh_lob_tab(preserve_layout);
    });
}

void CWidget::schedule_lob_layout_refresh(int delay_ms) {
    if (_lob_layout_refresh_pending) return;
    _lob_layout_refresh_pending = true;
    QPointer<CWidget> guard(this);
    QTimer::singleShot(delay_ms, this, [guard] {
        if (!guard) return;
        guard->_lob_layout_refresh_pending = false;
        guard->refresh_lob_layout_only();
    });
}

void CWidget::handle_lob_f1_shortcut() {
    if (tabs && tabs->currentWidget() == lob_tab) play_lob_selected_segment();
}

void CWidget::updateLobState(const QString &text) {
    if (lob_state) lob_state->setText(text);
}

void CWidget::updateLobBar(qint64 duration_ms) { lob_duration = qor::format_duration_text(duration_ms); }

void CWidget::updateLobPos(qint64 position_ms) {
    if (lob_playtime) lob_playtime->setText(qor::format_position_text(position_ms) + QStringLiteral(" / ") + lob_duration);
}

// Whoever changes a unit's rows drops that unit's cached segments (all of
// them without a unit); the next LOB refresh rebuilds what it needs.
void CWidget::invalidate_lob_cache(const std::optional<QString> &unit) {
    if (unit)
        _lob_unit_segment_cache.remove(*unit);
    else
        _lob_unit_segment_cache.clear();
}

// The lane layout rows saved with a project; none until segments can be moved.
qor::LobLayoutRows CWidget::export_lob_layout_rows() const { return {}; }

void CWidget::apply_lob_layout_rows(const qor::LobLayoutRows &, bool) {
    // Placing the segments by the rows is filled by the LOB lane editing; until then the tab is rebuilt without a layout.
    refresh_lob_tab(false);
}
