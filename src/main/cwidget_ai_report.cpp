// The window's side of the AI Report tab and of the range target types.
#include "main/cwidget.h"

#include "app/ai/ai_report_view.h"
#include "app/i18n.h"

QString CWidget::normalize_ai_target_type(const QVariant &value) {
    return qor::ai::normalize_target_type(value, qor::i18n::current_language());
}

std::vector<std::pair<QString, QString>> CWidget::get_ai_target_type_options() const {
    return qor::ai::target_type_options(qor::i18n::current_language());
}
