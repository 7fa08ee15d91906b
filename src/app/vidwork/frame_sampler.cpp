#include "app/vidwork/frame_sampler.h"

#include "app/pyvalues.h"

#include <QFile>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace qor::vidwork {

namespace {

// A wanted frame at most this far ahead of the decoder is reached by reading
// on instead of seeking: a seek decodes from the previous keyframe anyway,
// and reading on lands on exactly the frame asked for.
constexpr double kReadOnSeconds = 1.0;

long long frame_number(double t) { return py::trunc_int(t).value_or(0); }

struct OpenedVideo {
    cv::VideoCapture cap;
    double fps = 0.0;
};

// The video opened for decoding as stored, with its frame rate; the two
// failures every reader shares.
void open_video(const QString &path, OpenedVideo &v) {
    if (!v.cap.open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG) || !v.cap.isOpened())
        throw EngineError(open_failed_text(path));
    v.cap.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    const double fps = v.cap.get(cv::CAP_PROP_FPS);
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

} // namespace

QString open_failed_text(const QString &path) { return QStringLiteral("동영상을 열 수 없습니다: ") + path; }
QString no_fps_text() { return QStringLiteral("동영상 FPS 를 읽을 수 없습니다."); }
QString first_frame_failed_text() { return QStringLiteral("사이클 구간 첫 프레임을 읽지 못했습니다."); }

VideoMeta probe(const QString &video_path) {
    cv::VideoCapture cap;
    if (!cap.open(QFile::encodeName(video_path).toStdString(), cv::CAP_FFMPEG) || !cap.isOpened())
        throw EngineError(open_failed_text(video_path));
    cap.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    VideoMeta m;
    m.src_fps = finite_or_zero(cap.get(cv::CAP_PROP_FPS));
    const double count = std::max(0.0, finite_or_zero(cap.get(cv::CAP_PROP_FRAME_COUNT)));
    m.width = static_cast<int>(finite_or_zero(cap.get(cv::CAP_PROP_FRAME_WIDTH)));
    m.height = static_cast<int>(finite_or_zero(cap.get(cv::CAP_PROP_FRAME_HEIGHT)));
    cap.release();
    if (!(m.src_fps > 0.0)) throw EngineError(no_fps_text());
    m.duration = count / m.src_fps;
    return m;
}

std::pair<EnergySeries, double> cycle_energy(const QString &video_path, double start, double end,
                                             std::pair<int, int> sample, const MotionProgress &progress,
                                             const MotionCancelCheck &cancel) {
    OpenedVideo v;
    open_video(video_path, v);
    const long long s = frame_number(start * v.fps);
    const long long e = frame_number(end * v.fps);
    long long n = std::max<long long>(0, s);
    const cv::Size size(sample.first, sample.second);

    if (cancel && cancel()) throw MotionCancelled();
    if (n > 0) v.cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(n));
    cv::Mat frame, small, ref, grey, diff;
    if (!v.cap.read(frame) || frame.empty()) throw EngineError(first_frame_failed_text());
    grey_sample(frame, size, small, ref);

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
        cv::absdiff(grey, ref, diff);
        series.emplace_back(n, cv::sum(diff)[0] / pixels);
        std::swap(ref, grey);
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

    const long long read_on = std::max<long long>(1, frame_number(kReadOnSeconds * v.fps));
    std::set<long long> fetched;
    std::vector<Frame> frames;
    long long next = 0; // the frame the decoder delivers next; -1 when unknown
    cv::Mat frame;
    for (double t : ordered) {
        const double scaled = py::round0(t * v.fps);
        if (!std::isfinite(scaled)) continue;
        const long long num = static_cast<long long>(scaled);
        if (!fetched.insert(num).second) continue;
        if (num < 0) continue;
        bool positioned = true;
        if (next >= 0 && num >= next && num - next <= read_on) {
            for (; next < num; ++next)
                if (!v.cap.grab()) {
                    positioned = false;
                    break;
                }
        } else {
            v.cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(num));
        }
        if (!positioned || !v.cap.read(frame) || frame.empty()) {
            next = -1;
            continue;
        }
        next = num + 1;
        frames.push_back(Frame{static_cast<double>(num) / v.fps, to_picture(frame, max_width), std::nullopt});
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
    const auto [energies, fps] = cycle_energy(video_path, cycle.start, cycle.end,
                                              {ENERGY_FRAME_WIDTH, ENERGY_FRAME_HEIGHT}, progress, cancel);
    const std::vector<double> valleys = valley_times(energies, fps, split_level);
    const std::vector<double> bounds = cycle_bounds(cycle.start, cycle.end, valleys, min_seg_sec);
    if (cancel && cancel()) throw MotionCancelled();
    std::vector<Frame> frames = extract_at(video_path, bounds_timestamps(bounds), max_width);
    for (Frame &f : frames) f.cycle_index = cycle.index;
    return cards_from_frames(bounds, frames);
}

} // namespace qor::vidwork
