/*
 * Checks how a screen's dpi becomes a scale and a font size, how pixel sizes follow that scale,
 * and how applying it changes the application's font. The scale is the global qor::UI_SCALE, so
 * each test that writes it first creates a guard that resets it.
 */
#include "app/ui/ui_scale.h"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace {
// Resets to 1.0, not to the earlier value, and does so even when a failed ASSERT leaves the test
// early.
struct ScaleRestore {
    ~ScaleRestore() { qor::UI_SCALE = 1.0; }
};
} // namespace

TEST(UiScale, DpiGivesClampedScaleAndFontSize) {
    struct Case {
        double dpi, scale, points;
    };
    // 144 / 96 = 1.5 is capped at 1.35 and 72 / 96 = 0.75 is raised to 0.9; a dpi of zero or less
    // counts as 1.0. Points are 10 times the scale.
    const Case cases[] = {
        {96, 1.0, 10.0}, {120, 1.25, 12.5}, {144, 1.35, 13.5}, {72, 0.9, 9.0}, {0, 1.0, 10.0}, {-5, 1.0, 10.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dpi);
        const double scale = qor::dpi_scale_for(c.dpi);
        EXPECT_DOUBLE_EQ(scale, c.scale);
        EXPECT_DOUBLE_EQ(qor::scaled_font_point_size(scale), c.points);
    }
}

TEST(UiScale, ScalePxRoundsHalfToEvenAndNeverBelowOne) {
    ScaleRestore restore;
    // 1.25 is exact in binary, so these products are true ties.
    qor::UI_SCALE = 1.25;
    EXPECT_EQ(qor::scale_px(2), 2);   // 2.5 -> 2
    EXPECT_EQ(qor::scale_px(6), 8);   // 7.5 -> 8
    EXPECT_EQ(qor::scale_px(10), 12); // 12.5 -> 12
    EXPECT_EQ(qor::scale_px(0), 1);
    EXPECT_EQ(qor::scale_px(-4), 1);
    qor::UI_SCALE = 0.9;
    EXPECT_EQ(qor::scale_px(0), 1);
    EXPECT_EQ(qor::scale_px(5), 4);   // 4.5 -> 4
    EXPECT_EQ(qor::scale_px(100), 90);
}

TEST(UiScale, ApplySetsScaleAndFontFromTheScreensDpi) {
    ScaleRestore restore;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    // The offscreen platform's only monitor reports 96 dpi: scale 1.0, 10 pt.
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96.0);
    // Start from another scale and font size, so the values expected below can only come from the
    // call.
    qor::UI_SCALE = 1.35;
    QFont small = QApplication::font();
    small.setPointSizeF(7.0);
    QApplication::setFont(small);
    EXPECT_DOUBLE_EQ(qor::apply_dpi_scaled_font(*app), 1.0);
    EXPECT_DOUBLE_EQ(qor::UI_SCALE, 1.0);
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 10.0);
    EXPECT_DOUBLE_EQ(qor::app_font().pointSizeF(), 10.0);
    EXPECT_EQ(qor::app_font().family(), QStringLiteral("Tahoma"));
}
