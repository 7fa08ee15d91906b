#pragma once
// The plain records an analysis run fills and hands back to its caller: the
// work elements of a cycle, the decomposition of a cycle, the token figures of
// the model requests, the result of one run, and the settings of one model run
// with its pricing rule. They are value records: the worker thread fills one,
// the GUI thread reads its copy.
//
// The model's reply is outside input: Segment::from_dict reads any JSON value
// and never fails on a missing or wrongly typed member.
#include "app/vidwork/schema.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qor::vidwork {

using ojson = nlohmann::ordered_json;

// Value classes in their fixed order: value-added, business value-added,
// non-value-added.
inline const std::array<QString, 3> CLASSES = {QStringLiteral("VA"), QStringLiteral("BVA"), QStringLiteral("NVA")};
// The class an element gets when the model names none of the three.
inline const QString kFallbackClass = QStringLiteral("BVA");

// The seven wastes as they are listed to the model.
inline const std::array<QString, 7> WASTE_TYPES = {
    QStringLiteral("운반(Transport)"),      QStringLiteral("재고(Inventory)"),
    QStringLiteral("동작(Motion)"),         QStringLiteral("대기(Waiting)"),
    QStringLiteral("과잉생산(Overproduction)"), QStringLiteral("과잉가공(Over-processing)"),
    QStringLiteral("불량/재작업(Defects)")};

// A failure of the engine with the text the caller shows and records. Stops
// asked for by the cancel check are MotionCancelled ("Cancelled by user"),
// the one cancellation kind shared with the motion scan.
class EngineError : public std::runtime_error {
public:
    explicit EngineError(const QString &text);
    QString text() const { return text_; }

private:
    QString text_;
};

// One work element of a cycle.
struct Segment {
    double start = 0.0;
    double end = 0.0;
    QString action;
    QString classification;
    std::optional<QString> waste_type;
    QString note;
    QString work_element;

    // max(0, end - start).
    double duration() const;
    bool operator==(const Segment &o) const = default;

    // The element a mapping describes (a model reply item with the card's
    // times filled in). Times: numbers, or texts that read as numbers, else 0.
    // Texts: the value as text, stripped; null or absent gives empty text.
    // Class: upper-cased, anything but the three classes gives BVA. Waste
    // type and work element: only a present value that is not empty, null,
    // false or zero counts (then stripped); otherwise none / empty text.
    static Segment from_dict(const ojson &d);
};

// The decomposition of one cycle into elements.
struct CycleDetail {
    int cycle_index = 0;
    double start = 0.0;
    double end = 0.0;
    QString select_reason;
    std::vector<Segment> elements; // sorted by start
    bool operator==(const CycleDetail &o) const = default;
};

// One model request.
struct PassStat {
    QString name;
    long long prompt_tokens = 0;
    long long completion_tokens = 0;
    double elapsed = 0.0; // seconds, format fallbacks included

    long long total_tokens() const { return prompt_tokens + completion_tokens; }
    bool operator==(const PassStat &o) const = default;
};

// The requests of one run, in request order.
struct RunStats {
    std::vector<PassStat> passes;

    void add(const QString &name, long long prompt_tokens, long long completion_tokens, double elapsed);
    long long prompt_tokens() const;
    long long completion_tokens() const;
    long long total_tokens() const;
    double elapsed() const;
    bool operator==(const RunStats &o) const = default;
};

// The result of one pipeline call. Safety observations stay the JSON objects
// the model wrote ({observation, risk, severity, recommendation}).
struct Analysis {
    QString video_name;
    double duration = 0.0;
    double fps = 5.0;
    std::pair<int, int> grid{4, 4};
    QString deployment;
    std::vector<Segment> segments;
    QString cycle_definition;
    std::vector<Cycle> cycles;
    QStringList improvements;
    QStringList strengths;
    QString conclusion;
    RunStats stats;
    double cost = 0.0;
    QString currency = QStringLiteral("USD");
    double price_input_per_1m = 0.0;
    double price_output_per_1m = 0.0;
    double usd_krw = 1400.0;
    std::optional<double> takt;
    std::optional<double> cycle_period;
    std::optional<CycleDetail> cycle_detail;
    std::vector<CycleDetail> cycle_details;
    std::vector<ojson> safety_observations;
};

// The settings of one model run.
struct AzureConfig {
    QString api_key;
    QString endpoint; // without trailing "/"
    QString deployment;
    QString api_version;
    double price_input_per_1m = 0.0;
    double price_output_per_1m = 0.0;
    QString currency = QStringLiteral("USD");
    double usd_krw = 1530.0;

    // Priced tokens in the currency of the prices, unrounded.
    double cost(long long prompt_tokens, long long completion_tokens) const;
};

// ---- reading loosely typed JSON the way the engine's rules read it ---------

// str(value) of a JSON value: texts as they are, integers in decimal, reals as
// Python writes them ("3.0"), true/false as "True"/"False", null as "None",
// arrays and objects as compact JSON.
QString json_text(const ojson &v);
// Python truthiness: null, false, 0, 0.0, "", [] and {} are false.
bool json_truthy(const ojson &v);
// A present member of an object (nullptr when d is no object or lacks key).
const ojson *json_member(const ojson &d, const char *key);

} // namespace qor::vidwork
