#include "app/services/dashboard_service.h"

#include "app/services/dashboard_page.h"

#include <QDateTime>

nlohmann::ordered_json DashboardService::collect_dataset() {
    const QString now =
        clock ? clock() : QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const nlohmann::ordered_json overall = lob ? lob() : nlohmann::ordered_json{{"overall", nlohmann::ordered_json::object()}};
    return qor::dashboard_dataset(store, overall, now);
}

QString DashboardService::write_file(const QString &excel_path) {
    return qor::write_dashboard_page(excel_path, collect_dataset());
}
