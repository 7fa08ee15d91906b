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
    // The one sheet of the window: every widget is drawn by its rules,
    // selected by object names and properties, none by a sheet of its own.
    qor::set_window_style_sheet(
        this, qor::prepare_app_style_sheet(QString::fromUtf8(file.readAll()),
                                           [this](double v) { return scale_px(v); }, qor::scale_pt));
}

QString CWidget::get_table_background_stylesheet() const {
    const QString path = qor::paths::css_url_path({QStringLiteral("resources"), QStringLiteral("images"),
                                                   QStringLiteral("QOR.jpg")});
    return QStringLiteral("QTableWidget { background-image: url(") + path +
           QStringLiteral("); background-repeat: no-repeat; background-position: center; "
                          "background-attachment: fixed; }");
}
