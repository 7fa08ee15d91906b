// The main window at 1280 logical pixels (a 1920 x 1080 screen at scale 1.5)
// and on a 1366 x 768 screen: every tab fits the window's width in every
// language, without sideways scrolling; the work table's Reset button and its
// Type column, the LOB page's Reset and Headcount are wholly on screen; and
// the work table's and the AI assistant's badges show the start of a long
// unit name.
//
// The screen is set per case, so each case runs this test program again in a
// child process on an offscreen screen of the wanted size and scale.
#include "app/i18n.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/ui/panel_minimum.h"
#include "app/ui/prompter.h"
#include "app/ui/ui_scale.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kLongUnit = QStringLiteral("Final assembly station with torque check 07");
constexpr int kLeastBadgeCharacters = 12;

// Whether the widget is painted whole: shown, and cut by none of its parents.
bool wholly_shown(const QWidget *w) {
    return w && w->isVisible() && w->visibleRegion() == QRegion(w->rect()) &&
           w->window()->rect().contains(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()));
}

QString describe(const QWidget *w) {
    const QRect g(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    return QStringLiteral("%1 at %2,%3 %4x%5").arg(w->objectName()).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

// What does not fit on the current tab, one line each; empty when all fits.
QStringList fit_faults(CWidget *w) {
    QStringList faults;
    for (qor::PageScrollArea *area : w->findChildren<qor::PageScrollArea *>()) {
        if (!area->isVisible() || !area->widget()) continue;
        if (area->horizontalScrollBar()->isVisible() || area->widget()->width() > area->viewport()->width())
            faults << QStringLiteral("scrolls sideways: %1 content %2 in a viewport of %3")
                          .arg(area->parentWidget() ? area->parentWidget()->objectName() : QString())
                          .arg(area->widget()->width())
                          .arg(area->viewport()->width());
    }
    QList<QWidget *> whole = {w->btn_reset};
    for (const char *key : {"btn_lob_reset", "lob_headcount_card", "spin_lob_headcount"})
        whole << qobject_cast<QWidget *>(w->lob_widgets.value(QString::fromLatin1(key)));
    for (QWidget *x : whole)
        if (x && x->isVisible() && !wholly_shown(x)) faults << QStringLiteral("cut: ") + describe(x);

    WorkTableView *table = w->TableWidget_QOR;
    if (table && table->isVisible()) {
        const QHeaderView *h = table->horizontalHeader();
        const int left = h->sectionViewportPosition(CWidget::COL_TYPE);
        const int right = left + h->sectionSize(CWidget::COL_TYPE);
        if (left < 0 || right > h->viewport()->width() || table->horizontalScrollBar()->isVisible())
            faults << QStringLiteral("Type column cut: %1..%2 of %3 in %4, shown %5,%6 %7x%8, bar %9")
                          .arg(left)
                          .arg(right)
                          .arg(h->viewport()->width())
                          .arg(describe(table))
                          .arg(table->visibleRegion().boundingRect().x())
                          .arg(table->visibleRegion().boundingRect().y())
                          .arg(table->visibleRegion().boundingRect().width())
                          .arg(table->visibleRegion().boundingRect().height())
                          .arg(table->horizontalScrollBar()->isVisible());
    }
    QList<QLabel *> badges = {w->lbl_work_table_process};
    if (w->ai_workflow_assistant_panel) badges << w->ai_workflow_assistant_panel->lbl_unit_badge;
    for (QLabel *badge : badges) {
        if (!badge || !badge->isVisible()) continue;
        const QString start = kLongUnit.left(kLeastBadgeCharacters);
        if (!badge->text().startsWith(start) || !wholly_shown(badge))
            faults << QStringLiteral("unit badge shows \"%1\" (%2)").arg(badge->text(), describe(badge));
    }
    return faults;
}

void pump() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

struct ScreenCase {
    const char *name;
    int width, height;
    const char *scale_factor; // QT_SCALE_FACTOR, empty for none
    int logical_width;
};

const ScreenCase kScreens[] = {
    {"1920x1080 at scale 1.5", 1920, 1080, "1.5", 1280},
    {"1366x768 at scale 1.0", 1366, 768, "", 1366},
};

} // namespace

// Runs in the child process only (QOR_FIT_PROBE set): the real window on the
// screen the parent chose, as large as the screen.
TEST(WindowFitProbe, EveryTabFitsInEveryLanguage) {
    if (!qEnvironmentVariableIsSet("QOR_FIT_PROBE")) GTEST_SKIP() << "runs in the child of WindowFit only";
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    qor::apply_dpi_scaled_font(*app);
    qortest::TempAppDirs dirs;
    auto *w = new CWidget;
    w->setPrompter(std::make_unique<ScriptedPrompter>());
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    ASSERT_EQ(screen.width(), qEnvironmentVariableIntValue("QOR_FIT_WIDTH"));
    w->units[kLongUnit] = {};
    w->unit_order.append(kLongUnit);
    w->current_unit = kLongUnit;
    w->update_work_table_process_title();
    w->show();
    w->resize(screen);
    pump();
    for (const QString &language : qor::i18n::languages()) {
        w->change_language(language);
        for (int tab = 0; tab < w->tabs->count(); ++tab) {
            w->tabs->setCurrentIndex(tab);
            pump();
            SCOPED_TRACE(language.toStdString() + ", tab " + w->tabs->tabText(tab).toStdString());
            EXPECT_EQ(w->size(), screen);
            // Later layout passes (timers of the pages) may still change
            // widths: what fits is waited for, with a generous limit.
            const bool fits = QTest::qWaitFor([w] { return fit_faults(w).isEmpty(); }, 3000);
            const QStringList faults = fit_faults(w);
            EXPECT_TRUE(fits && faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        }
    }
    delete w;
}

TEST(WindowFit, EveryTabFitsAt1280And1366LogicalPixels) {
    for (const ScreenCase &c : kScreens) {
        SCOPED_TRACE(c.name);
        qortest::expectProbePassesOnScreen(c.width, c.height, c.scale_factor, QStringLiteral("WindowFitProbe.*"),
                                           {{QStringLiteral("QOR_FIT_PROBE"), QStringLiteral("1")},
                                            {QStringLiteral("QOR_FIT_WIDTH"), QString::number(c.logical_width)}},
                                           240000);
    }
}
