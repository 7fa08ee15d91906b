#include "app/vidwork/frame_times.h"

#include "app/paths.h"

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
    m_starts.erase(std::unique(m_starts.begin(), m_starts.end()), m_starts.end());
}

qint64 FrameTimes::start(qsizetype index) const {
    if (m_starts.isEmpty()) return 0;
    return m_starts.at(std::clamp<qsizetype>(index, 0, m_starts.size() - 1));
}

qsizetype FrameTimes::at_or_before(double ms) const {
    // First start after ms, then one back.
    const auto it = std::upper_bound(m_starts.cbegin(), m_starts.cend(), ms,
                                     [](double v, qint64 s) { return v < static_cast<double>(s); });
    return std::max<qsizetype>(0, (it - m_starts.cbegin()) - 1);
}

qsizetype FrameTimes::at_or_after(double ms) const {
    const auto it = std::lower_bound(m_starts.cbegin(), m_starts.cend(), ms,
                                     [](qint64 s, double v) { return static_cast<double>(s) < v; });
    return std::min<qsizetype>(it - m_starts.cbegin(), std::max<qsizetype>(0, m_starts.size() - 1));
}

qsizetype FrameTimes::nearest(double ms) const {
    if (m_starts.isEmpty()) return 0;
    const qsizetype lo = at_or_before(ms);
    const qsizetype hi = at_or_after(ms);
    if (lo == hi) return lo;
    const double below = ms - static_cast<double>(m_starts.at(lo));
    const double above = static_cast<double>(m_starts.at(hi)) - ms;
    if (below < 0.0) return lo;  // before the first frame
    if (above < 0.0) return hi;  // after the last
    if (below != above) return below < above ? lo : hi;
    return lo % 2 == 0 ? lo : hi;
}

qint64 FrameTimes::middle(qsizetype index) const {
    if (m_starts.isEmpty()) return 0;
    index = std::clamp<qsizetype>(index, 0, m_starts.size() - 1);
    const qint64 at = m_starts.at(index);
    if (index + 1 < m_starts.size()) return at + (m_starts.at(index + 1) - at) / 2;
    if (index > 0) return at + (at - m_starts.at(index - 1)) / 2;
    return at;
}

bool FrameTimes::on_grid(double frame_duration_ms) const {
    if (!(frame_duration_ms > 0.0)) return false;
    for (qsizetype k = 0; k < m_starts.size(); ++k) {
        const double grid = std::nearbyint(static_cast<double>(k) * frame_duration_ms);
        if (std::abs(static_cast<double>(m_starts.at(k)) - grid) > 1.0) return false;
    }
    return true;
}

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
    for (qint64 t : us) ms.append(static_cast<qint64>(std::nearbyint(static_cast<double>(t - first) / 1000.0)));
    return FrameTimes(std::move(ms));
}

QString find_ffprobe() {
    const QString dir = paths::app_dir();
    if (!dir.isEmpty()) {
        const QFileInfo beside(QDir(dir).filePath(QStringLiteral("ffprobe")));
        if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
}

std::optional<FrameTimes> read_frame_times(const QString &path, const std::atomic<bool> &cancel) {
    const QFileInfo file(path.trimmed());
    if (!file.isFile()) return std::nullopt;
    const QString exe = find_ffprobe();
    if (exe.isEmpty()) return std::nullopt;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.setStandardErrorFile(QProcess::nullDevice());
    // The file protocol by name: a file called "concat:..." or "-i" is read
    // as the file it is, never as an address or an option.
    probe.start(exe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                      QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,flags"),
                      QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                      QStringLiteral("file:") + file.absoluteFilePath()});
    if (!probe.waitForStarted(10000)) return std::nullopt;
    QByteArray out;
    while (!probe.waitForFinished(100)) {
        out += probe.readAllStandardOutput();
        if (cancel.load() || probe.state() == QProcess::NotRunning || out.size() > kMaxFrames * 32) {
            probe.kill();
            probe.waitForFinished(5000);
            return std::nullopt;
        }
    }
    out += probe.readAllStandardOutput();
    if (cancel.load() || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) return std::nullopt;
    return parse_packet_times(out);
}

} // namespace qor::vidwork
