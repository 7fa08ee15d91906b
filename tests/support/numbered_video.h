#pragma once
// Videos whose every frame carries its own number, drawn as black and white
// blocks (bit b of the index in column b, the inverted bits below as a
// check), so the picture that reaches a video sink tells which frame is shown.
// Header only: the core tests, which have no Qt Multimedia, share the support
// sources.
#include "test_support.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVideoFrame>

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

} // namespace qortest
