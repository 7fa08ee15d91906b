/*
 * Makes test videos through ffmpeg and supplies the figures to check them against. One path paints
 * raw frames with OpenCV and encodes them, with BlockBursts as a ready painter whose position can
 * be asked for any frame. The other lets ffmpeg draw the picture and set the frame times, which
 * timedFrameStartMs computes separately. Its formulas and the setpts expressions must therefore
 * change together.
 */
#include "synthetic_video.h"

#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace qortest {

// Returns the video's path, or an empty string when the raw file can't be opened or ffmpeg fails.
// FFV1 is lossless, so painted pixel values survive encoding.
QString writeVideo(const QTemporaryDir &dir, const QString &name, int frames,
                   const std::function<void(int, cv::Mat &)> &paint, VideoFormat format) {
    const QString raw = dir.filePath(name + QStringLiteral(".bgr"));
    QFile f(raw);
    if (!f.open(QIODevice::WriteOnly)) return {};
    cv::Mat frame(format.height, format.width, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        // The same Mat serves every frame, so without this reset earlier painting would show
        // through.
        frame.setTo(cv::Scalar(30, 30, 30));
        paint(i, frame);
        f.write(reinterpret_cast<const char *>(frame.data), static_cast<qint64>(frame.total() * frame.elemSize()));
    }
    f.close();
    const QString out = dir.filePath(name + QStringLiteral(".avi"));
    // Raw video has no header: pixel format, size and rate must come before -i to describe the
    // input.
    const bool ok = runFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                               QString::number(format.width) + QLatin1Char('x') + QString::number(format.height), "-r",
                               QString::number(format.fps), "-i", raw, "-c:v", "ffv1", "-pix_fmt", "bgr0", out});
    QFile::remove(raw);
    return ok ? out : QString();
}

// Computed from the frame number alone, at 2 pixels a frame, turning round after each burst. With
// bursts (120, 60) and (300, 60), frame 150 gives x0 + 60, frames 180 to 300 give x0 + 120, and
// frame 360 is back at x0. The early break needs bursts sorted by first frame.
int BlockBursts::x_at(int frame) const {
    int x = x0;
    int dir = 1;
    for (const auto &[first, len] : bursts) {
        if (frame <= first) break;
        x += dir * 2 * std::min(frame - first, len);
        dir = -dir;
    }
    return x;
}

void BlockBursts::paint(int frame, cv::Mat &bgr) const {
    cv::rectangle(bgr, cv::Rect(x_at(frame), y0, size, size), cv::Scalar(230, 230, 230), cv::FILLED);
}

BlockBursts sevenCycleBursts() {
    BlockBursts b;
    // The starts become frames 120, 300, 486, 660, 852 and 1020; an even number of equal bursts
    // ends at x0.
    for (int s : {40, 100, 162, 220, 284, 340}) b.bursts.emplace_back(3 * s, 60);
    return b;
}

TimedVideo timedVideo(FrameTiming timing) {
    switch (timing) {
    case FrameTiming::WholeMilliseconds: return {timing, "ms30.webm", 90};
    case FrameTiming::Jittered: return {timing, "jitter30.mp4", 90};
    case FrameTiming::RateChange: return {timing, "rate30to25.mp4", 80};
    }
    return {timing, "", 0};
}

namespace {
// The wander of the jittered file, in whole ms from -6 to 6; none on frame 0.
int jitter_ms(int k) { return k == 0 ? 0 : (k * 7) % 13 - 6; }
} // namespace

qint64 timedFrameStartMs(FrameTiming timing, int k) {
    switch (timing) {
    case FrameTiming::WholeMilliseconds: return std::llround(k * 1000.0 / 30.0);
    // Frame 1 wanders by 7 % 13 - 6 = 1 ms, so 33.33 becomes 34.33 and rounds to 34.
    case FrameTiming::Jittered: return std::llround(k * 1000.0 / 30.0 + jitter_ms(k));
    case FrameTiming::RateChange: return k < 30 ? std::llround(k * 1000.0 / 30.0) : 1000 + 40 * (k - 30);
    }
    return 0;
}

bool writeTimedVideo(const QString &path, FrameTiming timing, const QString &size, const QString &picture) {
    const TimedVideo v = timedVideo(timing);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=black:s=%1:r=30").arg(size)};
    // The colour source has no end of its own; the trim is what stops ffmpeg.
    QString filter = picture + QStringLiteral(",trim=end_frame=%1").arg(v.frames);
    switch (timing) {
    case FrameTiming::WholeMilliseconds:
        args << QStringLiteral("-vf") << filter << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9")
             << QStringLiteral("-crf") << QStringLiteral("20") << QStringLiteral("-b:v") << QStringLiteral("0")
             << QStringLiteral("-deadline") << QStringLiteral("realtime") << QStringLiteral("-cpu-used")
             << QStringLiteral("8");
        break;
    case FrameTiming::Jittered:
    case FrameTiming::RateChange:
        // Times set in a 1/90000 base and kept as they are, as a phone
        // writes them.
        filter += timing == FrameTiming::Jittered
                      ? QStringLiteral(",settb=1/90000,setpts='(N/30+if(N\\,mod(N*7\\,13)-6\\,0)/1000)/TB'")
                      : QStringLiteral(",settb=1/90000,setpts='if(lt(N\\,30)\\,N/30\\,1+(N-30)/25)/TB'");
        // Passthrough keeps ffmpeg from duplicating or dropping frames to even out the rate, and
        // the 1/90000 bases keep the uneven times from being rounded to a coarser clock.
        args << QStringLiteral("-vf") << filter << QStringLiteral("-fps_mode") << QStringLiteral("passthrough")
             << QStringLiteral("-enc_time_base") << QStringLiteral("1/90000") << QStringLiteral("-video_track_timescale")
             << QStringLiteral("90000") << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-crf")
             << QStringLiteral("12") << QStringLiteral("-preset") << QStringLiteral("veryfast");
        break;
    }
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << path;
    return runFfmpeg(args);
}

} // namespace qortest
