/*
 * Derives one factor from the primary screen's logical DPI and keeps it in UI_SCALE, which
 * scale_px reads on each call. Sizes computed before apply_dpi_scaled_font has run keep the old
 * factor.
 */
#include "app/ui/ui_scale.h"

#include "app/pyvalues.h"

#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace qor {

QFont &app_font() {
    // Built on first use: a QFont made before the application object exists
    // would not pick up the platform's font database.
    static QFont font(kAppFontFamily, static_cast<int>(kAppFontPointSize));
    return font;
}

int scale_px(double value) {
    const double scaled = py::round0(value * UI_SCALE);
    // The range tests come before the cast, since converting a double that int cannot hold is
    // undefined. Infinity and NaN give 1.
    if (!std::isfinite(scaled) || scaled < 1.0) return 1;
    if (scaled > 1e9) return 1000000000;
    return static_cast<int>(scaled);
}

double dpi_scale_for(double logical_dpi) {
    const double dpi_scale = (std::isfinite(logical_dpi) && logical_dpi > 0.0) ? logical_dpi / 96.0 : 1.0;
    // 144 DPI gives 1.5, held to 1.35; 120 DPI gives 1.25 and passes unchanged.
    return std::clamp(dpi_scale, 0.9, 1.35);
}

double scaled_font_point_size(double scale) { return std::max(9.0, kAppFontPointSize * scale); }

double apply_dpi_scaled_font(QApplication &app) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return 1.0;
    const double scale = dpi_scale_for(screen->logicalDotsPerInch());
    UI_SCALE = scale;
    const double points = scaled_font_point_size(scale);
    QFont copy = app_font();
    copy.setPointSizeF(points);
    app.setFont(copy);
    app_font().setPointSizeF(points);
    return scale;
}

} // namespace qor
