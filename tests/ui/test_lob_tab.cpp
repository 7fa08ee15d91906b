// The LOB tab in the main window: the refresh from the unit store and its
// coalescing, moves on the timeline with the mouse, undo and redo, the
// summary display, the project round trip of the arrangement, and the
// painted chart and group header.
#include "app/controllers/analysis_controller.h"
#include "app/controllers/background_job.h"
#include "app/media_player.h"
#include "app/services/excel_service.h"
#include "app/i18n.h"
#include "app/media_player_fake.h"
#include "app/models/project_state.h"
#include "app/models/shown_text.h"
#include "app/services/project_db_service.h"
#include "app/ui/lob_views.h"
#include "app/ui/work_table_view.h"
#include "app/vidwork/stream_info.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QScrollArea>
#include <QTimer>
#include <QTest>
#include <QThread>
#include <QMediaPlayer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

using qor::LobSegment;
using qor::WorkRow;
using qor::WorkRows;

namespace {

constexpr int kWaitMs = 20000;

WorkRow row(const QString &unit, double start, double end, const QString &type, const QString &element) {
    WorkRow r;
    r.unit = unit;
    r.cycle = 1;
    r.start = start;
    r.end = end;
    r.interval = end - start;
    r.type = type;
    r.work_element = element;
    r.unit_motion = QStringLiteral("m");
    r.valid = true;
    return r;
}

class LobTab : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        ASSERT_FALSE(w->is_initializing);
    }

    // A: 2 + 3 s, B: 4 s, C: 1 s.
    void fill() {
        w->units.insert("A", {row("A", 0, 2, "VA", "a<b>&1'"), row("A", 2, 5, "NVA", "a2")});
        w->units.insert("B", {row("B", 0, 4, "VA", "b1")});
        w->units.insert("C", {row("C", 0, 1, "BVA", "c1")});
        w->unit_order = {"A", "B", "C"};
        w->current_unit = "A";
        w->invalidate_lob_cache();
    }
    void enter_lob_tab() {
        w->tabs->setCurrentWidget(w->lob_tab);
        QCoreApplication::processEvents();
    }
    // The window shown at a size where every LOB panel has room, on the LOB tab.
    void show_lob_tab() {
        w->resize(1400, 900);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        enter_lob_tab();
    }
    // The tab shown over these lanes, refreshed and painted.
    void show_lanes(const QStringList &order) {
        w->unit_order = order;
        w->current_unit = order.front();
        w->invalidate_lob_cache();
        ASSERT_NO_FATAL_FAILURE(show_lob_tab());
        w->refresh_lob_tab(true);
        QCoreApplication::processEvents();
    }
    QStringList lane(const QString &name) const { return w->lob_model.lob_lane_segments.value(name); }
    QString key_of(const QString &unit, int index) const { return lane(unit).value(index); }
    QString file(const QString &name) const { return QDir(dirs.root.path()).filePath(name); }

    // Unit A's video is a real file, 4 s at 10 fps, 160 x 120, and the LOB
    // tab is shown with it.
    void show_lob_tab_with_real_video(const QString &name) {
        const QString path = file(name);
        ASSERT_TRUE(qortest::runFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4",
                                        "-pix_fmt", "yuv420p", "-c:v", "libx264", path}));
        fill();
        w->Video_paths.insert("A", path);
        w->invalidate_lob_cache();
        ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    }
};

void send_mouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// Presses a box's centre, moves by `delta` in small steps and releases.
void drag_box(LobTimelineView *view, LobSegmentItem *item, QPoint delta) {
    const QPoint from = view->mapFromScene(item->mapToScene(item->rect().center()));
    QWidget *vp = view->viewport();
    send_mouse(vp, QEvent::MouseButtonPress, from, Qt::LeftButton);
    const int steps = 4;
    for (int i = 1; i <= steps; ++i)
        send_mouse(vp, QEvent::MouseMove, from + delta * i / steps, Qt::LeftButton);
    send_mouse(vp, QEvent::MouseButtonRelease, from + delta, Qt::NoButton);
}

TEST_F(LobTab, RefreshShowsTheLinesOfBalanceAndCoalescesOnTheTabOnly) {
    fill();
    w->tabs->setCurrentIndex(0);
    ASSERT_NE(w->tabs->currentWidget(), w->lob_tab);

    // Edits of the work table elsewhere only mark the display stale.
    w->dataupdate();
    QTimer *timer = w->lob_refresh_timer;
    QSignalSpy fired(timer, &QTimer::timeout);
    WorkTableModel *cells = w->TableWidget_QOR->table_model;
    auto edit_ten_times = [&](const QString &stem) {
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(cells->setData(cells->index(1, qor::COL_WORK_ELEMENT), stem + QString::number(i)));
    };
    const int before = w->lob_full_refresh_count;
    edit_ten_times("x");
    EXPECT_FALSE(timer->isActive());
    QCoreApplication::processEvents();
    EXPECT_EQ(w->lob_full_refresh_count, before);
    EXPECT_TRUE(w->lob_dirty);

    enter_lob_tab();
    QOR_WAIT_VERIFY(w->lob_full_refresh_count > before, kWaitMs);
    EXPECT_FALSE(w->lob_dirty);
    EXPECT_EQ(lane("A").size(), 2);
    EXPECT_EQ(lane("B").size(), 1);
    EXPECT_TRUE(lane("Temp").isEmpty());

    QTableWidget *t = w->lob_summary_table;
    ASSERT_EQ(t->columnCount(), 3);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), "A");
    EXPECT_EQ(t->item(0, 0)->text(), "5.0");  // total
    EXPECT_EQ(t->item(1, 0)->text(), "2.0");  // VA
    EXPECT_EQ(t->item(3, 0)->text(), "3.0");  // NVA
    EXPECT_EQ(t->item(2, 2)->text(), "1.0");  // C's BVA
    // Worst1 is A: its column is bold in the rank's text colour.
    EXPECT_TRUE(t->item(0, 0)->font().bold());
    EXPECT_EQ(t->item(0, 0)->foreground().color(), QColor("#b91c1c"));
    EXPECT_EQ(w->lob_chart->rows.size(), 3u);
    EXPECT_EQ(w->lob_timeline->items.size(), 4);
    EXPECT_EQ(w->lob_timeline->items.value(key_of("A", 1))->label_item->text, "x9\nm");

    // Ten edits on the tab start the 120 ms wait once; it gives one rebuild
    // that shows the last edit.
    const int entered = w->lob_full_refresh_count;
    edit_ten_times("y");
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 120);
    EXPECT_EQ(w->lob_full_refresh_count, entered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.count() >= 1; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(fired.count(), 1);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(w->lob_full_refresh_count, entered + 1);
    EXPECT_EQ(w->lob_timeline->items.value(key_of("A", 1))->label_item->text, "y9\nm");

    // A request during a load is dropped.
    w->defer_lob_refresh = true;
    w->schedule_lob_refresh(0);
    EXPECT_FALSE(w->pending_lob_refresh);
    w->defer_lob_refresh = false;
}

TEST_F(LobTab, AHiddenTimelineLetsTheTabGoIdle) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    // True once 50 turns of the loop in a row run no layout pass. A hidden
    // timeline used to ask for another pass from each pass, two turns apart,
    // for ever; the tab's own timers end within a second.
    const auto goes_idle = [this] {
        QElapsedTimer limit;
        limit.start();
        int quiet = 0;
        while (limit.elapsed() < 15000) {
            const int before = w->lob_layout_pass_count;
            QTest::qWait(2);
            quiet = w->lob_layout_pass_count == before ? quiet + 1 : 0;
            if (quiet >= 50) return true;
        }
        return false;
    };
    w->chk_lob_timeline->setChecked(false);
    w->refresh_lob_tab(true);
    EXPECT_TRUE(goes_idle());
    EXPECT_TRUE(w->lob_bottom_splitter->isHidden());

    w->chk_lob_timeline->setChecked(true);
    EXPECT_TRUE(goes_idle());
    EXPECT_FALSE(w->lob_bottom_splitter->isHidden());
}

TEST_F(LobTab, MetricCardsFollowTheInputsInEachLanguage) {
    fill();
    enter_lob_tab();
    const auto &vals = w->lob_tab->context.lob_baseline_metric_values;
    const auto &caps = w->lob_tab->context.lob_baseline_metric_labels;
    // Worst 5.0 s, average (5 + 4 + 1) / 3; recovery 85.
    EXPECT_EQ(vals.value("worst")[0]->text(), "3");
    EXPECT_EQ(vals.value("worst")[1]->text(), "66.7%");
    EXPECT_EQ(vals.value("worst")[2]->text(), "5.0s");
    EXPECT_EQ(vals.value("worst")[3]->text(), "612");
    // The empty T/Time inputs take the worst total once.
    EXPECT_DOUBLE_EQ(w->spin_lob_tt_current->value(), 5.0);
    w->spin_lob_tt_target->setValue(10.0);
    EXPECT_EQ(vals.value("target")[1]->text(), "33.3%");
    EXPECT_EQ(vals.value("target")[3]->text(), "306");
    w->current_lang = "Korean";
    w->render_lob_summary_stats(w->lob_model.get_lob_summary_rows(w->unit_order));
    EXPECT_EQ(caps.value("target")[0]->text(), QString::fromUtf8("공정"));
    EXPECT_EQ(vals.value("target")[0]->text(), QString::fromUtf8("3개"));
    EXPECT_EQ(vals.value("target")[2]->text(), QString::fromUtf8("10.0초"));
    EXPECT_EQ(vals.value("target")[3]->text(), QString::fromUtf8("306대"));
    w->current_lang = "English";
}

// Counts the layout requests a widget receives.
class LayoutRequests : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

TEST_F(LobTab, AMetricValueOfTheSameSizeLaysNothingOutAgainAndALongerOneGrowsItsCard) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    QWidget *row = qor::widget_of<QWidget>(w->lob_widgets, "lob_summary_stats_row");
    ASSERT_NE(row, nullptr);
    QLabel *value = w->lob_tab->context.lob_baseline_metric_values.value("worst")[1];
    QWidget *card = value->parentWidget();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Shown, the card holds its texts.
    EXPECT_GE(card->contentsRect().width(), value->sizeHint().width());
    LayoutRequests requests;
    row->installEventFilter(&requests);
    ASSERT_EQ(value->text(), "66.7%");
    value->setText("55.5%");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(requests.count, 0);
    const int narrow = card->width();
    value->setText("1234567.8%");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_GT(card->width(), narrow);
    EXPECT_GE(requests.count, 1);
}

TEST_F(LobTab, HighlightsThatLeaveTheTTimeRangeAsItIsLayNothingOut) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QWidget *panel = w->spin_lob_tt_target->parentWidget();
    LayoutRequests requests;
    panel->installEventFilter(&requests);
    w->update_lob_highlights();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(w->spin_lob_tt_target->maximum(), 9999.0);
}

TEST_F(LobTab, DragOnTheTimelineMovesAndUndoRedoFollow) {
    fill();
    w->resize(1600, 1000);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    enter_lob_tab();
    w->refresh_lob_tab(true);
    LobTimelineView *view = w->lob_timeline;
    QSignalSpy moved(view, &LobTimelineView::segmentMoved);
    const QString a0 = key_of("A", 0);
    ASSERT_TRUE(view->items.contains(a0));

    // Under 3 px the box snaps back; the press still selects it.
    LobSegmentItem *item = view->items.value(a0);
    const QPointF start_pos = item->pos();
    drag_box(view, item, QPoint(2, 0));
    QCoreApplication::processEvents();
    // A rebuild of the scene since (the tab settling) gives the boxes out anew.
    ASSERT_TRUE(view->items.contains(a0));
    EXPECT_EQ(view->items.value(a0)->pos(), start_pos);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(w->lob_model.lob_selected_key, a0);
    auto *info = qor::widget_of<QLabel>(w->lob_widgets, "lbl_lob_timeline_info");
    EXPECT_TRUE(info->text().contains("a&lt;b&gt;&amp;1&#x27;"));

    // Onto lane B below its box: the end of B.
    w->project_dirty = false;
    drag_box(view, view->items.value(a0), QPoint(view->lane_width, 200));
    QOR_WAIT_COMPARE(moved.count(), 1, kWaitMs);
    EXPECT_EQ(moved[0][1].toString(), "B");
    EXPECT_EQ(moved[0][2].toInt(), 1);
    QOR_WAIT_COMPARE(lane("B").size(), 2, kWaitMs);
    EXPECT_EQ(lane("B").last(), a0);
    EXPECT_TRUE(w->project_dirty);
    EXPECT_EQ(w->lob_summary_table->item(0, 1)->text(), "6.0");
    EXPECT_EQ(w->lob_chart->highlight_specs.front().label, "B");  // the ranking follows

    // Above B's first box: index 0.
    const QString a1 = key_of("A", 0);
    LobSegmentItem *box = view->items.value(a1);
    const QPointF b_top = view->items.value(lane("B").first())->mapToScene(QPointF(0, 0));
    const QPointF here = box->mapToScene(box->rect().center());
    drag_box(view, box, QPoint(view->lane_width, int(b_top.y() - here.y()) - 20));
    QOR_WAIT_COMPARE(lane("B").size(), 3, kWaitMs);
    EXPECT_EQ(lane("B").first(), a1);

    // Onto Temp with the button, then the keys walk back.
    w->lob_model.lob_selected_key = key_of("B", 1);
    const QString parked = *w->lob_model.lob_selected_key;
    w->move_selected_segment_to_temp();
    EXPECT_EQ(lane("Temp"), QStringList{parked});
    ASSERT_EQ(w->lob_temp_list->count(), 1);
    EXPECT_EQ(w->lob_temp_list->item(0)->data(Qt::UserRole).toString(), parked);

    view->setFocus();
    w->project_dirty = false;
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QOR_WAIT_VERIFY(lane("Temp").isEmpty(), kWaitMs);
    EXPECT_TRUE(w->project_dirty);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QOR_WAIT_COMPARE(lane("A"), QStringList{a1}, kWaitMs);
    QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
    QOR_WAIT_COMPARE(lane("B").first(), a1, kWaitMs);
    QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
    QOR_WAIT_COMPARE(lane("Temp"), QStringList{parked}, kWaitMs);

    // Reset timeline asks, records a step and puts every segment home.
    prompter->buttons.push_back(QMessageBox::Yes);
    w->reset_lob_timeline();
    EXPECT_EQ(lane("A").size(), 2);
    EXPECT_TRUE(lane("Temp").isEmpty());
    w->undo_lob_action();
    EXPECT_EQ(lane("Temp"), QStringList{parked});
}

// The "Current Unit" the selection info shows.
QString info_current_unit(CWidget *w) {
    auto *info = qor::widget_of<QLabel>(w->lob_widgets, "lbl_lob_timeline_info");
    static const QRegularExpression re(QStringLiteral("Current Unit</div><div style=\"[^\"]*\">([^<]*)</div>"));
    const auto m = re.match(info ? info->text() : QString());
    return m.hasMatch() ? m.captured(1) : QStringLiteral("(none)");
}

// The selection info names the lane its segment sits on: after a drag onto
// another unit, after undo and redo, and after To Temp.
TEST_F(LobTab, SelectionInfoFollowsTheSegmentThroughMovesAndUndo) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    w->refresh_lob_tab(true);
    QCoreApplication::processEvents();
    LobTimelineView *view = w->lob_timeline;
    const QString a0 = key_of("A", 0);
    ASSERT_TRUE(view->items.contains(a0));
    drag_box(view, view->items.value(a0), QPoint(view->lane_width, 200));
    QOR_WAIT_VERIFY(lane("B").contains(a0), kWaitMs);
    ASSERT_EQ(w->lob_model.lob_selected_key, a0);
    EXPECT_EQ(info_current_unit(w), "B");

    view->setFocus();
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QOR_WAIT_VERIFY(lane("A").contains(a0), kWaitMs);
    EXPECT_EQ(info_current_unit(w), "A");
    QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
    QOR_WAIT_VERIFY(lane("B").contains(a0), kWaitMs);
    EXPECT_EQ(info_current_unit(w), "B");

    w->move_selected_segment_to_temp();
    EXPECT_EQ(info_current_unit(w), "Temp");
    w->move_selected_segment_from_temp();
    EXPECT_EQ(info_current_unit(w), "A");
}

// The selection info of a selected segment takes the captions of a new
// language at the switch, not at the next selection; with nothing selected it
// shows the prompt of the new language.
TEST_F(LobTab, SelectionInfoCaptionsFollowALanguageSwitch) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    w->refresh_lob_tab(true);
    QCoreApplication::processEvents();
    auto *info = qor::widget_of<QLabel>(w->lob_widgets, "lbl_lob_timeline_info");
    ASSERT_NE(info, nullptr);
    w->on_lob_segment_selected(QVariantMap{{"key", key_of("A", 0)}});
    ASSERT_TRUE(info->text().contains("Original Unit"));
    for (const QString &language : {qor::i18n::kKorean, qor::i18n::kChinese, qor::i18n::kEnglish}) {
        w->change_language(language);
        for (const char *key : {"lob_selected_info_title", "lob_selected_before", "lob_selected_after",
                                "lob_selected_cycles", "lob_selected_work_element", "lob_selected_unit_motion"}) {
            const QString caption = qor::i18n::tr_ui_in(language, QString::fromLatin1(key), QString());
            ASSERT_FALSE(caption.isEmpty()) << key;
            EXPECT_TRUE(info->text().contains(caption.toHtmlEscaped()))
                << language.toStdString() << ' ' << key << ": " << info->text().toStdString();
        }
        if (language != qor::i18n::kEnglish) EXPECT_FALSE(info->text().contains("Original Unit"));
    }
    w->lob_model.lob_selected_key.reset();
    w->change_language(qor::i18n::kKorean);
    EXPECT_EQ(info->text(), qor::i18n::tr_ui_in(qor::i18n::kKorean, "lbl_lob_timeline_info_default", QString()));
    w->change_language(qor::i18n::kEnglish);
}

// Without lanes the timeline's own text takes the new language at the switch.
TEST_F(LobTab, TheEmptyTimelineSaysSoInTheNewLanguage) {
    w->units.clear();
    w->unit_order.clear();
    w->invalidate_lob_cache();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    w->refresh_lob_tab(true);
    QCoreApplication::processEvents();
    auto scene_text = [this] {
        QString text;
        for (QGraphicsItem *item : w->lob_timeline->scene()->items())
            if (auto *t = dynamic_cast<QGraphicsTextItem *>(item)) text += t->toPlainText();
        return text;
    };
    for (const QString &language : {qor::i18n::kKorean, qor::i18n::kChinese, qor::i18n::kEnglish}) {
        w->change_language(language);
        EXPECT_EQ(scene_text(), qor::i18n::tr_ui_in(language, "lob_empty", QString())) << language.toStdString();
    }
}

// The row titles of the summary table are written whole in a larger font and
// in every language, and the chart's and the timeline's lanes begin where the
// title column ends, under the table's first column.
TEST_F(LobTab, RowTitlesStayWholeInALargerFontAndTheLanesFollowTheirColumn) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    const QFont normal = w->font();
    QFont big = normal;
    big.setPointSizeF(normal.pointSizeF() * 1.4);
    w->setFont(big);
    QTableWidget *table = w->lob_summary_table;
    QHeaderView *titles = table->verticalHeader();
    for (const QString &language : {qor::i18n::kEnglish, qor::i18n::kKorean, qor::i18n::kChinese}) {
        w->change_language(language);
        w->refresh_lob_tab(true);
        QCoreApplication::processEvents();
        QFont bold = titles->font();
        bold.setBold(true);
        const QFontMetrics fm(bold);
        for (int r = 0; r < table->rowCount(); ++r) {
            const QString title = table->verticalHeaderItem(r)->text();
            // The text and the section's padding (6 px a side) fit the column.
            EXPECT_GE(titles->width(), fm.horizontalAdvance(title) + 12) << language.toStdString() << ' ' << title.toStdString();
            EXPECT_GE(titles->sectionSize(r), fm.height()) << title.toStdString();
        }
        EXPECT_EQ(w->lob_chart->left_margin, titles->width()) << language.toStdString();
        EXPECT_EQ(w->lob_timeline->left_margin, titles->width()) << language.toStdString();
    }
    w->setFont(normal);
    w->change_language(qor::i18n::kEnglish);
    w->refresh_lob_tab(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->lob_chart->left_margin, titles->width());
    EXPECT_LT(titles->width(), 80);
}

// The dashboard's LOB figures are those of the LOB tab and of the workbook's
// LOB sheet, which sums the layout rows' intervals by the lane they sit on:
// a move counts. The LOB filter does not apply to the dashboard, which
// carries it for the page to say so.
TEST_F(LobTab, DashboardLobFiguresFollowTheMovesAsTheWorkbookDoes) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    w->refresh_lob_tab(true);
    // B's 4 s onto C: A 5, B 0, C 5.
    w->on_lob_segment_moved(key_of("B", 0), "C", 1);
    ASSERT_EQ(lane("C").size(), 2);
    QMap<QString, double> workbook;
    for (const auto &r : w->export_lob_layout_rows())
        workbook[QString::fromStdString(r["assigned_unit"].get<std::string>())] += r["interval"].get<double>();
    const nlohmann::ordered_json lob = w->collect_lob_dashboard_dataset();
    const auto &overall = lob["overall"];
    ASSERT_EQ(overall["rows"].size(), 3u);
    for (const auto &r : overall["rows"]) {
        const QString label = QString::fromStdString(r["label"].get<std::string>());
        EXPECT_DOUBLE_EQ(r["total"].get<double>(), workbook.value(label)) << label.toStdString();
    }
    EXPECT_DOUBLE_EQ(overall["t_time"].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(overall["lob_percent"].get<double>(), 100.0);
    // The LOB tab's Worst cards read the same.
    const auto &vals = w->lob_tab->context.lob_baseline_metric_values;
    EXPECT_EQ(vals.value("worst")[1]->text(), "100.0%");
    EXPECT_EQ(vals.value("worst")[2]->text(), "5.0s");
    EXPECT_DOUBLE_EQ(overall["uph"].get<double>(), 612.0);  // 3600 / 5 x 85 %
    EXPECT_EQ(vals.value("worst")[3]->text(), "612");
    EXPECT_TRUE(lob["filters"]["line"].empty());

    w->unit_line_assignments.insert("A", {"L1", "", ""});
    w->lob_filter_states["line"] = {"L1"};
    const nlohmann::ordered_json filtered = w->collect_lob_dashboard_dataset();
    EXPECT_EQ(filtered["overall"]["rows"].size(), 3u);
    EXPECT_EQ(filtered["filters"]["line"], nlohmann::ordered_json::array({"L1"}));
}

// A work element of 50,000,000 characters: every LOB view shows a bounded
// prefix of it (the box, the selection info, the Temp list), the tab is up
// well within a generous limit, and once it is up nothing keeps repainting
// or laying out.
TEST_F(LobTab, AHugeWorkElementShowsAsAPrefixAndTheTabGoesIdle) {
    fill();
    const QString huge(50'000'000, QLatin1Char('W'));
    (*w->units.find("A"))[0].work_element = huge;
    w->invalidate_lob_cache();
    QElapsedTimer clock;
    clock.start();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    QOR_WAIT_VERIFY(!w->lob_dirty && w->lob_timeline->items.size() == 4, kWaitMs);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_LT(clock.elapsed(), 15000);

    const QString key = key_of("A", 0);
    // The document keeps all of it; the key identifies the row by a prefix
    // and a digest.
    EXPECT_EQ(w->units.find("A")->at(0).work_element.size(), huge.size());
    EXPECT_LT(key.size(), 1200);
    LobSegmentItem *box = w->lob_timeline->items.value(key);
    ASSERT_NE(box, nullptr);
    EXPECT_LE(box->label_item->text.size(), 2 * qor::kShownTextLimit);
    EXPECT_TRUE(box->label_item->text.startsWith("WWWW"));
    w->lob_timeline->select_segment(key);
    auto *info = qor::widget_of<QLabel>(w->lob_widgets, "lbl_lob_timeline_info");
    EXPECT_LT(info->text().size(), 5000);
    EXPECT_TRUE(info->text().contains(QString(40, QLatin1Char('W'))));

    // Idle: over some turns of the event loop nothing paints or lays out (no
    // text field has the focus, whose caret would blink).
    if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QTest::qWait(200);  // zero-delay and short timers of the refresh run out
    struct Counter : QObject {
        int events = 0;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest ||
                e->type() == QEvent::LayoutRequest)
                ++events;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    for (int i = 0; i < 20; ++i) QTest::qWait(20);
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.events, 0);

    w->move_selected_segment_to_temp();
    ASSERT_EQ(w->lob_temp_list->count(), 1);
    EXPECT_LE(w->lob_temp_list->item(0)->text().size(), 2 * qor::kShownTextLimit);
}

// The lane frame drawn behind lane `index`.
LobLaneItem *lane_frame(LobTimelineView *view, int index) {
    const double x = view->left_margin + index * view->lane_width;
    for (QGraphicsItem *item : view->scene()->items())
        if (auto *frame = dynamic_cast<LobLaneItem *>(item); frame && frame->rect().left() == x) return frame;
    return nullptr;
}

TEST_F(LobTab, AMoveRedrawsOnlyItsTwoLanesAndTheHighlightsFollowInPlace) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    w->refresh_lob_tab(true);
    QCoreApplication::processEvents();
    LobTimelineView *view = w->lob_timeline;
    const QString a0 = key_of("A", 0), c0 = key_of("C", 0);
    LobSegmentItem *untouched = view->items.value(c0);
    ASSERT_NE(untouched, nullptr);
    // A lane frame wears the colours of its unit's Worst rank, if any.
    auto frame_colour = [&](const QString &unit) {
        for (const auto &spec : w->lob_chart->highlight_specs)
            if (spec.label == unit) return QColor(spec.line_color);
        return QColor("#e2e8f0");
    };
    ASSERT_EQ(w->lob_chart->highlight_specs.front().label, "A");
    EXPECT_EQ(lane_frame(view, 0)->pen().color(), frame_colour("A"));
    const int rebuilds = view->rebuild_count, lanes = view->lane_redraw_count;
    const int refreshes = w->lob_full_refresh_count;

    w->on_lob_segment_moved(a0, "B", 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->lob_full_refresh_count, refreshes);  // updated in place, not rebuilt
    EXPECT_EQ(view->rebuild_count, rebuilds);
    EXPECT_EQ(view->lane_redraw_count, lanes + 2);
    EXPECT_EQ(view->items.value(c0), untouched);  // C's box is the same item
    ASSERT_TRUE(view->items.contains(a0));
    const QPointF b0_pos = view->items.value(lane("B").first())->pos();
    EXPECT_EQ(view->items.value(a0)->pos().x(), b0_pos.x());
    EXPECT_GT(view->items.value(a0)->pos().y(), b0_pos.y());
    // B (6 s) is Worst1 now: the frames follow the new ranking.
    const qor::LobWorstSpec worst = w->lob_chart->highlight_specs.front();
    ASSERT_EQ(worst.label, "B");
    EXPECT_EQ(lane_frame(view, 1)->pen().color(), QColor(worst.line_color));
    EXPECT_EQ(lane_frame(view, 1)->brush().color(), QColor(worst.fill_color));
    EXPECT_EQ(lane_frame(view, 0)->pen().color(), frame_colour("A"));
    EXPECT_NE(frame_colour("A"), QColor(worst.line_color));
    EXPECT_EQ(view->rebuild_count, rebuilds);

    // Dropped back onto its own place: only its lane is drawn again.
    LobSegmentItem *box = view->items.value(a0);
    box->setPos(box->pos() + QPointF(30, 40));
    w->on_lob_segment_moved(a0, "B", 1);
    EXPECT_EQ(view->lane_redraw_count, lanes + 3);
    EXPECT_EQ(view->items.value(a0)->pos().x(), b0_pos.x());
    EXPECT_EQ(view->rebuild_count, rebuilds);

    // Unchecking Worst1 takes B's colours off without a rebuild.
    w->chk_lob_worst_1->setChecked(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame_colour("B"), QColor("#e2e8f0"));
    EXPECT_EQ(lane_frame(view, 1)->pen().color(), QColor("#e2e8f0"));
    EXPECT_EQ(view->rebuild_count, rebuilds);
}

// Keeps the regions a widget is asked to paint.
class PaintRegions : public QObject {
public:
    explicit PaintRegions(QWidget *target) { target->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

TEST_F(LobTab, AMoveThatChangesTheTallestLaneRepaintsOnlyTheLanesItTouches) {
    // A is the tallest lane and taller than the least content height.
    w->units.insert("A", {row("A", 0, 12, "VA", "a1")});
    w->units.insert("B", {row("B", 0, 3, "NVA", "b1"), row("B", 3, 4, "VA", "b2")});
    w->units.insert("C", {row("C", 0, 1, "BVA", "c1")});
    ASSERT_NO_FATAL_FAILURE(show_lanes({"A", "B", "C"}));
    LobTimelineView *view = w->lob_timeline;
    const auto at = [&](int lane) {
        return view->mapFromScene(QPointF(view->left_margin + (lane + 0.5) * view->lane_width, view->top_margin + 10));
    };
    ASSERT_TRUE(view->viewport()->rect().contains(at(2)));
    PaintRegions paints(view->viewport());
    const QString b0 = key_of("B", 1);
    // B's short box onto A makes every frame taller, back home shorter; the
    // ranking stays.
    for (const QString &target : {QStringLiteral("A"), QStringLiteral("B")}) {
        SCOPED_TRACE(target.toStdString());
        const double height = lane_frame(view, 2)->rect().height();
        QCoreApplication::processEvents();
        paints.painted = QRegion();
        w->on_lob_segment_moved(b0, target, 1);
        QOR_WAIT_VERIFY(!paints.painted.isEmpty(), kWaitMs);
        QCoreApplication::processEvents();
        EXPECT_NE(lane_frame(view, 2)->rect().height(), height);
        EXPECT_TRUE(paints.painted.contains(at(1)));
        EXPECT_FALSE(paints.painted.contains(at(2)));  // C is as it was
        // What it shows is what a timeline drawn whole shows.
        const QImage shown = view->viewport()->grab().toImage();
        view->rebuild_scene();
        EXPECT_EQ(shown, view->viewport()->grab().toImage());
    }
}

TEST_F(LobTab, AMoveHandsTheTimelineItsTwoLanesAndLeavesTheSceneIndexAlone) {
    // B to F with eight boxes each, taller than the least content height.
    w->units.insert("A", {row("A", 0, 2, "VA", "a1"), row("A", 2, 3, "NVA", "a2")});
    for (const char *name : {"B", "C", "D", "E", "F"}) {
        WorkRows rows;
        for (int i = 0; i < 8; ++i) rows.push_back(row(name, i, i + 1, i % 2 ? "VA" : "BVA", QStringLiteral("x%1").arg(i)));
        w->units.insert(name, rows);
    }
    ASSERT_NO_FATAL_FAILURE(show_lanes({"A", "B", "C", "D", "E", "F"}));
    LobTimelineView *view = w->lob_timeline;
    const QRectF index_rect = view->scene()->sceneRect();
    // C's boxes onto B, then one back to C and one to Temp: each move hands
    // over the segments of its two lanes only, and B, the tallest lane,
    // grows and shrinks within the frames' reserve.
    struct Move {
        const char *from, *to;
    };
    for (const Move &m : {Move{"C", "B"}, Move{"C", "B"}, Move{"C", "B"}, Move{"B", "C"}, Move{"B", "Temp"}}) {
        SCOPED_TRACE(std::string(m.from) + " -> " + m.to);
        const qint64 handed = view->handed_segment_count;
        const double height = view->sceneRect().height();
        w->on_lob_segment_moved(key_of(m.from, 0), m.to, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(view->handed_segment_count - handed, lane(m.from).size() + lane(m.to).size());
        EXPECT_NE(view->sceneRect().height(), height);
        EXPECT_EQ(view->scene()->sceneRect(), index_rect);
    }
    EXPECT_EQ(view->segments(), w->lob_model.get_lob_segments_in_display_order(w->unit_order));
}

TEST_F(LobTab, AMoveRewritesOnlyTheSummaryColumnsOfItsTwoUnits) {
    fill();
    w->units.insert("D", {row("D", 0, 0.5, "VA", "d1")});
    w->unit_order << "D";
    w->invalidate_lob_cache();
    enter_lob_tab();
    w->refresh_lob_tab(true);
    QCoreApplication::processEvents();
    QAbstractItemModel *model = w->lob_summary_table->model();
    QSet<int> columns, header_sections;
    int resets = 0;
    QObject scope;  // the connections end with the test
    QObject::connect(model, &QAbstractItemModel::dataChanged, &scope, [&](const QModelIndex &a, const QModelIndex &b) {
        for (int c = a.column(); c <= b.column(); ++c) columns.insert(c);
    });
    QObject::connect(model, &QAbstractItemModel::headerDataChanged, &scope, [&](Qt::Orientation o, int first, int last) {
        for (int c = first; c <= last; ++c) header_sections.insert(o == Qt::Horizontal ? c : 100 + c);
    });
    QObject::connect(model, &QAbstractItemModel::modelReset, &scope, [&] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &scope, [&] { ++resets; });
    // C (1 s) to D (0.5 s): the ranking of A and B stays, their columns too.
    w->on_lob_segment_moved(key_of("C", 0), "D", 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(columns, (QSet<int>{2, 3}));
    EXPECT_TRUE(header_sections.isEmpty() || header_sections == (QSet<int>{2, 3}));
    EXPECT_EQ(w->lob_summary_table->item(0, 3)->text(), "1.5");
}

TEST_F(LobTab, AMoveThatReRanksRestylesOnlyWhatItChanges) {
    // A 5 s, B 4 s, C 3 s, D 1 s, E 0.5 s: Worst1 to Worst3 are A, B and C.
    w->units.insert("A", {row("A", 0, 2, "VA", "a1"), row("A", 2, 5, "NVA", "a2")});
    w->units.insert("B", {row("B", 0, 4, "VA", "b1")});
    w->units.insert("C", {row("C", 0, 3, "BVA", "c1")});
    w->units.insert("D", {row("D", 0, 1, "VA", "d1")});
    w->units.insert("E", {row("E", 0, 0.5, "VA", "e1")});
    ASSERT_NO_FATAL_FAILURE(show_lanes({"A", "B", "C", "D", "E"}));
    LobTimelineView *view = w->lob_timeline;
    QTableWidget *table = w->lob_summary_table;
    QHeaderView *header = table->horizontalHeader();
    // D's segment waits on Temp, and C's box is selected.
    w->on_lob_segment_moved(key_of("D", 0), qor::kLobTempLane, 0);
    view->select_segment(key_of("C", 0));
    QCoreApplication::processEvents();
    ASSERT_EQ(w->lob_temp_list->count(), 1);
    ASSERT_EQ(w->lob_chart->highlight_specs.size(), 3u);

    PaintRegions cells(table->viewport()), sections(header->viewport());
    QSignalSpy temp_resets(w->lob_temp_list->model(), &QAbstractItemModel::modelReset);
    const int restyled = view->box_restyle_count;
    // A's 3 s onto E: B 4 s, E 3.5 s and C 3 s are Worst1 to Worst3 now.
    // A, B and E change in the table; C keeps its rank, D its 0 s.
    w->on_lob_segment_moved(key_of("A", 1), "E", 1);
    QOR_WAIT_VERIFY(!cells.painted.isEmpty() && !sections.painted.isEmpty(), kWaitMs);
    QCoreApplication::processEvents();
    ASSERT_EQ(w->lob_chart->highlight_specs.at(1).label, "E");
    const auto cell_at = [&](int column) { return table->visualRect(table->model()->index(1, column)).center(); };
    const auto section_at = [&](int column) {
        return QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    };
    for (int c : {0, 1, 4}) {
        EXPECT_TRUE(cells.painted.contains(cell_at(c))) << c;
        EXPECT_TRUE(sections.painted.contains(section_at(c))) << c;
    }
    for (int c : {2, 3}) {  // neither the table nor its header is laid out again
        EXPECT_FALSE(cells.painted.contains(cell_at(c))) << c;
        EXPECT_FALSE(sections.painted.contains(section_at(c))) << c;
    }
    EXPECT_TRUE(table->horizontalHeaderItem(4)->font().bold());
    EXPECT_EQ(table->horizontalHeaderItem(4)->foreground().color(),
              QColor(w->lob_chart->highlight_specs.at(1).text_color));
    EXPECT_FALSE(table->horizontalHeaderItem(0)->font().bold());
    // The selection stayed where it was: no box is restyled for it.
    EXPECT_LE(view->box_restyle_count - restyled, 2);
    EXPECT_EQ(view->items.value(key_of("C", 0))->pen().color(), QColor("#a50034"));
    // The holding lane did not change: its list is not filled again.
    EXPECT_EQ(temp_resets.count(), 0);
    ASSERT_EQ(w->lob_temp_list->count(), 1);

    // A new selection restyles the box it leaves and the one it reaches.
    const int before = view->box_restyle_count;
    view->select_segment(key_of("B", 0));
    EXPECT_EQ(view->box_restyle_count - before, 2);
    EXPECT_EQ(view->items.value(key_of("C", 0))->pen().color(), QColor("#ffffff"));
    EXPECT_EQ(view->items.value(key_of("B", 0))->pen().color(), QColor("#a50034"));
    EXPECT_EQ(view->items.value(key_of("B", 0))->zValue(), 2);
}

// Everything the LOB tab shows of the arrangement and its figures, as text.
QStringList shown_on_lob_tab(CWidget *w) {
    QStringList out;
    auto colour = [](const QColor &c) { return c.name(QColor::HexArgb); };
    auto cell = [&](const QTableWidgetItem *item) {
        if (!item) return QStringLiteral("-");
        return item->text() + "|" + colour(item->foreground().color()) + "|" + colour(item->background().color()) +
               (item->font().bold() ? "|bold" : "");
    };
    QTableWidget *t = w->lob_summary_table;
    out << QStringLiteral("table %1x%2 w%3").arg(t->rowCount()).arg(t->columnCount()).arg(t->width());
    for (int c = 0; c < t->columnCount(); ++c) {
        QString col = cell(t->horizontalHeaderItem(c)) + QStringLiteral(" w%1:").arg(t->columnWidth(c));
        for (int r = 0; r < t->rowCount(); ++r) col += " " + cell(t->item(r, c));
        out << col;
    }
    const LobBarChartWidget *chart = w->lob_chart;
    out << QStringLiteral("chart w%1 lane%2").arg(chart->minimumWidth()).arg(chart->lane_width);
    for (const auto &r : chart->rows)
        out << QStringLiteral("bar %1 %2 %3 %4 %5").arg(r.label).arg(r.total).arg(r.VA).arg(r.BVA).arg(r.NVA);
    for (const auto &s : chart->highlight_specs)
        out << QStringLiteral("worst %1 %2 %3 %4").arg(s.rank_name, s.label).arg(s.value).arg(s.line_color);
    for (const auto &l : chart->target_lines) out << QStringLiteral("line %1 %2").arg(l.label).arg(l.value);
    for (QCheckBox *box : {w->chk_lob_worst_1, w->chk_lob_worst_2, w->chk_lob_worst_3})
        out << QStringLiteral("worst box %1").arg(box->isEnabled());
    out << "header " + w->lob_group_header->unit_names.join(",");
    QStringList card_keys = w->lob_tab->context.lob_baseline_metric_values.keys();
    card_keys.sort();
    for (const QString &key : card_keys)
        for (QLabel *l : w->lob_tab->context.lob_baseline_metric_values.value(key)) out << key + " " + l->text();
    out << QStringLiteral("tt %1 %2 max %3").arg(w->spin_lob_tt_current->value()).arg(w->spin_lob_tt_target->value())
               .arg(w->spin_lob_tt_current->maximum());
    LobTimelineView *view = w->lob_timeline;
    out << "selected " + view->selected_key.value_or("none") + " / " + w->lob_model.lob_selected_key.value_or("none");
    QStringList keys = view->items.keys();
    keys.sort();
    for (const QString &key : keys) {
        const LobSegmentItem *box = view->items.value(key);
        const QRectF r = box->mapRectToScene(box->rect());
        out << QStringLiteral("box %1 %2,%3 %4x%5 %6 %7 %8 z%9 %10")
                   .arg(key)
                   .arg(r.x())
                   .arg(r.y())
                   .arg(r.width())
                   .arg(r.height())
                   .arg(colour(box->pen().color()))
                   .arg(box->pen().widthF())
                   .arg(colour(box->brush().color()))
                   .arg(box->zValue())
                   .arg(box->label_item->text);
    }
    QStringList frames;
    for (QGraphicsItem *item : view->scene()->items())
        if (auto *frame = dynamic_cast<LobLaneItem *>(item))
            frames << QStringLiteral("frame %1,%2 %3x%4 %5 %6 %7")
                          .arg(frame->rect().x())
                          .arg(frame->rect().y())
                          .arg(frame->rect().width())
                          .arg(frame->rect().height())
                          .arg(colour(frame->pen().color()))
                          .arg(frame->pen().widthF())
                          .arg(colour(frame->brush().color()));
    frames.sort();
    out << frames;
    const QRectF scene = view->sceneRect();
    out << QStringLiteral("scene %1x%2").arg(scene.width()).arg(scene.height());
    for (const qor::LobSegment &s : view->segments())
        out << QStringLiteral("held %1 on %2 at %3 for %4").arg(s.key, s.assigned_unit).arg(s.start).arg(s.interval);
    for (int i = 0; i < w->lob_temp_list->count(); ++i)
        out << "temp " + w->lob_temp_list->item(i)->text() + " " + w->lob_temp_list->item(i)->data(Qt::UserRole).toString() +
                   (w->lob_temp_list->currentRow() == i ? " current" : "");
    out << qor::widget_of<QLabel>(w->lob_widgets, "lbl_lob_timeline_info")->text();
    return out;
}

// A move updates only what it changes; what the tab then shows, and the model
// behind it, equal what a rebuild of everything from the unit store gives.
TEST_F(LobTab, AMoveShowsWhatAFullRebuildShows) {
    fill();
    w->units.insert("D", {row("D", 0, 1.25, "VA", "d1"), row("D", 1.25, 2.5, "XX", "d2"), row("D", 2.5, 3, "BVA", "d3")});
    w->units.insert("E", {row("E", 0, 0.5, "NVA", "e1")});
    w->unit_order << "D" << "E";
    w->invalidate_lob_cache();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    w->chk_lob_tt_current->setChecked(true);
    w->chk_lob_tt_target->setChecked(true);
    w->spin_lob_tt_target->setValue(4.0);
    w->refresh_lob_tab(true);
    QCoreApplication::processEvents();
    LobTimelineView *view = w->lob_timeline;

    struct Move {
        const char *unit;
        int index;
        const char *target;
        int insert;
    };
    // Between lanes (the ranking changes), within a lane, to Temp and back,
    // onto an empty lane, and a second segment to Temp.
    const Move moves[] = {{"A", 1, "B", 0}, {"B", 0, "B", 1}, {"D", 0, "Temp", 0}, {"Temp", 0, "E", 5},
                          {"C", 0, "Temp", 0}, {"A", 0, "C", 0}, {"B", 1, "D", 1}};
    for (const Move &m : moves) {
        const QString key = key_of(m.unit, m.index);
        SCOPED_TRACE(key.toStdString() + " -> " + m.target);
        ASSERT_FALSE(key.isEmpty());
        w->lob_model.lob_selected_key = key;
        const int full = w->lob_full_refresh_count, rebuilds = view->rebuild_count;
        w->on_lob_segment_moved(key, m.target, m.insert);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->lob_full_refresh_count, full);
        EXPECT_EQ(view->rebuild_count, rebuilds);
        EXPECT_EQ(w->lob_model.lob_selected_key, key);
        const QStringList shown = shown_on_lob_tab(w);
        const qor::LobSegments segments = w->lob_model.lob_segments;
        const qor::LobLaneMap lanes = w->lob_model.lob_lane_segments;

        // The reference: the model rebuilt from the rows, every cell written
        // and the timeline drawn anew.
        w->invalidate_lob_cache();
        w->_lob_summary_headers_cache.clear();
        w->_lob_summary_rows_signature.clear();
        w->lob_summary_table->setColumnCount(0);
        w->refresh_lob_tab(true);
        view->rebuild_scene();
        QCoreApplication::processEvents();
        EXPECT_EQ(w->lob_model.lob_segments, segments);
        EXPECT_EQ(w->lob_model.lob_lane_segments, lanes);
        const QStringList rebuilt = shown_on_lob_tab(w);
        EXPECT_EQ(shown.size(), rebuilt.size());
        for (int i = 0; i < std::min(shown.size(), rebuilt.size()); ++i)
            if (shown[i] != rebuilt[i]) ADD_FAILURE() << shown[i].toStdString() << "\n  vs " << rebuilt[i].toStdString();
    }
    // Undo still walks back through every move.
    for (size_t i = 0; i < std::size(moves); ++i) w->undo_lob_action();
    EXPECT_EQ(lane("A").size(), 2);
    EXPECT_EQ(lane("D").size(), 3);
    EXPECT_TRUE(lane("Temp").isEmpty());
}

// 200 units of one segment each: lanes narrower than a wide lane's gaps.
class LobManyLanes : public LobTab {
protected:
    void SetUp() override {
        LobTab::SetUp();
        for (int u = 0; u < 200; ++u) {
            const QString name = QString::asprintf("U%03d", u);
            w->units.insert(name, {row(name, 0, 1.5, "VA", "e"), row(name, 1.5, 2.5, "NVA", "f")});
            w->unit_order << name;
        }
        w->current_unit = "U000";
        w->invalidate_lob_cache();
        w->resize(1600, 1000);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        enter_lob_tab();
        w->refresh_lob_tab(true);
        QCoreApplication::processEvents();
    }
};

TEST_F(LobManyLanes, BoxesStayInTheirLanesAndANudgeMovesNothing) {
    LobTimelineView *view = w->lob_timeline;
    const int lw = view->lane_width;
    ASSERT_LT(lw, 16);  // narrower than a box's gaps in a wide lane
    QSignalSpy moved(view, &LobTimelineView::segmentMoved);
    const qor::LobLayoutRows before = w->export_lob_layout_rows();
    const QString key = key_of("U011", 0);
    // A slip shorter than the platform's drag distance, whichever way, even
    // across a lane boundary, is a click: nothing moves and nothing is asked.
    const int d = QApplication::startDragDistance() - 1;
    ASSERT_GT(d, lw / 2);
    const int diagonal = int(d / std::sqrt(2.0));
    for (const QPoint nudge : {QPoint(d, 0), QPoint(-d, 0), QPoint(0, d), QPoint(0, -d), QPoint(diagonal, diagonal),
                               QPoint(-diagonal, diagonal)}) {
        SCOPED_TRACE(testing::Message() << nudge.x() << "," << nudge.y());
        LobSegmentItem *box = view->items.value(key);
        ASSERT_NE(box, nullptr);
        const QPointF home = box->pos();
        drag_box(view, box, nudge);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(moved.count(), 0);
        EXPECT_EQ(w->export_lob_layout_rows(), before);
        ASSERT_TRUE(view->items.contains(key));
        EXPECT_EQ(view->items.value(key)->pos(), home);
    }
    // A real drag lands on the lane under the pointer.
    drag_box(view, view->items.value(key), QPoint(3 * lw, 0));
    QOR_WAIT_COMPARE(moved.count(), 1, kWaitMs);
    EXPECT_EQ(moved.last()[1].toString(), "U014");
    QOR_WAIT_VERIFY(lane("U014").contains(key), kWaitMs);
    w->undo_lob_action();

    int inside = 0;
    for (LobSegmentItem *box : view->items) {
        const int li = w->unit_order.indexOf(box->segment.assigned_unit);
        const QRectF r = box->mapRectToScene(box->rect());
        const double left = view->left_margin + li * lw;
        SCOPED_TRACE(box->segment.key.toStdString());
        EXPECT_GE(r.left(), left);
        EXPECT_LE(r.right(), left + lw);
        EXPECT_GT(r.width(), 0.0);
        // Centred on its lane's frame, which lies inside the lane too.
        const LobLaneItem *frame = lane_frame(view, li);
        ASSERT_NE(frame, nullptr);
        EXPECT_LE(frame->rect().right(), left + lw);
        EXPECT_NEAR(r.center().x(), frame->rect().center().x(), 0.5);
        ++inside;
    }
    EXPECT_GE(inside, 40);
}

// The LOB inputs the project file keeps belong to the document: a change by
// the user reaches the recovery copy without anything else happening.
TEST_F(LobTab, ChangedLobInputsReachTheRecoveryCopy) {
    fill();
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    auto stored = [&](const char *key) -> QString {
        if (!qor::ProjectDatabaseService::is_project_file(w->project_recovery_path)) return "no copy";
        try {
            return qor::ProjectDatabaseService::read_project(w->project_recovery_path)
                .project_state.lob_settings.value(key);
        } catch (...) {
            return "unreadable";
        }
    };
    // Refreshes fill the empty T/Time inputs; that is no change of the user's.
    w->project_dirty = false;
    w->refresh_lob_tab(true);
    ASSERT_DOUBLE_EQ(w->spin_lob_tt_current->value(), 5.0);
    EXPECT_FALSE(w->project_dirty);

    auto type_into = [](QAbstractSpinBox *box, const QString &text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    };
    struct Typed {
        QAbstractSpinBox *box;
        const char *text;
        const char *key;
        const char *stored;
    };
    const Typed typed[] = {{w->spin_lob_tt_current, "48.37", "tt_current", "48.37"},
                           {w->spin_lob_tt_target, "52.5", "tt_target", "52.50"},
                           {w->spin_lob_recovery_rate, "90", "recovery_rate", "90.00"},
                           {w->spin_lob_headcount, "7", "headcount", "7"},
                           {w->spin_lob_visible_count, "2", "visible_count", "2"}};
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.key);
        type_into(t.box, t.text);
        QOR_WAIT_COMPARE(stored(t.key), QString(t.stored), kWaitMs);
    }
    struct Clicked {
        QCheckBox *box;
        const char *key;
    };
    const Clicked clicked[] = {{w->chk_lob_tt_current, "tt_current_on"}, {w->chk_lob_worst_2, "worst2_on"},
                               {w->chk_lob_timeline, "timeline_on"}};
    for (const Clicked &c : clicked) {
        SCOPED_TRACE(c.key);
        const QString wanted = c.box->isChecked() ? "0" : "1";
        ASSERT_TRUE(c.box->isEnabled());
        c.box->click();
        QOR_WAIT_COMPARE(stored(c.key), wanted, kWaitMs);
    }
}

TEST_F(LobTab, ArrangementSurvivesSaveAndLoadOnAnotherTab) {
    fill();
    enter_lob_tab();
    const QString a1 = key_of("A", 1), b0 = key_of("B", 0), c0 = key_of("C", 0);
    w->on_lob_segment_moved(a1, "Temp", 0);
    w->on_lob_segment_moved(c0, "B", 0);
    const QString path = file("line.qor");
    ASSERT_TRUE(qortest::saveProject(w, path));

    QProcess sql;
    sql.start("sqlite3", {path, "SELECT row_json FROM lob_layout_rows ORDER BY order_index"});
    ASSERT_TRUE(sql.waitForFinished(kWaitMs));
    QList<QJsonObject> rows;
    for (const QByteArray &line : sql.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) rows << QJsonDocument::fromJson(line).object();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1]["key"].toString(), c0);
    EXPECT_EQ(rows[1]["assigned_unit"].toString(), "B");
    EXPECT_EQ(rows[1]["order_index"].toInt(), 0);
    EXPECT_EQ(rows[3]["key"].toString(), a1);
    EXPECT_EQ(rows[3]["assigned_unit"].toString(), "Temp");
    EXPECT_EQ(rows[3]["source_unit"].toString(), "A");
    EXPECT_EQ(rows[3]["interval"].toDouble(), 3.0);

    // Reload while another tab is current, then come back.
    prompter->buttons.push_back(QMessageBox::Yes);
    w->on_lob_segment_moved(a1, "A", 1);
    w->tabs->setCurrentIndex(0);
    ASSERT_TRUE(qortest::loadProject(w, path));
    enter_lob_tab();
    EXPECT_EQ(lane("Temp"), QStringList{a1});
    EXPECT_EQ(lane("B"), (QStringList{c0, b0}));
    EXPECT_TRUE(lane("C").isEmpty());
    ASSERT_EQ(w->lob_temp_list->count(), 1);
}

TEST_F(LobTab, LoadKeepsTheSavedTTimeUntilTheTabIsShown) {
    fill();
    const QString path = file("empty_ttime.qor");
    ASSERT_TRUE(qortest::saveProject(w, path));
    const qor::ProjectState saved = w->build_project_state_snapshot();
    ASSERT_EQ(saved.lob_settings.value("tt_current"), "0.00");

    // The load's own refreshes leave the document as it was written.
    w->tabs->setCurrentIndex(0);
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, path));
    EXPECT_EQ(w->build_project_state_snapshot().lob_settings, saved.lob_settings);
    EXPECT_DOUBLE_EQ(w->spin_lob_tt_target->value(), 0.0);

    // Showing the tab fills the empty inputs with the worst total.
    enter_lob_tab();
    EXPECT_DOUBLE_EQ(w->spin_lob_tt_current->value(), 5.0);
    EXPECT_DOUBLE_EQ(w->spin_lob_tt_target->value(), 5.0);
}

TEST_F(LobTab, RenamingAUnitLeavesAUnitWhoseNameItPrefixesAlone) {
    w->units.insert("A", {row("A", 0, 1, "VA", "a")});
    w->units.insert("A|B", {row("A|B", 0, 2, "VA", "ab")});
    w->unit_order = {"A", "A|B"};
    w->current_unit = "A";
    enter_lob_tab();
    const QString own = key_of("A", 0), other = key_of("A|B", 0);
    w->on_lob_segment_moved(own, "Temp", 0);
    w->on_lob_segment_moved(other, "Temp", 1);
    ASSERT_TRUE(w->analysis_controller->rename_unit("A", "Z"));
    w->refresh_lob_tab(true);
    // The renamed unit's segment has a new key and is back home; the other stays parked.
    EXPECT_EQ(lane("Temp"), QStringList{other});
    ASSERT_EQ(lane("Z").size(), 1);
    EXPECT_TRUE(lane("Z").first().startsWith("Z|"));
}

// ---- the segment preview ---------------------------------------------------------------------

class LobPreview : public LobTab {
protected:
    void SetUp() override {
        LobTab::SetUp();
        fill();
        for (const QString &u : {QStringLiteral("A"), QStringLiteral("B")}) {
            const QString path = file(u + ".mp4");
            ASSERT_TRUE(qortest::writeFile(path, "not decoded"));
            w->Video_paths.insert(u, path);
        }
        w->invalidate_lob_cache();
        fake = new qor::FakeMediaPlayerBackend(60000);
        fake->manual_loading = true;
        w->make_lob_player(fake);
        w->resize(1400, 900);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        enter_lob_tab();
    }
    void select(const QString &key) { w->on_lob_segment_selected(QVariantMap{{"key", key}}); }
    QString source_file() const { return QFileInfo(fake->source().toLocalFile()).fileName(); }

    qor::FakeMediaPlayerBackend *fake = nullptr;
};

TEST_F(LobPreview, SelectionShowsTheSegmentsStartPausedAndReloadsOnlyForAnotherVideo) {
    // A's second segment starts at 2 s; its video opens once a worker has
    // read it, and is shown once loaded.
    select(key_of("A", 1));
    QOR_WAIT_COMPARE(source_file(), QStringLiteral("A.mp4"), kWaitMs);
    EXPECT_TRUE(fake->seeks.empty());
    ASSERT_TRUE(w->pending_lob_segment.has_value());
    fake->finish_loading();
    EXPECT_FALSE(w->pending_lob_segment.has_value());
    ASSERT_FALSE(fake->seeks.empty());
    EXPECT_EQ(fake->seeks.back(), 2000);
    EXPECT_EQ(fake->play_calls, 0);
    EXPECT_EQ(w->lob_mp->player->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(w->lob_playtime->text(), "0:00:02.00 / 0:01:00.00");
    // The frame is put up once: the player confirms the seek itself.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(fake->seeks.size(), 1u);
    EXPECT_EQ(fake->seeks.back(), 2000);

    // The same video: a seek at once, no reload.
    select(key_of("A", 0));
    EXPECT_EQ(fake->source_calls, 1);
    EXPECT_EQ(fake->seeks.back(), 0);
    EXPECT_FALSE(w->pending_lob_segment.has_value());

    // Another unit's video replaces a pending one: only the last selection shows.
    select(key_of("B", 0));
    const QString c0 = key_of("C", 0);
    select(c0);  // C has no video
    EXPECT_EQ(w->lob_state->text(), "Video not available");
    EXPECT_EQ(w->lob_model.lob_selected_key, c0);  // the selection stands
    QOR_WAIT_COMPARE(source_file(), QStringLiteral("B.mp4"), kWaitMs);
    EXPECT_EQ(fake->source_calls, 2);
    EXPECT_EQ(fake->play_calls, 0);

    // Player errors reach the label as plain text.
    w->updateLobState("bad <b>stream</b> & more");
    EXPECT_EQ(w->lob_state->textFormat(), Qt::PlainText);
    EXPECT_EQ(w->lob_state->text(), "bad <b>stream</b> & more");
}

TEST_F(LobPreview, F1PlaysTheSelectionMutedAndTheHideBringsEverythingBack) {
    QTimer *timer = w->lob_preview_hide_timer;
    // Nothing selected, or another tab: F1 does nothing.
    w->play_lob_selected_segment();
    EXPECT_EQ(fake->source_calls, 0);
    w->lob_model.lob_selected_key = key_of("A", 1);
    w->tabs->setCurrentIndex(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->lob_f1_shortcut->isEnabled());
    w->play_lob_selected_segment();
    EXPECT_EQ(fake->source_calls, 0);
    EXPECT_FALSE(timer->isActive());
    enter_lob_tab();
    EXPECT_TRUE(w->lob_f1_shortcut->isEnabled());

    w->lob_mp->muteMedia(false);
    // Entering the tab leaves deferred layout passes (scroll bars coming and
    // going move a splitter by a few pixels): take the sizes once they hold.
    QList<int> main_before, bottom_before;
    for (int still = 0, turns = 0; still < 5 && turns < 500; ++turns) {
        QTest::qWait(10);
        const QList<int> m = w->lob_main_splitter->sizes(), b = w->lob_bottom_splitter->sizes();
        still = (m == main_before && b == bottom_before) ? still + 1 : 0;
        main_before = m;
        bottom_before = b;
    }

    // A0 lasts 2 s: up for 3.5 s, muted, playing its span once loaded.
    w->lob_model.lob_selected_key = key_of("A", 0);
    w->play_lob_selected_segment();
    EXPECT_TRUE(w->chk_lob_preview->isChecked());
    EXPECT_TRUE(w->lob_mp->isMuted());
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3500);
    QOR_WAIT_COMPARE(fake->source_calls, 1, kWaitMs);
    fake->finish_loading();
    QOR_WAIT_COMPARE(w->lob_mp->player->playbackState(), QMediaPlayer::PlayingState, kWaitMs);
    EXPECT_EQ(fake->seeks.front(), 0);

    // A second F1 (A1, 3 s) restarts the wait with its own delay and keeps
    // the state saved by the first.
    w->lob_model.lob_selected_key = key_of("A", 1);
    w->play_lob_selected_segment();
    EXPECT_EQ(timer->interval(), 4500);
    EXPECT_EQ(fake->source_calls, 1);

    timer->start(0);  // let the hide come now
    QOR_WAIT_VERIFY(!w->chk_lob_preview->isChecked(), kWaitMs);
    EXPECT_FALSE(w->lob_mp->isMuted());
    EXPECT_GE(fake->stop_calls, 1);
    EXPECT_EQ(w->lob_mp->player->playbackState(), QMediaPlayer::StoppedState);
    // The sizes come back at the layout pass after the panel hides (its
    // handle's pixels go back to the timeline then).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->lob_main_splitter->sizes() == main_before && w->lob_bottom_splitter->sizes() == bottom_before; },
        kWaitMs));
    EXPECT_EQ(w->lob_main_splitter->sizes(), main_before);
    EXPECT_EQ(w->lob_bottom_splitter->sizes(), bottom_before);
    EXPECT_FALSE(w->_lob_preview_restore_muted.has_value());
    EXPECT_FALSE(w->_lob_preview_restore_splitter_sizes.has_value());

    // A muted player stays muted; hiding the timeline ends the preview.
    w->lob_mp->muteMedia(true);
    w->play_lob_selected_segment();
    ASSERT_TRUE(timer->isActive());
    const int stops = fake->stop_calls;
    w->chk_lob_timeline->setChecked(false);
    EXPECT_FALSE(w->chk_lob_preview->isChecked());
    EXPECT_FALSE(timer->isActive());
    EXPECT_GT(fake->stop_calls, stops);
    EXPECT_TRUE(w->lob_mp->isMuted());
    EXPECT_TRUE(w->lob_preview_panel->isHidden());
}

TEST_F(LobTab, PreviewOfARealVideoShowsTheSegmentsFirstFrame) {
    ASSERT_NO_FATAL_FAILURE(show_lob_tab_with_real_video("real.mp4"));
    w->on_lob_segment_selected(QVariantMap{{"key", key_of("A", 1)}});  // starts at 2 s
    QOR_WAIT_VERIFY(!w->pending_lob_segment.has_value(), kWaitMs);
    ASSERT_NE(w->lob_video_item, nullptr);
    EXPECT_EQ(w->lob_video_item->size(), QSizeF(160, 120));
    QOR_WAIT_COMPARE(w->lob_mp->player->playbackState(), QMediaPlayer::PausedState, kWaitMs);
    QOR_WAIT_COMPARE(w->lob_mp->player->position(), qint64(2000), kWaitMs);
    EXPECT_TRUE(w->lob_playtime->text().startsWith("0:00:02.00 / 0:00:0")) << w->lob_playtime->text().toStdString();
}

// The first press on a box answers at once: the preview's player and video
// surface are made then and kept, the file is set on that player at once,
// and the file's size and rate are read off the GUI thread (held here)
// while the press has long been answered.
TEST_F(LobTab, TheFirstPressOnABoxMakesThePlayerOnceAndLeavesTheFileReadToItsThread) {
    ASSERT_NO_FATAL_FAILURE(show_lob_tab_with_real_video("press.mp4"));
    const QString path = file("press.mp4");
    auto *real = qobject_cast<qor::QtMediaPlayerBackend *>(w->lob_mp->player);
    ASSERT_NE(real, nullptr);
    // Nothing is made ahead of the first press.
    QCoreApplication::processEvents();
    EXPECT_EQ(real->mediaPlayer(), nullptr);

    auto release = std::make_shared<std::atomic<bool>>(false);
    auto reading = std::make_shared<std::atomic<bool>>(false);
    qor::vidwork::set_stream_info_read_probe([release, reading] {
        *reading = true;
        QDeadlineTimer cap(kWaitMs);
        while (!*release && !cap.hasExpired()) QThread::msleep(2);
    });
    struct Unhold {
        std::shared_ptr<std::atomic<bool>> release;
        ~Unhold() {
            *release = true;
            qor::vidwork::set_stream_info_read_probe(nullptr);
        }
    } unhold{release};
    const QString a1 = key_of("A", 1);  // starts at 2 s
    LobSegmentItem *box = w->lob_timeline->items.value(a1);
    ASSERT_NE(box, nullptr);
    const QPoint at = w->lob_timeline->mapFromScene(box->mapToScene(box->rect().center()));
    send_mouse(w->lob_timeline->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    send_mouse(w->lob_timeline->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    // The press has shown the selection and set the file on the player.
    EXPECT_EQ(w->lob_model.lob_selected_key, a1);
    ASSERT_NE(real->mediaPlayer(), nullptr);
    ASSERT_NE(w->lob_video_item, nullptr);
    const QMediaPlayer *player = real->mediaPlayer();
    const QGraphicsVideoItem *surface = w->lob_video_item;
    const auto players = w->findChildren<QMediaPlayer *>().size();
    EXPECT_EQ(real->source().toLocalFile(), path);
    QOR_WAIT_VERIFY(reading->load(), kWaitMs);

    *release = true;
    QOR_WAIT_VERIFY(!w->pending_lob_segment.has_value(), kWaitMs);
    QOR_WAIT_VERIFY(w->lob_mp->stream_info_read, kWaitMs);
    QOR_WAIT_COMPARE(w->lob_video_item->size(), QSizeF(160, 120), kWaitMs);
    EXPECT_DOUBLE_EQ(w->lob_mp->estimated_fps, 10.0);
    QOR_WAIT_COMPARE(w->lob_mp->player->position(), qint64(2000), kWaitMs);

    // Another box of the same video seeks on the same player and surface.
    w->on_lob_segment_selected(QVariantMap{{"key", key_of("A", 0)}});
    QOR_WAIT_COMPARE(w->lob_mp->player->position(), qint64(0), kWaitMs);
    EXPECT_EQ(real->mediaPlayer(), player);
    EXPECT_EQ(w->lob_video_item, surface);
    EXPECT_EQ(w->findChildren<QMediaPlayer *>().size(), players);
}

// A load while the LOB tab is shown lays the tab out once, whichever road
// it comes by, and the empty T/Time inputs are filled as the tab shows.
TEST_F(LobTab, ALoadRefreshesAShownTabOnce) {
    fill();
    const QString project = file("shown.qor"), book = file("shown.xlsx");
    ASSERT_TRUE(qortest::saveProject(w, project));
    qor::ExcelService::write_project_workbook(
        book, w->build_project_state_snapshot(), qor::i18n::tr_list_in(qor::i18n::kEnglish, QStringLiteral("header")),
        [](const WorkRow &r) { return qor::normalize_unit_row(r); }, &CWidget::normalize_ai_target_type,
        qor::COL_VALID, qor::COL_CYCLE, qor::COL_INTERVAL, qor::COL_TYPE, {});
    ASSERT_NO_FATAL_FAILURE(show_lob_tab());
    const struct {
        const char *road;
        std::function<bool()> load;
    } roads[] = {
        {"project file", [&] { return qortest::loadProject(w, project); }},
        {"workbook", [&] { return qortest::loadDataFiles(w, {book}); }},
    };
    for (const auto &road : roads) {
        SCOPED_TRACE(road.road);
        QOR_WAIT_VERIFY(!w->_lob_layout_refresh_pending && !w->pending_lob_refresh, kWaitMs);
        for (QDoubleSpinBox *box : {w->spin_lob_tt_current, w->spin_lob_tt_target}) {
            const QSignalBlocker quiet(box);
            box->setValue(0.0);
        }
        prompter->buttons.push_back(QMessageBox::Yes);
        const int before = w->lob_full_refresh_count;
        ASSERT_TRUE(road.load());
        EXPECT_EQ(w->lob_full_refresh_count, before + 1);
        EXPECT_EQ(lane("A").size(), 2);
        EXPECT_DOUBLE_EQ(w->spin_lob_tt_current->value(), 5.0);
        EXPECT_DOUBLE_EQ(w->spin_lob_tt_target->value(), 5.0);
    }
}

// ---- painted views ---------------------------------------------------------------------------

int count_colour(const QImage &img, QRect area, const QColor &c, int tol = 8) {
    int n = 0;
    area = area.intersected(img.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) <= tol && std::abs(p.green() - c.green()) <= tol &&
                std::abs(p.blue() - c.blue()) <= tol)
                ++n;
        }
    return n;
}

TEST(LobChart, BarsBadgeAndLinesLieWhereTheValuesSay) {
    LobBarChartWidget chart;
    chart.lane_width = 100;
    chart.set_rows({{"A", 10, 6, 2, 2}, {"B", 4, 0, 0, 4}, {"C", 0, 0, 0, 0}});
    // Worst1 A with its line; Worst2 at 0 draws no line; one target line at 7.
    chart.set_highlights({{"A", 10, "Worst1", "#fee2e2", "#b91c1c", "#dc2626"},
                          {"C", 0, "Worst2", "#ffedd5", "#c2410c", "#f97316"}},
                         {{7, "#2563eb", "Target T/Time"}});
    chart.resize(chart.left_margin + 300 + chart.right_margin, 232);
    const QImage img = chart.grab().toImage();
    // Plot height 200, baseline at 214, max 11 -> 200/11 px per second.
    const double per = 200.0 / 11.0;
    const int base = 214;
    const int bar_x = chart.left_margin + 50;  // centre of lane 0
    auto y_of = [&](double v) { return int(std::lround(base - v * per)); };
    EXPECT_GT(count_colour(img, QRect(bar_x - 2, y_of(3), 4, 4), QColor("#22c55e")), 8);   // VA
    EXPECT_GT(count_colour(img, QRect(bar_x - 2, y_of(7) - 1, 4, 2), QColor("#f59e0b")), 0); // BVA
    EXPECT_GT(count_colour(img, QRect(bar_x - 2, y_of(9), 4, 2), QColor("#ef4444")), 0);   // NVA
    EXPECT_GT(count_colour(img, QRect(bar_x + 100 - 2, y_of(2), 4, 4), QColor("#ef4444")), 8);  // B all NVA
    EXPECT_EQ(count_colour(img, QRect(bar_x + 200 - 10, 30, 20, base - 32), QColor("#22c55e")), 0);
    // The badge over A in the rank's text colour.
    EXPECT_GT(count_colour(img, QRect(bar_x - 40, 0, 80, 14), QColor("#b91c1c"), 40), 3);
    // The Worst line is dashed: coloured and white stretches along it, right of the bars.
    const QRect worst_line(chart.left_margin + 250, y_of(10) - 1, 48, 3);
    EXPECT_GT(count_colour(img, worst_line, QColor("#dc2626"), 30), 10);
    EXPECT_GT(count_colour(img, worst_line, QColor("#ffffff"), 4), 10);
    EXPECT_GT(count_colour(img, QRect(chart.left_margin + 250, y_of(7) - 1, 48, 3), QColor("#2563eb"), 30), 6);
    // Nothing of Worst2's colour along the baseline band where a 0 line would lie.
    EXPECT_EQ(count_colour(img, QRect(chart.left_margin, base - 3, 300, 3), QColor("#f97316"), 30), 0);
}

// The columns of an image band that hold a colour (antialiased text counts
// by its darker pixels): first and last, or (-1, -1).
std::pair<int, int> colour_span(const QImage &img, QRect band, const QColor &c, int tol = 60) {
    int first = -1, last = -1;
    band = band.intersected(img.rect());
    for (int x = band.left(); x <= band.right(); ++x)
        if (count_colour(img, QRect(x, band.top(), 1, band.height()), c, tol) > 0) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

// Over lanes far narrower than the words, and in a larger font, each Worst
// rank's badge (in the window's language) and total are written whole, apart
// from one another, over the lanes and clear of the lines' values in the left
// margin; a lane too narrow for its total leaves it out.
TEST(LobChart, WorstLabelsStayWholeOverNarrowLanesAndInALargerFont) {
    LobBarChartWidget chart;
    chart.tr_text = [](const QString &key, const QString &english) {
        return qor::i18n::tr_ui_in(qor::i18n::kKorean, key, english);
    };
    QFont big = chart.font();
    big.setPointSizeF(big.pointSizeF() + 3);
    chart.setFont(big);
    chart.lane_width = 6;
    qor::LobSummaryRows rows;
    for (int i = 0; i < 200; ++i) rows.push_back({QString::asprintf("U%03d", i), 2.0, 2.0, 0, 0});
    rows[0] = {"U000", 30.5, 30.5, 0, 0};     // at the chart's left edge
    rows[100] = {"U100", 40.25, 40.25, 0, 0};  // three neighbours
    rows[101] = {"U101", 39.5, 39.5, 0, 0};
    chart.set_rows(rows);
    const std::vector<qor::LobWorstSpec> specs = {{"U100", 40.25, "Worst1", "#fee2e2", "#b91c1c", "#dc2626"},
                                                  {"U101", 39.5, "Worst2", "#ffedd5", "#c2410c", "#f97316"},
                                                  {"U000", 30.5, "Worst3", "#dff7f1", "#0f766e", "#14b8a6"}};
    chart.set_highlights(specs, {});
    chart.resize(chart.left_margin + 200 * 6 + chart.right_margin, 260);

    const std::vector<LobBarChartWidget::RankLabel> labels = chart.rank_labels();
    ASSERT_EQ(labels.size(), 3u);
    QFont bold = big;
    bold.setBold(true);
    const QImage img = chart.grab().toImage();
    for (size_t i = 0; i < labels.size(); ++i) {
        const auto &l = labels[i];
        SCOPED_TRACE(l.badge_text.toStdString());
        for (const QRectF &r : {l.badge_rect, l.total_rect}) {
            EXPECT_GE(r.left(), chart.left_margin);
            EXPECT_LE(r.right(), chart.width() - chart.right_margin);
        }
        EXPECT_GE(l.total_rect.width(), QFontMetricsF(bold).horizontalAdvance(l.total_text));
        for (size_t j = i + 1; j < labels.size(); ++j) {
            EXPECT_FALSE(l.badge_rect.intersects(labels[j].badge_rect));
            EXPECT_FALSE(l.total_rect.intersects(labels[j].total_rect));
        }
        // The badge's pixels reach as wide as the word is in its font.
        QFont badge = bold;
        badge.setPointSizeF(std::max(8.0, big.pointSizeF() - 0.5));
        const auto [first, last] =
            colour_span(img, QRect(0, 0, img.width(), static_cast<int>(l.total_rect.top())), l.color);
        ASSERT_GE(first, 0);
        EXPECT_GE(last - first + 1, 0.85 * QFontMetricsF(badge).horizontalAdvance(l.badge_text));
    }
    // Each sits as near its lane as the others let it: Worst3 over lane 0
    // (the labels come in lane order).
    const double lane0 = chart.left_margin + 3;
    ASSERT_EQ(labels[0].badge_text, qor::i18n::tr_ui_in(qor::i18n::kKorean, "chk_lob_worst_3", QString()));
    EXPECT_NE(labels[0].badge_text, QStringLiteral("Worst3"));
    EXPECT_LE(std::abs(labels[0].badge_rect.center().x() - lane0), labels[0].badge_rect.width());
}

// A lane total is written only where the whole text fits the lane.
TEST(LobChart, LaneTotalsAreWrittenWholeOrNotAtAll) {
    for (const int lane : {40, 120}) {
        LobBarChartWidget chart;
        chart.lane_width = lane;
        chart.set_rows({{"A", 1234.5, 1234.5, 0, 0}, {"B", 1.5, 1.5, 0, 0}});
        chart.resize(chart.left_margin + 2 * lane + chart.right_margin, 240);
        const QImage img = chart.grab().toImage();
        const QString text = QStringLiteral("1234.5s");
        const double w = QFontMetricsF(chart.font()).horizontalAdvance(text);
        const auto [first, last] = colour_span(img, QRect(chart.left_margin, 12, lane, 16), QColor("#0f172a"));
        SCOPED_TRACE(lane);
        if (w + 4 <= lane) {
            ASSERT_GE(first, 0);
            EXPECT_GE(last - first + 1, 0.85 * w);
        } else {
            EXPECT_EQ(first, -1) << "a cut total";
        }
    }
}

// Labels of reference lines: far apart they stay at their lines; closer
// than the spacing they move apart as a group around where they want to be,
// in input order, kept inside the range while they fit.
TEST(LobChart, LineLabelsSpreadApartAroundTheirLines) {
    struct Case {
        const char *what;
        std::vector<double> wanted;
        double low, high;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"none", {}, 0, 100, {}},
        {"far apart", {10, 50, 90}, 0, 100, {10, 50, 90}},
        {"two close", {50, 54}, 0, 100, {45, 59}},
        {"equal values keep their order", {50, 50}, 0, 100, {43, 57}},
        {"given out of order", {54, 50}, 0, 100, {59, 45}},
        {"a cluster reaches a third", {50, 54, 66}, 0, 100, {42.666667, 56.666667, 70.666667}},
        {"held below the top", {2, 4}, 0, 100, {0, 14}},
        {"held above the bottom", {98, 99}, 0, 100, {86, 100}},
        {"too many for the room: the top wins", {5, 5, 5}, 0, 20, {0, 14, 28}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> got = spread_line_label_centres(c.wanted, 14, c.low, c.high);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << i;
    }
}

// The values of two Worst lines 0.2 s apart are written one above the
// other in the left margin, each in its line's colour and near its line,
// instead of over each other.
TEST(LobChart, ValuesOfCloseLinesStayApart) {
    LobBarChartWidget chart;
    chart.lane_width = 100;
    chart.set_rows({{"A", 10.2, 10.2, 0, 0}, {"B", 10.0, 10.0, 0, 0}, {"C", 3, 3, 0, 0}});
    chart.set_highlights({{"A", 10.2, "Worst1", "#fee2e2", "#b91c1c", "#dc2626"},
                          {"B", 10.0, "Worst2", "#ffedd5", "#c2410c", "#f97316"}},
                         {});
    chart.resize(chart.left_margin + 300 + chart.right_margin, 232);
    const QImage img = chart.grab().toImage();
    // The rows of the left margin holding text of a hue: red (Worst1) near
    // 0 degrees, orange (Worst2) near 24; antialiasing keeps the hue.
    auto rows_of = [&](int hue_low, int hue_high) {
        std::pair<int, int> span{img.height(), -1};
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < chart.left_margin - 2; ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.hslSaturation() < 80 || c.lightness() > 235) continue;
                const int h = c.hslHue();
                if ((hue_low <= hue_high && h >= hue_low && h <= hue_high) ||
                    (hue_low > hue_high && (h >= hue_low || h <= hue_high))) {
                    span.first = std::min(span.first, y);
                    span.second = std::max(span.second, y);
                }
            }
        return span;
    };
    const auto red = rows_of(352, 8), orange = rows_of(18, 32);
    ASSERT_GE(red.second, red.first) << "no Worst1 value";
    ASSERT_GE(orange.second, orange.first) << "no Worst2 value";
    EXPECT_TRUE(red.second < orange.first || orange.second < red.first)
        << "red rows " << red.first << ".." << red.second << ", orange rows " << orange.first << ".." << orange.second;
    // Each stays beside its line: plot height 200, baseline 214, max 11.2.
    const double per = 200.0 / 11.2;
    for (const auto &[span, value] : {std::pair{red, 10.2}, std::pair{orange, 10.0}}) {
        const double line_y = 214 - value * per;
        EXPECT_LT(std::abs((span.first + span.second) / 2.0 - line_y), 20.0) << value;
    }
}

// Tall bar parts are put together from pieces; they look as rounded
// rectangles painted whole, at a fractional left edge too.
TEST(LobChart, TallBarPartsLookAsRoundedRectanglesPaintedWhole) {
    LobBarChartWidget chart;
    chart.lane_width = 30;  // bars 16.5 px wide, from 6.75 px into the lane
    const qor::LobSummaryRows rows = {{"A", 10, 6, 2.3, 1.7}, {"B", 7.05, 0.9, 6, 0.15}, {"C", 3.33, 3.33, 0, 0}};
    chart.set_rows(rows);
    chart.resize(chart.left_margin + 90 + chart.right_margin, 232);
    const QImage shown = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Plot height 200, baseline at 214, max 11.
    const double per = 200.0 / 11.0, base = 214, bar_w = 16.5;
    QImage expected(shown.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor colours[3] = {QColor("#22c55e"), QColor("#f59e0b"), QColor("#ef4444")};
        for (size_t i = 0; i < rows.size(); ++i) {
            double y = base;
            const double parts[3] = {rows[i].VA, rows[i].BVA, rows[i].NVA};
            for (int k = 0; k < 3; ++k) {
                if (parts[k] <= 0) continue;
                y -= parts[k] * per;
                p.setBrush(colours[k]);
                p.drawRoundedRect(QRectF(chart.left_margin + 30.0 * i + 6.75, y, bar_w, parts[k] * per), 4, 4);
            }
        }
    }
    // Above the axis, each pixel within a step or two of the other.
    int worst = 0;
    for (int y = 0; y < base - 2; ++y)
        for (int x = chart.left_margin; x < chart.left_margin + 90; ++x) {
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 3);
}

// A chart that keeps the parts it was asked to repaint.
class PaintRecordingChart : public LobBarChartWidget {
public:
    QRegion painted;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override {
        painted += event->region();
        ++paints;
        LobBarChartWidget::paintEvent(event);
    }
};

TEST(LobChart, AChangeOnTheSameScaleRepaintsOnlyTheLanesThatChanged) {
    PaintRecordingChart chart;
    chart.lane_width = 100;
    const qor::LobSummaryRows rows = {{"A", 10, 6, 2, 2}, {"B", 4, 0, 0, 4}, {"C", 6, 6, 0, 0}, {"D", 3, 3, 0, 0}};
    chart.set_rows(rows);
    chart.set_highlights({{"A", 10, "Worst1", "#fee2e2", "#b91c1c", "#dc2626"}}, {});
    chart.resize(chart.left_margin + 400 + chart.right_margin, 232);
    chart.show();
    QOR_WAIT_VERIFY(chart.paints > 0, kWaitMs);
    QCoreApplication::processEvents();
    const auto centre = [&](int lane) { return QPoint(chart.left_margin + 100 * lane + 50, 100); };

    // B and D change, the largest value stays: A and C are left alone.
    qor::LobSummaryRows moved = rows;
    moved[1] = {"B", 5, 1, 0, 4};
    moved[3] = {"D", 2, 2, 0, 0};
    chart.painted = QRegion();
    chart.set_rows(moved);
    chart.set_highlights({{"A", 10, "Worst1", "#fee2e2", "#b91c1c", "#dc2626"}}, {});
    QOR_WAIT_VERIFY(!chart.painted.isEmpty(), kWaitMs);
    QCoreApplication::processEvents();
    EXPECT_TRUE(chart.painted.contains(centre(1)));
    EXPECT_TRUE(chart.painted.contains(centre(3)));
    EXPECT_FALSE(chart.painted.contains(centre(0)));
    EXPECT_FALSE(chart.painted.contains(centre(2)));
    // What it shows is what a chart drawn whole shows.
    LobBarChartWidget whole;
    whole.lane_width = 100;
    whole.set_rows(moved);
    whole.set_highlights(chart.highlight_specs, chart.target_lines);
    whole.resize(chart.size());
    EXPECT_EQ(chart.grab().toImage(), whole.grab().toImage());

    // The badge passes from A to D on the same scale: A, D and the bands of
    // the two Worst lines are painted again, B and C are left alone.
    chart.painted = QRegion();
    chart.set_highlights({{"D", 2, "Worst1", "#fee2e2", "#b91c1c", "#dc2626"}}, {});
    QOR_WAIT_VERIFY(!chart.painted.isEmpty(), kWaitMs);
    QCoreApplication::processEvents();
    EXPECT_TRUE(chart.painted.contains(centre(0)));
    EXPECT_TRUE(chart.painted.contains(centre(3)));
    EXPECT_FALSE(chart.painted.contains(centre(1)));
    EXPECT_FALSE(chart.painted.contains(centre(2)));
    whole.set_highlights(chart.highlight_specs, chart.target_lines);
    EXPECT_EQ(chart.grab().toImage(), whole.grab().toImage());

    // A new largest value changes the scale of every bar.
    moved[2] = {"C", 12, 12, 0, 0};
    chart.painted = QRegion();
    chart.set_rows(moved);
    QOR_WAIT_VERIFY(!chart.painted.isEmpty(), kWaitMs);
    EXPECT_TRUE(chart.painted.contains(centre(0)));
    EXPECT_TRUE(chart.painted.contains(centre(2)));
}

TEST(LobTimeline, NarrowLanesKeepEveryBoxRepaintableAndItsTextInsideIt) {
    LobTimelineView view;
    view.resize(600, 400);
    LobSegment s;
    s.key = "k";
    s.assigned_unit = "A";
    s.work_element = "A long work element name";
    s.unit_motion = "Reach";
    s.interval = 2.0;
    s.type = "VA";
    for (const int lane : {10, 60, 180}) {
        SCOPED_TRACE(lane);
        view.lane_width = lane;
        view.set_data({"A", "B"}, {s}, std::nullopt);
        LobSegmentItem *box = view.items.value("k");
        ASSERT_NE(box, nullptr);
        // A lane narrower than its gaps still gives rectangles of positive
        // extent: the scene repaints an item only inside its bounds.
        EXPECT_GE(box->boundingRect().width(), 0.0);
        EXPECT_GE(lane_frame(&view, 0)->boundingRect().width(), 0.0);
        // The text stays within the box, and only where one character fits.
        const QRectF text = box->label_item->mapRectToParent(box->label_item->boundingRect());
        if (lane == 10) {
            EXPECT_TRUE(text.isEmpty());
        } else {
            EXPECT_FALSE(text.isEmpty());
            EXPECT_LE(text.right(), box->rect().right() + 1e-9);
            EXPECT_LE(text.bottom(), box->rect().bottom() + 1e-9);
        }
    }
    // A box with room keeps the text width its lane gives it.
    EXPECT_DOUBLE_EQ(view.items.value("k")->label_item->boundingRect().width(), 180 - 32);
}

TEST_F(LobTab, FilterNamesWithAnAmpersandShowAsWritten) {
    fill();
    w->unit_line_assignments.insert("A", {"R&D", "M&M", ""});
    w->unit_line_assignments.insert("B", {"Line 2", "M&M", ""});
    w->refresh_lob_filter_controls(false);
    QMenu *menu = w->lob_filter_menus.value("line");
    ASSERT_NE(menu, nullptr);
    QAction *entry = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == "R&&D") entry = a;
    ASSERT_NE(entry, nullptr);  // doubled: the menu shows "R&D", no shortcut letter
    entry->setChecked(true);
    auto *button = qor::widget_of<QToolButton>(w->lob_widgets, "btn_lob_filter_line");
    QOR_WAIT_COMPARE(button->text(), QString("R&&D"), kWaitMs);
    EXPECT_EQ(w->lob_filter_states.value("line"), QSet<QString>{"R&D"});
    EXPECT_EQ(w->get_filtered_lob_unit_order(), QStringList{"A"});
    auto *model_button = qor::widget_of<QToolButton>(w->lob_widgets, "btn_lob_filter_model");
    EXPECT_EQ(model_button->text(), "All");
}

TEST_F(LobTab, SummaryColumnsTakeTheLaneWidthHoweverNarrow) {
    QTableWidget *t = w->lob_summary_table;
    t->setColumnCount(2);
    t->setColumnWidth(0, 7);
    EXPECT_EQ(t->columnWidth(0), 7);
}

TEST(LobGroupHeader, SpansGroupNeighboursAndPaintInTheirRowColours) {
    qor::OrderedMap<QString, qor::LineAssignment> placed;
    placed.insert("A", {"L1", "M", "S1"});
    placed.insert("B", {"L1", "M", ""});
    placed.insert("C", {"L2", "M", ""});
    placed.insert("D", {"L1", "M", "S1"});
    LobGroupHeaderWidget header;
    header.set_context({"A", "B", "C", "D", "E"}, placed, 80.0, 48.0, 24.0);
    using Span = qor::LobGroupSpan;
    EXPECT_EQ(header._group_spans("line"), (std::vector<Span>{{0, 1, "L1"}, {2, 2, "L2"}, {3, 3, "L1"}, {4, 4, "-"}}));
    EXPECT_EQ(header._group_spans("model"), (std::vector<Span>{{0, 3, "M"}, {4, 4, "-"}}));
    EXPECT_EQ(header._group_spans("section"), (std::vector<Span>{{0, 0, "S1"}, {1, 2, "-"}, {3, 3, "S1"}, {4, 4, "-"}}));
    EXPECT_EQ(header.minimumWidth(), 48 + 5 * 80 + 24);

    header.resize(header.minimumWidth(), header.minimumHeight());
    const QImage img = header.grab().toImage();
    const int rh = header.row_height;
    // The first line span covers lanes 0..1 in one fill; the gap before lane 2 is white.
    EXPECT_GT(count_colour(img, QRect(48 + 10, rh / 2 - 2, 20, 4), QColor("#fff1f5"), 2), 20);
    EXPECT_GT(count_colour(img, QRect(48 + 2 * 80 - 3, rh / 2, 2, 1), QColor("#ffffff"), 2), 0);
    EXPECT_GT(count_colour(img, QRect(48 + 100, rh + rh / 2 - 2, 200, 4), QColor("#fff7ed"), 2), 100);
    EXPECT_GT(count_colour(img, QRect(48 + 10, 2 * rh + rh / 2 - 2, 20, 4), QColor("#ecfeff"), 2), 20);
}

} // namespace
