/*
 * Turns the motion in a unit's video into table rows and writes them to the unit store. One scan
 * yields an energy curve and a cycle list; low points of the curve become cut times, and the
 * cycles decide which spans are cut. With at least one valid cycle the rows follow the cycles,
 * otherwise the whole video is cut at the low points and a reason is recorded. That reason and the
 * representative index later tell apply_motion_classification whether to set or clear the unit's
 * cycle state. The remaining functions choose the units to run and word the closing report.
 */
#include "app/vidwork/classification.h"

#include "app/i18n.h"
#include "app/pyvalues.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace qor::vidwork {

namespace {

// Every produced row carries these fields.
const QString kRowProcess = QStringLiteral("Process");
const QString kRowWorkElement = QStringLiteral("work");
const QString kRowType = QStringLiteral("VA");

double clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

QString n_text(long long n) { return QString::number(n); }

WorkRow make_row(const QString &unit, bool valid, int cycle, const QString &motion, double start, double end) {
    WorkRow r;
    r.valid = valid;
    r.unit = unit;
    r.process = kRowProcess;
    r.cycle = cycle;
    r.work_element = kRowWorkElement;
    r.unit_motion = motion;
    r.start = start;
    r.end = end;
    // Rounding removes floating-point residue: 3.3 - 1.1 is stored as 2.2 and not as
    // 2.1999999999999997.
    r.interval = py::round_n(end - start, 2);
    r.type = kRowType;
    return r;
}

void sort_rows(WorkRows &rows) {
    // Orders by start, then by end. The stable sort leaves rows with equal times in the order they
    // were made.
    std::stable_sort(rows.begin(), rows.end(), [](const WorkRow &a, const WorkRow &b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end < b.end;
    });
}

} // namespace

ClassificationError::ClassificationError(const QString &text) : std::runtime_error(text.toStdString()), text_(text) {}

// Level 5 is the middle and gives window 5, gap 0.4, limit 1.8 and smoothing 0.5. A higher level
// narrows the window, shortens the gap and raises the limit, so more valleys pass. At level 9 the
// window formula gives 2 and is lifted to 3, with gap 0.28, limit 2.12 and smoothing 0.9.
SplitLevelValues split_level_values(double level) {
    const double d = level - 5.0;
    SplitLevelValues v;
    v.valley_window = static_cast<int>(clamp(py::round0(5.0 - 0.75 * d), 3.0, 9.0));
    v.valley_gap_time = clamp(0.4 - 0.03 * d, 0.25, 0.6);
    v.valley_limit = clamp(1.8 + 0.08 * d, 1.2, 2.4);
    v.cycle_smoothing = clamp(level / 10.0, 0.1, 1.0);
    return v;
}

int min_valley_gap(double fps, double valley_gap_time) {
    // The product is cut to a whole number, and one that cannot be converted counts as 0. At 30
    // fps a gap time of 0.4 gives 12; at 5 fps it gives 2, which is raised to 3. The upper bound
    // keeps the cast to int in range.
    const long long gap = py::trunc_int(fps * valley_gap_time).value_or(0);
    return static_cast<int>(std::clamp<long long>(gap, 3, 1 << 30));
}

std::optional<MotionRoi> work_area_region(const std::array<double, 4> *area) {
    if (!area) return std::nullopt;
    const auto &a = *area;
    // Changes position and size into two corners, as fractions of the frame, and stops them at the
    // far edge. An area of 0.5, 0.2, 0.6, 0.3 becomes 0.5, 0.2, 1.0, 0.5.
    return MotionRoi{a[0], a[1], std::min(1.0, a[0] + a[2]), std::min(1.0, a[1] + a[3])};
}

// Returns the times of low points in the smoothed energy, in rising order. The window affects how
// many dips survive, while limit and min_gap decide which of them count.
std::vector<double> find_motion_valleys(const MotionEnergy &energy, int window, int min_gap, double limit) {
    std::vector<double> values;
    values.reserve(energy.samples.size());
    for (const auto &s : energy.samples) values.push_back(s.energy);
    const std::vector<double> smoothed = moving_average(values, window);

    std::vector<double> valleys;
    // Starts at the first sample, so before any valley is accepted the gap is measured from the
    // beginning of the video.
    long long last = 0;
    const long long n = static_cast<long long>(smoothed.size());
    for (long long i = 1; i + 1 < n; ++i) {
        // Both neighbours must be strictly higher, so a flat stretch gives no valley. The first
        // and last samples lack a neighbour and are left out by the loop bounds.
        if (!(smoothed[i] < smoothed[i - 1] && smoothed[i] < smoothed[i + 1])) continue;
        // The gap counts energy samples (two frames apart) against a gap
        // figured in frames, as the split levels were tuned.
        if (smoothed[i] < limit || i - last > min_gap) {
            valleys.push_back(py::round_n(static_cast<double>(energy.samples[i].frame) / energy.fps, 2));
            // Moves only for accepted valleys, so skipped dips do not restart the gap.
            last = i;
        }
    }
    return valleys;
}

double motion_video_length(const MotionEnergy &energy) {
    // Falls back to the frame number of the last sample when the frame count is not positive, and
    // to 0 when there are no samples either.
    const double frames = energy.frame_count > 0 ? static_cast<double>(energy.frame_count)
                          : energy.samples.empty() ? 0.0
                                                   : static_cast<double>(energy.samples.back().frame);
    return py::round_n(frames / energy.fps, 2);
}

// Covers the video from 0 to its length without holes, each row starting where the previous one
// ends. Valleys at 3.2 and 7.5 in a 10 second video give 0 to 3.2, 3.2 to 7.5 and 7.5 to 10. A
// length of 0 gives no rows. The rows are marked valid and carry cycle number 0.
WorkRows fallback_rows(const QString &unit, const std::vector<double> &valleys, double length) {
    std::vector<double> bounds{0.0};
    for (double v : valleys)
        if (v > 0.0 && v < length && v > bounds.back()) bounds.push_back(v);
    if (length > bounds.back()) bounds.push_back(length);

    const QString motion = i18n::tr_ui(QStringLiteral("lbl_motion"));
    WorkRows rows;
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        rows.push_back(make_row(unit, true, 0, motion + n_text(static_cast<long long>(i) + 1), bounds[i], bounds[i + 1]));
    return rows;
}

WorkRows cycle_rows(const QString &unit, const std::vector<Cycle> &cycles, int representative,
                                const std::vector<double> &valleys) {
    WorkRows rows;
    // Needed before the calls to front and back, which are undefined on an empty vector.
    if (cycles.empty()) return rows;
    const int first_index = cycles.front().index;
    const int last_index = cycles.back().index;
    // Sorting pointers leaves the caller's vector as it is and copies no cycles. They stay good
    // because the vector does not change here.
    std::vector<const Cycle *> ordered;
    for (const auto &c : cycles) ordered.push_back(&c);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Cycle *a, const Cycle *b) { return a->index < b->index; });

    for (const Cycle *c : ordered) {
        // Rounded to two decimals like the valley times, so that the comparisons below work on the
        // same grid. A cycle that shrinks to nothing by this is skipped.
        const double start = py::round_n(c->start, 2);
        const double end = py::round_n(c->end, 2);
        if (!(end > start)) continue;
        if (!c->valid) {
            // An invalid cycle stays in one piece and its label says why it stands out. The first
            // position is tested before the last, so a lone invalid cycle is labelled as the
            // first.
            const QString motion =
                c->index == first_index
                    ? i18n::tr_ui(QStringLiteral("lbl_first_cycle"))
                : c->index == last_index
                    ? i18n::tr_ui(QStringLiteral("lbl_last_cycle"))
                    : i18n::tr_ui(QStringLiteral("lbl_outlier_cycle"));
            rows.push_back(make_row(unit, false, c->index, motion, start, end));
            continue;
        }
        // Each valley must leave at least MIN_PIECE_SEC to the last accepted cut and to the end of
        // the cycle. Supposing a minimum of 1, a cycle from 10 to 14 with valleys at 10.4, 11.5,
        // 12.2 and 13.3 keeps just 11.5: the others lie too close to the start, to 11.5 and to the
        // end.
        std::vector<double> bounds{start};
        for (double v : valleys)
            if (v > start && v < end && v - bounds.back() >= MIN_PIECE_SEC && end - v >= MIN_PIECE_SEC)
                bounds.push_back(v);
        if (end > bounds.back()) bounds.push_back(end);
        const bool is_rep = c->index == representative;
        const QString motion =
            is_rep ? i18n::tr_ui(QStringLiteral("lbl_representative_cycle_motion"))
                   : i18n::tr_ui(QStringLiteral("lbl_valid_cycle_motion"));
        // The valid flag of a row is is_rep, so rows of other valid cycles are listed but not
        // marked valid. Motion numbers restart at 1 in each cycle.
        for (size_t i = 0; i + 1 < bounds.size(); ++i)
            rows.push_back(make_row(unit, is_rep, c->index, motion + n_text(static_cast<long long>(i) + 1), bounds[i],
                                    bounds[i + 1]));
    }
    sort_rows(rows);
    return rows;
}

QString not_enough_cycles_text() {
    return i18n::tr_ui(QStringLiteral("lbl_not_enough_repeated_cycles_analyze"));
}

// Valleys are found before the cycles are judged because both outcomes need them for cutting. The
// result holds either a representative or a fallback reason, never both.
MotionClassification extract_motion_only(const QString &path, const QString &unit,
                                         const std::array<double, 4> *work_area, int rotation, double split_level,
                                         const ClassifyProgress &progress, const MotionCancelCheck &cancel) {
    const std::optional<MotionRoi> region = work_area_region(work_area);
    const SplitLevelValues level = split_level_values(split_level);
    // One read of the video feeds both the energy pass and the detection.
    ClassificationScans scans = classification_scans(path, region, rotation, level.cycle_smoothing, progress, cancel);
    // Refers into scans, as does detected below, so scans has to stay alive until the rows are
    // built.
    const MotionEnergy &energy = scans.energy;
    const std::vector<double> valleys = find_motion_valleys(
        energy, level.valley_window, min_valley_gap(energy.fps, level.valley_gap_time), level.valley_limit);

    DetectionResult &detected = scans.detected;
    // Judges the cycles in place. The flags are read just below and again by cycle_rows.
    classify_cycles(detected.cycles);
    std::vector<Cycle> valid;
    for (const auto &c : detected.cycles)
        if (c.valid) valid.push_back(c);

    MotionClassification out;
    if (valid.empty()) {
        out.rows = fallback_rows(unit, valleys, motion_video_length(energy));
        const long long n = static_cast<long long>(out.rows.size());
        if (progress)
            progress(100, i18n::tr_ui(QStringLiteral("lbl_motion_valley_split_complete"), std::nullopt,
                                      {{QStringLiteral("count"), n}}));
        // Besides being shown, this text marks the result as a fallback for
        // apply_motion_classification.
        out.fallback_reason = not_enough_cycles_text();
        return out;
    }
    // The result is used without a check, which relies on the valid list being non-empty after the
    // return above.
    out.representative = pick_representative_cycle(valid)->first.index;
    out.rows = cycle_rows(unit, detected.cycles, *out.representative, valleys);
    const long long n = static_cast<long long>(out.rows.size());
    if (progress)
        progress(100, i18n::tr_ui(QStringLiteral("lbl_auto_classification_complete"), std::nullopt,
                                  {{QStringLiteral("count"), n}}));
    return out;
}

void apply_motion_classification(UnitStore &store, const QString &unit, const MotionClassification &result) {
    // The unit may no longer be in the store when the result arrives. Without this test the
    // assignment below would create it again.
    if (!store.units.contains(unit)) return;
    store.units[unit] = result.rows;
    if (result.representative && !result.fallback_reason) {
        store.ai_representative_cycles[unit] = *result.representative;
        store.ai_cycle_classified[unit] = true;
    } else {
        // The rows have just been replaced, so a representative index from an earlier run would no
        // longer match them.
        drop_unit_cycle_state(store, unit);
    }
}

void drop_unit_cycle_state(UnitStore &store, const QString &unit) {
    store.ai_cycle_classified.remove(unit);
    store.ai_representative_cycles.remove(unit);
}

// Keeps the order of the selection and drops unknown names and repeats. The current unit steps in
// only for an empty selection, so selecting nothing but unknown names gives an empty list.
QStringList classification_targets(const UnitStore &store, const QStringList &selected) {
    QStringList out;
    for (const QString &name : selected)
        if (store.units.contains(name) && !out.contains(name)) out.append(name);
    if (selected.isEmpty() && !store.current_unit.isEmpty() && store.units.contains(store.current_unit))
        out.append(store.current_unit);
    return out;
}

QStringList runnable_units(const UnitStore &store, const QStringList &targets) {
    QStringList out;
    for (const QString &name : targets) {
        const QString *path = store.Video_paths.find(name);
        if (!path) continue;
        const QString trimmed = py::strip(*path);
        // The path is tested without surrounding blanks and must name an existing file, not a
        // folder. The units left out here are simply absent from the result.
        if (!trimmed.isEmpty() && QFileInfo(trimmed).isFile()) out.append(name);
    }
    return out;
}

// Assembles the text from the parts that apply, with the row count always first. Fallback and
// failed units turn the report into a warning, while skipped units only add a line.
ClassificationReport classification_report(int total_rows, const QStringList &skipped,
                                           const QStringList &fallback_units, const QString &fallback_reason,
                                           const QStringList &failed_units, const QString &failure_reason) {
    ClassificationReport report;
    report.text = i18n::tr_ui(QStringLiteral("msg_auto_classify_generated_multi"), std::nullopt,
                              {{QStringLiteral("count"), total_rows}});
    if (!skipped.isEmpty())
        report.text += QStringLiteral("\n") + i18n::tr_ui(QStringLiteral("msg_auto_classify_skipped_units"),
                                                          std::nullopt,
                                                          {{QStringLiteral("units"), skipped.join(QStringLiteral(", "))}});
    if (!fallback_units.isEmpty()) {
        report.text += QStringLiteral("\n\n") +
                       i18n::tr_ui(QStringLiteral("msg_auto_classify_cycle_fallback"), std::nullopt,
                                   {{QStringLiteral("units"), fallback_units.join(QStringLiteral(", "))},
                                    {QStringLiteral("reason"), fallback_reason}});
        report.warning = true;
    }
    if (!failed_units.isEmpty()) {
        report.text += QStringLiteral("\n\n") +
                       i18n::tr_ui(QStringLiteral("msg_auto_classify_failed_units"), std::nullopt,
                                   {{QStringLiteral("units"), failed_units.join(QStringLiteral(", "))},
                                    {QStringLiteral("reason"), failure_reason}});
        report.warning = true;
    }
    return report;
}

} // namespace qor::vidwork
