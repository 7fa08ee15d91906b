// The main window on small and scaled screens: every page fits the screen
// (what does not fit scrolls), the window's minimum never exceeds the
// screen's available area, and no widget is painted over its neighbours.
//
// The screen is set per case, so each case runs this test program again in a
// child process on an offscreen screen of the wanted size and scale.
#include "app/ui/prompter.h"
#include "app/ui/ui_scale.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QLabel>
#include <QTabBar>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QThread>
#include <gtest/gtest.h>

namespace {

void settle(int ms = 400) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

QString describe(const QWidget *w) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QStringLiteral("(unnamed)");
    const QRect g = w->geometry();
    return QStringLiteral("%1 %2 [%3,%4 %5x%6]")
        .arg(QString::fromLatin1(w->metaObject()->className()), name)
        .arg(g.x())
        .arg(g.y())
        .arg(g.width())
        .arg(g.height());
}

bool is_scroll_viewport(const QWidget *w) {
    const auto *area = w ? qobject_cast<const QAbstractScrollArea *>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w;
}

// Siblings that lie over others on purpose: the pictures and hints laid over
// a video view, the drop hint over the whole workspace, and the workspace
// itself over the page list, where the page that holds it lies.
bool stacked_on_purpose(const QWidget *w) {
    static const QStringList names = {
        QStringLiteral("preview_frame_overlay"), // the still frame shown over the video while seeking
        QStringLiteral("video_placeholder"),     // "no video" hint over the empty video view
        QStringLiteral("drop_overlay"),          // drag-and-drop hint over the workspace
        QStringLiteral("workspace_host"),        // the shared workspace, over the page that holds it
    };
    return names.contains(w->objectName());
}

// Pairs that are meant to overlap: a picture or hint label laid over a video
// view, and a tab bar's scroll arrows, which Qt lays one pixel over each other.
bool overlap_on_purpose(const QWidget *a, const QWidget *b) {
    if (stacked_on_purpose(a) || stacked_on_purpose(b)) return true;
    const auto over_video = [](const QWidget *x, const QWidget *y) {
        return qobject_cast<const QGraphicsView *>(x) && qobject_cast<const QLabel *>(y);
    };
    if (over_video(a, b) || over_video(b, a)) return true;
    return qobject_cast<const QTabBar *>(a->parentWidget()) != nullptr;
}

// Visible sibling widgets that intersect, and visible widgets that stick out
// of their parent (and so are cut off), below root. Content inside a scroll
// area's viewport may be larger than the viewport: that scrolls.
void check_layout(QWidget *root, QStringList &faults) {
    QList<QWidget *> kids;
    for (QObject *o : root->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow() || !w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
        kids << w;
    }
    const bool scrolls = is_scroll_viewport(root);
    for (int i = 0; i < kids.size(); ++i) {
        QWidget *a = kids[i];
        if (!scrolls && !root->rect().contains(a->geometry()))
            faults << QStringLiteral("cut off: %1 in %2").arg(describe(a), describe(root));
        for (int j = i + 1; j < kids.size(); ++j) {
            QWidget *b = kids[j];
            if (overlap_on_purpose(a, b)) continue;
            if (a->geometry().intersects(b->geometry()))
                faults << QStringLiteral("overlap: %1 and %2 in %3").arg(describe(a), describe(b), describe(root));
        }
        check_layout(a, faults);
    }
}

struct ScreenCase {
    const char *name;
    int width, height;
    const char *scale_factor; // QT_SCALE_FACTOR, empty for none
};

const ScreenCase kScreens[] = {
    {"1366x768 at scale 1.0", 1366, 768, ""},
    {"1920x1080 at scale 1.5", 1920, 1080, "1.5"},
};

} // namespace

// Runs in the child process only (QOR_SIZES_PROBE set): the real window on
// the screen the parent chose.
TEST(WindowSizesProbe, EveryPageFitsAndNothingOverlaps) {
    if (!qEnvironmentVariableIsSet("QOR_SIZES_PROBE")) GTEST_SKIP() << "runs in the child of WindowSizes only";
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    qor::apply_dpi_scaled_font(*app);
    qortest::TempAppDirs dirs;
    auto *w = new CWidget;
    w->setPrompter(std::make_unique<ScriptedPrompter>());
    w->show();
    settle();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();

    // The smallest the window lets itself be made.
    w->resize(1, 1);
    settle();
    const QSize smallest = w->size();
    EXPECT_LE(smallest.width(), avail.width()) << "minimum " << smallest.width() << "x" << smallest.height();
    EXPECT_LE(smallest.height(), avail.height()) << "minimum " << smallest.width() << "x" << smallest.height();
    EXPECT_GE(smallest.width(), std::min(qor::scale_px(900), avail.width()));
    EXPECT_GE(smallest.height(), std::min(qor::scale_px(600), avail.height()));

    for (const QSize size : {smallest, avail.size()}) {
        for (int tab = 0; tab < w->tabs->count(); ++tab) {
            SCOPED_TRACE(w->tabs->tabText(tab).toStdString() + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            w->tabs->setCurrentIndex(tab);
            w->resize(size);
            settle();
            EXPECT_EQ(w->size(), size);
            QStringList faults;
            check_layout(w, faults);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        }
    }
    delete w;
}

TEST(WindowSizes, EveryPageFitsTheScreenAndNothingOverlaps) {
    for (const ScreenCase &c : kScreens) {
        SCOPED_TRACE(c.name);
        qortest::expectProbePassesOnScreen(c.width, c.height, c.scale_factor, QStringLiteral("WindowSizesProbe.*"),
                                           {{QStringLiteral("QOR_SIZES_PROBE"), QStringLiteral("1")}}, 180000);
    }
}
