#pragma once
// A scripted stand-in for the media player, for tests of the player logic and
// of the video workflow without decoding anything. Time only moves when the
// test says so (tick), seeks land at once unless deferred, and every call is
// recorded.
#include "app/media_player.h"

#include <QFileInfo>
#include <QStringList>
#include <cmath>
#include <vector>

namespace qor {

class FakeMediaPlayerBackend : public MediaPlayerBackend {
    Q_OBJECT
public:
    explicit FakeMediaPlayerBackend(qint64 duration_ms = 10000, QObject *parent = nullptr)
        : MediaPlayerBackend(parent), media_duration_ms(duration_ms) {}

    // ---- script ----
    qint64 media_duration_ms;
    // Sources whose file name is listed here fail to load (invalid media and
    // a resource error).
    QStringList failing_files;
    // When set, setSource stops at loading until finish_loading().
    bool manual_loading = false;
    // When set, seeks wait in `pending_seeks` until land_seeks().
    bool defer_seeks = false;
    // When cleared, no picture is ever reported (a player that shows nothing).
    bool emit_frames = true;
    // The media time of the picture on screen, as a real player's surface
    // tells it; -1: not known.
    qint64 shown_frame_ms = -1;

    // ---- record ----
    std::vector<qint64> seeks;     // every setPosition, in order
    std::vector<qint64> pending_seeks;
    int play_calls = 0, pause_calls = 0, stop_calls = 0, source_calls = 0;
    double frame_ms = 1000.0 / 30.0;

    // Advances playback time by `ms` while playing; the player stops at the
    // end of the media.
    void tick(qint64 ms) {
        if (m_state != QMediaPlayer::PlayingState) return;
        m_position = std::min(m_position + ms, m_duration);
        emit positionChanged(m_position);
        if (m_duration > 0 && m_position >= m_duration) {
            setStatus(QMediaPlayer::EndOfMedia);
            setState(QMediaPlayer::StoppedState);
        }
    }
    void finish_loading() {
        if (m_status != QMediaPlayer::LoadingMedia) return;
        completeLoad();
    }
    void land_seeks() {
        auto landing = pending_seeks;
        pending_seeks.clear();
        for (qint64 ms : landing) land(ms);
    }
    void emit_status(QMediaPlayer::MediaStatus s) { setStatus(s); }
    // The open stream fails, as GStreamer's does when its renderer gives up
    // waiting for a busy window to take a picture.
    void fail_stream() {
        m_error = QMediaPlayer::ResourceError;
        m_error_text = QStringLiteral("Internal data stream error.");
        setState(QMediaPlayer::StoppedState);
        setStatus(QMediaPlayer::InvalidMedia);
        emit errorOccurred(m_error, m_error_text);
    }

    // ---- MediaPlayerBackend ----
    QUrl source() const override { return m_source; }
    void setSource(const QUrl &url) override {
        holding = false;
        played = url;
        load(url, false);
    }
    void load(const QUrl &url, bool hold) {
        ++source_calls;
        m_source = url;
        m_error = QMediaPlayer::NoError;
        m_error_text.clear();
        pending_seeks.clear();
        if (m_state != QMediaPlayer::StoppedState) setState(QMediaPlayer::StoppedState);
        emit sourceChanged(url);
        // As Qt's player: a new source starts at 0 with no length.
        if (m_position != 0) {
            m_position = 0;
            emit positionChanged(0);
        }
        if (m_duration != 0) {
            m_duration = 0;
            emit durationChanged(0);
        }
        if (url.isEmpty()) {
            setStatus(QMediaPlayer::NoMedia);
            return;
        }
        setStatus(QMediaPlayer::LoadingMedia);
        if (!manual_loading && !hold) completeLoad();
    }
    // A source whose pictures wait for their copy stays loading until
    // the copy is given.
    QUrl played;
    bool holding = false;
    void setPlayedSource(const QUrl &url, const QUrl &played_url) override {
        played = played_url;
        if (holding && url == m_source && !played_url.isEmpty()) {
            holding = false;
            completeLoad();
            return;
        }
        holding = played_url.isEmpty() && !url.isEmpty();
        load(url, holding);
    }
    QMediaPlayer::PlaybackState playbackState() const override { return m_state; }
    QMediaPlayer::MediaStatus mediaStatus() const override { return m_status; }
    QMediaPlayer::Error error() const override { return m_error; }
    QString errorString() const override { return m_error_text; }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    void setPosition(qint64 ms) override {
        seeks.push_back(ms);
        if (defer_seeks) {
            pending_seeks.push_back(ms);
            return;
        }
        land(ms);
    }
    void play() override {
        ++play_calls;
        if (m_source.isEmpty() || m_status == QMediaPlayer::InvalidMedia) return;
        if (m_status == QMediaPlayer::EndOfMedia) m_position = 0;
        setState(QMediaPlayer::PlayingState);
        if (m_status == QMediaPlayer::LoadedMedia) setStatus(QMediaPlayer::BufferedMedia);
    }
    void pause() override {
        ++pause_calls;
        if (m_source.isEmpty()) return;
        setState(QMediaPlayer::PausedState);
        if (emit_frames) emit videoFrameChanged();
    }
    void stop() override {
        ++stop_calls;
        setState(QMediaPlayer::StoppedState);
        if (m_position != 0) {
            m_position = 0;
            emit positionChanged(0);
        }
    }
    float volume() const override { return m_volume; }
    void setVolume(float v) override { m_volume = v; }
    bool isMuted() const override { return m_muted; }
    void setMuted(bool muted) override { m_muted = muted; }
    void setFrameDuration(double ms) override { frame_ms = ms; }
    qint64 shownFramePosition() const override { return shown_frame_ms; }

private:
    void completeLoad() {
        const QString name = QFileInfo(m_source.toLocalFile()).fileName();
        if (failing_files.contains(name)) {
            setStatus(QMediaPlayer::InvalidMedia);
            m_error = QMediaPlayer::ResourceError;
            m_error_text = QStringLiteral("Could not determine type of stream.");
            emit errorOccurred(m_error, m_error_text);
            return;
        }
        m_duration = media_duration_ms;
        emit durationChanged(m_duration);
        setStatus(QMediaPlayer::LoadedMedia);
    }
    void land(qint64 ms) {
        m_position = std::max<qint64>(0, ms);
        emit positionChanged(m_position);
        if (emit_frames && m_state != QMediaPlayer::PlayingState) emit videoFrameChanged();
    }
    void setState(QMediaPlayer::PlaybackState s) {
        if (s == m_state) return;
        m_state = s;
        emit playbackStateChanged(s);
    }
    void setStatus(QMediaPlayer::MediaStatus s) {
        if (s == m_status) return;
        m_status = s;
        emit mediaStatusChanged(s);
    }

    QUrl m_source;
    QMediaPlayer::PlaybackState m_state = QMediaPlayer::StoppedState;
    QMediaPlayer::MediaStatus m_status = QMediaPlayer::NoMedia;
    QMediaPlayer::Error m_error = QMediaPlayer::NoError;
    QString m_error_text;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    float m_volume = 1.0f;
    bool m_muted = false;
};

} // namespace qor
