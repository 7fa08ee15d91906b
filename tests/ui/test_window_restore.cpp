// Placement rules for the restored main window, checked against injected
// monitor layouts, a real window saved and restored under offscreen, and the
// real program restarted under a window manager.
#include "app/ui/app_settings_io.h"
#include "app/ui/window_restore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>

using namespace qor;

namespace {

ScaleFn scale_of(double factor) {
    return [factor](int px) { return std::max(1, static_cast<int>(std::nearbyint(px * factor))); };
}

const ScreenInfo kMain{"DP-1", QRect(0, 0, 1920, 1040), true};
const ScreenInfo kSide{"HDMI-1", QRect(1920, 0, 1280, 680), false};

AppSettings settings_from(const char *text) {
    return AppSettings(nlohmann::ordered_json::parse(text));
}

} // namespace

TEST(WindowRestore, DefaultSizeTiers) {
    struct Case {
        QSize area;
        double scale;
        QSize expected;
    } cases[] = {
        {{1920, 1040}, 1.0, {1540, 820}},
        {{1366, 728}, 1.0, {1229, 600}},
        {{1280, 680}, 1.0, {1152, 600}},
        {{1600, 860}, 1.0, {1240, 680}},
        {{800, 560}, 1.0, {800, 560}},
        {{1920, 1040}, 1.25, {1550, 850}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(default_window_size(QRect(QPoint(0, 0), c.area), scale_of(c.scale)), c.expected)
            << c.area.width() << "x" << c.area.height() << " at " << c.scale;
}

TEST(WindowRestore, NormalizeCases) {
    struct Case {
        const char *what;
        std::vector<ScreenInfo> screens;
        QRect saved;
        QString name;
        bool maximized;
        QRect expected;
    } cases[] = {
        {"maximised: default size centred", {kMain}, {10, 10, 1900, 1000}, "DP-1", true, {190, 110, 1540, 820}},
        {"off every monitor: centred", {kMain}, {-3000, 100, 1200, 700}, "", false, {360, 170, 1200, 700}},
        {"partly off: clamped", {kMain}, {1500, 900, 1000, 700}, "", false, {920, 340, 1000, 700}},
        {"zero width: default size centred", {kMain}, {100, 100, 0, 700}, "", false, {190, 110, 1540, 820}},
        {"too small: minimum size", {kMain}, {50, 60, 300, 200}, "", false, {50, 60, 900, 600}},
        {"too large: cut to the area", {kMain}, {0, 0, 4000, 3000}, "", false, {0, 0, 1920, 1040}},
        {"named monitor wins over the rectangle", {kMain, kSide}, {0, 0, 1200, 700}, "HDMI-1", false,
         {1960, 0, 1200, 680}},
        {"monitor gone, rectangle meets the other", {kMain, kSide}, {2000, 50, 1000, 600}, "HDMI-2", false,
         {2000, 50, 1000, 600}},
        {"monitor gone, maximised: primary", {kSide, kMain}, {5000, 0, 1200, 700}, "HDMI-2", true,
         {190, 110, 1540, 820}},
        {"maximised, rectangle on the side monitor", {kMain, kSide}, {2100, 10, 900, 600}, "", true,
         {1984, 40, 1152, 600}},
        {"tiny monitor: the minimum wins", {{"LVDS", QRect(0, 0, 800, 560), true}}, {0, 0, 1000, 700}, "",
         false, {0, 0, 900, 600}},
        {"no primary: the first monitor", {{"A", QRect(0, 0, 1920, 1040), false}, {"B", QRect(1920, 0, 1920, 1040), false}},
         {-5000, -5000, 1200, 700}, "", false, {360, 170, 1200, 700}},
        {"no monitors: unchanged", {}, {-5000, 7, 0, 3}, "X", true, {-5000, 7, 0, 3}},
    };
    for (const auto &c : cases) {
        const QRect r = normalize_window_geometry(c.screens, c.saved.x(), c.saved.y(), c.saved.width(),
                                                  c.saved.height(), c.name, c.maximized, scale_of(1.0));
        EXPECT_EQ(r, c.expected) << c.what;
    }
}

TEST(WindowRestore, TargetMonitorChoiceUsesInclusiveEdges) {
    // A rectangle ending one pixel before the side monitor belongs to the main one;
    // one that reaches its first column meets it.
    const std::vector<ScreenInfo> screens{kSide, kMain};
    EXPECT_EQ(choose_target_screen(screens, 1000, 0, 920, 500, ""), 1);
    EXPECT_EQ(choose_target_screen(screens, 1920 - 1, 0, 1, 1, ""), 1);
    EXPECT_EQ(choose_target_screen(screens, 1920, 0, 1, 1, ""), 0);
    EXPECT_EQ(choose_target_screen(screens, 1920, 700, 10, 10, ""), 1);  // below the side monitor: primary
    EXPECT_EQ(choose_target_screen({}, 0, 0, 10, 10, ""), -1);
}

TEST(WindowRestore, ReadingTheSavedBlock) {
    const WindowGeometryRecord current{11, 22, 1300, 700, false, ""};
    auto g = read_window_settings(settings_from(R"({"window": {"x": 100.9, "y": " -40 ", "height": true,
                                                   "maximized": "no", "screen_name": null}})"),
                                  current);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (WindowGeometryRecord{100, -40, 1300, 1, true, ""}));

    g = read_window_settings(settings_from(R"({"window": {"screen_name": "DP-2"}})"), current);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (WindowGeometryRecord{11, 22, 1300, 700, false, "DP-2"}));

    for (const char *bad : {R"({"window": {"x": "abc"}})", R"({"window": {"width": "12.5"}})",
                            R"({"window": {"y": null}})", R"({"window": {"x": [1]}})", R"({"window": [1, 2]})",
                            R"({"window": {"height": 1e12}})", R"({})"})
        EXPECT_FALSE(read_window_settings(settings_from(bad), current)) << bad;
}

namespace {

// A window saved into the settings file and read back, as close and restart do.
AppSettings round_trip_settings(const QWidget &w) {
    QTemporaryDir dir;
    const QString path = dir.filePath("app_settings.json");
    AppSettingsState state;
    fill_window_settings_state(&w, state);
    EXPECT_TRUE(save_app_settings(path, state));
    return load_app_settings_file(path);
}

} // namespace

TEST(WindowRestore, RealWindowComesBackWhereItWas) {
    // The offscreen monitor is small: a half scale keeps the minimum below it.
    const ScaleFn half = scale_of(0.5);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget first;
    first.show();
    first.resize(area.width() - 200, area.height() - 150);
    first.move(area.x() + 60, area.y() + 40);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    const AppSettings saved = round_trip_settings(first);
    ASSERT_TRUE(saved.window_value());
    EXPECT_FALSE((*saved.window_value())["maximized"].get<bool>());
    EXPECT_EQ((*saved.window_value())["screen_name"].get<std::string>(),
              QGuiApplication::primaryScreen()->name().toStdString());

    int passes = 0;
    QWidget second;
    second.resize(300, 300);
    second.show();
    ASSERT_TRUE(restore_window_settings(&second, saved, {half, {}, [&] { ++passes; }}));
    // The restore itself waits for the event loop.
    EXPECT_EQ(second.size(), QSize(300, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return passes == 2; }, 20000));
    EXPECT_EQ(second.geometry(), first.geometry());

    // A second restart from the restored window gives the same place again.
    const AppSettings again = round_trip_settings(second);
    EXPECT_EQ(again.window_value(), saved.window_value());
}

TEST(WindowRestore, MaximisedWindowIsMaximisedAgainAfterTheExtraPasses) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    AppSettingsState state;
    state.window = WindowGeometryRecord{area.x() + 5, area.y() + 5, 500, 400, true,
                                        QGuiApplication::primaryScreen()->name()};
    const AppSettings saved(build_app_settings_payload(state));

    // Placed normal at the default size first; maximised only by the timer.
    {
        QWidget direct;
        direct.show();
        apply_restored_window_geometry(&direct, *read_window_settings(saved, {}), {scale_of(0.5), {}, {}});
        EXPECT_FALSE(direct.isMaximized());
        EXPECT_EQ(direct.size(), default_window_size(area, scale_of(0.5)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return direct.isMaximized(); }, 20000));
    }

    int passes = 0;
    QWidget w;
    w.show();
    ASSERT_TRUE(restore_window_settings(&w, saved, {scale_of(0.5), {}, [&] { ++passes; }}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return passes == 6 && w.isMaximized(); }, 20000));

    // Saving while maximised keeps the normal rectangle and the flag.
    const auto g = get_window_geometry_for_settings(&w);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->maximized);
    EXPECT_EQ(QSize(g->width, g->height), default_window_size(area, scale_of(0.5)));
}

TEST(WindowRestore, MinimisedWindowKeepsThePreviousBlock) {
    QWidget w;
    w.show();
    w.showMinimized();
    ASSERT_TRUE(w.isMinimized());
    EXPECT_FALSE(get_window_geometry_for_settings(&w));

    AppSettingsState state;
    fill_window_settings_state(&w, state);
    const AppSettings previous(nlohmann::ordered_json::parse(R"({"window": {"x": 1, "odd": [2]}})"));
    EXPECT_EQ(build_app_settings_payload(state, &previous)["window"].dump(), R"({"x":1,"odd":[2]})");
    const AppSettings none;
    EXPECT_FALSE(build_app_settings_payload(state, &none).contains("window"));
}

TEST(WindowRestore, NothingRestoredWithoutUsableBlockAndPassesStopWithTheWindow) {
    QWidget w;
    EXPECT_FALSE(restore_window_settings(&w, settings_from(R"({"window": "left"})"), {}));
    EXPECT_FALSE(restore_window_settings(&w, settings_from(R"({"language": "Korean"})"), {}));

    int passes = 0;
    int control_passes = 0;
    auto *gone = new QWidget;
    QWidget control;
    schedule_window_restore_stabilization(gone, true, [&] { ++passes; });
    schedule_window_restore_stabilization(&control, true, [&] { ++control_passes; });
    delete gone;
    // The same passes of a window that stays have all run by now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return control_passes == 4; }, 20000));
    EXPECT_EQ(passes, 0);
}

namespace {

// A virtual X display with openbox managing it, for as long as the object
// lives. Empty `display` when either program is missing or did not come up.
class ManagedDisplay {
public:
    ManagedDisplay() {
        const QString xvfb_exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox_exe = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfb_exe.isEmpty() || openbox_exe.isEmpty() || xdotool.isEmpty()) return;
        // Xvfb picks a free display and writes its number once it accepts clients.
        xvfb_.start(xvfb_exe, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        QByteArray number;
        while (!number.contains('\n') && xvfb_.waitForReadyRead(20000)) number += xvfb_.readAllStandardOutput();
        if (number.trimmed().isEmpty()) return;
        const QString name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("DISPLAY"), name);
        env_.insert(QStringLiteral("HOME"), home_.path());
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/config"));
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), home_.path() + QStringLiteral("/cache"));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        openbox_.setProcessEnvironment(env_);
        openbox_.start(openbox_exe, {});
        // The window manager is up once it answers the desktop-count query.
        for (int i = 0; i < 200; ++i) {
            QProcess q;
            q.setProcessEnvironment(env_);
            q.start(xdotool, {QStringLiteral("get_num_desktops")});
            if (q.waitForFinished(10000) && q.exitStatus() == QProcess::NormalExit && q.exitCode() == 0) {
                display = name;
                return;
            }
            QThread::msleep(100);
        }
    }
    ~ManagedDisplay() {
        for (QProcess *p : {&openbox_, &xvfb_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }
    QProcessEnvironment env() const { return env_; }
    QString display;

private:
    QTemporaryDir home_;
    QProcess xvfb_;
    QProcess openbox_;
    QProcessEnvironment env_;
};

QRect rect_of(const QString &text) {
    const QStringList p = text.split(QLatin1Char(','));
    return p.size() == 4 ? QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()) : QRect();
}

// The program's folders for a run of the window-shot helper.
struct ShotDirs {
    QTemporaryDir dir;
    QString app = dir.filePath(QStringLiteral("app"));
    QString user = dir.filePath(QStringLiteral("user"));
    ShotDirs() {
        QDir().mkpath(app);
        QDir().mkpath(user);
    }
};

// Runs the window-shot helper in `mode` on the managed display; its standard
// output, or its standard error after a line "FAILED" when it did not end.
QString run_window_shot(const ManagedDisplay &x, const ShotDirs &dirs, const QString &mode, int limit_ms) {
    QProcess p;
    QProcessEnvironment env = x.env();
    env.insert(QStringLiteral("QOR_TEST_APP_DIR"), dirs.app);
    env.insert(QStringLiteral("QOR_TEST_USER_DIR"), dirs.user);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/helper_window_shot"), {mode});
    if (!p.waitForFinished(limit_ms)) return QStringLiteral("FAILED\n") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

} // namespace

TEST(WindowRestore, ClientAreaStaysPutOverRestartsUnderAWindowManager) {
    ManagedDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb, openbox or xdotool is missing";
    const ShotDirs dirs;
    const QString settings = dirs.app + QStringLiteral("/app_settings.json");
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"window": {"x": 100, "y": 150, "width": 1400, "height": 700, "maximized": false,
                    "screen_name": ""}})");
    }
    const QRect expected(100, 150, 1400, 700);
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        const QString out = run_window_shot(x, dirs, QStringLiteral("restart"), 90000);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("PLACED client=(\\S+) frame=(\\S+)")).match(out);
        ASSERT_TRUE(m.hasMatch()) << out.toStdString();
        const QRect client = rect_of(m.captured(1));
        const QRect frame = rect_of(m.captured(2));
        EXPECT_EQ(client, expected);
        // A real frame was drawn around it: the test would mean nothing without one.
        EXPECT_LT(frame.top(), client.top());
        const AppSettings saved = load_app_settings_file(settings);
        const auto g = read_window_settings(saved, {});
        ASSERT_TRUE(g);
        EXPECT_EQ(QRect(g->x, g->y, g->width, g->height), expected);
    }
}

// At the first start (no saved geometry) the window is as wide as the screen
// allows: with the frame the window manager draws around it, it must still
// lie inside the screen's available area.
TEST(WindowRestore, FirstStartFrameStaysInsideTheScreenUnderAWindowManager) {
    ManagedDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb, openbox or xdotool is missing";
    const ShotDirs dirs;
    const QString out = run_window_shot(x, dirs, QStringLiteral("frame"), 120000);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(INSIDE|OUTSIDE) frame=(\\S+) area=(\\S+)")).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    const QRect frame = rect_of(m.captured(2));
    const QRect area = rect_of(m.captured(3));
    EXPECT_EQ(m.captured(1), QStringLiteral("INSIDE")) << out.toStdString();
    EXPECT_TRUE(area.contains(frame)) << out.toStdString();
    // Still as wide as the screen allows (the 1600 px display is narrower
    // than the first-start width): only the frame's share was given up.
    EXPECT_GE(frame.width(), area.width() - 16) << out.toStdString();
}
