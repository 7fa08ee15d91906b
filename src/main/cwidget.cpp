// The main window's constructor: the exact order in which the window is
// built. Later steps rely on the fields of earlier ones.
#include "main/cwidget.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/controllers/lob_controller.h"
#include "app/controllers/settings_controller.h"
#include "app/controllers/workspace_controller.h"
#include "app/i18n.h"
#include "app/ui/user_text.h"
#include "app/paths.h"
#include "app/services/dashboard_service.h"
#include "app/services/project_db_service.h"
#include "app/controllers/video_service.h"
#include "app/ui/tab_stops.h"
#include "app/ui/hooked_widgets.h"
#include "app/ui/window_restore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRubberBand>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace {

// At the first start the window is as large as the screen allows, but how
// much the window manager's frame adds is known only once it has framed the
// mapped window. The first time the frame is known, a frame that runs past
// the screen's available area makes the client area that much smaller and
// moves the frame inside; then the watcher goes. A restored window is placed
// by the saved geometry instead and gets no watcher.
class FirstFrameFitter : public QObject {
public:
    explicit FirstFrameFitter(QWidget *window) : QObject(window), window_(window) { window->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                   event->type() == QEvent::Show))
            fit();
        return false;
    }

private:
    void fit() {
        const QWindow *handle = window_->windowHandle();
        if (!handle || !window_->isVisible()) return;
        const QMargins m = handle->frameMargins();
        if (m.isNull()) return;
        window_->removeEventFilter(this);
        deleteLater();
        if (window_->isMaximized() || window_->isFullScreen() || !window_->screen()) return;
        const QRect area = window_->screen()->availableGeometry();
        const QRect frame = window_->frameGeometry();
        if (area.contains(frame)) return;
        const QSize client(std::min(window_->width(), area.width() - m.left() - m.right()),
                           std::min(window_->height(), area.height() - m.top() - m.bottom()));
        const int frame_w = client.width() + m.left() + m.right();
        const int frame_h = client.height() + m.top() + m.bottom();
        const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame_w));
        const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame_h));
        window_->setGeometry(QRect(QPoint(x + m.left(), y + m.top()), client));
    }

    QWidget *window_;
};

} // namespace

CWidget::ResourceOverrides &CWidget::resource_overrides() {
    static ResourceOverrides overrides;
    return overrides;
}

QString CWidget::form_file_path() {
    const QString &o = resource_overrides().form_path;
    return o.isEmpty() ? qor::paths::resource_path({QStringLiteral("resources"), QStringLiteral("ui"),
                                                    QStringLiteral("main_window.ui")})
                       : o;
}

QString CWidget::style_file_path() {
    const QString &o = resource_overrides().style_path;
    return o.isEmpty() ? qor::paths::resource_path({QStringLiteral("resources"), QStringLiteral("ui"),
                                                    QStringLiteral("main_style.qss")})
                       : o;
}

CWidget::CWidget() : QWidget(nullptr), prompter(std::make_unique<QtPrompter>()) {
    // Settings file and the window's language.
    settings_path = qor::paths::app_data_path(QStringLiteral("app_settings.json"));
    const qor::AppSettings startup_settings = load_app_settings();
    current_lang = qor::resolve_startup_language(startup_settings);
    qor::i18n::set_language(current_lang);

    // Project fields.
    project_recovery_path = qor::paths::recovery_data_path(QStringLiteral("qor_crash_recovery.qor"));
    current_project_path.clear();
    current_excel_source_path.clear();
    project_dirty = project_autosave_in_progress = project_recovery_ready = false;
    project_autosave_dirty_units.clear();
    project_autosave_full_required = true;

    // AI settings fields.
    ai_env_file_paths = {qor::paths::get_primary_ai_env_path(&qor::paths::app_data_path)};
    ai_cost_input_per_1m_usd = qor::AI_COST_INPUT_PER_1M_USD;
    ai_cost_output_per_1m_usd = qor::AI_COST_OUTPUT_PER_1M_USD;
    ai_cost_exchange_rate_krw = qor::AI_COST_EXCHANGE_RATE_KRW;
    ai_cost_exchange_rate_user_set = false;

    is_initializing = true;

    // The workspace form, its members as fields, the model-backed views.
    load_workspace_form();
    bind_form_members();
    replace_form_tables();

    // Tab pages.
    build_tab_pages();

    // The window's own layout.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(tabs);
    setWindowTitle(ui->windowTitle());

    // Initial size, capped at the primary screen's available area; without a
    // saved geometry to restore, the frame is then kept inside it too.
    // (Only a real window manager frames the window: the offscreen platform
    // reports a frame of its own, which nothing draws or places.)
    if (!qor::read_window_settings(startup_settings, {}) &&
        QGuiApplication::platformName() != QLatin1String("offscreen"))
        new FirstFrameFitter(this);
    int width = scale_px(1600);
    int height = scale_px(680);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        width = std::min(width, avail.width());
        height = std::min(height, avail.height());
    }
    resize(width, height);

    // Left panel and the video area.
    build_video_area();

    // Drops.
    setAcceptDrops(true);
    view->setAcceptDrops(false);
    left_panel->setAcceptDrops(true);
    left_panel->installEventFilter(this);

    // LOB and Line Settings pages.
    wire_lob_page();
    wire_line_settings_page();

    // Buttons made so far take no focus from a click (the keys keep acting on the
    // video and the table) but Tab reaches them, so that every command works by keyboard.
    for (QPushButton *b : findChildren<QPushButton *>()) b->setFocusPolicy(Qt::TabFocus);

    // Controls column and right half (the hidden AI panels and the assistant
    // are made when first needed).
    build_controls_column();
    build_right_half();

    // Language buttons, main splitter.
    build_language_buttons();
    mount_main_splitter();
    // Style sheet (required) and font, set once the workspace's widgets
    // are in their final places: a widget moved between a styled and an
    // unstyled parent is restyled with its whole subtree, each time.
    apply_stylesheet();
    setFont(qor::app_font());
    wire_frame_and_tabs();

    // Players, services and controllers, shared references.
    build_players();
    build_services_and_controllers();

    // The form's video widget is black.
    {
        QPalette pal = view->palette();
        pal.setColor(QPalette::Window, Qt::black);
        view->setPalette(pal);
        view->setAutoFillBackground(true);
    }

    // LOB fields and contexts.
    current_pos = 0;
    lob_duration = QStringLiteral("0:00:00.00");
    pending_lob_segment.reset();
    pending_lob_interval.reset();
    lob_model = qor::LobModel{};
    _lob_summary_headers_cache.clear();
    _lob_summary_rows_signature.clear();
    lob_temp_lane_name = QStringLiteral("Temp");
    if (auto *hooked = dynamic_cast<HookedGraphicsView *>(lob_gv))
        hooked->resize_handler = [this](QResizeEvent *e) { on_lob_video_resize(e); };
    initialize_lob_contexts();

    // Return / Enter on the work table, F1 on the LOB page.
    create_shortcuts();

    // Volume and duration.
    vol->setRange(0, 100);
    vol->setValue(50);
    _last_nonzero_volume = 50;
    duration.clear();
    td = 0.0;

    // Work table columns.
    tablecreate();

    // Unit store.
    units.clear();
    Video_paths.clear();
    Video_rotations.clear();
    unit_order.clear();
    ai_cycle_classified.clear();
    ai_representative_cycles.clear();
    process_descriptions.clear();
    unit_work_areas.clear();
    analysis_area_mode = false;
    analysis_area_graphics_item = nullptr;

    // Work table signals and its empty-table background.
    wire_work_table();
    TableWidget_QOR->setStyleSheet(get_table_background_stylesheet());

    // Unit list and left column set-up.
    setup_unit_list_widget();
    setup_unit_list_title();
    configure_unit_list_buttons();
    relocate_auto_classify_into_unit_panel();
    relocate_video_path_into_unit_panel();
    normalize_left_controls_layout();
    label_2->show();

    // Unit list signals and unit buttons.
    wire_unit_list();

    // Work-area display, current unit, line settings.
    show_work_area = true;
    current_unit.clear();
    line_settings_catalog.clear();
    unit_line_assignments.clear();
    line_settings_table_updating = false;
    line_settings_dirty = true;

    refresh_unit_list();

    // File, classify, AI status, AI report and Settings buttons.
    wire_workspace_buttons();
    wire_ai_report_and_settings_pages();

    // Transport bar.
    build_transport_bar();
    if (video_service) video_service->host().btn_mute = btn_mute;
    wire_transport_bar();

    // Histories and flags.
    create_undo_history();
    line_settings_undo_stack.clear();
    line_settings_redo_stack.clear();
    pending_video_fit = pending_lob_refresh = lob_dirty = false;
    _lob_main_splitter_user_resized = _lob_preview_splitter_user_resized = _lob_layout_refresh_pending = false;
    _lob_layout_signature.reset();
    _lob_lane_width_lock.reset();
    _lob_top_splitter_lock_sizes.reset();
    _lob_main_splitter_sizes_before_timeline_hide.reset();
    _lob_preview_restore_muted.reset();
    _lob_preview_restore_splitter_sizes.reset();
    pending_show_first_frame = video_loading = bulk_loading = defer_lob_refresh = false;

    // AI stores and run slots.
    ai_unit_ranges.clear();
    ai_analysis_current_unit = AI_ANALYSIS_SESSION_KEY;
    ai_range_mode.reset();
    ai_part_label_mode.reset();
    ai_range_drag_origin.reset();
    ai_range_edit_index = ai_part_label_edit_index = -1;
    ai_range_graphics_items.clear();
    ai_part_label_graphics_items.clear();
    ai_video_paths.clear();
    ai_part_labels.clear();
    ai_report_order.clear();
    ai_usage_history.clear();
    ai_range_table_updating = ai_video_table_updating = ai_part_label_table_updating = false;
    pending_ai_range_seek_ms.reset();
    pending_ai_part_label_seek_ms.reset();
    ai_reports.clear();
    ai_report_context.clear();
    ai_analysis_timestamps.clear();
    last_ai_usage_summary.clear();
    ai_unchecked_units.clear();
    ai_unchecked_ranges.clear();

    // Rubber band for drawing on the video.
    ai_range_rubber_band = new QRubberBand(QRubberBand::Rectangle, drop_overlay);
    ai_range_rubber_band->hide();

    // Timers.
    create_timers();

    // The window filters the work table and then the whole application.
    TableWidget_QOR->installEventFilter(this);
    TableWidget_QOR->viewport()->installEventFilter(this);
    if (qApp) qApp->installEventFilter(this);

    // 61 to 63.
    update_lob_shortcut_state();
    refresh_lob_tab(false);
    connect_help_buttons();
    // Every table and text field is one Tab stop.
    qor::make_single_tab_stops(this);

    // Saved settings.
    apply_saved_settings();
    // Names the user or a file gave show as typed in every label of the window.
    qor::ui::plain_by_default(this);

    is_initializing = false;
    QPointer<CWidget> guard(this);
    // Waits for the window to be shown at its size: the halves are shares of it.
    QTimer::singleShot(0, this, [guard] {
        if (guard) guard->adjust_main_splitter_sizes();
    });
}

void CWidget::setPrompter(std::unique_ptr<Prompter> p) {
    prompter = std::move(p);
    if (video_service) video_service->host().prompter = prompter.get();
}

CWidget::~CWidget() {
    if (qApp) qApp->removeEventFilter(this);
    // Hidden here, the views run their last layout passes while the stores
    // they read still exist; the base class would hide the window only after
    // the unit store is gone.
    hide();
}
