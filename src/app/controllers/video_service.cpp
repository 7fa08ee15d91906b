#include "app/controllers/video_service.h"

#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/media_player.h"
#include "app/models/unit_store.h"
#include "app/pyvalues.h"
#include "app/ui/prompter.h"
#include "app/ui/style_sheet.h"
#include "app/ui/ui_scale.h"
#include "app/ui/work_table_view.h"
#include "app/vidwork/display_size.h"
#include "app/vidwork/video_file.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QSlider>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

using qor::i18n::tr_ui;

namespace {

void run(const std::function<void()> &fn) {
    if (fn) fn();
}

void console(const QString &text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

VideoWorkflowService::VideoWorkflowService(qor::VideoServiceHost host, QObject *parent)
    : QObject(parent), h(std::move(host)) {
    auto &f = h.fields;
    if (!f.td) f.td = &own.td;
    if (!f.duration) f.duration = &own.duration;
    if (!f.current_pos) f.current_pos = &own.current_pos;
    if (!f.video_loading) f.video_loading = &own.video_loading;
    if (!f.pending_show_first_frame) f.pending_show_first_frame = &own.pending_show_first_frame;
    if (!f.pending_preview_seek_ms) f.pending_preview_seek_ms = &own.pending_preview_seek_ms;
    if (!f.pending_video_fit) f.pending_video_fit = &own.pending_video_fit;
    if (!f.current_video_persist_assignment) f.current_video_persist_assignment = &own.current_video_persist_assignment;
    if (!f.rotation_angle) f.rotation_angle = &own.rotation_angle;
    if (!f.last_nonzero_volume) f.last_nonzero_volume = &own.last_nonzero_volume;
    if (h.mp) {
        connect(h.mp, &qor::CMultiMedia::video_frame_signal, this, &VideoWorkflowService::on_video_frame);
        connect(h.mp, &qor::CMultiMedia::stream_info_signal, this, &VideoWorkflowService::apply_video_display_size);
        // A player that fails only after the check (a busy machine, a slow
        // disk) still gets its file named. A file that has shown pictures
        // and then failed keeps its assignment and says so in the status.
        connect(h.mp, &qor::CMultiMedia::load_error_signal, this, [this] {
            const int generation = h.mp->load_generation;
            if (m_checked_generation == generation && h.mp->furthest_shown_ms < 0)
                check_video_status(current_source_file(), generation);
        });
    }
    // Drags come through the window's sliderMoved forward; clicks on the
    // groove and the slider's keys only trigger actions.
    if (h.bar) {
        connect(h.bar, &QAbstractSlider::actionTriggered, this, &VideoWorkflowService::bar_action);
        // Let go, the handle shows the position reported while it was held.
        connect(h.bar, &QAbstractSlider::sliderReleased, this, [this] {
            h.bar->setValue(static_cast<int>(std::clamp<qint64>(*h.fields.current_pos, INT32_MIN, INT32_MAX)));
        });
    }
}

void VideoWorkflowService::later(int ms, std::function<void()> fn) {
    if (!fn) return;
    QTimer::singleShot(ms, this, std::move(fn));
}

QString VideoWorkflowService::current_unit() const { return h.store ? h.store->current_unit : QString(); }

QString VideoWorkflowService::current_source_file() const {
    if (!h.mp || !h.mp->player) return {};
    const QUrl url = h.mp->player->source();
    return (url.isLocalFile() ? url.toLocalFile() : url.toString()).trimmed();
}

// ---- loading ------------------------------------------------------------

bool VideoWorkflowService::load_video(const QString &path, bool record_undo) {
    return _load_video(path, record_undo, true, 0);
}

bool VideoWorkflowService::load_video_preview(const QString &path, qint64 position_ms) {
    return _load_video(path, false, false, position_ms);
}

bool VideoWorkflowService::_load_video(const QString &raw_path, bool record_undo, bool persist_assignment,
                                       qint64 preview_position_ms) {
    auto &f = h.fields;
    const QString path = raw_path.trimmed();
    if (path.isEmpty()) return false;
    const qor::vidwork::VideoFileKind kind = qor::vidwork::video_file_kind(path);
    if (kind == qor::vidwork::VideoFileKind::Missing) {
        if (h.prompter)
            h.prompter->warning(h.dialog_parent, tr_ui(QStringLiteral("title_video_error"), QStringLiteral("Video Error")),
                                tr_ui(QStringLiteral("msg_video_file_missing"), QStringLiteral("File does not exist:\n{path}"),
                                      {{QStringLiteral("path"), path}}));
        return false;
    }
    if (kind == qor::vidwork::VideoFileKind::NotAFile) {
        // Never handed to the player: a FIFO would block its open for ever.
        refuse_not_a_video(path, persist_assignment);
        return false;
    }
    try {
        const qint64 preview = std::max<qint64>(0, preview_position_ms);
        const QString source = current_source_file();
        const QString unit = current_unit();
        const QString assigned =
            (h.store && !unit.isEmpty()) ? h.store->Video_paths.value(unit).trimmed() : QString();
        const QString baseline = persist_assignment ? assigned : source;

        if (persist_assignment && record_undo && baseline != path && h.hooks.save_undo_state)
            h.hooks.save_undo_state(QStringLiteral("project"));

        console(QStringLiteral("Loading video: ") + path);
        if (h.lbl_playlist) h.lbl_playlist->setText(path);
        *f.current_video_persist_assignment = persist_assignment;

        if (persist_assignment && h.store && !unit.isEmpty()) {
            h.store->Video_paths[unit] = path;
            if (assigned != path) {
                if (h.hooks.invalidate_lob_cache) h.hooks.invalidate_lob_cache(unit);
                if (h.hooks.refresh_unit_video_label) h.hooks.refresh_unit_video_label(unit);
                run(h.hooks.schedule_lob_refresh);
            }
        }

        *f.rotation_angle = 0.0;
        if (h.video_item) h.video_item->setRotation(0.0);
        set_video_overlay_text(persist_assignment ? unit : QFileInfo(path).completeBaseName());

        if (source == path) {
            // Already open: no reload, just the frame.
            *f.video_loading = false;
            *f.pending_show_first_frame = false;
            hide_preview_loading_overlay();
            ensure_video_first_frame_visible(persist_assignment ? 0 : preview);
            return true;
        }

        *f.video_loading = true;
        if (!persist_assignment) {
            show_preview_loading_overlay();
            *f.pending_preview_seek_ms = preview;
        } else {
            hide_preview_loading_overlay();
            f.pending_preview_seek_ms->reset();
        }

        int generation = -1;
        if (h.mp) {
            h.mp->openMedia(path);
            generation = h.mp->load_generation;
        }
        *f.pending_show_first_frame = true;
        start_picture_check(path, generation);
        later(500, [this, path, generation] { check_video_status(path, generation); });
        schedule_video_fit();

        // Set only when it changes: every set restyles the table. The work
        // table reads a table widget's sheet as its own.
        const QString no_picture = QStringLiteral("QTableWidget{ background-image: url(); }");
        if (auto *view = qobject_cast<WorkTableView *>(h.work_table))
            view->setStyleSheet(no_picture);
        else
            qor::restyle(h.work_table, no_picture);
        *f.current_pos = persist_assignment ? 0 : preview;
        if (h.lbl_playlist) h.lbl_playlist->repaint();
        run(h.hooks.refresh_ai_after_load);
        return true;
    } catch (const std::exception &e) {
        hide_preview_loading_overlay();
        console(QStringLiteral("Video load failed: ") + QString::fromUtf8(e.what()));
        if (h.prompter)
            h.prompter->critical(h.dialog_parent, tr_ui(QStringLiteral("title_video_error"), QStringLiteral("Video Error")),
                                 tr_ui(QStringLiteral("msg_video_load_failed"),
                                       QStringLiteral("An error occurred while loading the video.")));
        return false;
    }
}

void VideoWorkflowService::check_video_status(const QString &path, int generation) {
    if (!h.mp || !h.mp->player) return;
    if (generation < 0) generation = h.mp->load_generation;
    m_checked_generation = generation;
    if (!h.mp->load_failed(generation) || current_source_file() != path.trimmed()) {
        apply_picture_check(generation);
        return;
    }
    m_picture_check.reset();
    if (m_failure_told == generation) return;  // said once
    m_failure_told = generation;
    auto &f = h.fields;
    *f.video_loading = false;
    *f.pending_show_first_frame = false;
    if (h.prompter)
        h.prompter->warning(h.dialog_parent, tr_ui(QStringLiteral("title_video_error"), QStringLiteral("Video Error")),
                            tr_ui(QStringLiteral("msg_video_cannot_play"),
                                  QStringLiteral("Video file error: cannot play this file.\n{path}"),
                                  {{QStringLiteral("path"), path}}));
    hide_preview_loading_overlay();
    drop_failed_assignment(path);
}

void VideoWorkflowService::refuse_not_a_video(const QString &path, bool persist_assignment) {
    if (h.prompter)
        h.prompter->warning(h.dialog_parent, tr_ui(QStringLiteral("title_video_error"), QStringLiteral("Video Error")),
                            tr_ui(QStringLiteral("msg_video_cannot_play"),
                                  QStringLiteral("Video file error: cannot play this file.\n{path}"),
                                  {{QStringLiteral("path"), path}}));
    // A unit that holds it (a project read with it) keeps no video, and
    // nothing of the video shown before stays on screen for it.
    const QString unit = current_unit();
    if (!persist_assignment || !h.store || unit.isEmpty() || h.store->Video_paths.value(unit).trimmed() != path) return;
    h.store->Video_paths[unit] = QString();
    if (h.hooks.refresh_unit_video_label) h.hooks.refresh_unit_video_label(unit);
    run(h.hooks.schedule_lob_refresh);
    show_no_video();
}

void VideoWorkflowService::drop_failed_assignment(const QString &path) {
    if (!*h.fields.current_video_persist_assignment || !h.store) return;
    const QString unit = current_unit();
    // Only the unit that still holds the failed file loses it: after a quick
    // switch the current unit may carry another, good video.
    if (unit.isEmpty() || h.store->Video_paths.value(unit).trimmed() != path.trimmed()) return;
    h.store->Video_paths[unit] = QString();
    if (h.hooks.refresh_unit_video_label) h.hooks.refresh_unit_video_label(unit);
    run(h.hooks.schedule_lob_refresh);
}

void VideoWorkflowService::start_picture_check(const QString &path, int generation) {
    if (!h.hooks.check_pictures) return;
    // Off the GUI thread: a damaged file is searched with a few seeks, each
    // decoding from a keyframe. Only a regular file gets here.
    qor::JobOptions options;
    options.name = QStringLiteral("picture check");
    options.blocks_close = false;
    const auto check = std::make_shared<qor::vidwork::PictureCheck>();
    QPointer<VideoWorkflowService> self(this);
    qor::BackgroundJob::start(
        this, options,
        [check, path, check_pictures = h.hooks.check_pictures](const qor::JobContext &job) {
            // A window that closes ends the check's ffprobe rather than wait for it.
            *check = check_pictures(path, job.cancel_flag());
        },
        [self, path, generation, check](const qor::JobOutcome &outcome) {
            if (self && !outcome.error && !outcome.cancelled) self->on_picture_check(path, generation, *check);
        });
}

void VideoWorkflowService::on_picture_check(const QString &path, int generation,
                                            const qor::vidwork::PictureCheck &check) {
    if (!h.mp || generation != h.mp->load_generation) return;  // another file is open now
    m_picture_check = PendingCheck{path, generation, check};
    if (m_checked_generation >= generation) apply_picture_check(generation);
}

void VideoWorkflowService::apply_picture_check(int generation) {
    if (!m_picture_check || m_picture_check->generation != generation) return;
    const PendingCheck pending = *m_picture_check;
    m_picture_check.reset();
    if (!h.mp || generation != h.mp->load_generation || current_source_file() != pending.path.trimmed()) return;
    using Verdict = qor::vidwork::PictureCheck::Verdict;
    const Verdict verdict = pending.check.verdict;
    if (verdict == Verdict::Video) return;
    if (verdict == Verdict::NoPicture) {
        // Sound only is a file the player opens; one it cannot open gets the
        // player's own error, and until the player has said which, the
        // verdict waits for it.
        using MS = QMediaPlayer::MediaStatus;
        const MS status = h.mp->player->mediaStatus();
        if (h.mp->load_failed(generation) || status == MS::InvalidMedia) return;
        if (status == MS::NoMedia || status == MS::LoadingMedia) {
            m_picture_check = pending;
            return;
        }
    }
    const py::NamedValues values = {
        {QStringLiteral("path"), pending.path},
        {QStringLiteral("time"), qor::format_position_text(std::max<qint64>(0, pending.check.playable_end_ms))}};
    QString text;
    if (verdict == Verdict::Damaged) {
        text = tr_ui(QStringLiteral("msg_video_damaged_after"),
                     QStringLiteral("This video is damaged after {time}: no picture after that point can be "
                                    "shown, so do not measure past it.\n{path}"),
                     values);
    } else if (verdict == Verdict::Still) {
        text = tr_ui(QStringLiteral("msg_video_single_picture"),
                     QStringLiteral("This file is not a video: it holds a single picture.\n{path}"), values);
    } else {
        text = tr_ui(QStringLiteral("msg_video_no_picture"),
                     QStringLiteral("This file has no video stream: there is no picture to measure.\n{path}"), values);
    }
    // The clock never runs past the last picture that decodes: the player
    // stops there and the length becomes that end.
    if (verdict == Verdict::Damaged) h.mp->set_playable_end(pending.check.playable_end_ms);
    if (verdict != Verdict::Damaged) {
        auto &f = h.fields;
        *f.video_loading = false;
        *f.pending_show_first_frame = false;
        hide_preview_loading_overlay();
    }
    if (h.prompter)
        h.prompter->warning(h.dialog_parent, tr_ui(QStringLiteral("title_video_error"), QStringLiteral("Video Error")),
                            text);
    if (verdict == Verdict::Damaged || !*h.fields.current_video_persist_assignment) return;
    // Nothing to measure on: the unit keeps no video and the player shows none.
    const QString unit = current_unit();
    const bool held = h.store && !unit.isEmpty() && h.store->Video_paths.value(unit).trimmed() == pending.path.trimmed();
    drop_failed_assignment(pending.path);
    if (held) show_no_video();
}

void VideoWorkflowService::show_no_video() {
    auto &f = h.fields;
    *f.video_loading = false;
    *f.pending_show_first_frame = false;
    f.pending_preview_seek_ms->reset();
    hide_preview_loading_overlay();
    if (h.mp) {
        h.mp->stopMedia();
        if (h.mp->player && !h.mp->player->source().isEmpty()) h.mp->player->setSource(QUrl());
        h.mp->playlist.clear();
        h.mp->current_index = -1;
    }
    if (h.lbl_playlist) h.lbl_playlist->clear();
    *f.rotation_angle = 0.0;
    if (h.video_item) h.video_item->setRotation(0.0);
    set_video_overlay_text(QString());
    // The player may say nothing when it had no file: the labels are set here.
    update_bar(0);
    update_position(0);
}

void VideoWorkflowService::handle_media_status(QMediaPlayer::MediaStatus status) {
    auto &f = h.fields;
    // A verdict on the file's pictures that waited for the player's word. It
    // may empty the player, which must first have left this signal of its own.
    if (m_picture_check && m_checked_generation >= m_picture_check->generation)
        later(0, [this, generation = m_picture_check->generation] { apply_picture_check(generation); });
    using MS = QMediaPlayer::MediaStatus;
    if (status == MS::LoadedMedia || status == MS::BufferedMedia || status == MS::InvalidMedia ||
        status == MS::NoMedia)
        *f.video_loading = false;

    if (f.pending_preview_seek_ms->has_value() && (status == MS::BufferingMedia || status == MS::BufferedMedia)) {
        const qint64 pos = **f.pending_preview_seek_ms;
        f.pending_preview_seek_ms->reset();
        finalize_preview_position(pos);
        return;
    }

    // The frame is shown once: the player confirms each seek with its
    // picture and asks again for one that does not come, so no second or
    // third showing is needed to make it land.
    if (*f.pending_show_first_frame && (status == MS::LoadedMedia || status == MS::BufferedMedia)) {
        *f.pending_show_first_frame = false;
        // A preview position stays pending until the previewed picture is up.
        ensure_video_first_frame_visible(f.pending_preview_seek_ms->value_or(0));
    }
}

void VideoWorkflowService::on_video_frame() {
    // GStreamer reports buffering only once playback starts, so a preview
    // that waits paused would keep its still picture: the first picture of
    // the previewed file at the asked position ends the wait instead.
    auto &f = h.fields;
    if (!f.pending_preview_seek_ms->has_value() || *f.pending_show_first_frame || !h.mp) return;
    const qint64 pos = **f.pending_preview_seek_ms;
    const qint64 at = h.mp->player->position();
    const qint64 target = h.mp->snap_to_frame(static_cast<double>(pos));
    if (std::llabs(at - target) > h.mp->seek_settle_tolerance_ms) return;
    f.pending_preview_seek_ms->reset();
    finalize_preview_position(pos);
}

// ---- labels -------------------------------------------------------------

void VideoWorkflowService::update_state(const QString &text) {
    QString shown = text;
    if (text == QLatin1String("Playing"))
        shown = tr_ui(QStringLiteral("state_playing"), QStringLiteral("Playing"));
    else if (text == QLatin1String("Paused"))
        shown = tr_ui(QStringLiteral("state_paused"), QStringLiteral("Paused"));
    else if (text == QLatin1String("Stopped"))
        shown = tr_ui(QStringLiteral("state_stopped"), QStringLiteral("Stopped"));
    if (h.state) h.state->setText(shown);
    if (h.btn_play)
        h.btn_play->setText(text == QLatin1String("Playing") ? QStringLiteral("\u275A\u275A") : QStringLiteral("\u25B6"));
}

void VideoWorkflowService::update_bar(qint64 duration_ms) {
    auto &f = h.fields;
    const qint64 d = std::max<qint64>(0, duration_ms);
    const int step = static_cast<int>(std::max<qint64>(1, d / 10));
    if (h.bar) {
        h.bar->setRange(0, static_cast<int>(std::min<qint64>(d, INT32_MAX)));
        h.bar->setSingleStep(step);
        h.bar->setPageStep(step);
        h.bar->setTickInterval(step);
    }
    *f.td = static_cast<double>(duration_ms) / 1000.0;
    // Written as positions are: the last position shown never reads past
    // the length. A length that changes (a damaged file's end found) shows
    // in the label at once.
    *f.duration = qor::format_position_text(duration_ms);
    if (h.playtime) h.playtime->setText(qor::format_position_text(*f.current_pos) + QStringLiteral(" / ") + *f.duration);
    m_duration_source = current_source_file();
    if (*f.pending_video_fit) fit_video_view();
    const QString unit = current_unit();
    // Only the unit's own video ends its last row: a preview's or another
    // unit's duration never does.
    if (h.store && !unit.isEmpty() && duration_ms > 0 &&
        h.store->Video_paths.value(unit).trimmed() == m_duration_source) {
        const auto *rows = h.store->units.find(unit);
        if (rows && !rows->empty()) run(h.hooks.update_table_for_video_duration);
    }
}

void VideoWorkflowService::sync_duration_to_current_unit() {
    const QString unit = current_unit();
    const QString own = (h.store && !unit.isEmpty()) ? h.store->Video_paths.value(unit).trimmed() : QString();
    // A unit without a video has no length: the one on screen is another's.
    if (own.isEmpty() || own != m_duration_source || own != current_source_file()) *h.fields.td = 0.0;
}

void VideoWorkflowService::update_position(qint64 position_ms) {
    auto &f = h.fields;
    *f.current_pos = position_ms;
    // The handle the user holds stays under the mouse: moved while held, the
    // slider reports the move as a drag of the user's and the player would
    // seek to the position it has just reported.
    if (h.bar && !h.bar->isSliderDown())
        h.bar->setValue(static_cast<int>(std::clamp<qint64>(position_ms, INT32_MIN, INT32_MAX)));
    if (h.playtime) h.playtime->setText(qor::format_position_text(position_ms) + QStringLiteral(" / ") + *f.duration);
    if (h.hooks.update_assistant_video_time)
        h.hooks.update_assistant_video_time(static_cast<double>(position_ms) / 1000.0);
    run(h.hooks.redraw_part_labels_on_position);
}

// ---- frames, still picture, size and fit --------------------------------

void VideoWorkflowService::ensure_video_first_frame_visible(qint64 position_ms) {
    const qint64 pos = std::max<qint64>(0, position_ms);
    if (h.mp) {
        h.mp->posMoveMedia(pos);
        h.mp->pauseMedia();
    }
    update_position(pos);
    apply_video_display_size();
    schedule_video_fit();
    run(h.hooks.redraw_ai_drawings);
    run(h.hooks.refresh_ai_after_frame);
}

void VideoWorkflowService::finalize_preview_position(qint64 position_ms) {
    ensure_video_first_frame_visible(position_ms);
    hide_preview_loading_overlay();
}

void VideoWorkflowService::show_preview_loading_overlay() {
    if (!h.gv || !h.preview_frame_overlay) return;
    const QPixmap picture = h.gv->grab();
    if (picture.isNull()) return;
    if (h.video_container) h.preview_frame_overlay->resize(h.video_container->size());
    h.preview_frame_overlay->setPixmap(picture);
    h.preview_frame_overlay->show();
    h.preview_frame_overlay->raise();
    if (h.drop_overlay) h.drop_overlay->raise();
}

void VideoWorkflowService::hide_preview_loading_overlay() {
    if (!h.preview_frame_overlay) return;
    h.preview_frame_overlay->hide();
    h.preview_frame_overlay->clear();
}

void VideoWorkflowService::schedule_video_fit() {
    // Fitted now; a view without a size yet keeps the request, and its
    // first resize fits it (on_video_resize).
    *h.fields.pending_video_fit = true;
    fit_video_view();
}

void VideoWorkflowService::fit_video_view() {
    if (!h.gv || !h.gv->viewport() || h.gv->viewport()->size().isEmpty()) return;
    if (h.video_item) {
        const QRectF rect = h.video_item->sceneBoundingRect();
        if (!rect.isEmpty()) h.gv->setSceneRect(rect);
        h.gv->fitInView(h.video_item, Qt::KeepAspectRatio);
    }
    *h.fields.pending_video_fit = false;
    run(h.hooks.refresh_analysis_area_graphics);
}

void VideoWorkflowService::apply_video_display_size() {
    // The player reads the open file's size off this thread and applies it
    // here when it comes (stream_info_signal); the file is never opened here.
    const auto size = qor::known_display_video_size(current_source_file());
    if (!size) return;
    if (h.video_item && h.video_item->size() != *size) h.video_item->setSize(*size);
    schedule_video_fit();
    run(h.hooks.redraw_ai_drawings);
}

void VideoWorkflowService::apply_native_size(const QSizeF &native_size) {
    // Until the player has read the file's own size (which turns a picture
    // the file says is turned), the picture's size stands in for it.
    if (h.video_item && native_size.isValid() && !native_size.isEmpty() &&
        !qor::known_display_video_size(current_source_file())) {
        if (h.video_item->size() != native_size) h.video_item->setSize(native_size);
        schedule_video_fit();
        return;
    }
    apply_video_display_size();
}

// ---- transport, volume and mute -----------------------------------------

void VideoWorkflowService::toggle_playback() {
    if (!h.mp) return;
    if (h.mp->player->playbackState() == QMediaPlayer::PlayingState)
        h.mp->pauseMedia();
    else
        h.mp->playMedia(0);
}

void VideoWorkflowService::stop_playback() {
    if (!h.mp) return;
    h.mp->posMoveMedia(0);
    h.mp->pauseMedia();
    fit_video_view();
}

void VideoWorkflowService::seek_relative(double seconds) {
    if (!h.mp || !std::isfinite(seconds)) return;
    const qint64 from = h.bar ? h.bar->value() : *h.fields.current_pos;
    const auto delta = static_cast<qint64>(std::trunc(seconds * 1000.0));
    h.mp->posMoveMedia(std::max<qint64>(0, from + delta));
}

void VideoWorkflowService::bar_changed(qint64 position_ms) {
    if (h.mp) h.mp->posMoveMedia(position_ms);
}

void VideoWorkflowService::bar_action(int action) {
    // A drag moves the handle with the button down and is sought by
    // bar_changed; everything else (a page step from a click on the groove,
    // a jump-click, the keys) lands here with the handle already placed.
    if (!h.bar || action == QAbstractSlider::SliderNoAction) return;
    if (action == QAbstractSlider::SliderMove && h.bar->isSliderDown()) return;
    bar_changed(h.bar->sliderPosition());
}

void VideoWorkflowService::volume_changed(int volume) {
    if (volume > 0) *h.fields.last_nonzero_volume = volume;
    if (h.mp) {
        h.mp->volumeMedia(volume);
        h.mp->muteMedia(volume == 0);
    }
    update_mute_button();
    if (!(h.hooks.is_initializing && h.hooks.is_initializing())) run(h.hooks.save_app_settings);
}

void VideoWorkflowService::toggle_mute() {
    if (!h.mp) return;
    int &last = *h.fields.last_nonzero_volume;
    const int value = h.vol ? h.vol->value() : 0;
    if (h.mp->isMuted() || (h.vol && value == 0)) {
        if (h.vol) h.vol->setValue(last > 0 ? last : 50);
        h.mp->muteMedia(false);
    } else {
        if (value > 0) last = value;
        h.mp->muteMedia(true);
    }
    update_mute_button();
    if (!(h.hooks.is_initializing && h.hooks.is_initializing())) run(h.hooks.save_app_settings);
}

void VideoWorkflowService::update_mute_button() {
    if (!h.btn_mute || !h.mp) return;
    const bool muted = h.mp->isMuted();
    QStyle *style = h.btn_mute->style() ? h.btn_mute->style() : QApplication::style();
    h.btn_mute->setIcon(style->standardIcon(muted ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
    h.btn_mute->setToolTip(muted ? qor::i18n::tr_ui(QStringLiteral("msg_unmute"))
                                 : qor::i18n::tr_ui(QStringLiteral("msg_mute")));
    h.btn_mute->setText(QString());
}

// ---- replace video, resize, badge ---------------------------------------

void VideoWorkflowService::replace_video() {
    if (!h.prompter) return;
    const QString title = tr_ui(QStringLiteral("title_replace_video"), QStringLiteral("Replace Video"));
    if (current_unit().isEmpty()) {
        h.prompter->information(h.dialog_parent, title,
                                tr_ui(QStringLiteral("msg_no_unit_selected_replace"),
                                      QStringLiteral("Please select a process to replace its video.")));
        return;
    }
    const QString file = h.prompter->openFileName(
        h.dialog_parent, title, QDir::currentPath(),
        tr_ui(QStringLiteral("filter_video"), QStringLiteral("Video (*.mp4 *.mpg *.mpeg *.avi *.wma *.mov)")));
    if (!file.isEmpty()) load_video(file, true);
}

void VideoWorkflowService::on_video_resize(const QSize &size) {
    if (h.preview_frame_overlay) h.preview_frame_overlay->resize(size);
    if (h.drop_overlay) h.drop_overlay->resize(size);
    if (h.video_placeholder) h.video_placeholder->resize(size);
    if (h.drop_overlay) h.drop_overlay->raise();
    reposition_video_unit_overlay();
    run(h.hooks.hide_ai_range_rubber_band);
    fit_video_view();
    // The container's layout gives the view its new size after this handler.
    later(0, [this] { fit_video_view(); });
    run(h.hooks.redraw_ai_drawings);
}

void VideoWorkflowService::set_video_overlay_text(const QString &text) {
    if (!h.video_unit_overlay) return;
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        h.video_unit_overlay->hide();
        return;
    }
    h.video_unit_overlay->setText(t);
    h.video_unit_overlay->show();
    reposition_video_unit_overlay();
}

void VideoWorkflowService::reposition_video_unit_overlay() {
    QLabel *badge = h.video_unit_overlay;
    if (!badge || badge->isHidden()) return;
    badge->adjustSize();
    badge->move(qor::scale_px(8), qor::scale_px(8));
    badge->raise();
}
