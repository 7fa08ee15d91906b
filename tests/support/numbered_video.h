#pragma once
// Videos whose every frame carries its own number, drawn as black and white
// blocks (bit b of the index in column b, the inverted bits below as a
// check), so the picture that reaches a video sink tells which frame is shown.
// Header only: the core tests, which have no Qt Multimedia, share the support
// sources.
#include "test_support.h"

#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVideoFrame>

#include <algorithm>
#include <cmath>

namespace qortest {

inline constexpr int kFrameNumberBits = 8;
inline constexpr int kFrameNumberBlock = 32;

// -1 when the picture is not a clean frame number. A planar YUV picture is
// read from its luma plane: converting a camera's 1080p picture to an image
// on the GUI thread, inside the renderer's hand-over, would be load of the
// test's own that the program does not have.
inline int numberedFrameIndex(const QVideoFrame &frame) {
    constexpr int kBits = kFrameNumberBits;
    QVideoFrame copy(frame);
    switch (copy.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV422P: {
        if (!copy.map(QVideoFrame::ReadOnly)) return -1;
        const int w = copy.width(), h = copy.height();
        const uchar *luma = copy.bits(0);
        const int stride = copy.bytesPerLine(0);
        int value = 0;
        bool clean = luma && w >= kBits && h >= 2;
        for (int b = 0; clean && b < kBits; ++b) {
            const int x = (2 * b + 1) * w / (2 * kBits);
            const bool top = luma[(h / 4) * stride + x] > 128;
            const bool bottom = luma[(3 * h / 4) * stride + x] > 128;
            if (top == bottom) clean = false;
            if (top) value |= 1 << b;
        }
        copy.unmap();
        return clean ? value : -1;
    }
    default: break;
    }
    const QImage img = copy.toImage();
    if (img.isNull() || img.width() < kBits || img.height() < 2) return -1;
    int value = 0;
    for (int b = 0; b < kBits; ++b) {
        const int x = (2 * b + 1) * img.width() / (2 * kBits);
        const bool top = qGray(img.pixel(x, img.height() / 4)) > 128;
        const bool bottom = qGray(img.pixel(x, 3 * img.height() / 4)) > 128;
        if (top == bottom) return -1;
        if (top) value |= 1 << b;
    }
    return value;
}

// The ffmpeg filter that paints each frame's number on a black picture of
// kFrameNumberBits x 2 blocks.
inline QString numberedPicture() {
    const QString expr = QStringLiteral("255*mod(floor(N/pow(2\\,floor(X/%1)))+floor(Y/%1)\\,2)").arg(kFrameNumberBlock);
    return QStringLiteral("geq=lum='%1':cb=128:cr=128").arg(expr);
}
inline QString numberedSize() {
    return QStringLiteral("%1x%2").arg(kFrameNumberBits * kFrameNumberBlock).arg(2 * kFrameNumberBlock);
}

// Frame-numbered H.264 video of `seconds` at `rate` ("30000/1001" and so on).
// `frame_size` ("1920x1080") scales the blocks up as a camera's frame size;
// `gop`, when above 0, puts a keyframe every `gop` frames; `extra` goes to
// ffmpeg before the output.
inline bool writeNumberedVideo(const QString &path, const QString &rate, double seconds, bool with_audio,
                               const QString &frame_size = {}, int gop = 0, const QStringList &extra = {}) {
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=black:s=%1:r=%2:d=%3").arg(numberedSize(), rate).arg(seconds)};
    if (with_audio) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    }
    QString filter = numberedPicture();
    if (!frame_size.isEmpty())
        filter += QStringLiteral(",scale=%1:flags=neighbor").arg(QString(frame_size).replace(QLatin1Char('x'), QLatin1Char(':')));
    args << QStringLiteral("-vf") << filter << QStringLiteral("-c:v")
         << QStringLiteral("libx264") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-crf") << QStringLiteral("12") << QStringLiteral("-preset") << QStringLiteral("veryfast");
    if (gop > 0) args << QStringLiteral("-g") << QString::number(gop);
    if (with_audio) args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-shortest");
    args << extra << path;
    return runFfmpeg(args);
}

// Frame-numbered videos whose own clock does not start at their first
// picture, as cameras, phones and other tools write them.
enum class OffsetVideo {
    MpegTs,           // MPEG-2 in a transport stream at 29.97 fps: first picture at 1.43 s
    Mp4Lead,          // H.264 at 30 fps, made with a 1.5 s offset (an edit list with a lead-in)
    PhoneLead,        // a phone's 60 fps with wandering times, a 1.5 s offset and B-frames
    PhoneLeadNoB,     // the same without B-frames
    Phone,            // the same without the offset
    MovLead,          // a QuickTime file with a 0.5 s offset
    WebmLead,         // VP9 in WebM with a 0.5 s offset
};
struct OffsetVideoFile {
    OffsetVideo kind;
    const char *name;
    int frames;
};
inline OffsetVideoFile offsetVideo(OffsetVideo kind) {
    switch (kind) {
    case OffsetVideo::MpegTs: return {kind, "mpeg2.ts", 90};
    case OffsetVideo::Mp4Lead: return {kind, "lead.mp4", 90};
    case OffsetVideo::PhoneLead: return {kind, "phone_lead.mp4", 150};
    case OffsetVideo::PhoneLeadNoB: return {kind, "phone_lead_nob.mp4", 150};
    case OffsetVideo::Phone: return {kind, "phone.mp4", 150};
    case OffsetVideo::MovLead: return {kind, "lead.mov", 90};
    case OffsetVideo::WebmLead: return {kind, "lead.webm", 90};
    }
    return {kind, "", 0};
}
inline bool isPhoneVideo(OffsetVideo kind) {
    return kind == OffsetVideo::PhoneLead || kind == OffsetVideo::PhoneLeadNoB || kind == OffsetVideo::Phone;
}
// Where each picture of the file starts, in ms from the first, as the file
// stores it: ffprobe's packet times (to the microsecond), sorted, each then
// to the nearest ms. Empty when ffprobe fails.
inline QList<qint64> pictureStartsMs(const QString &path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-select_streams"),
                                        QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                        QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), path});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) return {};
    QList<qint64> us;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        // A transport stream's packets carry one more (empty) field.
        bool ok = false;
        const double s = line.split(',').first().trimmed().toDouble(&ok);
        if (ok) us << std::llround(s * 1e6);
    }
    std::sort(us.begin(), us.end());
    QList<qint64> ms;
    for (qint64 t : us) ms << static_cast<qint64>(std::nearbyint(static_cast<double>(t - us.first()) / 1000.0));
    return ms;
}
inline bool writeOffsetVideo(const QString &path, OffsetVideo kind) {
    const OffsetVideoFile v = offsetVideo(kind);
    const bool phone = isPhoneVideo(kind);
    const QString rate = kind == OffsetVideo::MpegTs ? QStringLiteral("30000/1001") : phone ? QStringLiteral("60") : QStringLiteral("30");
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=black:s=%1:r=%2").arg(numberedSize(), rate)};
    QString filter = numberedPicture() + QStringLiteral(",trim=end_frame=%1").arg(v.frames);
    // A phone's clock: frames wander up to 3 ms around k / 60 s.
    if (phone) filter += QStringLiteral(",settb=1/90000,setpts='(N/60+if(N\\,mod(N*7\\,13)-6\\,0)/2000)/TB'");
    args << QStringLiteral("-vf") << filter;
    switch (kind) {
    case OffsetVideo::MpegTs:
        args << QStringLiteral("-c:v") << QStringLiteral("mpeg2video") << QStringLiteral("-q:v") << QStringLiteral("2")
             << QStringLiteral("-f") << QStringLiteral("mpegts");
        break;
    case OffsetVideo::WebmLead:
        args << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-crf") << QStringLiteral("20")
             << QStringLiteral("-b:v") << QStringLiteral("0") << QStringLiteral("-deadline") << QStringLiteral("realtime")
             << QStringLiteral("-cpu-used") << QStringLiteral("8");
        break;
    default:
        if (phone)
            args << QStringLiteral("-fps_mode") << QStringLiteral("passthrough") << QStringLiteral("-enc_time_base")
                 << QStringLiteral("1/90000") << QStringLiteral("-video_track_timescale") << QStringLiteral("90000");
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-crf") << QStringLiteral("12")
             << QStringLiteral("-preset") << QStringLiteral("veryfast");
        if (kind == OffsetVideo::PhoneLeadNoB) args << QStringLiteral("-bf") << QStringLiteral("0");
        break;
    }
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    if (kind == OffsetVideo::Mp4Lead || kind == OffsetVideo::PhoneLead || kind == OffsetVideo::PhoneLeadNoB)
        args << QStringLiteral("-output_ts_offset") << QStringLiteral("1.5");
    if (kind == OffsetVideo::MovLead || kind == OffsetVideo::WebmLead)
        args << QStringLiteral("-output_ts_offset") << QStringLiteral("0.5");
    args << path;
    return runFfmpeg(args);
}

} // namespace qortest
