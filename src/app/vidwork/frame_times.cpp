/*
 * Turns what ffprobe reports about a video's first stream into frame start times in milliseconds
 * and a few facts about the file's clock. The functions that take a path run ffprobe through one
 * shared helper, which blocks the calling thread until the answer is in or the cancel flag is
 * seen; except for the picture count, the text then goes to a separate parser that does no I/O. A
 * missing tool, a failed run or a cancel comes back as an empty optional. The list of starts is
 * kept sorted and without duplicates, and the lookups between a time and a frame index depend on
 * that.
 */
#include "app/vidwork/frame_times.h"

#include "app/background_priority.h"
#include "app/paths.h"
#include "app/test_probe.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace qor::vidwork {

namespace {

// More frames than ten hours at 240 fps are not a video this program steps
// through; the answer is not kept.
constexpr qsizetype kMaxFrames = 10 * 3600 * 240;

} // namespace

FrameTimes::FrameTimes(QList<qint64> starts_ms) : m_starts(std::move(starts_ms)) {
    std::sort(m_starts.begin(), m_starts.end());
    // Two frames that round to the same millisecond become one entry, so an index counts distinct
    // starts, not packets. The strict order also lets both searches land on the same index for an
    // exact hit.
    m_starts.erase(std::unique(m_starts.begin(), m_starts.end()), m_starts.end());
}

// An index outside the list is clamped to the first or last frame; an empty list answers 0.
qint64 FrameTimes::start(qsizetype index) const {
    if (m_starts.isEmpty()) return 0;
    return m_starts.at(std::clamp<qsizetype>(index, 0, m_starts.size() - 1));
}

// With starts 0, 40, 80, both 40 and 79.9 give index 1. A time before the first start gives 0, and
// so does an empty list, so the result alone does not prove that a frame exists.
qsizetype FrameTimes::at_or_before(double ms) const {
    // First start after ms, then one back.
    const auto it = std::upper_bound(m_starts.cbegin(), m_starts.cend(), ms,
                                     [](double v, qint64 s) { return v < static_cast<double>(s); });
    return std::max<qsizetype>(0, (it - m_starts.cbegin()) - 1);
}

// With starts 0, 40, 80, a time of 41 gives index 2. A time past the last start is held at the
// last index, and the inner max keeps an empty list at 0 instead of -1.
qsizetype FrameTimes::at_or_after(double ms) const {
    const auto it = std::lower_bound(m_starts.cbegin(), m_starts.cend(), ms,
                                     [](qint64 s, double v) { return static_cast<double>(s) < v; });
    return std::min<qsizetype>(it - m_starts.cbegin(), std::max<qsizetype>(0, m_starts.size() - 1));
}

qsizetype FrameTimes::nearest(double ms) const {
    if (m_starts.isEmpty()) return 0;
    const qsizetype lo = at_or_before(ms);
    const qsizetype hi = at_or_after(ms);
    // Both searches agree when the time is exactly a start or lies outside the list, where each is
    // clamped to the same end.
    if (lo == hi) return lo;
    const double below = ms - static_cast<double>(m_starts.at(lo));
    const double above = static_cast<double>(m_starts.at(hi)) - ms;
    if (below < 0.0) return lo;  // before the first frame
    if (above < 0.0) return hi;  // after the last
    if (below != above) return below < above ? lo : hi;
    // An exact tie goes to the even index, and of two neighbours one is even. With starts 0, 40,
    // 80, a time of 20 gives frame 0 and a time of 60 gives frame 2.
    return lo % 2 == 0 ? lo : hi;
}

// A time inside the frame rather than on its edge: halfway to the next start. The last frame has
// no next start, so it borrows the gap before it: with starts 0, 40, 80, index 1 gives 60 and
// index 2 gives 100. A lone frame gives its own start.
qint64 FrameTimes::middle(qsizetype index) const {
    if (m_starts.isEmpty()) return 0;
    index = std::clamp<qsizetype>(index, 0, m_starts.size() - 1);
    const qint64 at = m_starts.at(index);
    if (index + 1 < m_starts.size()) return at + (m_starts.at(index + 1) - at) / 2;
    if (index > 0) return at + (at - m_starts.at(index - 1)) / 2;
    return at;
}

// Tells whether frame k starts within 1 ms of k times the duration, for the whole list. Each start
// is measured from zero, not from its neighbour, so a slightly wrong duration adds up: starts of a
// 30 fps video tested against 33 ms fail at frame 5, 167 against 165. An empty list passes with a
// positive duration.
bool FrameTimes::on_grid(double frame_duration_ms) const {
    // Written as a negation so that NaN is refused along with zero and negative durations.
    if (!(frame_duration_ms > 0.0)) return false;
    for (qsizetype k = 0; k < m_starts.size(); ++k) {
        const double grid = std::nearbyint(static_cast<double>(k) * frame_duration_ms);
        if (std::abs(static_cast<double>(m_starts.at(k)) - grid) > 1.0) return false;
    }
    return true;
}

// Expects one packet per line, the time first and its flags after the comma. One kept packet
// without a usable time voids the whole answer, since leaving it out would shift the index of the
// frames after it.
std::optional<FrameTimes> parse_packet_times(const QByteArray &csv) {
    QList<qint64> us;
    qsizetype from = 0;
    while (from < csv.size()) {
        qsizetype end = csv.indexOf('\n', from);
        if (end < 0) end = csv.size();
        const QByteArray line = csv.mid(from, end - from).trimmed();
        from = end + 1;
        if (line.isEmpty()) continue;
        const qsizetype comma = line.indexOf(',');
        const QByteArray time = comma < 0 ? line : line.left(comma);
        const QByteArray flags = comma < 0 ? QByteArray() : line.mid(comma + 1);
        // D marks a packet the decoder is told to discard, so it shows no frame. This test comes
        // before the number is read, so a discarded packet with no time does not void the list,
        // nor can it become the zero point below.
        if (flags.contains('D')) continue;
        bool ok = false;
        const double seconds = time.toDouble(&ok);
        if (!ok || !std::isfinite(seconds)) return std::nullopt;
        us.append(std::llround(seconds * 1e6));
        if (us.size() > kMaxFrames) return std::nullopt;
    }
    if (us.isEmpty()) return std::nullopt;
    // The player counts media time from the first frame it shows.
    const qint64 first = *std::min_element(us.cbegin(), us.cend());
    QList<qint64> ms;
    ms.reserve(us.size());
    // Rounding to milliseconds waits until the first time is subtracted, so that it happens once.
    // Times of 0.0336 s and 0.0664 s are 32800 µs apart and give 33; rounded beforehand, 34 and 66
    // would give 32.
    for (qint64 t : us) ms.append(static_cast<qint64>(std::nearbyint(static_cast<double>(t - first) / 1000.0)));
    return FrameTimes(std::move(ms));
}

// A copy in the program's own directory wins over one on the PATH. The result is empty when
// neither is found.
QString find_ffprobe() {
    const QString dir = paths::app_dir();
    if (!dir.isEmpty()) {
        const QFileInfo beside(QDir(dir).filePath(QStringLiteral("ffprobe")));
        if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
}

namespace {

// How a run of ffprobe shares the processors with the window: a check of a
// file that nothing waits for runs below the window's priority, so that on
// a busy machine it takes what the window leaves rather than half of it.
enum class ProbePriority { Normal, Background };

// ffprobe's answer on the file's first video stream for `entries`; nullopt
// when ffprobe is missing, fails, answers more than `limit` bytes or is
// cancelled.
std::optional<QByteArray> run_ffprobe(const QString &path, const QString &entries, qsizetype limit,
                                      const std::atomic<bool> &cancel, const QString &output_format,
                                      const QStringList &more = {}, ProbePriority priority = ProbePriority::Normal) {
    const QFileInfo file(path.trimmed());
    if (!file.isFile()) return std::nullopt;
    const QString exe = find_ffprobe();
    if (exe.isEmpty()) return std::nullopt;
    QProcess probe;
    // Error text must not mix with the standard output, because that is parsed line by line; it
    // goes to the null device.
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.setStandardErrorFile(QProcess::nullDevice());
    if (priority == ProbePriority::Background)
        // In the child, before ffprobe starts.
        probe.setChildProcessModifier([] { lower_to_background_priority(); });
    // The file protocol by name: a file called "concat:..." or "-i" is read
    // as the file it is, never as an address or an option.
    probe.start(exe, QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                 QStringLiteral("v:0"), QStringLiteral("-show_entries"), entries, QStringLiteral("-of"),
                                 output_format} +
                         more + QStringList{QStringLiteral("file:") + file.absoluteFilePath()});
    if (!probe.waitForStarted(10000)) return std::nullopt;
    QByteArray out;
    // Waits in slices of 100 ms so that a cancel is noticed soon, and takes over the output after
    // each slice so that its size can be held against the limit while ffprobe still runs.
    while (!probe.waitForFinished(100)) {
        out += probe.readAllStandardOutput();
        if (cancel.load() || probe.state() == QProcess::NotRunning || out.size() > limit) {
            probe.kill();
            // Gives the killed child time to end before the QProcess is destroyed.
            probe.waitForFinished(5000);
            return std::nullopt;
        }
    }
    // Picks up what was written after the last slice; a run that ends within the first slice
    // delivers its whole answer here.
    out += probe.readAllStandardOutput();
    // Output of a crashed or failed run may stop partway, so it is dropped rather than parsed as a
    // shorter video.
    if (cancel.load() || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) return std::nullopt;
    return out;
}

TestProbe<> &frame_times_probe() {
    static TestProbe<> probe;
    return probe;
}

} // namespace

void set_frame_times_read_probe(std::function<void()> probe) { frame_times_probe().set(std::move(probe)); }

// Asks for packets, not frames, so ffprobe need not decode the pictures. The size limit allows 32
// bytes for each of the 8,640,000 frames the parser accepts at most.
std::optional<FrameTimes> read_frame_times(const QString &path, const std::atomic<bool> &cancel) {
    frame_times_probe().run();
    const auto out = run_ffprobe(path, QStringLiteral("packet=pts_time,flags"), kMaxFrames * 32, cancel,
                                 QStringLiteral("csv=p=0"));
    return out ? parse_packet_times(*out) : std::nullopt;
}

// Takes the largest picture time, not the last one printed, and counts it from the stream's start:
// a start of 1.5 and a latest time of 4.46 give 2960 ms. Lines without a finite number are skipped
// here, and no picture time at all gives nullopt.
std::optional<qint64> parse_last_picture_ms(const QByteArray &text) {
    double start = 0.0;
    std::optional<double> last;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq);
        bool ok = false;
        const double value = line.mid(eq + 1).toDouble(&ok);
        if (!ok || !std::isfinite(value)) continue;
        if (key == "start_time") start = value;
        else if (key == "pts_time" && (!last || value > *last)) last = value;
    }
    if (!last) return std::nullopt;
    // The start is subtracted after the loop, so it does not matter whether its line comes before
    // or after the pictures.
    return std::max<qint64>(0, std::llround((*last - start) * 1000.0));
}

std::optional<qint64> read_last_picture_ms(const QString &path, double stream_start_s, qint64 from_ms, qint64 span_ms,
                                           const std::atomic<bool> &cancel) {
    // The interval is on the stream's clock.
    const double from_s = stream_start_s + static_cast<double>(std::max<qint64>(0, from_ms)) / 1000.0;
    // In ffprobe's syntax the part after %+ is a length, not an end time. A stream start of 1.5 s
    // with from_ms 2000 and span_ms 500 gives 3.500%+0.500. The length is at least 1 ms.
    const QString interval = QString::number(from_s, 'f', 3) + QStringLiteral("%+") +
                             QString::number(static_cast<double>(std::max<qint64>(1, span_ms)) / 1000.0, 'f', 3);
    const auto out = run_ffprobe(path, QStringLiteral("stream=start_time:frame=pts_time"), kMaxFrames * 32, cancel,
                                 QStringLiteral("default=nw=1"), {QStringLiteral("-read_intervals"), interval},
                                 ProbePriority::Background);
    return out ? parse_last_picture_ms(*out) : std::nullopt;
}

// Reads lines such as streams.stream.0.avg_frame_rate="25/1". The stream number in the key is not
// checked, as the helper selects a single stream. Values that are missing or not positive leave
// the claim's defaults in place.
StreamClaim parse_stream_claim(const QByteArray &flat) {
    StreamClaim claim;
    double stream_seconds = -1.0;
    double format_seconds = -1.0;
    for (const QByteArray &raw : flat.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq);
        QByteArray value = line.mid(eq + 1);
        // The flat format puts strings in quotes, which would make the number conversions fail.
        if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2) value = value.mid(1, value.size() - 2);
        bool ok = false;
        if (key.startsWith("streams.stream.")) {
            claim.has_video = true;
            if (key.endsWith(".avg_frame_rate")) {
                const QList<QByteArray> parts = value.split('/');
                const double num = parts.value(0).toDouble(&ok);
                bool den_ok = false;
                const double den = parts.size() > 1 ? parts[1].toDouble(&den_ok) : 1.0;
                // A rate of 0/0, ffprobe's way of saying unknown, fails the test on the
                // denominator and is never divided.
                if (ok && (parts.size() == 1 || den_ok) && den > 0.0 && num > 0.0) claim.fps = num / den;
            } else if (key.endsWith(".nb_frames")) {
                const double frames = value.toDouble(&ok);
                if (ok && frames > 0.0) claim.frames = frames;
            } else if (key.endsWith(".duration")) {
                const double seconds = value.toDouble(&ok);
                if (ok && seconds > 0.0) stream_seconds = seconds;
            } else if (key.endsWith(".start_time")) {
                const double seconds = value.toDouble(&ok);
                if (ok && std::isfinite(seconds)) claim.start_s = seconds;
            }
        } else if (key == "format.duration") {
            const double seconds = value.toDouble(&ok);
            if (ok && seconds > 0.0) format_seconds = seconds;
        }
    }
    const double seconds = stream_seconds > 0.0 ? stream_seconds : format_seconds;
    // Without a stated frame count, one is estimated, preferring the stream's own duration to the
    // container's: 10.01 s at 25 fps is 250.25, so 250 frames.
    if (claim.frames <= 0.0 && seconds > 0.0 && claim.fps > 0.0) claim.frames = std::nearbyint(seconds * claim.fps);
    // Text such as inf converts without an error, and the frame count may have been derived from
    // the rate, so both are cleared together.
    if (!std::isfinite(claim.fps) || !std::isfinite(claim.frames)) claim.fps = claim.frames = 0.0;
    return claim;
}

std::optional<StreamClaim> read_stream_claim(const QString &path, const std::atomic<bool> &cancel) {
    const auto out = run_ffprobe(path, QStringLiteral("stream=start_time,avg_frame_rate,nb_frames,duration:format=duration"),
                                 1 << 16, cancel, QStringLiteral("flat"), {}, ProbePriority::Background);
    if (!out) return std::nullopt;
    return parse_stream_claim(*out);
}

// The number after # limits the packets ffprobe reads, not the pictures it decodes, so the count
// can differ from up_to. Zero means that ffprobe ran and showed no picture; nullopt means that
// there was no answer.
std::optional<int> count_first_pictures(const QString &path, int up_to, const std::atomic<bool> &cancel) {
    const auto out = run_ffprobe(path, QStringLiteral("frame=pts_time"), 1 << 16, cancel, QStringLiteral("default=nw=1"),
                                 {QStringLiteral("-read_intervals"), QStringLiteral("%+#") + QString::number(up_to)},
                                 ProbePriority::Background);
    if (!out) return std::nullopt;
    int pictures = 0;
    for (const QByteArray &line : out->split('\n'))
        if (line.trimmed().startsWith("pts_time=")) ++pictures;
    return pictures;
}

// The format name is required, because the time line is chosen by it; a missing start time is
// accepted.
std::optional<ContainerStart> parse_container_start(const QByteArray &text) {
    ContainerStart start;
    bool named = false;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "format_name") {
            start.format_name = QString::fromUtf8(value);
            named = !start.format_name.isEmpty();
        } else if (key == "start_time") {
            bool ok = false;
            const double s = value.toDouble(&ok);
            // "N/A" and nonsense count as a start at 0.
            if (ok && std::isfinite(s) && s > 0.0) start.first_picture_s = s;
        }
    }
    if (!named) return std::nullopt;
    return start;
}

std::optional<ContainerStart> read_container_start(const QString &path, const std::atomic<bool> &cancel) {
    // Asks for start_time from the stream section alone: the parser does not look at sections, so
    // the container's own start_time would be taken for the stream's.
    const auto out = run_ffprobe(path, QStringLiteral("format=format_name:stream=start_time"), 1 << 16, cancel,
                                 QStringLiteral("default=nw=1"));
    return out ? parse_container_start(*out) : std::nullopt;
}

// For an mp4 starting at 1.5 s both fields become 1500; for a Matroska file starting at 0.5 s the
// first picture is at 0 and length_before_ms is 500.
TimeLine time_line_of(const ContainerStart &start) {
    // Measured with Qt 6.4 on GStreamer 1.22: an MP4 made with a 1.5 s
    // offset (an edit list with an empty lead-in) shows its first picture
    // at 1.5 s of a 4.5 s length, a .mov with 0.5 s at 0.5 s of 3.5 s; a
    // Matroska or WebM file with 0.5 s shows it at 0 of a 3.5 s length; an
    // AVI keeps no offset.
    const qint64 first = std::llround(start.first_picture_s * 1000.0);
    // ffprobe names a family of formats in one comma-separated list, so whole names are compared
    // and a longer name that merely contains "mov" does not match.
    const QStringList names = start.format_name.split(QLatin1Char(','));
    const bool quicktime = names.contains(QStringLiteral("mov")) || names.contains(QStringLiteral("mp4"));
    TimeLine line;
    line.first_picture_ms = quicktime ? first : 0;
    line.length_before_ms = first;
    return line;
}

} // namespace qor::vidwork
