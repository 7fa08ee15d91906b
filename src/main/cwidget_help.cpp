// Help buttons: every push button that carries a help topic opens it in the
// help dialog, in the current language.
#include "main/cwidget.h"

#include "app/i18n.h"
#include "app/ui/help_button.h"

#include <QPushButton>
#include <QTabWidget>

using qor::i18n::tr_ui;

namespace {
QString help_topic_of(const QPushButton *b) { return b->property("help_topic").toString(); }
} // namespace

void CWidget::connect_help_buttons() {
    for (QPushButton *b : findChildren<QPushButton *>()) {
        const QString topic = help_topic_of(b);
        // The help_connected mark lets this run again once more buttons exist: a button connected
        // earlier is skipped, so one click does not open the dialog twice.
        if (topic.isEmpty() || b->property("help_connected").toBool()) continue;
        // The lambda keeps the topic id read now; a later change of the property alters the
        // button's name but not what a click opens.
        connect(b, &QPushButton::clicked, this, [this, topic] { show_help_topic(topic); });
        b->setProperty("help_connected", true);
    }
    refresh_help_button_tooltips();
    name_help_buttons();
}

void CWidget::refresh_help_button_tooltips() {
    const QString tip = tr_ui(QStringLiteral("tip_help_button"), QStringLiteral("Show help"));
    for (QPushButton *b : findChildren<QPushButton *>())
        if (!help_topic_of(b).isEmpty()) b->setToolTip(tip);
}

QString CWidget::shown_help_topic(const QString &topic_id) const {
    // The work table's button explains the project file commands on the AI page.
    if (topic_id == QLatin1String("analysis_work_table") && tabs && ai_analysis_tab &&
        tabs->currentWidget() == ai_analysis_tab)
        return QStringLiteral("ai_project_actions");
    return topic_id;
}

// The name depends on the current tab: analysis_work_table is named as ai_project_actions while
// the AI page is in front, so a name goes stale on a page change until this runs again.
void CWidget::name_help_buttons() {
    for (QPushButton *b : findChildren<QPushButton *>()) {
        const QString topic = help_topic_of(b);
        if (!topic.isEmpty()) qor::name_help_button(b, shown_help_topic(topic));
    }
}

void CWidget::show_help_topic(const QString &topic_id) {
    // The topic is mapped at click time, so the page in front at that moment decides the text.
    const qor::i18n::HelpTopic topic = qor::i18n::resolve_help_topic(shown_help_topic(topic_id));
    CHelpTopicDialog dialog(this, topic.title, topic.body, tr_ui(QStringLiteral("btn_help_close"), QStringLiteral("Close")));
    prompter->execDialog(&dialog);
}
