// Motion-cycle detection speed: the whole detection over a 60 s 1080p30 H.264
// video (one keyframe a second), next to a plain OpenCV loop that only grabs
// every frame and decodes the sampled ones at the same frame step. Both run
// in every iteration, their order swapped each time. The median of the
// iterations' ratios is printed at the end (goal: at most 1.25), with the
// lowest and highest: the detection does all that the plain loop does and
// more, so a ratio under 1 is noise, and enough iterations keep the median
// clear of it.
//
//   bench_motion [--benchmark_...]
//   QOR_BENCH_VIDEO=/path/video.mp4 reuses a video instead of making one.
#include "app/vidwork/motion.h"

#include "bench_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using qorbench::median;

using Clock = std::chrono::steady_clock;

QString g_video;
double g_detect_s = 0.0;
double g_plain_s = 0.0;
std::vector<double> g_ratios; // detection / plain loop, one per iteration

// What the detection has to do at the least: every frame grabbed, the
// sampled ones decoded into pictures.
long long plain_loop(const QString &path) {
    cv::VideoCapture cap(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG);
    cap.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    const int step = qor::vidwork::motion_frame_step(cap.get(cv::CAP_PROP_FPS));
    cv::Mat frame;
    long long grabbed = 0;
    long long decoded = 0;
    while (cap.grab()) {
        if (grabbed % step == 0) {
            if (!cap.retrieve(frame)) break;
            ++decoded;
        }
        ++grabbed;
    }
    return decoded;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_DetectionVsPlainLoop(benchmark::State &st) {
    int round = 0;
    double detect = 0.0;
    double plain = 0.0;
    g_ratios.clear();
    for (auto _ : st) {
        const bool detect_first = round++ % 2 == 0;
        double d = 0.0;
        double p = 0.0;
        for (int leg = 0; leg < 2; ++leg) {
            const auto t0 = Clock::now();
            if ((leg == 0) == detect_first) {
                auto r = qor::vidwork::detect_cycles(g_video, std::nullopt, 0.5);
                benchmark::DoNotOptimize(r);
                d = seconds_since(t0);
            } else {
                benchmark::DoNotOptimize(plain_loop(g_video));
                p = seconds_since(t0);
            }
        }
        detect += d;
        plain += p;
        if (p > 0) g_ratios.push_back(d / p);
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["detect_s"] = detect / n;
    st.counters["plain_s"] = plain / n;
    st.counters["ratio"] = median(g_ratios);
    g_detect_s = detect / n;
    g_plain_s = plain / n;
}
BENCHMARK(BM_DetectionVsPlainLoop)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(11);

} // namespace

int main(int argc, char **argv) {
    std::unique_ptr<QTemporaryDir> tmp;
    const QByteArray env = qgetenv("QOR_BENCH_VIDEO");
    if (!env.isEmpty()) {
        g_video = QString::fromLocal8Bit(env);
    } else {
        tmp = std::make_unique<QTemporaryDir>();
        g_video = tmp->filePath(QStringLiteral("line_60s_1080p30.mp4"));
        std::printf("making the 60 s 1080p30 video...\n");
        std::fflush(stdout);
        if (!qorbench::make_burst_video(g_video)) {
            std::fprintf(stderr, "ffmpeg could not make the video\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_plain_s > 0) {
        const double ratio = median(g_ratios);
        const auto [lo, hi] = std::minmax_element(g_ratios.begin(), g_ratios.end());
        std::printf("detection %.3f s, plain grab/decode loop %.3f s per pass\n", g_detect_s, g_plain_s);
        std::printf("detection / plain loop, median of %zu: %.3fx (lowest %.3f, highest %.3f; goal <= 1.25x): %s\n",
                    g_ratios.size(), ratio, *lo, *hi, ratio <= 1.25 ? "met" : "NOT met");
        if (ratio < 1.0) std::printf("a median under 1 is noise: the machine was too busy for a clean measurement\n");
    }
    return 0;
}
