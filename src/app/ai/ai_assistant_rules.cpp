/*
 * Holds the decision logic behind the AI assistant as free functions that keep no state between
 * calls. Work rows are grouped into cycles, one cycle is recommended with a reason, the cycle to
 * use is settled from several candidates, and the rows' valid flags are then set to match it.
 * Stored labels and ranges are turned into a time-ordered marker list, and a workflow status map
 * is reduced to busy flags or cleared of unfinished work. Functions that take a non-const
 * reference or pointer write into the caller's data.
 */
#include "app/ai/ai_assistant_rules.h"

#include "app/i18n.h"
#include "app/models/work_row.h"
#include "app/pyvalues.h"
#include "app/vidwork/schema.h"

#include <algorithm>
#include <cmath>
#include <map>

using qor::i18n::tr_ui;

namespace qor::assistant {

// Groups rows by cycle number and returns the cycles in ascending order, which comes from the
// map's key order. Rows without a finite start or interval, or with a cycle below 1, are left out,
// so the result can be empty even when rows is not.
std::vector<CycleEntry> extract_cycles_list(const WorkRows &rows) {
    struct Acc {
        double start = 0.0, end = 0.0, interval_sum = 0.0;
        int count = 0;
        bool valid = false;
    };
    std::map<int, Acc> by_cycle;
    for (const WorkRow &r : rows) {
        if (!std::isfinite(r.start) || !std::isfinite(r.interval)) continue;
        const int cycle = r.cycle;
        // A row with start 10, end 8 and interval 3 ends at 13.
        double end = std::isfinite(r.end) ? r.end : r.start + r.interval;
        // An end that is not after the start is read from the interval.
        if (!(end > r.start)) end = r.start + r.interval;
        if (cycle <= 0) continue;
        auto [it, fresh] = by_cycle.try_emplace(cycle);
        Acc &a = it->second;
        if (fresh) {
            a.start = r.start;
            a.end = end;
        } else {
            a.start = std::min(a.start, r.start);
            a.end = std::max(a.end, end);
        }
        a.interval_sum += r.interval;
        a.valid = a.valid || r.valid;
        ++a.count;
    }
    std::vector<CycleEntry> out;
    for (const auto &[cycle, a] : by_cycle) {
        // Duration is work time, not elapsed time: rows 0 to 2 and 5 to 8 with intervals 2 and 3
        // give a duration of 5 but an end of 8. The span is used only when the intervals do not
        // add up to more than zero.
        double duration = a.interval_sum > 0.0 ? a.interval_sum : a.end - a.start;
        const double end = a.end > a.start ? a.end : a.start + duration;
        out.push_back({cycle, a.start, end, py::round_n(duration, 2), a.count, a.valid});
    }
    return out;
}

CycleRecommendation recommend_cycle(const std::vector<CycleEntry> &cycles) {
    if (cycles.empty()) return {};
    // The pick is the work table's rule; only the reason is worded here.
    std::vector<vidwork::CycleRowReading> readings;
    int valid = 0;
    for (const CycleEntry &c : cycles) {
        readings.push_back({c.cycle, c.duration, c.valid});
        valid += c.valid ? 1 : 0;
    }
    const std::optional<int> cycle = vidwork::representative_cycle_info(readings, std::nullopt).cycle;
    if (!cycle) return {};
    const int n = static_cast<int>(cycles.size());
    if (n == 1) return {cycle, tr_ui(QStringLiteral("ai.rec_single_cycle"), QStringLiteral("Single cycle"))};
    if (valid == 1)
        return {cycle, tr_ui(QStringLiteral("ai.rec_only_valid_cycle"), QStringLiteral("The only valid cycle"))};
    // A single valid cycle has returned above, so two cycles arrive here only with both valid or
    // neither. Past this block n is at least 3, which keeps n - 2 positive.
    if (valid == 0 || valid == n) {
        if (n == 2)
            return {cycle,
                    tr_ui(QStringLiteral("ai.rec_second_cycle"), QStringLiteral("2nd cycle after excluding 1st cycle"))};
    }
    // The candidates the rule chose among: the valid cycles, or the middle ones.
    const int count = (valid > 0 && valid < n) ? valid : n - 2;
    // The figure worded as the median is the picked cycle's own duration, looked up by its number.
    double median = 0.0;
    for (const CycleEntry &c : cycles)
        if (c.cycle == *cycle) median = c.duration;
    return {cycle, tr_ui(QStringLiteral("ai.rec_median_cycle"),
                         QStringLiteral("Closest to median ({median:.1f}s) of {count} valid cycles"),
                         {{QStringLiteral("median"), median}, {QStringLiteral("count"), count}})};
}

// Takes the first candidate that is actually in the list, in the order stored, info_cycle,
// recommended, and otherwise the first cycle. The list must not be empty, because front() has no
// defined result then.
int resolve_representative_cycle(const std::vector<CycleEntry> &cycles, std::optional<int> stored,
                                 std::optional<int> info_cycle, std::optional<int> recommended) {
    auto listed = [&cycles](std::optional<int> c) {
        return c && std::any_of(cycles.begin(), cycles.end(), [&](const CycleEntry &e) { return e.cycle == *c; });
    };
    if (listed(stored)) return *stored;
    if (listed(info_cycle)) return *info_cycle;
    if (listed(recommended)) return *recommended;
    return cycles.front().cycle;
}

// Dry run of apply_valid_flags: it counts the rows that call would flip, so the two conditions
// have to stay the same.
int count_valid_flag_changes(const WorkRows &rows, int cycle) {
    int n = 0;
    for (const WorkRow &r : rows) n += (r.valid != (r.cycle == cycle)) ? 1 : 0;
    return n;
}

// Leaves exactly the rows of the given cycle valid and returns how many flags changed; a second
// call with the same cycle returns 0.
int apply_valid_flags(WorkRows &rows, int cycle) {
    int n = 0;
    for (WorkRow &r : rows) {
        const bool want = r.cycle == cycle;
        if (r.valid == want) continue;
        r.valid = want;
        ++n;
    }
    return n;
}

// Lengths are in code points. A 13-character name becomes 10 characters plus two dots, so no
// result is longer than 12.
QString shorten_unit_name(const QString &name) {
    if (py::cp_len(name) <= 12) return name;
    return py::cp_left(name, 10) + QStringLiteral("..");
}

// The last two values are fractions: 0.25 and 0.5 give "25%×50%".
QString work_area_size_text(const std::array<double, 4> &area) {
    auto pct = [](double f) { return QString::number(static_cast<long long>(py::round0(f * 100.0))); };
    return pct(area[2]) + QStringLiteral("%×") + pct(area[3]) + QStringLiteral("%");
}

QString scope_names_text(const QStringList &names) {
    QString text = names.mid(0, 3).join(QStringLiteral(", "));
    if (names.size() > 3) text += QStringLiteral("...");
    return text;
}

// ---- markers

namespace {

// Milliseconds win over the "time" field, which is in seconds: a position_ms of 12340 gives 12.3.
// If neither can be read the marker sits at 0.
double marker_seconds(const QVariantMap &entry) {
    const QVariant ms = entry.value(QStringLiteral("position_ms"));
    std::optional<double> value = ms.isValid() ? qor::read_row_real(ms) : std::nullopt;
    if (value) return py::round_n(*value / 1000.0, 1);
    value = qor::read_row_real(entry.value(QStringLiteral("time")));
    return value ? py::round_n(*value, 1) : 0.0;
}

QString text_of(const QVariantMap &entry, const char *key) {
    return entry.value(QString::fromLatin1(key)).toString();
}

} // namespace

// Entries without an id get one written back into labels and unit_ranges, so the caller's lists
// may change. Ranges are not matched against the unit, so the caller passes those of this unit
// only; null means there are none.
std::vector<Marker> extract_markers(const QString &unit_name, const QString &unit_video_path, QVariantList &labels,
                                    QVariantList *unit_ranges) {
    std::vector<Marker> out;
    if (unit_name.isEmpty()) return out;
    const QString unit = unit_name.trimmed();
    const QString video = unit_video_path.trimmed();
    for (int i = 0; i < labels.size(); ++i) {
        QVariantMap e = labels[i].toMap();
        const QString owner = text_of(e, "unit_name").trimmed();
        // Either match is enough, and an empty owner or video path never matches.
        const bool mine = (!owner.isEmpty() && owner == unit) ||
                          (!video.isEmpty() && video == text_of(e, "video_path").trimmed());
        if (!mine) continue;
        Marker m;
        m.source = SOURCE_PART_LABEL;
        m.index = i;
        m.id = text_of(e, "id");
        if (m.id.isEmpty()) {
            // The id stays with the entry from now on, and is saved with it.
            m.id = QStringLiteral("part_%1").arg(i);
            e.insert(QStringLiteral("id"), m.id);
            // toMap() returned a copy, so the entry has to be put back for the id to last.
            labels[i] = e;
        }
        m.name = qor::ai::part_name_of(e);
        // The fallback name goes into the marker only. Its number is the place in the whole list,
        // not among this unit's labels.
        if (m.name.isEmpty()) m.name = QStringLiteral("부품 %1").arg(i + 1);
        m.type = qor::ai::marker_type_of(e);
        m.time = marker_seconds(e);
        m.rect = qor::ai::rect_of(e.value(QStringLiteral("rect")));
        out.push_back(m);
    }
    if (unit_ranges) {
        QVariantList &ranges = *unit_ranges;
        for (int i = 0; i < ranges.size(); ++i) {
            QVariantMap e = ranges[i].toMap();
            const QString target = py::lower(text_of(e, "target_type"));
            if (target != QLatin1String("worker") && target != QLatin1String("equipment")) continue;
            const std::optional<std::array<double, 4>> rect = qor::ai::rect_of(e.value(QStringLiteral("rect")));
            // A range without a readable rectangle is dropped, whereas a part label is kept
            // without one.
            if (!rect) continue;
            Marker m;
            m.source = SOURCE_UNIT_RANGE;
            m.index = i;
            m.id = text_of(e, "id");
            if (m.id.isEmpty()) {
                m.id = QStringLiteral("worker_%1").arg(i);
                e.insert(QStringLiteral("id"), m.id);
                ranges[i] = e;
            }
            m.name = text_of(e, "name").trimmed();
            if (m.name.isEmpty()) m.name = QStringLiteral("작업자 %1").arg(i + 1);
            // Equipment ranges also become "worker" markers.
            m.type = QStringLiteral("worker");
            m.time = marker_seconds(e);
            m.rect = rect;
            out.push_back(m);
        }
    }
    // Sorting comes before the numbering below, so angles count up in time order. Being stable, it
    // keeps labels ahead of ranges at equal times.
    std::stable_sort(out.begin(), out.end(), [](const Marker &a, const Marker &b) { return a.time < b.time; });
    // Totals need a full pass first: "Bolt" at 3.0 and 7.5 becomes angle 1 of 2 and 2 of 2.
    std::map<QString, int> totals;
    for (const Marker &m : out)
        if (m.type == QLatin1String("part")) ++totals[m.name];
    std::map<QString, int> seen;
    for (Marker &m : out) {
        if (m.type != QLatin1String("part")) continue;
        m.angle_index = ++seen[m.name];
        m.total_angles = totals[m.name];
        m.is_multi_angle = m.total_angles > 1;
    }
    return out;
}

// Returns positions in labels, which hold only until entries are inserted or removed.
QList<int> same_name_labels(const QVariantList &labels, const QString &unit_name, const QString &name) {
    QList<int> out;
    const QString wanted = name.trimmed();
    for (int i = 0; i < labels.size(); ++i) {
        const QVariantMap e = labels[i].toMap();
        if (text_of(e, "unit_name") != unit_name) continue;
        if (qor::ai::part_name_of(e) == wanted) out.append(i);
    }
    return out;
}

// ---- results and runs

ResultSummary summarize_rows(const WorkRows &rows) {
    ResultSummary s;
    s.rowCount = static_cast<int>(rows.size());
    for (const WorkRow &r : rows) {
        // Rows of another class count in rowCount alone, so the three counts may add up to less.
        const QString t = qor::work_type_class(r.type);
        if (t == QLatin1String("VA")) ++s.vaCount;
        else if (t == QLatin1String("BVA")) ++s.bvaCount;
        else if (t == QLatin1String("NVA")) ++s.nvaCount;
    }
    return s;
}

BusyFlags recompute_busy_flags(const qor::ai::WorkflowStatusMap &map, BusyFlags flags) {
    auto busy = [&map](const QString &stage, bool &flag) {
        const auto *units = map.find(stage);
        // A stage missing from the map keeps the flag passed in; one that is present but has no
        // units clears it.
        if (!units) return;
        flag = false;
        for (const auto &kv : *units)
            if (kv.second == qor::ai::STATE_RUNNING || kv.second == qor::ai::STATE_WAITING) flag = true;
    };
    busy(qor::ai::STAGE_CYCLE, flags.classifying);
    busy(qor::ai::STAGE_ANALYSIS, flags.analyzing);
    busy(qor::ai::STAGE_REPORT, flags.generating_report);
    return flags;
}

bool drop_unfinished_entries(qor::ai::WorkflowStatusMap &map) {
    bool changed = false;
    for (auto &stage : map) {
        // Names are collected first because removing entries inside the loop would disturb the
        // iteration. The emptied stage itself stays in the map, so recompute_busy_flags then reads
        // it as not busy.
        QStringList gone;
        for (const auto &kv : stage.second)
            if (kv.second == qor::ai::STATE_RUNNING || kv.second == qor::ai::STATE_WAITING) gone.append(kv.first);
        for (const QString &unit : gone) stage.second.remove(unit);
        changed = changed || !gone.isEmpty();
    }
    return changed;
}

} // namespace qor::assistant
