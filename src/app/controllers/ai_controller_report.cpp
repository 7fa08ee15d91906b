// The AI Report tab's view: the combo of the units with a report and the
// report shown for the chosen one.
#include "app/controllers/ai_controller.h"

#include "app/ai/ai_report_view.h"
#include "app/i18n.h"
#include "main/cwidget.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QTextBrowser>

void AIController::refresh_report_units(const std::optional<QString> &unit) {
    if (owner->ai_report_widgets.empty()) return;
    auto *combo = qor::widget_of<QComboBox>(owner->ai_report_widgets, QStringLiteral("combo_units"));
    if (!combo) return;
    const QString wanted = unit ? *unit : combo->currentText();
    {
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(owner->ai_report_order);
        combo->setCurrentIndex(qor::ai::report_combo_index(owner->ai_report_order, wanted));
    }
    // Loads refresh while their bulk flag is up and show nothing afterwards:
    // the browser is filled now, so it can never keep the previous project's report.
    render_report(combo->count() > 0 ? combo->currentText() : QString());
}

void AIController::render_report(const QString &unit_name) {
    if (owner->ai_report_widgets.empty()) return;
    auto *browser = qor::widget_of<QTextBrowser>(owner->ai_report_widgets, QStringLiteral("browser"));
    if (!browser) return;
    browser->setHtml(qor::ai::report_html_for(owner->ai_reports, unit_name, qor::i18n::current_language()));
}

void AIController::on_report_unit_changed(int index) {
    if (owner->ai_report_widgets.empty()) return;
    auto *combo = qor::widget_of<QComboBox>(owner->ai_report_widgets, QStringLiteral("combo_units"));
    render_report(index >= 0 && combo ? combo->currentText() : QString());
}
