#pragma once
// Writes the HTML dashboard beside an exported workbook, from a unit store,
// its AI reports and the LOB figures; the page itself is built in the core
// (dashboard_page.h).
#include "app/models/unit_store.h"

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

class DashboardService {
public:
    // The LOB part of the dataset ({"overall": ...}), computed when asked.
    using LobDataset = std::function<nlohmann::ordered_json()>;
    // Where the time stamp comes from ("yyyy-MM-dd HH:mm:ss"); the local time when empty.
    using Clock = std::function<QString()>;

    DashboardService(const qor::UnitStore &store, LobDataset lob, Clock clock = {})
        : store(store), lob(std::move(lob)), clock(std::move(clock)) {}

    // What the dataset is made of, taken on the thread that owns the store:
    // a copy of the store (its rows are shared, not copied), the LOB figures
    // and the time stamp. The dataset itself can then be built on a worker.
    struct Inputs {
        qor::UnitStore store;
        nlohmann::ordered_json lob;
        QString generated_at;
    };
    Inputs take_inputs() const;
    static nlohmann::ordered_json dataset_of(const Inputs &inputs);

    // Writes the page and returns its path; errors of the write propagate.
    QString write_file(const QString &excel_path);
    nlohmann::ordered_json collect_dataset() const { return dataset_of(take_inputs()); }

private:
    const qor::UnitStore &store;
    LobDataset lob;
    Clock clock;
};
