// The construction steps that build parts of the window: the form, the tab
// pages, the video area, the two halves of the workspace, the players, the
// services and controllers, the transport bar and the saved settings.
#include "main/cwidget.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/controllers/lob_controller.h"
#include "app/controllers/settings_controller.h"
#include "app/controllers/workspace_controller.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/services/dashboard_service.h"
#include "app/services/project_db_service.h"
#include "app/controllers/video_service.h"
#include "app/ui/analysis_workspace.h"
#include "app/ui/help_button.h"
#include "app/ui/panel_minimum.h"
#include "app/ui/hooked_widgets.h"
#include "app/ui/user_text.h"
#include "app/ui/line_settings_tab.h"
#include "app/ui/misc_tabs.h"
#include "app/ui/widget_swap.h"
#include "app/ui/window_restore.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRubberBand>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QUiLoader>
#include <QVBoxLayout>
#include <cstdio>

using qor::i18n::tr_ui;

namespace {

// Gives the errors of bind_member their class names, so that a message can name both the class the
// form holds and the class the field needs.
QString kind_name(const QMetaObject &mo) { return QString::fromLatin1(mo.className()); }

// Moves every item of a form layout, in order, to the end of another layout:
// widgets and nested layouts themselves, spacers as they are.
void move_layout_items(QLayout *from, QBoxLayout *to) {
    // Each takeAt(0) moves the remaining items one place down, so taking the first until none is
    // left keeps their order. The source layout ends up empty but still exists.
    while (from->count() > 0) {
        QLayoutItem *item = from->takeAt(0);
        // The item around a widget is only a wrapper, and addWidget makes a new one, so the old
        // wrapper is deleted here. That does not delete the widget, whose pointer was read before.
        if (QWidget *w = item->widget()) {
            delete item;
            to->addWidget(w);
        } else if (QLayout *l = item->layout()) {
            // A nested layout is its own layout item, so it must not be deleted like a widget's
            // wrapper. Qt refuses to add a layout that still has a parent, hence the parent is
            // cleared first.
            l->setParent(nullptr);
            to->addLayout(l);
        } else {
            // What is neither widget nor layout is a spacer; the item itself moves, and the target
            // layout owns it from now on.
            to->addItem(item);
        }
    }
}

} // namespace

// ---- the workspace form

void CWidget::load_workspace_form() {
    const QString path = form_file_path();
    QFile file(path);
    // A file that cannot be opened does not end the method here. The message goes to stdout, ui
    // becomes null below, and the single check at the end throws for this case as well as for a
    // form the loader rejects.
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stdout, "Cannot open: %s\n", qUtf8Printable(path));
        std::fflush(stdout);
    }
    // The form holds only stock widgets, yet the loader's constructor loads
    // every Qt Designer plugin under the library paths (some pull in QtQuick
    // and Qml). It finds none while the paths are empty.
    const QStringList library_paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QUiLoader loader;
    // The library paths belong to the whole process, so they are put back as soon as the loader's
    // constructor has run. Left empty, they would keep Qt from finding plugins it loads later.
    QCoreApplication::setLibraryPaths(library_paths);
    loader.clearPluginPaths();
    // The window is passed as parent, so it owns the loaded form and deletes it with its other
    // children.
    ui = file.isOpen() ? loader.load(&file, this) : nullptr;
    file.close();
    if (!ui)
        throw WindowConstructionError(
            QStringLiteral("The workspace form could not be loaded: %1").arg(path).toStdString());
}

namespace {
// Looks an object up by name and casts it to the type of the field. A missing object and one of
// the wrong class both leave the field null. For a required member that throws, with a message
// that tells the two cases apart; an optional member stays null, and code that uses it must check.
template <typename T>
void bind_member(const QHash<QString, QObject *> &objects, T *&field, const char *name, bool required) {
    QObject *o = objects.value(QString::fromLatin1(name));
    field = qobject_cast<T *>(o);
    if (!field && required) {
        const QString what =
            o ? QStringLiteral("The workspace form member '%1' is a %2, not a %3.")
                    .arg(QString::fromLatin1(name), kind_name(*o->metaObject()), kind_name(T::staticMetaObject))
              : QStringLiteral("The workspace form has no member '%1' (%2).")
                    .arg(QString::fromLatin1(name), kind_name(T::staticMetaObject));
        throw WindowConstructionError(what.toStdString());
    }
}
} // namespace

// Fills form_objects, the map from object name to form object, and sets the member pointers from
// it. The form must be loaded first, since ui is dereferenced at once. replace_form_tables later
// reads the same map and stores its new views under the old names.
void CWidget::bind_form_members() {
    form_objects.clear();
    if (!ui->objectName().isEmpty()) form_objects.insert(ui->objectName(), ui);
    // The search covers the whole tree and finds layouts too, as they are QObjects like the
    // widgets. Objects without a name are skipped. The first object of a name wins, and the form
    // itself, inserted above, comes before all its children.
    for (QObject *o : ui->findChildren<QObject *>())
        if (!o->objectName().isEmpty() && !form_objects.contains(o->objectName())) form_objects.insert(o->objectName(), o);

    const auto &f = form_objects;
    // The two tables are bound after their replacement; here they only must exist.
    QTableWidget *form_table = nullptr, *form_unit_list = nullptr;
    // These two calls also prove that both objects are QTableWidgets. replace_form_tables relies
    // on that: it casts them again and uses the result without a null check.
    bind_member(f, form_table, "TableWidget_QOR", true);
    bind_member(f, form_unit_list, "unit_list_widget", true);
    bind_member(f, verticalLayout_2, "verticalLayout_2", true);
    bind_member(f, verticalLayout_3, "verticalLayout_3", true);
    bind_member(f, verticalLayout_4, "verticalLayout_4", true);
    bind_member(f, horizontalLayout, "horizontalLayout", true);
    bind_member(f, horizontalLayout_2, "horizontalLayout_2", true);
    bind_member(f, horizontalLayout_3, "horizontalLayout_3", true);
    bind_member(f, horizontalLayout_4, "horizontalLayout_4", true);
    bind_member(f, view, "view", true);
    bind_member(f, vol, "vol", true);
    bind_member(f, bar, "bar", true);
    bind_member(f, playtime, "playtime", true);
    bind_member(f, state, "state", true);
    // Each row pairs a pointer to a member with the object name, so one loop can set many separate
    // fields. The last value says whether a missing button throws; the buttons marked false can be
    // null afterwards. A new button needs a row here.
    struct ButtonRow { QPushButton *CWidget::*field; const char *name; bool required; };
    for (const ButtonRow &r : {ButtonRow{&CWidget::btn_play, "btn_play", true}, {&CWidget::btn_stop, "btn_stop", true},
                               {&CWidget::btn_pause, "btn_pause", true}, {&CWidget::btn_forward, "btn_forward", true},
                               {&CWidget::btn_prev, "btn_prev", true}, {&CWidget::btn_open, "btn_open", true},
                               {&CWidget::btn_reset, "btn_reset", true}, {&CWidget::btn_load_excel, "btn_load_excel", true},
                               {&CWidget::btn_save_excel, "btn_save_excel", true},
                               {&CWidget::btn_auto_classify, "btn_auto_classify", true},
                               {&CWidget::btn_unit_add, "btn_unit_add", true},
                               {&CWidget::btn_unit_remove, "btn_unit_remove", true},
                               {&CWidget::btn_unit_up, "btn_unit_up", true},
                               {&CWidget::btn_unit_down, "btn_unit_down", true},
                               {&CWidget::btn_unit_rename, "btn_unit_rename", false},
                               {&CWidget::btn_auto_classify_area, "btn_auto_classify_area", false},
                               {&CWidget::btn_add_excel, "btn_add_excel", false},
                               {&CWidget::btn_export_excel, "btn_export_excel", false},
                               {&CWidget::btn_unit_select_all, "btn_unit_select_all", false},
                               {&CWidget::btn_unit_sort, "btn_unit_sort", false}})
        bind_member(f, this->*(r.field), r.name, r.required);
    struct LabelRow { QLabel *CWidget::*field; const char *name; bool required; };
    for (const LabelRow &r : {LabelRow{&CWidget::label, "label", true}, {&CWidget::label_2, "label_2", true},
                              {&CWidget::lbl_playlist, "lbl_playlist", true},
                              {&CWidget::lbl_excel_text, "lbl_excel_text", true},
                              {&CWidget::lbl_excel_file, "lbl_excel_file", true},
                              {&CWidget::lbl_interval_sum_text, "lbl_interval_sum_text", true},
                              {&CWidget::lbl_auto_detail_panel, "lbl_auto_detail_panel", false},
                              {&CWidget::lbl_auto_classify_title, "lbl_auto_classify_title", false},
                              {&CWidget::lbl_auto_std, "lbl_auto_std", false},
                              {&CWidget::lbl_auto_classify_status, "lbl_auto_classify_status", false},
                              {&CWidget::lbl_ai_analysis_title, "lbl_ai_analysis_title", false},
                              {&CWidget::lbl_ai_analysis_hint, "lbl_ai_analysis_hint", false}})
        bind_member(f, this->*(r.field), r.name, r.required);
    // They show a video path and project file names as the user's files name them.
    for (QLabel *l : {lbl_playlist, lbl_excel_file}) qor::ui::show_plain(l);
    bind_member(f, unit_list_panel, "unit_list_panel", true);
    // A widget can exist without a layout, so a successful bind is not enough for this panel.
    // Throwing here names the faulty form member at once instead of failing at some later use of
    // the layout.
    if (!unit_list_panel->layout())
        throw WindowConstructionError("The workspace form member 'unit_list_panel' has no layout.");
    bind_member(f, unit_move_widget, "unit_move_widget", false);
    bind_member(f, unit_button_panel, "unit_button_panel", false);
    bind_member(f, video_path_panel, "video_path_panel", false);
    bind_member(f, auto_classify_panel, "auto_classify_panel", false);
    bind_member(f, spin_auto_std, "spin_auto_std", false);
    bind_member(f, verticalLayout, "verticalLayout", false);
    bind_member(f, horizontalLayout_7, "horizontalLayout_7", false);
    bind_member(f, horizontalLayout_auto_classify, "horizontalLayout_auto_classify", false);
    bind_member(f, verticalLayout_unit_buttons, "verticalLayout_unit_buttons", false);
    // The four selection sums come all together or not at all.
    bind_member(f, lbl_selection_total, "lbl_selection_total", false);
    bind_member(f, lbl_selection_va, "lbl_selection_va", false);
    bind_member(f, lbl_selection_bva, "lbl_selection_bva", false);
    bind_member(f, lbl_selection_nva, "lbl_selection_nva", false);
    // If, for example, only lbl_selection_nva is missing from the form, the three labels that were
    // found are set to null as well. A test of one of the four is therefore enough for all.
    if (!(lbl_selection_total && lbl_selection_va && lbl_selection_bva && lbl_selection_nva))
        lbl_selection_total = lbl_selection_va = lbl_selection_bva = lbl_selection_nva = nullptr;
}

// ---- model-backed views in place of the form's tables

void CWidget::replace_form_tables() {
    // Puts model-backed views where the form's two tables stand in their layouts. It needs the map
    // and the layouts from bind_form_members, and it must run before build_right_half, which moves
    // the items out of verticalLayout_4: after that the table would no longer be found there and
    // this would throw.
    auto *form_table = qobject_cast<QTableWidget *>(form_objects.value(QStringLiteral("TableWidget_QOR")));
    auto *work_view = new WorkTableView(this, form_table->parentWidget());
    if (!qor::swap_widget_in_layout(verticalLayout_4, form_table, work_view))
        throw WindowConstructionError("The work table 'TableWidget_QOR' is not inside 'verticalLayout_4'.");
    // The field and the map entry are changed together. Otherwise a later lookup by name would
    // still return the form's replaced table while the field points to the view.
    TableWidget_QOR = work_view;
    form_objects.insert(QStringLiteral("TableWidget_QOR"), work_view);

    auto *form_list = qobject_cast<QTableWidget *>(form_objects.value(QStringLiteral("unit_list_widget")));
    auto *list_view = new UnitListView(this, form_list->parentWidget());
    if (!qor::swap_widget_in_layout(horizontalLayout_4, form_list, list_view))
        throw WindowConstructionError("The unit list 'unit_list_widget' is not inside 'horizontalLayout_4'.");
    unit_list_widget = list_view;
    form_objects.insert(QStringLiteral("unit_list_widget"), list_view);
}

// ---- tab pages

void CWidget::build_tab_pages() {
    // The pages are built first and added to the tab widget at the end. The page classes receive
    // the pixel scaling as a function, so they can size their own contents with it.
    const qor::PxScale s = [](double v) { return qor::scale_px(v); };
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("main_tabs"));

    analysis_tab = new AnalysisTab(ui);
    ui->setMinimumSize(0, 0);
    analysis_tab->setMinimumSize(0, 0);
    // With the Ignored policy the page's size hint does not count in height, so a tall form cannot
    // force the tab widget to be as tall. The zero minimums set just before drop minimum sizes set
    // on the form and the page.
    analysis_tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);

    if (qor::SHOW_AI_ANALYSIS_TAB) ai_analysis_tab = new AIAnalysisTab;

    line_settings_tab = new LineSettingsTab(s);
    line_settings_widgets = line_settings_tab->widgets;
    line_settings_title_label = line_settings_tab->title_label;
    line_settings_hint_label = line_settings_tab->hint_label;
    // The swap happens only if the page offers a table named tbl_units. The source holds pointers
    // to the window's own order, assignments and catalog, not copies, so there is only one set of
    // this data to keep up to date.
    if (auto *old_units = qor::widget_of<QTableWidget>(line_settings_widgets, QStringLiteral("tbl_units"))) {
        LineSettingsUnitSource source;
        source.unit_order = &unit_order;
        source.assignments = &unit_line_assignments;
        source.catalog = &line_settings_catalog;
        // Columns 1, 2 and 3 go to the line, model and section handlers. An edit reported for
        // another column, such as 0, is ignored.
        source.on_edit = [this](int row, int column, const QString &text) {
            if (column == 1) on_line_settings_unit_line_changed(row, text);
            else if (column == 2) on_line_settings_unit_model_changed(row, text);
            else if (column == 3) on_line_settings_unit_section_changed(row, text);
        };
        auto *units_view = new LineSettingsUnitTableView(this, std::move(source), old_units->parentWidget());
        // The map must name the new view once it is in the layout. If the swap fails, the view is
        // deleted and both the page and the map keep the stock table.
        if (qor::swap_widget_in_layout(qor::layout_holding(old_units), old_units, units_view))
            line_settings_widgets[QStringLiteral("tbl_units")] = units_view;
        else
            delete units_view;
    }

    lob_tab = new LobAnalysisTab(this, s);
    lob_widgets = lob_tab->widgets;
    lob_baseline_keys = lob_tab->context.lob_baseline_keys;
    {
        // The page hands over its parts in a map by name. A missing key gives null, and so does a
        // part of another class, because qobject_cast then returns null. A misspelt key therefore
        // leaves its member null without an error, unlike the required names in bind_member, which
        // throw.
        const qor::WidgetMap &m = lob_widgets;
        auto get = [&m](const char *key) { return m.value(QString::fromLatin1(key), nullptr); };
        lbl_lob_title = qobject_cast<QWidget *>(get("lbl_lob_title"));
        btn_lob_load = qobject_cast<QPushButton *>(get("btn_lob_load"));
        btn_lob_save = qobject_cast<QPushButton *>(get("btn_lob_save"));
        btn_lob_export = qobject_cast<QPushButton *>(get("btn_lob_export"));
        btn_lob_add = qobject_cast<QPushButton *>(get("btn_lob_add"));
        btn_lob_reset = qobject_cast<QPushButton *>(get("btn_lob_reset"));
        chk_lob_preview = qobject_cast<QCheckBox *>(get("chk_lob_preview"));
        chk_lob_timeline = qobject_cast<QCheckBox *>(get("chk_lob_timeline"));
        chk_lob_worst_1 = qobject_cast<QCheckBox *>(get("chk_lob_worst_1"));
        chk_lob_worst_2 = qobject_cast<QCheckBox *>(get("chk_lob_worst_2"));
        chk_lob_worst_3 = qobject_cast<QCheckBox *>(get("chk_lob_worst_3"));
        chk_lob_tt_current = qobject_cast<QCheckBox *>(get("chk_lob_tt_current"));
        chk_lob_tt_target = qobject_cast<QCheckBox *>(get("chk_lob_tt_target"));
        spin_lob_visible_count = qobject_cast<QSpinBox *>(get("spin_lob_visible_count"));
        spin_lob_headcount = qobject_cast<QSpinBox *>(get("spin_lob_headcount"));
        spin_lob_tt_current = qobject_cast<QDoubleSpinBox *>(get("spin_lob_tt_current"));
        spin_lob_tt_target = qobject_cast<QDoubleSpinBox *>(get("spin_lob_tt_target"));
        spin_lob_recovery_rate = qobject_cast<QDoubleSpinBox *>(get("spin_lob_recovery_rate"));
        lob_timeline = qobject_cast<LobTimelineView *>(get("lob_timeline"));
        lob_chart = qobject_cast<LobBarChartWidget *>(get("lob_chart"));
        lob_group_header = qobject_cast<LobGroupHeaderWidget *>(get("lob_group_header"));
        lob_summary_scroll = qobject_cast<QScrollArea *>(get("lob_summary_scroll"));
        lob_summary_table = qobject_cast<QTableWidget *>(get("lob_summary_table"));
        lob_main_splitter = qobject_cast<QSplitter *>(get("lob_main_splitter"));
        lob_top_splitter = qobject_cast<QSplitter *>(get("lob_top_splitter"));
        lob_bottom_splitter = qobject_cast<QSplitter *>(get("lob_bottom_splitter"));
        lob_preview_panel = qobject_cast<QWidget *>(get("lob_preview_panel"));
        lob_temp_panel = qobject_cast<QWidget *>(get("lob_temp_panel"));
        lob_summary_panel = qobject_cast<QWidget *>(get("lob_summary_panel"));
        // A scene is a QObject but not a widget, so code that walks this map cannot take its
        // values for widgets without a cast.
        lob_scene = qobject_cast<QGraphicsScene *>(get("lob_scene"));
        lob_gv = qobject_cast<QGraphicsView *>(get("lob_gv"));
        lob_state = qobject_cast<QLabel *>(get("lob_state"));
        lob_playtime = qobject_cast<QLabel *>(get("lob_playtime"));
        lbl_lob_selected = qobject_cast<QLabel *>(get("lbl_lob_selected"));
        lbl_lob_source = qobject_cast<QLabel *>(get("lbl_lob_source"));
        btn_lob_to_temp = qobject_cast<QPushButton *>(get("btn_lob_to_temp"));
        btn_lob_from_temp = qobject_cast<QPushButton *>(get("btn_lob_from_temp"));
        btn_lob_reset_temp = qobject_cast<QPushButton *>(get("btn_lob_reset_temp"));
        lob_temp_list = qobject_cast<QListWidget *>(get("lob_temp_list"));
    }
    wire_lob_splitters();
    _lob_syncing_scroll = false;
    _lob_filter_menu_updating = false;
    lob_filter_states.clear();
    // Gives each of the three filter levels an empty state, so that all three keys exist from the
    // start. The clear before it drops whatever an earlier state held.
    for (const char *level : {"line", "model", "section"}) lob_filter_states[QString::fromLatin1(level)] = {};
    lob_filter_menus.clear();
    adapt_lob_layout_to_viewport(true);
    update_lob_preview_visibility();
    update_lob_timeline_visibility();

    // With the flag off, the page and its labels are not assigned here. The test before its addTab
    // call depends on ai_report_tab being null then, and other code that uses these members has to
    // check as well. The settings page below follows the same pattern.
    if (qor::SHOW_AI_REPORT_TAB) {
        ai_report_tab = create_ai_report_tab();
        qor::scroll_page_content(ai_report_tab);
        ai_report_widgets = ai_report_tab->widgets;
        lbl_ai_report_title = ai_report_tab->title_label;
        lbl_ai_report_hint = ai_report_tab->hint_label;
    }
    if (qor::SHOW_SETTINGS_TAB) {
        settings_tab = create_azure_settings_tab();
        azure_settings_widgets = settings_tab->widgets;
    }
    manual_tab_widget = create_manual_tab();
    manual_browser_tab = manual_tab_widget->browser;

    // These calls alone fix the order of the tabs: Settings is built before Manual but comes after
    // it. A page that is switched off moves the later ones up by one, so a tab should be found by
    // its widget and not by a fixed index.
    tabs->addTab(analysis_tab, QStringLiteral("Analysis"));
    if (ai_analysis_tab) tabs->addTab(ai_analysis_tab, QStringLiteral("AI Analysis"));
    tabs->addTab(line_settings_tab, QStringLiteral("Line Settings"));
    tabs->addTab(lob_tab, QStringLiteral("LOB Analysis"));
    if (ai_report_tab) tabs->addTab(ai_report_tab, QStringLiteral("AI Report"));
    tabs->addTab(manual_tab_widget, QStringLiteral("Manual"));
    if (settings_tab) tabs->addTab(settings_tab, QStringLiteral("Settings"));

    // Every page scrolls what does not fit, so the window's minimum is its
    // own usable minimum, cut to the screen, not the sum of the pages' needs.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        setMinimumSize(qor::window_minimum_size(screen->availableGeometry(), [](int v) { return qor::scale_px(v); }));
}

AIReportTab *CWidget::create_ai_report_tab() {
    return new AIReportTab([](double v) { return qor::scale_px(v); }, qor::ai_report_empty_html());
}

// The token prices and the exchange rate reach the page as arguments, so the constants in qor are
// the place to change the values it is given.
SettingsTab *CWidget::create_azure_settings_tab() {
    return new SettingsTab([](double v) { return qor::scale_px(v); }, qor::AI_COST_INPUT_PER_1M_USD,
                           qor::AI_COST_OUTPUT_PER_1M_USD, qor::AI_COST_EXCHANGE_RATE_KRW);
}

ManualTab *CWidget::create_manual_tab() { return new ManualTab; }

QPushButton *CWidget::create_help_button(const QString &topic_id, QWidget *parent) {
    return qor::make_help_button(topic_id, parent);
}

// ---- left panel and video area

void CWidget::build_video_area() {
    // Builds the left half: left_panel holds a vertical splitter whose first pane is the video
    // container. build_controls_column adds the second pane, and mount_main_splitter puts
    // left_panel into the still empty main_splitter, so both have to run after this method.
    main_splitter = new QSplitter(Qt::Horizontal);
    left_panel = new QWidget;
    left_panel->setObjectName(QStringLiteral("left_panel"));
    left_panel->setMinimumHeight(0);
    // The workspace's panels keep the height their own layouts need: the
    // page scrolls when the window is shorter, instead of the panels being
    // squeezed until their controls are painted over each other.
    left_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *left_layout = new QVBoxLayout(left_panel);
    left_layout->setContentsMargins(0, 0, 0, 0);
    video_v_splitter = new QSplitter(Qt::Vertical, left_panel);
    left_layout->addWidget(video_v_splitter);

    // The form's own view is hidden rather than deleted, since gv now shows the picture. The
    // member must stay valid: mount_main_splitter still sets sizes on it.
    view->hide();

    auto *container = new HookedWidget;
    video_container = container;
    video_container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    video_container->setMinimumHeight(0);
    video_container_layout = new QVBoxLayout(video_container);
    video_container_layout->setContentsMargins(0, 0, 0, 0);

    scene = new QGraphicsScene(this);
    gv = new QGraphicsView(scene);
    gv->setMinimumSize(0, 0);
    // Window colour, base colour and background brush are all black, so an empty view and the
    // areas a picture leaves free look the same. The scroll bars are switched off below because
    // they would take room from the picture.
    QPalette pal = gv->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::Base, Qt::black);
    gv->setPalette(pal);
    gv->setBackgroundBrush(Qt::black);
    gv->setFrameShape(QFrame::NoFrame);
    gv->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // The video item comes with the first video (ensure_video_item).
    video_container_layout->addWidget(gv);

    // The labels from here on are children of the container but are not in its layout, so the
    // layout neither places nor sizes them. They are stacked in the order of their creation, all
    // above gv, which joined the container earlier. Changing that order changes which label covers
    // which.
    preview_frame_overlay = new QLabel(video_container);
    preview_frame_overlay->setObjectName(QStringLiteral("preview_frame_overlay"));
    preview_frame_overlay->setScaledContents(true);
    preview_frame_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    preview_frame_overlay->hide();

    auto *overlay = new HookedLabel(video_container);
    drop_overlay = overlay;
    // This is the one label here that takes the mouse. Accepting drops makes Qt deliver drag
    // events to it, the event filter lets the window see its events first, and clicks go to
    // on_overlay_click. Without focus, a click on it leaves the keyboard focus where it was.
    drop_overlay->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    drop_overlay->setAttribute(Qt::WA_TranslucentBackground);
    drop_overlay->setObjectName(QStringLiteral("drop_overlay"));
    drop_overlay->setAcceptDrops(true);
    drop_overlay->setFocusPolicy(Qt::NoFocus);
    drop_overlay->installEventFilter(this);
    overlay->mouse_press_handler = [this](QMouseEvent *e) { on_overlay_click(e); };

    video_placeholder = new QLabel(video_container);
    video_placeholder->setObjectName(QStringLiteral("video_placeholder"));
    video_placeholder->setAlignment(Qt::AlignCenter);
    // The placeholder is stacked above drop_overlay. If it did not let the mouse through, it would
    // catch the clicks meant for that label. The unit overlay below needs the same setting for the
    // same reason.
    video_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    video_placeholder->setText(update_video_placeholder_text());

    video_unit_overlay = qor::ui::show_plain(new QLabel(video_container));
    video_unit_overlay->setObjectName(QStringLiteral("video_unit_overlay"));
    video_unit_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    video_unit_overlay->hide();

    video_v_splitter->addWidget(video_container);
    // Set after all the labels exist, so on_video_resize cannot be called through this hook before
    // them. The handler is set through the local pointer, which keeps the HookedWidget type.
    container->resize_handler = [this](QResizeEvent *e) { on_video_resize(e); };
    rotation_angle = 0.0;
}

// ---- controls column

void CWidget::build_controls_column() {
    // Moves the contents of the form's verticalLayout_2 into a new column and adds it below the
    // video. build_video_area must have run: it makes the splitter and its first pane, so that
    // index 0 below is the video and index 1 this column.
    controls_widget = new QWidget;
    controls_widget->setObjectName(QStringLiteral("analysis_controls_shell"));
    controls_widget->setMinimumHeight(0);
    controls_widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    controls_layout = new QVBoxLayout(controls_widget);
    controls_layout->setContentsMargins(6, 6, 6, 6);
    controls_layout->setSpacing(6);
    move_layout_items(verticalLayout_2, controls_layout);
    video_v_splitter->addWidget(controls_widget);
    // Both panes may be dragged shut completely, unlike the two halves of the main splitter. The
    // equal stretch factors share added height evenly between them.
    video_v_splitter->setChildrenCollapsible(true);
    video_v_splitter->setStretchFactor(0, 1);
    video_v_splitter->setStretchFactor(1, 1);
    video_v_splitter->setCollapsible(0, true);
    video_v_splitter->setCollapsible(1, true);
    // Replaces the zero minimum set above. The column cannot be made lower than 180 scaled pixels
    // by resizing, but as it is collapsible the user can still close it entirely.
    controls_widget->setMinimumHeight(scale_px(180));
    // The callback runs later from the event loop, so it checks both that the window still exists
    // and that the splitter is set before using them.
    QPointer<CWidget> guard(this);
    // Waits for the window to be shown: the sizes are pixels of the shown splitter.
    QTimer::singleShot(0, this, [guard] {
        // QSplitter treats the sizes as shares and fits them to the height it has. Two equal
        // values therefore mean halves: with 600 pixels to divide, each pane gets about 300, as
        // far as the minimum sizes allow.
        if (guard && guard->video_v_splitter)
            guard->video_v_splitter->setSizes({guard->scale_px(400), guard->scale_px(400)});
    });
}

// ---- right half, hidden AI panels, assistant

void CWidget::build_right_half() {
    // Takes the panels, splitters and layouts of the right half from the shell and keeps them in
    // members, then fills the lower panel. The form's tables must have been replaced before,
    // because the work view arrives with the moved items. The half becomes part of the window only
    // in mount_main_splitter.
    const qor::AnalysisRightShell shell = qor::build_analysis_right_shell([](double v) { return qor::scale_px(v); });
    right_panel = shell.right_panel;
    right_layout = shell.right_layout;
    analysis_right_splitter = shell.analysis_right_splitter;
    ai_analysis_upper_panel = shell.ai_analysis_upper_panel;
    ai_analysis_top_splitter = shell.ai_analysis_top_splitter;
    analysis_right_bottom_panel = shell.analysis_right_bottom_panel;
    analysis_right_bottom_layout = shell.analysis_right_bottom_layout;
    right_panel->setMinimumHeight(0);
    right_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    analysis_right_bottom_panel->setMinimumHeight(0);
    analysis_right_bottom_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    analysis_right_splitter->setMinimumHeight(0);

    // The form's work-table column moves into the right bottom panel.
    move_layout_items(verticalLayout_4, analysis_right_bottom_layout);
    // setStretchFactor finds the widget in this layout, so it works only after the move above. The
    // moved items come in with stretch 0, so the work table takes the spare height.
    analysis_right_bottom_layout->setStretchFactor(TableWidget_QOR, 1);

    // Work-table toolbar row.
    relocate_excel_actions_to_table_toolbar();

    // The hidden AI panels and the assistant panel are made when first
    // needed (ensure_ai_hidden_panels, ensure_ai_workflow_assistant_panel).
}

// Builds the AI panels at the first call and returns at once on later ones. It needs the right
// half: without right_panel it does nothing, and a later call can still build them. The making
// flag stops a nested call, coming from one of the steps below, from building a second set. Panels
// are created and placed first, then wired, and filled last.
void CWidget::ensure_ai_hidden_panels() {
    if (ai_hidden_panels_made_ || ai_hidden_panels_making_ || !right_panel) return;
    ai_hidden_panels_making_ = true;
    // Hidden range and part-label panels.
    {
        qor::PanelUi range = create_ai_unit_range_panel(
            tr_ui(QStringLiteral("lbl_ai_range_title"), QStringLiteral("Unit Range Setup")),
            tr_ui(QStringLiteral("lbl_ai_range_hint"),
                  QStringLiteral("Define the unit range and target scope for AI analysis.")));
        ai_range_panel = range.panel;
        lbl_ai_range_title = range.title;
        lbl_ai_range_hint = range.hint;
        ai_range_widgets = range.widgets;
        qor::PanelUi labels = create_ai_part_labeling_panel(
            tr_ui(QStringLiteral("lbl_ai_labeling_title"), QStringLiteral("Part Labeling")),
            tr_ui(QStringLiteral("lbl_ai_labeling_hint"),
                  QStringLiteral("Prepare part labels and mapping rules for AI recognition.")));
        ai_labeling_panel = labels.panel;
        lbl_ai_labeling_title = labels.title;
        lbl_ai_labeling_hint = labels.hint;
        ai_labeling_widgets = labels.widgets;
        // The order of these two calls gives the range panel index 0 and the labelling panel index
        // 1, which the stretch factors and the sizes below rely on.
        ai_analysis_top_splitter->addWidget(ai_range_panel);
        ai_analysis_top_splitter->addWidget(ai_labeling_panel);
        ai_analysis_top_splitter->setStretchFactor(0, 1);
        ai_analysis_top_splitter->setStretchFactor(1, 1);
        QPointer<CWidget> guard(this);
        // Waits for the window to be shown: the sizes are pixels of the shown splitter.
        QTimer::singleShot(0, this, [guard] {
            // The values work as shares, here 55 to 45, which the splitter fits to the room it
            // has.
            if (guard && guard->ai_analysis_top_splitter)
                guard->ai_analysis_top_splitter->setSizes({guard->scale_px(550), guard->scale_px(450)});
        });
    }

    // Hidden unit status panel with its model-backed table.
    {
        qor::PanelUi status = qor::build_ai_unit_status_panel(
            [](double v) { return qor::scale_px(v); },
            tr_ui(QStringLiteral("lbl_ai_unit_list_title"), QStringLiteral("Unit List & AI Analysis")));
        ai_unit_status_panel = status.panel;
        ai_unit_status_widgets = status.widgets;
        // The stock table gives way to a model-backed one, and the map entry follows it, so that
        // lookups through the map reach the new table. If the panel has no table, the wiring below
        // is skipped unless the member was already set.
        if (auto *old = qor::widget_of<QTableWidget>(ai_unit_status_widgets, QStringLiteral("table"))) {
            ai_unit_status_table = replace_ai_data_table(old, QStringLiteral("status"));
            ai_unit_status_widgets[QStringLiteral("table")] = ai_unit_status_table;
        }
        if (ai_unit_status_table) {
            wire_ai_status_table();
            // An item view receives key events itself but mouse events through its viewport, so
            // the window has to filter both to see both kinds.
            ai_unit_status_table->installEventFilter(this);
            ai_unit_status_table->viewport()->installEventFilter(this);
        }
        ai_unit_status_panel->hide();
        // Index 0 places the status panel above the work table, while the progress panel below is
        // appended at the end. Both are hidden before they join the layout, because Qt would
        // otherwise show a new child of a visible parent by itself.
        analysis_right_bottom_layout->insertWidget(0, ai_unit_status_panel);
    }

    // Hidden AI progress panel.
    {
        qor::PanelUi progress = create_ai_workflow_panel();
        ai_workflow_panel = progress.panel;
        ai_workflow_widgets = progress.widgets;
        ai_workflow_panel->hide();
        analysis_right_bottom_layout->addWidget(ai_workflow_panel);
    }

    // The video card, in the left controls.
    {
        qor::PanelUi card = create_ai_video_management_panel(
            tr_ui(QStringLiteral("lbl_ai_video_title"), QStringLiteral("Video Management")));
        ai_video_management_panel = card.panel;
        ai_video_widgets = card.widgets;
        ai_video_management_panel->hide();
        if (controls_layout) {
            controls_layout->addWidget(ai_video_management_panel, 1);
            normalize_left_controls_layout();
        }
    }

    // These steps come after all the blocks above, when every panel exists and the widget maps are
    // filled. A new panel must be created before this point to be included in them.
    wire_ai_status_buttons();
    wire_ai_cards();
    wire_ai_video_card();
    connect_help_buttons();
    name_ai_hidden_panel_views();
    qor::ui::plain_by_default(this);
    // The panels count as made before they receive their texts and runs. Code called from the two
    // steps below therefore sees them as ready, and a nested call to this method returns at once.
    ai_hidden_panels_made_ = true;
    ai_hidden_panels_making_ = false;
    // The texts and rows a start gives them, then the runs so far.
    apply_ai_hidden_panel_texts();
    // The controller is null when the panels are made before build_services_and_controllers; no
    // runs are shown on them at this point then.
    if (ai_controller) ai_controller->show_runs_on_new_hidden_panels();
}

// Returns the one assistant panel and makes it at the first call. The member is set before the
// views are named and the controller is called, so a nested call from those steps gets the same
// panel instead of making another.
AIWorkflowAssistantPanel *CWidget::ensure_ai_workflow_assistant_panel() {
    if (ai_workflow_assistant_panel) return ai_workflow_assistant_panel;
    ai_workflow_assistant_panel = make_ai_workflow_assistant_panel();
    name_assistant_panel_views();
    if (ai_controller) ai_controller->show_runs_on_new_assistant_panel();
    return ai_workflow_assistant_panel;
}

// Only builds and places the panel; storing the pointer is left to
// ensure_ai_workflow_assistant_panel, so a direct call would add one more panel to the layout.
// right_panel and right_layout must exist, which build_right_half sees to.
AIWorkflowAssistantPanel *CWidget::make_ai_workflow_assistant_panel() {
    // Made in its final parent: moving a polished widget restyles all of it again.
    auto *panel = new AIWorkflowAssistantPanel(make_ai_assistant_host(), right_panel);
    // Hidden before it joins the layout: Qt shows a new child of a visible parent by itself unless
    // the child was hidden explicitly.
    panel->hide();
    right_layout->addWidget(panel, 1);
    qor::ui::plain_by_default(panel);
    return panel;
}

// ---- language buttons

void CWidget::build_language_buttons() {
    // Puts the three buttons into the corner of the tab bar, so build_tab_pages must have made the
    // tab widget first. The container has no parent until setCornerWidget gives it one.
    lang_container = new QWidget;
    lang_layout = new QHBoxLayout(lang_container);
    lang_layout->setContentsMargins(0, 0, 5, 0);
    lang_layout->setSpacing(2);
    struct Lang { QPushButton *CWidget::*field; const char *name; const char *text; };
    for (const Lang &l : {Lang{&CWidget::btn_kr, "btn_kr", "한국어"}, Lang{&CWidget::btn_cn, "btn_cn", "中文"},
                          Lang{&CWidget::btn_en, "btn_en", "English"}}) {
        // The names are written in their own languages and scripts, so the text has to be read as
        // UTF-8; the object names are plain ASCII, and Latin-1 is enough for them.
        auto *b = new QPushButton(QString::fromUtf8(l.text), lang_container);
        b->setObjectName(QString::fromLatin1(l.name));
        b->setFocusPolicy(Qt::TabFocus);
        b->setMinimumWidth(scale_px(60));
        b->setFixedHeight(scale_px(24));
        // All three start as inactive. Style sheets read such a property when the widget is
        // polished, so if a style depends on it, a later change needs a repolish to become
        // visible.
        b->setProperty("langActive", QStringLiteral("false"));
        lang_layout->addWidget(b);
        this->*(l.field) = b;
    }
    tabs->setCornerWidget(lang_container, Qt::TopRightCorner);
}

// ---- main splitter

void CWidget::mount_main_splitter() {
    // Joins the two finished halves and places them at the top of the form's verticalLayout_3.
    // Both panels must have been built by now. The order of the two calls makes the left half
    // index 0 and the right half index 1 for the settings below.
    main_splitter->addWidget(left_panel);
    main_splitter->addWidget(right_panel);
    main_splitter->setStretchFactor(0, 1);
    main_splitter->setStretchFactor(1, 1);
    main_splitter->setCollapsible(0, false);
    main_splitter->setCollapsible(1, false);
    analysis_splitter_user_resized = false;
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    verticalLayout_3->insertWidget(0, main_splitter);
    verticalLayout_3->setStretchFactor(main_splitter, 1);
    for (QWidget *w : {static_cast<QWidget *>(view), static_cast<QWidget *>(TableWidget_QOR)}) {
        // Clears size limits the form may have set on the two widgets. The maximum given here is
        // Qt's own default, so it limits nothing.
        w->setMinimumSize(0, 0);
        w->setMaximumSize(16777215, 16777215);
    }
    // Neither half goes below what its own rows need (the page scrolls
    // instead), and neither below 200 scaled pixels.
    for (QWidget *half : {left_panel, right_panel}) qor::hold_content_minimum_width(half, scale_px(200));
}

// ---- players

void CWidget::build_players() {
    // video_item may still be null here, as it is made with the first video. The player then gets
    // a function that makes it on demand, so the window can start without a video output.
    mp = new qor::CMultiMedia(this, video_item);
    if (!video_item) mp->make_video_output = [this] { return ensure_video_item(); };
    // The probe is asked first. When it returns true, it has taken the call and the placeholder is
    // not updated.
    connect(mp->player, &qor::MediaPlayerBackend::sourceChanged, this, [this] {
        if (!probe(QStringLiteral("update_video_placeholder"))) update_video_placeholder();
    });
    // Records the connection above by name. The strings are not checked against it, so a change to
    // the signal or to the handler has to be made in both places.
    wiring_records.push_back({mp->player, QStringLiteral("mp.player"), QStringLiteral("sourceChanged"),
                              QStringLiteral("update_video_placeholder")});
    // The signal reports changes only, so the placeholder for the state at the start is set by a
    // direct call.
    update_video_placeholder();
    make_lob_player();
}

// ---- services and controllers

void CWidget::build_services_and_controllers() {
    {
        // The host struct carries what the video service is given of the window: widgets,
        // addresses of shared fields and hooks. The widget pointers are read at this moment, so a
        // member that is assigned later does not change what was put into h.
        qor::VideoServiceHost h;
        h.mp = mp;
        h.store = this;
        h.prompter = prompter.get();
        h.dialog_parent = this;
        h.video_item = video_item;
        h.gv = gv;
        h.video_container = video_container;
        h.preview_frame_overlay = preview_frame_overlay;
        h.drop_overlay = drop_overlay;
        h.video_placeholder = video_placeholder;
        h.video_unit_overlay = video_unit_overlay;
        h.bar = bar;
        h.vol = vol;
        h.btn_play = btn_play;
        h.btn_mute = btn_mute;
        h.state = state;
        h.playtime = playtime;
        h.lbl_playlist = lbl_playlist;
        h.work_table = TableWidget_QOR;
        // These are addresses, not values. The service and the window work on the same variables,
        // so a change by either one is seen by the other without a signal, and no second copy can
        // fall behind.
        h.fields.td = &td;
        h.fields.duration = &duration;
        h.fields.current_pos = &current_pos;
        h.fields.video_loading = &video_loading;
        h.fields.pending_show_first_frame = &pending_show_first_frame;
        h.fields.pending_preview_seek_ms = &pending_preview_seek_ms;
        h.fields.pending_video_fit = &pending_video_fit;
        h.fields.current_video_persist_assignment = &current_video_persist_assignment;
        h.fields.rotation_angle = &rotation_angle;
        h.fields.last_nonzero_volume = &_last_nonzero_volume;
        // The hooks capture this guarded pointer instead of the window itself. A hook that is
        // called once the window is gone finds null and returns.
        QPointer<CWidget> self(this);
        h.hooks.schedule_lob_refresh = [self] {
            if (self) self->schedule_lob_refresh();
        };
        h.hooks.refresh_ai_after_load = [self] {
            if (!self) return;
            self->refresh_ai_unit_range_table();
            self->refresh_ai_part_label_table();
            self->refresh_ai_part_label_graphics();
        };
        h.hooks.redraw_ai_drawings = [self] {
            if (!self) return;
            self->refresh_ai_range_graphics();
            self->refresh_ai_part_label_graphics();
        };
        h.hooks.refresh_ai_after_frame = [self] {
            if (self) self->refresh_ai_part_label_table();
        };
        h.hooks.refresh_analysis_area_graphics = [self] {
            if (self) self->refresh_analysis_area_graphics();
        };
        h.hooks.update_table_for_video_duration = [self] {
            if (self) self->update_table_for_video_duration();
        };
        // The assistant panel is made only when needed, so it can be null here. While it is hidden
        // it gets no times, which saves updating it for nobody; it may then hold an old time when
        // it is shown.
        h.hooks.update_assistant_video_time = [self](double seconds) {
            if (self && self->ai_workflow_assistant_panel && self->ai_workflow_assistant_panel->isVisible())
                self->ai_workflow_assistant_panel->update_video_time(seconds);
        };
        h.hooks.redraw_part_labels_on_position = [self] {
            if (self) self->refresh_ai_part_label_graphics();
        };
        h.hooks.hide_ai_range_rubber_band = [self] {
            if (self && self->ai_range_rubber_band) self->ai_range_rubber_band->hide();
        };
        h.hooks.save_app_settings = [self] {
            if (self) self->save_app_settings();
        };
        // When the window is gone the answer is true, as it is during construction, so a caller
        // never takes a destroyed window for one that is ready.
        h.hooks.is_initializing = [self] { return !self || self->is_initializing; };
        h.hooks.check_pictures = &qor::vidwork::check_pictures;
        // Given its value before the service is created, as the service receives the address of
        // this flag and could read it at once.
        current_video_persist_assignment = true;
        video_service = new VideoWorkflowService(h, this);
    }
    // Passed as a function, so the dataset is collected when the service asks for it and not at
    // this early point.
    dashboard_service =
        std::make_unique<DashboardService>(*this, [this] { return collect_lob_dashboard_dataset(); });
    project_db_service = std::make_unique<qor::ProjectDatabaseService>();
    // From here on the checks for ai_controller in the window's forwards and panel methods let
    // calls through.
    ai_controller = new AIController(this);
    ai_analysis_limit_seconds = qor::AI_ANALYSIS_MAX_DURATION_SECONDS;
    lob_controller = std::make_unique<LobController>(this);
    workspace_controller = std::make_unique<WorkspaceController>(this);
    settings_controller = std::make_unique<SettingsController>(this);
    analysis_controller = std::make_unique<AnalysisController>(this);
}

// ---- transport bar

void CWidget::build_transport_bar() {
    // The form's transport row is emptied (its widgets stay children of the form) and will hold the bar.
    while (QLayoutItem *item = horizontalLayout->takeAt(0)) delete item;
    // These three buttons get no place in the new bar. Taking their items out of the layout does
    // not hide them, so without these calls they would stay visible at their old positions in the
    // form.
    btn_pause->hide();
    btn_forward->hide();
    btn_prev->hide();
    struct Skip { QPushButton *CWidget::*field; const char *name; const char *text; const char *tip; };
    const Skip skips[] = {{&CWidget::btn_skip_m1, "btn_skip_m1", "-1s", "Back 1 second"},
                          {&CWidget::btn_skip_m01, "btn_skip_m01", "-0.1s", "Back 0.1 second"},
                          {&CWidget::btn_skip_m001, "btn_skip_m001", "-0.01s", "Back 0.01 second"},
                          {&CWidget::btn_skip_p001, "btn_skip_p001", "+0.01s", "Forward 0.01 second"},
                          {&CWidget::btn_skip_p01, "btn_skip_p01", "+0.1s", "Forward 0.1 second"},
                          {&CWidget::btn_skip_p1, "btn_skip_p1", "+1s", "Forward 1 second"}};
    // Makes the six skip buttons and stores each in its own field. This order does not decide
    // where they stand; the loop that adds them to the bar does.
    for (const Skip &sk : skips) {
        auto *b = new QPushButton(QString::fromLatin1(sk.text));
        b->setObjectName(QString::fromLatin1(sk.name));
        // The button can be reached with the Tab key, but a mouse click does not move the keyboard
        // focus to it.
        b->setFocusPolicy(Qt::TabFocus);
        b->setToolTip(QString::fromLatin1(sk.tip));
        this->*(sk.field) = b;
    }
    btn_stop->setToolTip(QStringLiteral("Stop"));
    btn_play->setToolTip(QStringLiteral("Play / Pause"));

    button_holder = new QWidget;
    button_holder->setObjectName(QStringLiteral("analysis_transport_bar"));
    button_layout = new QHBoxLayout(button_holder);
    button_layout->setContentsMargins(6, 6, 6, 6);
    button_layout->setSpacing(6);
    // This order is what the user sees: stop, play, then the skips in pairs of back and forward,
    // from one second down to a hundredth. The Expanding policy, the zero minimum and the equal
    // stretch let the eight buttons share the width and shrink together.
    for (QPushButton *b : {btn_stop, btn_play, btn_skip_m1, btn_skip_p1, btn_skip_m01, btn_skip_p01, btn_skip_m001,
                           btn_skip_p001}) {
        b->setSizePolicy(QSizePolicy::Expanding, b->sizePolicy().verticalPolicy());
        b->setMinimumWidth(0);
        button_layout->addWidget(b, 1);
        b->show();
    }

    btn_mute = new QPushButton;
    btn_mute->setObjectName(QStringLiteral("btn_mute"));
    btn_mute->setFocusPolicy(Qt::TabFocus);
    btn_mute->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    btn_mute->setFixedWidth(scale_px(34));
    btn_mute->setToolTip(QStringLiteral("Mute"));
    vol->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    vol->setFixedWidth(scale_px(80));

    btn_help_analysis_video = create_help_button(QStringLiteral("analysis_video_shortcuts"));
    horizontalLayout_2->insertWidget(0, btn_help_analysis_video);
    // The slider is taken out and added again so that it ends up behind the mute button.
    // removeWidget only takes it out of the layout; the widget and its parent stay as they are.
    // The row then runs from the help button over what the form had there to mute and volume.
    horizontalLayout_2->removeWidget(vol);
    horizontalLayout_2->addWidget(btn_mute);
    horizontalLayout_2->addWidget(vol);

    horizontalLayout->addWidget(button_holder);
    button_holder->setSizePolicy(QSizePolicy::Expanding, button_holder->sizePolicy().verticalPolicy());
    // Stop, play and mute show symbols only: screen readers name them by their tool tips.
    for (QPushButton *b : {btn_stop, btn_play, btn_mute}) qor::name_button_by_tool_tip(b);
}

// ---- saved settings

void CWidget::apply_saved_settings() {
    // The settings are read once and the same object is passed to every step that needs it, so all
    // of them work from one state.
    const qor::AppSettings settings = load_app_settings();
    show_work_area = settings.show_work_area();
    update_area_display_button();
    const QString language = settings.language();
    const int volume = settings.volume();
    vol->setValue(volume);
    // This value must stay above zero to serve as the volume to go back to. A saved volume of 30
    // is kept as 30, while a saved 0 gives 50.
    _last_nonzero_volume = volume > 0 ? volume : 50;
    // The player starts muted whatever volume was saved, while the slider shows the saved value.
    // The mute button is updated after this call, so that it can show the muted state.
    if (mp) mp->muteMedia(true);
    load_azure_settings_from_app(settings);
    update_mute_button();
    change_language(language);
    restore_lob_settings(settings);
    restore_window_settings(settings);
}
