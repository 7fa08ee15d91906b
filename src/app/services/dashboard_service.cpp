#include "app/services/dashboard_service.h"

#include "app/services/dashboard_page.h"
#include "main/cwidget.h"

#include <QDateTime>

nlohmann::ordered_json DashboardService::collect_dataset() {
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return qor::dashboard_dataset(*owner, owner->collect_lob_dashboard_dataset(), now);
}

QString DashboardService::write_file(const QString &excel_path) {
    return qor::write_dashboard_page(excel_path, collect_dataset());
}
