// Cutting one cycle into segment cards: the motion energy over a 60 s cycle
// of a 1080p30 H.264 video (one keyframe a second), the valley cut and the
// frames fetched for the cards, next to a plain OpenCV read of the same
// frames: every frame of the cycle read into a picture, once, in order (the
// card frames are among them, so a plain reader needs no second look). Both
// legs run in every iteration, their order swapped each time; the median of
// the iterations' ratios is the figure (goal: at most 1.3 on the wall clock),
// with the process's CPU time of all threads beside it, since a leg that
// spreads over more threads can look cheap on the wall clock alone.
//
// It runs twice: on the machine as it is, and again in a process of its own
// pinned to cores 0 and 1 while two busy loops run on those cores (a busy
// two-core laptop), which it starts and ends itself. Before the timing, the
// resident size around one cut (after a plain read of the video, as the
// program always reads a video before it cuts it) is printed: its peak above
// the size before, and what stays once the cards are gone.
//
//   bench_segments [--benchmark_...]
//   QOR_BENCH_VIDEO=/path/video.mp4 uses that video; otherwise one is made in
//   the temporary folder when it is missing and reused by later runs.
#include "app/vidwork/frame_sampler.h"

#include "bench_support.h"

#include <QCoreApplication>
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
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCycleStart = 0.0;
constexpr double kCycleEnd = 60.0;
constexpr double kWallGoal = 1.3;
constexpr double kCpuGoal = 1.6;
// Set in the environment of the pinned run.
constexpr char kPinnedVar[] = "QOR_BENCH_SEGMENTS_PINNED";
// The line by which the pinned run hands its figures to the first.
constexpr char kResultTag[] = "segments-result";

QString g_video;
std::vector<double> g_segments_s, g_plain_s, g_segments_cpu_s, g_plain_cpu_s;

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
    for (auto _ : st) {
        const bool segments_first = round++ % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            const double c0 = process_cpu_s();
            if ((k == 0) == segments_first) {
                const auto cards = qor::vidwork::select_cycle_segments(g_video, cycle, 5.0);
                g_segments_s.push_back(seconds_since(t0));
                g_segments_cpu_s.push_back(process_cpu_s() - c0);
                benchmark::DoNotOptimize(cards.size());
            } else {
                benchmark::DoNotOptimize(sequential_read(g_video));
                g_plain_s.push_back(seconds_since(t0));
                g_plain_cpu_s.push_back(process_cpu_s() - c0);
            }
        }
    }
    st.counters["ratio"] = qorbench::median_turn_ratio(g_segments_s, g_plain_s);
}
BENCHMARK(BM_SegmentsVsPlainRead)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

// One cut with the resident size around it; the cards it made, for the report.
void report_one_cut() {
    sequential_read(g_video);
    const long long before = qortest::statusKib("VmRSS");
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool peak_reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    size_t cards_n = 0, frames = 0, distinct = 0;
    long long peak = 0;
    {
        const auto cards = qor::vidwork::select_cycle_segments(g_video, {1, kCycleStart, kCycleEnd}, 5.0);
        peak = qortest::statusKib("VmHWM");
        std::vector<double> times;
        for (const auto &c : cards)
            for (const auto &f : c.frames) times.push_back(f.timestamp);
        std::sort(times.begin(), times.end());
        frames = times.size();
        distinct = static_cast<size_t>(std::unique(times.begin(), times.end()) - times.begin());
        cards_n = cards.size();
    }
    const long long after = qortest::statusKib("VmRSS");
    std::printf("one cut: %zu cards showing %zu frames (%zu distinct)\n", cards_n, frames, distinct);
    if (peak_reset)
        std::printf("resident size: %.0f MiB before the cut, peak %+.0f MiB, %+.0f MiB once the cards are gone\n",
                    static_cast<double>(before) / 1024.0, static_cast<double>(peak - before) / 1024.0,
                    static_cast<double>(after - before) / 1024.0);
    std::fflush(stdout);
}

struct Figures {
    double wall = 0.0; // median ratio of the turns
    double cpu = 0.0;
    double segments_s = 0.0, plain_s = 0.0; // medians, seconds
    int turns = 0;
};

Figures figures() {
    Figures f;
    f.wall = qorbench::median_turn_ratio(g_segments_s, g_plain_s);
    f.cpu = qorbench::median_turn_ratio(g_segments_cpu_s, g_plain_cpu_s);
    f.segments_s = qorbench::median(g_segments_s);
    f.plain_s = qorbench::median(g_plain_s);
    f.turns = static_cast<int>(g_plain_s.size());
    return f;
}

void print_figures(const char *condition, const Figures &f) {
    std::printf("%s: segment cards %.3f s, plain read %.3f s (medians of %d turns)\n", condition, f.segments_s,
                f.plain_s, f.turns);
    std::printf("%s: segments / plain read, wall %.3fx (goal <= %.1fx): %s; cpu %.3fx (goal <= %.1fx): %s\n",
                condition, f.wall, kWallGoal, qorbench::verdict(f.wall <= kWallGoal), f.cpu, kCpuGoal,
                qorbench::verdict(f.cpu <= kCpuGoal));
}

// The same measurement in a process of its own on cores 0 and 1, beside a busy
// loop on each of them. False when it could not be run.
bool run_pinned(int argc, char **argv, Figures &out) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("QOR_BENCH_VIDEO"), g_video);
    const auto output = qorbench::run_self_on_two_busy_cores(argc, argv, kPinnedVar, env);
    if (!output) return false;
    bool found = false;
    for (const QByteArray &line : output->split('\n')) {
        if (line.startsWith(kResultTag)) {
            const QList<QByteArray> v = line.split(' ');
            if (v.size() == 6) {
                out = {v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toDouble(), v[5].toInt()};
                found = true;
            }
        } else if (!line.isEmpty()) {
            std::printf("  | %s\n", line.constData());
        }
    }
    return found;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const bool pinned = qEnvironmentVariableIsSet(kPinnedVar);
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
    if (!pinned) report_one_cut();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_plain_s.empty()) return 0;
    const Figures here = figures();
    if (pinned) {
        std::printf("%s %.4f %.4f %.4f %.4f %d\n", kResultTag, here.wall, here.cpu, here.segments_s, here.plain_s,
                    here.turns);
        return 0;
    }
    qorbench::print_machine();
    std::printf("pinned to cores 0 and 1 beside a busy loop on each...\n");
    std::fflush(stdout);
    Figures two;
    const bool two_ran = run_pinned(argc, argv, two);
    print_figures("as the machine is", here);
    if (two_ran)
        print_figures("two busy cores", two);
    else
        std::printf("two busy cores: could not be run\n");
    const bool met = here.wall <= kWallGoal && two_ran && two.wall <= kWallGoal;
    std::printf("segments / plain read in both conditions (goal <= %.1fx): %s\n", kWallGoal, qorbench::verdict(met));
    return 0;
}
