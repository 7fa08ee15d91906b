// What the shown window redoes for everyday actions on a big project: the
// switches between the Analysis and AI Analysis pages, a language switch,
// a video load and a paste of many rows. Each test counts what Qt is asked
// to redo (restyles, re-parentings, model resets, style-sheet sets), never
// how long it takes.
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/ui/unit_list_view.h"
#include "app/ui/work_table_view.h"
#include "app/controllers/video_service.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "synthetic_video.h"
#include "window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace {

// Counts, per watched widget, the events of the given types it receives.
class EventTally : public QObject {
public:
    EventTally(std::initializer_list<QEvent::Type> types) : types_(types) { qApp->installEventFilter(this); }
    ~EventTally() override { qApp->removeEventFilter(this); }
    void watch(QObject *o) {
        if (o) watched_.insert(o, 0);
    }
    int of(QObject *o) const { return watched_.value(o, 0); }
    int total() const {
        int n = 0;
        for (int v : watched_) n += v;
        return n;
    }
    void clear() {
        for (auto it = watched_.begin(); it != watched_.end(); ++it) it.value() = 0;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (types_.contains(e->type())) {
            auto it = watched_.find(o);
            if (it != watched_.end()) ++it.value();
        }
        return false;
    }

private:
    QList<QEvent::Type> types_;
    QHash<QObject *, int> watched_;
};

// Counts the events of the given types that reach the widgets inside `root`
// (the root among them) that exist when the count starts.
class SubtreeTally : public QObject {
public:
    SubtreeTally(QWidget *root, std::initializer_list<QEvent::Type> types) : types_(types) {
        watched_.insert(root);
        for (QWidget *w : root->findChildren<QWidget *>()) watched_.insert(w);
        qApp->installEventFilter(this);
    }
    ~SubtreeTally() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (types_.contains(e->type()) && watched_.contains(o)) ++count;
        return false;
    }

private:
    QSet<QObject *> watched_;
    QList<QEvent::Type> types_;
};

qor::WorkRows rows_of_unit(const QString &unit, int count) {
    qor::WorkRows rows;
    double t = 0.0;
    for (int i = 0; i < count; ++i) {
        qor::WorkRow r;
        r.unit = unit;
        r.cycle = i / 10 + 1;
        r.work_element = QStringLiteral("Element %1").arg(i % 10);
        r.unit_motion = QStringLiteral("Reach");
        r.interval = 0.5;
        r.start = t;
        r.end = t + 0.5;
        r.type = QStringLiteral("VA");
        t = r.end;
        rows.push_back(r);
    }
    return rows;
}

class WorkspaceSwitchTest : public qortest::WindowTest {
protected:
    // A shown window with `units` units of `rows` rows, the first one in the table.
    void open_big_project(int units, int rows) {
        openWindow();
        w->resize(1400, 900);
        w->show();
        settle();
        for (int u = 0; u < units; ++u) {
            const QString name = QStringLiteral("Unit %1").arg(u);
            w->units.insert(name, rows_of_unit(name, rows));
            w->unit_order.push_back(name);
            w->Video_paths.insert(name, QString());
            w->Video_rotations.insert(name, 0);
        }
        w->current_unit = w->unit_order.front();
        w->refresh_unit_list(w->current_unit);
        w->dataupdate();
        settle();
    }
    void switch_to(QWidget *page) {
        w->tabs->setCurrentWidget(page);
        settle();
    }
};

// The workspace is handed between the two pages without a new parent: Qt
// restyles and lays out anew every widget of a re-parented tree.
TEST_F(WorkspaceSwitchTest, SwitchingWorkspacePagesKeepsTheWorkspaceWhereItIs) {
    open_big_project(20, 500);
    ASSERT_NE(w->ai_analysis_tab, nullptr);
    QWidget *const home = w->ui->parentWidget();
    EventTally tally({QEvent::ParentChange, QEvent::StyleChange});
    for (QObject *o : std::initializer_list<QObject *>{w->ui, w->TableWidget_QOR, w->TableWidget_QOR->viewport(),
                                                        w->unit_list_widget, w->main_splitter})
        tally.watch(o);

    for (int round = 0; round < 2; ++round) {
        switch_to(w->ai_analysis_tab);
        EXPECT_TRUE(w->ai_analysis_tab->contains_workspace(w->ui));
        EXPECT_FALSE(w->analysis_tab->contains_workspace(w->ui));
        EXPECT_TRUE(w->ui->isVisible());
        switch_to(w->analysis_tab);
        EXPECT_TRUE(w->analysis_tab->contains_workspace(w->ui));
        EXPECT_TRUE(w->TableWidget_QOR->isVisible());
    }
    EXPECT_EQ(w->ui->parentWidget(), home);
    EXPECT_EQ(tally.of(w->ui), 0) << "the workspace was re-parented or restyled";
    EXPECT_EQ(tally.total(), 0) << "widgets of the workspace were restyled";

    // It covers the page that holds it, and only while that page is shown.
    const QRect page(w->analysis_tab->mapTo(w, QPoint()), w->analysis_tab->size());
    EXPECT_TRUE(page.contains(QRect(w->ui->mapTo(w, QPoint()), w->ui->size()))) << "the workspace lies off its page";
    EXPECT_GE(w->ui->width(), page.width() - 30);
    switch_to(w->manual_tab_widget);
    EXPECT_FALSE(w->ui->isVisible());
    EXPECT_TRUE(w->analysis_tab->contains_workspace(w->ui));
    switch_to(w->analysis_tab);
    EXPECT_TRUE(w->ui->isVisible());
}

// The assistant panel is made when AI Analysis is first shown, not ahead of
// it; the visits after that show the same panel and restyle none of it (its
// refresh hands most widgets the sheet they already have).
TEST_F(WorkspaceSwitchTest, TheAssistantIsMadeOnTheFirstVisitOfAIAnalysisAndKept) {
    open_big_project(20, 500);
    EXPECT_EQ(w->findChild<AIWorkflowAssistantPanel *>(), nullptr) << "the panel was made before it was needed";
    switch_to(w->ai_analysis_tab);
    AIWorkflowAssistantPanel *const panel = w->ai_workflow_assistant_panel;
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    switch_to(w->analysis_tab);

    SubtreeTally restyles(panel, {QEvent::Polish, QEvent::StyleChange});
    for (int round = 0; round < 2; ++round) {
        switch_to(w->ai_analysis_tab);
        ASSERT_EQ(w->ai_workflow_assistant_panel, panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->lbl_unit_badge->full_text(), QStringLiteral("Unit 0"));
        switch_to(w->analysis_tab);
        EXPECT_TRUE(panel->isHidden());
    }
    EXPECT_EQ(restyles.count, 0) << "widgets of the assistant panel were styled while the pages were switched";
}

// While AI Analysis is not shown, a unit switch does not refresh the hidden
// assistant (it cost each switch 30-50 ms); the panel shows the unit of the
// moment when the page is shown again. Its texts follow a language switch
// at once, hidden or not.
TEST_F(WorkspaceSwitchTest, TheHiddenAssistantCatchesUpWhenAIAnalysisIsShown) {
    open_big_project(20, 50);
    switch_to(w->ai_analysis_tab);
    AIWorkflowAssistantPanel *const panel = w->ai_workflow_assistant_panel;
    ASSERT_NE(panel, nullptr);
    const QString english_title = panel->lbl_title->text();
    switch_to(w->analysis_tab);
    ASSERT_FALSE(panel->isVisible());

    w->select_unit(QStringLiteral("Unit 7"));
    settle();
    EXPECT_EQ(panel->lbl_unit_badge->full_text(), QStringLiteral("Unit 0")) << "the hidden panel was refreshed";
    w->change_language(qor::i18n::kKorean);
    settle();
    EXPECT_NE(panel->lbl_title->text(), english_title);

    switch_to(w->ai_analysis_tab);
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->lbl_unit_badge->full_text(), QStringLiteral("Unit 7"));
    EXPECT_NE(panel->lbl_title->text(), english_title);
    w->select_unit(QStringLiteral("Unit 3"));
    settle();
    EXPECT_EQ(panel->lbl_unit_badge->full_text(), QStringLiteral("Unit 3")) << "the shown panel must follow at once";
    w->change_language(qor::i18n::kEnglish);
    settle();
    EXPECT_EQ(panel->lbl_title->text(), english_title);
}

// A switch changes no unit: the unit list keeps the cells it has (only the
// AI columns' cells come and go), and the work table is not laid out again.
TEST_F(WorkspaceSwitchTest, SwitchingWorkspacePagesKeepsTheUnitListCells) {
    open_big_project(40, 500);
    UnitListView *list = w->unit_list_widget;
    const auto cells = [list] {
        QList<QWidget *> out;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) out << list->indexWidget(list->list_model->index(r, c));
        return out;
    };
    const QList<QWidget *> before = cells();
    ASSERT_FALSE(before.contains(nullptr));
    for (int round = 0; round < 2; ++round) {
        switch_to(w->ai_analysis_tab);
        EXPECT_EQ(list->columnCount(), 6);
        EXPECT_NE(list->indexWidget(list->list_model->index(0, 5)), nullptr);
        EXPECT_EQ(cells(), before) << "the switch to AI Analysis made the unit list's cells again";
        switch_to(w->analysis_tab);
        EXPECT_EQ(list->columnCount(), 4);
        EXPECT_EQ(cells(), before) << "the switch to Analysis made the unit list's cells again";
    }
    // The current unit stays the one selected row.
    EXPECT_EQ(w->current_unit, QStringLiteral("Unit 0"));
    EXPECT_TRUE(list->is_row_selected(0));
    EXPECT_FALSE(list->is_row_selected(1));
}

// The work table's sheet is set again at every refresh and every video load;
// only a change of it may restyle the table.
TEST_F(WorkspaceSwitchTest, VideoLoadsAndRefreshesDoNotRestyleTheWorkTable) {
    QTemporaryDir dir;
    const QString video = qortest::writeVideo(dir, QStringLiteral("clip"), 10, [](int, cv::Mat &) {});
    ASSERT_FALSE(video.isEmpty());
    open_big_project(2, 50);
    EventTally tally({QEvent::StyleChange});
    tally.watch(w->TableWidget_QOR);
    for (int i = 0; i < 2; ++i) {
        w->video_service->load_video(video, false);
        w->dataupdate();
        settle();
    }
    EXPECT_EQ(tally.of(w->TableWidget_QOR), 0);
}

} // namespace
