// Motion speed over a 60 s 1080p30 H.264 video (one keyframe a second), each
// against a plain OpenCV loop over the same file in the same run, the order
// of the legs turned round every iteration; the median of the iterations'
// ratios is printed at the end with the lowest and highest, and the goal.
//
//  - Auto Classify's whole work on one unit (extract_motion_only: the energy
//    pass and the cycle detection as the program runs them) against a plain
//    read of every frame (goal: at most 1.25x). The two scans run one after
//    the other, each with a read of its own, are timed beside them: what
//    Auto Classify did before it fed both from one read.
//  - The cycle detection alone against a loop that only grabs every frame
//    and decodes the sampled ones at the same frame step (goal: at most
//    1.25x; it does all that loop does and more, so a ratio under 1 is
//    noise, and enough iterations keep the median clear of it).
//
//   bench_motion [--benchmark_...]
//   QOR_BENCH_VIDEO=/path/video.mp4 reuses a video instead of making one.
#include "app/vidwork/classification.h"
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

// A plain read of the file: every frame decoded into a picture.
long long plain_read(const QString &path) {
    cv::VideoCapture cap(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG);
    cap.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    cv::Mat frame;
    long long frames = 0;
    while (cap.read(frame)) ++frames;
    return frames;
}

double g_classify_s = 0.0;
double g_two_reads_s = 0.0;
double g_read_s = 0.0;
std::vector<double> g_classify_ratios;  // Auto Classify / plain read
std::vector<double> g_two_reads_ratios; // the two scans apart / plain read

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

void BM_AutoClassifyVsPlainRead(benchmark::State &st) {
    namespace vw = qor::vidwork;
    int round = 0;
    double classify = 0.0, two_reads = 0.0, read = 0.0;
    g_classify_ratios.clear();
    g_two_reads_ratios.clear();
    for (auto _ : st) {
        const int first = round++ % 3;
        double c = 0.0, t = 0.0, p = 0.0;
        for (int leg = 0; leg < 3; ++leg) {
            const auto t0 = Clock::now();
            switch ((first + leg) % 3) {
            case 0: {
                auto r = vw::extract_motion_only(g_video, QStringLiteral("unit"), nullptr, 0, vw::DEFAULT_SPLIT_LEVEL);
                benchmark::DoNotOptimize(r);
                c = seconds_since(t0);
                break;
            }
            case 1: {
                const vw::SplitLevelValues level = vw::split_level_values(vw::DEFAULT_SPLIT_LEVEL);
                auto e = vw::extract_motion_energy(g_video, std::nullopt, 0);
                auto d = vw::detect_cycles(g_video, std::nullopt, level.cycle_smoothing);
                benchmark::DoNotOptimize(e);
                benchmark::DoNotOptimize(d);
                t = seconds_since(t0);
                break;
            }
            default:
                benchmark::DoNotOptimize(plain_read(g_video));
                p = seconds_since(t0);
            }
        }
        classify += c;
        two_reads += t;
        read += p;
        if (p > 0) {
            g_classify_ratios.push_back(c / p);
            g_two_reads_ratios.push_back(t / p);
        }
    }
    const double n = static_cast<double>(st.iterations());
    g_classify_s = classify / n;
    g_two_reads_s = two_reads / n;
    g_read_s = read / n;
    st.counters["classify_s"] = g_classify_s;
    st.counters["two_reads_s"] = g_two_reads_s;
    st.counters["read_s"] = g_read_s;
    st.counters["ratio"] = median(g_classify_ratios);
}
BENCHMARK(BM_AutoClassifyVsPlainRead)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(6);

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
    if (g_read_s > 0 && !g_classify_ratios.empty()) {
        const double ratio = median(g_classify_ratios);
        const auto [lo, hi] = std::minmax_element(g_classify_ratios.begin(), g_classify_ratios.end());
        std::printf("Auto Classify %.3f s, the two scans with a read each %.3f s, plain OpenCV read %.3f s per pass\n",
                    g_classify_s, g_two_reads_s, g_read_s);
        std::printf("the two scans with a read each / plain read, median of %zu: %.3fx\n", g_two_reads_ratios.size(),
                    median(g_two_reads_ratios));
        std::printf("Auto Classify / plain read, median of %zu: %.3fx (lowest %.3f, highest %.3f; goal <= 1.25x): %s\n",
                    g_classify_ratios.size(), ratio, *lo, *hi, ratio <= 1.25 ? "met" : "NOT met");
    }
    return 0;
}
