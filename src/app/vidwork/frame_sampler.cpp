#include "app/vidwork/frame_sampler.h"

#include "app/pyvalues.h"
#include "app/vidwork/frame_reader.h"

#include <QFile>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qor::vidwork {

namespace {

// A wanted frame at most this far ahead of the decoder is reached by reading
// on instead of seeking: a seek decodes from the previous keyframe anyway,
// and reading on lands on exactly the frame asked for.
constexpr double kReadOnSeconds = 1.0;

long long frame_number(double t) { return py::trunc_int(t).value_or(0); }

struct OpenedVideo {
    FrameReader cap;
    double fps = 0.0;
};

// The video opened for decoding, frames upright as the players show them,
// with its frame rate; the two failures every reader shares.
void open_video(const QString &path, OpenedVideo &v) {
    if (!v.cap.open(path)) throw EngineError(open_failed_text(path));
    const double fps = v.cap.fps();
    v.fps = std::isfinite(fps) ? fps : 0.0;
    if (!(v.fps > 0.0)) {
        v.cap.release();
        throw EngineError(no_fps_text());
    }
}

void grey_sample(const cv::Mat &frame, const cv::Size &size, cv::Mat &small, cv::Mat &grey) {
    cv::resize(frame, small, size, 0, 0, cv::INTER_LINEAR);
    if (small.channels() == 1)
        small.copyTo(grey);
    else if (small.channels() == 4)
        cv::cvtColor(small, grey, cv::COLOR_BGRA2GRAY);
    else
        cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
}

// The frame a fetch time names: the nearest one, a half to the even number.
std::optional<long long> nearest_frame(double t, double fps) {
    const double scaled = py::round0(t * fps);
    if (!std::isfinite(scaled)) return std::nullopt;
    return static_cast<long long>(scaled);
}

// Reads single frames of an opened video as pictures. A wanted frame at most
// kReadOnSeconds ahead of the decoder is reached by reading on, any other by
// seeking; after a failed read the position is unknown and the next frame is
// sought.
class FrameFetcher {
public:
    FrameFetcher(FrameReader &cap, double fps, int max_width)
        : cap_(cap), max_width_(max_width),
          read_on_(std::max<long long>(1, frame_number(kReadOnSeconds * fps))) {}

    // The picture of frame num, or a null picture when it cannot be read.
    QImage fetch(long long num) {
        bool positioned = true;
        if (next_ >= 0 && num >= next_ && num - next_ <= read_on_) {
            for (; next_ < num; ++next_)
                if (!cap_.grab()) {
                    positioned = false;
                    break;
                }
        } else {
            cap_.seek(num);
        }
        if (!positioned || !cap_.read(frame_) || frame_.empty()) {
            next_ = -1;
            return {};
        }
        next_ = num + 1;
        return to_picture(frame_, max_width_);
    }

private:
    FrameReader &cap_;
    int max_width_;
    long long read_on_;
    long long next_ = 0;
    cv::Mat frame_;
};

// Keeps, while the energy scan reads a cycle, the decoded frames that may
// still become card frames, so that the cards come from that one read of the
// video instead of a second one after the cut.
//
// The cut of the part of the series that no later entry can change is already
// final (each window of the smoothing looks only a few entries ahead, and the
// valley and bound rules walk forwards): the frames its closed segments may
// show (both bounds, the midpoint and the two third points; which of these a
// segment keeps depends on the median segment, known only at the end) are
// turned into pictures at once. The open segment's frames are still unknown,
// but each lies at least a third of the way from its start to its end, which
// is past the settled part: every frame from there on may be held until the
// cut has passed it.
//
// Held frames stay as decoded: only about one in ten becomes a card, and
// turning a 1080p frame into its card picture costs more than decoding it, so
// making the picture of every frame that may become one would make the cut
// two to three times as long as a plain read. The decoded frames stay within
// a fixed number of bytes instead, whatever the video's size; beyond it the
// held frame a card could need latest is let go, and any frame let go that
// the cut picks after all is fetched from the file afterwards by seeking, as
// a plain fetch would. The frames are the ones the plain fetch gives either way.
class CardFrameKeeper {
public:
    CardFrameKeeper(double start, double end, double split_level, double min_seg_sec, int max_width,
                    std::size_t hold_bytes)
        : start_(start), end_(end), split_level_(split_level), min_seg_sec_(min_seg_sec), max_width_(max_width),
          hold_bytes_(hold_bytes) {
        const SplitLevelValues level = split_level_values(split_level);
        // Entries up to this many from the end may still change their valley
        // decision: the next entry's smoothing window reaches this far ahead.
        margin_ = level.valley_window - level.valley_window / 2 + 1;
        end_bound_ = py::round_n(end, 3);
    }

    // The scan has opened the video and read its rate.
    void begin(const FrameReader &cap, double fps) {
        fps_ = fps;
        const double count = cap.frame_count();
        frame_count_ = std::isfinite(count) && count > 0 && count < 1e15 ? static_cast<long long>(count) : -1;
        const std::size_t frame_bytes = static_cast<std::size_t>(std::max(0, cap.width())) *
                                        static_cast<std::size_t>(std::max(0, cap.height())) * 3;
        // The buffers the cap allows beside the scan's own, the one in hand
        // among them; one at least, for the frames that are to become
        // pictures at once.
        max_buffers_ = frame_bytes > 0 ? std::max<std::size_t>(2, hold_bytes_ / frame_bytes) - 1 : 1;
        bounds_.push_back(py::round_n(start_, 3));
        add_wanted(bounds_.front());
    }

    // Where the scan is to put decoded frame n, or null when it cannot be a card frame.
    cv::Mat *slot(long long n) {
        to_convert_ = is_wanted(n);
        fresh_ = false;
        if (in_hand_.empty() && !spare_.empty()) {
            in_hand_ = std::move(spare_.back());
            spare_.pop_back();
        }
        if (!in_hand_.empty()) return &in_hand_;
        if (buffers_ < max_buffers_) {
            fresh_ = true;
            return &in_hand_;
        }
        // Every buffer holds a frame. The frame just decoded lies past the
        // settled part, so it is always one the open segment may still show:
        // it takes the place of the held frame whose use would come latest,
        // unless its own would come later still.
        if (held_.empty()) return nullptr;
        const auto victim = latest_use();
        if (!to_convert_ && use_after(static_cast<double>(n)) > use_after(static_cast<double>(victim->first)))
            return nullptr;
        in_hand_ = std::move(victim->second);
        held_.erase(victim);
        return &in_hand_;
    }

    // The slot last handed out now holds frame n.
    void kept(long long n) {
        if (fresh_) ++buffers_;
        fresh_ = false;
        if (to_convert_)
            pictures_[n] = to_picture(in_hand_, max_width_);
        else
            held_[n] = std::exchange(in_hand_, cv::Mat());
    }

    // A new energy entry: turns the frames of segments closed since the last
    // call into pictures and lets go of the frames the cut has passed.
    void entry(const EnergySeries &series) {
        // Each update reads the whole series; a long cycle is updated less often.
        const std::size_t stride = 1 + series.size() / 512;
        if (series.size() % stride != 0) return;
        const long long settled = static_cast<long long>(series.size()) - 1 - margin_;
        if (settled < 1) return;
        const double frontier = static_cast<double>(series[static_cast<size_t>(settled)].first) / fps_;
        std::vector<double> valleys = valley_times(series, fps_, split_level_);
        valleys.erase(std::remove_if(valleys.begin(), valleys.end(), [&](double v) { return v > frontier; }),
                      valleys.end());
        std::vector<double> closed = cycle_bounds(start_, end_, valleys, min_seg_sec_);
        // The end is appended by the cut, not found: it closes nothing yet.
        closed.erase(std::remove_if(closed.begin(), closed.end(), [&](double b) { return b >= end_bound_; }),
                     closed.end());
        for (size_t i = bounds_.size(); i < closed.size(); ++i) {
            const double a = closed[i - 1];
            const double b = closed[i];
            for (double t : {a + (b - a) / 3.0, (a + b) / 2.0, a + 2.0 * (b - a) / 3.0, b}) add_wanted(t);
            bounds_.push_back(b);
        }
        // Every frame of the open segment still to come lies at least a third
        // of the way from its start to the next bound, which is past the
        // frontier; a small margin covers the rounding of times and numbers.
        const double a = bounds_.back();
        open_start_ = a * fps_;
        frontier_ = frontier * fps_;
        if (frontier - a > 0.01) {
            if (const auto f = nearest_frame(a + (frontier - a - 0.01) / 3.0, fps_))
                keep_from_ = std::max(keep_from_, *f - 2);
        }
        while (!held_.empty() && held_.begin()->first < keep_from_) release(held_.begin());
    }

    // The scan found no frame n: when the file says it has no more, frames
    // from n on are past its end, and a fetch would find none either.
    void no_frame(long long n) {
        if (frame_count_ >= 0 && n >= frame_count_) past_end_ = std::min(past_end_, n);
    }

    // The last frame a card of this cycle can show.
    long long last_candidate() const { return nearest_frame(end_bound_, fps_).value_or(-1); }

    // The frames of the final list (ascending, distinct): the pictures made
    // from the scan's read, and the ones it let go fetched from the file.
    std::vector<Frame> finish(const QString &path, const std::vector<long long> &numbers) {
        for (long long num : numbers) {
            if (const auto h = held_.find(num); h != held_.end())
                pictures_[num] = to_picture(h->second, max_width_);
        }
        // The decoded frames go before the file is opened again.
        held_.clear();
        spare_.clear();
        in_hand_.release();
        std::vector<Frame> frames;
        std::vector<double> late_times;
        for (long long num : numbers) {
            const double t = static_cast<double>(num) / fps_;
            // A frame without a picture was let go or never reached; one past
            // the file's end has none to fetch either.
            if (const auto it = pictures_.find(num); it != pictures_.end())
                frames.push_back(Frame{t, std::move(it->second), std::nullopt});
            else if (num < past_end_)
                late_times.push_back(t);
        }
        pictures_.clear();
        if (!late_times.empty()) {
            std::vector<Frame> late = extract_at(path, late_times, max_width_);
            frames.insert(frames.end(), std::make_move_iterator(late.begin()), std::make_move_iterator(late.end()));
            std::stable_sort(frames.begin(), frames.end(),
                             [](const Frame &x, const Frame &y) { return x.timestamp < y.timestamp; });
        }
        return frames;
    }

private:
    void add_wanted(double t) {
        const auto f = nearest_frame(t, fps_);
        if (!f || *f < 0) return;
        if (!wanted_.empty() && *f <= wanted_.back()) return;
        wanted_.push_back(*f);
        if (const auto h = held_.find(*f); h != held_.end()) {
            pictures_[*f] = to_picture(h->second, max_width_);
            release(h);
        }
    }

    bool is_wanted(long long n) const { return std::binary_search(wanted_.begin(), wanted_.end(), n); }

    // The earliest end of the open segment for which frame t would be one of
    // its card frames (its end, midpoint or a third point), in frames. Only
    // an energy entry (an even frame) or the cycle's end can end a segment,
    // so an odd frame waits for its use inside a later segment's span; the
    // scan then need not turn the odd frames it cannot hold into colours.
    double use_after(double t) const {
        const double a = open_start_;
        double first = std::numeric_limits<double>::infinity();
        const long long n = static_cast<long long>(t);
        if (t > frontier_ && (n % 2 == 0 || n == last_candidate())) first = t;
        for (double b : {2.0 * t - a, 1.5 * t - 0.5 * a, 3.0 * t - 2.0 * a})
            if (b > frontier_) first = std::min(first, b);
        return first;
    }

    // The held frame whose use would come latest.
    std::map<long long, cv::Mat>::iterator latest_use() {
        auto victim = held_.begin();
        double latest = -1.0;
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            const double u = use_after(static_cast<double>(it->first));
            if (u > latest) {
                latest = u;
                victim = it;
            }
        }
        return victim;
    }

    // Lets go of a held frame; its buffer serves a later frame.
    void release(std::map<long long, cv::Mat>::iterator it) {
        spare_.push_back(std::move(it->second));
        held_.erase(it);
    }

    const double start_, end_, split_level_, min_seg_sec_;
    const int max_width_;
    const std::size_t hold_bytes_;
    long long margin_ = 0;
    double end_bound_ = 0.0;
    double fps_ = 0.0;
    long long frame_count_ = -1;
    long long past_end_ = LLONG_MAX;
    std::vector<double> bounds_;      // the closed bounds found so far
    std::vector<long long> wanted_;   // ascending frame numbers the closed segments may show
    long long keep_from_ = LLONG_MIN; // held frames below it are let go: the open segment cannot show them
    double open_start_ = 0.0;         // the open segment's start and the settled part's end, in frames
    double frontier_ = 0.0;

    std::map<long long, QImage> pictures_; // the card pictures made so far
    std::map<long long, cv::Mat> held_;    // decoded frames the open segment may still show
    std::vector<cv::Mat> spare_;           // buffers of frames done with, for later frames
    cv::Mat in_hand_;                      // the buffer last handed to the scan
    std::size_t buffers_ = 0;              // decoded-frame buffers made: held, spare and in hand
    std::size_t max_buffers_ = 1;
    bool fresh_ = false;                   // the slot handed out has no buffer yet
    bool to_convert_ = false;              // it is to hold a wanted frame
};

} // namespace

QString open_failed_text(const QString &path) { return QStringLiteral("동영상을 열 수 없습니다: ") + path; }
QString no_fps_text() { return QStringLiteral("동영상 FPS 를 읽을 수 없습니다."); }
QString first_frame_failed_text() { return QStringLiteral("사이클 구간 첫 프레임을 읽지 못했습니다."); }

VideoMeta probe(const QString &video_path) {
    FrameReader cap;
    if (!cap.open(video_path)) throw EngineError(open_failed_text(video_path));
    auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    VideoMeta m;
    m.src_fps = finite_or_zero(cap.fps());
    const double count = std::max(0.0, finite_or_zero(cap.frame_count()));
    // The size of the picture as its frames come: upright.
    m.width = cap.width();
    m.height = cap.height();
    cap.release();
    if (!(m.src_fps > 0.0)) throw EngineError(no_fps_text());
    m.duration = count / m.src_fps;
    return m;
}

namespace {

// Hands the pages of freed memory back to the system. The decoded frames a
// cut held are freed in among the card pictures made meanwhile, which stay;
// the C library gives back only the free memory at the top of its heaps on
// its own, so the frames' pages would otherwise stay with the process until
// it ends, however rarely the user cuts again.
void give_back_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The energy scan. A keeper, when given, is offered every frame read.
std::pair<EnergySeries, double> energy_scan(const QString &video_path, double start, double end,
                                            std::pair<int, int> sample, const MotionProgress &progress,
                                            const MotionCancelCheck &cancel, CardFrameKeeper *keeper) {
    OpenedVideo v;
    open_video(video_path, v);
    const long long s = frame_number(start * v.fps);
    const long long e = frame_number(end * v.fps);
    long long n = std::max<long long>(0, s);
    const cv::Size size(sample.first, sample.second);

    if (cancel && cancel()) throw MotionCancelled();
    if (keeper) keeper->begin(v.cap, v.fps);
    if (n > 0) v.cap.seek(n);
    // One full-size buffer and two small grey ones, reused for every frame
    // the keeper does not take.
    cv::Mat frame, small, ref, grey;
    cv::Mat *kept = keeper ? keeper->slot(n) : nullptr;
    cv::Mat *picture = kept ? kept : &frame;
    if (!v.cap.read(*picture) || picture->empty()) throw EngineError(first_frame_failed_text());
    grey_sample(*picture, size, small, ref);
    if (kept) keeper->kept(n);

    EnergySeries series;
    if (e > n) series.reserve(static_cast<size_t>((e - n) / 2 + 1));
    const double pixels = static_cast<double>(size.width) * size.height;
    const long long first = n;
    const long long span = std::max<long long>(1, e - first);
    int next_percent = 2;
    bool ended = false;
    while (n < e) {
        if (cancel && cancel()) throw MotionCancelled();
        // Odd frames are never compared: grabbing keeps the decoder in step
        // without turning the picture into colours, unless the keeper wants it.
        if (!v.cap.grab()) {
            ended = true;
            break;
        }
        ++n;
        kept = keeper ? keeper->slot(n) : nullptr;
        if (n % 2 == 1) {
            if (kept && v.cap.retrieve(*kept)) keeper->kept(n);
            continue;
        }
        picture = kept ? kept : &frame;
        if (!v.cap.retrieve(*picture) || picture->empty()) break;
        grey_sample(*picture, size, small, grey);
        if (kept) keeper->kept(n);
        // The sum of absolute differences in one pass; exact in integers, so
        // the same value as summing a difference picture.
        series.emplace_back(n, cv::norm(grey, ref, cv::NORM_L1) / pixels);
        std::swap(ref, grey);
        if (keeper) keeper->entry(series);
        if (progress) {
            const int percent = static_cast<int>((n - first) * 100 / span);
            if (percent >= next_percent) {
                progress(std::min(99, percent));
                next_percent = percent + 2;
            }
        }
    }
    if (keeper && n >= e) {
        // The end bound's frame can lie just past the range read.
        while (!ended && n < keeper->last_candidate()) {
            if (cancel && cancel()) throw MotionCancelled();
            if (!v.cap.grab()) {
                ended = true;
                break;
            }
            ++n;
            kept = keeper->slot(n);
            if (kept && v.cap.retrieve(*kept)) keeper->kept(n);
        }
    }
    if (keeper && ended) keeper->no_frame(n + 1);
    v.cap.release();
    if (progress) progress(100);
    return {std::move(series), v.fps};
}

} // namespace

std::pair<EnergySeries, double> cycle_energy(const QString &video_path, double start, double end,
                                             std::pair<int, int> sample, const MotionProgress &progress,
                                             const MotionCancelCheck &cancel) {
    return energy_scan(video_path, start, end, sample, progress, cancel, nullptr);
}

std::vector<double> valley_times(const EnergySeries &energies, double fps, double split_level) {
    std::vector<double> out;
    const long long n = static_cast<long long>(energies.size());
    if (n < 3) return out;
    const SplitLevelValues level = split_level_values(split_level);
    const long long spacing = min_valley_gap(fps, level.valley_gap_time);
    std::vector<double> values;
    values.reserve(energies.size());
    for (const auto &e : energies) values.push_back(e.second);
    const std::vector<double> smoothed = moving_average(values, level.valley_window);

    long long last = 0;
    for (long long i = 1; i + 1 < n; ++i) {
        if (!(smoothed[i] < smoothed[i - 1] && smoothed[i] < smoothed[i + 1])) continue;
        // The spacing counts entries (two frames each) against a figure made
        // from frames, as the split levels were tuned.
        if (smoothed[i] < level.valley_limit || i - last > spacing) {
            out.push_back(static_cast<double>(energies[i].first) / fps);
            last = i;
        }
    }
    return out;
}

std::vector<double> cycle_bounds(double start, double end, const std::vector<double> &valleys, double min_seg_sec) {
    std::vector<double> inside;
    for (double v : valleys)
        if (v > start && v < end) inside.push_back(py::round_n(v, 3));
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());

    const double s = py::round_n(start, 3);
    const double e = py::round_n(end, 3);
    std::vector<double> bounds{s};
    for (double v : inside)
        if (v - bounds.back() >= min_seg_sec && e - v >= min_seg_sec) bounds.push_back(v);
    if (e > bounds.back()) bounds.push_back(e);
    return bounds;
}

std::vector<double> bounds_timestamps(const std::vector<double> &bounds) {
    std::vector<double> gaps;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) gaps.push_back(bounds[i + 1] - bounds[i]);
    const double ref = median_of(gaps);

    std::vector<double> times(bounds);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const double a = bounds[i];
        const double b = bounds[i + 1];
        if (ref == 0.0 || b - a <= ref) {
            times.push_back((a + b) / 2.0);
        } else {
            times.push_back(a + (b - a) / 3.0);
            times.push_back(a + 2.0 * (b - a) / 3.0);
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

QImage to_picture(const cv::Mat &bgr, int max_width) {
    cv::Mat scaled = bgr;
    if (bgr.cols > max_width && max_width > 0) {
        const int h = static_cast<int>(
            py::round0(static_cast<double>(bgr.rows) * max_width / static_cast<double>(bgr.cols)));
        cv::resize(bgr, scaled, cv::Size(max_width, std::max(1, h)), 0, 0, cv::INTER_AREA);
    }
    // The colours go straight into the picture's own pixels.
    QImage picture(scaled.cols, scaled.rows, QImage::Format_RGB888);
    if (picture.isNull()) return picture;
    cv::Mat rgb(picture.height(), picture.width(), CV_8UC3, picture.bits(), static_cast<size_t>(picture.bytesPerLine()));
    if (scaled.channels() == 1)
        cv::cvtColor(scaled, rgb, cv::COLOR_GRAY2RGB);
    else if (scaled.channels() == 4)
        cv::cvtColor(scaled, rgb, cv::COLOR_BGRA2RGB);
    else
        cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
    return picture;
}

std::vector<Frame> extract_at(const QString &video_path, const std::vector<double> &times, int max_width) {
    OpenedVideo v;
    open_video(video_path, v);
    std::vector<double> ordered(times);
    std::sort(ordered.begin(), ordered.end());

    FrameFetcher fetcher(v.cap, v.fps, max_width);
    std::set<long long> fetched;
    std::vector<Frame> frames;
    for (double t : ordered) {
        const auto num = nearest_frame(t, v.fps);
        if (!num || !fetched.insert(*num).second || *num < 0) continue;
        QImage picture = fetcher.fetch(*num);
        if (!picture.isNull()) frames.push_back(Frame{static_cast<double>(*num) / v.fps, std::move(picture), std::nullopt});
    }
    v.cap.release();
    return frames;
}

std::vector<SegmentCard> cards_from_frames(const std::vector<double> &bounds, const std::vector<Frame> &frames) {
    std::vector<SegmentCard> cards;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const double a = bounds[i];
        const double b = bounds[i + 1];
        SegmentCard card;
        for (const Frame &f : frames)
            if (f.timestamp >= a - BOUND_TOLERANCE && f.timestamp <= b + BOUND_TOLERANCE) card.frames.push_back(f);
        if (card.frames.empty()) continue;
        card.index = static_cast<int>(cards.size()) + 1;
        card.start = py::round_n(a, 2);
        card.end = py::round_n(b, 2);
        cards.push_back(std::move(card));
    }
    return cards;
}

std::vector<SegmentCard> select_cycle_segments(const QString &video_path, const Cycle &cycle, double split_level,
                                               double min_seg_sec, int max_width, const MotionProgress &progress,
                                               const MotionCancelCheck &cancel) {
    return select_cycle_segments_holding(CARD_FRAME_HOLD_BYTES, video_path, cycle, split_level, min_seg_sec, max_width,
                                         progress, cancel);
}

std::vector<SegmentCard> select_cycle_segments_holding(std::size_t hold_bytes, const QString &video_path,
                                                       const Cycle &cycle, double split_level, double min_seg_sec,
                                                       int max_width, const MotionProgress &progress,
                                                       const MotionCancelCheck &cancel) {
    CardFrameKeeper keeper(cycle.start, cycle.end, split_level, min_seg_sec, max_width, hold_bytes);
    const auto [energies, fps] = energy_scan(video_path, cycle.start, cycle.end,
                                             {ENERGY_FRAME_WIDTH, ENERGY_FRAME_HEIGHT}, progress, cancel, &keeper);
    const std::vector<double> valleys = valley_times(energies, fps, split_level);
    const std::vector<double> bounds = cycle_bounds(cycle.start, cycle.end, valleys, min_seg_sec);
    if (cancel && cancel()) throw MotionCancelled();
    // The frame numbers extract_at would fetch for these times, in its order.
    std::vector<long long> numbers;
    for (double t : bounds_timestamps(bounds)) {
        const auto num = nearest_frame(t, fps);
        if (num && *num >= 0 && std::find(numbers.begin(), numbers.end(), *num) == numbers.end())
            numbers.push_back(*num);
    }
    std::vector<Frame> frames = keeper.finish(video_path, numbers);
    give_back_freed_memory();
    for (Frame &f : frames) f.cycle_index = cycle.index;
    return cards_from_frames(bounds, frames);
}

} // namespace qor::vidwork
