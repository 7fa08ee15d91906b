/*
 * Builds the "?" help buttons and the dialog that shows a topic. A button carries its topic id in
 * a dynamic property, which name_help_button reads back to give it an accessible name, so the id
 * has to be set before the naming. The dialog turns a title and a body into one HTML page through
 * help_topic_document.
 */
#include "app/ui/help_button.h"

#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/ui/ui_scale.h"

#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

namespace qor {
QPushButton *make_help_button(const QString &topic_id, QWidget *parent) {
    auto *b = new QPushButton(QStringLiteral("?"), parent);
    b->setObjectName(QStringLiteral("inlineHelpButton"));
    b->setProperty("help_topic", topic_id);
    // Tab reaches the button, but a click on it does not take the focus from the field in use.
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    const int size = scale_px(20);
    b->setFixedSize(size, size);
    // Buttons made after the window connected its help buttons still explain themselves.
    b->setToolTip(i18n::tr_ui(QStringLiteral("tip_help_button"), QStringLiteral("Show help")));
    name_help_button(b);
    return b;
}

// The title is looked up anew on each call, so calling this again renames the button after a
// language change.
void name_help_button(QPushButton *button, const QString &shown_topic) {
    const QString own = button ? button->property("help_topic").toString() : QString();
    if (own.isEmpty()) return;
    const QString topic = shown_topic.isEmpty() ? own : shown_topic;
    button->setAccessibleName(i18n::tr_ui(QStringLiteral("acc_help_button"), QStringLiteral("Help: {name}"),
                                          {{QStringLiteral("name"), i18n::resolve_help_topic(topic).title}}));
}

// Only the title is escaped: "A < B" shows as typed, while body_html has to be HTML already.
QString help_topic_document(const QString &title, const QString &body_html) {
    return QStringLiteral("<html><body style=\"font-family:'Malgun Gothic','Segoe UI',sans-serif; "
                          "color:#2f1b21;\"><h2 style=\"margin:0 0 12px 0; color:#a50034;\">") +
           py::html_escape(title) + QStringLiteral("</h2>") + body_html + QStringLiteral("</body></html>");
}
} // namespace qor

CHelpTopicDialog::CHelpTopicDialog(QWidget *parent, const QString &title, const QString &body_html,
                                   const QString &close_text)
    : QDialog(parent) {
    setObjectName(QStringLiteral("help_topic_dialog"));
    setWindowTitle(title);
    setMinimumSize(520, 360);
    auto *layout = new QVBoxLayout(this);
    browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("help_topic_browser"));
    browser->setOpenExternalLinks(false);
    // A clicked link does not replace the topic; the browser only emits anchorClicked.
    browser->setOpenLinks(false);
    browser->setHtml(qor::help_topic_document(title, body_html));
    layout->addWidget(browser, 1);
    close_button = new QPushButton(close_text, this);
    close_button->setObjectName(QStringLiteral("help_topic_close"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close_button);
}
