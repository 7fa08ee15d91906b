#pragma once
// CWidget: the program's one main window and the owner of the whole
// in-memory document (unit store, line settings, LOB state, AI stores), of
// every widget, both players, the timers and every controller and service.
//
// The class is large by design. This header is its table of contents: one
// section per feature, each naming the .cpp file that implements it. Feature
// methods are short; most check and then forward to a controller.
#include "app/controllers/background_job.h"
#include "app/media_player.h"
#include "app/models/ordered_map.h"
#include "app/models/undo_history.h"
#include "app/models/unit_store.h"
#include "app/models/work_row.h"
#include "app/services/azure_settings.h"
#include "app/services/lob_service.h"
#include "app/ui/ai_analysis_panels.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/ui/analysis_tabs.h"
#include "app/ui/app_settings_io.h"
#include "app/ui/prompter.h"
#include "app/models/line_settings.h"
#include "app/ui/ui_scale.h"
#include "app/ui/unit_list_view.h"
#include "app/ui/widget_map.h"
#include "app/ui/work_table_view.h"

#include <QHash>
#include <QList>
#include <QMediaPlayer>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QGraphicsItem;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsVideoItem;
class QGraphicsView;
class QHBoxLayout;
class QLabel;
class QLayout;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QProgressDialog;
class QPushButton;
class QRubberBand;
class QScrollArea;
class QShortcut;
class QSlider;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTextBrowser;
class QThread;
class QTimer;
class QTreeWidget;
class QStandardItem;
class LineSettingsTree;
class QVBoxLayout;

class AIController;
class AnalysisController;
class DashboardService;
class LobController;
class SettingsController;
class WorkspaceController;
namespace qor {
class BackgroundJob;
class ProjectDatabaseService;
struct RecoverySnapshot;
} // namespace qor
class VideoWorkflowService;

// Construction stops with this when the workspace form, one of its required
// members or the style sheet is missing.
class WindowConstructionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace qor {
// The main splitter's (left, right) sizes for a total width, every constant through `scale`.
std::pair<int, int> main_splitter_sizes_for(int total, const std::function<int(double)> &scale);
} // namespace qor

class CWidget : public QWidget, public qor::UnitStore {
    Q_OBJECT
public:
    CWidget();
    ~CWidget() override;

    // ---- construction and form (cwidget.cpp, cwidget_construct.cpp)
    // Tests point construction at another form or style sheet; empty means the real ones.
    struct ResourceOverrides {
        QString form_path;
        QString style_path;
    };
    static ResourceOverrides &resource_overrides();
    static QString form_file_path();
    static QString style_file_path();

    // Dialogs go through this; tests install a scripted one.
    std::unique_ptr<Prompter> prompter;
    void setPrompter(std::unique_ptr<Prompter> p);

    // Every named object of the loaded form, by name (widgets, layouts, others).
    QHash<QString, QObject *> form_objects;

    // Called with a handler's name before each wired handler runs; when it
    // returns true the handler itself is skipped. Used by the wiring tests.
    std::function<bool(const QString &handler)> wiring_probe;
    // Every connection the constructor made: source, signal, handler.
    struct WiringRecord {
        QPointer<QObject> sender;
        QString source;
        QString signal;
        QString handler;
    };
    std::vector<WiringRecord> wiring_records;

    // ---- shell fields
    QString settings_path;
    QString current_lang = QStringLiteral("English");
    bool is_initializing = true;
    QWidget *ui = nullptr;
    QTabWidget *tabs = nullptr;
    AnalysisTab *analysis_tab = nullptr;
    AIAnalysisTab *ai_analysis_tab = nullptr;
    LineSettingsTab *line_settings_tab = nullptr;
    LobAnalysisTab *lob_tab = nullptr;
    AIReportTab *ai_report_tab = nullptr;
    SettingsTab *settings_tab = nullptr;
    ManualTab *manual_tab_widget = nullptr;
    QTextBrowser *manual_browser_tab = nullptr;
    QSplitter *main_splitter = nullptr;
    bool analysis_splitter_user_resized = false;
    QWidget *left_panel = nullptr;
    QSplitter *video_v_splitter = nullptr;
    QWidget *controls_widget = nullptr;
    QVBoxLayout *controls_layout = nullptr;
    QWidget *right_panel = nullptr;
    QVBoxLayout *right_layout = nullptr;
    QSplitter *analysis_right_splitter = nullptr;
    QWidget *ai_analysis_upper_panel = nullptr;
    QSplitter *ai_analysis_top_splitter = nullptr;
    QWidget *analysis_right_bottom_panel = nullptr;
    QVBoxLayout *analysis_right_bottom_layout = nullptr;
    QWidget *lang_container = nullptr;
    QHBoxLayout *lang_layout = nullptr;
    QPushButton *btn_kr = nullptr;
    QPushButton *btn_cn = nullptr;
    QPushButton *btn_en = nullptr;
    QTimer *window_settings_timer = nullptr;
    QShortcut *lob_f1_shortcut = nullptr;
    QList<QShortcut *> return_shortcuts;

    // Services and controllers, built in this order.
    VideoWorkflowService *video_service = nullptr;
    std::unique_ptr<DashboardService> dashboard_service;
    std::unique_ptr<qor::ProjectDatabaseService> project_db_service;
    AIController *ai_controller = nullptr;
    std::unique_ptr<LobController> lob_controller;
    std::unique_ptr<WorkspaceController> workspace_controller;
    std::unique_ptr<SettingsController> settings_controller;
    std::unique_ptr<AnalysisController> analysis_controller;

    // Shared helpers reached through the window.
    int scale_px(double value) const { return qor::scale_px(value); }
    static constexpr int COL_VALID = qor::COL_VALID;
    static constexpr int COL_UNIT = qor::COL_UNIT;
    static constexpr int COL_PROCESS = qor::COL_PROCESS;
    static constexpr int COL_CYCLE = qor::COL_CYCLE;
    static constexpr int COL_WORK_ELEMENT = qor::COL_WORK_ELEMENT;
    static constexpr int COL_UNIT_MOTION = qor::COL_UNIT_MOTION;
    static constexpr int COL_START = qor::COL_START;
    static constexpr int COL_END = qor::COL_END;
    static constexpr int COL_INTERVAL = qor::COL_INTERVAL;
    static constexpr int COL_TYPE = qor::COL_TYPE;
    static constexpr int ROW_FIELD_COUNT = qor::ROW_FIELD_COUNT;
    static qor::WorkRow normalize_unit_row(const QVariantList &row) { return qor::normalize_unit_row(row); }

    // ---- workspace form members (required unless marked optional)
    WorkTableView *TableWidget_QOR = nullptr;
    UnitListView *unit_list_widget = nullptr;
    QLayout *verticalLayout_2 = nullptr;
    QBoxLayout *verticalLayout_3 = nullptr;
    QLayout *verticalLayout_4 = nullptr;
    QLayout *horizontalLayout = nullptr;
    QBoxLayout *horizontalLayout_2 = nullptr;
    QLayout *horizontalLayout_3 = nullptr;
    QLayout *horizontalLayout_4 = nullptr;
    QWidget *view = nullptr;  // the form's stand-in for the video area; kept hidden
    QSlider *vol = nullptr;
    QSlider *bar = nullptr;
    QLabel *playtime = nullptr;
    QLabel *state = nullptr;
    QPushButton *btn_play = nullptr, *btn_stop = nullptr, *btn_pause = nullptr, *btn_forward = nullptr,
                *btn_prev = nullptr;
    QPushButton *btn_open = nullptr, *btn_reset = nullptr, *btn_load_excel = nullptr, *btn_save_excel = nullptr,
                *btn_auto_classify = nullptr, *btn_unit_add = nullptr, *btn_unit_remove = nullptr,
                *btn_unit_up = nullptr, *btn_unit_down = nullptr;
    QLabel *label = nullptr, *label_2 = nullptr, *lbl_playlist = nullptr, *lbl_excel_text = nullptr,
           *lbl_excel_file = nullptr, *lbl_interval_sum_text = nullptr;
    QWidget *unit_list_panel = nullptr;
    // optional
    QPushButton *btn_unit_rename = nullptr;
    QWidget *unit_move_widget = nullptr, *unit_button_panel = nullptr, *video_path_panel = nullptr,
            *auto_classify_panel = nullptr;
    QPushButton *btn_auto_classify_area = nullptr;
    QLabel *lbl_auto_detail_panel = nullptr, *lbl_auto_classify_title = nullptr, *lbl_auto_std = nullptr,
           *lbl_auto_classify_status = nullptr;
    QDoubleSpinBox *spin_auto_std = nullptr;
    QLabel *lbl_selection_total = nullptr, *lbl_selection_va = nullptr, *lbl_selection_bva = nullptr,
           *lbl_selection_nva = nullptr;
    QLabel *lbl_ai_analysis_title = nullptr, *lbl_ai_analysis_hint = nullptr;
    QLayout *verticalLayout = nullptr, *horizontalLayout_7 = nullptr;
    QHBoxLayout *horizontalLayout_auto_classify = nullptr;
    QVBoxLayout *verticalLayout_unit_buttons = nullptr;
    // made in code when the form lacks them
    QPushButton *btn_add_excel = nullptr, *btn_export_excel = nullptr, *btn_unit_select_all = nullptr,
                *btn_unit_sort = nullptr;

    // ---- video area fields (cwidget_video.cpp)
    QGraphicsScene *scene = nullptr;
    QGraphicsView *gv = nullptr;
    // Null until the first video is opened (ensure_video_item): a video
    // surface loads the media backend, which start-up does not need.
    QGraphicsVideoItem *video_item = nullptr;
    QWidget *video_container = nullptr;
    QVBoxLayout *video_container_layout = nullptr;
    QLabel *preview_frame_overlay = nullptr;
    QLabel *drop_overlay = nullptr;
    QLabel *video_placeholder = nullptr;
    QLabel *video_unit_overlay = nullptr;
    QRubberBand *ai_range_rubber_band = nullptr;
    QPushButton *btn_skip_m1 = nullptr, *btn_skip_m01 = nullptr, *btn_skip_m001 = nullptr, *btn_skip_p001 = nullptr,
                *btn_skip_p01 = nullptr, *btn_skip_p1 = nullptr;
    QWidget *button_holder = nullptr;
    QHBoxLayout *button_layout = nullptr;
    QPushButton *btn_mute = nullptr;
    QPushButton *btn_help_analysis_video = nullptr;
    qor::CMultiMedia *mp = nullptr;
    qint64 current_pos = 0;
    double td = 0.0;
    QString duration;
    double rotation_angle = 0.0;
    int _last_nonzero_volume = 50;
    bool video_loading = false;
    bool pending_show_first_frame = false;
    bool pending_video_fit = false;
    std::optional<qint64> pending_preview_seek_ms;
    std::optional<QString> _table_display_unit;
    bool current_video_persist_assignment = true;  // the last load assigned (true) or previewed
    bool show_work_area = true;
    bool analysis_area_mode = false;
    QGraphicsRectItem *analysis_area_graphics_item = nullptr;

    // ---- project fields (cwidget_project.cpp)
    QString current_project_path;
    QString current_excel_source_path;
    QString project_recovery_path;
    bool project_dirty = false;
    bool project_autosave_in_progress = false;
    bool project_recovery_ready = false;
    QSet<QString> project_autosave_dirty_units;
    bool project_autosave_full_required = true;
    QTimer *project_autosave_timer = nullptr;
    // The recovery copy is written on a worker thread, one write at a time:
    // the write running now, the newest snapshot waiting for it (a newer one
    // replaces it) and whether the last write landed.
    QPointer<qor::BackgroundJob> project_autosave_job;
    std::shared_ptr<qor::RecoverySnapshot> project_autosave_queued;
    bool project_autosave_last_ok = true;
    // The copy was discarded while a write of it ran: that write's end deletes it.
    bool project_recovery_discard_pending = false;
    // The recovery copy could not be written at the last try; the user was
    // told once and is told again when it works again.
    bool project_autosave_failing = false;
    bool bulk_loading = false;
    bool defer_lob_refresh = false;

    // ---- undo fields (cwidget_undo.cpp)
    // The work-table and project history: its undo and redo lists, the pending
    // point and the restore flag are read through its accessors.
    std::unique_ptr<qor::UndoHistory> undo_history;
    int history_limit = qor::UndoHistory::HISTORY_LIMIT;

    // ---- analysis layout set-up fields (cwidget_layout.cpp)
    QWidget *unit_list_title_row = nullptr;
    QHBoxLayout *unit_list_title_layout = nullptr;
    QPushButton *btn_help_analysis_units = nullptr;
    QLabel *lbl_unit_selection_count = nullptr;
    QPushButton *btn_toggle_area_display = nullptr;
    QWidget *table_file_toolbar_row = nullptr;
    QLabel *lbl_work_table_title = nullptr;
    QPushButton *btn_help_analysis_table = nullptr;
    QLabel *lbl_work_table_process = nullptr;
    QWidget *table_file_actions_bar = nullptr;
    QStringList headerlabels;
    bool _unit_list_title_ready = false;
    bool _auto_classify_moved_into_unit_panel = false;
    bool _video_path_moved_into_unit_panel = false;
    bool ai_hidden_panels_made_ = false;
    bool ai_hidden_panels_making_ = false;
    bool _excel_actions_moved_to_table_toolbar = false;
    QList<QFrame *> _unit_title_dividers;
    bool _fitting_unit_title_row = false;

    // ---- line settings fields (cwidget_line_settings.cpp)
    qor::WidgetMap line_settings_widgets;
    QLabel *line_settings_title_label = nullptr;
    QLabel *line_settings_hint_label = nullptr;
    // line -> model -> sections
    qor::OrderedMap<QString, qor::OrderedMap<QString, QStringList>> line_settings_catalog;
    bool line_settings_table_updating = false;
    bool line_settings_dirty = true;
    qor::LineSettingsStack line_settings_undo_stack;
    qor::LineSettingsStack line_settings_redo_stack;
    LineSettingsTree *line_settings_tree = nullptr;

    // ---- LOB fields (cwidget_lob.cpp); the segment records belong to the LOB model
    qor::WidgetMap lob_widgets;
    QWidget *lbl_lob_title = nullptr;
    QPushButton *btn_lob_load = nullptr, *btn_lob_save = nullptr, *btn_lob_export = nullptr, *btn_lob_add = nullptr,
                *btn_lob_reset = nullptr;
    QCheckBox *chk_lob_preview = nullptr, *chk_lob_timeline = nullptr, *chk_lob_worst_1 = nullptr,
              *chk_lob_worst_2 = nullptr, *chk_lob_worst_3 = nullptr, *chk_lob_tt_current = nullptr,
              *chk_lob_tt_target = nullptr;
    QSpinBox *spin_lob_visible_count = nullptr, *spin_lob_headcount = nullptr;
    QDoubleSpinBox *spin_lob_tt_current = nullptr, *spin_lob_tt_target = nullptr, *spin_lob_recovery_rate = nullptr;
    LobTimelineView *lob_timeline = nullptr;
    LobBarChartWidget *lob_chart = nullptr;
    LobGroupHeaderWidget *lob_group_header = nullptr;
    QScrollArea *lob_summary_scroll = nullptr;
    QTableWidget *lob_summary_table = nullptr;
    QSplitter *lob_main_splitter = nullptr, *lob_top_splitter = nullptr, *lob_bottom_splitter = nullptr;
    QWidget *lob_preview_panel = nullptr, *lob_temp_panel = nullptr, *lob_summary_panel = nullptr;
    QGraphicsScene *lob_scene = nullptr;
    QGraphicsView *lob_gv = nullptr;
    QLabel *lob_state = nullptr, *lob_playtime = nullptr, *lbl_lob_selected = nullptr, *lbl_lob_source = nullptr;
    QPushButton *btn_lob_to_temp = nullptr, *btn_lob_from_temp = nullptr, *btn_lob_reset_temp = nullptr;
    QListWidget *lob_temp_list = nullptr;
    QStringList lob_baseline_keys;
    QGraphicsVideoItem *lob_video_item = nullptr;
    qor::CMultiMedia *lob_mp = nullptr;
    qor::OrderedMap<QString, QSet<QString>> lob_filter_states;
    QHash<QString, QMenu *> lob_filter_menus;
    bool _lob_filter_menu_updating = false;
    bool _lob_syncing_scroll = false;
    QString lob_duration = QStringLiteral("0:00:00.00");
    std::optional<qor::LobSegment> pending_lob_segment;
    std::optional<std::pair<double, double>> pending_lob_interval;  // (start, end) s when it is to play
    // Counts the preview's opens; a file read on a worker opens only while
    // its open is the last one asked for.
    // Segments, lane map, selection, segment cache and the lane histories.
    qor::LobModel lob_model;
    int lob_full_refresh_count = 0;  // test hook: full refreshes run so far
    int lob_layout_pass_count = 0;   // test hook: layout-only passes run so far
    QStringList _lob_summary_headers_cache;
    QVariantList _lob_summary_rows_signature;
    QString lob_temp_lane_name = QStringLiteral("Temp");
    bool pending_lob_refresh = false;
    // The coalesced refresh: one request waits on it, later ones are dropped.
    QTimer *lob_refresh_timer = nullptr;
    bool pending_lob_refresh_preserve_layout = true;
    bool lob_dirty = false;
    bool _lob_main_splitter_user_resized = false;
    bool _lob_preview_splitter_user_resized = false;
    bool _lob_layout_refresh_pending = false;
    std::optional<QVariant> _lob_layout_signature;
    std::optional<int> _lob_lane_width_lock;
    std::optional<QList<int>> _lob_top_splitter_lock_sizes;
    std::optional<QList<int>> _lob_main_splitter_sizes_before_timeline_hide;
    std::optional<bool> _lob_preview_restore_muted;
    // Sizes of the main and the bottom splitter before a temporary preview.
    std::optional<std::pair<QList<int>, QList<int>>> _lob_preview_restore_splitter_sizes;
    QTimer *lob_preview_hide_timer = nullptr;
    // A tab page that shows a LOB view; the LOB state itself stays on the window.
    struct LobContext {
        QString key;
        QWidget *tab = nullptr;
        qor::WidgetMap widgets;
        qor::CMultiMedia *lob_mp = nullptr;
    };
    qor::OrderedMap<QString, LobContext> lob_contexts;
    QString active_lob_context_key;

    // ---- AI workflow fields (cwidget_ai.cpp)
    QStringList ai_env_file_paths;
    double ai_cost_input_per_1m_usd = qor::AI_COST_INPUT_PER_1M_USD;
    double ai_cost_output_per_1m_usd = qor::AI_COST_OUTPUT_PER_1M_USD;
    double ai_cost_exchange_rate_krw = qor::AI_COST_EXCHANGE_RATE_KRW;
    bool ai_cost_exchange_rate_user_set = false;
    int ai_analysis_limit_seconds = qor::AI_ANALYSIS_MAX_DURATION_SECONDS;
    QVariantMap ai_unit_ranges;  // source unit -> list of range entries
    const QString AI_ANALYSIS_SESSION_KEY = QStringLiteral("__ai_analysis__");
    QString ai_analysis_current_unit = QStringLiteral("__ai_analysis__");
    std::optional<QString> ai_range_mode;
    std::optional<QString> ai_part_label_mode;
    std::optional<QPoint> ai_range_drag_origin;
    int ai_range_edit_index = -1;
    int ai_part_label_edit_index = -1;
    QList<QGraphicsItem *> ai_range_graphics_items;
    QList<QGraphicsItem *> ai_part_label_graphics_items;
    QStringList ai_video_paths;
    QVariantList ai_part_labels;
    // Name and type the next finished label drag takes without a dialog.
    std::optional<QString> ai_part_label_pending_name;
    std::optional<QString> ai_part_label_pending_type;
    QString selected_marker_id;
    // The priced usage entries of past runs, oldest first (a JSON array of objects).
    qor::usage_json ai_usage_history = qor::usage_json::array();
    bool ai_range_table_updating = false;
    bool ai_status_table_updating = false;
    bool ai_video_table_updating = false;
    bool ai_part_label_table_updating = false;
    std::optional<qint64> pending_ai_range_seek_ms;
    std::optional<qint64> pending_ai_part_label_seek_ms;
    QVariantMap ai_report_context;
    // The last run's usage summary (a JSON object, keys in their order).
    qor::usage_json last_ai_usage_summary = qor::usage_json::object();
    QSet<QString> ai_unchecked_ranges;
    // Each run's job on the program's runner and its worker; empty while no
    // run of that kind exists. A cancelled job leaves its field at once.
    QPointer<qor::BackgroundJob> ai_analysis_job;
    QObject *ai_analysis_worker = nullptr;
    QPointer<qor::BackgroundJob> ai_cycle_job;
    QObject *ai_cycle_worker = nullptr;
    QPointer<qor::BackgroundJob> ai_report_job;
    QObject *ai_report_worker = nullptr;
    QPointer<qor::BackgroundJob> azure_test_job;
    QObject *azure_test_worker = nullptr;
    QPointer<qor::BackgroundJob> face_mosaic_job;
    QObject *face_mosaic_worker = nullptr;
    qor::WidgetMap azure_settings_widgets;
    // The key stored at start-up could not be opened: the default status is the re-entry notice.
    bool ai_api_key_unreadable = false;
    // Saves keep the settings file's older azure_openai block while it may hold the only copy of a key.
    bool keep_legacy_azure_block = true;

    // ---- AI panels and tables fields (cwidget_ai.cpp)
    qor::WidgetMap ai_report_widgets;
    QLabel *lbl_ai_report_title = nullptr, *lbl_ai_report_hint = nullptr;
    QWidget *ai_range_panel = nullptr;
    QLabel *lbl_ai_range_title = nullptr, *lbl_ai_range_hint = nullptr;
    qor::WidgetMap ai_range_widgets;
    QWidget *ai_labeling_panel = nullptr;
    QLabel *lbl_ai_labeling_title = nullptr, *lbl_ai_labeling_hint = nullptr;
    qor::WidgetMap ai_labeling_widgets;
    QWidget *ai_unit_status_panel = nullptr;
    qor::WidgetMap ai_unit_status_widgets;
    AIDataTableView *ai_unit_status_table = nullptr;
    QWidget *ai_workflow_panel = nullptr;
    qor::WidgetMap ai_workflow_widgets;
    AIWorkflowAssistantPanel *ai_workflow_assistant_panel = nullptr;
    QWidget *ai_video_management_panel = nullptr;
    qor::WidgetMap ai_video_widgets;

public slots:
    // ---- player receivers (cwidget_video.cpp)
    void updateState(const QString &text);
    void updateBar(qint64 duration_ms);
    void updatePos(qint64 position_ms);
    void handleMediaStatus(QMediaPlayer::MediaStatus status);

public:
    // ---- construction steps (cwidget_construct.cpp)
    void load_workspace_form();
    void bind_form_members();
    void replace_form_tables();
    void build_tab_pages();
    void build_video_area();
    void build_controls_column();
    void build_right_half();
    // The assistant panel (a sixth of the window's widgets) is taken into use
    // the first time it is shown or asked for; until then the pointer stays
    // null, and nothing refreshes it or reports runs to it.
    AIWorkflowAssistantPanel *ensure_ai_workflow_assistant_panel();
    AIWorkflowAssistantPanel *make_ai_workflow_assistant_panel();
    void name_assistant_panel_views();
    // The hidden AI panels (range, part labels, unit status, progress and the
    // video card: a sixth of the window's widgets, never shown) are made the
    // first time something asks for their tables or buttons; until then their
    // pointers stay null and their maps empty. Made, they hold what panels
    // made at start would: the current texts, the rows of the store, and the
    // run state (progress, enabled run buttons).
    void ensure_ai_hidden_panels();
    bool ai_hidden_panels_made() const { return ai_hidden_panels_made_; }
    void name_ai_hidden_panel_views();
    void build_language_buttons();
    void mount_main_splitter();
    void build_players();
    void build_services_and_controllers();
    void build_transport_bar();
    void apply_saved_settings();
    QPushButton *create_help_button(const QString &topic_id, QWidget *parent = nullptr);

    // ---- wiring (cwidget_wiring.cpp)
    void wire_frame_and_tabs();
    void wire_lob_splitters();
    void wire_lob_page();
    void wire_line_settings_page();
    void wire_ai_status_table();
    void wire_ai_report_and_settings_pages();
    void wire_ai_status_buttons();
    void wire_ai_cards();
    void wire_video_and_players();
    void wire_work_table();
    void wire_unit_list();
    void wire_workspace_buttons();
    void wire_transport_bar();
    void create_shortcuts();
    void create_timers();
    // Runs the handler unless the wiring probe takes it.
    bool probe(const QString &handler) const { return wiring_probe && wiring_probe(handler); }

    // ---- tabs/workspace (cwidget_tabs.cpp)
    void on_tab_changed(int index);
    void on_main_splitter_moved(int pos, int index);
    void adjust_main_splitter_sizes();
    bool is_analysis_workspace_tab(QWidget *page = nullptr) const;
    void mount_analysis_workspace(QWidget *target = nullptr);
    void update_analysis_workspace_mode(QWidget *target = nullptr);
    void restore_analysis_tab_context();
    ManualTab *create_manual_tab();
    void schedule_window_restore_stabilization();

    // ---- style (cwidget_style.cpp)
    void apply_stylesheet();
    QString get_table_background_stylesheet() const;

    // ---- language (cwidget_language.cpp)
    void change_language(const QString &language);
    void update_video_placeholder();
    QString update_video_placeholder_text();
    void update_work_table_title_label();
    void update_language_button_states();
    // Sets the language and every text by area; the prices feed the Settings page.
    void apply_language(const QString &language, double input_cost_per_1m_usd = 2.5,
                        double output_cost_per_1m_usd = 15.0, double exchange_rate_krw = 1530.0);
    void apply_tab_titles();
    void apply_ai_texts();
    void apply_ai_hidden_panel_texts();
    void apply_line_settings_texts();
    void apply_settings_texts(double input_cost_per_1m_usd, double output_cost_per_1m_usd, double exchange_rate_krw);
    void apply_common_controls();
    void apply_lob_texts();
    void refit_tab_action_buttons();
    // The transport state line and the player's tool tips in the current language.
    void retext_transport_state();
    void retext_player_tooltips();
    // Status lines of the hidden AI panels (their ready text without a message).
    void set_ai_range_status(const std::optional<QString> &text = std::nullopt);
    void set_ai_part_label_status(const std::optional<QString> &text = std::nullopt);

    // ---- settings/geometry (cwidget_settings.cpp)
    qor::AppSettings load_app_settings() const;
    void save_app_settings();
    void schedule_app_settings_save(int delay_ms = qor::kSettingsSaveDelayMs);
    qor::AppSettingsState collect_app_settings_state() const;
    void restore_lob_settings(const qor::AppSettings &settings);
    void restore_window_settings(const qor::AppSettings &settings);

    // ---- autosave and crash recovery (cwidget_autosave.cpp)
    // mark_project_dirty, the timer slot flush_project_autosave() and
    // offer_project_recovery are declared with the project section.
    // Writes the recovery copy: partial after unit-only marks, else in full;
    // forced, always in full. True when the copy now holds the document.
    bool flush_project_autosave(bool force);
    // Rewrites only the named units (and their cycle state) in the copy.
    bool update_recovery_units(const QString &recovery_path, const QStringList &unit_names);
    // Deletes the copy (a save or a load now holds the document); while a
    // write of it still runs, once that write has ended.
    void discard_project_recovery();
    void remove_recovery_copy();
    // For the confirmed close: stops the settings timer and writes the copy in
    // full. False when that write failed with unsaved changes and the user
    // chose to stay; the close must then be cancelled.
    bool write_recovery_before_close();
    // The timer's write: the snapshot is taken now, the copy written on the
    // worker; returns at once.
    void start_project_autosave();
    // Waits, without running the event loop, for the running write and the
    // queued one unless that is dropped.
    void wait_for_project_autosave(bool drop_queued);
    std::shared_ptr<qor::RecoverySnapshot> take_recovery_snapshot(bool force);
    void launch_recovery_write(std::shared_ptr<qor::RecoverySnapshot> snapshot);
    void finish_recovery_write(const qor::RecoverySnapshot &snapshot, bool written, bool full);
    void note_recovery_write(bool written, const std::exception_ptr &error);

    // ---- help (cwidget_help.cpp)
    void connect_help_buttons();
    void refresh_help_button_tooltips();
    void show_help_topic(const QString &topic_id);
    // The topic a help button of `topic_id` opens on the current page.
    QString shown_help_topic(const QString &topic_id) const;
    // Every help button named after the topic it opens, in the current language.
    void name_help_buttons();

    // ---- input (cwidget_input.cpp)
    bool eventFilter(QObject *watched, QEvent *event) override;
    void on_overlay_click(QMouseEvent *event);
    // Whether any run slot's thread (AI analysis, cycle detection, report,
    // Azure test, face mosaic) is still running; closing waits for them.
    bool any_background_thread_running() const;
    // Called with each step's name as a confirmed close runs it (tests).
    std::function<void(const QString &step)> close_step_probe;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

public:
    // ---- video (cwidget_video.cpp)
    // The workspace's and the LOB preview's video items, made, wired and put
    // in their scenes on first use; each returns the existing one after that.
    QGraphicsVideoItem *ensure_video_item();
    QGraphicsVideoItem *ensure_lob_video_item();
    void on_video_native_size_changed(const QSizeF &size);
    void clickTogglePlay();
    void clickStop();
    void skip(double seconds);
    void toggle_mute();
    void volumeChanged(int volume);
    void barChanged(int position_ms);
    void update_mute_button();
    void on_video_resize(QResizeEvent *event);
    void click_Open();

    // ---- work table (cwidget_table.cpp)
    void tablecreate();
    void TableWidget_QOR_clicked(int row, int column);
    void TableWidget_QOR_changed(int row, int column);
    void TableWidget_QOR_item_changed(const WorkTableItemProxy &item);
    void update_selection_info();
    void handle_table_return_shortcut();
    // Full refresh of the current unit's rows and the last-row update after a
    // new video duration (the row chain); adding a row at the video position.
    void dataupdate();
    void update_table_for_video_duration();
    void tb_dataadd();
    void sync_current_table_to_units();
    // Drops the cached LOB segments of one unit, or of every unit.
    void invalidate_lob_cache(const std::optional<QString> &unit = std::nullopt);
    bool _dataupdate_in_progress = false;
    // The Interval and Type editor classes (set by tablecreate).
    const QMetaObject *spin_company_class = nullptr;
    const QMetaObject *combo_company_class = nullptr;

    // ---- units (cwidget_units.cpp)
    void unit_list_selection_changed();
    void unit_list_item_changed(const UnitListItemProxy &item);
    void btn_unit_add_clicked();
    void btn_unit_remove_clicked();
    void toggle_all_unit_checks();
    void sort_units_by_name();
    void btn_unit_rename_clicked();
    void refresh_unit_list(const std::optional<QString> &selected_unit = std::nullopt);
    void click_auto_classify();
    // The classification's progress callback: status text, the active unit's
    // list row, then pending events.
    void auto_classify_progress(int percent, const QString &text);
    // The unit being classified; empty outside a run.
    QString _active_classify_unit;
    void select_unit(const QString &unit_name);
    QStringList get_selected_unit_names() const;
    void refresh_unit_video_label(const QString &unit_name);
    // Set while a name typed into the list is applied; further edits are ignored.
    bool unit_list_rename_in_progress = false;
    // Direction of the last name sort (the first sort is ascending).
    bool _unit_sort_ascending = false;
    QFrame *_unit_drop_indicator = nullptr;
    // The list's drag state: rows a drag would carry, the pressed row, the press point.
    std::optional<QList<int>> _unit_drag_rows;
    int _unit_drag_pressed_row = -1;
    QPoint _unit_drag_start_pos;
    bool _unit_drag_active = false;

    // ---- analysis layout set-up (cwidget_layout.cpp)
    void setup_unit_list_widget();
    void setup_unit_list_title();
    void configure_unit_list_buttons();
    void relocate_auto_classify_into_unit_panel();
    void relocate_video_path_into_unit_panel();
    void normalize_left_controls_layout();
    void relocate_excel_actions_to_table_toolbar();
    void position_excel_actions_bar(bool is_ai_analysis = false);
    void configure_analysis_table();
    void update_unit_selection_count();
    void update_work_table_process_title();
    void update_area_display_button();
    // Narrow rows keep their buttons whole: the least needed ones show only their icon.
    void fit_unit_list_title_row();
    void toggle_area_display();
    void refresh_analysis_area_graphics();
    // The area button of a unit's row and the assistant's draw button.
    void on_toggle_analysis_area_mode();

    // ---- undo (cwidget_undo.cpp)
    void create_undo_history();
    // Records an undo point ("project" or "unit") and marks the project changed.
    void save_undo_state(const QString &scope = QStringLiteral("project"));
    // A whole-project point of a state already taken of the present document.
    void save_project_undo_state(qor::ProjectUndoState present);
    void queue_undo_state(const QString &scope = QStringLiteral("unit"));
    void commit_pending_undo_state();
    void undo_table_action();
    void redo_table_action();
    void cleanup_undo_snapshots();
    // Undo and redo keys, routed by the current page.
    void handle_undo_shortcut();
    void handle_redo_shortcut();
    // The main player's file ("" when none) and putting a table cell back.
    QString current_player_file() const;
    void restore_table_cell(const qor::UndoTableCell &cell);

    // ---- project (cwidget_project.cpp)
    void click_Reset();
    void click_excel_load();
    void click_excel_add();
    void click_excel_save();
    void click_excel_export();
    // ---- workbook export and dashboard (cwidget_export.cpp)
    // The export to the given workbook path; `done` hears how it ended
    // (false when unit names are refused).
    void save_excel_to_path(const QString &file, qor::CommandDone done = {});
    QString write_dashboard_file(const QString &excel_path);
    nlohmann::ordered_json collect_lob_dashboard_dataset();
    // ---- AI report view and target types (cwidget_ai_report.cpp)
    // One of "worker", "equipment", "range" for any stored target type.
    static QString normalize_ai_target_type(const QVariant &value);
    // The three target types with their labels in the current language.
    std::vector<std::pair<QString, QString>> get_ai_target_type_options() const;
    void flush_project_autosave();
    Q_INVOKABLE void offer_project_recovery();
    // Forwards to the analysis controller's project operations: a user save
    // of the open document, and a load in place of it. Each goes on after
    // its file job; `done` hears how it ended.
    void save_project_to_path(const QString &path, qor::CommandDone done = {});
    void load_project_file(const QString &path, bool recovery = false, qor::CommandDone done = {});
    // Data files chosen or dropped: Load replaces the document (a single
    // project file or bundle through the project load), Add merges into it.
    void load_data_files(const QStringList &paths, qor::CommandDone done = {});
    void add_data_files(const QStringList &paths, qor::CommandDone done = {});
    // The whole document as a record and back (cwidget_project_state.cpp).
    qor::ProjectState build_project_state_snapshot();
    void _apply_project_state(const qor::ProjectState &state, const qor::LobLayoutRows &lob_layout_rows,
                              const QString &load_label, const std::optional<QString> &unit_to_select = std::nullopt);
    qor::LobLayoutRows export_lob_layout_rows() const;
    void mark_project_dirty(const QString &scope = QStringLiteral("project"),
                            const std::optional<QStringList> &unit_names = std::nullopt);

    // ---- line settings (cwidget_line_settings.cpp)
    void on_line_settings_tree_selection_changed();
    void show_line_settings_tree_menu(const QPoint &pos);
    void on_line_settings_tree_moved(const QString &kind, const QStringList &old_path, const QStringList &new_path);
    void reset_line_settings();
    void add_line_setting_line();
    void add_line_setting_child();
    void rename_line_setting_node();
    void delete_line_setting_node();
    void assign_selected_line_settings_to_units();
    void undo_line_settings();
    void redo_line_settings();
    void refresh_line_settings_tab();
    void mark_line_settings_dirty();
    // readers of the catalog and of the tree's current node
    QStringList get_line_setting_names() const;
    QStringList get_line_setting_models(const QString &line_name) const;
    QStringList get_line_setting_sections(const QString &line_name, const QString &model_name) const;
    QString get_selected_line_setting_name() const;
    QString get_selected_line_setting_model() const;
    QString get_selected_line_setting_section() const;
    qor::LinePath selected_line_settings_path() const;
    QStandardItem *_selected_line_settings_item() const;
    qor::LineNodeKind _line_settings_item_kind(const QStandardItem *item) const;
    QString _line_settings_item_name(const QStandardItem *item) const;
    // edits
    void ensure_line_settings_consistency();
    void _commit_line_settings_change(const std::optional<qor::LinePath> &select = std::nullopt);
    void add_line_setting_model();
    void add_line_setting_section();
    void rename_line_setting_line();
    void rename_line_setting_model();
    void rename_line_setting_section();
    void delete_line_setting_line();
    void delete_line_setting_model();
    void delete_line_setting_section();
    void run_line_setting_edit(qor::LineEdit edit);
    QString prompt_line_settings_name(const QString &title_key, const QString &title_default,
                                      const QString &prompt_key, const QString &prompt_default,
                                      const QString &current_text = QString());
    qor::LineSettingsCatalog _catalog_from_tree() const;
    // history
    qor::LineSettingsSnapshot capture_line_settings_state() const;
    void restore_line_settings_state(const qor::LineSettingsSnapshot &snapshot);
    void push_line_settings_undo();
    // tree
    void rebuild_line_settings_tree(const std::optional<qor::LinePath> &select = std::nullopt);
    QStandardItem *_make_line_settings_node(const QString &name, const QString &kind, const QString &display,
                                            bool bold) const;
    void update_line_settings_tree_buttons();
    void update_line_settings_title_counts();
    QString format_line_settings_title_with_count(const QString &title_text, int count) const;
    // placement table
    void refresh_line_settings_unit_table();
    void refresh_line_settings_unit_row(int row_index);
    QList<int> get_selected_line_settings_unit_rows() const;
    void on_line_settings_unit_line_changed(int row_index, const QString &value);
    void on_line_settings_unit_model_changed(int row_index, const QString &value);
    void on_line_settings_unit_section_changed(int row_index, const QString &value);
    // LOB filters (cwidget_lob_filters.cpp)
    void refresh_lob_filter_menu(const QString &filter_key);
    QStringList get_lob_filter_options(const QString &filter_key) const;
    QString format_lob_filter_button_text(const QStringList &selected_values) const;
    void update_lob_filter_visual_state(const QString &filter_key, bool is_active = false, bool is_enabled = true);
    void on_lob_filter_all_toggled(const QString &filter_key, bool checked);
    void on_lob_filter_option_toggled(const QString &filter_key, const QString &value, bool checked);

    // ---- LOB (cwidget_lob.cpp)
    void on_lob_bottom_splitter_moved(int pos, int index);
    void on_lob_main_splitter_moved(int pos, int index);
    void reset_lob_layout();
    void click_lob_load();
    void click_lob_save();
    void update_lob_highlights();
    void prefill_lob_ttime_defaults(const qor::LobSummaryRows &rows);
    void update_lob_summary_table();
    void on_lob_segment_selected(const QVariantMap &segment);
    void on_lob_segment_moved(const QString &segment_key, const QString &target_lane, int insert_index);
    void move_selected_segment_to_temp();
    void move_selected_segment_from_temp();
    void reset_lob_timeline();
    void on_lob_temp_item_selected(QListWidgetItem *current, QListWidgetItem *previous);
    void update_lob_preview_visibility();
    void update_lob_timeline_visibility();
    // Shows or hides the timeline as its switch says; true when that changed a widget.
    bool apply_lob_timeline_visibility();
    void refresh_lob_layout_only();
    QVariant lob_layout_signature(const QStringList &visible, int lane_width) const;
    void on_lob_summary_scrolled(int value);
    void on_lob_timeline_scrolled(int value);
    void initialize_lob_filter_controls();
    void refresh_lob_filter_controls(bool schedule_refresh = false);
    void adapt_lob_layout_to_viewport(bool force = false);
    void on_lob_video_resize(QResizeEvent *event);
    void initialize_lob_contexts();
    void update_lob_shortcut_state();
    // The lanes of the summary table, the chart and the timeline begin where
    // the table's row titles end: as wide as the titles need in the present
    // language and font, and 48 px at least.
    void fit_lob_lane_margin();
    void refresh_lob_tab(bool preserve_layout = true);
    void schedule_lob_refresh(int delay_ms = 120, bool preserve_layout = true);
    void run_pending_lob_refresh();
    void schedule_lob_layout_refresh(int delay_ms = 0);
    void handle_lob_f1_shortcut();
    void play_lob_selected_segment();
    void hide_lob_preview_panel();
    void undo_lob_action();
    void redo_lob_action();
    void save_lob_undo_state();
    void restore_lob_state(const qor::LobLaneSnapshot &snapshot);
    QStringList get_filtered_lob_unit_order() const;
    int get_lob_lane_width(int lane_count) const;
    int get_lob_content_width(int lane_count) const;
    void render_lob_summary_stats(const qor::LobSummaryRows &rows);
    void apply_lob_summary_highlights(const qor::LobSummaryRows &rows, const std::vector<qor::LobWorstSpec> &specs);
    void update_lob_temp_list();
    void update_lob_timeline_hover_label(const qor::LobSegment *segment = nullptr);
    void give_lob_timeline_data();
    void load_lob_segment_preview(const qor::LobSegment &segment, bool autoplay = false);
    // The LOB player has read its file's picture size: the item takes it.
    void lob_video_size_known();
    void show_lob_segment_frame(const qor::LobSegment &segment, bool autoplay = false);
    void show_lob_preview_temporarily(const qor::LobSegment &segment);
    void fit_lob_video_view();
    int get_lob_preview_target_width(std::optional<int> total_width = std::nullopt) const;
    void ensure_lob_preview_width();
    bool is_lob_analysis_tab(QWidget *widget = nullptr) const;
    // Builds the LOB player on the preview's video item; a given backend
    // replaces the real player (tests pass a fake).
    void make_lob_player(qor::MediaPlayerBackend *backend = nullptr);
    void updateLobState(const QString &text);
    void updateLobBar(qint64 duration_ms);
    void updateLobPos(qint64 position_ms);
    void handleLobMediaStatus(QMediaPlayer::MediaStatus status);
    // Places the LOB segments by saved layout rows (a LOB undo point first with record_undo).
    void apply_lob_layout_rows(const qor::LobLayoutRows &rows, bool record_undo = true);

    // ---- AI (cwidget_ai.cpp)
    void on_ai_status_table_item_changed(const AIDataItemProxy &item);
    void on_ai_status_table_double_clicked(int row, int column);
    void toggle_all_ai_status_checks();
    void sort_ai_status_units();
    void start_ai_analysis();
    void start_ai_report();
    void start_ai_analysis_and_report();
    void start_ai_range_analysis();
    void start_ai_range_analysis_and_report();
    void start_ai_range_cycle_analysis();
    void cancel_ai_analysis();
    void on_ai_report_unit_changed(int index);
    void save_azure_settings();
    void test_azure_connection();
    void on_exchange_rate_edited();
    void load_azure_settings_from_app(const qor::AppSettings &settings);
    void update_azure_settings_status(const std::optional<QString> &text = std::nullopt);
    // ---- Azure settings and usage (cwidget_settings.cpp)
    qor::AzureSettings get_azure_settings_payload() const;
    qor::AiCostSettings get_ai_cost_settings_payload() const;
    qor::usage_json calculate_ai_usage_cost_summary(const qor::usage_json &usage_summary = {}) const;
    void append_ai_usage_history(const qor::usage_json &usage_summary);
    void update_ai_usage_summary_display(const std::optional<qor::usage_json> &usage_summary = std::nullopt);
    void on_azure_connection_test_finished(const QVariantMap &result);
    void on_azure_connection_test_failed(const QString &error_message);
    void cleanup_azure_connection_test();
    // The Settings page's texts in the current language, its cost values, the
    // default status and the usage display (part of the language application).
    void apply_azure_settings_language();
    void restore_ai_analysis_unit_context();
    void update_ai_left_controls_visibility(bool ai_mode);
    void update_ai_bottom_panel_visibility(bool ai_mode);
    void refresh_ai_unit_status_table();
    void refresh_ai_unit_range_table(std::optional<int> select_row = std::nullopt);
    void refresh_ai_video_table(const std::optional<QString> &select_path = std::nullopt);
    void refresh_ai_part_label_table(std::optional<int> select_row = std::nullopt);
    void refresh_ai_range_graphics();
    void refresh_ai_part_label_graphics();
    void refresh_ai_report_units(const std::optional<QString> &unit = std::nullopt);
    // Enters ("add", "change") or leaves (no mode) the AI range drawing.
    void set_ai_range_mode(const std::optional<QString> &mode, int edit_index = -1);
    // Panel builders: each returns the panel and fills the widget map it names.
    qor::PanelUi create_ai_unit_range_panel(const QString &title, const QString &hint);
    qor::PanelUi create_ai_part_labeling_panel(const QString &title, const QString &hint);
    qor::PanelUi create_ai_workflow_panel();
    qor::PanelUi create_ai_video_management_panel(const QString &title);
    AIReportTab *create_ai_report_tab();
    SettingsTab *create_azure_settings_tab();
    AIDataTableView *replace_ai_data_table(QTableWidget *old_table, const QString &kind);
    // What the workflow assistant reads and asks of the window (cwidget_ai_assistant.cpp).
    std::unique_ptr<AIAssistantHost> make_ai_assistant_host();
    // Ranges and part labels drawn on the video (cwidget_ai.cpp).
    void finish_ai_range_selection(const QRect &dragged);
    void finish_ai_part_label_selection(const QRect &dragged);
    void set_ai_part_label_mode(const std::optional<QString> &mode, int edit_index = -1);
    void start_ai_range_add();
    void start_ai_range_change();
    void add_ai_part_label();
    // A drag on the drop overlay as fractions of the video picture, or none.
    std::optional<std::array<double, 4>> normalize_ai_range_rect(const QRect &dragged) const;
    // The shown pixels under the fractions, and the same as base64 PNG text.
    QPixmap capture_ai_roi_pixmap(const std::array<double, 4> &fractions) const;
    QString capture_ai_roi_image_b64(const std::array<double, 4> &fractions) const;
    // ---- AI video list and face mosaic (cwidget_ai_videos.cpp)
    // Adds videos to the AI video list, each with its default range.
    void add_ai_videos_from_paths(const QStringList &paths);
    // The range and part-label tables of the hidden cards (cwidget_ai.cpp).
    void on_ai_range_table_selection_changed();
    void on_ai_range_table_double_clicked(int row, int column);
    void on_ai_range_table_item_changed(const AIDataItemProxy &item);
    void clear_ai_range_selection();
    void toggle_all_ai_range_checks();
    void delete_selected_ai_range();
    void sort_ai_unit_ranges();
    void change_selected_ai_part_label();
    void on_ai_part_label_selection_changed();
    void on_ai_part_label_double_clicked(int row, int column);
    void on_ai_part_label_item_changed(const AIDataItemProxy &item);
    void clear_ai_part_label_selection();
    void toggle_all_ai_part_label_checks();
    void delete_selected_ai_part_label();
    void sort_ai_part_labels();
    // The AI video list card and the face mosaic (cwidget_ai_videos.cpp).
    void add_ai_video_paths();
    void delete_selected_ai_video_paths();
    void toggle_all_ai_video_checks();
    void sort_ai_videos();
    void sync_ai_video_table_selection();
    void on_ai_video_table_selection_changed();
    void on_ai_video_table_double_clicked(int row, int column);
    void start_face_mosaic();
    void on_face_mosaic_finished(const QStringList &created_paths);
    void on_face_mosaic_failed(const QString &message);
    void cleanup_face_mosaic_thread();
    void wire_ai_video_card();
};
