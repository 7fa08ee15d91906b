#include "app/controllers/analysis_controller.h"

#include "app/controllers/ai_controller.h"
#include "app/i18n.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/vidwork/schema.h"
#include "main/cwidget.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QRubberBand>
#include <algorithm>

using qor::i18n::tr_ui;

AnalysisController::AnalysisController(CWidget *w) : owner(w) {
    refresh_assistant_panel_handler = [this] {
        if (owner->ai_workflow_assistant_panel) owner->ai_workflow_assistant_panel->refresh();
    };
}

// Bodies below are completed by the table editing, unit and classification work.
void AnalysisController::click_auto_classify() {}

// ---- cycles

void AnalysisController::sync_unit_cycle_state(const QString &unit_name, std::optional<int> preferred_cycle,
                                               bool refresh_ui) {
    const qor::vidwork::CycleSyncResult result =
        qor::vidwork::sync_unit_cycle_state(*owner, unit_name, preferred_cycle);
    if (!result.unit_found) return;
    // A unit whose rows hold cycles again no longer shows the failed detection.
    if (result.has_cycles && owner->ai_controller) {
        if (auto *stage = owner->ai_controller->_workflow_status.find(QStringLiteral("cycle"))) {
            const QString *state = stage->find(result.unit);
            if (state && *state == QLatin1String("failed")) stage->remove(result.unit);
        }
    }
    if (!refresh_ui) return;
    if (owner->unit_list_widget) owner->unit_list_widget->refresh_unit_by_name(result.unit);
    if (owner->ai_workflow_assistant_panel) owner->ai_workflow_assistant_panel->refresh();
    owner->refresh_ai_unit_status_table();
}

// ---- work area on the video

void AnalysisController::on_toggle_area_mode() {
    // Entering and leaving area mode (video check, cursor, status, row marking) is filled by the work-area drawing.
}

void AnalysisController::leave_area_mode() {
    CWidget *w = owner;
    w->analysis_area_mode = false;
    if (w->ai_range_rubber_band) w->ai_range_rubber_band->hide();
    w->ai_range_drag_origin.reset();
    if (w->drop_overlay) w->drop_overlay->unsetCursor();
    update_area_button_state();
    if (w->unit_list_widget) w->unit_list_widget->update_area_selection_mode_visuals(false, QString());
}

void AnalysisController::refresh_area_graphics() {
    // Drawing the current unit's work-area box on the video is filled by the work-area drawing.
}

void AnalysisController::clear_area_graphics() {
    // Removing the work-area box from the video is filled by the work-area drawing.
}

void AnalysisController::update_area_button_state() {
    QPushButton *b = owner->btn_auto_classify_area;
    if (!b) return;
    const QString tip = tr_ui(QStringLiteral("tip_auto_classify_area"),
                              QStringLiteral("Drag over the work area to ignore background motion. Click to clear."));
    if (owner->analysis_area_mode) {
        b->setText(tr_ui(QStringLiteral("btn_auto_classify_area_active"), QStringLiteral("Cancel")));
        b->setToolTip(tr_ui(QStringLiteral("msg_auto_classify_area_hint"),
                            QStringLiteral("Drag a box over the work area on the video.")));
    } else if (owner->unit_work_areas.contains(owner->current_unit)) {
        b->setText(tr_ui(QStringLiteral("btn_auto_classify_area_clear"), QStringLiteral("Clear Area")));
        b->setToolTip(tip);
    } else {
        b->setText(tr_ui(QStringLiteral("btn_auto_classify_area"), QStringLiteral("Work Area")));
        b->setToolTip(tip);
    }
}
