/*
 * Converts loosely typed JSON into typed records by Python's rules for text and truth, and totals
 * the tokens and cost of a run. Segment::from_dict reads each member through json_member, which
 * answers null for a missing one, and falls back to a default instead of failing. The totals of
 * RunStats are summed from the list of passes at each call, so there is no stored sum to keep in
 * step.
 */
#include "app/vidwork/analysis_records.h"

#include "app/json_io.h"
#include "app/pyvalues.h"

#include <algorithm>
#include <cmath>

namespace qor::vidwork {

namespace {

// A time of a reply item: numbers and numeric texts; anything else
// (absent, null, unreadable, not finite) is 0.
double read_time(const ojson &d, const char *key) {
    const ojson *v = json_member(d, key);
    if (!v) return 0.0;
    // Booleans are taken first because Python counts true as 1 and false as 0.
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    return json::as_finite_number(*v, true).value_or(0.0);
}

QString read_text(const ojson &d, const char *key) {
    const ojson *v = json_member(d, key);
    // Only absent and null give empty text here. A 0 becomes "0" and false becomes "False", unlike
    // the truthiness test used for waste_type.
    if (!v || v->is_null()) return {};
    return py::strip(json_text(*v));
}

} // namespace

// The text is kept twice: as UTF-8 for what() and as a QString for text().
EngineError::EngineError(const QString &text) : std::runtime_error(text.toStdString()), text_(text) {}

double Segment::duration() const { return std::max(0.0, end - start); }

Segment Segment::from_dict(const ojson &d) {
    Segment s;
    s.start = read_time(d, "start");
    s.end = read_time(d, "end");
    s.action = read_text(d, "action");
    s.note = read_text(d, "note");

    s.classification = kFallbackClass;
    if (const ojson *c = json_member(d, "classification"); c && !c->is_null()) {
        const QString upper = py::upper(json_text(*c));
        // The fallback set above stays unless the upper-cased text equals a class exactly. "va"
        // gives VA, while "VA " with its trailing blank stays BVA.
        if (std::find(CLASSES.begin(), CLASSES.end(), upper) != CLASSES.end()) s.classification = upper;
    }
    // A falsy value leaves the optional unset, so "no waste" can be told from a text.
    if (const ojson *w = json_member(d, "waste_type"); w && json_truthy(*w)) s.waste_type = py::strip(json_text(*w));
    if (const ojson *w = json_member(d, "work_element"); w && json_truthy(*w))
        s.work_element = py::strip(json_text(*w));
    return s;
}

void RunStats::add(const QString &name, long long prompt_tokens, long long completion_tokens, double elapsed) {
    passes.push_back(PassStat{name, prompt_tokens, completion_tokens, elapsed});
}

long long RunStats::prompt_tokens() const {
    long long n = 0;
    for (const auto &p : passes) n += p.prompt_tokens;
    return n;
}

long long RunStats::completion_tokens() const {
    long long n = 0;
    for (const auto &p : passes) n += p.completion_tokens;
    return n;
}

long long RunStats::total_tokens() const { return prompt_tokens() + completion_tokens(); }

double RunStats::elapsed() const {
    double s = 0.0;
    for (const auto &p : passes) s += p.elapsed;
    return s;
}

// Prices are per million tokens. With prices of 2.0 and 8.0, 500,000 prompt and 100,000 completion
// tokens cost 1.0 + 0.8 = 1.8.
double AzureConfig::cost(long long prompt_tokens, long long completion_tokens) const {
    return static_cast<double>(prompt_tokens) / 1'000'000.0 * price_input_per_1m +
           static_cast<double>(completion_tokens) / 1'000'000.0 * price_output_per_1m;
}

QString json_text(const ojson &v) {
    switch (v.type()) {
    case ojson::value_t::string:
        return QString::fromStdString(v.get<std::string>());
    case ojson::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case ojson::value_t::number_integer:
        return QString::number(v.get<long long>());
    // Kept apart from the signed case, as large unsigned values would not fit into a long long.
    case ojson::value_t::number_unsigned:
        return QString::number(v.get<unsigned long long>());
    case ojson::value_t::number_float:
        return py::float_repr(v.get<double>());
    case ojson::value_t::null:
        return QStringLiteral("None");
    default:
        return QString::fromStdString(json::dumps_compact(v));
    }
}

bool json_truthy(const ojson &v) {
    switch (v.type()) {
    case ojson::value_t::null:
    case ojson::value_t::discarded:
        return false;
    case ojson::value_t::boolean:
        return v.get<bool>();
    case ojson::value_t::number_integer:
        return v.get<long long>() != 0;
    case ojson::value_t::number_unsigned:
        return v.get<unsigned long long>() != 0;
    case ojson::value_t::number_float:
        return v.get<double>() != 0.0;
    case ojson::value_t::string:
        // Any text with characters is true, so "0" and "false" count as present. The reference
        // avoids copying the string.
        return !v.get_ref<const std::string &>().empty();
    default:
        return !v.empty();
    }
}

// The pointer leads into d itself, so it is good only while d lives and is not changed.
const ojson *json_member(const ojson &d, const char *key) {
    if (!d.is_object()) return nullptr;
    const auto it = d.find(key);
    return it == d.end() ? nullptr : &*it;
}

} // namespace qor::vidwork
