#pragma once
// The ECRS report input of a unit: its valid work rows condensed into an
// average-cycle profile (elements per cycle, value-class times and shares,
// the excluded rows with their reasons) together with the context of its
// last analysis. The report worker sends it to the chat model.
#include "app/json_io.h"
#include "app/models/unit_store.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace qor::ai {

struct EcrsReportInput {
    QString unit_name;
    json::ojson elements = json::ojson::array(); // {element, motion, type, duration, cycles_seen}
    json::ojson summary = json::ojson::object();
    json::ojson context = nullptr;               // the last analysis' report context, or null
    bool operator==(const EcrsReportInput &o) const = default;
};

// At most this many excluded rows are listed.
inline constexpr int kMaxExcludedCycles = 8;

// One input per named unit that has at least one valid row with an element
// or a motion, in the given order. contexts: unit -> report context.
std::vector<EcrsReportInput> build_ecrs_report_inputs(const UnitStore &store, const QStringList &unit_names,
                                                      const QVariantMap &contexts);

} // namespace qor::ai
