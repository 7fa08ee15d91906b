// The face mosaic of a 30 s 720p30 video (a portrait sliding over a moving
// test pattern) against the ffmpeg program re-encoding the same video with the
// same encoder settings. Both run in every iteration, in alternating order, so
// load on the machine falls on both alike; the counters give each side's
// seconds per video and mosaic_over_ffmpeg, the ratio of the two.
//
//   bench_face_mosaic [--benchmark_...]
#include "app/vidwork/face_mosaic.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <clocale>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Waits without a time limit. A program that cannot be started, a crash and a nonzero exit code
// all come back as false; the exit status is tested first because the code means nothing after a
// crash. The -y option keeps ffmpeg from asking before it overwrites a file.
bool run_ffmpeg(const QStringList &args) {
    QProcess p;
    QStringList full{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y")};
    full += args;
    p.start(QStringLiteral("ffmpeg"), full);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The portrait, 360 wide, moves 60 pixels a second from x = 40 and jumps back every 840 pixels, at
// 14 s and 28 s. Its right edge stays below 1240, inside the 1280 wide picture. The still image
// loops without end, so shortest and the limit of 900 frames (30 s at 30 fps) end the video.
bool make_video(const QString &path) {
    const QString face = QStringLiteral(QOR_SOURCE_ROOT "/tests/data/faces/grace_hopper.jpg");
    return run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc2=s=1280x720:r=30:d=30"), QStringLiteral("-loop"), QStringLiteral("1"),
                       QStringLiteral("-i"), face, QStringLiteral("-filter_complex"),
                       QStringLiteral("[1:v]scale=360:-2[f];[0:v][f]overlay=x='40+mod(t*60\\,840)':y=120:shortest=1"),
                       QStringLiteral("-frames:v"), QStringLiteral("900"), QStringLiteral("-c:v"),
                       QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                       QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-pix_fmt"),
                       QStringLiteral("yuv420p"), path});
}

// The encoder settings of the mosaic's "quality" profile at 30 fps, applied
// to the decoded source instead of to raw frames from a pipe.
bool reencode(const QString &src, const QString &dst) {
    // The pad filter rounds odd sizes up to even ones, which yuv420p needs; 1280x720 passes
    // unchanged. Key frames come every 15 frames, half a second at 30 fps, with none added at
    // scene cuts.
    return run_ffmpeg({QStringLiteral("-i"), src, QStringLiteral("-an"), QStringLiteral("-vf"),
                       QStringLiteral("pad=ceil(iw/2)*2:ceil(ih/2)*2"), QStringLiteral("-c:v"),
                       QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("medium"),
                       QStringLiteral("-crf"), QStringLiteral("20"), QStringLiteral("-g"), QStringLiteral("15"),
                       QStringLiteral("-keyint_min"), QStringLiteral("15"), QStringLiteral("-sc_threshold"),
                       QStringLiteral("0"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), dst});
}

void BM_FaceMosaic720p30s(benchmark::State &state) {
    QTemporaryDir dir;
    const QString src = dir.path() + QStringLiteral("/line.mp4");
    if (!make_video(src)) {
        state.SkipWithError("could not make the source video");
        return;
    }
    const QString model = qor::vidwork::get_model_path();
    const QString mosaic_out = dir.path() + QStringLiteral("/line_mosaic.mp4");
    const QString plain_out = dir.path() + QStringLiteral("/line_plain.mp4");
    double mosaic_s = 0.0;
    double ffmpeg_s = 0.0;
    int round = 0;
    for (auto _ : state) {
        auto mosaic = [&]() {
            // The old output is removed before the clock starts, so deleting it is not counted;
            // the same holds for the ffmpeg side.
            QFile::remove(mosaic_out);
            const auto t0 = Clock::now();
            const bool ok = qor::vidwork::mosaic_video(src, mosaic_out, model, QStringLiteral("quality"));
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            mosaic_s += s;
            return ok;
        };
        auto plain = [&]() {
            QFile::remove(plain_out);
            const auto t0 = Clock::now();
            const bool ok = reencode(src, plain_out);
            ffmpeg_s += std::chrono::duration<double>(Clock::now() - t0).count();
            return ok;
        };
        // mosaic_s is a running total, so the iteration's own time is the difference: 12 s before
        // and 25 s after would report 13 s.
        const double before = mosaic_s;
        // Even rounds start with the mosaic, odd ones with ffmpeg. If the first of the pair fails,
        // the second is not run.
        const bool ok = (round % 2 == 0) ? (mosaic() && plain()) : (plain() && mosaic());
        ++round;
        if (!ok) {
            state.SkipWithError("a run failed");
            // Leaves before the counters are set, so a failed run reports no averages or ratio.
            return;
        }
        state.SetIterationTime(mosaic_s - before);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["mosaic_s"] = mosaic_s / n;
    state.counters["ffmpeg_s"] = ffmpeg_s / n;
    state.counters["mosaic_over_ffmpeg"] = ffmpeg_s > 0.0 ? mosaic_s / ffmpeg_s : 0.0;
    std::printf("face mosaic %.2f s, ffmpeg re-encode %.2f s per video: ratio %.2f\n", mosaic_s / n, ffmpeg_s / n,
                ffmpeg_s > 0.0 ? mosaic_s / ffmpeg_s : 0.0);
}
// Two iterations give each order one turn. The reported time is the mosaic's alone; ffmpeg's
// appears in the counters.
BENCHMARK(BM_FaceMosaic720p30s)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    // Fixes the decimal point for the C library's number formatting and parsing.
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before the long encoding runs begin.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
