#pragma once
#include "../tests/support/proc_status.h"
// What the benchmarks share: the folder they write to, medians of
// interleaved turns, the verdict line, the synthetic 1080p video and work
// rows.
#include "app/models/work_row.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorbench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The median of the per-turn ratios program[i] / baseline[i]; turns whose
// baseline took no time are left out.
inline double median_turn_ratio(const std::vector<double> &program, const std::vector<double> &baseline) {
    std::vector<double> turns;
    for (size_t i = 0; i < program.size() && i < baseline.size(); ++i)
        if (baseline[i] > 0) turns.push_back(program[i] / baseline[i]);
    return median(std::move(turns));
}

template <class F> double seconds_of(F &&f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline const char *verdict(bool met) { return met ? "met" : "NOT met"; }

// The machine many users time their work on: a two-core laptop that is busy
// with something else. A benchmark runs itself again in a child process
// pinned to cores 0 and 1 while a busy loop runs on each of them; the child
// knows it is that run by `marker_var` in its environment.
inline bool pin_to_cores(std::initializer_list<int> cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// Two processes that keep cores 0 and 1 busy for as long as this lives.
class TwoBusyCores {
public:
    TwoBusyCores() {
        for (int core : {0, 1}) {
            const pid_t pid = fork();
            if (pid == 0) {
                pin_to_cores({core});
                for (;;) asm volatile("");
            }
            loops_.push_back(pid);
        }
    }
    ~TwoBusyCores() {
        for (pid_t pid : loops_) {
            if (pid <= 0) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    TwoBusyCores(const TwoBusyCores &) = delete;
    TwoBusyCores &operator=(const TwoBusyCores &) = delete;

private:
    std::vector<pid_t> loops_;
};

// Runs this program again with the same arguments, pinned to cores 0 and 1
// beside two busy loops, with `marker_var` and `env` added to its
// environment; its standard output, or nothing when it could not run or
// failed. Its standard error passes through.
inline std::optional<QByteArray> run_self_on_two_busy_cores(int argc, char **argv, const char *marker_var,
                                                            const QProcessEnvironment &env = {}) {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) return std::nullopt;
    QProcess child;
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(QString::fromLatin1(marker_var), QStringLiteral("1"));
    for (const QString &key : env.keys()) all.insert(key, env.value(key));
    child.setProcessEnvironment(all);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setChildProcessModifier([] { pin_to_cores({0, 1}); });
    bool finished = false;
    {
        TwoBusyCores busy;
        child.start(QCoreApplication::applicationFilePath(), args);
        finished = child.waitForFinished(-1);
    }
    if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) return std::nullopt;
    return child.readAllStandardOutput();
}

// The machine's cores and load, for the report.
inline void print_machine() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("machine: %ld cores, load %.1f %.1f %.1f\n", sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
    std::fflush(stdout);
}

// The folder a benchmark writes its files to: QOR_BENCH_DIR when set (a
// memory-backed folder shows what a disk's sync hides), else a temporary
// folder removed at the end.
struct BenchDir {
    BenchDir() {
        const QByteArray env = qgetenv("QOR_BENCH_DIR");
        if (env.isEmpty()) {
            tmp = std::make_unique<QTemporaryDir>();
            path = tmp->path();
        } else {
            path = QString::fromLocal8Bit(env);
            QDir().mkpath(path);
        }
    }
    std::unique_ptr<QTemporaryDir> tmp;
    QString path;
};

// A 1080p30 H.264 video of a moving test picture with a block that sweeps
// across it in bursts and rests between them (a keyframe a second, as
// cameras write them), so that motion code has motion and pauses to work on.
inline bool make_burst_video(const QString &path, int seconds = 60) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc2=s=1920x1080:r=30:d=") + QString::number(seconds), QStringLiteral("-vf"),
             QStringLiteral("drawbox=x='mod(t*400,1600)':y=300:w=300:h=300:color=white:t=fill:enable='lt(mod(t,6),2)'"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
             QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The work rows of synthetic unit number `u`: back-to-back rows of 0.5 to
// 0.86 s, `per_cycle` to a cycle, VA/BVA/NVA in turn, with the given texts
// (`element` gets the row's place in its cycle appended).
inline qor::WorkRows synthetic_rows(const QString &unit, int u, int count, int per_cycle,
                                                const QString &element, const QString &motion) {
    static const char *types[] = {"VA", "BVA", "NVA"};
    qor::WorkRows rows;
    rows.reserve(static_cast<size_t>(count));
    double t = 0.0;
    for (int i = 0; i < count; ++i) {
        qor::WorkRow r;
        r.unit = unit;
        r.cycle = i / per_cycle + 1;
        r.work_element = element + QLatin1Char(' ') + QString::number(i % per_cycle);
        r.unit_motion = motion;
        r.interval = 0.5 + 0.01 * ((i * 7 + u) % 37);
        r.start = t;
        r.end = t + r.interval;
        r.type = QString::fromLatin1(types[i % 3]);
        t = r.end;
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace qorbench
