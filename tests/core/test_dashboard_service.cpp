// The dashboard service builds its dataset from the store and the LOB figures
// it is given, without a window.
#include "app/services/dashboard_service.h"

#include <gtest/gtest.h>

using nlohmann::ordered_json;

TEST(DashboardServiceDataset, ReadsTheStoreAndTheLobFiguresWhenAsked) {
    qor::UnitStore store;
    DashboardService service(
        store, [] { return ordered_json{{"overall", {{"balance_rate", 87.5}}}}; },
        [] { return QStringLiteral("2024-01-02 03:04:05"); });
    // Units added after the service was made are in the dataset: it keeps no copy.
    store.unit_order = {QStringLiteral("A"), QStringLiteral("B")};
    store.ai_reports.insert(QStringLiteral("B"), QStringLiteral("  <p>ok</p> "));

    const ordered_json d = service.collect_dataset();
    EXPECT_EQ(d["generated_at"], "2024-01-02 03:04:05");
    ASSERT_EQ(d["units"].size(), 2u);
    EXPECT_EQ(d["units"][1]["unit"], "B");
    EXPECT_EQ(d["lob"]["overall"]["balance_rate"], 87.5);
    ASSERT_EQ(d["ai_reports"].size(), 1u);
    EXPECT_EQ(d["ai_reports"][0]["html"], "<p>ok</p>");
}

// The export sums the figures on a worker from inputs taken at the press: an
// edit made while the worker runs does not reach the page it writes, and the
// same inputs give the same dataset the service builds in one go.
TEST(DashboardServiceDataset, InputsTakenAtThePressAreWhatTheWorkerReads) {
    qor::UnitStore store;
    DashboardService service(
        store, [] { return ordered_json{{"overall", {{"balance_rate", 50.0}}}}; },
        [] { return QStringLiteral("2024-01-02 03:04:05"); });
    store.unit_order = {QStringLiteral("A")};
    const DashboardService::Inputs taken = service.take_inputs();
    const ordered_json at_press = service.collect_dataset();

    store.unit_order.append(QStringLiteral("B"));
    const ordered_json d = DashboardService::dataset_of(taken);
    EXPECT_EQ(d, at_press);
    ASSERT_EQ(d["units"].size(), 1u);
    EXPECT_EQ(service.collect_dataset()["units"].size(), 2u);
}
