// The main window's settings file: nothing written while it is being built,
// one write after a burst of resizes, the saved state read back at the next
// start, and the window's place coming back after close and restart.
#include "app/paths.h"
#include "app/ui/window_restore.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class SettingsWindowTest : public qortest::WindowTest {
protected:
    QString settings_file() const { return qor::paths::app_data_path(QStringLiteral("app_settings.json")); }
    qor::settings_json file_json() const {
        return qor::load_app_settings_file(settings_file()).raw();
    }
};

TEST_F(SettingsWindowTest, ConstructionWritesNothingEvenWithSettingsToApply) {
    const QByteArray text = R"({"language": "Korean", "volume": 30, "show_work_area": false,
        "lob": {"timeline_visible": false}, "window": {"x": 0, "y": 0, "width": 0, "height": 0}})";
    ASSERT_TRUE(qortest::writeFile(settings_file(), text));
    openWindow();
    EXPECT_EQ(qortest::readFile(settings_file()), text);
    EXPECT_FALSE(w->window_settings_timer->isActive());
    EXPECT_EQ(w->current_lang, QStringLiteral("Korean"));
    EXPECT_EQ(w->vol->value(), 30);
    EXPECT_FALSE(w->show_work_area);
    EXPECT_FALSE(w->chk_lob_timeline->isChecked());
}

TEST_F(SettingsWindowTest, BurstOfResizesGivesOneWriteAfterTheLast) {
    openWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTimer *timer = w->window_settings_timer;
    timer->stop();  // whatever the first show asked for
    QSignalSpy saves(timer, &QTimer::timeout);
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer since_resize;
        since_resize.start();
        w->resize(1400 + 10 * i, 620);
        // Each resize starts the 300 ms wait afresh: the time left is never
        // less than 300 ms (less the 5 % a coarse timer may round off) minus
        // the time since this resize. Without the restart it would be at most
        // 315 ms minus the 100 ms slept below.
        const int left = timer->remainingTime();
        EXPECT_GE(left, 285 - since_resize.elapsed() - 1) << i;
        EXPECT_TRUE(timer->isSingleShot());
        QThread::msleep(100);  // no events run: the burst stays one burst
    }
    EXPECT_EQ(saves.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves.count() == 1; }, 20000));
    EXPECT_FALSE(timer->isActive());
    const qor::settings_json saved = file_json();
    ASSERT_TRUE(saved.contains("window"));
    EXPECT_EQ(saved["window"]["width"].get<int>(), 1490);
    // The file holds exactly the keys of a save, in their order; a fresh
    // start's usage summary is priced with all its keys.
    std::vector<std::string> keys;
    for (const auto &[k, v] : saved.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"language", "volume", "muted", "ai_cost", "ai_usage_summary",
                                              "ai_usage_history", "show_work_area", "lob", "window"}));
    EXPECT_EQ(saved["ai_usage_summary"].dump(),
              R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"analyzed_units":0,)"
              R"("estimated_cost_usd":0.0,"estimated_cost_krw":0.0})");
}

TEST_F(SettingsWindowTest, SavedStateAndPlaceComeBackAfterCloseAndRestart) {
    openWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A place that the restore keeps as it is on the offscreen monitor.
    const QRect placed = qor::normalize_window_geometry(qor::system_screens(), area.x() + 10, area.y() + 5, 900,
                                                        600, QString(), false, {});
    w->setGeometry(placed);
    w->vol->setValue(35);
    w->chk_lob_timeline->setChecked(false);
    w->last_ai_usage_summary = qor::usage_json{{"prompt_tokens", 12}, {"analyzed_units", 2}, {"note", "kept"}};
    w->ai_usage_history = qor::usage_json::array({{{"total_tokens", 7}, {"timestamp", "2026-01-02 03:04:05"}}});
    w->ai_cost_exchange_rate_krw = 1400.5;
    w->ai_cost_exchange_rate_user_set = true;
    const qor::WindowGeometryRecord before = qor::current_window_geometry(w);
    w->window_settings_timer->stop();
    w->save_app_settings();  // as the confirmed close does

    const qor::settings_json saved = file_json();
    EXPECT_EQ(saved["volume"], 35);
    EXPECT_EQ(saved["lob"]["timeline_visible"], false);
    // The summary is priced at save time with the current rate.
    const qor::settings_json &summary = saved["ai_usage_summary"];
    EXPECT_EQ(summary["prompt_tokens"], 12);
    EXPECT_EQ(summary["completion_tokens"], 0);
    EXPECT_EQ(summary["total_tokens"], 12);
    EXPECT_EQ(summary["analyzed_units"], 2);
    EXPECT_EQ(summary["note"], "kept");
    EXPECT_EQ(summary["estimated_cost_usd"], 12 / 1e6 * 2.5);
    EXPECT_EQ(summary["estimated_cost_krw"], 12 / 1e6 * 2.5 * 1400.5);
    EXPECT_EQ(saved["ai_usage_history"][0]["timestamp"], "2026-01-02 03:04:05");
    EXPECT_FALSE(saved["ai_usage_history"][0].contains("estimated_cost_usd")) << "the history keeps its costs";

    openWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->vol->value(), 35);
    EXPECT_FALSE(w->chk_lob_timeline->isChecked());
    // The restore runs from the event loop.
    // The restore runs from the event loop and brings the size and height
    // back (the offscreen monitor is narrower than the window, so its
    // platform may push the left edge onto the screen).
    const auto restored = [&] {
        const qor::WindowGeometryRecord g = qor::current_window_geometry(w);
        return g.y == before.y && g.width == before.width && g.height == before.height;
    };
    EXPECT_TRUE(QTest::qWaitFor(restored, 20000));
    // Saved and restored once more, the window stays exactly where it is.
    const qor::WindowGeometryRecord second = qor::current_window_geometry(w);
    w->save_app_settings();
    openWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return qor::current_window_geometry(w) == second; }, 20000))
        << qor::current_window_geometry(w).x << "," << qor::current_window_geometry(w).y;
    // Costs and usage come back; ints and reals stay apart.
    EXPECT_EQ(w->ai_cost_exchange_rate_krw, 1400.5);
    EXPECT_TRUE(w->ai_cost_exchange_rate_user_set);
    EXPECT_TRUE(w->last_ai_usage_summary["prompt_tokens"].is_number_integer());
    EXPECT_EQ(w->last_ai_usage_summary["estimated_cost_usd"].get<double>(), 12 / 1e6 * 2.5);
    ASSERT_EQ(w->ai_usage_history.size(), 1u);
    EXPECT_EQ(w->ai_usage_history[0]["timestamp"], "2026-01-02 03:04:05");
}

TEST_F(SettingsWindowTest, DebouncedSaveWaitsForTheWindowToBeBuilt) {
    openWindow();
    w->is_initializing = true;
    w->schedule_app_settings_save();
    w->save_app_settings();
    EXPECT_FALSE(w->window_settings_timer->isActive());
    EXPECT_FALSE(QFileInfo::exists(settings_file()));
    w->is_initializing = false;
    w->schedule_app_settings_save(-50);
    EXPECT_TRUE(w->window_settings_timer->isActive());
    EXPECT_EQ(w->window_settings_timer->interval(), 0);
}

} // namespace
