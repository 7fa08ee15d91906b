/*
 * Judges detected cycles by their place and length, and picks one to stand for the rest.
 * classify_cycles() resets the verdicts, rules out both ends and tests what remains against its
 * median. pick_representative_cycle() expects a list already cut down to valid cycles, since it
 * never looks at the valid flag. Both measure with duration(), which turns reversed times into 0.
 */
#include "app/vidwork/schema.h"

#include "app/pyvalues.h"

#include <algorithm>
#include <cmath>

namespace qor::vidwork {

double median_of(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double Cycle::duration() const { return std::max(0.0, end - start); }

std::vector<Cycle> &classify_cycles(std::vector<Cycle> &cycles, double rel_threshold) {
    for (auto &c : cycles) {
        c.valid = true;
        c.exclude_reason.clear();
    }
    if (cycles.empty()) return cycles;

    cycles.front().valid = false;
    cycles.front().exclude_reason = QStringLiteral("첫 사이클");
    if (cycles.size() >= 2) {
        cycles.back().valid = false;
        cycles.back().exclude_reason = QStringLiteral("마지막 사이클");
    }

    std::vector<Cycle *> middle;
    for (auto &c : cycles)
        if (c.valid) middle.push_back(&c);
    // Five cycles are the least that get an outlier test: two ends and three in the middle.
    if (static_cast<int>(middle.size()) < MIN_CYCLES_FOR_OUTLIER) return cycles;

    std::vector<double> durations;
    durations.reserve(middle.size());
    for (const Cycle *c : middle) durations.push_back(c->duration());
    const double median = median_of(durations);
    // A median of 0 would allow no deviation at all and mark every middle cycle of non-zero
    // length.
    if (!(median > 0.0)) return cycles;

    const QString reason = QStringLiteral("이상치(중앙값 ") + py::fixed(median, 1) + QStringLiteral("s ±") +
                           py::fixed(rel_threshold * 100.0, 0) + QStringLiteral("% 초과)");
    // Durations 10, 10 and 14 with a threshold of 0.3 have the median 10 and allow 3: the 14 is
    // off by 4 and goes out, a 13 would stay.
    for (Cycle *c : middle) {
        // Strictly more than the allowed deviation; exactly at the limit stays valid.
        if (std::fabs(c->duration() - median) > rel_threshold * median) {
            c->valid = false;
            c->exclude_reason = reason;
        }
    }
    return cycles;
}

std::optional<std::pair<Cycle, QString>> pick_representative_cycle(const std::vector<Cycle> &valid_cycles) {
    if (valid_cycles.empty()) return std::nullopt;
    const QString count = py::str(QVariant(static_cast<qlonglong>(valid_cycles.size())));

    if (valid_cycles.size() >= 3) {
        std::vector<double> durations;
        durations.reserve(valid_cycles.size());
        for (const auto &c : valid_cycles) durations.push_back(c.duration());
        const double median = median_of(durations);
        size_t best = 0;
        double best_gap = std::fabs(valid_cycles[0].duration() - median);
        for (size_t i = 1; i < valid_cycles.size(); ++i) {
            const double gap = std::fabs(valid_cycles[i].duration() - median);
            // On a tie the earlier cycle stays: 10, 12, 14, 16 have the median 13, and 12 is
            // taken, not 14.
            if (gap < best_gap) {
                best = i;
                best_gap = gap;
            }
        }
        return std::make_pair(valid_cycles[best], QStringLiteral("유효 ") + count +
                                                      QStringLiteral("개 중 사이클타임 중앙값(") +
                                                      py::fixed(median, 1) + QStringLiteral("s) 최근접"));
    }

    // One or two cycles have no telling median, so the longest is taken, the earlier one when they
    // are equal.
    size_t best = 0;
    for (size_t i = 1; i < valid_cycles.size(); ++i)
        if (valid_cycles[i].duration() > valid_cycles[best].duration()) best = i;
    return std::make_pair(valid_cycles[best],
                          QStringLiteral("유효 ") + count + QStringLiteral("개 중 가장 긴(높은) 사이클"));
}

} // namespace qor::vidwork
