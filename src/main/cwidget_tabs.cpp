// Tab pages and the mounting of the shared workspace; the main splitter's
// sizing; window resize and move.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/controllers/lob_controller.h"
#include "app/controllers/workspace_controller.h"
#include "app/ui/tab_stops.h"

#include <QApplication>
#include <QResizeEvent>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>

bool CWidget::is_analysis_workspace_tab(QWidget *page) const {
    return workspace_controller && workspace_controller->is_analysis_workspace_tab(page);
}

void CWidget::mount_analysis_workspace(QWidget *target) {
    if (workspace_controller) workspace_controller->mount_analysis_workspace(target);
}

void CWidget::update_analysis_workspace_mode(QWidget *target) {
    if (workspace_controller) workspace_controller->update_analysis_workspace_mode(target);
}

void CWidget::restore_analysis_tab_context() {
    if (analysis_controller) analysis_controller->restore_current_analysis_context();
}

void CWidget::on_tab_changed(int index) {
    update_lob_shortcut_state();
    // The work table's help button opens another topic on the AI page.
    name_help_buttons();
    if (bulk_loading) return;
    if (lob_controller) lob_controller->on_main_tab_changed(index);
    QWidget *page = tabs ? tabs->currentWidget() : nullptr;
    if (is_analysis_workspace_tab(page)) mount_analysis_workspace(page);
    if (page && page == analysis_tab) {
        restore_analysis_tab_context();
    } else if (page && ai_analysis_tab && page == ai_analysis_tab) {
        restore_ai_analysis_unit_context();
    } else if (page && page == line_settings_tab) {
        if (line_settings_dirty) refresh_line_settings_tab();
    }
    // Tables and text fields made since are single Tab stops too (the
    // workspace lies over its page, not inside it).
    qor::make_single_tab_stops(page);
    if (is_analysis_workspace_tab(page)) qor::make_single_tab_stops(ui);
    if (is_lob_analysis_tab(page)) {
        // The page bar keeps the focus it has, so its keys go on turning the
        // pages; anything else lets go of it before the page is rebuilt.
        QWidget *focused = QApplication::focusWidget();
        if (focused && !(tabs && focused == tabs->tabBar())) focused->clearFocus();
        // Lets the page just made current be laid out and painted before its rebuild reads its sizes.
        QApplication::processEvents();
        refresh_lob_tab(true);
    }
}

void CWidget::on_main_splitter_moved(int, int) { analysis_splitter_user_resized = true; }

namespace qor {
// The main splitter's (left, right) sizes for a total width; every constant scaled.
std::pair<int, int> main_splitter_sizes_for(int total, const std::function<int(double)> &s) {
    int left = std::max(s(560), std::min(s(980), static_cast<int>(std::floor(0.47 * total))));
    left = std::min(left, std::max(s(460), total - s(540)));
    const int right = std::max(s(540), total - left);
    return {left, right};
}
} // namespace qor

void CWidget::adjust_main_splitter_sizes() {
    if (!main_splitter) return;
    if (analysis_splitter_user_resized && !isMaximized()) return;
    int total = 0;
    const QList<int> sizes = main_splitter->sizes();
    for (int v : sizes) total += v;
    if (sizes.isEmpty() || total <= 0) total = width();
    if (total <= 0) return;
    const auto [left, right] = qor::main_splitter_sizes_for(total, [](double v) { return qor::scale_px(v); });
    main_splitter->setSizes({left, right});
}

void CWidget::schedule_window_restore_stabilization() {
    QPointer<CWidget> guard(this);
    // The window manager places and maximizes the window over several turns:
    // the splitter is fitted again at each of these moments.
    for (int delay : {0, 80, 220, 420})
        QTimer::singleShot(delay, this, [guard] {
            if (!guard) return;
            guard->adjust_main_splitter_sizes();
            guard->update_analysis_workspace_mode();
        });
}

void CWidget::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (tabs) {
        if (is_analysis_workspace_tab() && isMaximized()) schedule_window_restore_stabilization();
        if (tabs->currentWidget() == lob_tab) {
            adapt_lob_layout_to_viewport(false);
            schedule_lob_layout_refresh();
        }
    }
    schedule_app_settings_save();
}

void CWidget::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    schedule_app_settings_save();
}
