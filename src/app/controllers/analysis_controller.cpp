#include "app/controllers/analysis_controller.h"

#include "main/cwidget.h"

#include <QItemSelectionModel>
#include <algorithm>

// Bodies below are completed by the table editing, unit and classification work.
void AnalysisController::click_auto_classify() {}
