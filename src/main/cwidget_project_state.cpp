// The window's forwards of its whole document as one record and back.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"

// ---- window forwards

qor::ProjectState CWidget::build_project_state_snapshot() {
    if (analysis_controller) return analysis_controller->build_project_state_snapshot();
    // Without a lasting controller, a temporary one is built over this window. It lives until the
    // end of this statement, long enough to return the snapshot by value.
    return AnalysisController(this).build_project_state_snapshot();
}

void CWidget::_apply_project_state(const qor::ProjectState &state, const qor::LobLayoutRows &lob_layout_rows,
                                   const QString &load_label, const std::optional<QString> &unit_to_select) {
    // Takes the same two ways as the snapshot, so a state can be applied without a lasting
    // controller too.
    if (analysis_controller)
        analysis_controller->_apply_project_state(state, lob_layout_rows, load_label, unit_to_select);
    else
        AnalysisController(this)._apply_project_state(state, lob_layout_rows, load_label, unit_to_select);
}
