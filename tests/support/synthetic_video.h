#pragma once
// Synthetic videos for the tests: frames painted by the test and encoded
// losslessly, so that what the motion code reads is exactly what was painted.
#include <QString>
#include <QtGlobal>

#include <functional>
#include <utility>
#include <vector>

class QTemporaryDir;
namespace cv {
class Mat;
}

namespace qortest {

struct VideoFormat {
    int width = 320;
    int height = 180;
    double fps = 30.0;
};

// Writes `frames` frames, each cleared to dark grey and then painted by
// `paint` (BGR), as FFV1 to `dir`/`name`.avi. Returns the file's path, or an
// empty text when ffmpeg failed.
QString writeVideo(const QTemporaryDir &dir, const QString &name, int frames,
                   const std::function<void(int frame, cv::Mat &bgr)> &paint, VideoFormat format = {});

// A bright square that moves 2 px a frame during bursts and stands still
// between them, turning round after every burst. A burst is (first frame,
// frames); the square moves between frame first and first + frames.
struct BlockBursts {
    std::vector<std::pair<int, int>> bursts;
    int x0 = 60;
    int y0 = 60;
    int size = 40;

    int x_at(int frame) const;
    void paint(int frame, cv::Mat &bgr) const;
};

// 40 s of work at 30 fps (kSevenCycleFrames frames): bursts of 2 s starting
// at 4.0, 10.0, 16.2, 22.0, 28.4 and 34.0 s, so seven motion cycles, the first
// and last cut off by the video's ends. The cycles between peaks last 6.0,
// 6.2, 5.8, 6.4 and 5.6 s: the median, and so the representative, cycle is
// unambiguously the second.
BlockBursts sevenCycleBursts();
inline constexpr int kSevenCycleFrames = 1200;

// Frame times as files from browsers and phones carry them.
enum class FrameTiming {
    WholeMilliseconds,  // WebM (VP9) at 30 fps: 0, 33, 67, 100 ms ...
    Jittered,           // MP4 at 30 fps, times off by up to 6 ms, stream rate 90000/1
    RateChange,         // MP4: 1 s at 30 fps, then 2 s at 25 fps
};
struct TimedVideo {
    FrameTiming timing;
    const char *name;  // file name, with the extension the timing needs
    int frames;
};
TimedVideo timedVideo(FrameTiming timing);
// Where frame k starts in the file, in ms (rounded to nearest).
qint64 timedFrameStartMs(FrameTiming timing, int k);
// Writes the video to `path`; its pictures are made by `picture`, an ffmpeg
// video filter on a black `size` source that may use the frame number N.
bool writeTimedVideo(const QString &path, FrameTiming timing, const QString &size, const QString &picture);

} // namespace qortest
