/*
 * Checks how text printed by ffprobe becomes the times a player works with. Tables of short inputs
 * go through the parsers for packet times, container start, decoded pictures and stream claims,
 * while FrameTimes is built directly to check nearest frames, seek points and the fit to a fixed
 * frame rate. Two tests make real videos in a temporary folder and read them back through the
 * functions that take a path and a cancel flag. Failed reads come back as an empty optional, which
 * the tables write as -1.
 */
#include "app/vidwork/frame_times.h"
#include "synthetic_video.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

using namespace qor::vidwork;

namespace {

// Turns an empty optional into the list {-1}, so one comparison covers both outcomes. A parsed
// list cannot look the same, because its times count from the first frame at 0.
QList<qint64> starts_of(const std::optional<FrameTimes> &t) { return t ? t->starts() : QList<qint64>{-1}; }

// The result is sorted and in milliseconds: 0.066667 s becomes 67 and comes before 0.100000,
// although it is listed after it. With a first frame at 1.400000, a packet at 1.440000 reads as
// 40. A packet at a negative time is left out, but one with no time at all makes the whole input
// unreadable, since skipping it would shift the numbers of the frames behind it.
TEST(FrameTimes, PacketTimesFromProbe) {
    const struct {
        const char *what;
        QByteArray csv;
        QList<qint64> starts;  // {-1}: unreadable
    } cases[] = {
        {"B-frames come in decode order", "0.000000,K__\n0.100000,___\n0.033333,___\n0.066667,___\n",
         {0, 33, 67, 100}},
        {"a packet the edit list drops is no frame", "-0.033333,KD_\n0.000000,___\n0.033333,___\n", {0, 33}},
        {"times count from the first frame", "1.400000,K_\n1.440000,__\n1.480000,__\n", {0, 40, 80}},
        {"whole milliseconds", "0.000000,K_\n0.033000,__\n0.067000,__\n0.100000,__\n", {0, 33, 67, 100}},
        {"blank lines and CRLF", "0.000000,K_\r\n\r\n0.040000,__\r\n", {0, 40}},
        {"a packet without a time", "0.000000,K_\nN/A,__\n", {-1}},
        {"no packets", "", {-1}},
        {"not a number", "nan,K_\n", {-1}},
    };
    for (const auto &c : cases) EXPECT_EQ(starts_of(parse_packet_times(c.csv)), c.starts) << c.what;
}

TEST(FrameTimes, NearestFramesAndSeekPoints) {
    // A phone's 30 fps: frames wander a few ms around k x 33.3.
    const FrameTimes t({0, 34, 61, 104, 128, 170});
    EXPECT_EQ(t.count(), 6);
    // Times outside the list clamp to its ends: -5 gives frame 0 and 500 gives frame 5 from all
    // three queries. In between, the one-sided queries bracket the time, so 47.5 between 34 and 61
    // gives 1 and 2. Several rows are exact halves: 17 lies midway between 0 and 34, 82.5 between
    // 61 and 104, and 116 between 104 and 128.
    const struct {
        double ms;
        qsizetype nearest, before, after;
    } cases[] = {
        {-5, 0, 0, 0},    {0, 0, 0, 0},     {16, 0, 0, 1},    {17, 0, 0, 1},   {18, 1, 0, 1},
        {34, 1, 1, 1},    {47.5, 2, 1, 2},  {82.5, 2, 2, 3},  {116, 4, 3, 4},   {116.5, 4, 3, 4}, {500, 5, 5, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(t.nearest(c.ms), c.nearest) << c.ms;
        EXPECT_EQ(t.at_or_before(c.ms), c.before) << c.ms;
        EXPECT_EQ(t.at_or_after(c.ms), c.after) << c.ms;
    }
    // An exact half goes to the even frame, as on the grid.
    EXPECT_EQ(FrameTimes({0, 33, 67}).nearest(50), 2);
    // 83.5 is midway between 67 (frame 2) and 100 (frame 3), so this tie goes down, where the one
    // above goes up from frame 1 to 2.
    EXPECT_EQ(FrameTimes({0, 33, 67, 100}).nearest(83.5), 2);
    // The seek point of a frame is inside it, as far from both ends as it gets.
    EXPECT_EQ(t.middle(0), 17);
    // (61 + 104) / 2 is 82.5, which is cut to 82.
    EXPECT_EQ(t.middle(2), 82);
    // 170 + (170 - 128) / 2 = 191.
    EXPECT_EQ(t.middle(5), 191);  // the last: half the gap before it on
    // Frame numbers out of range clamp to the first or last frame, so they still give a valid
    // start.
    EXPECT_EQ(t.start(-3), 0);
    EXPECT_EQ(t.start(99), 170);
    // The constructor sorts and drops duplicates, so count() can be smaller than the list passed
    // in: four times give three frames here.
    EXPECT_EQ(FrameTimes({5, 0, 5, 3}).starts(), (QList<qint64>{0, 3, 5}));
}

TEST(FrameTimes, OnTheGridOfTheirRate) {
    QList<qint64> thirty, ntsc, ms30;
    // 3000 frames, about 100 s of video, give a small error in the rate time to add up.
    for (int k = 0; k < 3000; ++k) {
        thirty << std::llround(k * 1000.0 / 30.0);
        ntsc << std::llround(k * 1001.0 / 30.0);
        ms30 << k * 1000 / 30;  // a muxer that cuts instead of rounding
    }
    EXPECT_TRUE(FrameTimes(thirty).on_grid(1000.0 / 30.0));
    EXPECT_TRUE(FrameTimes(ntsc).on_grid(1001.0 / 30.0));
    EXPECT_TRUE(FrameTimes(ms30).on_grid(1000.0 / 30.0));
    // The two rates part by k / 30 ms at frame k, which is about 100 ms, or three whole frames, at
    // the end of the list.
    EXPECT_FALSE(FrameTimes(ntsc).on_grid(1000.0 / 30.0)) << "29.97 drifts off a 30 fps grid";
    // 61 is 5.7 ms away from the grid point 66.7 and is refused, while the cut times above pass,
    // being less than 1 ms early: frame 2 has 66 for 66.7.
    EXPECT_FALSE(FrameTimes({0, 34, 61, 104}).on_grid(1000.0 / 30.0));
    // An interval of 0 describes no grid and must give false, not a division by zero.
    EXPECT_FALSE(FrameTimes(thirty).on_grid(0.0));
}

// ffprobe reads the times the files store; a file name that looks like an
// option or a protocol is read as the file it is.
TEST(FrameTimes, ReadFromTheFile) {
    QTemporaryDir dir;
    using qortest::FrameTiming;
    for (const FrameTiming timing : {FrameTiming::WholeMilliseconds, FrameTiming::Jittered, FrameTiming::RateChange}) {
        const qortest::TimedVideo v = qortest::timedVideo(timing);
        const QString made = dir.filePath(QLatin1String(v.name));
        ASSERT_TRUE(qortest::writeTimedVideo(made, timing, QStringLiteral("64x32"), QStringLiteral("null")));
        // The video is made under its plain name and renamed afterwards, so only read_frame_times
        // has to cope with the odd one.
        const QString path = dir.filePath(QStringLiteral("-i concat:") + QLatin1String(v.name));
        ASSERT_TRUE(QFile::rename(made, path));
        QList<qint64> expected;
        for (int k = 0; k < v.frames; ++k) expected << qortest::timedFrameStartMs(timing, k);
        const std::atomic<bool> go{false};
        EXPECT_EQ(starts_of(read_frame_times(path, go)), expected) << v.name;
        // With the flag set before the call, a file that was just read without trouble must give
        // no result, not a partial list.
        const std::atomic<bool> cancelled{true};
        EXPECT_FALSE(read_frame_times(path, cancelled)) << v.name;
    }
    const std::atomic<bool> go{false};
    EXPECT_FALSE(read_frame_times(dir.filePath(QStringLiteral("missing.mp4")), go));
    EXPECT_FALSE(read_frame_times(dir.path(), go));
    // A file that exists and has content but holds no video must also end as an empty optional.
    const QString junk = dir.filePath(QStringLiteral("junk.mp4"));
    ASSERT_TRUE(qortest::writeFile(junk, QByteArray(4096, 'x')));
    EXPECT_FALSE(read_frame_times(junk, go));
}

// Where the first picture lies: the container's header, as ffprobe prints
// it, turned into the player's clock of each kind of container.
TEST(FrameTimes, FirstPictureOnThePlayersClock) {
    // For the mov family both numbers equal start_time, so 0.066667 s gives 67 and 67. For
    // matroska the player's clock begins at the picture, so first is 0 while before keeps the 500
    // ms. A missing or negative start_time counts as 0, but a missing format_name makes the header
    // unreadable, as the clock depends on it.
    const struct {
        const char *what;
        QByteArray text;
        qint64 first, before;  // -1: unreadable
    } cases[] = {
        {"an MP4 whose edit list keeps a 1.5 s lead-in", "start_time=1.500000\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n",
         1500, 1500},
        {"an MP4 without an edit list, B-frames first", "start_time=0.066667\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n", 67,
         67},
        {"a WebM starting at 0.5 s: the player starts at its first picture", "start_time=0.500000\nformat_name=matroska,webm\n",
         0, 500},
        {"an AVI", "start_time=0.000000\nformat_name=avi\n", 0, 0},
        {"no start time", "start_time=N/A\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n", 0, 0},
        {"a negative start counts as 0", "start_time=-0.033333\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n", 0, 0},
        {"CRLF", "start_time=0.5\r\nformat_name=mov,mp4\r\n", 500, 500},
        {"no format", "start_time=1.0\n", -1, -1},
        {"nothing", "", -1, -1},
    };
    for (const auto &c : cases) {
        const auto start = parse_container_start(c.text);
        // A first of -1 means no result is expected. The assertion has to come before the
        // dereference below, which would be undefined on an empty optional.
        ASSERT_EQ(start.has_value(), c.first >= 0) << c.what;
        if (!start) continue;
        const TimeLine line = time_line_of(*start);
        EXPECT_EQ(line.first_picture_ms, c.first) << c.what;
        EXPECT_EQ(line.length_before_ms, c.before) << c.what;
    }
}

// The last picture a decoder gives, from ffprobe's frames: on the time line
// from the first picture, whatever order or gaps they come in.
TEST(FrameTimes, LastDecodedPicture) {
    // The largest pts_time counts, not the last line, and start_time is taken off it: 0.200000 -
    // 0.066667 s gives 133 ms. N/A lines are skipped here, unlike in the packet list.
    const struct {
        const char *what;
        QByteArray text;
        qint64 last;  // -1: none
    } cases[] = {
        {"frames from a seek", "start_time=0.000000\npts_time=4.000000\npts_time=4.033333\npts_time=4.766667\n", 4767},
        {"a stream that starts late", "start_time=1.500000\npts_time=1.500000\npts_time=2.000000\n", 500},
        {"B-frames out of order, a frame without a time", "start_time=0.066667\npts_time=0.200000\npts_time=0.133333\npts_time=N/A\n", 133},
        {"CRLF", "start_time=0\r\npts_time=0.040000\r\n", 40},
        {"no frame decoded", "start_time=0.000000\n", -1},
        {"nothing", "", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(parse_last_picture_ms(c.text).value_or(-1), c.last) << c.what;
}

TEST(FrameTimes, WhatTheStreamClaims) {
    // The frame count is nb_frames when the stream names one, otherwise length times rate: 2.002 s
    // x 30000/1001 gives 60. The stream's own duration goes before the container's, so 2 s at 25
    // fps gives 50 and not 75. Without a usable length or rate the count is 0, meaning no claim.
    const struct {
        const char *what;
        QByteArray flat;
        bool has_video;
        double fps;
        double frames;
        // Rows that leave this out expect a start of 0, which is also what N/A or an absent
        // start_time gives.
        double start_s = 0.0;
    } cases[] = {
        {"a counted MP4",
         "streams.stream.0.start_time=\"0.000000\"\nstreams.stream.0.avg_frame_rate=\"30/1\"\n"
         "streams.stream.0.duration=\"20.000000\"\n"
         "streams.stream.0.nb_frames=\"600\"\nformat.duration=\"20.000000\"\n",
         true, 30.0, 600.0},
        {"a transport stream starts late",
         "streams.stream.0.start_time=\"1.400000\"\nstreams.stream.0.avg_frame_rate=\"25/1\"\n"
         "streams.stream.0.duration=\"2.000000\"\n",
         true, 25.0, 50.0, 1.4},
        {"no start named", "streams.stream.0.start_time=\"N/A\"\nstreams.stream.0.avg_frame_rate=\"25/1\"\n", true,
         25.0, 0.0},
        {"WebM names no count: its length times the rate",
         "streams.stream.0.avg_frame_rate=\"30000/1001\"\nstreams.stream.0.duration=\"N/A\"\n"
         "streams.stream.0.nb_frames=\"N/A\"\nformat.duration=\"2.002000\"\n",
         true, 30000.0 / 1001.0, 60.0},
        {"the stream's own length before the container's",
         "streams.stream.0.avg_frame_rate=\"25/1\"\r\nstreams.stream.0.duration=\"2.000000\"\r\n"
         "format.duration=\"3.000000\"\r\n",
         true, 25.0, 50.0},
        {"a single picture claims no count",
         "streams.stream.0.avg_frame_rate=\"25/1\"\nstreams.stream.0.duration=\"N/A\"\n"
         "streams.stream.0.nb_frames=\"N/A\"\nformat.duration=\"N/A\"\n",
         true, 25.0, 0.0},
        {"a rate of 0/0", "streams.stream.0.avg_frame_rate=\"0/0\"\nformat.duration=\"4.0\"\n", true, 0.0, 0.0},
        {"sound only: no video stream", "format.duration=\"2.000000\"\n", false, 0.0, 0.0},
        {"nothing", "", false, 0.0, 0.0},
    };
    for (const auto &c : cases) {
        const StreamClaim claim = parse_stream_claim(c.flat);
        EXPECT_EQ(claim.has_video, c.has_video) << c.what;
        EXPECT_DOUBLE_EQ(claim.fps, c.fps) << c.what;
        EXPECT_DOUBLE_EQ(claim.frames, c.frames) << c.what;
        EXPECT_DOUBLE_EQ(claim.start_s, c.start_s) << c.what;
    }
}

TEST(FrameTimes, ContainerStartReadFromTheFile) {
    QTemporaryDir dir;
    const QString mp4 = dir.filePath(QStringLiteral("-i offset.mp4"));
    // The offset moves the time stamps by 0.8 s, which the header must then report as its start.
    // The file: prefix keeps ffmpeg from looking for a protocol in the path.
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("color=black:s=64x32:r=25:d=1"), QStringLiteral("-pix_fmt"),
                                    QStringLiteral("yuv420p"), QStringLiteral("-output_ts_offset"), QStringLiteral("0.8"),
                                    QStringLiteral("file:") + mp4}));
    const std::atomic<bool> go{false};
    const auto start = read_container_start(mp4, go);
    ASSERT_TRUE(start);
    // ffprobe names the whole family in one comma-separated string, so the name is looked up as a
    // list item and not compared as a whole.
    EXPECT_TRUE(start->format_name.split(QLatin1Char(',')).contains(QStringLiteral("mp4")));
    EXPECT_EQ(time_line_of(*start).first_picture_ms, 800);
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(read_container_start(mp4, cancelled));
    EXPECT_FALSE(read_container_start(dir.filePath(QStringLiteral("missing.mp4")), go));
}

} // namespace
