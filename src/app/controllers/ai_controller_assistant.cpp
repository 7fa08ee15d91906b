// What the AI controller does for the assistant panel: the clean-up after a
// cancel and the panel's side of a run.
#include "app/controllers/ai_controller.h"

#include "app/ai/ai_assistant_rules.h"
#include "main/cwidget.h"

void AIController::drop_cancelled_workflow_entries() {
    if (qor::assistant::drop_unfinished_entries(_workflow_status)) refresh_unit_status_table();
}
