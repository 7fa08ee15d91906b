/*
 * Connects area mode to its two callbacks and brings a unit's cycle state in line with its rows.
 * The sync hands the row work to the vidwork layer, then uses the resolved unit it gets back to
 * drop an outdated "failed" mark and, when asked, to redraw the views.
 */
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

// Both handlers capture this controller, so a copied one would still call the original. The panel
// is looked up at each call, so it may be created later.
AnalysisController::AnalysisController(CWidget *w) : owner(w) {
    refresh_assistant_panel_handler = [this] {
        if (owner->ai_workflow_assistant_panel) owner->ai_workflow_assistant_panel->refresh_if_shown();
    };
    finish_area_selection_handler = [this](const QRect &rect) { finish_area_selection(rect); };
}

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
    // The mark above is dropped even without a redraw.
    if (!refresh_ui) return;
    if (owner->unit_list_widget) owner->unit_list_widget->refresh_unit_cycles(result.unit);
    if (owner->ai_workflow_assistant_panel) owner->ai_workflow_assistant_panel->refresh_if_shown();
    owner->refresh_ai_unit_status_table();
}
