#pragma once
// When each frame of a video starts, as its stream says. Most files keep one
// frame rate and their frames start on a regular grid; a WebM stores times in
// whole milliseconds, a phone writes times that wander by a few milliseconds
// around its rate, and a file may change its rate halfway. Stepping frame by
// frame follows these times, so that every step shows the next picture of
// the file and every position is the start of the frame on screen.
//
// The times come from the packets of the file's first video stream, read by
// ffprobe without decoding a picture (a long video has a hundred thousand
// frames): that takes a while for a big file, so the player asks for them on
// a thread of its own.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <optional>

namespace qor::vidwork {

class FrameTimes {
public:
    FrameTimes() = default;
    // Start times in ms from the first frame; sorted and made unique here.
    explicit FrameTimes(QList<qint64> starts_ms);

    bool empty() const { return m_starts.isEmpty(); }
    qsizetype count() const { return m_starts.size(); }
    // The start of frame `index`, clamped to the first and last frame.
    qint64 start(qsizetype index) const;
    qint64 last_start() const { return m_starts.isEmpty() ? 0 : m_starts.last(); }
    const QList<qint64> &starts() const { return m_starts; }

    // The frame whose start is nearest to `ms` (an exact half between two
    // goes to the even index, as the regular grid rounds).
    qsizetype nearest(double ms) const;
    // The last frame starting at or before `ms` (0 before the first).
    qsizetype at_or_before(double ms) const;
    // The first frame starting at or after `ms` (the last after it).
    qsizetype at_or_after(double ms) const;

    // A moment inside frame `index` that is as far as it can be from both of
    // its ends: the middle between its start and the next frame's (for the
    // last frame, half the gap before it on from its start). A player that
    // shows the frame whose time span holds the seek time shows this frame
    // there, however its stream rounds the spans' ends.
    qint64 middle(qsizetype index) const;

    // True when every frame starts within a millisecond of k x
    // `frame_duration_ms`: such a file steps on the regular grid.
    bool on_grid(double frame_duration_ms) const;

    bool operator==(const FrameTimes &other) const { return m_starts == other.m_starts; }

private:
    QList<qint64> m_starts;
};

// The frame times in ffprobe's CSV of the first video stream's packets
// (`-show_entries packet=pts_time,flags -of csv=p=0`: lines "0.033333,K__").
// Packets marked to be discarded (flag D) are left out; times count from the
// first frame shown. nullopt when a packet has no time or nothing is left.
std::optional<FrameTimes> parse_packet_times(const QByteArray &csv);

// ffprobe beside the program, else on the search path; empty when none.
QString find_ffprobe();

// What a container says of where its pictures begin, read from its header
// by ffprobe: the container's short names ("mov,mp4,m4a,3gp,3g2,mj2") and
// the first picture's time on the container's own clock, in seconds.
struct ContainerStart {
    QString format_name;
    double first_picture_s = 0.0;
};
// Parses ffprobe's "-of default=nw=1" answer for format_name and the video
// stream's start_time; nullopt without a format name.
std::optional<ContainerStart> parse_container_start(const QByteArray &text);
// Runs ffprobe on the file's header; nullopt when ffprobe is missing, fails
// or is cancelled (as read_frame_times).
std::optional<ContainerStart> read_container_start(const QString &path, const std::atomic<bool> &cancel);

// The program counts a file's time from its first picture: position 0 is
// that picture, whatever the file's own clock says (an edit list may keep a
// lead-in before it, a transport stream starts at its first clock
// reference). These are the two numbers that turn the player's clock into
// that one (both 0 for a file whose first picture is at 0).
struct TimeLine {
    // The player's position of the first picture. Qt's GStreamer player
    // keeps a QuickTime or MP4 file's clock, lead-in included; it starts
    // other containers' clocks at their first picture.
    qint64 first_picture_ms = 0;
    // What the player's length counts before the first picture: the
    // containers' lengths run from their own 0 to the end.
    qint64 length_before_ms = 0;
    bool operator==(const TimeLine &o) const {
        return first_picture_ms == o.first_picture_ms && length_before_ms == o.length_before_ms;
    }
};
TimeLine time_line_of(const ContainerStart &start);

// Runs ffprobe on the file and parses its answer. Blocks until ffprobe ends
// (call it off the GUI thread); gives up when `cancel` is set, within about
// a tenth of a second. nullopt when ffprobe is missing, fails or is cancelled.
std::optional<FrameTimes> read_frame_times(const QString &path, const std::atomic<bool> &cancel);
// Test hook: runs on the reading thread as read_frame_times starts (nullptr: none).
void set_frame_times_read_probe(std::function<void()> probe);

// Where the last picture that decodes lies, in ms from the first picture,
// among the pictures of `span_ms` of the stream from `from_ms` on (on the
// clock of a stream that starts at `stream_start_s`, as its claim says; decoded
// by ffprobe, as far as the data goes: a cut-off file's last pictures come
// out of the decoder only when it is drained, and another reader may lose
// them). Parses ffprobe's "-of default=nw=1" answer of the stream's
// start_time and the frames' pts_time.
std::optional<qint64> parse_last_picture_ms(const QByteArray &text);
std::optional<qint64> read_last_picture_ms(const QString &path, double stream_start_s, qint64 from_ms, qint64 span_ms,
                                           const std::atomic<bool> &cancel);

// What the header of a file's first video stream claims: its rate and how
// many frames it holds (the count it names, else its length times the rate;
// 0 when it names neither). `has_video` is false for a media file without a
// picture stream (sound only).
struct StreamClaim {
    bool has_video = false;
    double fps = 0.0;
    double frames = 0.0;
    double start_s = 0.0;  // the stream's start time, 0 when it names none
};
// Parses ffprobe's "-of flat" answer of the stream's start_time,
// avg_frame_rate, nb_frames and duration and the format's duration.
StreamClaim parse_stream_claim(const QByteArray &flat);
// Read by ffprobe; nullopt when ffprobe is missing, cannot read the file as
// media, or is cancelled. This, count_first_pictures and read_last_picture_ms
// serve the check of a file's pictures, which nothing waits for: their
// ffprobe runs below the program's priority.
std::optional<StreamClaim> read_stream_claim(const QString &path, const std::atomic<bool> &cancel);
// How many of the first `up_to` packets of the first video stream decode to
// a picture (ffprobe decodes them); nullopt as read_stream_claim.
std::optional<int> count_first_pictures(const QString &path, int up_to, const std::atomic<bool> &cancel);

} // namespace qor::vidwork
