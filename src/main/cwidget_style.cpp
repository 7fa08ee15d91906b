// The window's style sheet and the work table's empty-table background.
#include "main/cwidget.h"

#include "app/paths.h"
#include "app/ui/style_sheet.h"

#include <QFile>

void CWidget::apply_stylesheet() {
    const QString path = style_file_path();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw WindowConstructionError(QStringLiteral("The style sheet cannot be read: %1").arg(path).toStdString());
    QString css = QString::fromUtf8(file.readAll());
    for (const char *icon : {"spin-up.svg", "spin-down.svg", "combo-down.svg"}) {
        const QString name = QString::fromLatin1(icon);
        css.replace(QStringLiteral("url(resources/icons/") + name + QStringLiteral(")"),
                    QStringLiteral("url(") +
                        qor::paths::css_url_path({QStringLiteral("resources"), QStringLiteral("icons"), name}) +
                        QStringLiteral(")"));
    }
    qor::set_window_style_sheet(this, css);
}

QString CWidget::get_table_background_stylesheet() const {
    const QString path = qor::paths::css_url_path({QStringLiteral("resources"), QStringLiteral("images"),
                                                   QStringLiteral("QOR.jpg")});
    return QStringLiteral("QTableWidget { background-image: url(") + path +
           QStringLiteral("); background-repeat: no-repeat; background-position: center; "
                          "background-attachment: fixed; }");
}
