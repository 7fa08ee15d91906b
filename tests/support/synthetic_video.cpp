#include "synthetic_video.h"

#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace qortest {

QString writeVideo(const QTemporaryDir &dir, const QString &name, int frames,
                   const std::function<void(int, cv::Mat &)> &paint, VideoFormat format) {
    const QString raw = dir.filePath(name + QStringLiteral(".bgr"));
    QFile f(raw);
    if (!f.open(QIODevice::WriteOnly)) return {};
    cv::Mat frame(format.height, format.width, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        frame.setTo(cv::Scalar(30, 30, 30));
        paint(i, frame);
        f.write(reinterpret_cast<const char *>(frame.data), static_cast<qint64>(frame.total() * frame.elemSize()));
    }
    f.close();
    const QString out = dir.filePath(name + QStringLiteral(".avi"));
    const bool ok = runFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                               QString::number(format.width) + QLatin1Char('x') + QString::number(format.height), "-r",
                               QString::number(format.fps), "-i", raw, "-c:v", "ffv1", "-pix_fmt", "bgr0", out});
    QFile::remove(raw);
    return ok ? out : QString();
}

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
    for (int s : {40, 100, 162, 220, 284, 340}) b.bursts.emplace_back(3 * s, 60);
    return b;
}

} // namespace qortest
