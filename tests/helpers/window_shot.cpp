// Builds the main window and saves a picture of it, or runs the real start-up
// with a given form and style sheet (for the start-up failure tests).
//
//   helper_window_shot shot <out.png> [tab index] [width] [height]
//   helper_window_shot tabs <out folder> <width> <height> <language> [unit name]
//     one picture of every tab, "<folder>/<language>_<tab index>.png", with
//     a unit of the given name made current first (to see its badge)
//   helper_window_shot units <out folder> <width> <height> <language>
//     the same over a project whose units show every look of the unit list's
//     cells and the assistant panel: cycles, a failed classification, a work
//     area, the area being drawn, a classification in progress, AI runs done,
//     running and failed, a long name, two rows checked
//   helper_window_shot lob <out.png> <width> <height> <language> <lanes> [video]
//     the LOB tab over that many units (two rows each, the first unit the
//     slowest); with a video for every unit, the first segment is previewed
//     as F1 does. Prints "LOB overflow=<px>" (how far the tab's page reaches
//     below its view) and "OUTSIDE <name> <x,y,w,h>" for every part of the
//     preview, the timeline and the summary that lies outside the window,
//     then "END", and saves a picture.
//   helper_window_shot frame
//     the real start-up; once the window manager has framed the window and
//     the whole frame lies inside the screen's available area, prints
//     "INSIDE frame=x,y,w,h area=x,y,w,h" (or "OUTSIDE ..." when it is still
//     not after a minute) and closes the window the way the user does.
//   helper_window_shot start
//   helper_window_shot restart
//     the real start-up; once the window's place has settled (the window
//     manager drew its frame and nothing moved for a while), prints
//     "PLACED client=x,y,w,h frame=x,y,w,h" and closes the window the way
//     the user does, which saves the settings.
//
// Environment: QOR_TEST_APP_DIR and QOR_TEST_USER_DIR point the program's
// folders at temporary ones; QOR_TEST_FORM_PATH and QOR_TEST_STYLE_PATH
// replace the workspace form and the style sheet.
#include "app/application.h"
#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/paths.h"
#include "app/ui/prompter.h"
#include "app/ui/lob_views.h"
#include "app/ui/ui_scale.h"
#include "app/ui/unit_list_view.h"
#include "app/ui/window_restore.h"
#include "main/cwidget.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QScrollArea>
#include <QLabel>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {
void apply_env_overrides(QTemporaryDir &fallback) {
    QString app = qEnvironmentVariable("QOR_TEST_APP_DIR");
    QString user = qEnvironmentVariable("QOR_TEST_USER_DIR");
    if (app.isEmpty()) app = fallback.path() + QStringLiteral("/app");
    if (user.isEmpty()) user = fallback.path() + QStringLiteral("/user");
    QDir().mkpath(app);
    qor::paths::setTestOverrides(app, user);
    CWidget::resource_overrides().form_path = qEnvironmentVariable("QOR_TEST_FORM_PATH");
    CWidget::resource_overrides().style_path = qEnvironmentVariable("QOR_TEST_STYLE_PATH");
}

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}
QString rect_text(const QRect &r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Polls the window until its frame is known, its size is the saved one and
// its place has not changed for a second and a half (20 s at most), then
// reports it and closes the window through the normal close.
void close_when_settled(CWidget *w) {
    const qor::AppSettings saved =
        qor::load_app_settings_file(qor::paths::app_data_read_path(w->settings_path));
    QSize expected;
    if (const auto g = qor::read_window_settings(saved, {})) expected = QSize(g->width, g->height);
    auto *timer = new QTimer(w);
    auto *clock = new QElapsedTimer;
    clock->start();
    auto last = std::make_shared<std::pair<QRect, QRect>>();
    auto stable = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, w, [=] {
        const QWindow *handle = w->windowHandle();
        const bool framed = handle && !handle->frameMargins().isNull();
        const std::pair<QRect, QRect> now{w->geometry(), w->frameGeometry()};
        const bool sized = expected.isEmpty() || w->size() == expected;
        *stable = (framed && sized && w->isVisible() && now == *last) ? *stable + 1 : 0;
        *last = now;
        const bool timed_out = clock->elapsed() > 20000;
        if (*stable < 15 && !timed_out) return;
        timer->stop();
        std::printf("%s client=%s frame=%s\n", timed_out ? "TIMEOUT" : "PLACED", qPrintable(rect_text(now.first)),
                    qPrintable(rect_text(now.second)));
        std::fflush(stdout);
        delete clock;
        w->close();
    });
    timer->start(100);
}
// Polls the window until the window manager has framed it and the frame lies
// inside the available area of the window's screen (a minute at most), then
// reports the frame and closes the window through the normal close.
void close_when_frame_inside(CWidget *w) {
    auto *timer = new QTimer(w);
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, w, [=] {
        const QWindow *handle = w->windowHandle();
        const bool framed = handle && !handle->frameMargins().isNull() && w->isVisible();
        const QRect area = w->screen() ? w->screen()->availableGeometry() : QRect();
        const bool inside = framed && area.contains(w->frameGeometry());
        const bool timed_out = clock->elapsed() > 60000;
        if (!inside && !timed_out) return;
        timer->stop();
        std::printf("%s frame=%s area=%s\n", inside ? "INSIDE" : "OUTSIDE", qPrintable(rect_text(w->frameGeometry())),
                    qPrintable(rect_text(area)));
        std::fflush(stdout);
        delete clock;
        w->close();
    });
    timer->start(50);
}
// The window the picture modes draw: Fusion, the program's font, a scripted
// prompter, shown at the given size in the given language.
CWidget *shown_window(QApplication &app, QTemporaryDir &tmp, int width, int height, const QString &language) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qor::apply_dpi_scaled_font(app);
    apply_env_overrides(tmp);
    auto *w = new CWidget;
    w->setPrompter(std::make_unique<ScriptedPrompter>());
    w->show();
    pump(300);
    w->resize(width, height);
    w->change_language(language);
    return w;
}
} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "restart") == 0 || std::strcmp(argv[1], "frame") == 0)) {
        const bool frame = std::strcmp(argv[1], "frame") == 0;
        QTemporaryDir tmp;
        apply_env_overrides(tmp);
        static ScriptedPrompter quiet;
        qor::set_unexpected_error_prompter(&quiet);
        return qor::run_desktop_app(
            [frame] {
                auto *w = new CWidget;
                auto prompter = std::make_unique<ScriptedPrompter>();
                // Yes to everything: the recovery offer of the copy the last
                // close wrote, and "Are you sure you want to quit?".
                for (int i = 0; i < 8; ++i) prompter->buttons.push_back(QMessageBox::Yes);
                w->setPrompter(std::move(prompter));
                if (frame) close_when_frame_inside(w);
                else close_when_settled(w);
                return static_cast<QWidget *>(w);
            },
            &qor::apply_dpi_scaled_font, argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "start") == 0) {
        QTemporaryDir tmp;
        apply_env_overrides(tmp);
        static ScriptedPrompter quiet;
        qor::set_unexpected_error_prompter(&quiet);
        return qor::run_desktop_app([] { return new CWidget; }, &qor::apply_dpi_scaled_font, argc, argv);
    }
    if (argc >= 6 && std::strcmp(argv[1], "tabs") == 0) {
        QApplication app(argc, argv);
        QTemporaryDir tmp;
        const QString dir = QString::fromLocal8Bit(argv[2]);
        const QString language = QString::fromLocal8Bit(argv[5]);
        CWidget *w = shown_window(app, tmp, std::atoi(argv[3]), std::atoi(argv[4]), language);
        if (argc >= 7) {
            const QString unit = QString::fromLocal8Bit(argv[6]);
            w->unit_order.append(unit);
            w->units[unit] = {};
            w->current_unit = unit;
            w->update_work_table_process_title();
        }
        pump(300);
        bool ok = true;
        for (int tab = 0; tab < w->tabs->count(); ++tab) {
            w->tabs->setCurrentIndex(tab);
            pump(500);
            ok = w->grab().save(QStringLiteral("%1/%2_%3.png").arg(dir, language).arg(tab)) && ok;
        }
        delete w;
        return ok ? 0 : 1;
    }
    if (argc >= 6 && std::strcmp(argv[1], "units") == 0) {
        QApplication app(argc, argv);
        QTemporaryDir tmp;
        const QString dir = QString::fromLocal8Bit(argv[2]);
        const QString language = QString::fromLocal8Bit(argv[5]);
        CWidget *w = shown_window(app, tmp, std::atoi(argv[3]), std::atoi(argv[4]), language);
        const auto rows = [](const QString &unit, int cycles) {
            qor::WorkRows list;
            for (int c = 1; c <= cycles; ++c) {
                qor::WorkRow r;
                r.unit = unit;
                r.cycle = c;
                r.start = (c - 1) * 12.34;
                r.interval = 12.34;
                r.end = r.start + r.interval;
                list.push_back(r);
            }
            return list;
        };
        const QStringList names = {"Press", "Weld", "Paint", "Assembly", "A very long process name that is cut",
                                   "Inspect", "Pack", "Label", "Ship", "Sort", "Screw", "Test", "Wrap", "Load"};
        for (int i = 0; i < names.size(); ++i) {
            const QString &u = names[i];
            w->unit_order.append(u);
            w->units[u] = rows(u, i == 1 ? 0 : (i % 4) + 1);
            w->Video_paths[u] = QString();
            w->Video_rotations[u] = 0;
        }
        w->current_unit = names[0];
        w->unit_work_areas[names[0]] = {0.1, 0.1, 0.5, 0.333};
        w->unit_work_areas[names[5]] = {0.2, 0.2, 0.4, 0.4};
        w->ai_analysis_timestamps[names[2]] = QStringLiteral("2026-01-01T10:00:00");
        w->ai_reports[names[2]] = QStringLiteral("report");
        w->process_descriptions[names[2]] = QStringLiteral("Four screws");
        if (w->ai_controller) {
            auto &status = w->ai_controller->_workflow_status;
            status[QStringLiteral("cycle")][names[1]] = QStringLiteral("failed");
            status[QStringLiteral("analysis")][names[3]] = QStringLiteral("running");
            status[QStringLiteral("report")][names[3]] = QStringLiteral("failed");
            status[QStringLiteral("analysis")][names[6]] = QStringLiteral("failed");
        }
        w->analysis_area_mode = true;
        w->refresh_unit_list(w->current_unit);
        w->update_work_table_process_title();
        pump(300);
        bool ok = true;
        for (int tab = 0; tab < w->tabs->count(); ++tab) {
            w->tabs->setCurrentIndex(tab);
            pump(400);
            if (UnitListView *list = w->unit_list_widget) {
                if (QItemSelectionModel *sel = list->selectionModel()) {
                    sel->clearSelection();
                    for (int r : {0, 2})
                        sel->select(list->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
                list->set_unit_classify_progress(names[7], 42);
            }
            pump(400);
            ok = w->grab().save(QStringLiteral("%1/%2_%3.png").arg(dir, language).arg(tab)) && ok;
        }
        w->analysis_area_mode = false;
        delete w;
        return ok ? 0 : 1;
    }
    if (argc >= 7 && std::strcmp(argv[1], "lob") == 0) {
        QApplication app(argc, argv);
        QTemporaryDir tmp;
        CWidget *w = shown_window(app, tmp, std::atoi(argv[3]), std::atoi(argv[4]), QString::fromLocal8Bit(argv[5]));
        const int lanes = std::max(1, std::atoi(argv[6]));
        const QString video = argc >= 8 ? QString::fromLocal8Bit(argv[7]) : QString();
        for (int i = 0; i < lanes; ++i) {
            const QString unit = QStringLiteral("P%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            qor::WorkRows rows;
            const double first = 2.0 + (lanes - i) * 0.05;
            for (int k = 0; k < 2; ++k) {
                qor::WorkRow r;
                r.unit = unit;
                r.cycle = 1;
                r.start = k == 0 ? 0.0 : first;
                r.end = k == 0 ? first : first + 1.0;
                r.interval = r.end - r.start;
                r.type = k == 0 ? QStringLiteral("VA") : QStringLiteral("NVA");
                r.work_element = QStringLiteral("work %1").arg(k + 1);
                r.unit_motion = QStringLiteral("move");
                r.valid = true;
                rows.append(r);
            }
            w->units.insert(unit, rows);
            w->unit_order.append(unit);
            if (!video.isEmpty()) w->Video_paths.insert(unit, video);
        }
        w->current_unit = w->unit_order.first();
        w->invalidate_lob_cache();
        w->tabs->setCurrentWidget(w->lob_tab);
        pump(500);
        w->refresh_lob_tab(true);
        pump(500);
        if (!video.isEmpty()) {
            const QString key = w->lob_model.lob_lane_segments.value(w->unit_order.first()).value(0);
            w->on_lob_segment_selected(QVariantMap{{QStringLiteral("key"), key}});
            QElapsedTimer clock;
            clock.start();
            while (w->pending_lob_segment && clock.elapsed() < 30000) pump(50);
            w->play_lob_selected_segment();
            // Held open while it is measured.
            if (w->lob_preview_hide_timer) w->lob_preview_hide_timer->stop();
            clock.restart();
            while ((!w->lob_video_item || w->lob_video_item->size().isEmpty()) && clock.elapsed() < 30000) pump(50);
            pump(700);
        }
        int overflow = 0;
        if (auto *page = w->lob_tab->findChild<QScrollArea *>(QStringLiteral("page_scroll")))
            if (page->widget()) overflow = page->widget()->height() - page->viewport()->height();
        std::printf("LOB overflow=%d\n", overflow);
        const QRect inside = w->rect();
        const std::pair<const char *, QWidget *> parts[] = {
            {"preview", w->lob_preview_panel},  {"preview_video", w->lob_gv},
            {"preview_state", w->lob_state},    {"preview_time", w->lob_playtime},
            {"timeline", w->lob_timeline},      {"temp_panel", w->lob_temp_panel},
            {"summary", w->lob_summary_panel},  {"chart", w->lob_chart}};
        for (const auto &[name, part] : parts) {
            if (!part || !part->isVisible()) continue;
            QRect r(part->mapTo(w, QPoint(0, 0)), part->size());
            // What a scroll area of the part's own shows of it.
            for (QWidget *p = part->parentWidget(); p && p != w; p = p->parentWidget())
                if (auto *area = qobject_cast<QScrollArea *>(p->parentWidget()); area && area->widget() == p &&
                                                                                  area->objectName() != QLatin1String("page_scroll"))
                    r = r.intersected(QRect(area->viewport()->mapTo(w, QPoint(0, 0)), area->viewport()->size()));
            if (!inside.contains(r)) std::printf("OUTSIDE %s %s\n", name, qPrintable(rect_text(r)));
        }
        std::printf("END\n");
        std::fflush(stdout);
        const bool ok = w->grab().save(QString::fromLocal8Bit(argv[2]));
        delete w;
        return ok ? 0 : 1;
    }
    if (argc < 3 || std::strcmp(argv[1], "shot") != 0) {
        std::fprintf(stderr, "usage: %s shot <out.png> [tab] [width] [height] | start\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QTemporaryDir tmp;
    apply_env_overrides(tmp);
    auto *w = new CWidget;
    w->setPrompter(std::make_unique<ScriptedPrompter>());
    const int tab = argc > 3 ? std::atoi(argv[3]) : 0;
    const int width = argc > 4 ? std::atoi(argv[4]) : 1600;
    const int height = argc > 5 ? std::atoi(argv[5]) : 1000;
    w->show();
    pump(300);
    w->resize(width, height);
    pump(300);
    if (tab > 0) w->tabs->setCurrentIndex(tab);
    pump(700);
    if (qEnvironmentVariableIsSet("QOR_SHOT_DEBUG"))
        for (QPushButton *b : {w->btn_unit_select_all, w->btn_unit_sort, w->btn_toggle_area_display, w->btn_auto_classify,
                               w->btn_unit_add, w->btn_open, w->btn_unit_rename})
            std::fprintf(stderr, "%s hint=%d min=%d width=%d\n", qPrintable(b->objectName()), b->sizeHint().width(),
                         b->minimumSizeHint().width(), b->width());
    const bool ok = w->grab().save(QString::fromLocal8Bit(argv[2]));
    delete w;
    return ok ? 0 : 1;
}
