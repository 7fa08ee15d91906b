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

// Runs ffprobe on the file and parses its answer. Blocks until ffprobe ends
// (call it off the GUI thread); gives up when `cancel` is set, within about
// a tenth of a second. nullopt when ffprobe is missing, fails or is cancelled.
std::optional<FrameTimes> read_frame_times(const QString &path, const std::atomic<bool> &cancel);

} // namespace qor::vidwork
