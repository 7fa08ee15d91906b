/*
 * Splits the work in two: take_inputs reads the store and runs the callbacks on the calling
 * thread, and dataset_of then needs only that copy. write_file does both in one call before the
 * page is written.
 */
#include "app/services/dashboard_service.h"

#include "app/services/dashboard_page.h"

#include <QDateTime>

DashboardService::Inputs DashboardService::take_inputs() const {
    Inputs in;
    in.store = store;
    in.lob = lob ? lob() : nlohmann::ordered_json{{"overall", nlohmann::ordered_json::object()}};
    in.generated_at = clock ? clock() : QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return in;
}

nlohmann::ordered_json DashboardService::dataset_of(const Inputs &inputs) {
    return qor::dashboard_dataset(inputs.store, inputs.lob, inputs.generated_at);
}

QString DashboardService::write_file(const QString &excel_path) {
    return qor::write_dashboard_page(excel_path, collect_dataset());
}
