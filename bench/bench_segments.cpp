// Cutting one cycle into segment cards: the motion energy over a 60 s cycle
// of a 1080p30 H.264 video (one keyframe a second), the valley cut and the
// frames fetched for the cards, next to a plain OpenCV read of the same
// frames: every frame of the cycle read into a picture, once, in order (the
// card frames are among them, so a plain reader needs no second look). Both
// legs run in every iteration, their order swapped each time, and the ratio
// of the summed times is printed at the end: wall time (goal: at most 1.3)
// and the process's CPU time, all threads (goal: at most 1.6), since a leg
// that spreads over more threads can look cheap on the wall clock alone.
//
//   bench_segments [--benchmark_...]
//   QOR_BENCH_VIDEO=/path/video.mp4 uses that video; otherwise one is made in
//   the temporary folder when it is missing and reused by later runs.
#include "app/vidwork/frame_sampler.h"

#include "bench_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCycleStart = 0.0;
constexpr double kCycleEnd = 60.0;

QString g_video;
double g_segments_s = 0.0;
double g_plain_s = 0.0;
double g_segments_cpu_s = 0.0;
double g_plain_cpu_s = 0.0;
// What one cut made before timing shows.
size_t g_cards = 0;
size_t g_frames = 0;
size_t g_distinct = 0;

// Every frame of the cycle read into a picture, once, in order.
long long sequential_read(const QString &path) {
    cv::VideoCapture cap(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG);
    cap.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    const double fps = cap.get(cv::CAP_PROP_FPS);
    const long long first = static_cast<long long>(kCycleStart * fps);
    const long long last = static_cast<long long>(kCycleEnd * fps);
    if (first > 0) cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(first));
    cv::Mat frame;
    long long read = 0;
    for (long long n = first; n <= last && cap.read(frame); ++n) ++read;
    return read;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CPU time of the whole process (every thread), seconds.
double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_SegmentsVsPlainRead(benchmark::State &st) {
    const qor::vidwork::Cycle cycle{1, kCycleStart, kCycleEnd};
    int round = 0;
    double segments = 0.0;
    double plain = 0.0;
    double segments_cpu = 0.0;
    double plain_cpu = 0.0;
    for (auto _ : st) {
        const bool segments_first = round++ % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            const double c0 = process_cpu_s();
            if ((k == 0) == segments_first) {
                const auto cards = qor::vidwork::select_cycle_segments(g_video, cycle, 5.0);
                segments += seconds_since(t0);
                segments_cpu += process_cpu_s() - c0;
                benchmark::DoNotOptimize(cards.size());
            } else {
                benchmark::DoNotOptimize(sequential_read(g_video));
                plain += seconds_since(t0);
                plain_cpu += process_cpu_s() - c0;
            }
        }
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["segments_s"] = segments / n;
    st.counters["plain_s"] = plain / n;
    st.counters["ratio"] = plain > 0 ? segments / plain : 0.0;
    g_segments_s = segments / n;
    g_plain_s = plain / n;
    g_segments_cpu_s = segments_cpu / n;
    g_plain_cpu_s = plain_cpu / n;
}
BENCHMARK(BM_SegmentsVsPlainRead)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(4);

} // namespace

int main(int argc, char **argv) {
    const QByteArray env = qgetenv("QOR_BENCH_VIDEO");
    if (!env.isEmpty()) {
        g_video = QString::fromLocal8Bit(env);
    } else {
        g_video = QDir(QDir::tempPath()).filePath(QStringLiteral("qor_bench_segments_60s_1080p30.mp4"));
        if (!QFileInfo(g_video).isFile() || QFileInfo(g_video).size() == 0) {
            std::printf("making the 60 s 1080p30 video...\n");
            std::fflush(stdout);
            if (!qorbench::make_burst_video(g_video)) {
                QFile::remove(g_video);
                std::fprintf(stderr, "ffmpeg could not make the video\n");
                return 1;
            }
        }
    }
    {
        const auto cards = qor::vidwork::select_cycle_segments(g_video, {1, kCycleStart, kCycleEnd}, 5.0);
        std::vector<double> times;
        for (const auto &c : cards)
            for (const auto &f : c.frames) times.push_back(f.timestamp);
        std::sort(times.begin(), times.end());
        g_frames = times.size();
        g_distinct = static_cast<size_t>(std::unique(times.begin(), times.end()) - times.begin());
        g_cards = cards.size();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_plain_s > 0) {
        const double ratio = g_segments_s / g_plain_s;
        std::printf("segment cards %.3f s (%zu cards showing %zu frames, %zu distinct) per pass\n", g_segments_s,
                    g_cards, g_frames, g_distinct);
        std::printf("plain read of the cycle's frames %.3f s per pass\n", g_plain_s);
        std::printf("segments / plain read, wall: %.3fx (goal <= 1.3x): %s\n", ratio, ratio <= 1.3 ? "met" : "NOT met");
        const double cpu_ratio = g_plain_cpu_s > 0 ? g_segments_cpu_s / g_plain_cpu_s : 0.0;
        std::printf("segments / plain read, cpu: %.3fx (%.3f s against %.3f s; goal <= 1.6x): %s\n", cpu_ratio,
                    g_segments_cpu_s, g_plain_cpu_s, cpu_ratio <= 1.6 ? "met" : "NOT met");
    }
    return 0;
}
