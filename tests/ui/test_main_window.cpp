// The main window: construction, wiring, timers, the main splitter rule,
// tab action buttons, the flow layout, workspace mounting and start-up failures.
#include "app/paths.h"
#include "app/ui/flow_layout.h"
#include "app/ui/tab_action_bar.h"
#include "app/ui/unit_list_cells.h"
#include "app/media_player.h"
#include "app/controllers/video_service.h"
#include "main/cwidget.h"
#include "synthetic_video.h"
#include "test_support.h"
#include "window_fixture.h"
#include "gtest_wait.h"
#include "app/controllers/analysis_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsVideoItem>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include "app/ui/line_settings_tab.h"
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>
#include <algorithm>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <functional>
#include <link.h>
#include <cstring>
#include <optional>

namespace {

// Lists the files under dir at any depth as paths relative to it, so a test can compare a whole
// directory tree with one expected list. A directory that is missing or holds no files gives an
// empty list, which the tests use as proof that nothing was written.
QStringList files_below(const QString &dir) {
    QStringList out;
    // Hidden files are asked for as well, so that a dot file written by the program is not
    // overlooked.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted to make comparisons with a fixed list
    // repeatable.
    out.sort();
    return out;
}

// Adds nothing to the base fixture but a suite name of its own. The window under test is the
// fixture's pointer w; a test that deletes the window itself must set w to null, so that no
// dangling pointer is left behind.
class MainWindowTest : public qortest::WindowTest {
protected:
};

// The shared objects mapped into this process whose path holds `part`.
QStringList mapped_objects_with(const char *part) {
    // dl_iterate_phdr takes a plain C callback, which a lambda with captures cannot be. This
    // struct therefore carries both the text to look for and the list of hits through the void
    // pointer.
    struct Search { const char *part; QStringList found; } search{part, {}};
    // The walk is over when this call returns, so handing it the address of a local variable is
    // sound. It covers the whole process: a library loaded by an earlier test in the same run is
    // found too.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_name && std::strstr(info->dlpi_name, s->part))
                s->found << QString::fromLocal8Bit(info->dlpi_name);
            // Zero tells dl_iterate_phdr to go on with the next object; any other value would end
            // the walk at the first one.
            return 0;
        },
        &search);
    return search.found;
}

// Building the window from its form loads none of Qt Designer's plugins
// (one of them drags QtQuick and Qml into the start).
TEST_F(MainWindowTest, FormIsLoadedWithoutDesignerPlugins) {
    openWindow();
    settle();
    // The lists themselves are compared rather than their sizes, so a failure prints the paths of
    // the libraries that were loaded.
    EXPECT_EQ(mapped_objects_with("/designer/"), QStringList{});
    EXPECT_EQ(mapped_objects_with("libQt6Qml"), QStringList{});
}

// Any video surface loads the media backend, which start-up does without:
// the form's video area is a plain widget, and each video item is made with
// the first video it shows.
TEST_F(MainWindowTest, VideoItemsAreMadeWithTheFirstVideo) {
    openWindow();
    settle();
    // The exact class name is compared because a cast to QWidget would succeed for a QVideoWidget
    // as well, and that is the very thing to rule out here.
    EXPECT_STREQ(w->view->metaObject()->className(), "QWidget");
    EXPECT_TRUE(w->findChildren<QVideoWidget *>().isEmpty());
    EXPECT_EQ(w->video_item, nullptr);
    EXPECT_EQ(w->lob_video_item, nullptr);
    // The service's host holds its own pointer to the item. It has to be null now and equal to the
    // window's pointer after the load, so both are checked at both points.
    EXPECT_EQ(w->video_service->host().video_item, nullptr);

    QTemporaryDir dir;
    // The callback draws nothing, because only the fact that a video is loaded matters here, not
    // its pictures. An empty path means the clip could not be written, and the test stops there.
    const QString path = qortest::writeVideo(dir, "clip", 10, [](int, cv::Mat &) {});
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(w->video_service->load_video(path));
    QGraphicsVideoItem *item = w->video_item;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->scene(), w->scene);
    EXPECT_EQ(w->video_service->host().video_item, item);
    // The player is reached through its general backend type, so it is cast to the Qt one to get
    // at its sink. Equal sinks prove that the frames go to the item just made, not merely that an
    // item exists.
    auto *real = qobject_cast<qor::QtMediaPlayerBackend *>(w->mp->player);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->videoSink(), item->videoSink());
    // Asking again must hand back the same item. A second one would leave the player's sink and
    // the scene tied to the first.
    EXPECT_EQ(w->ensure_video_item(), item);
    // The LOB preview's item comes with its own first video.
    EXPECT_EQ(w->lob_video_item, nullptr);
    // The preview item was still null after the main video was loaded, so the two are made
    // independently. This call makes it and puts it in the preview's own scene.
    ASSERT_NE(w->ensure_lob_video_item(), nullptr);
    EXPECT_EQ(w->lob_video_item->scene(), w->lob_scene);
}

TEST_F(MainWindowTest, ConstructionBuildsTabsLanguageButtonsTableAndTransport) {
    openWindow();
    settle();
    ASSERT_EQ(w->tabs->objectName(), QStringLiteral("main_tabs"));
    QStringList titles;
    // Titles are gathered in index order, so the comparison fixes the position of each page as
    // well as its name. The connection test further down relies on such positions when it switches
    // between pages 0 and 5.
    for (int i = 0; i < w->tabs->count(); ++i) titles << w->tabs->tabText(i);
    EXPECT_EQ(titles, (QStringList{"Analysis", "AI Analysis", "Line Settings", "LOB Analysis", "AI Report", "Manual",
                                   "Settings"}));
    EXPECT_EQ(w->tabs->currentWidget(), w->analysis_tab);
    EXPECT_TRUE(w->analysis_tab->contains_workspace(w->ui));
    EXPECT_FALSE(w->is_initializing);

    // Language buttons in the tab bar's corner, in order, English active.
    EXPECT_EQ(w->tabs->cornerWidget(Qt::TopRightCorner), w->lang_container);
    QStringList lang;
    for (int i = 0; i < w->lang_layout->count(); ++i)
        lang << qobject_cast<QPushButton *>(w->lang_layout->itemAt(i)->widget())->text();
    EXPECT_EQ(lang, (QStringList{QStringLiteral("한국어"), QStringLiteral("中文"), QStringLiteral("English")}));
    // The property is compared as the text "true" or "false" because the style sheet picks the
    // active button with the selector [langActive="true"], whose presence is checked near the end
    // of this test.
    EXPECT_EQ(w->btn_en->property("langActive").toString(), QStringLiteral("true"));
    EXPECT_EQ(w->btn_kr->property("langActive").toString(), QStringLiteral("false"));
    // With Qt::TabFocus the button can be reached with the Tab key, but a mouse click on it does
    // not take the focus away from the control in use.
    EXPECT_EQ(w->btn_kr->focusPolicy(), Qt::TabFocus);

    // The model-backed work table shows eight columns and the empty-table picture.
    EXPECT_EQ(w->TableWidget_QOR->objectName(), QStringLiteral("TableWidget_QOR"));
    EXPECT_EQ(w->TableWidget_QOR->columnCount(), 10);
    int shown = 0;
    // Counts the columns that are not hidden. Ten exist and eight must be left, so exactly two are
    // hidden, and the next check names COL_UNIT as one of them.
    for (int c = 0; c < 10; ++c) shown += w->TableWidget_QOR->isColumnHidden(c) ? 0 : 1;
    EXPECT_EQ(shown, 8);
    EXPECT_TRUE(w->TableWidget_QOR->isColumnHidden(CWidget::COL_UNIT));
    // A style sheet selector matches a class and those derived from it, so the type named here
    // decides whether the picture is drawn. The view's own sheet has to start with QTableView,
    // while the text returned by get_table_background_stylesheet starts with QTableWidget.
    EXPECT_TRUE(w->TableWidget_QOR->styleSheet().startsWith(QStringLiteral("QTableView { background-image: url(")));
    EXPECT_TRUE(w->TableWidget_QOR->styleSheet().contains(QStringLiteral("resources/images/QOR.jpg")));
    EXPECT_TRUE(w->get_table_background_stylesheet().startsWith(QStringLiteral("QTableWidget {")));
    EXPECT_EQ(w->unit_list_widget->objectName(), QStringLiteral("unit_list_widget"));
    EXPECT_EQ(w->unit_list_widget->columnCount(), 4);

    // Transport bar: stop, play, then the skip pairs; the form's extra buttons hidden.
    ASSERT_EQ(w->button_holder->objectName(), QStringLiteral("analysis_transport_bar"));
    QStringList order;
    // The order is read from the layout and not from positions on screen, so it holds before any
    // geometry has been worked out.
    for (int i = 0; i < w->button_layout->count(); ++i) order << w->button_layout->itemAt(i)->widget()->objectName();
    EXPECT_EQ(order, (QStringList{"btn_stop", "btn_play", "btn_skip_m1", "btn_skip_p1", "btn_skip_m01", "btn_skip_p01",
                                  "btn_skip_m001", "btn_skip_p001"}));
    // isHidden reports an explicit hide. isVisible would also be false for a button whose window
    // is simply not on screen, and so would prove nothing here.
    EXPECT_TRUE(w->btn_pause->isHidden());
    EXPECT_EQ(w->btn_skip_p001->toolTip(), QStringLiteral("Forward 0.01 second"));
    // The first and last places of the row are pinned, the last one by count, so controls may be
    // added between them without touching this test.
    EXPECT_EQ(w->horizontalLayout_2->itemAt(0)->widget(), w->btn_help_analysis_video);
    EXPECT_EQ(w->horizontalLayout_2->itemAt(w->horizontalLayout_2->count() - 1)->widget(), w->vol);
    EXPECT_EQ(w->vol->maximum(), 100);
    EXPECT_EQ(w->vol->value(), 50);
    EXPECT_TRUE(w->mp->isMuted());

    // Style sheet: icon references made absolute, accent and language selectors present.
    const QString css = w->styleSheet();
    // Relative icon references would be resolved against the working directory, so the sheet must
    // hold the path built by css_url_path instead. Both sides are checked: the relative form is
    // gone and the absolute one is there.
    EXPECT_FALSE(css.contains(QStringLiteral("url(resources/icons/")));
    EXPECT_TRUE(css.contains(qor::paths::css_url_path({"resources", "icons", "spin-up.svg"})));
    EXPECT_TRUE(css.contains(QStringLiteral("#a50034")));
    EXPECT_TRUE(css.contains(QStringLiteral("[langActive=\"true\"]")));

    // Controllers in place; F1 off outside the LOB page.
    EXPECT_NE(w->ai_controller, nullptr);
    EXPECT_NE(w->analysis_controller, nullptr);
    EXPECT_FALSE(w->lob_f1_shortcut->isEnabled());
    EXPECT_EQ(w->active_lob_context_key, QStringLiteral("lob_analysis"));
}

TEST_F(MainWindowTest, NothingIsWrittenDuringConstruction) {
    // Each value differs from the state of a fresh window, so the later checks can tell that the
    // file was read: the language is not English, and the volume is neither the default 50 nor a
    // whole number.
    const QByteArray settings = R"({"language": "Korean", "volume": 37.9, "muted": false})";
    ASSERT_TRUE(qortest::writeFile(dirs.appDir() + "/app_settings.json", settings));
    openWindow();
    settle();
    // One exact list covers both directions: the settings file is still there and no other file
    // has joined it. The byte comparison that follows catches a rewrite under the same name.
    EXPECT_EQ(files_below(dirs.appDir()), QStringList{"app_settings.json"});
    EXPECT_EQ(qortest::readFile(dirs.appDir() + "/app_settings.json"), settings);
    EXPECT_TRUE(files_below(dirs.userDir()).isEmpty());
    // The saved settings were applied all the same.
    EXPECT_EQ(w->current_lang, QStringLiteral("Korean"));
    EXPECT_EQ(w->btn_kr->property("langActive").toString(), QStringLiteral("true"));
    // The fraction is cut off, not rounded: 37.9 becomes 37, where rounding would give 38.
    EXPECT_EQ(w->vol->value(), 37);
    // The saved "muted": false does not carry over to the player, which starts muted just as it
    // does without a settings file.
    EXPECT_TRUE(w->mp->isMuted());
}

// The window takes some layouts of the form apart; none of them may be left
// without an owner, to outlive the window.
TEST_F(MainWindowTest, LayoutsTakenOutOfTheFormDoNotOutliveTheWindow) {
    openWindow();
    settle();
    // A QPointer turns null when its object is destroyed, so these can be asked about the layouts
    // after the window is gone, when plain pointers would dangle.
    std::vector<QPointer<QLayout>> layouts;
    // The casts bring the entries to one common type, which a braced list in a range-based for
    // needs. The casts change nothing about the objects themselves.
    for (QLayout *l : {static_cast<QLayout *>(w->verticalLayout_unit_buttons),
                       static_cast<QLayout *>(w->horizontalLayout_auto_classify), w->horizontalLayout_7}) {
        // A member that is null has no layout to leak and is passed over; the test does not demand
        // that the window keeps all three.
        if (!l) continue;
        EXPECT_TRUE(l->parent()) << l->objectName().toStdString();
        layouts.emplace_back(l);
    }
    // The deletion is the event under test, so it happens here and not in the fixture's clean-up.
    // Clearing w keeps the destroyed window from being used or deleted again.
    delete w;
    w = nullptr;
    // The message after << is evaluated only when the check fails, and then the pointer is not
    // null, so reading the object's name there is valid.
    for (const QPointer<QLayout> &l : layouts) EXPECT_TRUE(l.isNull()) << l->objectName().toStdString();
}

TEST_F(MainWindowTest, SavedVolumeAndLanguageAreValidated) {
    // last_nonzero is the volume kept aside for when the current one is zero. It follows a valid
    // non-zero setting and otherwise stays at the default of 50.
    struct Case { const char *json; int volume; int last_nonzero; const char *language; };
    // Values outside 0 to 100 are pulled to the nearer end: 150 gives 100 for both volumes, while
    // -5 gives 0 and leaves the remembered volume at 50. A volume that is not a number falls back
    // to 50, and an unknown language to English, without spoiling the other setting in the file.
    for (const Case &c : {Case{R"({"volume": 0})", 0, 50, "English"}, Case{R"({"volume": 150})", 100, 100, "English"},
                          Case{R"({"volume": -5, "language": "Klingon"})", 0, 50, "English"},
                          Case{R"({"volume": "loud", "language": "Chinese"})", 50, 50, "Chinese"}}) {
        SCOPED_TRACE(c.json);
        // The settings are read while a window is being built, so each case writes its file first,
        // opens a new window and deletes it before the next round.
        ASSERT_TRUE(qortest::writeFile(dirs.appDir() + "/app_settings.json", c.json));
        openWindow();
        EXPECT_EQ(w->vol->value(), c.volume);
        EXPECT_EQ(w->_last_nonzero_volume, c.last_nonzero);
        EXPECT_EQ(w->current_lang, QString::fromLatin1(c.language));
        delete w;
        w = nullptr;
    }
}

// Every row of the window's connection tables, as (source, signal, handler).
TEST_F(MainWindowTest, EveryConnectionIsMadeAndReachesItsHandler) {
    openWindow();
    settle();
    // The video item, made with the first video, is wired when it is made;
    // so are the hidden AI panels, made when first needed.
    ASSERT_NE(w->ensure_video_item(), nullptr);
    // The panels must exist before the records are looked at below, or the rows for their controls
    // would have no record and no sender to fire.
    w->ensure_ai_hidden_panels();
    // source is the name the window recorded for the sender. A dotted name reaches into a group of
    // widgets or to a scroll bar, and a name with a colon is a shortcut, written as its owner and
    // its key.
    struct Row { const char *source, *signal, *handler; };
    // This table is the test's own statement of the wiring. The first pass looks for each row
    // among the window's records; the second fires the records and fails on one that has no row
    // here. A connection added to the window therefore needs a row here too.
    const Row expected[] = {
        {"tabs", "currentChanged", "on_tab_changed"},
        {"btn_kr", "clicked", "change_language"}, {"btn_cn", "clicked", "change_language"},
        {"btn_en", "clicked", "change_language"}, {"main_splitter", "splitterMoved", "on_main_splitter_moved"},
        {"lob_bottom_splitter", "splitterMoved", "on_lob_bottom_splitter_moved"},
        {"lob_main_splitter", "splitterMoved", "on_lob_main_splitter_moved"},
        {"btn_lob_reset", "clicked", "reset_lob_layout"}, {"btn_lob_load", "clicked", "click_lob_load"},
        {"btn_lob_save", "clicked", "click_lob_save"}, {"btn_lob_export", "clicked", "click_excel_export"},
        {"btn_lob_add", "clicked", "click_excel_add"},
        {"chk_lob_worst_1", "toggled", "update_lob_highlights"}, {"chk_lob_worst_2", "toggled", "update_lob_highlights"},
        {"chk_lob_worst_3", "toggled", "update_lob_highlights"},
        {"chk_lob_tt_current", "toggled", "update_lob_highlights"},
        {"chk_lob_tt_target", "toggled", "update_lob_highlights"},
        {"spin_lob_tt_current", "valueChanged", "update_lob_summary_table"},
        {"spin_lob_tt_target", "valueChanged", "update_lob_summary_table"},
        {"spin_lob_recovery_rate", "valueChanged", "update_lob_summary_table"},
        {"spin_lob_headcount", "valueChanged", "update_lob_summary_table"},
        {"lob_timeline", "segmentSelected", "on_lob_segment_selected"},
        {"lob_timeline", "segmentMoved", "on_lob_segment_moved"},
        {"btn_lob_to_temp", "clicked", "move_selected_segment_to_temp"},
        {"btn_lob_from_temp", "clicked", "move_selected_segment_from_temp"},
        {"btn_lob_reset_temp", "clicked", "reset_lob_timeline"},
        {"lob_temp_list", "currentItemChanged", "on_lob_temp_item_selected"},
        {"chk_lob_preview", "toggled", "update_lob_preview_visibility"},
        {"chk_lob_timeline", "toggled", "update_lob_timeline_visibility"},
        {"spin_lob_visible_count", "valueChanged", "refresh_lob_layout_only"},
        {"lob_summary_scroll.horizontalScrollBar", "valueChanged", "on_lob_summary_scrolled"},
        {"lob_timeline.horizontalScrollBar", "valueChanged", "on_lob_timeline_scrolled"},
        {"tree", "itemSelectionChanged", "on_line_settings_tree_selection_changed"},
        {"tree", "customContextMenuRequested", "show_line_settings_tree_menu"},
        {"tree", "moved", "on_line_settings_tree_moved"},
        {"btn_load", "clicked", "click_excel_load"}, {"btn_add", "clicked", "click_excel_add"},
        {"btn_save", "clicked", "click_excel_save"}, {"btn_export", "clicked", "click_excel_export"},
        {"btn_reset", "clicked", "reset_line_settings"}, {"btn_tree_add_line", "clicked", "add_line_setting_line"},
        {"btn_tree_add_child", "clicked", "add_line_setting_child"},
        {"btn_tree_rename", "clicked", "rename_line_setting_node"},
        {"btn_tree_delete", "clicked", "delete_line_setting_node"},
        {"btn_assign_selected", "clicked", "assign_selected_line_settings_to_units"},
        {"ai_unit_status_table", "itemChanged", "on_ai_status_table_item_changed"},
        {"ai_unit_status_table", "cellDoubleClicked", "on_ai_status_table_double_clicked"},
        {"video_item", "nativeSizeChanged", "on_video_native_size_changed"},
        {"mp.player", "sourceChanged", "update_video_placeholder"},
        {"TableWidget_QOR", "cellClicked", "TableWidget_QOR_clicked"},
        {"TableWidget_QOR", "cellChanged", "TableWidget_QOR_changed"},
        {"TableWidget_QOR", "itemChanged", "TableWidget_QOR_item_changed"},
        {"TableWidget_QOR", "itemSelectionChanged", "update_selection_info"},
        {"unit_list_widget", "itemSelectionChanged", "unit_list_selection_changed"},
        {"unit_list_widget", "itemChanged", "unit_list_item_changed"},
        {"btn_unit_add", "clicked", "btn_unit_add_clicked"}, {"btn_unit_remove", "clicked", "btn_unit_remove_clicked"},
        {"btn_unit_select_all", "clicked", "toggle_all_unit_checks"}, {"btn_unit_sort", "clicked", "sort_units_by_name"},
        {"btn_unit_rename", "clicked", "btn_unit_rename_clicked"},
        {"btn_open", "clicked", "click_Open"}, {"btn_reset", "clicked", "click_Reset"},
        {"btn_load_excel", "clicked", "click_excel_load"}, {"btn_add_excel", "clicked", "click_excel_add"},
        {"btn_save_excel", "clicked", "click_excel_save"}, {"btn_export_excel", "clicked", "click_excel_export"},
        {"btn_auto_classify", "clicked", "click_auto_classify"},
        {"ai_range_widgets.btn_add", "clicked", "start_ai_range_add"},
        {"ai_range_widgets.btn_change", "clicked", "start_ai_range_change"},
        {"ai_range_widgets.btn_delete", "clicked", "delete_selected_ai_range"},
        {"ai_range_widgets.btn_toggle_all", "clicked", "toggle_all_ai_range_checks"},
        {"ai_range_widgets.btn_sort", "clicked", "sort_ai_unit_ranges"},
        {"ai_range_widgets.btn_cycle", "clicked", "start_ai_range_cycle_analysis"},
        {"ai_range_widgets.btn_analyze", "clicked", "start_ai_range_analysis"},
        {"ai_range_widgets.btn_analyze_report", "clicked", "start_ai_range_analysis_and_report"},
        {"ai_range_widgets.table", "itemSelectionChanged", "on_ai_range_table_selection_changed"},
        {"ai_range_widgets.table", "cellDoubleClicked", "on_ai_range_table_double_clicked"},
        {"ai_range_widgets.table", "itemChanged", "on_ai_range_table_item_changed"},
        {"ai_labeling_widgets.btn_add", "clicked", "add_ai_part_label"},
        {"ai_labeling_widgets.btn_change", "clicked", "change_selected_ai_part_label"},
        {"ai_labeling_widgets.btn_delete", "clicked", "delete_selected_ai_part_label"},
        {"ai_labeling_widgets.btn_toggle_all", "clicked", "toggle_all_ai_part_label_checks"},
        {"ai_labeling_widgets.btn_sort", "clicked", "sort_ai_part_labels"},
        {"ai_labeling_widgets.table", "itemSelectionChanged", "on_ai_part_label_selection_changed"},
        {"ai_labeling_widgets.table", "cellDoubleClicked", "on_ai_part_label_double_clicked"},
        {"ai_labeling_widgets.table", "itemChanged", "on_ai_part_label_item_changed"},
        {"ai_unit_status_widgets.btn_toggle_all", "clicked", "toggle_all_ai_status_checks"},
        {"ai_unit_status_widgets.btn_sort", "clicked", "sort_ai_status_units"},
        {"ai_unit_status_widgets.btn_analyze", "clicked", "start_ai_analysis"},
        {"ai_unit_status_widgets.btn_report", "clicked", "start_ai_report"},
        {"ai_unit_status_widgets.btn_analyze_report", "clicked", "start_ai_analysis_and_report"},
        {"ai_report_widgets.combo_units", "currentIndexChanged", "on_ai_report_unit_changed"},
        {"ai_video_widgets.btn_add", "clicked", "add_ai_video_paths"},
        {"ai_video_widgets.btn_delete", "clicked", "delete_selected_ai_video_paths"},
        {"ai_video_widgets.btn_mosaic", "clicked", "start_face_mosaic"},
        {"ai_video_widgets.btn_toggle_all", "clicked", "toggle_all_ai_video_checks"},
        {"ai_video_widgets.btn_sort", "clicked", "sort_ai_videos"},
        {"ai_video_widgets.table", "cellDoubleClicked", "on_ai_video_table_double_clicked"},
        {"azure_settings_widgets.btn_save", "clicked", "save_azure_settings"},
        {"azure_settings_widgets.btn_connection_test", "clicked", "test_azure_connection"},
        {"azure_settings_widgets.val_exchange_rate", "editingFinished", "on_exchange_rate_edited"},
        {"btn_play", "clicked", "clickTogglePlay"}, {"btn_stop", "clicked", "clickStop"},
        {"btn_skip_m1", "clicked", "skip"}, {"btn_skip_m01", "clicked", "skip"}, {"btn_skip_m001", "clicked", "skip"},
        {"btn_skip_p001", "clicked", "skip"}, {"btn_skip_p01", "clicked", "skip"}, {"btn_skip_p1", "clicked", "skip"},
        {"btn_mute", "clicked", "toggle_mute"}, {"vol", "valueChanged", "volumeChanged"},
        {"bar", "sliderMoved", "barChanged"},
        {"btn_toggle_area_display", "clicked", "toggle_area_display"},
        {"project_autosave_timer", "timeout", "flush_project_autosave"},
        {"lob_preview_hide_timer", "timeout", "hide_lob_preview_panel"},
        {"lob_refresh_timer", "timeout", "run_pending_lob_refresh"},
        {"window_settings_timer", "timeout", "save_app_settings"},
        {"window:F1", "activated", "handle_lob_f1_shortcut"},
        {"TableWidget_QOR:Return", "activated", "handle_table_return_shortcut"},
        {"TableWidget_QOR:Enter", "activated", "handle_table_return_shortcut"},
        {"line_settings_tab:Ctrl+Z", "activated", "undo_line_settings"},
        {"line_settings_tab:Ctrl+Y", "activated", "redo_line_settings"},
        {"line_settings_tab:Ctrl+Shift+Z", "activated", "redo_line_settings"},
    };
    // The handlers the test expects for a source and signal (one source name
    // may be on two pages).
    auto expected_for = [&](const QString &source, const QString &signal) {
        // Returns a list because a name can stand for two senders: "btn_reset" with "clicked"
        // gives both reset_line_settings and click_Reset. An empty list means that the table does
        // not know the connection.
        QStringList out;
        for (const Row &r : expected)
            if (source == QLatin1String(r.source) && signal == QLatin1String(r.signal)) out << QString::fromLatin1(r.handler);
        return out;
    };
    // Looks for one exact triple among the window's records. It shows that the connection was
    // registered; whether the signal really reaches the handler is left to the firing loop.
    auto made = [this](const QString &source, const QString &signal, const QString &handler) {
        for (const auto &r : w->wiring_records)
            if (r.source == source && r.signal == signal && r.handler == handler) return true;
        return false;
    };
    // Uses a non-fatal check, so one run reports all the missing connections and not just the
    // first.
    for (const Row &r : expected)
        EXPECT_TRUE(made(r.source, r.signal, r.handler)) << r.source << " " << r.signal << " -> " << r.handler;

    // Fire every recorded source; the probe sees the name of the handler that
    // is about to run (spelled from the method the connection calls) and
    // keeps it from running. It must be the handler this test expects for
    // that source, not the one the connection's own record names.
    QStringList reached;
    // The probe is handed the handler's name before the handler runs, and returning true holds it
    // back. That is what lets this test press buttons that would otherwise open dialogs, delete
    // rows or start jobs.
    w->wiring_probe = [&reached](const QString &h) {
        reached << h;
        return true;
    };
    for (const auto &r : w->wiring_records) {
        QObject *s = r.sender;
        ASSERT_NE(s, nullptr) << qPrintable(r.source);
        // Emptied before each trigger, so that a handler reached by an earlier record cannot make
        // this one pass.
        reached.clear();
        const QString sig = r.signal;
        if (sig == "clicked") {
            auto *b = qobject_cast<QAbstractButton *>(s);
            // click() does nothing on a disabled button, and some buttons may be disabled while no
            // project is loaded, so the button is enabled first.
            b->setEnabled(true);
            b->click();
        } else if (sig == "toggled") {
            // toggle() flips the present state whatever it is, so the signal is sent without
            // knowing whether the box starts out checked.
            qobject_cast<QAbstractButton *>(s)->toggle();
        } else if (sig == "valueChanged") {
            // setValue sends its signal only if the value changes, so the new value is worked out
            // from the present one. The types are tried in turn because spin boxes and scroll bars
            // share this signal name but have no common setter.
            if (auto *d = qobject_cast<QDoubleSpinBox *>(s)) d->setValue(d->value() + 1.0);
            else if (auto *i = qobject_cast<QSpinBox *>(s)) i->setValue(i->value() + 1);
            else if (auto *a = qobject_cast<QAbstractSlider *>(s)) {
                // A scroll bar with nothing to scroll has an empty range and would clamp the new
                // value back to the old one. With the range opened to 0 to 100, a bar at 0 goes to
                // 7 and one already at 7 goes to 8, so the value changes in either case.
                a->setRange(0, 100);
                a->setValue(a->value() == 7 ? 8 : 7);
            }
        } else if (sig == "currentChanged") {
            // Choosing the current page again would send nothing, so the target depends on where
            // the window is: from page 0 to page 5, the manual, and from any other page back to 0.
            w->tabs->setCurrentIndex(w->tabs->currentIndex() == 0 ? 5 : 0);
        } else if (sig == "splitterMoved") {
            // Qt's signals are public methods and can be sent straight from here. The arguments
            // may be arbitrary, because the probe holds the handler back before it could use them.
            emit qobject_cast<QSplitter *>(s)->splitterMoved(10, 1);
        } else if (sig == "segmentSelected") {
            emit qobject_cast<LobTimelineView *>(s)->segmentSelected({});
        } else if (sig == "segmentMoved") {
            emit qobject_cast<LobTimelineView *>(s)->segmentMoved("k", "lane", 0);
        } else if (sig == "currentItemChanged") {
            // The list may be empty, so a row is added first. Making this last row the current one
            // is then a real change of current item.
            auto *l = qobject_cast<QListWidget *>(s);
            l->addItem("x");
            l->setCurrentRow(l->count() - 1);
        } else if (sig == "itemSelectionChanged") {
            // The same signal name is declared separately by several unrelated view classes, so
            // the sender is matched against each class in turn. A view of a new class must be
            // added to this chain, or nothing is sent and the check after it fails.
            if (auto *t = qobject_cast<QTreeWidget *>(s)) emit t->itemSelectionChanged();
            else if (auto *l = qobject_cast<LineSettingsTree *>(s)) emit l->itemSelectionChanged();
            else if (auto *v = qobject_cast<WorkTableView *>(s)) emit v->itemSelectionChanged();
            else if (auto *u = qobject_cast<UnitListView *>(s)) emit u->itemSelectionChanged();
            else if (auto *a = qobject_cast<AIDataTableView *>(s)) emit a->itemSelectionChanged();
        } else if (sig == "customContextMenuRequested") {
            emit qobject_cast<QWidget *>(s)->customContextMenuRequested(QPoint());
        } else if (sig == "itemChanged") {
            // A default-made proxy is enough as the argument, since the handler that would read
            // the item is held back by the probe.
            if (auto *v = qobject_cast<WorkTableView *>(s)) emit v->itemChanged(WorkTableItemProxy());
            else if (auto *u = qobject_cast<UnitListView *>(s)) emit u->itemChanged(UnitListItemProxy());
            else if (auto *a = qobject_cast<AIDataTableView *>(s)) emit a->itemChanged(AIDataItemProxy());
        } else if (sig == "cellDoubleClicked") {
            emit qobject_cast<AIDataTableView *>(s)->cellDoubleClicked(0, 1);
        } else if (sig == "cellClicked") {
            emit qobject_cast<WorkTableView *>(s)->cellClicked(0, 0);
        } else if (sig == "cellChanged") {
            emit qobject_cast<WorkTableView *>(s)->cellChanged(0, 0);
        } else if (sig == "nativeSizeChanged") {
            emit qobject_cast<QGraphicsVideoItem *>(s)->nativeSizeChanged(QSizeF(4, 3));
        } else if (sig == "sourceChanged") {
            emit qobject_cast<qor::MediaPlayerBackend *>(s)->sourceChanged(QUrl());
        } else if (sig == "activated") {
            emit qobject_cast<QShortcut *>(s)->activated();
        } else if (sig == "timeout") {
            auto *t = qobject_cast<QTimer *>(s);
            // Overrides the timer's own interval, so that the timeout comes with the next pass of
            // the event loop and the test need not sit through the real delay.
            t->start(0);
            // The probe keeps the handler from running, so a repeating timer
            // only needs stopping once it was seen.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !reached.isEmpty(); }, 20000)) << qPrintable(r.source);
            t->stop();
        } else if (sig == "editingFinished") {
            emit qobject_cast<QLineEdit *>(s)->editingFinished();
        } else if (sig == "currentIndexChanged") {
            // Works for an empty box and a filled one. In an empty box the added entry becomes
            // current by itself and sends the signal; in a filled one the call to setCurrentIndex
            // does it.
            auto *c = qobject_cast<QComboBox *>(s);
            c->addItem("u");
            c->setCurrentIndex(c->count() - 1);
        } else if (sig == "sliderMoved") {
            emit qobject_cast<QAbstractSlider *>(s)->sliderMoved(10);
        } else if (sig == "moved") {
            // Such a record is not fired here, so for this signal the test rests on the lookup in
            // the first pass alone.
            continue;  // reported by the tree's drop handling
        } else {
            // A signal name without a branch above is a failure, not something to skip. Whoever
            // wires a new kind of signal has to add a trigger for it here.
            ADD_FAILURE() << "no trigger for " << qPrintable(sig);
            continue;
        }
        // The expected names come from the table above, not from the record being fired. A record
        // that names one handler but calls another would otherwise confirm itself.
        const QStringList want = expected_for(r.source, sig);
        ASSERT_FALSE(want.isEmpty()) << "unexpected connection " << qPrintable(r.source) << " " << qPrintable(sig);
        // One trigger can set off more than one handler, so it is enough that an expected one is
        // among those reached. For the two buttons recorded as btn_reset, want holds two names and
        // either will do.
        EXPECT_TRUE(std::any_of(reached.begin(), reached.end(), [&](const QString &h) { return want.contains(h); }))
            << qPrintable(r.source) << " " << qPrintable(sig) << " ran " << qPrintable(reached.join(','))
            << ", expected " << qPrintable(want.join('|'));
    }
}

TEST_F(MainWindowTest, TimersAndShortcutsHaveTheirKindsAndIntervals) {
    openWindow();
    struct T { QTimer *timer; int interval; };
    // These three gather bursts of changes: as single-shot timers they run once after the last
    // start. They must be idle in a newly opened window, since a running one would mean that
    // opening it had already asked for a save or a refresh.
    for (const T &t : {T{w->window_settings_timer, 300}, T{w->project_autosave_timer, 1500},
                        T{w->lob_refresh_timer, 120}}) {
        EXPECT_TRUE(t.timer->isSingleShot());
        EXPECT_EQ(t.timer->interval(), t.interval);
        EXPECT_FALSE(t.timer->isActive());
    }
    EXPECT_TRUE(w->lob_preview_hide_timer->isSingleShot());
    // Qt has separate keys for the main Return key and the Enter key of the number pad, so one
    // action needs two shortcuts. Their order in the list is fixed by the two checks that follow.
    ASSERT_EQ(w->return_shortcuts.size(), 2);
    EXPECT_EQ(w->return_shortcuts[0]->key(), QKeySequence(Qt::Key_Return));
    EXPECT_EQ(w->return_shortcuts[1]->key(), QKeySequence(Qt::Key_Enter));
    for (QShortcut *s : w->return_shortcuts) {
        // With this context the shortcut works while the table's window is active, even if the
        // table itself does not have the keyboard focus.
        EXPECT_EQ(s->context(), Qt::WindowShortcut);
        EXPECT_EQ(s->parent(), w->TableWidget_QOR);
    }
    EXPECT_EQ(w->lob_f1_shortcut->key(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(w->lob_f1_shortcut->parent(), w);
    // The shortcut belongs to the whole window, so it would answer F1 on any page. Page changes
    // switch it on and off, which is tried here in both directions.
    w->tabs->setCurrentWidget(w->lob_tab);
    EXPECT_TRUE(w->lob_f1_shortcut->isEnabled());
    w->tabs->setCurrentWidget(w->analysis_tab);
    EXPECT_FALSE(w->lob_f1_shortcut->isEnabled());
}

TEST(MainSplitterRule, SplitsByTheFormula) {
    // Stands in for the screen scaling and leaves a length as it is apart from cutting its
    // fraction, so the expected numbers do not depend on the display the test runs on.
    const auto one = [](double v) { return static_cast<int>(v); };
    struct Case { int total, left, right; };
    // The numbers fit a left share of 47 percent: 1600 gives 752, and 2085 gives 979 from 979.95.
    // At 1000 the share would be 470, but the right pane is held at 540, so 460 is left. At 900
    // both stay at 460 and 540, which is more than the total. At 2400 the left pane stops at 980
    // and the right takes the rest.
    for (const Case &c : {Case{1600, 752, 848}, Case{1000, 460, 540}, Case{900, 460, 540}, Case{2085, 979, 1106},
                          Case{2400, 980, 1420}}) {
        const auto [left, right] = qor::main_splitter_sizes_for(c.total, one);
        EXPECT_EQ(left, c.left) << c.total;
        EXPECT_EQ(right, c.right) << c.total;
    }
}

TEST_F(MainWindowTest, UserDraggedSplitterIsKeptUnlessMaximised) {
    openWindow();
    w->show();
    w->resize(1600, 900);
    settle();
    w->main_splitter->setSizes({300, 1300});
    // The splitter may adjust the requested sizes to fit its width and the panes' minimums, so
    // what it really holds is read back and used for the comparison.
    const QList<int> dragged = w->main_splitter->sizes();
    // setSizes does not send splitterMoved as a drag by hand does, so the mark that a drag leaves
    // is set directly.
    w->analysis_splitter_user_resized = true;
    w->adjust_main_splitter_sizes();
    EXPECT_EQ(w->main_splitter->sizes(), dragged);
    w->analysis_splitter_user_resized = false;
    w->adjust_main_splitter_sizes();
    // The total is the sum of the two panes, without the handle between them. A tolerance of two
    // pixels in the check allows for the splitter's own rounding.
    const int total = dragged.value(0) + dragged.value(1);
    EXPECT_NEAR(w->main_splitter->sizes().value(0),
                qor::main_splitter_sizes_for(total, [](double v) { return qor::scale_px(v); }).first, 2);

    // Maximised, the rule wins over the user's drag.
    w->main_splitter->setSizes({300, 1300});
    w->analysis_splitter_user_resized = true;
    w->showMaximized();
    // Maximising is carried out by the window system and may come later than the call, so the
    // state is waited for before the rule is tried.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMaximized(); }, 20000));
    // The splitter shares out the new width anew when the window grows, so the dragged position is
    // set once more. Otherwise the rule would start from sizes that the resize had already
    // changed.
    w->main_splitter->setSizes({300, 1300});
    w->adjust_main_splitter_sizes();
    const QList<int> sizes = w->main_splitter->sizes();
    EXPECT_NEAR(sizes.value(0),
                qor::main_splitter_sizes_for(sizes.value(0) + sizes.value(1),
                                             [](double v) { return qor::scale_px(v); })
                    .first,
                2);
    // Shows that the left pane really moved away from the dragged 300 pixels. Without it, the
    // comparison above would also pass if the rule happened to give a value near 300.
    EXPECT_GT(sizes.value(0), 300 + 10);
}

TEST(TabActionButtons, WidthRuleAndStyleChoice) {
    const auto one = [](double v) { return static_cast<int>(v); };
    // The width is the text's width plus 28, kept between 86 and 150. A text of 70 gives 98; 40
    // would give 68 and is raised to 86; 200 would give 228 and is cut to 150.
    EXPECT_EQ(qor::tab_action_button_width(70, one), 98);
    EXPECT_EQ(qor::tab_action_button_width(40, one), 86);
    EXPECT_EQ(qor::tab_action_button_width(200, one), 150);
    // The choice goes by words in the object name, whatever their case. This name holds both
    // "reset" and "save", and the result shows that "save" is looked at first.
    EXPECT_EQ(qor::tab_action_button_kind("btn_reset_and_SAVE"), "primary");
    EXPECT_EQ(qor::tab_action_button_kind("BTN_LOB_RESET"), "danger");
    EXPECT_EQ(qor::tab_action_button_kind("btn_load_excel"), "plain");

    QPushButton b("Export Excel");
    b.setObjectName("btn_export_excel");
    qor::configure_tab_action_buttons({&b}, one);
    // Measured after the button has been configured and with the button's own font, so the
    // expected width follows whatever font is then in force and not a fixed pixel count.
    const int advance = QFontMetrics(b.font()).horizontalAdvance(b.text());
    EXPECT_EQ(b.width(), std::max(86, std::min(150, advance + 28)));
    EXPECT_EQ(b.minimumHeight(), 28);
    EXPECT_EQ(b.maximumHeight(), 28);
    EXPECT_EQ(b.focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(b.property("tab_action").toString(), "plain");
}

TEST(FlowLayoutTest, WrapsAndSkipsHiddenItems) {
    QWidget host;
    // No margin and gaps of 6 pixels both ways. With chips of 40 by 20, two need 86 pixels and fit
    // into 100, while three would need 132, so the third goes to the next row.
    auto *flow = new FlowLayout(&host, 0, 6, 6);
    QList<QWidget *> chips;
    for (int i = 0; i < 4; ++i) {
        auto *c = new QWidget;
        c->setFixedSize(40, 20);
        flow->addWidget(c);
        chips << c;
    }
    // The host is never shown, so none of the chips is visible on screen. The layout has to go by
    // this explicit hide; going by visibility would drop all four.
    chips[3]->hide();
    // Two rows of 20 with a gap of 6 make 46. The height can be asked for before any geometry is
    // set.
    EXPECT_EQ(flow->heightForWidth(100), 46);
    flow->setGeometry(QRect(0, 0, 100, 46));
    EXPECT_EQ(chips[0]->geometry(), QRect(0, 0, 40, 20));
    EXPECT_EQ(chips[1]->geometry(), QRect(46, 0, 40, 20));
    EXPECT_EQ(chips[2]->geometry(), QRect(0, 26, 40, 20));
    // A hidden chip makes room for the ones after it.
    chips[1]->hide();
    flow->setGeometry(QRect(0, 0, 100, 46));
    EXPECT_EQ(chips[2]->geometry(), QRect(46, 0, 40, 20));
    // Chips 0 and 2 now share a single row, 86 pixels wide, so the height falls to 20. If the
    // hidden fourth chip were counted it would start a second row and the answer would be 46.
    EXPECT_EQ(flow->heightForWidth(100), 20);
    // A layout must answer an index past its end with null, because Qt walks through a layout's
    // items until it gets one.
    EXPECT_EQ(flow->itemAt(7), nullptr);
    EXPECT_EQ(flow->expandingDirections(), Qt::Orientations());
}

TEST_F(MainWindowTest, SwitchingWorkspaceTabsMovesTheOneWorkspace) {
    openWindow();
    settle();
    qor::WorkRow row;
    row.valid = true;
    row.work_element = "Pick";
    w->units["u1"] = {row, row};
    w->unit_order = {"u1"};
    w->current_unit = "u1";
    // The unit was put straight into the window's maps, which tells the views nothing, so the
    // table and the unit list are made to read their sources again.
    w->TableWidget_QOR->table_model->reset_source();
    w->unit_list_widget->refresh_from_source();
    ASSERT_EQ(w->TableWidget_QOR->rowCount(), 2);

    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    // There is one workspace widget, and it is moved between the two pages. Checking that the
    // other page no longer holds it shows that it was moved and not copied.
    EXPECT_TRUE(w->ai_analysis_tab->contains_workspace(w->ui));
    EXPECT_FALSE(w->analysis_tab->contains_workspace(w->ui));
    EXPECT_TRUE(w->TableWidget_QOR->isHidden());
    EXPECT_TRUE(w->table_file_toolbar_row->isHidden());
    EXPECT_FALSE(w->ai_workflow_assistant_panel->isHidden());
    EXPECT_EQ(w->unit_list_widget->columnCount(), 6);
    EXPECT_EQ(w->lbl_work_table_title->text(), QStringLiteral("Project File"));

    // The manual page takes no workspace, so the workspace stays with the page that had it last.
    // Coming from there to the analysis page must still fetch it from the AI page.
    w->tabs->setCurrentWidget(w->manual_tab_widget);
    settle();
    EXPECT_TRUE(w->ai_analysis_tab->contains_workspace(w->ui));

    w->tabs->setCurrentWidget(w->analysis_tab);
    settle();
    EXPECT_TRUE(w->analysis_tab->contains_workspace(w->ui));
    EXPECT_FALSE(w->TableWidget_QOR->isHidden());
    EXPECT_TRUE(w->ai_workflow_assistant_panel->isHidden());
    EXPECT_EQ(w->unit_list_widget->columnCount(), 4);
    EXPECT_EQ(w->lbl_work_table_title->text(), QStringLiteral("Work Table"));
    // Only the relation of the two is fixed, with the toolbar row directly above the table.
    // Putting the hidden widgets back in the wrong order would break this even though both are
    // shown again.
    const int table_at = w->analysis_right_bottom_layout->indexOf(w->TableWidget_QOR);
    EXPECT_EQ(w->analysis_right_bottom_layout->indexOf(w->table_file_toolbar_row), table_at - 1);
    EXPECT_EQ(w->current_unit, QStringLiteral("u1"));
    EXPECT_EQ(w->TableWidget_QOR->rowCount(), 2);
    // The data is read back through the view after a round trip over three pages, from the second
    // row, so both the rows and their content must have survived the moves.
    EXPECT_EQ(w->TableWidget_QOR->item(1, CWidget::COL_WORK_ELEMENT)->text(), QStringLiteral("Pick"));

    // A second mount keeps the title row's items in the same order.
    auto title_items = [this] {
        QList<QWidget *> out;
        // Spacers in the row have no widget and are left out, so the list holds just the buttons,
        // labels and other controls in their order.
        for (int i = 0; i < w->unit_list_title_layout->count(); ++i)
            if (QWidget *x = w->unit_list_title_layout->itemAt(i)->widget()) out << x;
        return out;
    };
    const auto before = title_items();
    w->configure_unit_list_buttons();
    const auto after = title_items();
    ASSERT_EQ(before.size(), after.size());
    // Widgets that carry an object name must be the same objects in the same places. Unnamed ones
    // count toward the size but are not compared one by one, so a second mount may replace them.
    for (int i = 0; i < before.size(); ++i)
        if (before[i]->objectName() != QString()) EXPECT_EQ(before[i], after[i]);
}

// Every page is part of the window from the start, shown or not: its widgets
// are the window's children before the window is first shown (so what the
// window does to all of its widgets reaches them), and shown, a page fills
// its place, styled by the window's sheet, and the keyboard enters it.
TEST_F(MainWindowTest, PagesAreChildrenOfTheWindowFromTheStart) {
    // The window is deliberately not shown yet: the ownership checks below must already hold at
    // this point, not only after a page has been opened.
    openWindow();
    QWidget *pages[] = {w->line_settings_tab, w->lob_tab, w->ai_report_tab, w->settings_tab, w->manual_tab_widget};
    for (QWidget *page : pages) {
        ASSERT_NE(page, nullptr);
        const std::string name = page->metaObject()->className();
        // A page holds exactly one item, its body. The geometry check further down relies on this,
        // as it expects that single body to fill the page.
        ASSERT_EQ(page->layout()->count(), 1) << name;
        QWidget *body = page->layout()->itemAt(0)->widget();
        ASSERT_NE(body, nullptr) << name;
        EXPECT_EQ(body->parentWidget(), page) << name;
        const QList<QWidget *> content = page->findChildren<QWidget *>();
        ASSERT_FALSE(content.isEmpty()) << name;
        // Its menus and drop-down lists are windows of their own, still owned by the window.
        const auto owned = [&](const QWidget *x) {
            // Walks up by parent and does not stop at a window's edge. isAncestorOf would say no
            // for a menu or drop-down list, which is a window of its own although this window owns
            // it.
            for (; x; x = x->parentWidget())
                if (x == w) return true;
            return false;
        };
        for (QWidget *x : content) EXPECT_TRUE(owned(x)) << name << " " << x->metaObject()->className();
    }
    // Here isAncestorOf is the right question, because it also demands that the chart lies within
    // the same window and is not merely owned by it.
    EXPECT_TRUE(w->isAncestorOf(w->lob_chart));
    EXPECT_TRUE(w->findChildren<QWidget *>().contains(w->lob_chart));

    w->resize(1400, 900);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    settle();
    // A label with no sheet of its own or above it, and no name the window's
    // sheet could draw it by, takes the window's text colour.
    auto plainly_styled = [this](const QWidget *x) {
        // Climbs from the label toward the window and gives up at the first style sheet on the
        // way, since such a sheet could set the label's colour. The window's own sheet is not
        // counted, as its effect is what is being tested.
        for (; x && x != w; x = x->parentWidget())
            if (!x->styleSheet().isEmpty()) return false;
        return x == w;
    };
    const QColor window_text(QStringLiteral("#1f2430"));
    // Counts the labels that were really compared. If the filter let none through, the loop would
    // pass without checking a colour, so at the end more than three are required.
    int plain = 0;
    for (QWidget *page : std::initializer_list<QWidget *>{w->line_settings_tab, w->lob_tab, w->ai_report_tab, w->settings_tab}) {
        const std::string name = page->metaObject()->className();
        // Clicks on its buttons leave the focus where it is, as everywhere in the window.
        for (QPushButton *b : page->findChildren<QPushButton *>()) EXPECT_EQ(b->focusPolicy(), Qt::TabFocus) << name;
        // A page that is not current is neither visible nor laid out, so it is brought to the
        // front before its geometry and focus are looked at.
        w->tabs->setCurrentWidget(page);
        settle();
        QWidget *body = page->layout()->itemAt(0)->widget();
        EXPECT_TRUE(body->isVisible()) << name;
        EXPECT_EQ(body->geometry(), page->contentsRect()) << name;
        for (QLabel *l : page->findChildren<QLabel *>()) {
            if (!plainly_styled(l) || !l->objectName().isEmpty()) continue;
            ++plain;
            EXPECT_EQ(l->palette().color(QPalette::WindowText), window_text) << name << " " << l->text().toStdString();
        }
        // Tab from the page bar goes into the page; back from the page bar, to
        // the language buttons after the page's last control.
        w->tabs->tabBar()->setFocus();
        QTest::keyClick(w->tabs->tabBar(), Qt::Key_Tab);
        EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget())) << name;
        // The first key press moved the focus into the page, so it goes back to the page bar
        // before the other direction is tried. The English button is expected because it is the
        // last of the three in the corner.
        w->tabs->tabBar()->setFocus();
        QTest::keyClick(w->tabs->tabBar(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), w->btn_en) << name;
    }
    EXPECT_GT(plain, 3);
}

// The longest legal unit name at the smallest window the program allows:
// the badge is cut short with the whole name as its tool tip, the window
// does not grow for it, and every toolbar button stays whole and inside.
TEST_F(MainWindowTest, LongestUnitNameLeavesTheTableToolbarWholeAtTheSmallestWindow) {
    openWindow();
    w->show();
    settle();
    auto show_unit = [this](const QString &name) {
        // Gives the unit one empty row, and the order list then names just this unit. The steps
        // are the same for each name, so that two windows prepared this way can be compared by
        // size.
        w->units[name] = {qor::WorkRow{}};
        w->unit_order = {name};
        w->current_unit = name;
        w->update_work_table_process_title();
        settle();
        // Asks for less than the window can be, so the layouts hold it at their minimum. A badge
        // that raised that minimum would show up as a larger window.
        w->resize(1, 1); // the layouts' minimum decides
        settle();
    };
    // A one-letter name sets the size to compare with. It has to be measured before the long name
    // is shown, in the same window and with the same steps.
    show_unit(QStringLiteral("W"));
    const QSize smallest = w->size();
    // W is among the widest letters in a proportional font, so this is a demanding name in pixels
    // as well as in its 31 characters.
    const QString name(31, QLatin1Char('W'));
    show_unit(name);
    EXPECT_EQ(w->size(), smallest);

    // On a screen narrower than the page the page scrolls: the buttons lie inside
    // the page's scrolled content.
    for (QPushButton *b : {w->btn_load_excel, w->btn_add_excel, w->btn_save_excel, w->btn_export_excel, w->btn_reset}) {
        ASSERT_TRUE(b->isVisible()) << b->objectName().toStdString();
        // The frame of reference is the content of the nearest scroll area around the button, or
        // the window itself if there is none. Measured against the visible part, a button merely
        // scrolled out of sight would count as cut off.
        QWidget *page = w;
        for (QWidget *p = b->parentWidget(); p; p = p->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(p)) {
                page = scroll->widget();
                break;
            }
        const QRect r(b->mapTo(page, QPoint(0, 0)), b->size());
        EXPECT_TRUE(page->rect().contains(r)) << b->objectName().toStdString() << " at "
                                              << r.x() << ".." << r.right() << " of " << page->width();
        // Whole: at the width fitted to its text, which fits.
        EXPECT_EQ(b->width(), b->minimumWidth()) << b->objectName().toStdString();
        // Compares the text's width in the button's own font with the button's width, so a longer
        // label fails here even if the button has kept its minimum.
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << b->objectName().toStdString();
    }
    const auto *badge = w->lbl_work_table_process;
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->toolTip(), name);
    // The character is the single ellipsis sign, not three full stops. It shows that the name was
    // shortened on purpose and not just clipped at the badge's edge.
    EXPECT_TRUE(badge->text().endsWith(QChar(0x2026))) << badge->text().toStdString();
    EXPECT_LE(badge->fontMetrics().horizontalAdvance(badge->text()), badge->contentsRect().width());

    // In a window of the usual size a name that fits is shown whole.
    show_unit(QStringLiteral("Press"));
    w->resize(1600, 900);
    settle();
    EXPECT_EQ(badge->text(), QStringLiteral("Press"));
    EXPECT_EQ(badge->toolTip(), QStringLiteral("Press"));
}

namespace {
// The first object under root, in the accessibility tree, whose accessible
// name is `name`; table cells count by their own interface.
QAccessibleInterface *find_accessible(QAccessibleInterface *root, const QString &name,
                                      std::optional<QAccessible::Role> role = std::nullopt, int depth = 0) {
    // A child may come back as null, which ends that branch. The depth limit keeps the search
    // finite even if the tree should lead back into itself.
    if (!root || depth > 60) return nullptr;
    // The object itself is tested before its children, so an outer object wins over an inner one
    // of the same name. The optional role narrows the search where a name alone could fit several
    // kinds of object.
    if (root->text(QAccessible::Name) == name && (!role || root->role() == *role)) return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface *hit = find_accessible(root->child(i), name, role, depth + 1)) return hit;
    return nullptr;
}
} // namespace

// Buttons that show only an icon or a symbol, and the unit list's cells, are
// found by their accessible names, as a screen reader finds them.
TEST_F(MainWindowTest, IconButtonsAndUnitCellsAreFoundByAccessibleName) {
    openWindow();
    w->units["Press"] = {qor::WorkRow{}};
    w->unit_order = {"Press"};
    w->current_unit = "Press";
    w->show();
    w->resize(1600, 900);
    // The unit was entered directly into the maps, so the list has to be refreshed for its cells
    // to exist before the search for them.
    w->refresh_unit_list(QStringLiteral("Press"));
    settle();
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(root, nullptr);
    // Symbols and icons only: each is named by its tool tip, and follows it.
    EXPECT_EQ(w->btn_play->toolTip(), QStringLiteral("Play / Pause"));
    // The tool tip is changed after the button was set up, and the loop then searches by the new
    // text. A name copied once at construction would not be found.
    w->btn_mute->setToolTip(QStringLiteral("Unmute"));
    // (Help buttons are named after their topic instead; the accessibility tests check them.)
    for (QPushButton *b : {w->btn_stop, w->btn_play, w->btn_mute, w->btn_unit_remove}) {
        const QString tip = b->toolTip();
        ASSERT_FALSE(tip.isEmpty()) << b->objectName().toStdString();
        QAccessibleInterface *hit = find_accessible(root, tip);
        ASSERT_NE(hit, nullptr) << tip.toStdString();
        // Finding the name is not enough, since another object could carry it. The hit must belong
        // to this very button and present itself as a button.
        EXPECT_EQ(hit->object(), b) << tip.toStdString();
        EXPECT_EQ(hit->role(), QAccessible::Button) << tip.toStdString();
    }
    // Title-row buttons squeezed to their icons keep their texts as names.
    w->unit_list_title_row->resize(40, w->unit_list_title_row->height());
    w->fit_unit_list_title_row();
    for (QPushButton *b : {w->btn_unit_sort, w->btn_unit_select_all}) {
        ASSERT_TRUE(b->text().isEmpty()) << b->objectName().toStdString();
        // With the visible text gone, the full wording is taken from the property that holds it,
        // and the accessible name must match it.
        const QString full = b->property("qor_full_text").toString();
        QAccessibleInterface *hit = find_accessible(QAccessible::queryAccessibleInterface(w->unit_list_title_row), full);
        ASSERT_NE(hit, nullptr) << full.toStdString();
        EXPECT_EQ(hit->object(), b) << full.toStdString();
    }

    // The unit's name cell and its number cell.
    for (const QString &cell_name : {QStringLiteral("Press"), QStringLiteral("1")}) {
        // The role is given because a name as short as "1" could also belong to something other
        // than a cell.
        QAccessibleInterface *cell =
            find_accessible(QAccessible::queryAccessibleInterface(w->unit_list_widget), cell_name, QAccessible::Cell);
        EXPECT_NE(cell, nullptr) << cell_name.toStdString();
    }
    // The area reset button on the cycle cell shows an icon only.
    auto *cycle = qobject_cast<UnitCycleClassifyCellWidget *>(
        w->unit_list_widget->indexWidget(w->unit_list_widget->model()->index(0, 2)));
    ASSERT_NE(cycle, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(cycle->reset_button)->text(QAccessible::Name),
              QStringLiteral("Reset work area to full screen"));
}

// Writes a copy of the form in which one object has another name, and returns its path. The widget
// or layout itself stays in place, so the form is still well formed and just the lookup by name
// can fail. Each call with the same directory overwrites the last copy.
QString write_form_without(const QString &dir, const QString &member) {
    const CWidget::ResourceOverrides keep = CWidget::resource_overrides();
    // The overrides are set aside while the source form is read. Otherwise a second call would
    // start from the copy made by the first and remove two members instead of one. They are put
    // back right after.
    CWidget::resource_overrides() = {};
    QString form = QString::fromUtf8(qortest::readFile(CWidget::form_file_path()));
    CWidget::resource_overrides() = keep;
    // The name is matched together with its quotes, so "view" does not also rename an object whose
    // name merely begins or ends with it.
    form.replace(QStringLiteral("name=\"%1\"").arg(member), QStringLiteral("name=\"%1_gone\"").arg(member));
    const QString path = dir + "/form.ui";
    qortest::writeFile(path, form.toUtf8());
    return path;
}

TEST_F(MainWindowTest, MissingRequiredMemberOrStyleSheetStopsConstruction) {
    for (const char *member : {"btn_stop", "verticalLayout_4", "view", "label_2"}) {
        CWidget::resource_overrides().form_path = write_form_without(dirs.root.path(), member);
        try {
            CWidget broken;
            ADD_FAILURE() << "constructed without " << member;
        } catch (const WindowConstructionError &e) {
            // The message must name the member, so that whoever sees the failure knows which
            // object the form lacks.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(member)) << e.what();
        }
    }
    // Drops the altered form, so that the missing style sheet is the one thing wrong in the last
    // construction.
    CWidget::resource_overrides() = {};
    CWidget::resource_overrides().style_path = dirs.root.path() + "/missing.qss";
    EXPECT_THROW(CWidget broken, WindowConstructionError);
    EXPECT_TRUE(files_below(dirs.appDir()).isEmpty());
}

// The real start-up with a broken form or style sheet: console text, an
// error-log entry and a failure status.
TEST_F(MainWindowTest, StartupFailureIsLoggedAndEndsWithFailureStatus) {
    // Start-up is run as a separate process, because its exit status and console output are part
    // of what is checked.
    const QString helper = QCoreApplication::applicationDirPath() + "/helper_window_shot";
    if (!QFileInfo::exists(helper)) GTEST_SKIP() << "helper not built";
    struct Case { QString form, style, console; };
    const QString missing_form = dirs.root.path() + "/nowhere/main_window.ui";
    const QString no_member = write_form_without(dirs.root.path(), "btn_play");
    for (const Case &c : {Case{missing_form, QString(), "Cannot open: " + missing_form},
                          Case{no_member, QString(), QString()},
                          Case{QString(), dirs.root.path() + "/missing.qss", QString()}}) {
        const QString app = dirs.root.path() + "/run_app", user = dirs.root.path() + "/run_user";
        // Both directories are removed before each case, so a log left by the case before cannot
        // satisfy the check. Just the app directory is made again; the log is read from the user
        // directory, so the failing start-up has to create that itself.
        QDir(app).removeRecursively();
        QDir(user).removeRecursively();
        QDir().mkpath(app);
        QProcess p;
        // The child needs the normal environment to find its libraries, so the overrides are added
        // to a copy of it. The offscreen platform lets it run without a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QOR_TEST_APP_DIR", app);
        env.insert("QOR_TEST_USER_DIR", user);
        env.insert("QOR_TEST_FORM_PATH", c.form);
        env.insert("QOR_TEST_STYLE_PATH", c.style);
        p.setProcessEnvironment(env);
        p.start(helper, {"start"});
        ASSERT_TRUE(p.waitForFinished(60000));
        // A failed start must be visible to whatever launched the program, so any non-zero status
        // is accepted and no particular value is asked for.
        EXPECT_NE(p.exitCode(), 0) << qPrintable(c.form) << qPrintable(c.style);
        if (!c.console.isEmpty())
            EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(c.console));
        const QString log = QString::fromUtf8(qortest::readFile(user + "/error_log.txt"));
        EXPECT_TRUE(log.contains("--- Unhandled exception")) << qPrintable(log);
    }
}

} // namespace

// One rule for a close while a job runs, whatever the job: it is refused with
// the word that a task still runs, while the work runs and while the window
// takes its result (the box telling the result is open); the call that
// started the job has returned by then. Once the job has ended, the close
// goes on to its question.
TEST_F(MainWindowTest, CloseDuringAnyJobIsRefusedWithAWordUntilTheJobHasEnded) {
    openWindow();
    settle();
    w->show();
    QTemporaryDir dir;
    // A light square moves two pixels to the right with each picture: it starts at x 20, reaches
    // 78 at picture 29 and jumps back to 20 at picture 30. This gives the motion job pictures that
    // differ from one to the next.
    const QString clip = qortest::writeVideo(dir, QStringLiteral("clip"), 150, [](int i, cv::Mat &m) {
        cv::rectangle(m, cv::Rect(20 + (i % 30) * 2, 40, 30, 30), cv::Scalar(220, 220, 220), cv::FILLED);
    });
    ASSERT_FALSE(clip.isEmpty());
    const QString unit = QStringLiteral("Press");
    qor::WorkRow row;
    row.unit = unit;
    row.cycle = 1;
    row.end = row.interval = 2.5;
    w->units.insert(unit, {row});
    // Order, video path and rotation are filled in under the same unit name as the rows, so that
    // the jobs below find a complete unit.
    w->unit_order = {unit};
    w->Video_paths.insert(unit, clip);
    w->Video_rotations.insert(unit, 0);
    w->current_unit = unit;
    w->refresh_unit_list(unit);
    const QString project = dir.filePath(QStringLiteral("p.qor"));
    const QString book = dir.filePath(QStringLiteral("b.xlsx"));
    // The project and the workbook are written before the loop, since the two loading jobs read
    // them. They are made without a gate, so they run straight through.
    ASSERT_TRUE(qortest::saveProject(w, project));
    ASSERT_TRUE(qortest::exportExcel(w, book));

    const QString still_running =
        QStringLiteral("A background task is still running. Wait for it to finish, then close the app.");
    struct Case {
        const char *job;
        const char *result_title;
        bool asks_first;  // a question answered Yes before the job starts
        std::function<void(std::function<void()> ended)> start;
    };
    // Adapts a command that reports success or failure to the plain callback that the cases share.
    // The flag is dropped because the test asks when a job has ended, and the title of the result
    // box tells how.
    const auto command = [](std::function<void(qor::CommandDone)> run) {
        return [run](std::function<void()> ended) { run([ended](bool) { ended(); }); };
    };
    const std::vector<Case> cases = {
        {"excel export", "Save Complete", false,
         command([&](qor::CommandDone d) { w->save_excel_to_path(dir.filePath(QStringLiteral("out.xlsx")), d); })},
        {"project save", "Project Saved", false, command([&](qor::CommandDone d) { w->save_project_to_path(project, d); })},
        {"project save", "Project Saved", false,
         command([&](qor::CommandDone d) { w->save_project_to_path(dir.filePath(QStringLiteral("p.zip")), d); })},
        {"project load", "Project Loaded", true, command([&](qor::CommandDone d) { w->load_project_file(project, false, d); })},
        {"data file read", "Project Data Load Complete", true,
         command([&](qor::CommandDone d) { w->load_data_files({book}, d); })},
        {"auto classify", "Auto Motion Classify", true,
         [&](std::function<void()> ended) {
             // The loading jobs before this one have put other data into the window, so the unit
             // is selected again before the classification is started on it.
             w->current_unit = unit;
             w->refresh_unit_list(unit);
             w->click_auto_classify();
             // Its end: the run's flag goes once the window has its result.
             auto *poll = new QTimer(w);
             QObject::connect(poll, &QTimer::timeout, [this, poll, ended] {
                 // This job is started by a click handler that takes no callback, so its running
                 // flag is polled instead. The timer is released with deleteLater because it is
                 // being deleted from within its own signal.
                 if (w->analysis_controller->auto_classify_running()) return;
                 poll->deleteLater();
                 ended();
             });
             poll->start(5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.job);
        // Holds the job of this name at a known point: waiting turns true once the job has got
        // there, and it goes on when released is set. Without this a quick job could end before
        // the close is tried.
        qortest::WorkerGate gate(QString::fromLatin1(c.job));
        // The answer has to be queued before the job is started, because its question may be asked
        // during the call itself.
        if (c.asks_first) prompter->buttons.push_back(QMessageBox::Yes);
        // Starts as true so that the check after the job fails if the result box never appears;
        // the callback below is what can turn it to false.
        bool closed_at_box = true;
        QString said_at_box;
        // Runs while the result box is being told and tries to close the window from there. That
        // close raises a message of its own, which comes through here again and is passed over
        // because its title is not the result's.
        prompter->onMessage = [&](const ScriptedPrompter::Asked &a) {
            if (a.icon == Prompter::Icon::Question || a.title != QString::fromLatin1(c.result_title)) return;
            // The count is taken before the close, so that a text is noted only if the close
            // really asked or said something new.
            const size_t asked = prompter->asked.size();
            closed_at_box = w->close();
            if (prompter->asked.size() > asked) said_at_box = prompter->asked.back().text;
        };
        bool ended = false;
        c.start([&ended] { ended = true; });
        // The call must return while its job is still held back; otherwise the window would be
        // blocked for as long as the job takes.
        EXPECT_FALSE(ended) << "the call waited for its job";
        QOR_WAIT_VERIFY(gate.waiting, 60000);

        const size_t asked = prompter->asked.size();
        EXPECT_FALSE(w->close());
        // A close that is refused in silence would look like a program that does not respond, so
        // exactly one new message is required, and the next line checks its words.
        ASSERT_EQ(prompter->asked.size(), asked + 1) << "the close was dropped without a word";
        EXPECT_EQ(prompter->asked.back().text, still_running);

        // From here the job runs to its end, and the result box, with the second attempt to close,
        // comes up during the wait that follows.
        gate.released = true;
        QOR_WAIT_VERIFY(ended, 120000);
        EXPECT_FALSE(closed_at_box);
        EXPECT_EQ(said_at_box, still_running);
        // The callback refers to variables of this round, so it is removed before they go out of
        // scope, and before the last close below asks its question.
        prompter->onMessage = nullptr;
        EXPECT_TRUE(w->isVisible());

        // Ended: the close asks its question; No keeps the window.
        prompter->buttons.push_back(QMessageBox::No);
        // The close fails here too, but for another reason: the question was answered with No. The
        // text checked next tells this apart from a refusal because of a running job, and the
        // window stays open for the next case.
        EXPECT_FALSE(w->close());
        EXPECT_EQ(prompter->asked.back().text, QStringLiteral("Are you sure you want to quit?"));
    }
}
