// Project files: the reset command and the window's forwards to the project
// save and load; the data-file, export and save-dialog commands.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"

void CWidget::click_Reset() {
    const auto answer = prompter->question(this, QStringLiteral("Message"), qor::i18n::tr_ui(QStringLiteral("msg_reset")),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (analysis_controller) analysis_controller->reset_project_state();
}

bool CWidget::save_project_to_path(const QString &path) {
    return analysis_controller && analysis_controller->save_project_to_path(path, false);
}

bool CWidget::load_project_file(const QString &path, bool recovery) {
    return analysis_controller && analysis_controller->load_project_from_path(path, recovery);
}

// Filled in by the data-file and export commands.
void CWidget::click_excel_load() {}
void CWidget::click_excel_add() {}
void CWidget::click_excel_save() {}
void CWidget::click_excel_export() {}
// The autosave and the recovery offer live in cwidget_autosave.cpp.
