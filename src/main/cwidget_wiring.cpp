// Every connection the constructor makes from a widget, a shortcut or a
// timer to a window method, grouped by area, each group in the order the
// constructor makes it. Each connection is recorded (wiring_records) and
// passes the wiring probe, so tests can check that every source reaches its
// handler.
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
    wire(this, tabs, &QTabWidget::currentChanged, QStringLiteral("tabs"), "currentChanged", "on_tab_changed",
         [this](int index) { on_tab_changed(index); });
    struct Lang { QPushButton *button; const char *source; const char *language; };
    for (const Lang &l : {Lang{btn_kr, "btn_kr", "Korean"}, Lang{btn_cn, "btn_cn", "Chinese"},
                          Lang{btn_en, "btn_en", "English"}}) {
        const QString language = QString::fromLatin1(l.language);
        wire(this, l.button, &QAbstractButton::clicked, QString::fromLatin1(l.source), "clicked", "change_language",
             [this, language] { change_language(language); });
    }
    wire(this, main_splitter, &QSplitter::splitterMoved, QStringLiteral("main_splitter"), "splitterMoved",
         "on_main_splitter_moved", [this](int pos, int index) { on_main_splitter_moved(pos, index); });
}

// ---- LOB page

void CWidget::wire_lob_splitters() {
    wire(this, lob_bottom_splitter, &QSplitter::splitterMoved, QStringLiteral("lob_bottom_splitter"), "splitterMoved",
         "on_lob_bottom_splitter_moved", [this](int pos, int index) { on_lob_bottom_splitter_moved(pos, index); });
    wire(this, lob_main_splitter, &QSplitter::splitterMoved, QStringLiteral("lob_main_splitter"), "splitterMoved",
         "on_lob_main_splitter_moved", [this](int pos, int index) { on_lob_main_splitter_moved(pos, index); });
}

void CWidget::wire_lob_page() {
    wire_clicks(this, {{btn_lob_reset, "btn_lob_reset", "reset_lob_layout", &CWidget::reset_lob_layout},
                       {btn_lob_load, "btn_lob_load", "click_lob_load", &CWidget::click_lob_load},
                       {btn_lob_save, "btn_lob_save", "click_lob_save", &CWidget::click_lob_save},
                       {btn_lob_export, "btn_lob_export", "click_excel_export", &CWidget::click_excel_export},
                       {btn_lob_add, "btn_lob_add", "click_excel_add", &CWidget::click_excel_add}});
    struct Check { QCheckBox *box; const char *source; };
    for (const Check &c : {Check{chk_lob_worst_1, "chk_lob_worst_1"}, Check{chk_lob_worst_2, "chk_lob_worst_2"},
                           Check{chk_lob_worst_3, "chk_lob_worst_3"}, Check{chk_lob_tt_current, "chk_lob_tt_current"},
                           Check{chk_lob_tt_target, "chk_lob_tt_target"}})
        wire(this, c.box, &QAbstractButton::toggled, QString::fromLatin1(c.source), "toggled", "update_lob_highlights",
             [this] { update_lob_highlights(); });
    struct DSpin { QDoubleSpinBox *spin; const char *source; };
    for (const DSpin &d : {DSpin{spin_lob_tt_current, "spin_lob_tt_current"},
                           DSpin{spin_lob_tt_target, "spin_lob_tt_target"},
                           DSpin{spin_lob_recovery_rate, "spin_lob_recovery_rate"}})
        wire(this, d.spin, &QDoubleSpinBox::valueChanged, QString::fromLatin1(d.source), "valueChanged",
             "update_lob_summary_table", [this] { update_lob_summary_table(); });
    wire(this, spin_lob_headcount, &QSpinBox::valueChanged, QStringLiteral("spin_lob_headcount"), "valueChanged",
         "update_lob_summary_table", [this] { update_lob_summary_table(); });

    initialize_lob_filter_controls();

    wire(this, lob_timeline, &LobTimelineView::segmentSelected, QStringLiteral("lob_timeline"), "segmentSelected",
         "on_lob_segment_selected", [this](const QVariantMap &segment) { on_lob_segment_selected(segment); });
    wire(this, lob_timeline, &LobTimelineView::segmentMoved, QStringLiteral("lob_timeline"), "segmentMoved",
         "on_lob_segment_moved", [this](const QString &key, const QString &lane, int index) {
             on_lob_segment_moved(key, lane, index);
         });
    wire_clicks(this,
                {{btn_lob_to_temp, "btn_lob_to_temp", "move_selected_segment_to_temp",
                  &CWidget::move_selected_segment_to_temp},
                 {btn_lob_from_temp, "btn_lob_from_temp", "move_selected_segment_from_temp",
                  &CWidget::move_selected_segment_from_temp},
                 {btn_lob_reset_temp, "btn_lob_reset_temp", "reset_lob_timeline", &CWidget::reset_lob_timeline}});
    wire(this, lob_temp_list, &QListWidget::currentItemChanged, QStringLiteral("lob_temp_list"), "currentItemChanged",
         "on_lob_temp_item_selected",
         [this](QListWidgetItem *current, QListWidgetItem *previous) { on_lob_temp_item_selected(current, previous); });
    wire(this, chk_lob_preview, &QAbstractButton::toggled, QStringLiteral("chk_lob_preview"), "toggled",
         "update_lob_preview_visibility", [this] { update_lob_preview_visibility(); });
    wire(this, chk_lob_timeline, &QAbstractButton::toggled, QStringLiteral("chk_lob_timeline"), "toggled",
         "update_lob_timeline_visibility", [this] {
             update_lob_timeline_visibility();
             schedule_app_settings_save();
         });
    wire(this, spin_lob_visible_count, &QSpinBox::valueChanged, QStringLiteral("spin_lob_visible_count"),
         "valueChanged", "refresh_lob_layout_only", [this] { refresh_lob_layout_only(); });
    if (lob_summary_scroll)
        wire(this, lob_summary_scroll->horizontalScrollBar(), &QScrollBar::valueChanged,
             QStringLiteral("lob_summary_scroll.horizontalScrollBar"), "valueChanged", "on_lob_summary_scrolled",
             [this](int v) { on_lob_summary_scrolled(v); });
    if (lob_timeline)
        wire(this, lob_timeline->horizontalScrollBar(), &QScrollBar::valueChanged,
             QStringLiteral("lob_timeline.horizontalScrollBar"), "valueChanged", "on_lob_timeline_scrolled",
             [this](int v) { on_lob_timeline_scrolled(v); });

    // Wheel turns over the summary and the chart scroll the timeline.
    if (lob_summary_scroll) lob_summary_scroll->viewport()->installEventFilter(this);
    if (lob_summary_table) lob_summary_table->viewport()->installEventFilter(this);
    if (lob_chart) lob_chart->installEventFilter(this);
    if (lob_timeline) lob_timeline->viewport()->installEventFilter(this);
}

// ---- Line Settings page

void CWidget::wire_line_settings_page() {
    const qor::WidgetMap &m = line_settings_widgets;
    auto *tree = entry<QTreeWidget>(m, "tree");
    wire(this, tree, &QTreeWidget::itemSelectionChanged, QStringLiteral("tree"), "itemSelectionChanged",
         "on_line_settings_tree_selection_changed", [this] { on_line_settings_tree_selection_changed(); });
    wire(this, tree, &QWidget::customContextMenuRequested, QStringLiteral("tree"), "customContextMenuRequested",
         "show_line_settings_tree_menu", [this](const QPoint &pos) { show_line_settings_tree_menu(pos); });
    if (tree) {
        wiring_records.push_back({tree, QStringLiteral("tree"), QStringLiteral("moved"),
                                  QStringLiteral("on_line_settings_tree_moved")});
        qor::enable_internal_move(tree, [this](const QString &kind, const QStringList &old_path,
                                               const QStringList &new_path) {
            if (!probe(QStringLiteral("on_line_settings_tree_moved")))
                on_line_settings_tree_moved(kind, old_path, new_path);
        });
    }
    if (line_settings_tab) {
        struct Keys { QKeySequence keys; const char *name; void (CWidget::*method)(); };
        for (const Keys &k : {Keys{QKeySequence(Qt::CTRL | Qt::Key_Z), "undo_line_settings", &CWidget::undo_line_settings},
                              Keys{QKeySequence(Qt::CTRL | Qt::Key_Y), "redo_line_settings", &CWidget::redo_line_settings},
                              Keys{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo_line_settings",
                                   &CWidget::redo_line_settings}}) {
            auto *sc = new QShortcut(k.keys, line_settings_tab);
            sc->setContext(Qt::WidgetWithChildrenShortcut);
            auto method = k.method;
            wire(this, sc, &QShortcut::activated, QStringLiteral("line_settings_tab:") + k.keys.toString(),
                 "activated", k.name, [this, method] { (this->*method)(); });
        }
    }
    wire_clicks(this,
                {{entry<QAbstractButton>(m, "btn_load"), "btn_load", "click_excel_load", &CWidget::click_excel_load},
                 {entry<QAbstractButton>(m, "btn_add"), "btn_add", "click_excel_add", &CWidget::click_excel_add},
                 {entry<QAbstractButton>(m, "btn_save"), "btn_save", "click_excel_save", &CWidget::click_excel_save},
                 {entry<QAbstractButton>(m, "btn_export"), "btn_export", "click_excel_export",
                  &CWidget::click_excel_export},
                 {entry<QAbstractButton>(m, "btn_reset"), "btn_reset", "reset_line_settings",
                  &CWidget::reset_line_settings},
                 {entry<QAbstractButton>(m, "btn_tree_add_line"), "btn_tree_add_line", "add_line_setting_line",
                  &CWidget::add_line_setting_line},
                 {entry<QAbstractButton>(m, "btn_tree_add_child"), "btn_tree_add_child", "add_line_setting_child",
                  &CWidget::add_line_setting_child},
                 {entry<QAbstractButton>(m, "btn_tree_rename"), "btn_tree_rename", "rename_line_setting_node",
                  &CWidget::rename_line_setting_node},
                 {entry<QAbstractButton>(m, "btn_tree_delete"), "btn_tree_delete", "delete_line_setting_node",
                  &CWidget::delete_line_setting_node},
                 {entry<QAbstractButton>(m, "btn_assign_selected"), "btn_assign_selected",
                  "assign_selected_line_settings_to_units", &CWidget::assign_selected_line_settings_to_units}});
}

// ---- hidden AI unit status panel

void CWidget::wire_ai_status_table() {
    wire(this, ai_unit_status_table, &AIDataTableView::itemChanged, QStringLiteral("ai_unit_status_table"),
         "itemChanged", "on_ai_status_table_item_changed",
         [this](const AIDataItemProxy &item) { on_ai_status_table_item_changed(item); });
    wire(this, ai_unit_status_table, &AIDataTableView::cellDoubleClicked, QStringLiteral("ai_unit_status_table"),
         "cellDoubleClicked", "on_ai_status_table_double_clicked",
         [this](int row, int column) { on_ai_status_table_double_clicked(row, column); });
}

void CWidget::wire_ai_status_panel() {
    const qor::WidgetMap &s = ai_unit_status_widgets;
    wire_clicks(this, {{entry<QAbstractButton>(s, "btn_toggle_all"), "ai_unit_status_widgets.btn_toggle_all",
                        "toggle_all_ai_status_checks", &CWidget::toggle_all_ai_status_checks},
                       {entry<QAbstractButton>(s, "btn_sort"), "ai_unit_status_widgets.btn_sort",
                        "sort_ai_status_units", &CWidget::sort_ai_status_units},
                       {entry<QAbstractButton>(s, "btn_analyze"), "ai_unit_status_widgets.btn_analyze",
                        "start_ai_analysis", &CWidget::start_ai_analysis},
                       {entry<QAbstractButton>(s, "btn_report"), "ai_unit_status_widgets.btn_report",
                        "start_ai_report", &CWidget::start_ai_report},
                       {entry<QAbstractButton>(s, "btn_analyze_report"), "ai_unit_status_widgets.btn_analyze_report",
                        "start_ai_analysis_and_report", &CWidget::start_ai_analysis_and_report}});
    if (ai_report_tab)
        wire(this, entry<QComboBox>(ai_report_widgets, "combo_units"), &QComboBox::currentIndexChanged,
             QStringLiteral("ai_report_widgets.combo_units"), "currentIndexChanged", "on_ai_report_unit_changed",
             [this](int index) { on_ai_report_unit_changed(index); });
    if (settings_tab) {
        const qor::WidgetMap &a = azure_settings_widgets;
        wire_clicks(this, {{entry<QAbstractButton>(a, "btn_save"), "azure_settings_widgets.btn_save",
                            "save_azure_settings", &CWidget::save_azure_settings},
                           {entry<QAbstractButton>(a, "btn_connection_test"),
                            "azure_settings_widgets.btn_connection_test", "test_azure_connection",
                            &CWidget::test_azure_connection}});
        wire(this, entry<QLineEdit>(a, "val_exchange_rate"), &QLineEdit::editingFinished,
             QStringLiteral("azure_settings_widgets.val_exchange_rate"), "editingFinished", "on_exchange_rate_edited",
             [this] { on_exchange_rate_edited(); });
    }
}

// ---- video area

void CWidget::wire_video_and_players() {
    wire(this, video_item, &QGraphicsVideoItem::nativeSizeChanged, QStringLiteral("video_item"), "nativeSizeChanged",
         "on_video_native_size_changed", [this](const QSizeF &size) { on_video_native_size_changed(size); });
}

// ---- work table

void CWidget::wire_work_table() {
    wire(this, TableWidget_QOR, &WorkTableView::cellClicked, QStringLiteral("TableWidget_QOR"), "cellClicked",
         "TableWidget_QOR_clicked", [this](int row, int column) { TableWidget_QOR_clicked(row, column); });
    wire(this, TableWidget_QOR, &WorkTableView::cellChanged, QStringLiteral("TableWidget_QOR"), "cellChanged",
         "TableWidget_QOR_changed", [this](int row, int column) { TableWidget_QOR_changed(row, column); });
    wire(this, TableWidget_QOR, &WorkTableView::itemChanged, QStringLiteral("TableWidget_QOR"), "itemChanged",
         "TableWidget_QOR_item_changed", [this](const WorkTableItemProxy &item) { TableWidget_QOR_item_changed(item); });
    wire(this, TableWidget_QOR, &WorkTableView::itemSelectionChanged, QStringLiteral("TableWidget_QOR"),
         "itemSelectionChanged", "update_selection_info", [this] { update_selection_info(); });
}

// ---- unit list and unit buttons

void CWidget::wire_unit_list() {
    wire(this, unit_list_widget, &UnitListView::itemSelectionChanged, QStringLiteral("unit_list_widget"),
         "itemSelectionChanged", "unit_list_selection_changed", [this] { unit_list_selection_changed(); });
    wire(this, unit_list_widget, &UnitListView::itemChanged, QStringLiteral("unit_list_widget"), "itemChanged",
         "unit_list_item_changed", [this](const UnitListItemProxy &item) { unit_list_item_changed(item); });
    wire_clicks(this, {{btn_unit_add, "btn_unit_add", "btn_unit_add_clicked", &CWidget::btn_unit_add_clicked},
                       {btn_unit_remove, "btn_unit_remove", "btn_unit_remove_clicked", &CWidget::btn_unit_remove_clicked},
                       {btn_unit_select_all, "btn_unit_select_all", "toggle_all_unit_checks",
                        &CWidget::toggle_all_unit_checks},
                       {btn_unit_sort, "btn_unit_sort", "sort_units_by_name", &CWidget::sort_units_by_name},
                       {btn_unit_rename, "btn_unit_rename", "btn_unit_rename_clicked",
                        &CWidget::btn_unit_rename_clicked}});
}

// ---- workspace file and classification buttons

void CWidget::wire_workspace_buttons() {
    wire_clicks(this, {{btn_open, "btn_open", "click_Open", &CWidget::click_Open},
                       {btn_reset, "btn_reset", "click_Reset", &CWidget::click_Reset},
                       {btn_load_excel, "btn_load_excel", "click_excel_load", &CWidget::click_excel_load},
                       {btn_add_excel, "btn_add_excel", "click_excel_add", &CWidget::click_excel_add},
                       {btn_save_excel, "btn_save_excel", "click_excel_save", &CWidget::click_excel_save},
                       {btn_export_excel, "btn_export_excel", "click_excel_export", &CWidget::click_excel_export},
                       {btn_auto_classify, "btn_auto_classify", "click_auto_classify", &CWidget::click_auto_classify}});
}

// ---- transport bar

void CWidget::wire_transport_bar() {
    wire_clicks(this, {{btn_play, "btn_play", "clickTogglePlay", &CWidget::clickTogglePlay},
                       {btn_stop, "btn_stop", "clickStop", &CWidget::clickStop}});
    struct Skip { QPushButton *button; const char *source; double seconds; };
    for (const Skip &s : {Skip{btn_skip_m1, "btn_skip_m1", -1.0}, Skip{btn_skip_m01, "btn_skip_m01", -0.1},
                          Skip{btn_skip_m001, "btn_skip_m001", -0.01}, Skip{btn_skip_p001, "btn_skip_p001", 0.01},
                          Skip{btn_skip_p01, "btn_skip_p01", 0.1}, Skip{btn_skip_p1, "btn_skip_p1", 1.0}}) {
        const double seconds = s.seconds;
        wire(this, s.button, &QAbstractButton::clicked, QString::fromLatin1(s.source), "clicked", "skip",
             [this, seconds] { skip(seconds); });
    }
    wire_clicks(this, {{btn_mute, "btn_mute", "toggle_mute", &CWidget::toggle_mute}});
    wire(this, vol, &QSlider::valueChanged, QStringLiteral("vol"), "valueChanged", "volumeChanged",
         [this](int v) { volumeChanged(v); });
    wire(this, bar, &QSlider::sliderMoved, QStringLiteral("bar"), "sliderMoved", "barChanged",
         [this](int v) { barChanged(v); });
}

// ---- shortcuts

void CWidget::create_shortcuts() {
    return_shortcuts.clear();
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *sc = new QShortcut(keys, TableWidget_QOR);
        sc->setContext(Qt::WindowShortcut);
        wire(this, sc, &QShortcut::activated, QStringLiteral("TableWidget_QOR:") + keys.toString(), "activated",
             "handle_table_return_shortcut", [this] { handle_table_return_shortcut(); });
        return_shortcuts.append(sc);
    }
    lob_f1_shortcut = new QShortcut(QKeySequence(Qt::Key_F1), this);
    lob_f1_shortcut->setContext(Qt::WindowShortcut);
    wire(this, lob_f1_shortcut, &QShortcut::activated, QStringLiteral("window:F1"), "activated",
         "handle_lob_f1_shortcut", [this] { handle_lob_f1_shortcut(); });
    lob_f1_shortcut->setEnabled(false);
}

// ---- timers

void CWidget::create_timers() {
    struct TimerRow { QTimer *CWidget::*field; const char *name; int interval_ms; void (CWidget::*handler)(); const char *handler_name; };
    const TimerRow rows[] = {
        {&CWidget::window_settings_timer, "window_settings_timer", 300, &CWidget::save_app_settings, "save_app_settings"},
        {&CWidget::project_autosave_timer, "project_autosave_timer", 1500, &CWidget::flush_project_autosave,
         "flush_project_autosave"},
        // Its interval is given at each start (2500 to 6000 ms).
        {&CWidget::lob_preview_hide_timer, "lob_preview_hide_timer", 0, &CWidget::hide_lob_preview_panel,
         "hide_lob_preview_panel"},
    };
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
