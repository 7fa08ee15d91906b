// The LOB page previewing a tall video (1080 x 1920, or 1920 x 1080 stored
// with a quarter turn) over many lanes, on real screens: the preview with its
// state and time lines stays inside the window, the page grows no taller for
// it, and the picture is shrunk into its black view keeping its shape.
//
// The screen is set per case, so each case runs this test program again in a
// child process on an offscreen screen of the wanted size and scale.
#include "app/models/work_row.h"
#include "app/ui/prompter.h"
#include "app/ui/ui_scale.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kLanes = 60;
const QSizeF kPicture(1080, 1920);

qor::WorkRow row(const QString &unit, double start, double end, const char *type) {
    qor::WorkRow r;
    r.unit = unit;
    r.cycle = 1;
    r.start = start;
    r.end = end;
    r.interval = end - start;
    r.type = QString::fromLatin1(type);
    r.work_element = QStringLiteral("w");
    r.unit_motion = QStringLiteral("m");
    r.valid = true;
    return r;
}

void pump() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

QScrollArea *page_of(CWidget *w) { return w->lob_tab->findChild<QScrollArea *>(QStringLiteral("page_scroll")); }

QString describe(const QWidget *part, const QRect &r) {
    const QString name = part->objectName().isEmpty() ? QString::fromLatin1(part->metaObject()->className()) : part->objectName();
    return QStringLiteral("%1 at %2,%3 %4x%5").arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What of the shown preview lies outside the window, is cut by the page, or
// does not show the picture whole in its shape; one line each.
QStringList preview_faults(CWidget *w) {
    QStringList faults;
    for (QWidget *part : {static_cast<QWidget *>(w->lob_preview_panel), static_cast<QWidget *>(w->lob_gv),
                          static_cast<QWidget *>(w->lob_state), static_cast<QWidget *>(w->lob_playtime)}) {
        if (!part || !part->isVisible()) {
            faults << QStringLiteral("not shown: %1").arg(part ? part->objectName() : QStringLiteral("(none)"));
            continue;
        }
        const QRect r(part->mapTo(w, QPoint(0, 0)), part->size());
        if (!w->rect().contains(r)) faults << QStringLiteral("outside the window: ") + describe(part, r);
        for (const QWidget *p = part->parentWidget(); p && p != w; p = p->parentWidget())
            if (!QRect(p->mapTo(w, QPoint(0, 0)), p->size()).contains(r)) {
                faults << QStringLiteral("cut by %1: ").arg(p->objectName()) + describe(part, r);
                break;
            }
    }
    QGraphicsView *gv = w->lob_gv;
    QGraphicsVideoItem *item = w->lob_video_item;
    if (gv && item) {
        const QRect picture = gv->mapFromScene(item->sceneBoundingRect()).boundingRect();
        const QRect view = gv->viewport()->rect();
        const double shape = picture.height() > 0 ? double(picture.width()) / picture.height() : 0.0;
        const bool fitted = picture.height() >= view.height() - 6 || picture.width() >= view.width() - 6;
        if (!view.contains(picture) || !fitted || std::abs(shape - kPicture.width() / kPicture.height()) > 0.02)
            faults << QStringLiteral("picture %1,%2 %3x%4 in a view of %5x%6")
                          .arg(picture.x())
                          .arg(picture.y())
                          .arg(picture.width())
                          .arg(picture.height())
                          .arg(view.width())
                          .arg(view.height());
    }
    return faults;
}

class LobPreviewFitProbe : public qortest::WindowTest {};

QList<QSize> sizes_of(const char *variable) {
    QList<QSize> sizes;
    for (const QString &text : qEnvironmentVariable(variable).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList wh = text.split(QLatin1Char('x'));
        if (wh.size() == 2) sizes << QSize(wh[0].toInt(), wh[1].toInt());
    }
    return sizes;
}

} // namespace

// Runs in the child process only (QOR_LOB_FIT_PROBE set): the real window on
// the screen the parent chose, previewing each video of QOR_LOB_FIT_VIDEOS
// (";" between paths) as F1 does, at each size of QOR_LOB_FIT_SIZES ("WxH,..."
// or "screen" for the screen's available size), where the page fits the
// window, and of QOR_LOB_FIT_SCROLLING_SIZES, where the page's minimum is
// taller than the window and it scrolls.
TEST_F(LobPreviewFitProbe, ATallPreviewStaysInsideTheWindow) {
    if (!qEnvironmentVariableIsSet("QOR_LOB_FIT_PROBE")) GTEST_SKIP() << "runs in the child of LobPreviewFit only";
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    qor::apply_dpi_scaled_font(*app);
    openWindow();
    settle();
    const QStringList videos = qEnvironmentVariable("QOR_LOB_FIT_VIDEOS").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    ASSERT_FALSE(videos.isEmpty());
    QList<QSize> fitting = sizes_of("QOR_LOB_FIT_SIZES");
    if (qEnvironmentVariable("QOR_LOB_FIT_SIZES") == QLatin1String("screen"))
        fitting = {QGuiApplication::primaryScreen()->availableGeometry().size()};
    const QList<QSize> scrolling = sizes_of("QOR_LOB_FIT_SCROLLING_SIZES");
    ASSERT_FALSE(fitting.isEmpty() && scrolling.isEmpty());

    // The lanes take turns between the videos, so that the first lanes hold
    // one video each.
    QStringList order;
    for (int i = 0; i < kLanes; ++i) {
        const QString unit = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
        w->units.insert(unit, {row(unit, 0, 2 + i * 0.05, "VA"), row(unit, 2 + i * 0.05, 3.5, "NVA")});
        w->Video_paths.insert(unit, videos[i % videos.size()]);
        order << unit;
    }
    w->unit_order = order;
    w->current_unit = order.front();
    w->invalidate_lob_cache();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->tabs->setCurrentWidget(w->lob_tab);
    pump();
    w->refresh_lob_tab(true);
    pump();
    QScrollArea *page = page_of(w);
    ASSERT_TRUE(page && page->widget());

    QList<QPair<QSize, bool>> cases;
    for (const QSize size : fitting) cases.append({size, true});
    for (const QSize size : scrolling) cases.append({size, false});
    for (const auto &[size, fits] : cases) {
        for (int v = 0; v < videos.size(); ++v) {
            SCOPED_TRACE(QStringLiteral("%1 at %2x%3")
                             .arg(QFileInfo(videos[v]).fileName())
                             .arg(size.width())
                             .arg(size.height())
                             .toStdString());
            w->hide_lob_preview_panel();
            w->resize(size);
            pump();
            ASSERT_EQ(w->size(), size);
            const int page_before = page->widget()->height();
            if (fits) EXPECT_LE(page_before, page->viewport()->height()) << "before the preview";

            const QString key = w->lob_model.lob_lane_segments.value(order[v]).value(0);
            ASSERT_FALSE(key.isEmpty());
            w->on_lob_segment_selected(QVariantMap{{QStringLiteral("key"), key}});
            QOR_WAIT_VERIFY(!w->pending_lob_segment.has_value(), kWaitMs);
            w->play_lob_selected_segment();
            // Held open while it is measured.
            w->lob_preview_hide_timer->stop();
            QOR_WAIT_VERIFY(w->lob_video_item && w->lob_video_item->size() == kPicture, kWaitMs);
            QOR_WAIT_VERIFY(w->lob_gv->scene() && w->lob_gv->scene()->sceneRect().size() == kPicture, kWaitMs);
            pump();

            // Later layout passes may still move the panes: what fits is
            // waited for, with a generous limit.
            const auto faults = [&] {
                QStringList f;
                if (page->widget()->width() > page->viewport()->width())
                    f << QStringLiteral("the page scrolls sideways: %1 in %2").arg(page->widget()->width()).arg(page->viewport()->width());
                // The preview asks the page for nothing: a page that fitted
                // still fits, one that scrolled grows no taller.
                const int most = fits ? page->viewport()->height() : std::max(page_before, page->viewport()->height());
                if (page->widget()->height() > most)
                    f << QStringLiteral("the page is %1 tall, %2 before the preview, in a view of %3")
                             .arg(page->widget()->height())
                             .arg(page_before)
                             .arg(page->viewport()->height());
                // The selected segment's details are cut only where the page
                // has no room to spare for them.
                const QWidget *details = qobject_cast<QWidget *>(w->lob_widgets.value(QStringLiteral("lbl_lob_timeline_info")));
                if (details && details->width() < details->minimumSizeHint().width() &&
                    page->widget()->minimumSizeHint().width() < page->viewport()->width())
                    f << QStringLiteral("the selection's details are %1 of %2 px wide while the page has room")
                             .arg(details->width())
                             .arg(details->minimumSizeHint().width());
                // A page that scrolls anyway squeezes nothing: the analysis
                // area shows its cards, chart and table whole.
                const QWidget *analysis = w->lob_summary_scroll->widget();
                if (!fits && w->lob_summary_scroll->viewport()->height() < analysis->minimumSizeHint().height())
                    f << QStringLiteral("the analysis area shows %1 of %2 px while the page scrolls")
                             .arg(w->lob_summary_scroll->viewport()->height())
                             .arg(analysis->minimumSizeHint().height());
                if (fits) f << preview_faults(w);
                return f;
            };
            const bool good = QTest::qWaitFor([&] { return faults().isEmpty(); }, 5000);
            EXPECT_TRUE(good) << faults().join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST(LobPreviewFit, ATallOrTurnedPreviewStaysInsideTheWindowOnEachScreen) {
    qortest::TempAppDirs dirs;
    const QString tall = dirs.root.path() + QStringLiteral("/tall.mp4");
    const QString stored = dirs.root.path() + QStringLiteral("/wide.mp4");
    const QString turned = dirs.root.path() + QStringLiteral("/turned.mp4");
    ASSERT_TRUE(qortest::runFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=1080x1920:rate=10:duration=4", "-pix_fmt",
                                    "yuv420p", "-c:v", "libx264", tall}));
    ASSERT_TRUE(qortest::runFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=10:duration=4", "-pix_fmt",
                                    "yuv420p", "-c:v", "libx264", stored}));
    // A phone's recording: a wide picture with a quarter turn in the file.
    ASSERT_TRUE(qortest::runFfmpeg({"-y", "-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}));
    struct Case {
        const char *name;
        int width, height;
        const char *scale_factor; // QT_SCALE_FACTOR, empty for none
        QString videos, sizes, scrolling_sizes;
    };
    const Case cases[] = {
        {"1920x1200 screen, windows of 1600x975 and 900x600", 1920, 1200, "", tall + QLatin1Char(';') + turned,
         QStringLiteral("1600x975"), QStringLiteral("900x600")},
        {"1366x768 screen, the whole screen", 1366, 768, "", tall, QStringLiteral("screen"), QString()},
        {"1920x1080 screen at scale 1.5, the whole screen", 1920, 1080, "1.5", tall, QStringLiteral("screen"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qortest::expectProbePassesOnScreen(c.width, c.height, c.scale_factor, QStringLiteral("LobPreviewFitProbe.*"),
                                           {{QStringLiteral("QOR_LOB_FIT_PROBE"), QStringLiteral("1")},
                                            {QStringLiteral("QOR_LOB_FIT_VIDEOS"), c.videos},
                                            {QStringLiteral("QOR_LOB_FIT_SIZES"), c.sizes},
                                            {QStringLiteral("QOR_LOB_FIT_SCROLLING_SIZES"), c.scrolling_sizes}},
                                           120000);
    }
}
