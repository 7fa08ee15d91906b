#pragma once
// The small round "?" buttons that open a help topic, and the dialog that
// shows the topic. The topic is carried in the dynamic property "help_topic";
// the window connects every such button once construction is done.
#include <QDialog>
#include <QString>

class QPushButton;
class QTextBrowser;
class QWidget;

namespace qor {
// Text "?", object name "inlineHelpButton", the topic in "help_topic", no
// focus, a pointing hand, fixed at scale_px(20) square with its own round style.
QPushButton *make_help_button(const QString &topic_id, QWidget *parent = nullptr);

// Names a help button "Help: <topic title>" in the current language (its "?"
// says nothing to a screen reader): the title of `shown_topic` when given (a
// button whose click opens another topic where it stands), else of its own
// topic; nothing for a button without a topic.
void name_help_button(QPushButton *button, const QString &shown_topic = QString());

// The page the help dialog shows: a heading with the title (escaped) over the
// body HTML as it stands.
QString help_topic_document(const QString &title, const QString &body_html);
} // namespace qor

// A modal dialog with one topic's title and HTML body and a close button.
class CHelpTopicDialog : public QDialog {
    Q_OBJECT
public:
    CHelpTopicDialog(QWidget *parent, const QString &title, const QString &body_html,
                     const QString &close_text = QStringLiteral("Close"));
    QTextBrowser *browser = nullptr;
    QPushButton *close_button = nullptr;
};
