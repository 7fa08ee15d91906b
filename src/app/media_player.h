#pragma once
// The video player of the workspace and of the LOB preview: a Qt media player
// bound to one video surface, with positions snapped to frame starts, stepping
// by whole frames, one-shot playing of a time span that stops on its last
// frame, and position reports throttled to what the screen can show.
//
// CMultiMedia talks to the real player through MediaPlayerBackend, so its
// logic can be driven in tests by a fake with a fixed frame rate
// (app/media_player_fake.h).
#include "app/vidwork/frame_times.h"
#include "app/vidwork/stream_info.h"

#include <QDeadlineTimer>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAudioOutput;
class QThread;
class QTimer;
class QVideoFrame;
class QVideoSink;

namespace qor {

// Chooses Qt's GStreamer media backend for the process. Qt reads the choice
// once, when the first media object is made (a video sink, a graphics video
// item or a player), so the start-up calls this before the window builds its
// video surfaces. The seek correction of QtMediaPlayerBackend is tuned to
// this backend (the FFmpeg one rounds the other way). Returns false when one
// of our players already existed, in which case nothing changes for this
// process.
bool pin_media_backend();

// Loads Qt's media backend (GStreamer and its plug-in registry), which Qt
// otherwise does when the first multimedia object is made: in the turn of
// the first video the user opens. The program's start-up calls it under the
// splash, after pin_media_backend.
void load_media_backend();

// ---- Frame maths (pure) -------------------------------------------------

enum class SnapMode { Nearest, Floor, Ceil };

// 1000 / fps; 1000 / 30 for a rate that is not above 0.
double frame_duration_for_fps(double fps);
// max(5, int(0.4 x frame duration)): how early a span play stops.
int stop_guard_for(double frame_duration_ms);
// max(40, int(1.5 x frame duration)): how near the start seek must land.
int settle_tolerance_for(double frame_duration_ms);
// A position on a frame start: the frame index (position / frame duration,
// rounded by the mode, halves to even) times the frame duration, rounded
// half to even, never below 0. Without a frame duration the position itself,
// rounded and not below 0.
qint64 snap_to_frame_ms(double position_ms, double frame_duration_ms, SnapMode mode = SnapMode::Nearest);
// The nearest frame index of a position (halves to even).
qint64 frame_index_at(double position_ms, double frame_duration_ms);
// Start of the last frame of a video of the given duration (snapped), or -1
// when the duration is not known (not above 0). A seek to the duration itself
// would show no frame.
qint64 last_frame_start_ms(qint64 duration_ms, double frame_duration_ms);
// The position a seek is clamped to: at least 0 and, when the duration is
// known, at most the last frame's start.
qint64 clamp_seek_ms(qint64 position_ms, qint64 duration_ms, double frame_duration_ms);
// Where a frame step lands: the current frame (nearest) plus `steps`, at
// least frame 0, at most the last frame when the duration is known. A
// current position past the last frame's start (a player that ran to the end
// reads the duration) counts as the last frame, which is the one on screen.
qint64 step_target_ms(qint64 current_ms, int steps, double frame_duration_ms, qint64 duration_ms);
// The millisecond handed to the GStreamer player for a snapped position: it
// shows the frame whose time span contains the seek time. The snapped
// millisecond (rounded to nearest) can lie just before the frame's exact
// start, and a stream may give a frame a span a little longer than the gap
// to the next one (WebM's whole milliseconds), so the seek goes to the
// middle of the frame, away from both ends. Frame 0 is sought at 0.
qint64 displayed_seek_ms(qint64 snapped_ms, double frame_duration_ms);

// The start of the frame a picture stamped `picture_ms` shows, on the grid
// of the frame duration: the frame whose span holds the time (the first
// picture after a seek carries the seek's time, inside its frame), where a
// time up to a quarter of a frame before a start is that start rounded down
// by the stream. At most the last frame's start when the duration is known.
// A file off the regular grid gives its own frame starts in `times`; the
// same rule holds on them.
qint64 picture_frame_start_ms(double picture_ms, double frame_duration_ms, qint64 duration_ms,
                              const vidwork::FrameTimes &times = {});

// ---- Time texts ---------------------------------------------------------

// H:MM:SS, fraction cut off (65432 ms -> "0:01:05"). Hours keep counting past
// a day; negative values count as 0.
QString format_duration_text(qint64 ms);
// A position as the rows and the labels give it: seconds to two decimals,
// rounded as Python's round (the exact binary value, halves to even), so
// that a row made on a frame says the time its label said (108 ms: 0.11).
double position_seconds(qint64 ms);
// H:MM:SS.cc of position_seconds (1239 ms -> "0:00:01.24", 59996 ms ->
// "0:01:00.00").
QString format_position_text(qint64 ms);

// Frame rate of a video file read by OpenCV (automatic orientation off);
// 0.0 when the file cannot be opened or has no rate.
double read_video_fps(const QString &path);

// ---- The player interface -----------------------------------------------

// What CMultiMedia needs of a media player. Names follow QMediaPlayer so that
// code reading `mp->player` reads like Qt.
class MediaPlayerBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MediaPlayerBackend() override = default;

    virtual QUrl source() const = 0;
    virtual void setSource(const QUrl &url) = 0;
    // The source is `url` while the pictures come from `played`, a seekable
    // copy of it; an empty `played` holds the source loading until the copy
    // is given (a later call with the same `url`).
    virtual void setPlayedSource(const QUrl &url, const QUrl &played) = 0;
    virtual QMediaPlayer::PlaybackState playbackState() const = 0;
    virtual QMediaPlayer::MediaStatus mediaStatus() const = 0;
    virtual QMediaPlayer::Error error() const = 0;
    virtual QString errorString() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    // A position as CMultiMedia means it: the start of the frame to show.
    virtual void setPosition(qint64 ms) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;

    virtual float volume() const = 0;          // 0.0 .. 1.0
    virtual void setVolume(float volume) = 0;
    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;

    // The frame duration of the open file, for backends that must place
    // seeks by frame.
    virtual void setFrameDuration(double /*ms*/) {}
    // The frames' own start times when they are off the regular grid of
    // that duration; empty: the grid.
    virtual void setFrameTimes(const vidwork::FrameTimes & /*times*/) {}
    // The start of the frame whose picture was last put on the surface, or
    // -1 when the backend cannot tell. The position a playing player reads
    // lags behind the picture; a pause is placed by this.
    virtual qint64 shownFramePosition() const { return -1; }
    // Where the open file's first picture lies on the player's clock: from
    // then on positions and the length count from that picture.
    virtual void setTimeLine(const vidwork::TimeLine & /*line*/) {}
    // The frame rate the loaded file's stream names, or 0 when not known.
    virtual double reportedFrameRate() const { return 0.0; }

signals:
    void sourceChanged(const QUrl &url);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void durationChanged(qint64 ms);
    void positionChanged(qint64 ms);
    void errorOccurred(QMediaPlayer::Error error, const QString &text);
    // A new picture reached the video surface. Emitted after the surface's
    // own signal has returned, so a receiver may seek.
    void videoFrameChanged();
};

// The real player: QMediaPlayer with a QAudioOutput on the given video output
// (a QGraphicsVideoItem, QVideoWidget or QVideoSink), made when the first
// file is set and kept for every file after it (until then it reads as an
// empty, stopped player and keeps the volume and mute it is given). Seeks go
// to the millisecond at which GStreamer shows the wanted frame; while paused
// on such a seek, the position reads back as the position asked for, so the
// frame shown and the position reported agree. Positions and the length
// count from the file's first picture (setTimeLine).
class QtMediaPlayerBackend : public MediaPlayerBackend {
    Q_OBJECT
public:
    explicit QtMediaPlayerBackend(QObject *videoOutput, QObject *parent = nullptr);

    QUrl source() const override;
    void setSource(const QUrl &url) override;
    void setPlayedSource(const QUrl &url, const QUrl &played) override;
    QMediaPlayer::PlaybackState playbackState() const override;
    QMediaPlayer::MediaStatus mediaStatus() const override;
    QMediaPlayer::Error error() const override;
    QString errorString() const override;
    qint64 position() const override;
    qint64 duration() const override;
    void setPosition(qint64 ms) override;
    void play() override;
    void pause() override;
    void stop() override;
    float volume() const override;
    void setVolume(float volume) override;
    bool isMuted() const override;
    void setMuted(bool muted) override;
    void setFrameDuration(double ms) override;
    void setFrameTimes(const vidwork::FrameTimes &times) override;
    qint64 shownFramePosition() const override;
    void setTimeLine(const vidwork::TimeLine &line) override;
    double reportedFrameRate() const override;

    // The surface the pictures go to; a player already made takes it at once.
    void setVideoOutput(QObject *videoOutput);

    // Null until the first file is set.
    QMediaPlayer *mediaPlayer() const { return m_player; }
    QAudioOutput *audioOutput() const { return m_audio; }
    QVideoSink *videoSink() const;

private:
    qint64 mapped(qint64 raw) const;
    // The player's clock from ours and back (setTimeLine).
    qint64 to_player(qint64 ms) const { return ms + m_line.first_picture_ms; }
    qint64 from_player(qint64 raw) const { return std::max<qint64>(0, raw - m_line.first_picture_ms); }
    qint64 length_of(qint64 raw) const;
    QMediaPlayer *ensure_player();
    // Start of the frame nearest to a position, exact where the grid is.
    double exact_frame_start(qint64 ms) const;

    QPointer<QObject> m_video_output;
    float m_volume = 1.0f;
    bool m_muted = false;

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audio = nullptr;
    // The source as set, and whether Qt's player waits for its copy.
    QUrl m_source;
    bool m_holding = false;
    vidwork::TimeLine m_line;
    double m_frame_ms = 1000.0 / 30.0;
    vidwork::FrameTimes m_frame_times;
    // The last seek: the position asked for and the one handed to the player.
    qint64 m_seek_asked = -1;
    qint64 m_seek_sent = -1;
    // Picture times: the stamp of the last picture (us), and the stamp minus
    // media time, learnt from the first picture of the file, which shows the
    // position the player was put at. Stamps of a file start where its
    // decoder starts, not always at 0.
    qint64 m_last_stamp_us = -1;
    qint64 m_stamp_offset_us = 0;
    bool m_stamp_known = false;
    // Counts setSource calls; a picture reported late belongs to the file
    // it came from.
    quint64 m_source_generation = 0;
    // Counts seeks and pauses from playing; a picture reported late belongs
    // to the one before it.
    quint64 m_seek_count = 0;
};

// ---- CMultiMedia --------------------------------------------------------

class CMultiMedia : public QObject {
    Q_OBJECT
public:
    // Receivers of the four signals; a missing one goes to the host's slot
    // of the same role when the host has it: updateState(QString),
    // updateBar(qint64), updatePos(qint64),
    // handleMediaStatus(QMediaPlayer::MediaStatus).
    struct Receivers {
        std::function<void(const QString &)> state;
        std::function<void(qint64)> duration;
        std::function<void(qint64)> position;
        std::function<void(QMediaPlayer::MediaStatus)> media_status;
    };

    // `host` is the owning window (also the QObject parent); `videoOutput`
    // the surface. `backend`, when given, replaces the real player and is
    // owned from then on (tests pass a fake).
    CMultiMedia(QObject *host, QObject *videoOutput, Receivers receivers = {},
                MediaPlayerBackend *backend = nullptr);
    ~CMultiMedia() override;

    // The file's rate, picture size, clock and frame times are read on a
    // thread of the player's own and arrive as queued results: the open
    // reads nothing of the file on this thread, and nothing here waits for
    // the read. Until the rate has come, frames are those of the rate Qt's
    // player names for the loaded file (30 before it has loaded).
    void openMedia(const QString &path);
    void set_source(const QString &path);
    void set_fps(double fps);
    // Reads the file's rate here, on the calling thread (a file opened by
    // set_source is read on a thread of its own).
    void _update_fps_from_file(const QString &path);
    // The rate a reader gave for the file (0 when it gave none).
    void take_file_fps(double fps);
    void playMedia(int index = 0);
    void pauseMedia();
    void stopMedia();
    void volumeMedia(int volume);
    void muteMedia(bool muted = true);
    bool isMuted() const;
    // On the open file's frame starts: its own times once read (when they
    // are off the regular grid), else the grid of frame_duration_ms.
    qint64 snap_to_frame(double position_ms, SnapMode mode = SnapMode::Nearest) const;
    // A seek position at least 0 and, when the end is known, at most the
    // last frame's start.
    qint64 clamp_to_frames(qint64 position_ms) const;
    // Where `steps` frames on from the frame at `from_ms` starts (clamped).
    qint64 step_target(qint64 from_ms, int steps) const;
    // The end positions are kept before: the open file's duration (the one
    // last reported while a failed stream is opened again), or, where a
    // damaged file's pictures stop earlier, that point; 0 when not known.
    qint64 end_ms() const;
    // A length the player reported, cut to where the pictures end.
    qint64 shown_length(qint64 duration_ms) const;
    // A damaged file's last decodable picture ends at `ms` (above 0): the
    // player's position never goes past that picture again, in playback,
    // steps, seeks or at the end, and the length reported becomes that end.
    // An end only ever comes earlier; reset by the next file.
    void set_playable_end(qint64 ms);
    // The frame starting at `frame_ms` was sought and never shown, or
    // playback ended before it: when it lies in a damaged file's last
    // kUnshownTailMs and after every picture shown so far, the player cannot
    // show it, and the end comes back to its start (set_playable_end). The
    // one rule for where a damaged file's end lies beyond what decodes.
    void drop_unshown_frame(qint64 frame_ms);
    static constexpr qint64 kUnshownTailMs = 2000;
    // Returns the position sought: snapped, and clamped to the last frame's
    // start when the duration is known.
    qint64 posMoveMedia(qint64 position_ms);
    // Steps made while the picture of an earlier step is still on its way
    // are gathered into one seek that goes out when that picture arrives, so
    // a held key never queues one decode per key press.
    qint64 step_frame(int steps = 1);
    // True when the player failed on the load `generation` (a number from
    // load_generation) and no picture came since.
    bool load_failed(int generation) const;
    void startIntervalPlay(qint64 start_ms, qint64 end_ms);
    void _emit_position_update(qint64 position_ms, bool force = false);

    // Notification handlers (connected to the backend) and timer steps.
    void stateChanged(QMediaPlayer::PlaybackState state);
    void durationChanged(qint64 duration_ms);
    void positionChanged(qint64 position_ms);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void errorHandle();
    void onTimer();
    void _settle_interval_end();
    void _start_pending_play();

    QPointer<QObject> parent_host;
    // Null behind a fake backend, and until the real one has opened a file.
    QAudioOutput *audioOutput = nullptr;
    MediaPlayerBackend *player = nullptr;
    QStringList playlist;
    int current_index = -1;
    bool loop_active = false;
    qint64 loop_start = 0;
    qint64 loop_end = 0;
    double estimated_fps = 30.0;
    double frame_duration_ms = 1000.0 / 30.0;
    int stop_guard_ms = 13;
    int seek_settle_tolerance_ms = 50;
    bool _pending_play = false;
    QTimer *seek_settle_timer = nullptr;
    double position_ui_interval_s = 1.0 / 30.0;
    double _last_position_emit_at = 0.0;
    QTimer *timer = nullptr;
    // Seconds on a monotonic clock; replaceable in tests.
    std::function<double()> monotonic_clock;
    // Makes the video surface when the first file is set, for a host that
    // has none before (any surface loads the media backend); called once.
    std::function<QObject *()> make_video_output;
    // Counts the files opened; an error belongs to the load it came in.
    int load_generation = 0;
    int error_generation = -1;
    // A step's seek waits for its picture; later steps gather here.
    bool step_seek_in_flight = false;
    qint64 step_seek_target = 0;
    std::optional<qint64> pending_step_target;
    // Lets the gathered steps go when a seek brings no picture, or asks for
    // the place again (at most kMaxStepReseeks times) when none are gathered.
    QTimer *step_watchdog = nullptr;
    static constexpr int kMaxStepReseeks = 2;
    int step_reseeks = 0;
    // A stream that fails after showing pictures (GStreamer's renderer gives
    // up when the window is busy for a moment) is opened again where the
    // user's steps and seeks were heading, else at the last picture shown,
    // quietly, up to this many times in a row; the next
    // failure is reported as any other error.
    static constexpr int kMaxStreamRecoveries = 3;
    int stream_recoveries = 0;
    // Media time of the last picture shown of this load, or -1: none yet.
    qint64 last_shown_ms = -1;
    // The latest media time of a picture shown of this load, or -1.
    qint64 furthest_shown_ms = -1;
    // Set from the reopen of a failed stream until the picture of the place
    // it was heading for has come (the frame asked for when it failed, or
    // where steps made since lead). Meanwhile steps and seeks gather behind
    // it, and the emptied player's position and length are not reported.
    std::optional<qint64> recovery_target;
    // The reopened stream has loaded and its first pause is on its way.
    bool recovery_resumed = false;
    // Ends a reopen that never loads, so that nothing waits for it for ever.
    QTimer *recovery_guard = nullptr;
    // The open file's duration as last reported by the player (0: none).
    qint64 known_duration_ms = 0;
    // Where a damaged file's decodable pictures end, or -1 (set_playable_end).
    qint64 playable_end_ms = -1;
    // Where the open file's last picture ends by its frame times, or -1
    // until they are read: the length never runs past it (a sound track may
    // run on).
    qint64 pictures_end_ms = -1;
    // The open file's frame start times when they are off the regular grid
    // (WebM's whole milliseconds, a phone's wandering times, a change of
    // rate); empty while they are being read and for a file on the grid.
    vidwork::FrameTimes frame_times;
    // The open file's frame times have been read (or could not be).
    bool frame_times_read = false;
    // The reader's word on the open file's stream (its rate and picture
    // size) has come.
    bool stream_info_read = false;
    // Where the open file's first picture lies on Qt's clock (the backend
    // counts from it once told).
    vidwork::TimeLine time_line;
    // The seekable copy Qt's player plays for the open file, or empty: it
    // plays the file itself.
    QString played_file;

signals:
    void state_signal(const QString &text);
    void duration_signal(qint64 duration_ms);
    void position_signal(qint64 position_ms);
    void media_status_signal(QMediaPlayer::MediaStatus status);
    // A new picture reached the video surface (after a load, seek or step).
    void video_frame_signal();
    // The open file's frame times have been read (frame_times_read).
    void frame_times_signal();
    // The reader's word on the open file's stream has come
    // (stream_info_read): its picture size is known to display_video_size.
    void stream_info_signal();
    // The open file failed for good (load_failed holds for its generation).
    void load_error_signal();

private:
    qint64 seek_player(qint64 position_ms);
    void on_video_frame();
    void send_step_seek(qint64 target_ms);
    void drop_pending_steps();
    bool recover_stream();
    void reopen_stream(int generation, const QUrl &url);
    void resume_reopened_stream();
    void end_recovery();
    void abandon_recovery();
    void pause_at_playable_end(qint64 position_ms);
    void connect_receivers(QObject *host, const Receivers &receivers);
    void prepare_video_output();
    void read_stream(const QString &path, bool through_copy);
    void take_played_file(const QString &played);
    void take_time_line(const vidwork::TimeLine &line);
    void take_stream_info(const QString &path, const std::optional<vidwork::StreamInfo> &info);
    void take_frame_times(const std::optional<vidwork::FrameTimes> &times);

    // The read of the open file; null when there is no file to read. A read
    // superseded by the next file, or left by a player that goes, is
    // cancelled and ends on its own.
    struct StreamRead;
    std::shared_ptr<StreamRead> current_read;
};

// The text state_signal carries for a playback state.
QString playback_state_text(QMediaPlayer::PlaybackState state);

// Cancels every stream read still running and waits for them until the
// deadline; false when one has not ended by then (a file that never
// answers). Called on the GUI thread as the program ends, before the
// application object goes.
bool finish_stream_reads(QDeadlineTimer deadline);

} // namespace qor
