// The LOB pages: refresh scheduling, contexts, the preview player's
// receivers and the handlers of the page's controls.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/controllers/lob_controller.h"
#include "app/i18n.h"
#include "app/media_player.h"
#include "app/models/project_state.h"
#include "app/models/shown_text.h"
#include "app/models/unit_names.h"
#include "app/pyvalues.h"
#include "app/vidwork/display_size.h"
#include "app/vidwork/video_file.h"
#include "app/ui/lob_views.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

namespace {

// The LOB inputs the project file stores belong to the document: the user's
// change of any of them marks the project changed, so the recovery copy
// follows it. Loads, resets and refreshes fill them with their signals
// blocked, and marks during construction and loads are ignored anyway.
void wire_lob_document_inputs(CWidget &w) {
    // A pointer held by value, because the lambda outlives this call and must not refer to the
    // parameter.
    CWidget *window = &w;
    const auto changed = [window] { window->mark_project_dirty(); };
    // The controls are found by the names in the setting specs, so a setting added there is
    // connected without a change here, as long as its control is of one of the three kinds below.
    // A name without a widget gives null, fails the three casts and is passed over.
    for (const qor::LobSettingSpec &spec : qor::lob_setting_specs()) {
        QWidget *control = qor::widget_of<QWidget>(w.lob_widgets, QString::fromLatin1(spec.control));
        if (auto *real = qobject_cast<QDoubleSpinBox *>(control))
            QObject::connect(real, &QDoubleSpinBox::valueChanged, window, changed);
        else if (auto *whole = qobject_cast<QSpinBox *>(control))
            QObject::connect(whole, &QSpinBox::valueChanged, window, changed);
        else if (auto *flag = qobject_cast<QAbstractButton *>(control))
            QObject::connect(flag, &QAbstractButton::toggled, window, changed);
    }
}

// A move changes two lanes of a model that is otherwise current, so only what
// depends on them is redone: the lane sums with the figures and highlights
// computed from them, the two lanes' boxes and the Temp list (short, and it
// marks the selection). The result equals a full refresh. A model with edits
// still to show or a tab whose lane width has changed gets the full refresh
// instead.
void highlight_lob_rows(CWidget &w, const qor::LobSummaryRows &rows);

// The timeline gets the segments of the lanes a move changed; the others'
// it holds already. A lane it does not show (filtered out) is left out.
void give_lob_timeline_lanes(CWidget &w, const QStringList &visible, const QStringList &lanes) {
    // Hands over only the changed lanes while the timeline shows exactly the visible lanes in the
    // same order. If the order differs, its lanes no longer correspond to the list, and it gets
    // the complete data instead.
    if (!w.lob_timeline) return;
    if (w.lob_timeline->lane_order != visible) {
        w.give_lob_timeline_data();
        return;
    }
    QStringList named = lanes;
    named.removeDuplicates();  // a move within one lane
    std::vector<std::pair<QString, qor::LobSegments>> data;
    for (const QString &lane : std::as_const(named)) {
        // The holding lane is not part of the visible units and so needs its own exception. With
        // U1 and U2 visible and a move from U3 to U1, only U1 is sent.
        if (lane != qor::kLobTempLane && !visible.contains(lane)) continue;
        // Stays empty for a lane without an entry, and is still sent: this is how a lane that lost
        // its last segment is emptied on screen.
        qor::LobSegments segments;
        if (const QStringList *keys = w.lob_model.lob_lane_segments.find(lane))
            for (const QString &key : *keys)
                if (const qor::LobSegment *s = w.lob_model.find_segment(key)) segments.push_back(*s);
        data.emplace_back(lane, std::move(segments));
    }
    w.lob_timeline->set_lane_data(data, w.lob_model.lob_selected_key);
}

// Chooses between the short path and the full refresh after a move. The full one is taken when the
// model is out of date, a refresh is already waiting, a view is missing, or either view was drawn
// with another lane width.
void refresh_lob_after_move(CWidget &w, const QStringList &changed_lanes) {
    const QStringList visible = w.get_filtered_lob_unit_order();
    const int lane = w.get_lob_lane_width(static_cast<int>(visible.size()));
    if (w.lob_dirty || w.pending_lob_refresh || !w.lob_timeline || !w.lob_chart || w.lob_timeline->lane_width != lane ||
        w.lob_chart->lane_width != lane) {
        w.refresh_lob_tab(true);
        return;
    }
    // The summary goes first because it also computes the highlights, and the timeline lanes are
    // filled after it.
    w.update_lob_summary_table();
    give_lob_timeline_lanes(w, visible, changed_lanes);
    w.update_lob_temp_list();
    w.lob_model.check_selection_visible(visible);
    // The moved segment stays selected and now sits on another lane.
    w.update_lob_timeline_hover_label();
    // As after a full refresh: the tab is laid out for these inputs.
    w._lob_layout_signature = w.lob_layout_signature(visible, w.get_lob_lane_width(std::max(1, static_cast<int>(visible.size()))));
}

} // namespace

// The preview player and the filter menus are filled in with their features.
void CWidget::on_lob_bottom_splitter_moved(int, int) { _lob_preview_splitter_user_resized = true; }
// Remembers that the user placed the bar, which adapt_lob_layout_to_viewport passes on to the size
// calculation. The new heights also change the summary's viewport, so a layout pass is asked for.
void CWidget::on_lob_main_splitter_moved(int, int) {
    _lob_main_splitter_user_resized = true;
    schedule_lob_layout_refresh();
}
void CWidget::click_lob_load() { click_excel_load(); }
void CWidget::click_lob_save() { click_excel_save(); }


void CWidget::initialize_lob_contexts() {
    // Reads current_lang at the time of each lookup, so the views that hold this function follow a
    // language change without being given a new one.
    const LobTextLookup tr = [this](const QString &key, const QString &english) {
        return qor::i18n::tr_ui_in(current_lang, key, english);
    };
    if (lob_chart) lob_chart->tr_text = tr;
    if (lob_group_header) lob_group_header->tr_text = tr;
    if (lob_timeline) lob_timeline->tr_text = tr;
    if (lob_controller) lob_controller->initialize_contexts();
    // Comes last and belongs to the one-time setup: every call connects the controls again.
    wire_lob_document_inputs(*this);
}

bool CWidget::is_lob_analysis_tab(QWidget *widget) const {
    return lob_controller && lob_controller->is_lob_analysis_tab(widget);
}

void CWidget::update_lob_shortcut_state() {
    // Without this the F1 key would be taken on the other pages too, where it has nothing to play.
    if (lob_f1_shortcut) lob_f1_shortcut->setEnabled(is_lob_analysis_tab());
}

// Asks for a full refresh by timer. The dirty mark is set before any of the early returns, so a
// request that cannot run now, because of a load or another page being in front, still leaves its
// trace.
void CWidget::schedule_lob_refresh(int delay_ms, bool preserve_layout) {
    lob_dirty = true;
    if (defer_lob_refresh || bulk_loading) return;
    if (!tabs || tabs->currentWidget() != lob_tab) return;
    // Requests made while one is waiting are merged into it: neither its delay nor its
    // preserve_layout choice changes.
    if (pending_lob_refresh || !lob_refresh_timer) return;
    pending_lob_refresh = true;
    pending_lob_refresh_preserve_layout = preserve_layout;
    // A QTimer interval must not be negative, so anything below zero becomes 0.
    lob_refresh_timer->start(std::max(0, delay_ms));
}

void CWidget::run_pending_lob_refresh() {
    if (!pending_lob_refresh) return;
    // Cleared before the next check, or a refresh put off by a load would block every later
    // request. lob_dirty stays set in that case.
    pending_lob_refresh = false;
    if (defer_lob_refresh || bulk_loading) return;
    refresh_lob_tab(pending_lob_refresh_preserve_layout);
}

void CWidget::schedule_lob_layout_refresh(int delay_ms) {
    // Many places ask for a layout pass during one change. The first request sets the delay, and
    // the others are dropped until it has run.
    if (_lob_layout_refresh_pending) return;
    _lob_layout_refresh_pending = true;
    QPointer<CWidget> guard(this);
    // One pass for every change of this turn, once their layouts are done.
    QTimer::singleShot(delay_ms, this, [guard] {
        if (!guard) return;
        // Cleared before the pass runs, because the pass can ask for a successor itself. Cleared
        // afterwards, that request would be swallowed by the test at the top of this function.
        guard->_lob_layout_refresh_pending = false;
        guard->refresh_lob_layout_only();
    });
}

void CWidget::handle_lob_f1_shortcut() { play_lob_selected_segment(); }

// ---- the segment preview ---------------------------------------------------------------------

void CWidget::make_lob_player(qor::MediaPlayerBackend *backend) {
    // Replaces an existing player. Deleting null is fine on the first call. The contexts still
    // point to the old object until the last line has handed them the new one.
    delete lob_mp;
    // The player reports back through these callbacks: state and times go to the labels, and the
    // media status triggers the segment that is waiting in pending_lob_segment.
    qor::CMultiMedia::Receivers lob;
    lob.state = [this](const QString &t) { updateLobState(t); };
    lob.duration = [this](qint64 ms) { updateLobBar(ms); };
    lob.position = [this](qint64 ms) { updateLobPos(ms); };
    lob.media_status = [this](QMediaPlayer::MediaStatus s) { handleLobMediaStatus(s); };
    lob_mp = new qor::CMultiMedia(this, lob_video_item, lob, backend);
    // The video item may not exist yet. In that case the player gets a function that creates it on
    // demand.
    if (!lob_video_item) lob_mp->make_video_output = [this] { return ensure_lob_video_item(); };
    connect(lob_mp, &qor::CMultiMedia::stream_info_signal, this, &CWidget::lob_video_size_known);
    // The contexts keep their own pointer to the player and would otherwise refer to the deleted
    // one.
    for (auto &entry : lob_contexts) entry.second.lob_mp = lob_mp;
}

// Two ways lead to the picture. If the player already holds the file, the segment is shown
// directly. Otherwise it is parked in the pending members, and handleLobMediaStatus shows it once
// the file has loaded.
void CWidget::load_lob_segment_preview(const qor::LobSegment &segment, bool autoplay) {
    const QString path = segment.video_path.trimmed();
    // A path the player may not open ends here with a message. The pending segment and the loaded
    // video are left as they were.
    if (!qor::vidwork::player_may_open(path)) {
        if (lob_state)
            lob_state->setText(qor::i18n::tr_ui(QStringLiteral("lbl_lob_video_missing"), QStringLiteral("Video not available")));
        return;
    }
    if (!lob_mp) return;
    // A copy, not a pointer: loading takes time, and the model may be rebuilt before the player
    // reports back.
    pending_lob_segment = segment;
    // The presence of the interval doubles as the autoplay flag, which handleLobMediaStatus reads
    // later. It has to be reset explicitly, or an earlier request to play would apply to this
    // segment.
    if (autoplay)
        pending_lob_interval = std::make_pair(segment.preview_start, segment.preview_end);
    else
        pending_lob_interval.reset();
    // The item takes the video's picture size when it is known; the player
    // reads it off the GUI thread for a file it has not read before and the
    // item takes it then (lob_video_size_known).
    if (QGraphicsVideoItem *item = ensure_lob_video_item()) {
        item->setProperty("media_path", path);
        if (const auto size = qor::known_display_video_size(path)) item->setSize(*size);
    }
    const QUrl source = lob_mp->player->source();
    // Comparing QFileInfo objects asks whether both name the same file, so a different spelling of
    // the path does not cause a reload.
    if (source.isLocalFile() && QFileInfo(source.toLocalFile()) == QFileInfo(path)) {
        // The video is already there: no reload, the segment shows at once.
        pending_lob_segment.reset();
        // No load follows on this path, so nothing would use the pending values up. Left behind,
        // they would be shown at the next unrelated status report.
        pending_lob_interval.reset();
        show_lob_segment_frame(segment, autoplay);
        fit_lob_video_view();
        return;
    }
    // The pending members are complete before this call, so a status report that arrives during it
    // already finds them.
    lob_mp->openMedia(path);
}

// Second half of the sizing begun in load_lob_segment_preview: runs when the player has found out
// the stream's properties.
void CWidget::lob_video_size_known() {
    QGraphicsVideoItem *item = lob_video_item;
    if (!item || !lob_mp) return;
    const QUrl source = lob_mp->player->source();
    // Asks for the file the player holds now, not for the one last requested, because the report
    // can arrive after the selection has moved on.
    const auto size = qor::known_display_video_size(source.isLocalFile() ? source.toLocalFile() : QString());
    // An unknown or unchanged size needs nothing, which spares the view a second fit.
    if (!size || item->size() == *size) return;
    item->setSize(*size);
    fit_lob_video_view();
}

void CWidget::handleLobMediaStatus(QMediaPlayer::MediaStatus status) {
    // One load can report both states. The first to arrive uses the pending segment up, and the
    // second finds none and returns.
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia) return;
    if (!pending_lob_segment) return;
    // Copied out and cleared before the frame is shown, because the seek and pause that follow can
    // bring new status reports. Those must not start the same segment again.
    const qor::LobSegment segment = *pending_lob_segment;
    const bool play = pending_lob_interval.has_value();
    pending_lob_segment.reset();
    pending_lob_interval.reset();
    show_lob_segment_frame(segment, play);
}

void CWidget::show_lob_segment_frame(const qor::LobSegment &segment, bool autoplay) {
    if (!lob_mp) return;
    // Seconds become whole milliseconds with the fraction cut off: 1.2345 s gives 1234 ms.
    const auto start_ms = static_cast<qint64>(segment.preview_start * 1000.0);
    const auto end_ms = static_cast<qint64>(segment.preview_end * 1000.0);
    QPointer<CWidget> guard(this);
    if (autoplay) {
        // Playing starts 80 ms later. By then the window may be gone or the player removed, so
        // both are tested again, and the times are captured by value because segment may no longer
        // exist.
        QTimer::singleShot(80, this, [guard, start_ms, end_ms] {
            if (guard && guard->lob_mp) guard->lob_mp->startIntervalPlay(start_ms, end_ms);
        });
        return;
    }
    // Once: the player confirms the seek with its picture and asks again
    // for one that does not come.
    lob_mp->posMoveMedia(start_ms);
    lob_mp->pauseMedia();
    // Writes the start time into the label at once instead of waiting for the player's first
    // position report.
    updateLobPos(start_ms);
    fit_lob_video_view();
}

void CWidget::play_lob_selected_segment() {
    // Needs the LOB page in front and a selection. The key can also belong to a segment that no
    // longer exists, which the lookup below answers with null.
    if (!is_lob_analysis_tab() || !lob_model.lob_selected_key) return;
    if (const qor::LobSegment *s = lob_model.find_segment(*lob_model.lob_selected_key)) show_lob_preview_temporarily(*s);
}

// Opens the preview for one muted run of the segment and lets a timer close it again. The mute
// state and splitter sizes found here are kept in two optional members, and hide_lob_preview_panel
// puts them back and empties them.
void CWidget::show_lob_preview_temporarily(const qor::LobSegment &segment) {
    const int delay = qor::lob_preview_hide_delay_ms(segment.interval);
    // A second F1 before the panel hides keeps what the first one saved.
    if (!_lob_preview_restore_muted && lob_mp) {
        // The old state is read before the player is muted, or the restore would leave it muted.
        _lob_preview_restore_muted = lob_mp->isMuted();
        lob_mp->muteMedia(true);
    }
    // Saved before the box below is checked, since showing the panel redistributes the splitters
    // and the user's sizes would be lost.
    if (!_lob_preview_restore_splitter_sizes && lob_main_splitter && lob_bottom_splitter)
        _lob_preview_restore_splitter_sizes = std::make_pair(lob_main_splitter->sizes(), lob_bottom_splitter->sizes());
    if (chk_lob_preview) chk_lob_preview->setChecked(true);
    load_lob_segment_preview(segment, true);
    // Starting a running QTimer restarts it, so a second F1 gives the new run its full time
    // instead of being cut off by the first.
    if (lob_preview_hide_timer) lob_preview_hide_timer->start(delay);
}

void CWidget::hide_lob_preview_panel() {
    // Also reached when the timeline is hidden: a hide timer still running
    // would later stop whatever the player shows by then.
    if (lob_preview_hide_timer) lob_preview_hide_timer->stop();
    // Unchecked before the splitter sizes are put back, because hiding the panel assigns sizes too
    // and would overwrite them.
    if (chk_lob_preview) chk_lob_preview->setChecked(false);
    if (lob_mp) {
        try {
            lob_mp->stopMedia();
        } catch (...) {
            // A player that cannot stop changes nothing of what follows.
        }
    }
    // The mute state comes back only after the player was asked to stop, so the end of the run is
    // not heard. A value exists only if a temporary preview saved one.
    if (_lob_preview_restore_muted) {
        if (lob_mp) lob_mp->muteMedia(*_lob_preview_restore_muted);
    }
    // Emptied even without a player. A leftover value would make the next temporary preview skip
    // its own saving.
    _lob_preview_restore_muted.reset();
    if (_lob_preview_restore_splitter_sizes) {
        const auto sizes = *_lob_preview_restore_splitter_sizes;
        // Copied and cleared before the sizes are applied, so anything triggered by the resize
        // finds no restore outstanding.
        _lob_preview_restore_splitter_sizes.reset();
        // Sizes for fewer than two panes say nothing about the division and are not applied.
        if (lob_main_splitter && sizes.first.size() >= 2) lob_main_splitter->setSizes(sizes.first);
        if (lob_bottom_splitter && sizes.second.size() >= 2) lob_bottom_splitter->setSizes(sizes.second);
        schedule_lob_layout_refresh();
    }
}

void CWidget::fit_lob_video_view() {
    if (!lob_video_item || !lob_gv) return;
    // The item's own rectangle is mapped into the scene first, so its position and transformation
    // count as well.
    const QRectF rect = lob_video_item->mapToScene(lob_video_item->boundingRect()).boundingRect();
    // The scene takes exactly the item's area, so an earlier, larger video leaves no scrollable
    // border. An empty rectangle, as before a size is known, keeps the old area.
    if (!rect.isEmpty() && lob_gv->scene()) lob_gv->scene()->setSceneRect(rect);
    lob_gv->fitInView(lob_video_item, Qt::KeepAspectRatio);
}

void CWidget::on_lob_video_resize(QResizeEvent *) { fit_lob_video_view(); }

// ---- splitters and the preview panel's width ---------------------------------------------------

void CWidget::adapt_lob_layout_to_viewport(bool force) {
    // Gathers the present sizes for both splitters and lets the free functions decide. They return
    // sizes only when something should change, so an absent value leaves the splitter alone.
    if (!lob_main_splitter || !lob_bottom_splitter) return;
    const auto s = [this](double v) { return scale_px(v); };
    qor::LobMainSplitInput main;
    main.splitter_height = lob_main_splitter->height();
    main.current = lob_main_splitter->sizes();
    // A page without the check box counts as showing its timeline, as in
    // apply_lob_timeline_visibility.
    main.timeline_shown = !chk_lob_timeline || chk_lob_timeline->isChecked();
    main.user_resized = _lob_main_splitter_user_resized;
    main.force = force;
    if (const auto sizes = qor::lob_main_splitter_sizes(main, s)) lob_main_splitter->setSizes(*sizes);
    // The bottom splitter holds the timeline and is hidden with it, so there is nothing to divide
    // below this point. The same goes for an unchecked preview.
    if (!main.timeline_shown) return;
    if (!chk_lob_preview || !chk_lob_preview->isChecked()) return;
    qor::LobPreviewSplitInput bottom;
    bottom.splitter_width = lob_bottom_splitter->width();
    bottom.current = lob_bottom_splitter->sizes();
    bottom.user_resized = _lob_preview_splitter_user_resized;
    bottom.force = force;
    if (lob_preview_panel) {
        // The limits are set before the sizes, because QSplitter keeps its panes within their
        // minimum and maximum widths when it applies them.
        lob_preview_panel->setMinimumWidth(scale_px(220));
        lob_preview_panel->setMaximumWidth(scale_px(760));
    }
    if (const auto sizes = qor::lob_bottom_splitter_sizes(bottom, s)) lob_bottom_splitter->setSizes(*sizes);
}

namespace {
int summed(const QList<int> &sizes) {
    int total = 0;
    for (int v : sizes) total += v;
    return total;
}
} // namespace

// A given total is used as it is, zero included. Without one, the larger of the splitter's width
// and the sum of its panes is taken, since either can lag behind before the layout has run.
int CWidget::get_lob_preview_target_width(std::optional<int> total_width) const {
    int total = total_width.value_or(0);
    if (!total_width && lob_bottom_splitter) total = std::max(summed(lob_bottom_splitter->sizes()), lob_bottom_splitter->width());
    return qor::lob_preview_target_width(total, [this](double v) { return scale_px(v); });
}

// Opens a collapsed preview and leaves an open one at the width it has. Only the width limits are
// renewed in both cases.
void CWidget::ensure_lob_preview_width() {
    if (!chk_lob_preview || !chk_lob_preview->isChecked() || !lob_bottom_splitter) return;
    const QList<int> sizes = lob_bottom_splitter->sizes();
    // With a scale of 1, a splitter 500 wide with sizes {500, 0} is calculated as 760. For a
    // target of 300 the sizes become {460, 300}, and QSplitter then fits that ratio into its real
    // width.
    const int total = std::max({lob_bottom_splitter->width(), summed(sizes), scale_px(760)});
    const int target = get_lob_preview_target_width(total);
    if (lob_preview_panel) {
        lob_preview_panel->setMinimumWidth(scale_px(220));
        lob_preview_panel->setMaximumWidth(scale_px(760));
    }
    if (sizes.size() < 2 || sizes.at(1) == 0)
        lob_bottom_splitter->setSizes({std::max(scale_px(360), total - target), target});
}

void CWidget::update_lob_preview_visibility() {
    if (!lob_preview_panel) return;
    // Removes the width limits again. 16777215 as QWIDGETSIZE_MAX is Qt's own "no limit", and a
    // minimum left in place would keep the pane from shrinking to nothing.
    auto unlimit = [this] {
        lob_preview_panel->setMinimumWidth(0);
        lob_preview_panel->setMaximumWidth(QWIDGETSIZE_MAX);
    };
    // A hidden timeline overrules the preview's check box, which keeps its state here.
    if (chk_lob_timeline && !chk_lob_timeline->isChecked()) {
        lob_preview_panel->hide();
        unlimit();
        return;
    }
    const bool shown = chk_lob_preview && chk_lob_preview->isChecked();
    lob_preview_panel->setVisible(shown);
    if (lob_bottom_splitter) {
        const QList<int> sizes = lob_bottom_splitter->sizes();
        const int sum = summed(sizes);
        // An open panel keeps the division it has. Only a pane of width zero is given new sizes,
        // so toggling other options does not undo what the user dragged.
        if (shown) {
            lob_preview_panel->setMinimumWidth(scale_px(220));
            lob_preview_panel->setMaximumWidth(scale_px(760));
            if (sizes.size() < 2 || sizes.at(1) == 0) {
                const int width = lob_bottom_splitter->width();
                const int total = std::max({scale_px(600), sum, width});
                const int target = get_lob_preview_target_width(std::max({scale_px(760), width, sum}));
                lob_bottom_splitter->setSizes({std::max(scale_px(360), total - target), target});
            }
        } else {
            // The order matters: with the minimum width still set, the zero below could not take
            // effect. The first pane then receives the whole width.
            unlimit();
            lob_bottom_splitter->setSizes({sum, 0});
        }
    }
    schedule_lob_layout_refresh();
}

void CWidget::updateLobState(const QString &text) {
    if (lob_state) lob_state->setText(text);
}

// Only stores the text. It appears with the next updateLobPos, which writes position and duration
// together.
void CWidget::updateLobBar(qint64 duration_ms) { lob_duration = qor::format_position_text(duration_ms); }

void CWidget::updateLobPos(qint64 position_ms) {
    if (lob_playtime) lob_playtime->setText(qor::format_position_text(position_ms) + QStringLiteral(" / ") + lob_duration);
}

// Whoever changes a unit's rows drops that unit's cached segments (all of
// them without a unit); the next LOB refresh rebuilds what it needs.
void CWidget::invalidate_lob_cache(const std::optional<QString> &unit) { lob_model.invalidate_lob_cache(unit); }

// ---- the live arrangement ------------------------------------------------------------------

QStringList CWidget::get_filtered_lob_unit_order() const {
    return qor::get_filtered_lob_unit_order(unit_order, unit_line_assignments, lob_filter_states);
}

int CWidget::get_lob_lane_width(int lane_count) const {
    // Fields for widgets that do not exist keep the defaults of the structure, so the width can be
    // asked for at any stage of the page's construction.
    qor::LobLaneWidthInput in;
    in.lane_count = lane_count;
    in.visible_count = spin_lob_visible_count ? spin_lob_visible_count->value() : 0;
    if (lob_chart) {
        // The chart's margins enter the result, so fit_lob_lane_margin has to run before a width
        // is computed from them.
        in.chart_left_margin = lob_chart->left_margin;
        in.chart_right_margin = lob_chart->right_margin;
    }
    if (lob_summary_scroll) in.viewport_width = lob_summary_scroll->viewport()->width();
    if (lob_top_splitter && !lob_top_splitter->sizes().isEmpty()) in.top_splitter_first = lob_top_splitter->sizes().first();
    if (lob_summary_panel) in.summary_panel_width = lob_summary_panel->contentsRect().width();
    in.fallback_width = scale_px(900);
    in.fixed_count_floor = scale_px(48);
    return qor::compute_lob_lane_width(in);
}

// Common width for the chart, the group header and the scrolled page: the larger of what the table
// and the chart need. With three lanes and no widgets the table needs 48 + 540 + 2 = 590 and the
// chart 48 + 540 + 24 = 612, so the result is 612.
int CWidget::get_lob_content_width(int lane_count) const {
    const int lane = lob_timeline ? lob_timeline->lane_width : 180;
    // Without lanes one is still assumed, so the page does not shrink to its margins.
    const int n = std::max(1, lane_count);
    const int header = lob_summary_table ? lob_summary_table->verticalHeader()->width() : 48;
    const int left = lob_chart ? lob_chart->left_margin : 48, right = lob_chart ? lob_chart->right_margin : 24;
    return std::max(header + n * lane + 2, left + n * lane + right);
}

void CWidget::give_lob_timeline_data() {
    if (!lob_timeline) return;
    // The lanes and the segments come from the same filtered order, so the two arguments agree on
    // what is shown.
    const QStringList visible = get_filtered_lob_unit_order();
    lob_timeline->set_data(visible, lob_model.get_lob_segments_in_display_order(visible), lob_model.lob_selected_key);
}

// Brings the table's row titles, the chart and the timeline to one left margin. A lane starts at
// the same x in all three only as long as these values are equal.
void CWidget::fit_lob_lane_margin() {
    if (!lob_summary_table) return;
    QHeaderView *titles = lob_summary_table->verticalHeader();
    const int margin = std::max(scale_px(48), titles->sizeHint().width());
    // Written only when different, because setting a fixed size triggers a new layout even for the
    // same value.
    if (titles->width() != margin) titles->setFixedWidth(margin);
    // Rows as tall as a larger font needs, 22 px at least.
    const int row = std::max(22, std::max(titles->fontMetrics().height(), lob_summary_table->fontMetrics().height()) + 6);
    // A font 14 px high gives 14 + 6 = 20 and stays at the minimum of 22, while one of 20 px gives
    // 26.
    if (titles->defaultSectionSize() != row) titles->setDefaultSectionSize(row);
    if (lob_chart) lob_chart->left_margin = margin;
    if (lob_timeline) lob_timeline->left_margin = margin;
}

// Full refresh in a fixed order: unit order, model, margin, lane width, and then the views that
// read them. Afterwards lob_dirty is false, and the stored layout signature describes the state
// just drawn.
void CWidget::refresh_lob_tab(bool preserve_layout) {
    // Read before the timeline is refilled, since new data can change its scroll range and
    // position.
    const int scroll = lob_timeline ? lob_timeline->horizontalScrollBar()->value() : 0;
    // The model is rebuilt from the unit order, so a unit just added or removed must be known by
    // then.
    qor::sync_unit_order(*this);
    lob_model.rebuild_lob_model(*this, preserve_layout);
    schedule_lob_layout_refresh();
    // Must precede the width calculation below, which reads the chart's margins.
    fit_lob_lane_margin();
    const QStringList visible = get_filtered_lob_unit_order();
    const int lane = get_lob_lane_width(static_cast<int>(visible.size()));
    // Set before the summary and the timeline data, because both take the lane width from the
    // timeline when they are filled.
    if (lob_timeline) lob_timeline->lane_width = lane;
    if (lob_chart) lob_chart->lane_width = lane;
    update_lob_summary_table();
    give_lob_timeline_data();
    // The two scroll areas have different ranges, so the remembered position is converted from the
    // timeline's maximum to the summary's.
    if (lob_summary_scroll && lob_timeline)
        lob_summary_scroll->horizontalScrollBar()->setValue(qor::scale_lob_scroll_value(
            scroll, lob_timeline->horizontalScrollBar()->maximum(), lob_summary_scroll->horizontalScrollBar()->maximum()));
    update_lob_temp_list();
    // Has no effect while the pass requested above is still waiting. The pass can only run once
    // control is back in the event loop.
    schedule_lob_layout_refresh();
    update_lob_timeline_visibility();
    // The selected segment may now belong to a unit that is filtered out, so the selection is
    // checked against the visible lanes before its information is shown.
    lob_model.check_selection_visible(visible);
    // A selection that is kept shows where its segment now sits.
    update_lob_timeline_hover_label();
    // The refresh has laid the tab out for exactly these inputs; the pass it
    // scheduled has nothing left to do unless they change meanwhile.
    if (lob_timeline && lob_chart)
        _lob_layout_signature = lob_layout_signature(visible, get_lob_lane_width(std::max(1, static_cast<int>(visible.size()))));
    lob_dirty = false;
    ++lob_full_refresh_count;
}

// What the layout-only pass depends on: the visible lanes, the keys in
// display order, the lane width, the two boxes, the bottom splitter's sizes
// and the summary viewport's size.
QVariant CWidget::lob_layout_signature(const QStringList &visible, int lane_width) const {
    // A list of plain values, so two states compare with a single ==. A quantity that changes the
    // drawing but is missing here would make refresh_lob_layout_only skip a pass that is needed.
    QVariantList sig;
    sig << visible;
    // The keys in display order, read from the lane map without copying the
    // segments.
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(lob_model.lob_segments.size()));
    const auto add_lane = [&](const QString &lane) {
        const QStringList *lane_keys = lob_model.lob_lane_segments.find(lane);
        if (!lane_keys) return;
        // Keys without a segment are left out, as they are not drawn either.
        for (const QString &key : *lane_keys)
            if (lob_model.find_segment(key)) keys << key;
    };
    for (const QString &lane : visible) add_lane(lane);
    // The holding lane is not among the visible units and is therefore added separately, after
    // them.
    add_lane(qor::kLobTempLane);
    sig << keys << lane_width << (lob_chart ? lob_chart->left_margin : 0)
        << (chk_lob_timeline && chk_lob_timeline->isChecked())
        << (chk_lob_preview && chk_lob_preview->isChecked());
    // Added as one nested list, so the number of panes cannot shift the entries that follow.
    QVariantList sizes;
    if (lob_bottom_splitter)
        for (int v : lob_bottom_splitter->sizes()) sizes << v;
    sig << QVariant(sizes);
    if (lob_summary_scroll) sig << lob_summary_scroll->viewport()->width() << lob_summary_scroll->viewport()->height();
    return QVariant(sig);
}

// Redraws what depends on widths and sizes without rebuilding the model. The signature ends the
// chain: a pass that finds it unchanged returns before it touches the table, the chart or the
// timeline.
void CWidget::refresh_lob_layout_only() {
    if (!lob_timeline || !lob_chart) return;
    ++lob_layout_pass_count;
    // A hidden timeline stays hidden through layout changes. This pass is the
    // layout refresh itself: another is asked for only when the hiding changed
    // a widget, or a hidden timeline would keep the loop busy for ever.
    if (chk_lob_timeline && !chk_lob_timeline->isChecked() && apply_lob_timeline_visibility())
        schedule_lob_layout_refresh();
    // Taken before the lane width changes, together with the range it belongs to.
    const int scroll = lob_timeline->horizontalScrollBar()->value();
    fit_lob_lane_margin();
    const QStringList visible = get_filtered_lob_unit_order();
    // At least one lane, as in the signatures stored after a full refresh and after a move. With a
    // different count the comparison below could fail for an unchanged page.
    const int lane = get_lob_lane_width(std::max(1, static_cast<int>(visible.size())));
    const QVariant sig = lob_layout_signature(visible, lane);
    if (_lob_layout_signature && *_lob_layout_signature == sig) return;
    // Describes the state before the changes below. If they alter the bottom splitter or the
    // viewport, the next pass sees a different signature and runs once more.
    _lob_layout_signature = sig;
    lob_timeline->lane_width = lane;
    lob_chart->lane_width = lane;
    update_lob_summary_table();
    give_lob_timeline_data();
    // Comes after the lane data and can open a collapsed preview, which changes the bottom
    // splitter's sizes.
    ensure_lob_preview_width();
    if (lob_summary_scroll)
        lob_summary_scroll->horizontalScrollBar()->setValue(qor::scale_lob_scroll_value(
            scroll, lob_timeline->horizontalScrollBar()->maximum(), lob_summary_scroll->horizontalScrollBar()->maximum()));
}

// ---- upper half ------------------------------------------------------------------------------

void CWidget::update_lob_summary_table() {
    // Computes the lane sums once and passes the same rows to the table, the chart, the figures
    // and the highlights. Two caches limit the table's work: one for the headers and one for the
    // values.
    const QStringList visible = get_filtered_lob_unit_order();
    const qor::LobSummaryRows rows = lob_model.get_lob_summary_rows(visible);
    QStringList headers;
    QVariantList sig;
    for (const auto &r : rows) {
        headers << r.label;
        // Rounded to four digits, so differences from adding in another order do not count as
        // changes. The cells show one digit.
        sig << r.label << py::round_n(r.total, 4) << py::round_n(r.VA, 4) << py::round_n(r.BVA, 4)
            << py::round_n(r.NVA, 4);
    }
    const int lane = lob_timeline ? lob_timeline->lane_width : 180;
    if (lob_summary_table) {
        // Other columns mean that cells may be missing or belong to another unit. The value
        // signature is cleared with them, which forces the cells to be written even if the sums
        // happen to be equal.
        if (headers != _lob_summary_headers_cache) {
            lob_summary_table->setColumnCount(static_cast<int>(headers.size()));
            lob_summary_table->setHorizontalHeaderLabels(headers);
            _lob_summary_headers_cache = headers;
            _lob_summary_rows_signature.clear();
        }
        lob_summary_table->setRowCount(4);
        for (int c = 0; c < lob_summary_table->columnCount(); ++c) lob_summary_table->setColumnWidth(c, lane);
    }
    int content = get_lob_content_width(static_cast<int>(rows.size()));
    // Never narrower than the viewport, or the page would end before the visible area does.
    if (lob_summary_scroll) content = std::max(content, lob_summary_scroll->viewport()->width());
    // Row titles, lanes and 2 px more: 48 + 3 * 180 + 2 = 590 for three lanes. The table keeps
    // this width while the chart and header take the possibly larger content width.
    if (lob_summary_table)
        lob_summary_table->setFixedWidth(lob_summary_table->verticalHeader()->width() +
                                         std::max(1, static_cast<int>(rows.size())) * lane + 2);
    if (lob_chart) lob_chart->setFixedWidth(content);
    if (lob_group_header) {
        // Receives the same lane width and margins as the chart, so its group boxes stand over the
        // right lanes.
        lob_group_header->set_context(headers, unit_line_assignments, lane, lob_chart ? lob_chart->left_margin : 48,
                                      lob_chart ? lob_chart->right_margin : 24);
        lob_group_header->setFixedWidth(content);
    }
    if (QWidget *inner = lob_summary_scroll ? lob_summary_scroll->widget() : nullptr) {
        // Equal minimum and maximum fix the width, which keeps the scroll area's horizontal range
        // in step with the lanes. The height fills at least the viewport.
        inner->setMinimumWidth(content);
        inner->setMaximumWidth(content);
        inner->resize(content, std::max(inner->sizeHint().height(), lob_summary_scroll->viewport()->height()));
    }
    if (lob_summary_table) {
        if (sig != _lob_summary_rows_signature) {
            // Each rewritten cell asks for its own repaint; switching the
            // table's updates off and on would repaint all of it instead.
            const QSignalBlocker block(lob_summary_table);
            for (int c = 0; c < static_cast<int>(rows.size()); ++c) {
                // The order defines the meaning of the four table rows: total, VA, BVA and NVA.
                const double values[4] = {rows[c].total, rows[c].VA, rows[c].BVA, rows[c].NVA};
                for (int r = 0; r < 4; ++r) {
                    const QString text = py::fixed(values[r], 1);
                    // Only cells whose text changes are touched.
                    if (QTableWidgetItem *old = lob_summary_table->item(r, c)) {
                        // Existing items are reused, which also keeps the colours and fonts
                        // apply_lob_summary_highlights has given them.
                        if (old->text() != text) old->setText(text);
                        continue;
                    }
                    auto *item = new QTableWidgetItem(text);
                    item->setTextAlignment(Qt::AlignCenter);
                    // The table owns the item from here on.
                    lob_summary_table->setItem(r, c, item);
                }
            }
            _lob_summary_rows_signature = sig;
        }
        // The height is the sum of header, rows and frame, so the table fits its rows exactly and
        // needs no vertical scrolling of its own inside the page.
        int h = lob_summary_table->horizontalHeader()->height() + 2 * lob_summary_table->frameWidth() + 2;
        for (int r = 0; r < lob_summary_table->rowCount(); ++r) h += lob_summary_table->rowHeight(r);
        lob_summary_table->setFixedHeight(h);
    }
    // The chart has the new rows before the highlights are computed and set, so they are never
    // laid over the bars of the previous state.
    if (lob_chart) lob_chart->set_rows(rows);
    render_lob_summary_stats(rows);
    highlight_lob_rows(*this, rows);
}

void CWidget::render_lob_summary_stats(const qor::LobSummaryRows &rows) {
    if (auto *stats = qor::widget_of<QLabel>(lob_widgets, QStringLiteral("lbl_lob_summary_stats"))) stats->clear();
    if (!lob_tab) return;
    // 85 stands in when the page has no recovery rate box.
    const double recovery = spin_lob_recovery_rate ? spin_lob_recovery_rate->value() : 85.0;
    // Computed without a given T/Time first, because the "worst" card uses the time that comes out
    // of it.
    const qor::LobBalanceMetrics worst = qor::LobStateService::get_line_balance_metrics(rows, recovery);
    const auto &labels = lob_tab->context.lob_baseline_metric_labels;
    const auto &values = lob_tab->context.lob_baseline_metric_values;
    for (const QString &key : lob_baseline_keys) {
        // A key other than the three below keeps 0, which is passed on as "no time given". An
        // empty input is treated the same way.
        double t = 0.0;
        if (key == QStringLiteral("worst")) t = worst.worst_t_time;
        if (key == QStringLiteral("current")) t = spin_lob_tt_current ? spin_lob_tt_current->value() : 0.0;
        if (key == QStringLiteral("target")) t = spin_lob_tt_target ? spin_lob_tt_target->value() : 0.0;
        const qor::LobBalanceMetrics m = qor::LobStateService::get_line_balance_metrics(
            rows, recovery, t > 0 ? std::optional<double>(t) : std::nullopt);
        const qor::LobMetricCardTexts texts = qor::format_lob_metric_cards(m, t, current_lang);
        // A key without labels gives empty lists, and the loop then writes nothing.
        const QList<QLabel *> caps = labels.value(key), vals = values.value(key);
        // Limited by the four texts and by both label lists, so a shorter list is never read past
        // its end.
        for (int i = 0; i < 4 && i < caps.size() && i < vals.size(); ++i) {
            caps[i]->setText(texts.labels[i]);
            vals[i]->setText(texts.values[i]);
        }
    }
}

// An empty (0) T/Time input takes the worst total once. The inputs belong to
// the document, so the refreshes a load runs leave the loaded values as they
// are: otherwise a document read back (a recovery copy, a project undo step)
// would differ from what was written before anyone looked at the LOB tab.
void CWidget::prefill_lob_ttime_defaults(const qor::LobSummaryRows &rows) {
    if (bulk_loading) return;
    // No value means the rows offer nothing to fill in, and the boxes stay at 0.
    const auto prefill = qor::LobStateService::get_ttime_prefill_value(rows);
    if (!prefill) return;
    for (QDoubleSpinBox *box : {spin_lob_tt_current, spin_lob_tt_target}) {
        // Only an exact 0 counts as empty, so a time the user has entered is kept.
        if (!box || box->value() != 0.0) continue;
        // The boxes are connected to mark_project_dirty by wire_lob_document_inputs. Unblocked,
        // merely showing the page would mark the project changed.
        const QSignalBlocker block(box);
        box->setValue(*prefill);
    }
}

void CWidget::update_lob_highlights() {
    // For changes that affect only the highlights, such as a check box: the sums are fetched
    // again, but the table and the chart bars are not rewritten.
    highlight_lob_rows(*this, lob_model.get_lob_summary_rows(get_filtered_lob_unit_order()));
}

namespace {
// The highlight pass over summary rows just computed: the summary update
// hands over its own rows instead of having them summed again.
void highlight_lob_rows(CWidget &w, const qor::LobSummaryRows &rows) {
    // First, because a T/Time filled in here is read again below for the target lines.
    w.prefill_lob_ttime_defaults(rows);
    // A missing check box counts as not checked.
    const std::array<bool, 3> enabled{w.chk_lob_worst_1 && w.chk_lob_worst_1->isChecked(),
                                      w.chk_lob_worst_2 && w.chk_lob_worst_2->isChecked(),
                                      w.chk_lob_worst_3 && w.chk_lob_worst_3->isChecked()};
    const qor::LobWorstResult worst = qor::LobStateService::get_worst_highlight_specs(rows, enabled);
    QCheckBox *boxes[3] = {w.chk_lob_worst_1, w.chk_lob_worst_2, w.chk_lob_worst_3};
    // A rank the rows cannot supply has its box disabled. The check mark is left alone, so it
    // applies again when the rank returns.
    for (int i = 0; i < 3; ++i)
        if (boxes[i]) boxes[i]->setEnabled(worst.available[static_cast<size_t>(i)]);
    std::vector<qor::LobTargetControl> controls;
    // An unchecked line is still passed on with its value and colour. Whether it is drawn is
    // decided from the flag in get_target_line_specs.
    controls.push_back({w.chk_lob_tt_current && w.chk_lob_tt_current->isChecked(),
                        w.spin_lob_tt_current ? w.spin_lob_tt_current->value() : 0.0, qor::kLobCurrentTTimeColor,
                        qor::i18n::tr_ui_in(w.current_lang, QStringLiteral("chk_lob_tt_current"), QStringLiteral("Current T/Time"))});
    controls.push_back({w.chk_lob_tt_target && w.chk_lob_tt_target->isChecked(),
                        w.spin_lob_tt_target ? w.spin_lob_tt_target->value() : 0.0, qor::kLobTargetTTimeColor,
                        qor::i18n::tr_ui_in(w.current_lang, QStringLiteral("chk_lob_tt_target"), QStringLiteral("Target T/Time"))});
    const auto lines = qor::LobStateService::get_target_line_specs(controls);
    // The highlight and line values take part in the chart's maximum, or a target above the
    // tallest bar would lie outside the scale.
    std::vector<double> extra;
    for (const auto &s : worst.specs) extra.push_back(s.value);
    for (const auto &l : lines) extra.push_back(l.value);
    const double max_v = qor::LobStateService::get_chart_max_value(rows, extra);
    // Setting a spin box's range lays out its panel and the page around it
    // again even when the range stays, which every move would pay for.
    const double maximum = std::max(9999.0, max_v);
    // The upper limit is 9999 and grows only when the chart needs more: for 12000 it becomes
    // 12000. The signals are blocked because lowering the limit can clamp the value, which would
    // count as an edit by the user.
    for (QDoubleSpinBox *box : {w.spin_lob_tt_current, w.spin_lob_tt_target})
        if (box && box->maximum() != maximum) {
            const QSignalBlocker block(box);
            box->setMaximum(maximum);
        }
    if (w.lob_chart) w.lob_chart->set_highlights(worst.specs, lines);
    if (w.lob_timeline) {
        // The specs go to the timeline, the chart and the table alike, so a worst lane has the
        // same marking in all three views.
        w.lob_timeline->set_highlights(worst.specs);
        w.lob_timeline->update_selection_style();
    }
    w.apply_lob_summary_highlights(rows, worst.specs);
}
} // namespace

void CWidget::apply_lob_summary_highlights(const qor::LobSummaryRows &rows, const std::vector<qor::LobWorstSpec> &specs) {
    if (!lob_summary_table) return;
    const QColor white(QStringLiteral("#ffffff"));
    const QBrush white_brush(white);
    const QColor plain_text(QStringLiteral("#0f172a"));
    // Bounded by both the columns and the rows, which lets it run while the table still has
    // another number of columns.
    for (int c = 0; c < lob_summary_table->columnCount() && c < static_cast<int>(rows.size()); ++c) {
        // A column is matched to its spec by label, not by position. If several specs carry the
        // same label, the last one counts.
        const qor::LobWorstSpec *spec = nullptr;
        for (const auto &s : specs)
            if (s.label == rows[static_cast<size_t>(c)].label) spec = &s;
        const QColor text = spec ? QColor(spec->text_color) : plain_text;
        const QBrush text_brush(text);
        const bool bold = spec != nullptr;
        // Only a cell whose colours or weight differ is written: every write
        // repaints the cell, and a header cell's write makes the header
        // measure all its sections again. A move re-ranks a few columns.
        auto style = [&](QTableWidgetItem *item) {
            // A cell that does not exist yet counts as unchanged.
            if (!item) return false;
            bool changed = false;
            if (item->background() != white_brush) {
                item->setBackground(white);
                changed = true;
            }
            if (item->foreground() != text_brush) {
                item->setForeground(text);
                changed = true;
            }
            QFont f = item->font();
            // A fresh item has no font of its own and would follow the widget's default weight. It
            // is therefore given one once, even if the weight already looks right.
            if (!item->data(Qt::FontRole).isValid() || f.bold() != bold) {
                f.setBold(bold);
                item->setFont(f);
                changed = true;
            }
            return changed;
        };
        for (int r = 0; r < lob_summary_table->rowCount(); ++r) style(lob_summary_table->item(r, c));
        // A header without an item has nothing to style, so one is created with the lane's label.
        if (!lob_summary_table->horizontalHeaderItem(c))
            lob_summary_table->setHorizontalHeaderItem(c, new QTableWidgetItem(rows[static_cast<size_t>(c)].label));
        // A header cell's change told to the table's views makes both lay
        // out all their items and repaint whole; a new colour or weight
        // changes no item's place, so only the header hears of it, and
        // repaints that section.
        bool restyled = false;
        {
            const QSignalBlocker quiet(lob_summary_table->model());
            restyled = style(lob_summary_table->horizontalHeaderItem(c));
        }
        // Takes the place of the notice that the blocked model did not send. Without it the header
        // would keep its old colours until something else repaints it.
        if (restyled) lob_summary_table->horizontalHeader()->headerDataChanged(Qt::Horizontal, c, c);
    }
}

void CWidget::update_lob_temp_list() {
    if (!lob_temp_list) return;
    // What the list would hold: the text and key of each item, and the row
    // of the selection. A list that holds it already is left alone (a move
    // between two units leaves the holding lane as it is).
    QList<std::pair<QString, QString>> wanted;
    // -1 means that no item is selected, which is also what currentRow() reports for that case.
    int current = -1;
    for (const QString &key : lob_model.lob_lane_segments.value(qor::kLobTempLane)) {
        const qor::LobSegment *s = lob_model.find_segment(key);
        if (!s) continue;
        // The size before the append is the row this item will get. Keys without a segment do not
        // count: for k1 (missing), k2 and k3 with k3 selected, the row is 1.
        if (lob_model.lob_selected_key && *lob_model.lob_selected_key == key) current = static_cast<int>(wanted.size());
        wanted.append({qor::format_lob_temp_item_text(*s), key});
    }
    bool same = lob_temp_list->count() == wanted.size() && lob_temp_list->currentRow() == current;
    for (int i = 0; same && i < wanted.size(); ++i) {
        const QListWidgetItem *item = lob_temp_list->item(i);
        same = item->text() == wanted[i].first && item->data(Qt::UserRole).toString() == wanted[i].second;
    }
    if (same) return;
    // Clearing and selecting would otherwise be reported like a choice by the user.
    const QSignalBlocker block(lob_temp_list);
    lob_temp_list->clear();
    for (int i = 0; i < wanted.size(); ++i) {
        // Passing the list to the constructor inserts the item at its end and gives the list
        // ownership.
        auto *item = new QListWidgetItem(wanted[i].first, lob_temp_list);
        item->setData(Qt::UserRole, wanted[i].second);
        if (i == current) lob_temp_list->setCurrentItem(item);
    }
}

void CWidget::update_lob_timeline_hover_label(const qor::LobSegment *segment) {
    // Shows the given segment or, without one, the selected one. If there is neither, the function
    // returns and the label keeps its last text.
    auto *label = qor::widget_of<QLabel>(lob_widgets, QStringLiteral("lbl_lob_timeline_info"));
    if (!label) return;
    // The key can outlive its segment, so the lookup may still give null, which the next line
    // catches.
    if (!segment && lob_model.lob_selected_key) segment = lob_model.find_segment(*lob_model.lob_selected_key);
    if (!segment) return;
    auto tr = [this](const char *key, const char *en) {
        return qor::i18n::tr_ui_in(current_lang, QString::fromLatin1(key), QString::fromUtf8(en));
    };
    const QString type_caption = tr("lob_selected_type", "Type");
    // The user's texts as a bounded prefix: a label lays out all it holds.
    const QString cells[7][2] = {
        {tr("lob_selected_before", "Original Unit"), qor::shown_text(segment->source_unit)},
        {tr("lob_selected_after", "Current Unit"), qor::shown_text(segment->assigned_unit)},
        {type_caption, qor::shown_text(segment->type)},
        {tr("lob_selected_cycles", "Cycles"), QString::number(segment->source_cycles)},
        {QStringLiteral("Interval"), py::fixed(segment->interval, 2) + QStringLiteral("s")},
        {tr("lob_selected_work_element", "Work Element"), qor::shown_text(segment->work_element)},
        {tr("lob_selected_unit_motion", "Unit Motion"), qor::shown_text(segment->unit_motion)},
    };
    QString html = QStringLiteral("<div style=\"font-size:11px; line-height:1.35;\"><table><tr>"
                                  "<td style=\"white-space:nowrap; padding-right:16px; vertical-align:middle;\">"
                                  "<span style=\"font-size:11px; font-weight:800; color:#7a0026; background:#fbeaf0; "
                                  "border:1px solid #e3c7d2; border-radius:999px; padding:4px 10px;\">") +
                   py::html_escape(tr("lob_selected_info_title", "Selection Info")) + QStringLiteral("</span></td>");
    for (int i = 0; i < 7; ++i) {
        // Index 4 is the interval, the one value set off by colour. Reordering the table above
        // means changing this index.
        const QString color = i == 4 ? QStringLiteral("#a50034") : QStringLiteral("#1f2a44");
        html += QStringLiteral("<td style=\"white-space:nowrap; padding-right:16px; vertical-align:middle;\">"
                               "<div style=\"font-size:10px; font-weight:700; color:#8a5570; margin-bottom:2px;\">") +
                py::html_escape(cells[i][0]) +
                QStringLiteral("</div><div style=\"font-size:15px; font-weight:900; line-height:1.05; color:") + color +
                QStringLiteral(";\">") + py::html_escape(cells[i][1]) + QStringLiteral("</div></td>");
    }
    html += QStringLiteral("</tr></table></div>");
    label->setText(html);
}

// ---- selection and moves ---------------------------------------------------------------------

void CWidget::on_lob_segment_selected(const QVariantMap &segment) {
    // The selection is carried on by key. The map comes from the view, and the segment itself is
    // looked up in the model again.
    const QString key = segment.value(QStringLiteral("key")).toString();
    if (segment.isEmpty() || key.isEmpty()) return;
    // Set before the two updates below, since the label and the holding list both take the
    // selection from the model.
    lob_model.lob_selected_key = key;
    update_lob_timeline_hover_label();
    if (const qor::LobSegment *s = lob_model.find_segment(key)) load_lob_segment_preview(*s);
    // Also moves the list's mark: a segment on a unit's lane is not in the list, so its current
    // row goes to -1.
    update_lob_temp_list();
}

void CWidget::on_lob_temp_item_selected(QListWidgetItem *current, QListWidgetItem *) {
    // Qt passes null when the list loses its current item. The selection in the model is kept
    // then.
    if (!current) return;
    const QString key = current->data(Qt::UserRole).toString();
    // An item can be older than the model, and a key without a segment must not become the
    // selection.
    if (!lob_model.find_segment(key)) return;
    lob_model.lob_selected_key = key;
    if (lob_timeline) {
        // Takes the mark off the box selected before in the timeline. The model's key alone would
        // not change what is drawn there.
        lob_timeline->selected_key.reset();
        lob_timeline->update_selection_style();
    }
    update_lob_timeline_hover_label();
}

void CWidget::on_lob_segment_moved(const QString &segment_key, const QString &target_lane, int insert_index) {
    const qor::LobSegment *moving = lob_model.find_segment(segment_key);
    // The lane is copied before the move, because the move changes assigned_unit and the old lane
    // has to be redrawn as well.
    const QString from_lane = moving ? moving->assigned_unit : QString();
    // The model decides what the drop means. Only an actual move marks the project changed and
    // refreshes the sums, and an unknown key does nothing.
    switch (lob_model.move_segment(segment_key, target_lane, insert_index)) {
    case qor::LobModel::MoveResult::NotFound:
        return;
    case qor::LobModel::MoveResult::SamePlace:
        // The dragged box goes back to its place; no other lane changed.
        if (lob_timeline) {
            lob_timeline->redraw_lane(target_lane);
            lob_timeline->update_selection_style();
        }
        return;
    case qor::LobModel::MoveResult::Moved:
        mark_project_dirty();
        // Both lanes are named, since one lost a segment and the other gained it. Within one lane
        // the two names are equal.
        refresh_lob_after_move(*this, {from_lane, target_lane});
        return;
    }
}

void CWidget::move_selected_segment_to_temp() {
    const qor::LobSegment *s = lob_model.lob_selected_key ? lob_model.find_segment(*lob_model.lob_selected_key) : nullptr;
    // Nothing selected, or already in the holding lane. The second test keeps the segment from
    // being sent to the end of its own list.
    if (!s || s->assigned_unit == qor::kLobTempLane) return;
    // The present number of entries serves as the insert index, which puts the segment behind the
    // last one.
    on_lob_segment_moved(s->key, qor::kLobTempLane,
                         static_cast<int>(lob_model.lob_lane_segments.value(qor::kLobTempLane).size()));
}

void CWidget::move_selected_segment_from_temp() {
    const qor::LobSegment *s = lob_model.lob_selected_key ? lob_model.find_segment(*lob_model.lob_selected_key) : nullptr;
    // The counterpart works only on segments that are in the holding lane.
    if (!s || s->assigned_unit != qor::kLobTempLane) return;
    // The way back leads to the unit the segment came from, at the end of its lane. The position
    // it had before is not restored.
    const QString own = s->source_unit;
    on_lob_segment_moved(s->key, own, static_cast<int>(lob_model.lob_lane_segments.value(own).size()));
}

// ---- history, resets and layout rows ---------------------------------------------------------

void CWidget::save_lob_undo_state() {
    // Stores the arrangement as it is now, so it has to be called before the change it is meant to
    // cover.
    lob_model.save_lob_undo_state();
    mark_project_dirty();
}

void CWidget::restore_lob_state(const qor::LobLaneSnapshot &snapshot) {
    // The snapshot is applied against the present units, which may have changed since it was
    // taken.
    qor::sync_unit_order(*this);
    lob_model.restore_lob_state(*this, snapshot);
    const QStringList visible = get_filtered_lob_unit_order();
    // The views are refilled directly instead of through refresh_lob_tab, whose rebuild of the
    // model is not needed for a state that was just put in place.
    update_lob_summary_table();
    give_lob_timeline_data();
    update_lob_temp_list();
    update_lob_timeline_visibility();
    lob_model.check_selection_visible(visible);
    // The selection info follows the restored arrangement.
    update_lob_timeline_hover_label();
}

// Undo and redo change the arrangement the user sees, so the recovery copy
// must follow them as it follows the moves.
void CWidget::undo_lob_action() {
    // The present arrangement goes in with both stacks so that redo can return to it. Without an
    // earlier state there is no value, and the project is not marked changed.
    const auto target = qor::LobStateService::prepare_undo_transition(lob_model.lob_undo_stack, lob_model.lob_redo_stack,
                                                                      lob_model.capture_lob_state());
    if (!target) return;
    restore_lob_state(*target);
    mark_project_dirty();
}

void CWidget::redo_lob_action() {
    // Mirror image of the undo, with the same rule: no target, no change and no mark.
    const auto target = qor::LobStateService::prepare_redo_transition(lob_model.lob_undo_stack, lob_model.lob_redo_stack,
                                                                      lob_model.capture_lob_state());
    if (!target) return;
    restore_lob_state(*target);
    mark_project_dirty();
}

void CWidget::reset_lob_layout() {
    const auto answer = prompter->question(
        this, qor::i18n::tr_ui(QStringLiteral("title_lob_reset_all"), QStringLiteral("Reset LOB")),
        qor::i18n::tr_ui(QStringLiteral("msg_lob_reset_all"),
                         QStringLiteral("Reset all LOB options, filters, and the timeline layout to defaults?")),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Before the controls and filters are reset, so the step holds the arrangement the user had
    // when confirming.
    save_lob_undo_state();
    if (analysis_controller) analysis_controller->reset_lob_controls_to_defaults();
    // The filters are updated before the page, since the refresh takes its visible lanes from
    // them.
    refresh_lob_filter_controls(false);
    // With false the rebuild does not preserve the arrangement, which is what resets the lanes.
    refresh_lob_tab(false);
}

void CWidget::reset_lob_timeline() {
    const auto answer = prompter->question(
        this, qor::i18n::tr_ui(QStringLiteral("title_lob_reset_timeline"), QStringLiteral("Reset Timeline")),
        qor::i18n::tr_ui(QStringLiteral("msg_lob_reset_timeline"),
                         QStringLiteral("Reset the LOB timeline arrangement to the original? Display options are kept.")),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // The same first and last step as in reset_lob_layout, but without touching controls or
    // filters.
    save_lob_undo_state();
    refresh_lob_tab(false);
}

qor::LobLayoutRows CWidget::export_lob_layout_rows() const { return lob_model.export_lob_layout_rows(unit_order); }

void CWidget::apply_lob_layout_rows(const qor::LobLayoutRows &layout_rows, bool record_undo) {
    // Optional, so that a caller can put rows in place without leaving a step in the history.
    if (record_undo) save_lob_undo_state();
    // The rows are applied to the current units, so the order has to be up to date first.
    qor::sync_unit_order(*this);
    lob_model.apply_lob_layout_rows(*this, layout_rows, false);
    // With true the arrangement just applied is preserved by the rebuild.
    refresh_lob_tab(true);
}

// ---- visibility and scrolling ----------------------------------------------------------------

void CWidget::update_lob_timeline_visibility() {
    if (!lob_main_splitter || !lob_bottom_splitter) return;
    // The result is not needed here, because the pass below is requested in either case.
    apply_lob_timeline_visibility();
    // The pass runs once the splitter's new sizes are laid out.
    schedule_lob_layout_refresh();
}

// Brings the splitters in line with the timeline's check box and reports whether a widget was
// changed. refresh_lob_layout_only depends on that answer: an unconditional true for a hidden
// timeline would make it request itself again and again.
bool CWidget::apply_lob_timeline_visibility() {
    if (!lob_main_splitter || !lob_bottom_splitter) return false;
    const bool shown = !chk_lob_timeline || chk_lob_timeline->isChecked();
    // Without the timeline below it the chart takes over the space, so its minimum rises from 156
    // to 320 scaled pixels.
    if (lob_chart) lob_chart->setMinimumHeight(scale_px(shown ? 156 : 320));
    if (shown) {
        // isHidden() reflects only an explicit hide. isVisible() would also be false while another
        // page is in front, and the sizes would then be restored for no reason.
        if (!lob_bottom_splitter->isHidden()) return false;
        lob_bottom_splitter->show();
        if (_lob_main_splitter_sizes_before_timeline_hide && _lob_main_splitter_sizes_before_timeline_hide->size() >= 2) {
            const QList<int> &old = *_lob_main_splitter_sizes_before_timeline_hide;
            // At a scale of 1, a height of 500 and remembered sizes {300, 250} give a total of
            // 550. The upper part becomes max(320, min(300, 410)) = 320 and the lower one 230.
            const int total = std::max({lob_main_splitter->height(), old[0] + old[1], scale_px(520)});
            const int top = std::max(scale_px(320), std::min(old[0], total - scale_px(140)));
            lob_main_splitter->setSizes({top, std::max(scale_px(140), total - top)});
        } else {
            // Nothing usable was remembered, so the division is calculated anew and forced.
            adapt_lob_layout_to_viewport(true);
        }
        return true;
    }
    const QList<int> sizes = lob_main_splitter->sizes();
    // Both the panel and its box are looked at, because either one alone still leaves something to
    // close.
    const bool preview_shown = (lob_preview_panel && !lob_preview_panel->isHidden()) ||
                               (chk_lob_preview && chk_lob_preview->isChecked());
    // Already fully hidden: nothing is touched and false ends the sequence of passes.
    if (lob_bottom_splitter->isHidden() && !preview_shown && (sizes.size() < 2 || sizes[1] == 0)) return false;
    // Remembered only while the lower part has a height. A repeated call would otherwise replace
    // the user's division by one with a zero in it.
    if (sizes.size() >= 2 && sizes[1] > 0) _lob_main_splitter_sizes_before_timeline_hide = sizes;
    // The full closing also stops the player, ends a temporary preview and unchecks the box. A
    // panel whose box is already unchecked only needs to be hidden.
    if (chk_lob_preview && chk_lob_preview->isChecked())
        hide_lob_preview_panel();
    else if (lob_preview_panel)
        lob_preview_panel->hide();
    lob_bottom_splitter->hide();
    // The sizes count by ratio, so {1, 0} gives the whole height to the upper part.
    lob_main_splitter->setSizes({1, 0});
    return true;
}

void CWidget::on_lob_summary_scrolled(int value) {
    // Setting the other bar makes it report a scroll of its own, which would come back here
    // through on_lob_timeline_scrolled. The shared flag stops that echo, whose rounding could also
    // shift the position the user chose.
    if (_lob_syncing_scroll || !lob_summary_scroll || !lob_timeline) return;
    _lob_syncing_scroll = true;
    // The position is converted between the two ranges, because equal pixel values would not show
    // the same lanes when the maxima differ.
    lob_timeline->horizontalScrollBar()->setValue(qor::scale_lob_scroll_value(
        value, lob_summary_scroll->horizontalScrollBar()->maximum(), lob_timeline->horizontalScrollBar()->maximum()));
    _lob_syncing_scroll = false;
}

void CWidget::on_lob_timeline_scrolled(int value) {
    // The same guard in the other direction. Both handlers must use the one flag, or each would
    // answer the other.
    if (_lob_syncing_scroll || !lob_summary_scroll || !lob_timeline) return;
    _lob_syncing_scroll = true;
    lob_summary_scroll->horizontalScrollBar()->setValue(qor::scale_lob_scroll_value(
        value, lob_timeline->horizontalScrollBar()->maximum(), lob_summary_scroll->horizontalScrollBar()->maximum()));
    _lob_syncing_scroll = false;
}
