#pragma once
// Program-wide constants and the interface scale. Every pixel size of the
// interface goes through scale_px so that the whole window follows the
// primary screen's DPI.
#include <QFont>
#include <QString>

class QApplication;

namespace qor {

// The application font: "Tahoma" at 10 pt until start-up scales it.
inline const QString kAppFontFamily = QStringLiteral("Tahoma");
inline constexpr double kAppFontPointSize = 10.0;
// The application font object; start-up gives it the scaled point size, the
// main window and the workspace set-up apply it.
QFont &app_font();

// Interface scale factor; 1.0 until start-up sets it from the screen.
inline double UI_SCALE = 1.0;

// US dollars per million prompt / completion tokens, default won per dollar.
inline constexpr double AI_COST_INPUT_PER_1M_USD = 2.5;
inline constexpr double AI_COST_OUTPUT_PER_1M_USD = 15.0;
inline constexpr double AI_COST_EXCHANGE_RATE_KRW = 1530.0;

// Build switches: a tab page whose switch is off is neither built nor added.
inline constexpr bool SHOW_AI_ANALYSIS_TAB = true;
inline constexpr bool SHOW_AI_REPORT_TAB = true;
inline constexpr bool SHOW_SETTINGS_TAB = true;

// Longest video stretch the AI analysis accepts, in seconds.
inline constexpr int AI_ANALYSIS_MAX_DURATION_SECONDS = 180;

// value x UI_SCALE rounded half to even, never less than 1.
int scale_px(double value);

// The interface scale for a screen's logical DPI: DPI / 96 clamped to
// 0.9 .. 1.35; 1.0 when the screen cannot tell (zero, negative, not finite).
double dpi_scale_for(double logical_dpi);
// The application font's point size at a scale: max(9.0, 10.0 x scale).
double scaled_font_point_size(double scale);

// Sets UI_SCALE from the primary screen and applies the scaled application
// font; returns the scale. Without a primary screen nothing changes and 1.0
// is returned.
double apply_dpi_scaled_font(QApplication &app);

} // namespace qor
