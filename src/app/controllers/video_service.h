#pragma once
// The video side of the analysis workspace: assigning a video to the current
// unit or previewing one without assigning it, showing its first frame,
// keeping the picture at the video's frame size and fitted into its view, the
// transport controls, volume and mute, the time labels, the unit-name badge
// and the replace-video command.
//
// The service keeps no document data. It works on what the window hands it
// in a VideoServiceHost: the main player, the video widgets, the unit store,
// the prompter, the window's video fields (by pointer, so the window keeps
// them under their own names) and the window operations it triggers.
#include <QMediaPlayer>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

#include "app/vidwork/picture_check.h"

class Prompter;
class QAbstractButton;
class QGraphicsVideoItem;
class QGraphicsView;
class QLabel;
class QSlider;
class QWidget;

namespace qor {
class CMultiMedia;
struct UnitStore;

// The window's fields that the video side reads and writes. The window points
// these at its own members; any left null is kept by the service itself.
struct VideoFields {
    double *td = nullptr;                                  // duration in seconds
    QString *duration = nullptr;                           // duration as H:MM:SS
    qint64 *current_pos = nullptr;                         // last position in ms
    bool *video_loading = nullptr;
    bool *pending_show_first_frame = nullptr;
    std::optional<qint64> *pending_preview_seek_ms = nullptr;
    bool *pending_video_fit = nullptr;
    bool *current_video_persist_assignment = nullptr;      // assignment (true) or preview
    double *rotation_angle = nullptr;
    int *last_nonzero_volume = nullptr;                    // the window's _last_nonzero_volume
};

// Window operations the video side sets off. Every one is optional: an empty
// one is skipped. Conditions that belong to the window (is the assistant
// panel visible, is the AI tab current) are checked by the window.
struct VideoHooks {
    std::function<void(const QString &scope)> save_undo_state;
    std::function<void(const QString &unit)> invalidate_lob_cache;
    std::function<void(const QString &unit)> refresh_unit_video_label;
    std::function<void()> schedule_lob_refresh;
    // After a load: the AI range table, the part-label table and its
    // drawings, the AI video list's selection.
    std::function<void()> refresh_ai_after_load;
    // The AI range and part-label drawings on the video.
    std::function<void()> redraw_ai_drawings;
    // After a frame is shown: the part-label table and the AI video list's selection.
    std::function<void()> refresh_ai_after_frame;
    // The work-area box (after every fit).
    std::function<void()> refresh_analysis_area_graphics;
    // The last row's end after the duration became known.
    std::function<void()> update_table_for_video_duration;
    // Position in seconds for the assistant panel (the window tells it when visible).
    std::function<void(double seconds)> update_assistant_video_time;
    // Position change while the AI Analysis tab may be current (part-label redraw).
    std::function<void()> redraw_part_labels_on_position;
    std::function<void()> hide_ai_range_rubber_band;
    std::function<void()> save_app_settings;
    std::function<bool()> is_initializing;
    // Checks a file's pictures; called off the GUI thread after each opening
    // of a file. Empty: files are taken as the player takes them.
    std::function<vidwork::PictureCheck(const QString &path, const std::atomic<bool> &cancel)> check_pictures;
};

struct VideoServiceHost {
    CMultiMedia *mp = nullptr;
    UnitStore *store = nullptr;
    Prompter *prompter = nullptr;
    QWidget *dialog_parent = nullptr;

    QGraphicsVideoItem *video_item = nullptr;
    QGraphicsView *gv = nullptr;
    QWidget *video_container = nullptr;
    QLabel *preview_frame_overlay = nullptr;
    QWidget *drop_overlay = nullptr;
    QWidget *video_placeholder = nullptr;
    QLabel *video_unit_overlay = nullptr;
    QSlider *bar = nullptr;
    QSlider *vol = nullptr;
    QAbstractButton *btn_play = nullptr;
    QAbstractButton *btn_mute = nullptr;
    QLabel *state = nullptr;
    QLabel *playtime = nullptr;
    QLabel *lbl_playlist = nullptr;
    QWidget *work_table = nullptr;  // its background image is cleared on load

    VideoFields fields;
    VideoHooks hooks;
};

} // namespace qor

class VideoWorkflowService : public QObject {
    Q_OBJECT
public:
    explicit VideoWorkflowService(qor::VideoServiceHost host, QObject *parent = nullptr);

    // Loading.
    bool load_video(const QString &path, bool record_undo = false);
    bool load_video_preview(const QString &path, qint64 position_ms = 0);
    bool _load_video(const QString &path, bool record_undo, bool persist_assignment, qint64 preview_position_ms);
    // Judges only the load `generation` (the player's load_generation when
    // that load was opened; -1: the latest): an error left over from an
    // earlier file says nothing about this one.
    void check_video_status(const QString &path, int generation = -1);
    // The current unit has no video: the player is emptied (no source, no
    // length, position 0), the badge and the path label are cleared, so
    // nothing of the video shown before stays on screen or ends its rows.
    void show_no_video();
    // What the check of the file's pictures found, for the load
    // `generation`; said to the user once the status check of that load has
    // run (a file the player cannot open at all gets that check's word only).
    void on_picture_check(const QString &path, int generation, const qor::vidwork::PictureCheck &check);
    // A path that is no regular file (a FIFO, a device, a folder): said so
    // at once and never opened; in assignment mode a current unit that
    // holds it keeps no video.
    void refuse_not_a_video(const QString &path, bool persist_assignment);
    void handle_media_status(QMediaPlayer::MediaStatus status);

    // Labels.
    void update_state(const QString &text);
    void update_bar(qint64 duration_ms);
    // Before the current unit's rows are chained: the duration in `td` is
    // kept only when it is the unit's own video's; otherwise it is not known
    // (0) until that video's duration arrives, and a unit without a video
    // has none.
    void sync_duration_to_current_unit();
    void update_position(qint64 position_ms);

    // Frames, still picture, size and fit.
    void ensure_video_first_frame_visible(qint64 position_ms = 0);
    void finalize_preview_position(qint64 position_ms);
    void show_preview_loading_overlay();
    void hide_preview_loading_overlay();
    void schedule_video_fit();
    void fit_video_view();
    void apply_video_display_size();
    void apply_native_size(const QSizeF &native_size);
    // A picture reached the video surface: ends a preview load on players
    // that report no buffering while paused.
    void on_video_frame();

    // Transport, volume and mute.
    void toggle_playback();
    void stop_playback();
    void seek_relative(double seconds);
    void bar_changed(qint64 position_ms);
    // A slider action by the user (a click on the groove, a page or arrow
    // key): seeks to where the handle went. Drags go through bar_changed.
    void bar_action(int action);
    void volume_changed(int volume);
    void toggle_mute();
    void update_mute_button();

    // Replace video, resize, badge.
    void replace_video();
    void on_video_resize(const QSize &size);
    void set_video_overlay_text(const QString &text);
    void reposition_video_unit_overlay();

    qor::VideoServiceHost &host() { return h; }
    // The load whose 500 ms status check ran last (-1 before any).
    int checked_load_generation() const { return m_checked_generation; }
    const qor::VideoFields &fields() const { return h.fields; }

private:
    QString current_unit() const;
    QString current_source_file() const;
    void later(int ms, std::function<void()> fn);
    void start_picture_check(const QString &path, int generation);
    void apply_picture_check(int generation);
    // The file on screen is no video to measure: its assignment goes (in
    // assignment mode, while the current unit still holds it).
    void drop_failed_assignment(const QString &path);


    qor::VideoServiceHost h;
    int m_checked_generation = -1;
    // The load whose failure has been announced.
    int m_failure_told = -1;
    struct PendingCheck {
        QString path;
        int generation = -1;
        qor::vidwork::PictureCheck check;
    };
    std::optional<PendingCheck> m_picture_check;
    // The file whose duration `td` holds.
    QString m_duration_source;
    // Storage for the fields the window did not point elsewhere.
    struct OwnFields {
        double td = 0.0;
        QString duration = QStringLiteral("0:00:00.00");
        qint64 current_pos = 0;
        bool video_loading = false;
        bool pending_show_first_frame = false;
        std::optional<qint64> pending_preview_seek_ms;
        bool pending_video_fit = false;
        bool current_video_persist_assignment = true;
        double rotation_angle = 0.0;
        int last_nonzero_volume = 50;
    } own;
};
