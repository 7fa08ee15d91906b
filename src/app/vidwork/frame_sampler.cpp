#include "app/vidwork/frame_sampler.h"

#include "app/pyvalues.h"
#include "app/vidwork/frame_reader.h"

#include <QFile>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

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

    // Moves the decoder one frame on without converting it.
    bool pass_one() {
        if (next_ < 0) return false;
        if (!cap_.grab()) {
            next_ = -1;
            return false;
        }
        ++next_;
        return true;
    }

    // The frame the decoder delivers next; -1 when unknown.
    long long next() const { return next_; }

private:
    FrameReader &cap_;
    int max_width_;
    long long read_on_;
    long long next_ = 0;
    cv::Mat frame_;
};

using EntryHook = std::function<void(const EnergySeries &)>;

// The energy scan; on_entry sees the series after every entry appended.
std::pair<EnergySeries, double> energy_scan(const QString &video_path, double start, double end,
                                            std::pair<int, int> sample, const MotionProgress &progress,
                                            const MotionCancelCheck &cancel, const EntryHook &on_entry,
                                            const std::function<void(double)> &on_open);

// Fetches the card frames of a cycle on a second decoder while the energy scan
// is still running, so the two reads overlap instead of following each other.
// The scan reports each new entry; the cut of the part of the series that no
// later entry can change is already final (each window of the smoothing looks
// only a few entries ahead, and the valley and bound rules walk forwards), so
// the frames of its closed segments can be fetched at once: both bounds, the
// midpoint and the two third points (which of these a segment keeps depends
// on the median segment, known only at the end). Frames that cannot belong to
// the open segment are passed over without conversion. Once the scan is done,
// the real frame list is handed over and fetched to its end; anything the
// early fetch missed is fetched the ordinary way, so the frames are the ones
// the plain fetch gives.
class CardFrameFollower {
public:
    CardFrameFollower(QString path, double start, double end, double split_level, double min_seg_sec,
                      int max_width)
        : path_(std::move(path)), start_(start), end_(end), split_level_(split_level),
          min_seg_sec_(min_seg_sec), max_width_(max_width) {
        const SplitLevelValues level = split_level_values(split_level);
        // Entries up to this many from the end may still change their valley
        // decision: the next entry's smoothing window reaches this far ahead.
        margin_ = level.valley_window - level.valley_window / 2 + 1;
        end_bound_ = py::round_n(end, 3);
    }
    ~CardFrameFollower() { stop(); }
    CardFrameFollower(const CardFrameFollower &) = delete;
    CardFrameFollower &operator=(const CardFrameFollower &) = delete;

    // Starts the second decoder once the scan knows the frame rate.
    void begin(double fps) {
        fps_ = fps;
        bounds_.push_back(py::round_n(start_, 3));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            add_wanted(bounds_.front());
        }
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // No second thread: the frames are all fetched after the scan.
        }
    }

    // A new energy entry: publishes the frames of segments closed since the last call.
    void update(const EnergySeries &series) {
        if (!worker_.joinable() || series.size() % 4 != 0) return;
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
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = bounds_.size(); i < closed.size(); ++i) {
            const double a = closed[i - 1];
            const double b = closed[i];
            add_wanted(a + (b - a) / 3.0);
            add_wanted((a + b) / 2.0);
            add_wanted(a + 2.0 * (b - a) / 3.0);
            add_wanted(b);
            bounds_.push_back(b);
        }
        // Every frame of the open segment still to come lies at least a third
        // of the way from its start to the next bound, which is past the
        // frontier; a small margin covers the rounding of times and numbers.
        const double a = bounds_.back();
        if (frontier - a > 0.01) {
            if (const auto f = nearest_frame(a + (frontier - a - 0.01) / 3.0, fps_))
                pass_limit_ = std::max(pass_limit_, *f - 2);
        }
        changed_.notify_all();
    }

    // The frames of the final list (ascending, distinct): hands it over,
    // waits for the second decoder and returns the pictures, fetching the
    // ones it missed.
    std::vector<Frame> finish(const std::vector<long long> &numbers) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wanted_.assign(numbers.begin(), numbers.end());
            final_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();

        std::vector<Frame> frames;
        std::vector<double> missed;
        for (long long num : numbers) {
            const auto it = done_.find(num);
            if (broken_ || it == done_.end()) {
                missed.push_back(static_cast<double>(num) / fps_);
                continue;
            }
            if (!it->second.isNull()) frames.push_back(Frame{static_cast<double>(num) / fps_, it->second, std::nullopt});
        }
        if (!missed.empty()) {
            std::vector<Frame> late = extract_at(path_, missed, max_width_);
            frames.insert(frames.end(), std::make_move_iterator(late.begin()), std::make_move_iterator(late.end()));
            std::stable_sort(frames.begin(), frames.end(),
                             [](const Frame &x, const Frame &y) { return x.timestamp < y.timestamp; });
        }
        return frames;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

private:
    // Under the lock.
    void add_wanted(double t) {
        const auto f = nearest_frame(t, fps_);
        if (!f || *f < 0) return;
        if (wanted_.empty() || *f > wanted_.back()) wanted_.push_back(*f);
    }

    // The first wanted frame after `last` (under the lock).
    std::optional<long long> next_wanted(long long last) const {
        const auto it = std::upper_bound(wanted_.begin(), wanted_.end(), last);
        if (it == wanted_.end()) return std::nullopt;
        return *it;
    }

    void run() {
        try {
            OpenedVideo v;
            open_video(path_, v);
            FrameFetcher fetcher(v.cap, v.fps, max_width_);
            long long last = LLONG_MIN;
            for (;;) {
                std::optional<long long> target;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] {
                        return stopped_ || final_ || next_wanted(last) ||
                               (fetcher.next() >= 0 && fetcher.next() < pass_limit_);
                    });
                    if (stopped_) return;
                    target = next_wanted(last);
                    if (!target && final_) return;
                }
                if (target) {
                    done_[*target] = fetcher.fetch(*target);
                    last = *target;
                } else {
                    fetcher.pass_one();
                }
            }
        } catch (...) {
            broken_ = true;
        }
    }

    const QString path_;
    const double start_, end_, split_level_, min_seg_sec_;
    const int max_width_;
    long long margin_ = 0;
    double end_bound_ = 0.0;
    double fps_ = 0.0;
    std::vector<double> bounds_; // the closed bounds published so far (scan side)

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<long long> wanted_; // ascending frame numbers
    long long pass_limit_ = 0;      // frames below it that are not wanted may be passed over
    bool final_ = false;
    bool stopped_ = false;

    // The second decoder's own results, read after it has ended.
    std::thread worker_;
    std::map<long long, QImage> done_; // a null picture: the read failed
    bool broken_ = false;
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

std::pair<EnergySeries, double> energy_scan(const QString &video_path, double start, double end,
                                            std::pair<int, int> sample, const MotionProgress &progress,
                                            const MotionCancelCheck &cancel, const EntryHook &on_entry,
                                            const std::function<void(double)> &on_open) {
    OpenedVideo v;
    open_video(video_path, v);
    const long long s = frame_number(start * v.fps);
    const long long e = frame_number(end * v.fps);
    long long n = std::max<long long>(0, s);
    const cv::Size size(sample.first, sample.second);

    if (cancel && cancel()) throw MotionCancelled();
    if (n > 0) v.cap.seek(n);
    // One full-size buffer and two small grey ones, reused for every frame.
    cv::Mat frame, small, ref, grey;
    if (!v.cap.read(frame) || frame.empty()) throw EngineError(first_frame_failed_text());
    grey_sample(frame, size, small, ref);
    if (on_open) on_open(v.fps);

    EnergySeries series;
    if (e > n) series.reserve(static_cast<size_t>((e - n) / 2 + 1));
    const double pixels = static_cast<double>(size.width) * size.height;
    const long long first = n;
    const long long span = std::max<long long>(1, e - first);
    int next_percent = 2;
    while (n < e) {
        if (cancel && cancel()) throw MotionCancelled();
        // Odd frames are never compared: grabbing keeps the decoder in step
        // without turning the picture into colours.
        if (!v.cap.grab()) break;
        ++n;
        if (n % 2 == 1) continue;
        if (!v.cap.retrieve(frame) || frame.empty()) break;
        grey_sample(frame, size, small, grey);
        // The sum of absolute differences in one pass; exact in integers, so
        // the same value as summing a difference picture.
        series.emplace_back(n, cv::norm(grey, ref, cv::NORM_L1) / pixels);
        std::swap(ref, grey);
        if (on_entry) on_entry(series);
        if (progress) {
            const int percent = static_cast<int>((n - first) * 100 / span);
            if (percent >= next_percent) {
                progress(std::min(99, percent));
                next_percent = percent + 2;
            }
        }
    }
    v.cap.release();
    if (progress) progress(100);
    return {std::move(series), v.fps};
}

} // namespace

std::pair<EnergySeries, double> cycle_energy(const QString &video_path, double start, double end,
                                             std::pair<int, int> sample, const MotionProgress &progress,
                                             const MotionCancelCheck &cancel) {
    return energy_scan(video_path, start, end, sample, progress, cancel, {}, {});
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
    cv::Mat rgb;
    if (scaled.channels() == 1)
        cv::cvtColor(scaled, rgb, cv::COLOR_GRAY2RGB);
    else if (scaled.channels() == 4)
        cv::cvtColor(scaled, rgb, cv::COLOR_BGRA2RGB);
    else
        cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy();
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
    CardFrameFollower follower(video_path, cycle.start, cycle.end, split_level, min_seg_sec, max_width);
    const auto [energies, fps] = energy_scan(
        video_path, cycle.start, cycle.end, {ENERGY_FRAME_WIDTH, ENERGY_FRAME_HEIGHT}, progress, cancel,
        [&](const EnergySeries &series) { follower.update(series); }, [&](double rate) { follower.begin(rate); });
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
    std::vector<Frame> frames = follower.finish(numbers);
    for (Frame &f : frames) f.cycle_index = cycle.index;
    return cards_from_frames(bounds, frames);
}

} // namespace qor::vidwork
