/*
 * Builds an Analysis from one video by running its stages in a fixed order, each feeding the next.
 * Both entry points probe the file, obtain a cycle list with valid flags, and cut cycles into
 * segment cards. run_analysis does this for one picked cycle and passes the cards to the analyzer,
 * whose elements then feed the description request. run_cycle_detection turns the cards of each
 * valid cycle straight into numbered elements. A Reporter on the stack carries progress and turns
 * a cancel into an exception, so no stage returns a cancelled state. Token figures gather in the
 * analyzer, and SpentGuard copies them out even when a stage throws.
 */
#include "app/vidwork/analysis_pipeline.h"

#include "app/pyvalues.h"
#include "app/vidwork/frame_sampler.h"
#include "app/vidwork/image_cards.h"
#include "app/vidwork/vision_client.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qor::vidwork {

namespace {

QString one_decimal(double x) { return py::fixed(x, 1); }

// An absent period and a period of 0 both show as "?", while 12.34 shows as "12.3".
QString period_text(const std::optional<double> &period) {
    return period && *period != 0.0 ? one_decimal(*period) : QStringLiteral("?");
}

// The file name without folder and its last extension.
QString video_stem(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The two bounds keep names whose dot starts or ends them: "a.b.mp4" gives "a.b", but ".mp4"
    // and "clip." stay whole.
    return dot > 0 && dot < name.size() - 1 ? name.left(dot) : name;
}

// The one place where progress goes out: the cancel check is asked first.
class Reporter {
public:
    // Both callbacks are held by reference, so the objects passed in must outlive the Reporter.
    // Here they are members of the options, which last for the whole call.
    Reporter(const PipelineCancel &cancel, const PipelineProgress &progress, int total)
        : cancel_(cancel), progress_(progress), total_(total) {}

    void poll() const {
        // An empty function object is tested first, because calling one would throw
        // std::bad_function_call. Without a cancel callback the run cannot be stopped here.
        if (cancel_ && cancel_()) throw MotionCancelled();
    }
    void report(double step, const QString &message) const {
        // Asking before the progress callback means a cancelled run sends no further message. It
        // also makes every report a point where the run can stop.
        poll();
        if (progress_) progress_(step, total_, message);
    }
    // The motion scan's percents as steps from `from` over `span`.
    MotionProgress scan(double from, double span) const {
        // The returned function keeps a pointer to this Reporter, so it must not be used after the
        // Reporter is gone. With from 0.2 and span 1.8, 50 percent becomes step 0.2 + 1.8 * 50 /
        // 100 = 1.1.
        return [this, from, span](int percent) {
            report(from + span * percent / 100.0, QStringLiteral("영상 모션 스캔: %1%").arg(percent));
        };
    }

private:
    const PipelineCancel &cancel_;
    const PipelineProgress &progress_;
    int total_;
};

QString probe_message(const VideoMeta &meta) {
    return QStringLiteral("영상: %1s %2x%3").arg(one_decimal(meta.duration)).arg(meta.width).arg(meta.height);
}

QString cycles_message(size_t all, size_t candidates, const std::optional<double> &period) {
    return QStringLiteral("모션 사이클: 전체 %1 / 유효 %2, 주기≈%3s")
        .arg(static_cast<qulonglong>(all))
        .arg(static_cast<qulonglong>(candidates))
        .arg(period_text(period));
}

// Copies the valid cycles in their given order. The flags must have been set before, either by
// classify_cycles or by the caller who supplied the cycles.
std::vector<Cycle> valid_of(const std::vector<Cycle> &cycles) {
    std::vector<Cycle> out;
    std::copy_if(cycles.begin(), cycles.end(), std::back_inserter(out), [](const Cycle &c) { return c.valid; });
    return out;
}

// Median of the valid cycles that last longer than 0; none without any.
std::optional<double> given_cycles_period(const std::vector<Cycle> &cycles) {
    std::vector<double> durations;
    for (const Cycle &c : cycles)
        if (c.valid && c.duration() > 0.0) durations.push_back(c.duration());
    // Returning here keeps median_of from being asked about an empty list. Durations of 10, 12 and
    // 20 seconds give a period of 12.
    if (durations.empty()) return std::nullopt;
    return median_of(durations);
}

QStringList part_names_of(const std::optional<ojson> &part_refs) {
    QStringList names;
    // Anything but an array counts as no references, and entries that are not objects are passed
    // over below. A name found twice stays at its first place.
    if (!part_refs || !part_refs->is_array()) return names;
    for (const ojson &ref : *part_refs) {
        if (!ref.is_object()) continue;
        const QString n = part_reference_name(ref);
        if (!n.isEmpty() && !names.contains(n)) names.append(n);
    }
    return names;
}

// The first of name, worker_name and label that holds something, stripped.
QString worker_reference_name(const ojson &ref) {
    for (const char *key : {"name", "worker_name", "label"}) {
        const ojson *v = json_member(ref, key);
        // The first truthy value ends the search, even if stripping leaves nothing of it. Such a
        // blank result is dropped by worker_names_of, and the later keys are not tried.
        if (v && json_truthy(*v)) return py::strip(json_text(*v));
    }
    return {};
}

// Names given directly come first and keep their repeats. Names from the reference records are
// appended after them, and only when the list does not hold them yet.
QStringList worker_names_of(const std::optional<QStringList> &names, const std::optional<ojson> &refs) {
    QStringList out;
    if (names)
        for (const QString &n : *names)
            if (const QString s = py::strip(n); !s.isEmpty()) out.append(s);
    if (refs && refs->is_array()) {
        for (const ojson &ref : *refs) {
            if (!ref.is_object()) continue;
            const QString n = worker_reference_name(ref);
            if (!n.isEmpty() && !out.contains(n)) out.append(n);
        }
    }
    return out;
}

// The chosen cycle as a copy, with the text that explains the choice. The reason ends up in the
// select_reason of the decomposition.
struct Pick {
    Cycle cycle;
    QString reason;
};

// A requested index takes priority over the automatic choice. If no cycle has that index, the
// request is passed over silently and the representative is picked as if no target had been set.
std::optional<Pick> pick_cycle(const std::vector<Cycle> &all, const std::vector<Cycle> &candidates,
                               const std::optional<int> &target) {
    if (target) {
        const auto has_target = [&](const Cycle &c) { return c.index == *target; };
        auto it = std::find_if(candidates.begin(), candidates.end(), has_target);
        const Cycle *found = it != candidates.end() ? &*it : nullptr;
        if (!found) {
            // The full list is searched as well, so a caller can ask for a cycle that was judged
            // invalid. The pointer refers into one of the two input vectors, which do not change
            // here, and Pick copies the cycle before returning.
            auto any = std::find_if(all.begin(), all.end(), has_target);
            if (any != all.end()) found = &*any;
        }
        if (found) return Pick{*found, QStringLiteral("사용자 지정 사이클 %1").arg(*target)};
    }
    auto picked = pick_representative_cycle(candidates);
    // The full list is the second choice when the candidates yield no representative. If that
    // fails too, the caller gets nothing and skips the detailed analysis.
    if (!picked) picked = pick_representative_cycle(all);
    if (!picked) return std::nullopt;
    return Pick{picked->first, picked->second};
}

// Hands the token figures spent so far to the caller on every way out.
class SpentGuard {
public:
    SpentGuard(RunStats *out, const RunStats &stats) : out_(out), stats_(stats) {}
    // Runs on a normal return and during stack unwinding alike, so the figures reach the caller
    // before an exception does. A null target means nobody asked for them.
    ~SpentGuard() {
        if (out_) *out_ = stats_;
    }
    // A copy would write the figures a second time when it is destroyed, so copying is ruled out.
    SpentGuard(const SpentGuard &) = delete;
    SpentGuard &operator=(const SpentGuard &) = delete;

private:
    RunStats *out_;
    const RunStats &stats_;
};

} // namespace

// Stages are tied to whole progress steps: cycles settled at 2, cards built at 3, elements read at
// 4, description written at 5. Exceptions from any stage pass through unchanged.
Analysis run_analysis(const QString &video_path, const AzureConfig &cfg, const AnalysisOptions &options) {
    const Reporter progress(options.cancel_cb, options.on_progress, TOTAL_STEPS);
    progress.poll();
    WorkStudyAnalyzer analyzer(cfg, options.request_timeout_ms, options.cancel_cb);
    // Must be declared after the analyzer. Locals are destroyed in reverse order, so the guard
    // reads analyzer.stats while the analyzer still exists.
    const SpentGuard spent(options.spent, analyzer.stats);

    const VideoMeta meta = probe(video_path);
    progress.report(0.2, probe_message(meta));

    std::vector<Cycle> cycles;
    std::vector<Cycle> candidates;
    std::optional<double> period;
    // Given cycles skip the motion scan entirely. In that case motion_roi, smooth_sec and rotation
    // have no effect in this function.
    if (!options.cycles) {
        DetectionResult found = detect_cycles(video_path, options.motion_roi, options.smooth_sec,
                                              progress.scan(0.2, 1.8), options.rotation, options.cancel_cb);
        cycles = std::move(found.cycles);
        // Sets the valid flags in place, so it has to come before valid_of. The period is a
        // separate member of the result and is still readable after the cycles were moved out.
        classify_cycles(cycles);
        period = found.period;
        candidates = valid_of(cycles);
        if (candidates.empty())
            throw EngineError(QStringLiteral("사이클 자동분류 실패: 유효한 대표 사이클을 검출하지 못했습니다 "
                                             "(수동 분류 후 재시도 필요)."));
    } else {
        // The caller's flags are taken as they are, without a new classification. The period is
        // worked out from the valid ones, as no scan supplies it.
        cycles = *options.cycles;
        period = given_cycles_period(cycles);
        progress.report(2, QStringLiteral("기존 분류 사이클 사용: 전체 %1개 (대표 사이클 기준)")
                               .arg(static_cast<qulonglong>(cycles.size())));
        candidates = valid_of(cycles);
        // If the caller marked none as valid, all given cycles become candidates, whereas the
        // detection branch fails in that situation. The period then stays empty.
        if (candidates.empty()) candidates = cycles;
    }
    progress.report(2, cycles_message(cycles.size(), candidates.size(), period));

    const QStringList part_names = part_names_of(options.part_refs);
    const QStringList worker_names = worker_names_of(options.worker_names, options.worker_refs);
    // Replaces a missing or wrongly typed value by an empty array, so the code below can test and
    // pass it without further checks.
    const ojson part_refs = options.part_refs && options.part_refs->is_array() ? *options.part_refs : ojson::array();
    const QString process_desc = options.process_desc.value_or(QString());

    progress.poll();
    const std::optional<Pick> pick = pick_cycle(cycles, candidates, options.target_cycle);

    // Both stay empty if no cycle is picked, and the rest of the function works with that.
    std::optional<CycleDetail> detail;
    std::vector<ojson> safety;
    if (pick) {
        QStringList sheets;
        const QDir work(options.work_dir);
        // Without references no sheets are made, and the analyzer receives an empty list. Sheets
        // and cards go to separate subfolders of the work folder.
        if (!part_refs.empty()) {
            for (const QString &p : build_part_reference_sheets(part_refs, work.filePath(QStringLiteral("parts"))))
                sheets.append(p);
        }
        std::vector<SegmentCard> cards =
            select_cycle_segments(video_path, pick->cycle, options.split_level, MIN_SEG_SEC, options.max_width);
        build_segment_cards(cards, work.filePath(QStringLiteral("cards")), options.cell_width);
        // The second marker appears twice in the text and one arg call fills both places, since
        // each segment gives one card.
        const QString message = QStringLiteral("대표 사이클 %1 세그먼트 %2개 → 카드 %2장")
                                    .arg(pick->cycle.index)
                                    .arg(static_cast<qulonglong>(cards.size()));
        progress.report(3, message);
        // Sent after the plain step 3 because the model request that follows offers no percentages
        // to show.
        progress.report(-3, message);

        SegmentPassResult pass = analyzer.analyze_cycle_segments(cards, pick->cycle, period, sheets, part_names,
                                                                 part_refs, worker_names, process_desc);
        // The pass may come back without a decomposition. The reason is added here because it is
        // known from pick_cycle and is not passed to the analyzer.
        if (pass.detail) {
            pass.detail->select_reason = pick->reason;
            detail = std::move(pass.detail);
        }
        // Taken over independently of the decomposition, so observations are kept even when no
        // elements came back.
        safety = std::move(pass.safety_observations);
        progress.report(4, QStringLiteral("대표 사이클 %1 상세 분해 완료").arg(pick->cycle.index));
    } else {
        // Reached when there is nothing to pick from, for example with an empty list of given
        // cycles. Both steps are still reported so that progress moves on to the description.
        progress.report(3, QStringLiteral("유효 사이클 없음 → 상세 분석 생략"));
        progress.report(4, QStringLiteral("상세 분석 생략"));
    }

    // Empty without a decomposition. The description request below is made in either case and then
    // has the cycles and the period to go by.
    const std::vector<Segment> timeline = detail ? detail->elements : std::vector<Segment>{};

    progress.poll();
    progress.report(-4, QStringLiteral("사이클 설명 생성 중"));
    const QString description =
        analyzer.describe_cycle(timeline, cycles, period, options.takt, part_names, worker_names, process_desc);
    progress.report(5, QStringLiteral("사이클 설명 생성 완료"));

    Analysis a;
    a.video_name = video_stem(video_path);
    a.duration = meta.duration;
    a.fps = options.fps;
    a.grid = options.grid;
    a.deployment = cfg.deployment;
    a.segments = timeline;
    a.cycle_definition = description;
    a.cycles = cycles;
    // Copied after the last request, so the record and the cost on the next line cover both the
    // segment pass and the description.
    a.stats = analyzer.stats;
    a.cost = cfg.cost(analyzer.stats.prompt_tokens(), analyzer.stats.completion_tokens());
    a.currency = cfg.currency;
    a.price_input_per_1m = cfg.price_input_per_1m;
    a.price_output_per_1m = cfg.price_output_per_1m;
    a.usd_krw = cfg.usd_krw;
    a.takt = options.takt;
    a.cycle_period = period;
    a.cycle_detail = detail;
    // The single decomposition is stored in both places, so the list form has one entry here and
    // can have several after run_cycle_detection.
    if (detail) a.cycle_details.push_back(*detail);
    a.safety_observations = std::move(safety);
    return a;
}

// Needs at least one valid cycle and fails otherwise, with separate texts for no cycles at all and
// for none valid. The scan covers steps 0.1 to 2.0 and the splitting 2.0 to 3.0.
Analysis run_cycle_detection(const QString &video_path, const CycleDetectionOptions &options) {
    const Reporter progress(options.cancel_cb, options.on_progress, CYCLE_DETECTION_STEPS);
    progress.poll();
    const VideoMeta meta = probe(video_path);
    progress.report(0.1, probe_message(meta));

    DetectionResult found =
        detect_cycles(video_path, options.motion_roi, options.smooth_sec, progress.scan(0.1, 1.9), 0, options.cancel_cb);
    std::vector<Cycle> cycles = std::move(found.cycles);
    if (cycles.empty()) throw EngineError(QStringLiteral("모션 사이클을 검출하지 못했습니다 (no motion cycles detected)."));
    classify_cycles(cycles);
    const std::vector<Cycle> valid = valid_of(cycles);
    if (valid.empty())
        throw EngineError(
            QStringLiteral("사이클 자동분류 실패: 유효한 대표 사이클을 검출하지 못했습니다 (최소 3사이클 필요)."));
    progress.report(2, cycles_message(cycles.size(), valid.size(), found.period));
    // Chosen among the valid cycles only. It decides nothing but the prefix of the element names
    // below.
    const auto representative = pick_representative_cycle(valid);

    std::vector<CycleDetail> details;
    const size_t n = valid.size();
    for (size_t k = 0; k < n; ++k) {
        const Cycle &cycle = valid[k];
        progress.poll();
        std::vector<SegmentCard> cards;
        try {
            cards = select_cycle_segments(video_path, cycle, options.split_level);
        } catch (const MotionCancelled &) {
            // Handlers are tried in order, so this one keeps a cancel from being treated as a
            // failed cut by the general handler below.
            throw;
        } catch (const std::exception &) {
            // A cycle whose cut fails only goes without a decomposition.
            cards.clear();
        }
        // A cycle without cards adds no entry, so details can be shorter than the list of valid
        // cycles. Match entries by cycle_index, not by position.
        if (!cards.empty()) {
            const bool is_representative = representative && representative->first.index == cycle.index;
            const QString prefix = is_representative ? QStringLiteral("대표-movement") : QStringLiteral("유효-movement");
            CycleDetail d;
            d.cycle_index = cycle.index;
            d.start = cycle.start;
            d.end = cycle.end;
            int j = 0;
            for (const SegmentCard &card : cards) {
                Segment s;
                s.start = card.start;
                s.end = card.end;
                // Counting restarts at 1 for every cycle. Class, waste type and note stay empty,
                // as no model has judged the movement.
                s.action = prefix + QString::number(++j);
                d.elements.push_back(std::move(s));
            }
            details.push_back(std::move(d));
        }
        // Counts every valid cycle, also one whose cut failed, so the step ends at exactly 3. With
        // 4 cycles, the second one reports 2 + 2 / 4 = 2.5.
        progress.report(2.0 + static_cast<double>(k + 1) / static_cast<double>(n),
                        QStringLiteral("유효 사이클 분할: %1/%2").arg(k + 1).arg(n));
    }
    progress.report(3, QStringLiteral("유효 사이클 valley 분할: %1 사이클").arg(static_cast<qulonglong>(details.size())));

    Analysis a;
    a.video_name = video_stem(video_path);
    a.duration = meta.duration;
    // The full list goes into the record, invalid cycles included. Tokens, cost and segments keep
    // their empty defaults.
    a.cycles = cycles;
    a.cycle_period = found.period;
    a.cycle_details = std::move(details);
    a.currency = QStringLiteral("USD");
    return a;
}

} // namespace qor::vidwork
