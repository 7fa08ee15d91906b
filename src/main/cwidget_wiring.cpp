// Every connection the constructor makes from a widget, a shortcut or a
// timer to a window method, grouped by area, each group in the order the
// constructor makes it. Each connection is recorded (wiring_records) and
// passes the wiring probe, so tests can check that every source reaches its
// handler. The handler's name is spelled by the macros below from the very
// method a connection calls, so a connection cannot report one handler and
// run another.
#include "main/cwidget.h"

#include "app/ui/line_settings_tab.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsVideoItem>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <type_traits>

namespace {

// Connects `signal` of `sender` to `fn`, through the probe, and records the row.
template <typename Sender, typename Signal, typename Fn>
void wire(CWidget *w, Sender *sender, Signal signal, const QString &source, const char *signal_name,
          const char *handler, Fn fn) {
    if (!sender) return;
    const QString h = QString::fromLatin1(handler);
    w->wiring_records.push_back({sender, source, QString::fromLatin1(signal_name), h});
    QObject::connect(sender, signal, w, [w, h, fn](auto... args) {
        if (w->probe(h)) return;
        if constexpr (std::is_invocable_v<Fn, decltype(args)...>)
            fn(args...);
        else
            fn();
    });
}

struct ClickRow {
    QAbstractButton *button;
    const char *source;
    const char *handler;
    void (CWidget::*method)();
};

// A row whose handler name and method come from one token.
#define QOR_CLICK(button, source, method) ClickRow{button, source, #method, &CWidget::method}
// Signal arguments passed on to the method.
#define QOR_WIRE_ARGS(sender, signal, source, signal_name, method)                                                   \
    wire(this, sender, signal, source, signal_name, #method,                                                       \
         [this](auto &&...args) { this->method(std::forward<decltype(args)>(args)...); })
// The method called without the signal's arguments (or with fixed ones).
#define QOR_WIRE_CALL(sender, signal, source, signal_name, method, ...)                                              \
    wire(this, sender, signal, source, signal_name, #method, [=, this] { this->method(__VA_ARGS__); })

void wire_clicks(CWidget *w, std::initializer_list<ClickRow> rows) {
    for (const ClickRow &r : rows) {
        auto method = r.method;
        wire(w, r.button, &QAbstractButton::clicked, QString::fromLatin1(r.source), "clicked", r.handler,
             [w, method] { (w->*method)(); });
    }
}

template <typename T>
T *entry(const qor::WidgetMap &map, const char *key) {
    return qor::widget_of<T>(map, QString::fromLatin1(key));
}

} // namespace

// ---- window frame and tabs

void CWidget::wire_frame_and_tabs() {
    QOR_WIRE_ARGS(tabs, &QTabWidget::currentChanged, QStringLiteral("tabs"), "currentChanged", on_tab_changed);
    struct Lang { QPushButton *button; const char *source; const char *language; };
    for (const Lang &l : {Lang{btn_kr, "btn_kr", "Korean"}, Lang{btn_cn, "btn_cn", "Chinese"},
                          Lang{btn_en, "btn_en", "English"}}) {
        const QString language = QString::fromLatin1(l.language);
        QOR_WIRE_CALL(l.button, &QAbstractButton::clicked, QString::fromLatin1(l.source), "clicked", change_language,
                      language);
    }
    QOR_WIRE_ARGS(main_splitter, &QSplitter::splitterMoved, QStringLiteral("main_splitter"), "splitterMoved",
                  on_main_splitter_moved);
}

// ---- LOB page

void CWidget::wire_lob_splitters() {
    QOR_WIRE_ARGS(lob_bottom_splitter, &QSplitter::splitterMoved, QStringLiteral("lob_bottom_splitter"),
                  "splitterMoved", on_lob_bottom_splitter_moved);
    QOR_WIRE_ARGS(lob_main_splitter, &QSplitter::splitterMoved, QStringLiteral("lob_main_splitter"), "splitterMoved",
                  on_lob_main_splitter_moved);
}

void CWidget::wire_lob_page() {
    wire_clicks(this, {QOR_CLICK(btn_lob_reset, "btn_lob_reset", reset_lob_layout),
                       QOR_CLICK(btn_lob_load, "btn_lob_load", click_lob_load),
                       QOR_CLICK(btn_lob_save, "btn_lob_save", click_lob_save),
                       QOR_CLICK(btn_lob_export, "btn_lob_export", click_excel_export),
                       QOR_CLICK(btn_lob_add, "btn_lob_add", click_excel_add)});
    struct Check { QCheckBox *box; const char *source; };
    for (const Check &c : {Check{chk_lob_worst_1, "chk_lob_worst_1"}, Check{chk_lob_worst_2, "chk_lob_worst_2"},
                           Check{chk_lob_worst_3, "chk_lob_worst_3"}, Check{chk_lob_tt_current, "chk_lob_tt_current"},
                           Check{chk_lob_tt_target, "chk_lob_tt_target"}})
        QOR_WIRE_CALL(c.box, &QAbstractButton::toggled, QString::fromLatin1(c.source), "toggled", update_lob_highlights);
    struct DSpin { QDoubleSpinBox *spin; const char *source; };
    for (const DSpin &d : {DSpin{spin_lob_tt_current, "spin_lob_tt_current"},
                           DSpin{spin_lob_tt_target, "spin_lob_tt_target"},
                           DSpin{spin_lob_recovery_rate, "spin_lob_recovery_rate"}})
        QOR_WIRE_CALL(d.spin, &QDoubleSpinBox::valueChanged, QString::fromLatin1(d.source), "valueChanged",
                      update_lob_summary_table);
    QOR_WIRE_CALL(spin_lob_headcount, &QSpinBox::valueChanged, QStringLiteral("spin_lob_headcount"), "valueChanged",
                  update_lob_summary_table);

    initialize_lob_filter_controls();

    QOR_WIRE_ARGS(lob_timeline, &LobTimelineView::segmentSelected, QStringLiteral("lob_timeline"), "segmentSelected",
                  on_lob_segment_selected);
    QOR_WIRE_ARGS(lob_timeline, &LobTimelineView::segmentMoved, QStringLiteral("lob_timeline"), "segmentMoved",
                  on_lob_segment_moved);
    wire_clicks(this, {QOR_CLICK(btn_lob_to_temp, "btn_lob_to_temp", move_selected_segment_to_temp),
                       QOR_CLICK(btn_lob_from_temp, "btn_lob_from_temp", move_selected_segment_from_temp),
                       QOR_CLICK(btn_lob_reset_temp, "btn_lob_reset_temp", reset_lob_timeline)});
    QOR_WIRE_ARGS(lob_temp_list, &QListWidget::currentItemChanged, QStringLiteral("lob_temp_list"),
                  "currentItemChanged", on_lob_temp_item_selected);
    QOR_WIRE_CALL(chk_lob_preview, &QAbstractButton::toggled, QStringLiteral("chk_lob_preview"), "toggled",
                  update_lob_preview_visibility);
    QOR_WIRE_CALL(chk_lob_timeline, &QAbstractButton::toggled, QStringLiteral("chk_lob_timeline"), "toggled",
                  update_lob_timeline_visibility);
    // The timeline's visibility is also a setting of the application.
    if (chk_lob_timeline)
        connect(chk_lob_timeline, &QAbstractButton::toggled, this, [this] { schedule_app_settings_save(); });
    QOR_WIRE_CALL(spin_lob_visible_count, &QSpinBox::valueChanged, QStringLiteral("spin_lob_visible_count"),
                  "valueChanged", refresh_lob_layout_only);
    if (lob_summary_scroll)
        QOR_WIRE_ARGS(lob_summary_scroll->horizontalScrollBar(), &QScrollBar::valueChanged,
                      QStringLiteral("lob_summary_scroll.horizontalScrollBar"), "valueChanged", on_lob_summary_scrolled);
    if (lob_timeline)
        QOR_WIRE_ARGS(lob_timeline->horizontalScrollBar(), &QScrollBar::valueChanged,
                      QStringLiteral("lob_timeline.horizontalScrollBar"), "valueChanged", on_lob_timeline_scrolled);

    // Wheel turns over the summary and the chart scroll the timeline.
    if (lob_summary_scroll) lob_summary_scroll->viewport()->installEventFilter(this);
    if (lob_summary_table) lob_summary_table->viewport()->installEventFilter(this);
    if (lob_chart) lob_chart->installEventFilter(this);
    if (lob_timeline) lob_timeline->viewport()->installEventFilter(this);
}

// ---- Line Settings page

void CWidget::wire_line_settings_page() {
    const qor::WidgetMap &m = line_settings_widgets;
    auto *tree = entry<LineSettingsTree>(m, "tree");
    line_settings_tree = tree;
    QOR_WIRE_CALL(tree, &LineSettingsTree::itemSelectionChanged, QStringLiteral("tree"), "itemSelectionChanged",
                  on_line_settings_tree_selection_changed);
    QOR_WIRE_ARGS(tree, &QWidget::customContextMenuRequested, QStringLiteral("tree"), "customContextMenuRequested",
                  show_line_settings_tree_menu);
    if (tree) {
        const QString moved = QStringLiteral(QT_STRINGIFY(on_line_settings_tree_moved));
        wiring_records.push_back({tree, QStringLiteral("tree"), QStringLiteral("moved"), moved});
        qor::enable_internal_move(tree, [this, moved](const QString &kind, const QStringList &old_path,
                                                      const QStringList &new_path) {
            if (!probe(moved)) on_line_settings_tree_moved(kind, old_path, new_path);
        });
    }
    if (line_settings_tab) {
        struct Keys { QKeySequence keys; const char *name; void (CWidget::*method)(); };
#define QOR_KEYS(keys, method) Keys{keys, #method, &CWidget::method}
        for (const Keys &k : {QOR_KEYS(QKeySequence(Qt::CTRL | Qt::Key_Z), undo_line_settings),
                              QOR_KEYS(QKeySequence(Qt::CTRL | Qt::Key_Y), redo_line_settings),
                              QOR_KEYS(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), redo_line_settings)}) {
#undef QOR_KEYS
            auto *sc = new QShortcut(k.keys, line_settings_tab);
            sc->setContext(Qt::WidgetWithChildrenShortcut);
            auto method = k.method;
            wire(this, sc, &QShortcut::activated, QStringLiteral("line_settings_tab:") + k.keys.toString(),
                 "activated", k.name, [this, method] { (this->*method)(); });
        }
    }
    wire_clicks(this, {QOR_CLICK(entry<QAbstractButton>(m, "btn_load"), "btn_load", click_excel_load),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_add"), "btn_add", click_excel_add),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_save"), "btn_save", click_excel_save),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_export"), "btn_export", click_excel_export),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_reset"), "btn_reset", reset_line_settings),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_tree_add_line"), "btn_tree_add_line",
                                 add_line_setting_line),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_tree_add_child"), "btn_tree_add_child",
                                 add_line_setting_child),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_tree_rename"), "btn_tree_rename",
                                 rename_line_setting_node),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_tree_delete"), "btn_tree_delete",
                                 delete_line_setting_node),
                       QOR_CLICK(entry<QAbstractButton>(m, "btn_assign_selected"), "btn_assign_selected",
                                 assign_selected_line_settings_to_units)});
}

// ---- hidden AI unit status panel

void CWidget::wire_ai_status_table() {
    QOR_WIRE_ARGS(ai_unit_status_table, &AIDataTableView::itemChanged, QStringLiteral("ai_unit_status_table"),
                  "itemChanged", on_ai_status_table_item_changed);
    QOR_WIRE_ARGS(ai_unit_status_table, &AIDataTableView::cellDoubleClicked, QStringLiteral("ai_unit_status_table"),
                  "cellDoubleClicked", on_ai_status_table_double_clicked);
}

void CWidget::wire_ai_status_buttons() {
    const qor::WidgetMap &s = ai_unit_status_widgets;
    wire_clicks(this, {QOR_CLICK(entry<QAbstractButton>(s, "btn_toggle_all"), "ai_unit_status_widgets.btn_toggle_all",
                                 toggle_all_ai_status_checks),
                       QOR_CLICK(entry<QAbstractButton>(s, "btn_sort"), "ai_unit_status_widgets.btn_sort",
                                 sort_ai_status_units),
                       QOR_CLICK(entry<QAbstractButton>(s, "btn_analyze"), "ai_unit_status_widgets.btn_analyze",
                                 start_ai_analysis),
                       QOR_CLICK(entry<QAbstractButton>(s, "btn_report"), "ai_unit_status_widgets.btn_report",
                                 start_ai_report),
                       QOR_CLICK(entry<QAbstractButton>(s, "btn_analyze_report"),
                                 "ai_unit_status_widgets.btn_analyze_report", start_ai_analysis_and_report)});
}

// ---- AI report and Settings pages

void CWidget::wire_ai_report_and_settings_pages() {
    if (ai_report_tab)
        QOR_WIRE_ARGS(entry<QComboBox>(ai_report_widgets, "combo_units"), &QComboBox::currentIndexChanged,
                      QStringLiteral("ai_report_widgets.combo_units"), "currentIndexChanged", on_ai_report_unit_changed);
    if (settings_tab) {
        const qor::WidgetMap &a = azure_settings_widgets;
        wire_clicks(this, {QOR_CLICK(entry<QAbstractButton>(a, "btn_save"), "azure_settings_widgets.btn_save",
                                     save_azure_settings),
                           QOR_CLICK(entry<QAbstractButton>(a, "btn_connection_test"),
                                     "azure_settings_widgets.btn_connection_test", test_azure_connection)});
        QOR_WIRE_CALL(entry<QLineEdit>(a, "val_exchange_rate"), &QLineEdit::editingFinished,
                      QStringLiteral("azure_settings_widgets.val_exchange_rate"), "editingFinished",
                      on_exchange_rate_edited);
    }
}

// ---- hidden AI range and part-label cards

void CWidget::wire_ai_cards() {
    const qor::WidgetMap &r = ai_range_widgets;
    wire_clicks(this, {QOR_CLICK(entry<QAbstractButton>(r, "btn_add"), "ai_range_widgets.btn_add", start_ai_range_add),
                       QOR_CLICK(entry<QAbstractButton>(r, "btn_change"), "ai_range_widgets.btn_change",
                                 start_ai_range_change),
                       QOR_CLICK(entry<QAbstractButton>(r, "btn_delete"), "ai_range_widgets.btn_delete",
                                 delete_selected_ai_range),
                       QOR_CLICK(entry<QAbstractButton>(r, "btn_toggle_all"), "ai_range_widgets.btn_toggle_all",
                                 toggle_all_ai_range_checks),
                       QOR_CLICK(entry<QAbstractButton>(r, "btn_sort"), "ai_range_widgets.btn_sort", sort_ai_unit_ranges),
                       QOR_CLICK(entry<QAbstractButton>(r, "btn_cycle"), "ai_range_widgets.btn_cycle",
                                 start_ai_range_cycle_analysis),
                       QOR_CLICK(entry<QAbstractButton>(r, "btn_analyze"), "ai_range_widgets.btn_analyze",
                                 start_ai_range_analysis),
                       QOR_CLICK(entry<QAbstractButton>(r, "btn_analyze_report"), "ai_range_widgets.btn_analyze_report",
                                 start_ai_range_analysis_and_report)});
    AIDataTableView *ranges = entry<AIDataTableView>(r, "table");
    QOR_WIRE_CALL(ranges, &AIDataTableView::itemSelectionChanged, QStringLiteral("ai_range_widgets.table"),
                  "itemSelectionChanged", on_ai_range_table_selection_changed);
    QOR_WIRE_ARGS(ranges, &AIDataTableView::cellDoubleClicked, QStringLiteral("ai_range_widgets.table"),
                  "cellDoubleClicked", on_ai_range_table_double_clicked);
    QOR_WIRE_ARGS(ranges, &AIDataTableView::itemChanged, QStringLiteral("ai_range_widgets.table"), "itemChanged",
                  on_ai_range_table_item_changed);

    const qor::WidgetMap &l = ai_labeling_widgets;
    wire_clicks(this, {QOR_CLICK(entry<QAbstractButton>(l, "btn_add"), "ai_labeling_widgets.btn_add", add_ai_part_label),
                       QOR_CLICK(entry<QAbstractButton>(l, "btn_change"), "ai_labeling_widgets.btn_change",
                                 change_selected_ai_part_label),
                       QOR_CLICK(entry<QAbstractButton>(l, "btn_delete"), "ai_labeling_widgets.btn_delete",
                                 delete_selected_ai_part_label),
                       QOR_CLICK(entry<QAbstractButton>(l, "btn_toggle_all"), "ai_labeling_widgets.btn_toggle_all",
                                 toggle_all_ai_part_label_checks),
                       QOR_CLICK(entry<QAbstractButton>(l, "btn_sort"), "ai_labeling_widgets.btn_sort",
                                 sort_ai_part_labels)});
    AIDataTableView *labels = entry<AIDataTableView>(l, "table");
    QOR_WIRE_CALL(labels, &AIDataTableView::itemSelectionChanged, QStringLiteral("ai_labeling_widgets.table"),
                  "itemSelectionChanged", on_ai_part_label_selection_changed);
    QOR_WIRE_ARGS(labels, &AIDataTableView::cellDoubleClicked, QStringLiteral("ai_labeling_widgets.table"),
                  "cellDoubleClicked", on_ai_part_label_double_clicked);
    QOR_WIRE_ARGS(labels, &AIDataTableView::itemChanged, QStringLiteral("ai_labeling_widgets.table"), "itemChanged",
                  on_ai_part_label_item_changed);
}

// ---- hidden AI video list card

void CWidget::wire_ai_video_card() {
    const qor::WidgetMap &v = ai_video_widgets;
    wire_clicks(this, {QOR_CLICK(entry<QAbstractButton>(v, "btn_add"), "ai_video_widgets.btn_add", add_ai_video_paths),
                       QOR_CLICK(entry<QAbstractButton>(v, "btn_delete"), "ai_video_widgets.btn_delete",
                                 delete_selected_ai_video_paths),
                       QOR_CLICK(entry<QAbstractButton>(v, "btn_mosaic"), "ai_video_widgets.btn_mosaic", start_face_mosaic),
                       QOR_CLICK(entry<QAbstractButton>(v, "btn_toggle_all"), "ai_video_widgets.btn_toggle_all",
                                 toggle_all_ai_video_checks),
                       QOR_CLICK(entry<QAbstractButton>(v, "btn_sort"), "ai_video_widgets.btn_sort", sort_ai_videos)});
    QOR_WIRE_ARGS(entry<AIDataTableView>(v, "table"), &AIDataTableView::cellDoubleClicked,
                  QStringLiteral("ai_video_widgets.table"), "cellDoubleClicked", on_ai_video_table_double_clicked);
}

// ---- video area

void CWidget::wire_video_and_players() {
    QOR_WIRE_ARGS(video_item, &QGraphicsVideoItem::nativeSizeChanged, QStringLiteral("video_item"), "nativeSizeChanged",
                  on_video_native_size_changed);
}

// ---- work table

void CWidget::wire_work_table() {
    QOR_WIRE_ARGS(TableWidget_QOR, &WorkTableView::cellClicked, QStringLiteral("TableWidget_QOR"), "cellClicked",
                  TableWidget_QOR_clicked);
    QOR_WIRE_ARGS(TableWidget_QOR, &WorkTableView::cellChanged, QStringLiteral("TableWidget_QOR"), "cellChanged",
                  TableWidget_QOR_changed);
    QOR_WIRE_ARGS(TableWidget_QOR, &WorkTableView::itemChanged, QStringLiteral("TableWidget_QOR"), "itemChanged",
                  TableWidget_QOR_item_changed);
    QOR_WIRE_CALL(TableWidget_QOR, &WorkTableView::itemSelectionChanged, QStringLiteral("TableWidget_QOR"),
                  "itemSelectionChanged", update_selection_info);
}

// ---- unit list and unit buttons

void CWidget::wire_unit_list() {
    QOR_WIRE_CALL(unit_list_widget, &UnitListView::itemSelectionChanged, QStringLiteral("unit_list_widget"),
                  "itemSelectionChanged", unit_list_selection_changed);
    QOR_WIRE_ARGS(unit_list_widget, &UnitListView::itemChanged, QStringLiteral("unit_list_widget"), "itemChanged",
                  unit_list_item_changed);
    wire_clicks(this, {QOR_CLICK(btn_unit_add, "btn_unit_add", btn_unit_add_clicked),
                       QOR_CLICK(btn_unit_remove, "btn_unit_remove", btn_unit_remove_clicked),
                       QOR_CLICK(btn_unit_select_all, "btn_unit_select_all", toggle_all_unit_checks),
                       QOR_CLICK(btn_unit_sort, "btn_unit_sort", sort_units_by_name),
                       QOR_CLICK(btn_unit_rename, "btn_unit_rename", btn_unit_rename_clicked)});
}

// ---- workspace file and classification buttons

void CWidget::wire_workspace_buttons() {
    wire_clicks(this, {QOR_CLICK(btn_open, "btn_open", click_Open), QOR_CLICK(btn_reset, "btn_reset", click_Reset),
                       QOR_CLICK(btn_load_excel, "btn_load_excel", click_excel_load),
                       QOR_CLICK(btn_add_excel, "btn_add_excel", click_excel_add),
                       QOR_CLICK(btn_save_excel, "btn_save_excel", click_excel_save),
                       QOR_CLICK(btn_export_excel, "btn_export_excel", click_excel_export),
                       QOR_CLICK(btn_auto_classify, "btn_auto_classify", click_auto_classify)});
}

// ---- transport bar

void CWidget::wire_transport_bar() {
    wire_clicks(this, {QOR_CLICK(btn_play, "btn_play", clickTogglePlay), QOR_CLICK(btn_stop, "btn_stop", clickStop)});
    struct Skip { QPushButton *button; const char *source; double seconds; };
    for (const Skip &s : {Skip{btn_skip_m1, "btn_skip_m1", -1.0}, Skip{btn_skip_m01, "btn_skip_m01", -0.1},
                          Skip{btn_skip_m001, "btn_skip_m001", -0.01}, Skip{btn_skip_p001, "btn_skip_p001", 0.01},
                          Skip{btn_skip_p01, "btn_skip_p01", 0.1}, Skip{btn_skip_p1, "btn_skip_p1", 1.0}}) {
        const double seconds = s.seconds;
        QOR_WIRE_CALL(s.button, &QAbstractButton::clicked, QString::fromLatin1(s.source), "clicked", skip, seconds);
    }
    wire_clicks(this, {QOR_CLICK(btn_mute, "btn_mute", toggle_mute)});
    QOR_WIRE_ARGS(vol, &QSlider::valueChanged, QStringLiteral("vol"), "valueChanged", volumeChanged);
    QOR_WIRE_ARGS(bar, &QSlider::sliderMoved, QStringLiteral("bar"), "sliderMoved", barChanged);
}

// ---- shortcuts

void CWidget::create_shortcuts() {
    return_shortcuts.clear();
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *sc = new QShortcut(keys, TableWidget_QOR);
        sc->setContext(Qt::WindowShortcut);
        QOR_WIRE_CALL(sc, &QShortcut::activated, QStringLiteral("TableWidget_QOR:") + keys.toString(), "activated",
                      handle_table_return_shortcut);
        return_shortcuts.append(sc);
    }
    lob_f1_shortcut = new QShortcut(QKeySequence(Qt::Key_F1), this);
    lob_f1_shortcut->setContext(Qt::WindowShortcut);
    QOR_WIRE_CALL(lob_f1_shortcut, &QShortcut::activated, QStringLiteral("window:F1"), "activated",
                  handle_lob_f1_shortcut);
    lob_f1_shortcut->setEnabled(false);
}

// ---- timers

void CWidget::create_timers() {
    struct TimerRow { QTimer *CWidget::*field; const char *name; int interval_ms; void (CWidget::*handler)(); const char *handler_name; };
#define QOR_TIMER(field, interval_ms, method) TimerRow{&CWidget::field, #field, interval_ms, &CWidget::method, #method}
    const TimerRow rows[] = {
        QOR_TIMER(window_settings_timer, 300, save_app_settings),
        QOR_TIMER(project_autosave_timer, 1500, flush_project_autosave),
        // Its interval is given at each start (2500 to 6000 ms).
        QOR_TIMER(lob_preview_hide_timer, 0, hide_lob_preview_panel),
        // Its interval is the delay of the request that starts it.
        QOR_TIMER(lob_refresh_timer, 120, run_pending_lob_refresh),
    };
#undef QOR_TIMER
    for (const TimerRow &r : rows) {
        auto *t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(r.name));
        t->setSingleShot(true);
        if (r.interval_ms > 0) t->setInterval(r.interval_ms);
        auto handler = r.handler;
        wire(this, t, &QTimer::timeout, QString::fromLatin1(r.name), "timeout", r.handler_name,
             [this, handler] { (this->*handler)(); });
        this->*(r.field) = t;
    }
    window_settings_timer->setSingleShot(true);
    window_settings_timer->setInterval(300);
}
