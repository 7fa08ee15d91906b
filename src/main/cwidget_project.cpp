// Project files: save, load, reset, data files, autosave and recovery.
#include "main/cwidget.h"

// Filled in by the project files feature.
void CWidget::click_Reset() {}
void CWidget::click_excel_load() {}
void CWidget::click_excel_add() {}
void CWidget::click_excel_save() {}
void CWidget::click_excel_export() {}
void CWidget::flush_project_autosave() {}
void CWidget::offer_project_recovery() {}
