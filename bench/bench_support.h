#pragma once
// What the benchmarks share: the folder they write to, medians of
// interleaved turns, the verdict line, the synthetic 1080p video and work
// rows.
#include "app/models/work_row.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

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
