#include "app/media_player.h"

#include "app/background_priority.h"
#include "app/pyvalues.h"
#include "app/vidwork/display_size.h"
#include "app/vidwork/seekable_copy.h"
#include "app/vidwork/stream_info.h"
#include "app/vidwork/video_file.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaMetaData>
#include <QMetaMethod>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qor {

namespace {

constexpr double kDefaultFps = 30.0;
constexpr const char *kBackendVariable = "QT_MEDIA_BACKEND";
constexpr const char *kBackendName = "gstreamer";

// Set once the first real player has been made: from then on Qt has chosen.
bool g_media_objects_made = false;

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

qint64 round_even(double x) { return static_cast<qint64>(std::nearbyint(x)); }

double usable_frame_ms(double frame_duration_ms) {
    return frame_duration_ms > 0.0 ? frame_duration_ms : 1000.0 / kDefaultFps;
}

QString hms(qint64 total_seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(total_seconds / 3600),
                  static_cast<long long>((total_seconds % 3600) / 60), static_cast<long long>(total_seconds % 60));
    return QString::fromLatin1(buf);
}

} // namespace

bool pin_media_backend() {
    if (g_media_objects_made) return qgetenv(kBackendVariable) == kBackendName;
    qputenv(kBackendVariable, kBackendName);
    return true;
}

void load_media_backend() {
    // A video sink is the lightest multimedia object: making one makes Qt
    // load its backend, which then stays for the process.
    const QVideoSink probe;
    g_media_objects_made = true;
}

// ---- Frame maths --------------------------------------------------------

double frame_duration_for_fps(double fps) { return fps > 0.0 ? 1000.0 / fps : 1000.0 / kDefaultFps; }

int stop_guard_for(double frame_duration_ms) {
    return std::max(5, static_cast<int>(std::trunc(0.4 * frame_duration_ms)));
}

int settle_tolerance_for(double frame_duration_ms) {
    return std::max(40, static_cast<int>(std::trunc(1.5 * frame_duration_ms)));
}

qint64 snap_to_frame_ms(double position_ms, double frame_duration_ms, SnapMode mode) {
    if (!std::isfinite(position_ms)) return 0;
    if (!(frame_duration_ms > 0.0)) return std::max<qint64>(0, round_even(position_ms));
    const double index = position_ms / frame_duration_ms;
    double frame = 0.0;
    switch (mode) {
    case SnapMode::Nearest: frame = std::nearbyint(index); break;
    case SnapMode::Floor: frame = std::floor(index); break;
    case SnapMode::Ceil: frame = std::ceil(index); break;
    }
    return std::max<qint64>(0, round_even(frame * frame_duration_ms));
}

qint64 frame_index_at(double position_ms, double frame_duration_ms) {
    return round_even(position_ms / usable_frame_ms(frame_duration_ms));
}

qint64 last_frame_start_ms(qint64 duration_ms, double frame_duration_ms) {
    if (duration_ms <= 0) return -1;
    const double fd = usable_frame_ms(frame_duration_ms);
    // Frames start at k x fd for every k with k x fd < duration.
    const qint64 frames = static_cast<qint64>(std::ceil(static_cast<double>(duration_ms) / fd - 1e-6));
    const qint64 last = std::max<qint64>(0, frames - 1);
    return round_even(static_cast<double>(last) * fd);
}

qint64 clamp_seek_ms(qint64 position_ms, qint64 duration_ms, double frame_duration_ms) {
    qint64 pos = std::max<qint64>(0, position_ms);
    const qint64 last = last_frame_start_ms(duration_ms, frame_duration_ms);
    if (last >= 0 && pos > last) pos = last;
    return pos;
}

qint64 step_target_ms(qint64 current_ms, int steps, double frame_duration_ms, qint64 duration_ms) {
    const double fd = usable_frame_ms(frame_duration_ms);
    qint64 current = round_even(static_cast<double>(current_ms) / fd);
    if (const qint64 last = last_frame_start_ms(duration_ms, fd); last >= 0)
        current = std::min(current, round_even(static_cast<double>(last) / fd));
    const qint64 target = std::max<qint64>(0, current + steps);
    return clamp_seek_ms(round_even(static_cast<double>(target) * fd), duration_ms, fd);
}

qint64 displayed_seek_ms(qint64 snapped_ms, double frame_duration_ms) {
    if (!(frame_duration_ms > 0.0) || snapped_ms <= 0) return std::max<qint64>(0, snapped_ms);
    const qint64 frame = round_even(static_cast<double>(snapped_ms) / frame_duration_ms);
    if (frame <= 0) return 0;
    return static_cast<qint64>(std::floor((static_cast<double>(frame) + 0.5) * frame_duration_ms));
}

qint64 picture_frame_start_ms(double picture_ms, double frame_duration_ms, qint64 duration_ms,
                              const vidwork::FrameTimes &times) {
    if (!times.empty()) {
        qsizetype frame = times.at_or_before(picture_ms);
        if (frame + 1 < times.count()) {
            const double next = static_cast<double>(times.start(frame + 1));
            if (next - picture_ms <= (next - static_cast<double>(times.start(frame))) / 4.0) ++frame;
        }
        return times.start(frame);
    }
    const double fd = usable_frame_ms(frame_duration_ms);
    const double frame = std::floor(std::max(0.0, picture_ms) / fd + 0.25);
    const qint64 start = round_even(frame * fd);
    const qint64 last = last_frame_start_ms(duration_ms, fd);
    return last >= 0 ? std::min(start, last) : start;
}

// ---- Time texts ---------------------------------------------------------

QString format_duration_text(qint64 ms) { return hms(std::max<qint64>(0, ms) / 1000); }

double position_seconds(qint64 ms) { return py::round_n(static_cast<double>(ms) / 1000.0, 2); }

QString format_position_text(qint64 ms) {
    const qint64 cs = std::llround(position_seconds(std::max<qint64>(0, ms)) * 100.0);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%02lld", static_cast<long long>(cs % 100));
    return hms(cs / 100) + QString::fromLatin1(frac);
}

double read_video_fps(const QString &path) {
    const auto info = vidwork::read_stream_info(path);
    return info && std::isfinite(info->fps) ? info->fps : 0.0;
}

QString playback_state_text(QMediaPlayer::PlaybackState state) {
    switch (state) {
    case QMediaPlayer::PlayingState: return QStringLiteral("Playing");
    case QMediaPlayer::PausedState: return QStringLiteral("Paused");
    case QMediaPlayer::StoppedState: break;
    }
    return QStringLiteral("Stopped");
}

// ---- QtMediaPlayerBackend -----------------------------------------------

QtMediaPlayerBackend::QtMediaPlayerBackend(QObject *videoOutput, QObject *parent)
    : MediaPlayerBackend(parent), m_video_output(videoOutput) {
    if (!g_media_objects_made && qgetenv(kBackendVariable) != kBackendName) pin_media_backend();
    g_media_objects_made = true;
}

void QtMediaPlayerBackend::setVideoOutput(QObject *videoOutput) {
    m_video_output = videoOutput;
    if (m_player) m_player->setVideoOutput(videoOutput);
}

// Qt's player and audio output load the media backend and open the audio
// device, which is a good part of the program's start-up; they are made when
// the first file is opened. Until then the backend answers as an empty player.
QMediaPlayer *QtMediaPlayerBackend::ensure_player() {
    if (m_player) return m_player;
    m_player = new QMediaPlayer(this);
    m_audio = new QAudioOutput(this);

    m_audio->setVolume(m_volume);
    m_audio->setMuted(m_muted);
    m_player->setAudioOutput(m_audio);
    if (m_video_output) m_player->setVideoOutput(m_video_output.data());

    // While Qt's player is emptied for a source that waits for its copy, what
    // it says of that emptying is no news of the source.
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (!m_holding) emit playbackStateChanged(state);
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (!m_holding) emit mediaStatusChanged(status);
    });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 raw) {
        if (!m_holding) emit durationChanged(length_of(raw));
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 raw) {
        if (!m_holding) emit positionChanged(mapped(raw));
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
        if (!m_holding) emit errorOccurred(error, text);
    });
    if (QVideoSink *sink = m_player->videoSink()) {
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            if (!frame.isValid()) return;
            const qint64 stamp = frame.startTime();
            const auto status = m_player->mediaStatus();
            // A picture still on its way from the previous file comes while
            // the new one loads; it must not set the new file's time base.
            const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                                status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
            if (stamp >= 0 && loaded) {
                if (!m_stamp_known) {
                    // The picture of a seek carries the seek's own time (the
                    // middle of its frame), any other its frame's start.
                    const double at_ms = m_seek_sent >= 0 ? static_cast<double>(m_seek_sent)
                                                          : exact_frame_start(from_player(m_player->position()));
                    m_stamp_offset_us = stamp - static_cast<qint64>(std::llround(at_ms * 1000.0));
                    m_stamp_known = true;
                }
                m_last_stamp_us = stamp;
            }
            // GStreamer's renderer hands the picture over while its streaming
            // thread waits for this call to return, and fails the stream when
            // that wait runs past 300 ms. A seek made from here waits for the
            // same thread (the player first finishes the pause the picture
            // completes): the window freezes and the video is lost. Listeners
            // hear of the picture on the next turn of the event loop instead.
            // A picture handed over before a seek that is made meanwhile is
            // no news of that seek, which brings a picture of its own.
            QMetaObject::invokeMethod(
                this,
                [this, load = m_source_generation, seek = m_seek_count] {
                    if (load == m_source_generation && seek == m_seek_count) emit videoFrameChanged();
                },
                Qt::QueuedConnection);
        });
    }
    return m_player;
}

QUrl QtMediaPlayerBackend::source() const { return m_source; }

void QtMediaPlayerBackend::setSource(const QUrl &url) { setPlayedSource(url, url); }

void QtMediaPlayerBackend::setPlayedSource(const QUrl &url, const QUrl &played) {
    const bool copy_came = m_holding && url == m_source && !played.isEmpty();
    if (!copy_came) {
        ++m_source_generation;  // a picture of the file before is no news of this one
        m_seek_asked = m_seek_sent = -1;
        m_last_stamp_us = -1;
        m_stamp_offset_us = 0;
        m_stamp_known = false;
        m_line = {};
    }
    if (!m_player && url.isEmpty()) return;  // nothing was open, nothing changes
    QMediaPlayer *player = ensure_player();
    const bool changed = url != m_source;
    m_source = url;
    if (!url.isEmpty() && played.isEmpty()) {
        // The file before goes; this one says it is loading until its copy
        // comes.
        m_holding = true;
        if (!player->source().isEmpty()) player->setSource(QUrl());
        if (changed) emit sourceChanged(url);
        emit playbackStateChanged(QMediaPlayer::StoppedState);
        emit mediaStatusChanged(QMediaPlayer::LoadingMedia);
        return;
    }
    m_holding = false;
    player->setSource(played);
    if (changed) emit sourceChanged(url);
}

QMediaPlayer::PlaybackState QtMediaPlayerBackend::playbackState() const {
    return m_player && !m_holding ? m_player->playbackState() : QMediaPlayer::StoppedState;
}
QMediaPlayer::MediaStatus QtMediaPlayerBackend::mediaStatus() const {
    if (m_holding) return QMediaPlayer::LoadingMedia;
    return m_player ? m_player->mediaStatus() : QMediaPlayer::NoMedia;
}
QMediaPlayer::Error QtMediaPlayerBackend::error() const {
    return m_player && !m_holding ? m_player->error() : QMediaPlayer::NoError;
}
QString QtMediaPlayerBackend::errorString() const { return m_player && !m_holding ? m_player->errorString() : QString(); }
qint64 QtMediaPlayerBackend::duration() const { return m_player && !m_holding ? length_of(m_player->duration()) : 0; }

qint64 QtMediaPlayerBackend::length_of(qint64 raw) const {
    // A length that says nothing beyond the lead-in stays as the player says.
    if (raw <= 0 || raw <= m_line.length_before_ms) return std::max<qint64>(0, raw);
    return raw - m_line.length_before_ms;
}

qint64 QtMediaPlayerBackend::mapped(qint64 raw) const {
    // Paused on a seek, the player may still report where playback had got
    // to when it paused; the position is the seek's, as position() says.
    if (m_seek_sent >= 0 && playbackState() != QMediaPlayer::PlayingState) return m_seek_asked;
    return from_player(raw);
}

void QtMediaPlayerBackend::setTimeLine(const vidwork::TimeLine &line) {
    if (line == m_line) return;
    m_line = line;
    if (!m_player || m_holding) return;
    if (const qint64 raw = m_player->duration(); raw > 0) emit durationChanged(length_of(raw));
    // A seek made before the clock was known went to the lead-in: it goes
    // again, to the picture it meant.
    if (m_seek_sent >= 0 && playbackState() != QMediaPlayer::PlayingState) setPosition(m_seek_asked);
}

double QtMediaPlayerBackend::reportedFrameRate() const {
    if (!m_player || m_holding) return 0.0;
    bool ok = false;
    const double fps = m_player->metaData().value(QMediaMetaData::VideoFrameRate).toDouble(&ok);
    return ok && std::isfinite(fps) ? fps : 0.0;
}

qint64 QtMediaPlayerBackend::shownFramePosition() const {
    if (!m_stamp_known || m_last_stamp_us < 0) return -1;
    const double at_ms = std::max(0.0, static_cast<double>(m_last_stamp_us - m_stamp_offset_us) / 1000.0);
    // The decoder stamps the first picture after a seek with the seek's own
    // time, which lies in the middle of the frame (setPosition), and every
    // other picture with its frame's start as the stream stores it, which
    // may be rounded to just before the exact start. The picture shows the
    // frame whose span holds that time (picture_frame_start_ms); the nearest
    // frame start would be the next frame's for a seek time at an exact half.
    return picture_frame_start_ms(at_ms, m_frame_ms, duration(), m_frame_times);
}

qint64 QtMediaPlayerBackend::position() const {
    // While paused after a seek, the seek's target is the position, even
    // when the pipeline has not answered the seek yet.
    if (m_seek_sent >= 0 && playbackState() != QMediaPlayer::PlayingState) return m_seek_asked;
    return m_player && !m_holding ? from_player(m_player->position()) : 0;
}

double QtMediaPlayerBackend::exact_frame_start(qint64 ms) const {
    if (!m_frame_times.empty()) return static_cast<double>(m_frame_times.start(m_frame_times.nearest(static_cast<double>(ms))));
    return static_cast<double>(frame_index_at(static_cast<double>(ms), m_frame_ms)) * usable_frame_ms(m_frame_ms);
}

// Without a player nothing is open: Qt's player would take no seek, play or
// pause either, so none is made for them.
void QtMediaPlayerBackend::setPosition(qint64 ms) {
    ms = std::max<qint64>(0, ms);
    // The millisecond sent lies inside the wanted frame's span; the next
    // frame starts at frame_end.
    qint64 sent = 0;
    double frame_end = 0.0;
    if (!m_frame_times.empty()) {
        const qsizetype frame = m_frame_times.nearest(static_cast<double>(ms));
        sent = frame == 0 ? 0 : m_frame_times.middle(frame);
        frame_end = frame + 1 < m_frame_times.count() ? static_cast<double>(m_frame_times.start(frame + 1))
                                                      : static_cast<double>(sent) + usable_frame_ms(m_frame_ms);
    } else {
        sent = displayed_seek_ms(ms, m_frame_ms);
        frame_end = static_cast<double>(frame_index_at(static_cast<double>(ms), m_frame_ms) + 1) * usable_frame_ms(m_frame_ms);
    }
    // A seek to the end itself shows no picture.
    if (const qint64 end = duration(); end > 0 && sent >= end) sent = std::max<qint64>(ms, end - 1);
    const bool live = m_player && !m_holding;
    if (playbackState() != QMediaPlayer::PlayingState && live && m_player->position() == to_player(sent)) {
        // Qt drops a paused seek to the position it already reads, yet the
        // picture may be a later one that was still on its way when playback
        // paused. One millisecond on is the same frame and a real seek.
        if (static_cast<double>(sent + 1) < frame_end) sent += 1;
    }
    m_seek_asked = ms;
    m_seek_sent = sent;
    ++m_seek_count;
    if (live) m_player->setPosition(to_player(sent));
}

void QtMediaPlayerBackend::play() {
    if (m_holding) return;  // nothing to play until the copy has come
    m_seek_asked = m_seek_sent = -1;
    if (m_player) m_player->play();
}

void QtMediaPlayerBackend::pause() {
    if (m_holding) return;
    if (playbackState() == QMediaPlayer::PlayingState) {
        // Paused wherever playback got to: no seek target stands. A picture
        // handed over before the pause is no news of it either.
        m_seek_asked = m_seek_sent = -1;
        ++m_seek_count;
    }
    if (m_player) m_player->pause();
}

void QtMediaPlayerBackend::stop() {
    m_seek_asked = m_seek_sent = -1;
    if (m_player && !m_holding) m_player->stop();
}

float QtMediaPlayerBackend::volume() const { return m_audio ? m_audio->volume() : m_volume; }
void QtMediaPlayerBackend::setVolume(float volume) {
    m_volume = std::clamp(volume, 0.0f, 1.0f);  // as Qt's audio output keeps it
    if (m_audio) m_audio->setVolume(m_volume);
}
bool QtMediaPlayerBackend::isMuted() const { return m_audio ? m_audio->isMuted() : m_muted; }
void QtMediaPlayerBackend::setMuted(bool muted) {
    m_muted = muted;
    if (m_audio) m_audio->setMuted(muted);
}
void QtMediaPlayerBackend::setFrameDuration(double ms) { m_frame_ms = ms; }
void QtMediaPlayerBackend::setFrameTimes(const vidwork::FrameTimes &times) { m_frame_times = times; }
QVideoSink *QtMediaPlayerBackend::videoSink() const { return m_player ? m_player->videoSink() : nullptr; }

// ---- CMultiMedia --------------------------------------------------------

CMultiMedia::CMultiMedia(QObject *host, QObject *videoOutput, Receivers receivers, MediaPlayerBackend *backend)
    : QObject(host), parent_host(host), monotonic_clock(&steady_seconds) {
    if (backend) {
        player = backend;
        player->setParent(this);
    } else {
        auto *real = new QtMediaPlayerBackend(videoOutput, this);
        audioOutput = real->audioOutput();
        player = real;
    }
    set_fps(kDefaultFps);

    seek_settle_timer = new QTimer(this);
    seek_settle_timer->setSingleShot(true);
    seek_settle_timer->setInterval(300);
    connect(seek_settle_timer, &QTimer::timeout, this, &CMultiMedia::_start_pending_play);

    timer = new QTimer(this);
    timer->setInterval(15);
    connect(timer, &QTimer::timeout, this, &CMultiMedia::onTimer);

    // A seek that brings no picture (a player that drops a seek to where it
    // already is) must not hold the gathered steps for ever.
    step_watchdog = new QTimer(this);
    step_watchdog->setSingleShot(true);
    step_watchdog->setInterval(1500);
    connect(step_watchdog, &QTimer::timeout, this, [this] {
        if (recovery_target && !recovery_resumed) return;  // the reopen's guard covers the load
        if (pending_step_target) {
            step_seek_in_flight = false;
            const qint64 target = *pending_step_target;
            pending_step_target.reset();
            send_step_seek(target);
            return;
        }
        // GStreamer's renderer drops a picture the window does not take in
        // time (a busy machine): the place is asked for again, a few times,
        // or the picture on screen and the position would disagree for good.
        if (step_seek_in_flight && step_reseeks < kMaxStepReseeks) {
            ++step_reseeks;
            step_watchdog->start();
            player->setPosition(step_seek_target);
            return;
        }
        step_seek_in_flight = false;
        // The reopened stream brought no picture of its last seek: the place
        // it was sent to stands.
        if (recovery_target) {
            end_recovery();
            return;
        }
        drop_unshown_frame(step_seek_target);
    });

    // Loading a camera's file on a busy machine takes seconds; one that has
    // not loaded in this long is opened once more (or left alone).
    recovery_guard = new QTimer(this);
    recovery_guard->setSingleShot(true);
    recovery_guard->setInterval(15000);
    connect(recovery_guard, &QTimer::timeout, this, [this] {
        if (!recovery_target || recovery_resumed) return;
        if (stream_recoveries < kMaxStreamRecoveries && !player->source().isEmpty()) {
            ++stream_recoveries;
            reopen_stream(load_generation, player->source());
        } else {
            abandon_recovery();
        }
    });

    connect(player, &MediaPlayerBackend::errorOccurred, this, [this] { errorHandle(); });
    connect(player, &MediaPlayerBackend::playbackStateChanged, this, &CMultiMedia::stateChanged);
    connect(player, &MediaPlayerBackend::durationChanged, this, &CMultiMedia::durationChanged);
    connect(player, &MediaPlayerBackend::positionChanged, this, &CMultiMedia::positionChanged);
    connect(player, &MediaPlayerBackend::mediaStatusChanged, this, &CMultiMedia::mediaStatusChanged);
    connect(player, &MediaPlayerBackend::videoFrameChanged, this, &CMultiMedia::on_video_frame);

    connect_receivers(host, receivers);
}

// One file's read, on a thread of its own. What it finds goes to the player
// as queued calls, each when it is known: the seekable copy the player
// plays (for the files that need one), where the first picture lies on the
// player's clock, the rate and picture size, then the frame times (which
// may take a while).
struct CMultiMedia::StreamRead {
    std::atomic<bool> cancel{false};
};

namespace {

// Every read still running, touched on the GUI thread only. The program's
// end waits for them: a read left running when main returns runs into the
// libraries' static objects as they are destroyed.
struct RunningRead {
    QPointer<QThread> thread;
    std::shared_ptr<std::atomic<bool>> cancel;
};

std::vector<RunningRead> &running_reads() {
    static std::vector<RunningRead> reads;
    return reads;
}

void forget_ended_reads() {
    auto &reads = running_reads();
    reads.erase(std::remove_if(reads.begin(), reads.end(),
                               [](const RunningRead &r) { return !r.thread || r.thread->isFinished(); }),
                reads.end());
}

} // namespace

bool finish_stream_reads(QDeadlineTimer deadline) {
    auto &reads = running_reads();
    for (const RunningRead &r : reads) *r.cancel = true;
    for (const RunningRead &r : reads) {
        if (r.thread && !r.thread->wait(deadline)) return false;
    }
    reads.clear();
    return true;
}

CMultiMedia::~CMultiMedia() {
    if (timer) timer->stop();
    if (seek_settle_timer) seek_settle_timer->stop();
    if (step_watchdog) step_watchdog->stop();
    if (recovery_guard) recovery_guard->stop();
    // The read ends on its own, soon once cancelled; a read stuck in a file
    // that never answers is not waited for.
    if (current_read) current_read->cancel = true;
}

namespace {

// The host's one-argument method of that name, or an invalid one.
QMetaMethod host_method(QObject *host, const char *name) {
    if (!host) return {};
    const QMetaObject *meta = host->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        QMetaMethod m = meta->method(i);
        if (m.name() == name && m.parameterCount() == 1) return m;
    }
    return {};
}

void invoke_with_integer(QObject *host, const QMetaMethod &m, qint64 value) {
    if (m.parameterType(0) == QMetaType::Int)
        m.invoke(host, Qt::DirectConnection, Q_ARG(int, static_cast<int>(value)));
    else
        m.invoke(host, Qt::DirectConnection, Q_ARG(qint64, value));
}

} // namespace

void CMultiMedia::connect_receivers(QObject *host, const Receivers &receivers) {
    QObject *context = host ? host : this;
    if (receivers.state) {
        connect(this, &CMultiMedia::state_signal, context, receivers.state);
    } else if (QMetaMethod m = host_method(host, "updateState"); m.isValid()) {
        connect(this, &CMultiMedia::state_signal, host,
                [host, m](const QString &text) { m.invoke(host, Qt::DirectConnection, Q_ARG(QString, text)); });
    }
    if (receivers.duration) {
        connect(this, &CMultiMedia::duration_signal, context, receivers.duration);
    } else if (QMetaMethod m = host_method(host, "updateBar"); m.isValid()) {
        connect(this, &CMultiMedia::duration_signal, host, [host, m](qint64 v) { invoke_with_integer(host, m, v); });
    }
    if (receivers.position) {
        connect(this, &CMultiMedia::position_signal, context, receivers.position);
    } else if (QMetaMethod m = host_method(host, "updatePos"); m.isValid()) {
        connect(this, &CMultiMedia::position_signal, host, [host, m](qint64 v) { invoke_with_integer(host, m, v); });
    }
    if (receivers.media_status) {
        connect(this, &CMultiMedia::media_status_signal, context, receivers.media_status);
    } else if (QMetaMethod m = host_method(host, "handleMediaStatus"); m.isValid()) {
        connect(this, &CMultiMedia::media_status_signal, host, [host, m](QMediaPlayer::MediaStatus s) {
            m.invoke(host, Qt::DirectConnection, Q_ARG(QMediaPlayer::MediaStatus, s));
        });
    }
}

void CMultiMedia::openMedia(const QString &path) {
    playlist = QStringList{path};
    current_index = 0;
    loop_active = false;
    _pending_play = false;
    seek_settle_timer->stop();
    set_source(path);
}

void CMultiMedia::prepare_video_output() {
    if (!make_video_output) return;
    const auto make = std::exchange(make_video_output, nullptr);
    QObject *surface = make();
    if (auto *real = qobject_cast<QtMediaPlayerBackend *>(player); real && surface) real->setVideoOutput(surface);
}

void CMultiMedia::set_source(const QString &path) {
    drop_pending_steps();
    step_seek_in_flight = false;
    step_watchdog->stop();
    ++load_generation;
    error_generation = -1;
    stream_recoveries = 0;
    last_shown_ms = -1;
    furthest_shown_ms = -1;
    recovery_target.reset();
    recovery_resumed = false;
    recovery_guard->stop();
    known_duration_ms = 0;
    playable_end_ms = -1;
    pictures_end_ms = -1;
    const QString file = vidwork::stream_path(path);
    const bool through_copy = !file.isEmpty() && vidwork::plays_through_copy(file);
    played_file.clear();
    read_stream(file, through_copy);
    prepare_video_output();
    if (vidwork::video_file_kind(path) == vidwork::VideoFileKind::NotAFile) {
        // Qt's player would open it on this thread: a FIFO blocks that for ever.
        player->setSource(QUrl());
    } else if (through_copy) {
        player->setPlayedSource(QUrl::fromLocalFile(path), QUrl());
    } else {
        player->setSource(QUrl::fromLocalFile(path));
    }
    if (auto *real = qobject_cast<QtMediaPlayerBackend *>(player)) audioOutput = real->audioOutput();
}

void CMultiMedia::read_stream(const QString &file, bool through_copy) {
    if (current_read) current_read->cancel = true;
    current_read.reset();
    frame_times = {};
    frame_times_read = false;
    stream_info_read = false;
    time_line = {};
    player->setFrameTimes(frame_times);
    player->setTimeLine(time_line);
    if (file.isEmpty()) {
        set_fps(kDefaultFps);
        frame_times_read = true;  // nothing to read: the grid holds
        stream_info_read = true;
        return;
    }
    auto read = std::make_shared<StreamRead>();
    current_read = read;
    // What the thread finds reaches this player on the GUI thread, and only
    // while the player is there and this is still its read.
    const QPointer<CMultiMedia> self(this);
    const auto deliver = [self, read](std::function<void(CMultiMedia &)> take) {
        QObject *app = QCoreApplication::instance();
        if (!app || read->cancel.load()) return;
        QMetaObject::invokeMethod(
            app,
            [self, read, take = std::move(take)] {
                if (self && self->current_read == read && !read->cancel.load()) take(*self);
            },
            Qt::QueuedConnection);
    };
    // A thread of its own rather than a BackgroundJob: a read stuck on a file
    // that does not answer (a network folder, a demuxer that hangs) must not
    // hold the player's end or the window's close, and a job is waited for
    // when its owner goes. This thread is left to end on its own.
    QThread *thread = QThread::create([read, deliver, file, through_copy] {
        QString played = file;
        if (through_copy) {
            played = vidwork::seekable_copy(file, read->cancel).value_or(file);
            deliver([played](CMultiMedia &mp) { mp.take_played_file(played); });
        }
        if (const auto start = vidwork::read_container_start(played, read->cancel)) {
            const vidwork::TimeLine line = vidwork::time_line_of(*start);
            deliver([line](CMultiMedia &mp) { mp.take_time_line(line); });
        }
        if (read->cancel.load()) return;
        auto info = vidwork::read_stream_info(file);
        deliver([file, info](CMultiMedia &mp) { mp.take_stream_info(file, info); });
        // The file's start, rate and picture size are read as the player
        // opens the file (the picture's place on screen depends on them).
        // Its frame times, a read of every packet, only sharpen the steps
        // (until they come, a step goes by the file's rate), so on a busy
        // machine they take what the window leaves.
        lower_to_background_priority();
        auto times = vidwork::read_frame_times(played, read->cancel);
        deliver([times](CMultiMedia &mp) { mp.take_frame_times(times); });
    });
    thread->setObjectName(QStringLiteral("stream read"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    forget_ended_reads();
    running_reads().push_back({thread, std::shared_ptr<std::atomic<bool>>(read, &read->cancel)});
    thread->start(QThread::LowPriority);
}

void CMultiMedia::take_played_file(const QString &played) {
    played_file = played;
    player->setPlayedSource(player->source(), QUrl::fromLocalFile(played));
}

void CMultiMedia::take_time_line(const vidwork::TimeLine &line) {
    time_line = line;
    player->setTimeLine(line);
}

void CMultiMedia::take_stream_info(const QString &path, const std::optional<vidwork::StreamInfo> &info) {
    stream_info_read = true;
    const double fps = info && std::isfinite(info->fps) ? info->fps : 0.0;
    // A file whose rate the reader cannot tell keeps the one Qt's player named.
    const double named = player->reportedFrameRate();
    take_file_fps(fps > 1.0 || !(named > 1.0) ? fps : named);
    // The video surface asks for the picture's size: it is known now.
    if (info) remember_display_video_size(path, *info);
    emit stream_info_signal();
}

void CMultiMedia::take_frame_times(const std::optional<vidwork::FrameTimes> &times) {
    frame_times_read = true;
    if (times && !times->empty()) {
        // A sound track longer than the pictures makes the container longer:
        // the length is where the last picture ends (it lasts as long as the
        // one before it).
        const qsizetype n = times->count();
        const qint64 last = times->last_start();
        const qint64 gap = n > 1 ? last - times->start(n - 2) : round_even(frame_duration_ms);
        const qint64 before = known_duration_ms > 0 ? shown_length(known_duration_ms) : -1;
        pictures_end_ms = last + std::max<qint64>(1, gap);
        if (known_duration_ms > 0 && shown_length(known_duration_ms) != before)
            emit duration_signal(shown_length(known_duration_ms));
    }
    // A file on the grid of its rate keeps stepping on the grid.
    if (times && times->count() > 1 && times->last_start() > 0 && !times->on_grid(frame_duration_ms)) {
        // The rate the file's own times give: a phone's file may name a
        // rate of 90000 and mean 30, and a change of rate has no one rate.
        set_fps(static_cast<double>(times->count() - 1) * 1000.0 / static_cast<double>(times->last_start()));
        frame_times = *times;
        player->setFrameTimes(frame_times);
    }
    emit frame_times_signal();
}

bool CMultiMedia::load_failed(int generation) const {
    return generation == load_generation && error_generation == generation && player->error() != QMediaPlayer::NoError;
}

void CMultiMedia::set_fps(double fps) {
    estimated_fps = fps;
    frame_duration_ms = frame_duration_for_fps(fps);
    stop_guard_ms = stop_guard_for(frame_duration_ms);
    seek_settle_tolerance_ms = settle_tolerance_for(frame_duration_ms);
    player->setFrameDuration(frame_duration_ms);
}

void CMultiMedia::_update_fps_from_file(const QString &path) { take_file_fps(read_video_fps(path)); }

void CMultiMedia::take_file_fps(double fps) { set_fps(fps > 1.0 ? fps : kDefaultFps); }

void CMultiMedia::playMedia(int index) {
    if (index < 0 || index >= playlist.size()) return;
    abandon_recovery();  // playing from wherever the reopened stream is
    if (current_index != index) {
        current_index = index;
        set_source(playlist.at(index));
    }
    player->play();
}

namespace {

// Marks a picture as on its way to `at_ms` (seeks asked before it comes
// gather behind it) and, when given, the seek that goes out with it.
// Marked before the player is asked: a player may bring the picture at once.
void await_picture(CMultiMedia &mp, qint64 at_ms, std::optional<qint64> then_ms) {
    mp.step_seek_in_flight = true;
    mp.step_reseeks = 0;
    mp.step_seek_target = mp.clamp_to_frames(at_ms);
    mp.pending_step_target.reset();
    if (then_ms) mp.pending_step_target = mp.clamp_to_frames(*then_ms);
    mp.step_watchdog->start();
}

// The backend's seek first waits for a pause to settle, which needs a
// picture that GStreamer's renderer hands over on this thread: a seek sent
// right after the pause froze the window until the renderer gave up
// (300 ms). The seek goes out with the pause's picture instead.
void pause_then_seek(CMultiMedia &mp, qint64 target_ms) {
    await_picture(mp, mp.player->position(), target_ms);
    mp.player->pause();
}

} // namespace

void CMultiMedia::pauseMedia() {
    // A reopened stream ends paused on its own, where it was heading.
    if (recovery_target) return;
    const QMediaPlayer::PlaybackState state = player->playbackState();
    if (state != QMediaPlayer::PlayingState) {
        // From stopped the player seeks and shows a picture of its own; seeks
        // asked before it has come wait for it (await_picture). A paused
        // player is left as it is and shows nothing new.
        if (state == QMediaPlayer::StoppedState && !step_seek_in_flight && player->mediaStatus() == QMediaPlayer::LoadedMedia)
            await_picture(*this, player->position(), std::nullopt);
        player->pause();
        return;
    }
    // The position read while playing lags behind the picture by a frame or
    // more, and pictures still on their way arrive after the pause. The
    // pause stays on the picture shown when it was asked for: a seek there,
    // sent with the pause's own picture, pins it, and that position is
    // reported. Steps right after the pause gather behind that seek.
    const qint64 shown = player->shownFramePosition();
    const qint64 at = snap_to_frame(static_cast<double>(shown >= 0 ? shown : player->position()));
    drop_pending_steps();
    pause_then_seek(*this, at);
    _emit_position_update(clamp_to_frames(at), true);
}

void CMultiMedia::stopMedia() {
    abandon_recovery();
    drop_pending_steps();
    loop_active = false;
    _pending_play = false;
    seek_settle_timer->stop();
    player->stop();
}

void CMultiMedia::volumeMedia(int volume) { player->setVolume(static_cast<float>(volume) / 100.0f); }
void CMultiMedia::muteMedia(bool muted) { player->setMuted(muted); }
bool CMultiMedia::isMuted() const { return player->isMuted(); }

qint64 CMultiMedia::snap_to_frame(double position_ms, SnapMode mode) const {
    if (frame_times.empty()) return snap_to_frame_ms(position_ms, frame_duration_ms, mode);
    if (!std::isfinite(position_ms)) return 0;
    switch (mode) {
    case SnapMode::Nearest: break;
    case SnapMode::Floor: return frame_times.start(frame_times.at_or_before(position_ms));
    case SnapMode::Ceil: return frame_times.start(frame_times.at_or_after(position_ms));
    }
    return frame_times.start(frame_times.nearest(position_ms));
}

qint64 CMultiMedia::end_ms() const {
    return shown_length(player->duration() > 0 ? player->duration() : (recovery_target ? known_duration_ms : 0));
}

qint64 CMultiMedia::shown_length(qint64 duration_ms) const {
    qint64 end = std::max<qint64>(0, duration_ms);
    if (end > 0 && pictures_end_ms > 0 && pictures_end_ms < end) end = pictures_end_ms;
    if (playable_end_ms > 0 && (end <= 0 || playable_end_ms < end)) end = playable_end_ms;
    return end;
}

qint64 CMultiMedia::clamp_to_frames(qint64 position_ms) const {
    if (frame_times.empty()) return clamp_seek_ms(position_ms, end_ms(), frame_duration_ms);
    qint64 last = frame_times.last_start();
    // The last frame that starts before the decodable pictures end.
    if (playable_end_ms > 0) last = frame_times.start(frame_times.at_or_before(static_cast<double>(playable_end_ms - 1)));
    return std::clamp<qint64>(position_ms, 0, last);
}

qint64 CMultiMedia::step_target(qint64 from_ms, int steps) const {
    if (frame_times.empty()) return step_target_ms(from_ms, steps, frame_duration_ms, end_ms());
    return clamp_to_frames(frame_times.start(frame_times.nearest(static_cast<double>(from_ms)) + steps));
}

void CMultiMedia::set_playable_end(qint64 ms) {
    if (ms <= 0 || (playable_end_ms > 0 && ms >= playable_end_ms)) return;
    playable_end_ms = ms;
    if (known_duration_ms > 0) emit duration_signal(shown_length(known_duration_ms));
    const qint64 last = clamp_to_frames(ms);
    if (player->playbackState() == QMediaPlayer::PlayingState) {
        const qint64 shown = player->shownFramePosition();
        if (std::max(shown, player->position()) >= last) pause_at_playable_end(last);
        return;
    }
    // Paused on the frozen picture past the end: back to the last one.
    const qint64 at = pending_step_target.value_or(step_seek_in_flight ? step_seek_target : player->position());
    if (at > last) {
        posMoveMedia(last);
        _emit_position_update(last, true);
    }
}

void CMultiMedia::drop_unshown_frame(qint64 frame_ms) {
    // FFmpeg decodes a damaged file's last pictures from what is left of
    // their data; the player may not, and then a seek there brings nothing
    // and playback ends early. Such a frame lies past the end: the end comes
    // back to it, and the frame before is sought, until one is shown.
    if (playable_end_ms <= 0 || frame_ms <= 0 || frame_ms <= furthest_shown_ms) return;
    if (frame_ms < playable_end_ms - kUnshownTailMs) return;  // any other picture lost on the way
    // A millisecond before: a rounded start can lie just after the frame's
    // exact one, and the end must leave the frame out.
    set_playable_end(frame_ms - 1);
}

void CMultiMedia::pause_at_playable_end(qint64 last_ms) {
    // As a pause from playing: the seek to the last picture goes out with
    // the pause's own picture.
    drop_pending_steps();
    pause_then_seek(*this, last_ms);
    _emit_position_update(last_ms, true);
}

qint64 CMultiMedia::seek_player(qint64 position_ms) {
    const qint64 target = clamp_to_frames(position_ms);
    player->setPosition(target);
    return target;
}

qint64 CMultiMedia::posMoveMedia(qint64 position_ms) {
    drop_pending_steps();
    const qint64 snapped = snap_to_frame(static_cast<double>(position_ms));
    const QMediaPlayer::PlaybackState state = player->playbackState();
    if (step_seek_in_flight && (state != QMediaPlayer::StoppedState || recovery_target)) {
        // With a picture on its way, the backend's seek would wait for that
        // picture, and the picture for this thread: the seek goes out when
        // the picture has come, and not at all when it is that frame.
        const qint64 target = clamp_to_frames(snapped);
        if (target != step_seek_target) pending_step_target = target;
        return target;
    }
    if (state != QMediaPlayer::StoppedState) {
        // A seek, paused or playing, brings the picture of its place, and the
        // next seek must wait for it (a slider drag sends one per mouse move).
        send_step_seek(snapped);
        return step_seek_target;
    }
    const qint64 target = seek_player(snapped);
    // Steps made before this seek's picture comes go on from here.
    if (step_seek_in_flight) step_seek_target = target;
    return target;
}

qint64 CMultiMedia::step_frame(int steps) {
    qint64 from = 0;
    if (player->playbackState() == QMediaPlayer::PlayingState) {
        // From the picture on screen, not from the lagging position.
        const qint64 shown = player->shownFramePosition();
        from = snap_to_frame(static_cast<double>(shown >= 0 ? shown : player->position()));
        drop_pending_steps();
    } else {
        from = pending_step_target.value_or(step_seek_in_flight ? step_seek_target : player->position());
    }
    const qint64 target = step_target(from, steps);
    if (step_seek_in_flight) {
        pending_step_target = target;
    } else if (player->playbackState() != QMediaPlayer::PausedState) {
        pause_then_seek(*this, target);
    } else {
        // A paused player is not paused again: the backend answers every
        // pause with work of its own, ahead of the seek.
        send_step_seek(target);
    }
    _emit_position_update(target, true);
    return target;
}

void CMultiMedia::send_step_seek(qint64 target_ms) {
    // Marked before the seek: a player may bring the picture at once.
    step_seek_in_flight = true;
    step_reseeks = 0;
    step_seek_target = clamp_to_frames(target_ms);
    step_watchdog->start();
    player->setPosition(step_seek_target);
}

void CMultiMedia::drop_pending_steps() { pending_step_target.reset(); }

void CMultiMedia::on_video_frame() {
    // Before the reopened stream's own pause nothing it shows is asked for.
    if (recovery_target && !recovery_resumed) return;
    bool recovered = false;
    // A picture came: the file plays, whatever an earlier load left behind.
    if (player->mediaStatus() != QMediaPlayer::InvalidMedia) {
        error_generation = -1;
        const bool playing = player->playbackState() == QMediaPlayer::PlayingState;
        const qint64 shown = player->shownFramePosition();
        const qint64 at = snap_to_frame(static_cast<double>(playing && shown >= 0 ? shown : player->position()));
        // A reopened stream shows its first picture before it is back where
        // it failed; only the picture of its last seek counts as shown.
        furthest_shown_ms = std::max(furthest_shown_ms, at);
        if (!recovery_target) {
            last_shown_ms = at;
            stream_recoveries = 0;
        } else if (step_seek_in_flight && !pending_step_target) {
            last_shown_ms = at;
            recovered = true;
        }
    }
    if (recovered) {
        step_seek_in_flight = false;
        step_watchdog->stop();
        end_recovery();
        emit video_frame_signal();
        return;
    }
    if (step_seek_in_flight) {
        step_seek_in_flight = false;
        step_watchdog->stop();
        if (pending_step_target) {
            const qint64 target = *pending_step_target;
            pending_step_target.reset();
            send_step_seek(target);
        }
    }
    emit video_frame_signal();
}

void CMultiMedia::startIntervalPlay(qint64 start_ms, qint64 end_ms) {
    abandon_recovery();
    loop_start = snap_to_frame(static_cast<double>(start_ms));
    loop_end = snap_to_frame(static_cast<double>(end_ms));
    if (loop_end <= loop_start) {
        // One frame: to the next frame's start.
        const qint64 next = frame_times.empty() ? 0 : step_target(loop_start, 1);
        loop_end = next > loop_start ? next : loop_start + std::max<qint64>(1, round_even(frame_duration_ms));
    }
    loop_active = true;
    _pending_play = true;
    drop_pending_steps();
    player->pause();
    // Armed before the seek: a player may answer the seek at once.
    seek_settle_timer->start(300);
    seek_player(loop_start);
}

void CMultiMedia::_emit_position_update(qint64 position_ms, bool force) {
    const double now = monotonic_clock ? monotonic_clock() : steady_seconds();
    if (!force && now - _last_position_emit_at < position_ui_interval_s) return;
    _last_position_emit_at = now;
    emit position_signal(position_ms);
}

void CMultiMedia::stateChanged(QMediaPlayer::PlaybackState state) {
    switch (state) {
    case QMediaPlayer::StoppedState: timer->stop(); break;
    case QMediaPlayer::PlayingState:
        _last_position_emit_at = 0.0;
        timer->start();
        break;
    case QMediaPlayer::PausedState: timer->stop(); break;
    }
    emit state_signal(playback_state_text(state));
}

void CMultiMedia::durationChanged(qint64 duration_ms) {
    // A reopened stream is the same file: its emptied player's 0 and the
    // same length again are no news.
    if (recovery_target && (duration_ms <= 0 || duration_ms == known_duration_ms)) return;
    known_duration_ms = std::max<qint64>(0, duration_ms);
    emit duration_signal(duration_ms > 0 ? shown_length(duration_ms) : duration_ms);
}

void CMultiMedia::positionChanged(qint64 position_ms) {
    // The reopen's emptied and reloaded player reads 0: not where the user is.
    if (recovery_target) return;
    if (playable_end_ms > 0) position_ms = std::min(position_ms, clamp_to_frames(position_ms));
    if (player->playbackState() != QMediaPlayer::PlayingState) _emit_position_update(position_ms, true);
    if (_pending_play && std::llabs(position_ms - loop_start) <= seek_settle_tolerance_ms) _start_pending_play();
}

void CMultiMedia::mediaStatusChanged(QMediaPlayer::MediaStatus status) {
    // Until the reader's word on the rate comes, frames are those of the rate
    // the loaded file names to Qt's player.
    if (status == QMediaPlayer::LoadedMedia && !stream_info_read) {
        if (const double named = player->reportedFrameRate(); named > 1.0) set_fps(named);
    }
    if (status == QMediaPlayer::EndOfMedia && playable_end_ms > 0) {
        // Playback of a damaged file ended before its last decodable
        // picture: the frames after the one shown cannot be shown.
        const qint64 shown = player->shownFramePosition();
        if (shown >= 0) {
            const qint64 at = snap_to_frame(static_cast<double>(shown));
            qint64 next = frame_times.empty() ? snap_to_frame_ms(static_cast<double>(at) + frame_duration_ms, frame_duration_ms)
                                              : frame_times.start(frame_times.nearest(static_cast<double>(at)) + 1);
            if (next <= at) next = at + std::max<qint64>(1, round_even(frame_duration_ms));
            drop_unshown_frame(next);
        }
    }
    if (recovery_target && !recovery_resumed && status == QMediaPlayer::LoadedMedia) {
        // Back where the stream was heading, once the player has finished
        // the signal it is in.
        QTimer::singleShot(0, this, [this, generation = load_generation, url = player->source()] {
            if (generation != load_generation || player->source() != url) return;
            resume_reopened_stream();
        });
    }
    emit media_status_signal(status);
}

void CMultiMedia::resume_reopened_stream() {
    if (!recovery_target || recovery_resumed) return;
    recovery_resumed = true;
    recovery_guard->stop();
    // The loaded player shows nothing before a pause, and a seek sent with
    // that pause would wait for its picture while the picture waits for
    // this thread: the seek to the place goes out with the pause's picture,
    // as after any pause (steps made meanwhile lead the way).
    const qint64 goal = clamp_to_frames(pending_step_target.value_or(step_seek_target));
    recovery_target = goal;
    const qint64 at = clamp_to_frames(player->position());
    await_picture(*this, at, goal != at ? std::optional<qint64>(goal) : std::nullopt);
    player->pause();
}

void CMultiMedia::end_recovery() {
    if (!recovery_target) return;
    recovery_target.reset();
    recovery_resumed = false;
    recovery_guard->stop();
    // The reports held back meanwhile: the place the stream was sent to.
    _emit_position_update(step_seek_target, true);
}

void CMultiMedia::abandon_recovery() {
    if (!recovery_target) return;
    recovery_target.reset();
    recovery_resumed = false;
    recovery_guard->stop();
    drop_pending_steps();
    step_seek_in_flight = false;
    step_watchdog->stop();
}

void CMultiMedia::errorHandle() {
    if (recover_stream()) return;
    // The error stands: nothing waits for a stream that is not coming back.
    abandon_recovery();
    error_generation = load_generation;
    emit state_signal(player->errorString());
    emit load_error_signal();
}

bool CMultiMedia::recover_stream() {
    const QUrl url = player->source();
    // Only a file that has shown a picture of this load is known to play.
    if (last_shown_ms < 0 || url.isEmpty() || stream_recoveries >= kMaxStreamRecoveries) return false;
    ++stream_recoveries;
    // The player is still inside its error signal: reopen on the next turn.
    QTimer::singleShot(0, this, [this, generation = load_generation, url] { reopen_stream(generation, url); });
    return true;
}

void CMultiMedia::reopen_stream(int generation, const QUrl &url) {
    if (generation != load_generation || player->source() != url) return;
    // Back where the user was heading: the gathered steps' target, else the
    // seek on its way, else the last picture shown. Until the stream is back
    // there, steps and seeks gather behind that place as behind a seek on
    // its way.
    const qint64 goal = pending_step_target.value_or(step_seek_in_flight ? step_seek_target : last_shown_ms);
    recovery_target = goal;
    recovery_resumed = false;
    drop_pending_steps();
    step_seek_in_flight = true;
    step_seek_target = goal;
    step_watchdog->stop();
    recovery_guard->start();
    loop_active = false;
    _pending_play = false;
    seek_settle_timer->stop();
    // The player ignores the source it already has: clear it first.
    player->setSource(QUrl());
    if (played_file.isEmpty())
        player->setSource(url);
    else
        player->setPlayedSource(url, QUrl::fromLocalFile(played_file));
}

void CMultiMedia::onTimer() {
    const qint64 pos = player->position();
    if (playable_end_ms > 0 && player->playbackState() == QMediaPlayer::PlayingState) {
        // A damaged file's clock runs on over a frozen picture: playback
        // stops on the last picture that decodes.
        const qint64 last = clamp_to_frames(playable_end_ms);
        if (std::max(pos, player->shownFramePosition()) >= last) {
            loop_active = false;
            pause_at_playable_end(last);
            return;
        }
    }
    if (loop_active && pos >= std::max(loop_start, loop_end - stop_guard_ms)) {
        loop_active = false;
        player->pause();
        seek_player(loop_end);
        _emit_position_update(loop_end, true);
        QTimer::singleShot(40, this, &CMultiMedia::_settle_interval_end);
        return;
    }
    _emit_position_update(pos);
}

void CMultiMedia::_settle_interval_end() {
    if (loop_active || player->playbackState() == QMediaPlayer::PlayingState) return;
    seek_player(loop_end);
    _emit_position_update(loop_end, true);
}

void CMultiMedia::_start_pending_play() {
    seek_settle_timer->stop();
    if (!_pending_play) return;
    _pending_play = false;
    if (loop_active) player->play();
}

} // namespace qor
