/*
 * Puts the window's shared workspace widget into one of two tab pages, then shows, hides and
 * refreshes the window's panels to suit that page. A null page argument stands for the tab
 * widget's current page in every method. Mounting ends in the mode update whether or not the
 * workspace had to move, so panels and tables follow the page either way.
 */
#include "app/controllers/workspace_controller.h"

#include "app/controllers/ai_controller.h"
#include "app/i18n.h"
#include "main/cwidget.h"

#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>

bool WorkspaceController::is_analysis_workspace_tab(QWidget *page) const {
    if (!page) {
        if (!owner->tabs) return false;
        page = owner->tabs->currentWidget();
    }
    if (!page) return false;
    return page == owner->analysis_tab || (owner->ai_analysis_tab && page == owner->ai_analysis_tab);
}

void WorkspaceController::mount_analysis_workspace(QWidget *target) {
    if (!owner->ui) return;
    if (!target && owner->tabs) target = owner->tabs->currentWidget();
    // Any other page leaves the workspace and its mode as they were.
    if (!target || !is_analysis_workspace_tab(target)) return;
    auto *page = qobject_cast<WorkspaceTab *>(target);
    if (!page) return;
    // Already in place: only the mode is brought up to date, and the unit list buttons are not
    // configured again.
    if (page->contains_workspace(owner->ui)) {
        update_analysis_workspace_mode(target);
        return;
    }
    page->mount_workspace(owner->ui);
    owner->configure_unit_list_buttons();
    update_analysis_workspace_mode(target);
}

void WorkspaceController::update_analysis_workspace_mode(QWidget *target) {
    CWidget *w = owner;
    if (!target && w->tabs) target = w->tabs->currentWidget();
    // Also false when there is no page or no AI tab, so plain mode is the fallback.
    const bool ai_mode = target && w->ai_analysis_tab && target == w->ai_analysis_tab;

    if (w->unit_list_widget) w->unit_list_widget->set_ai_analysis_mode(ai_mode);
    // Hidden in both modes, unlike the panels below whose visibility follows ai_mode.
    if (w->ai_analysis_upper_panel) w->ai_analysis_upper_panel->hide();
    w->position_excel_actions_bar(ai_mode);
    w->update_work_table_title_label();
    if (w->ai_workflow_panel) w->ai_workflow_panel->hide();
    if (w->ai_unit_status_panel) w->ai_unit_status_panel->hide();
    if (w->video_path_panel) w->video_path_panel->setVisible(!ai_mode);
    if (w->ai_video_management_panel) w->ai_video_management_panel->hide();
    w->update_ai_left_controls_visibility(ai_mode);
    w->update_ai_bottom_panel_visibility(ai_mode);
    if (w->analysis_right_splitter) w->analysis_right_splitter->setVisible(!ai_mode);
    // Comes before the pointer is read on the next line, so that a panel set up by this call is
    // handled there too.
    if (ai_mode) w->ensure_ai_workflow_assistant_panel();
    if (AIWorkflowAssistantPanel *panel = w->ai_workflow_assistant_panel) {
        // What the refresh builds is made in the hidden panel and styled and
        // laid out with it when it is shown; the refresh of the shown panel
        // then only puts back what depends on being shown.
        if (ai_mode && panel->isHidden()) panel->refresh();
        panel->setVisible(ai_mode);
        if (ai_mode) panel->refresh();
    }
    if (ai_mode) w->refresh_ai_unit_status_table();
    // From here on the refreshes run in both modes, after all visibility has been set.
    w->refresh_ai_unit_range_table();
    w->refresh_ai_range_graphics();
    w->refresh_ai_video_table();
    w->refresh_ai_part_label_table();
    w->refresh_ai_part_label_graphics();
    w->refresh_analysis_area_graphics();
}
