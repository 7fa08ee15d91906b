#include "app/ui/user_text.h"

#include "app/pyvalues.h"

#include <QLabel>
#include <QTextDocument>

namespace qor::ui {

QString plain_tooltip(const QString &text) {
    if (text.isEmpty() || !Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + py::html_escape(text) + QStringLiteral("</p>");
}

QString rich_escaped(const QString &text) {
    QString out = py::html_escape(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

QLabel *show_plain(QLabel *label) {
    if (label) label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace qor::ui
