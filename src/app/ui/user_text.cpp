/*
 * Makes given text show literally, either by escaping it for widgets that render markup or by
 * switching labels to plain text. It also tracks a label's idle text in a dynamic property, which
 * is later compared with the text on show.
 */
#include "app/ui/user_text.h"

#include "app/pyvalues.h"

#include <QLabel>
#include <QWidget>
#include <QTextDocument>

namespace qor::ui {

QString plain_tooltip(const QString &text) {
    if (text.isEmpty() || !Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + py::html_escape(text) + QStringLiteral("</p>");
}

QString rich_escaped(const QString &text) {
    QString out = py::html_escape(text);
    // Escaping has to come first, or the break tags would be escaped as well. CRLF is reduced
    // before single newlines, so one Windows line end gives one break.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

QLabel *show_plain(QLabel *label) {
    if (label) label->setTextFormat(Qt::PlainText);
    return label;
}

void plain_by_default(QWidget *root) {
    if (!root) return;
    // findChildren leaves out the root itself, so a root label is appended separately.
    QList<QLabel *> labels = root->findChildren<QLabel *>();
    if (auto *self = qobject_cast<QLabel *>(root)) labels.append(self);
    for (QLabel *l : labels)
        if (l->textFormat() == Qt::AutoText) l->setTextFormat(Qt::PlainText);
}

QString literal_ampersands(const QString &text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

namespace {
constexpr char kIdleText[] = "qor_idle_text";
} // namespace

void set_idle_text(QLabel *label, const QString &text) {
    if (!label) return;
    label->setProperty(kIdleText, text);
    label->setText(text);
}

bool shows_idle_text(const QLabel *label) {
    if (!label) return false;
    const QVariant idle = label->property(kIdleText);
    return label->text().trimmed().isEmpty() || (idle.isValid() && label->text() == idle.toString());
}

} // namespace qor::ui
