#include "app/vidwork/stream_info.h"

#include "app/test_probe.h"
#include "app/vidwork/frame_reader.h"

#include <QFile>
#include <cmath>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

namespace qor::vidwork {

namespace {

TestProbe<> &read_probe() {
    static TestProbe<> probe;
    return probe;
}

} // namespace

void set_stream_info_read_probe(std::function<void()> probe) {
    read_probe().set(std::move(probe));
}

std::optional<StreamInfo> read_stream_info(const QString &path) {
    const QString key = stream_path(path);
    if (key.isEmpty()) return std::nullopt;
    read_probe().run();
    try {
        const std::string name = QFile::encodeName(key).toStdString();
        // FFmpeg when OpenCV has it: the other backends are slow to give up
        // on a file they cannot read.
        const int api = cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY;
        cv::VideoCapture cap;
        if (!cap.open(name, api)) return std::nullopt;
        // Width and height as stored; the turn players apply is read apart.
        cap.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
        StreamInfo info;
        info.fps = cap.get(cv::CAP_PROP_FPS);
        info.width = cap.get(cv::CAP_PROP_FRAME_WIDTH);
        info.height = cap.get(cv::CAP_PROP_FRAME_HEIGHT);
        info.rotation = stream_turn_degrees(cap.get(cv::CAP_PROP_ORIENTATION_META));
        cap.release();
        return info;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace qor::vidwork
