/*
 * Turns a window's place into a settings record and back. Saving takes the normal rectangle, the
 * maximised flag and the monitor name from the widget. Restoring reads the record at once, with
 * the window's current geometry filling gaps, but applies it from a timer: a target monitor is
 * chosen, the rectangle is fitted to it, and the window is shown normal before it is maximised.
 * Layout passes follow on further timers, each guarded against the window being destroyed
 * meanwhile. The placement functions work on plain rectangles and never touch a widget.
 */
#include "app/ui/window_restore.h"

#include "app/pyvalues.h"
#include "app/ui/ui_scale.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor {

namespace {

int scaled(const ScaleFn &scale, int px) { return scale ? scale(px) : scale_px(px); }

// Pixel rectangles with inclusive edges (x .. x + w - 1), as QRect counts them.
bool rect_meets(int x, int y, int w, int h, const QRect &area) {
    // Empty rectangles meet nothing; without this test the inclusive edges below would put right
    // before left.
    if (w <= 0 || h <= 0 || area.width() <= 0 || area.height() <= 0) return false;
    // Summed in 64 bits because saved values may lie near the int limits. With x = 100 and w = 50
    // the right edge is 149, so an area starting at 150 is not met.
    const long long right = static_cast<long long>(x) + w - 1;
    const long long bottom = static_cast<long long>(y) + h - 1;
    return x <= area.right() && right >= area.left() && y <= area.bottom() && bottom >= area.top();
}

// Rounds towards minus infinity, where plain division rounds towards zero: -3 gives -2, not -1.
int floor_div2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// int(value) as the geometry reader takes it.
std::optional<int> geometry_int(const settings_json &v) {
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
        double d = v.get<double>();
        if (v.is_number_integer() && !v.is_number_unsigned()) d = static_cast<double>(v.get<std::int64_t>());
        // NaN and infinities must go before the cast, since converting an out-of-range double to
        // int is undefined. The range is tested after truncation, so 2147483647.9 still passes as
        // 2147483647.
        if (!std::isfinite(d)) return std::nullopt;
        d = std::trunc(d);
        if (d < lo || d > hi) return std::nullopt;
        return static_cast<int>(d);
    }
    if (v.is_string()) {
        const auto n = py::parse_int(QString::fromStdString(v.get<std::string>()));
        if (!n || *n < static_cast<long long>(lo) || *n > static_cast<long long>(hi)) return std::nullopt;
        return static_cast<int>(*n);
    }
    return std::nullopt;
}

QString geometry_text(const settings_json &v) {
    if (v.is_null()) return {};
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    // is_number_integer also holds for unsigned values, so they are excluded here and converted
    // below without passing through a signed type.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return py::str(QVariant(static_cast<qlonglong>(v.get<std::int64_t>())));
    if (v.is_number_unsigned()) return py::str(QVariant(static_cast<qulonglong>(v.get<std::uint64_t>())));
    if (v.is_number_float()) return py::float_repr(v.get<double>());
    // Arrays and objects become their JSON text, so an odd screen name does not make the whole
    // record unreadable.
    return QString::fromStdString(v.dump());
}

} // namespace

std::vector<ScreenInfo> system_screens() {
    std::vector<ScreenInfo> out;
    const QScreen *primary = QGuiApplication::primaryScreen();
    for (QScreen *s : QGuiApplication::screens())
        if (s) out.push_back({s->name(), s->availableGeometry(), s == primary});
    return out;
}

QSize window_minimum_size(const QRect &available, const ScaleFn &scale) {
    return {std::min(scaled(scale, 900), available.width()), std::min(scaled(scale, 600), available.height())};
}

QSize default_window_size(const QRect &available, const ScaleFn &scale) {
    const int aw = available.width();
    const int ah = available.height();
    int w = 0;
    int h = 0;
    // Both sides must reach a tier. At a scale of 1:1, an area of 1920 x 1040 gives 1540 x 820,
    // but 1920 x 900 is too low for that and gives 1240 x 680.
    if (aw >= scaled(scale, 1800) && ah >= scaled(scale, 980)) {
        w = scaled(scale, 1540);
        h = scaled(scale, 820);
    } else if (aw >= scaled(scale, 1360) && ah >= scaled(scale, 760)) {
        w = scaled(scale, 1240);
        h = scaled(scale, 680);
    } else {
        // An area of 1280 x 720 at 1:1 gives 1152 wide (90 %), and 600 high because 82 % is only
        // 590.
        w = std::max(scaled(scale, 960), static_cast<int>(std::trunc(aw * 0.9)));
        h = std::max(scaled(scale, 600), static_cast<int>(std::trunc(ah * 0.82)));
    }
    // The floors above can exceed a small area: 800 x 560 would ask for 960 x 600 and is cut back
    // to 800 x 560.
    return {std::min(w, aw), std::min(h, ah)};
}

int choose_target_screen(const std::vector<ScreenInfo> &screens, int x, int y, int width, int height,
                         const QString &screen_name) {
    if (screens.empty()) return -1;
    // A matching name wins even when the rectangle lies elsewhere; normalize_window_geometry then
    // brings the rectangle over to that monitor.
    if (!screen_name.isEmpty()) {
        for (size_t i = 0; i < screens.size(); ++i)
            if (screens[i].name == screen_name) return static_cast<int>(i);
    }
    // The first monitor touched wins, not the one with the largest overlap, so the order of the
    // list matters for a window spanning two.
    for (size_t i = 0; i < screens.size(); ++i)
        if (rect_meets(x, y, width, height, screens[i].available)) return static_cast<int>(i);
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i].primary) return static_cast<int>(i);
    return 0;
}

QRect normalize_window_geometry(const std::vector<ScreenInfo> &screens, int x, int y, int width, int height,
                                const QString &screen_name, bool maximized, const ScaleFn &scale) {
    const int target = choose_target_screen(screens, x, y, width, height, screen_name);
    if (target < 0) return QRect(x, y, width, height);
    const QRect t = screens[static_cast<size_t>(target)].available;
    const int tx = t.x(), ty = t.y(), tw = t.width(), th = t.height();
    const QSize def = default_window_size(t, scale);

    bool centre = false;
    // The saved size is dropped here: the default size becomes the normal geometry that the window
    // has before it is maximised.
    if (maximized) {
        width = def.width();
        height = def.height();
        centre = true;
    } else {
        if (width <= 0 || height <= 0) {
            width = def.width();
            height = def.height();
            centre = true;
        }
        // The minimum wins over the area: on a tiny monitor the window is
        // larger than the area rather than unusable.
        width = std::max(scaled(scale, 900), std::min(width, tw));
        height = std::max(scaled(scale, 600), std::min(height, th));
        // Tested with the corrected size, not the saved one. A window that still touches the
        // target keeps its position as far as the clamp below allows; one that misses it entirely
        // is centred.
        if (!centre && !rect_meets(x, y, width, height, t)) centre = true;
    }
    if (centre) {
        // A width of 1240 in an area 1920 wide leaves 340 on the left. When the window is larger
        // than the area the offset is 0, which keeps its top left corner on the monitor.
        x = tx + std::max(0, floor_div2(tw - width));
        y = ty + std::max(0, floor_div2(th - height));
    } else {
        // With the same widths, a saved x of 1000 moves back to 680 so that the right edge fits.
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires.
        x = std::clamp(x, tx, tx + std::max(0, tw - width));
        y = std::clamp(y, ty, ty + std::max(0, th - height));
    }
    return QRect(x, y, width, height);
}

QString get_current_screen_name(const QWidget *window) {
    const QScreen *screen = nullptr;
    if (window) {
        // The native window does not exist until the widget has been created on the platform,
        // hence the fallbacks.
        if (const QWindow *handle = window->windowHandle()) screen = handle->screen();
        if (!screen) screen = window->screen();
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->name() : QString();
}

WindowGeometryRecord current_window_geometry(const QWidget *window) {
    WindowGeometryRecord g;
    if (!window) return g;
    const QRect client = window->geometry();
    g.x = client.x();
    g.y = client.y();
    g.width = client.width();
    g.height = client.height();
    g.maximized = window->isMaximized();
    return g;
}

std::optional<WindowGeometryRecord> get_window_geometry_for_settings(const QWidget *window) {
    if (!window || window->isMinimized()) return std::nullopt;
    const bool maximized = window->isMaximized();
    const bool full_screen = window->isFullScreen();
    const QRect client = (maximized || full_screen) ? window->normalGeometry() : window->geometry();
    // The frame rectangle stands in when the chosen geometry is empty, for example when no normal
    // geometry is known.
    const QRect rect =
        (!client.isValid() || client.width() <= 0 || client.height() <= 0) ? window->frameGeometry() : client;

    WindowGeometryRecord g;
    g.x = rect.x();
    g.y = rect.y();
    g.width = rect.width();
    g.height = rect.height();
    g.maximized = maximized;
    g.screen_name = get_current_screen_name(window);
    return g;
}

void fill_window_settings_state(const QWidget *window, AppSettingsState &state) {
    state.minimized = window && window->isMinimized();
    state.window = get_window_geometry_for_settings(window);
}

std::optional<WindowGeometryRecord> read_window_settings(const AppSettings &settings,
                                                         const WindowGeometryRecord &current) {
    const auto value = settings.window_value();
    if (!value) return std::nullopt;
    if (!value->is_object()) {
        qWarning().noquote() << "Saved window geometry is not an object; keeping the current geometry";
        return std::nullopt;
    }
    const settings_json &w = *value;
    // Starts as a copy, so keys absent from the block keep the current values. A failed conversion
    // returns without this copy, so half-read geometry never reaches the caller.
    WindowGeometryRecord g = current;
    const struct {
        const char *key;
        int *field;
    } ints[] = {{"x", &g.x}, {"y", &g.y}, {"width", &g.width}, {"height", &g.height}};
    for (const auto &item : ints) {
        if (!w.contains(item.key)) continue;
        const auto n = geometry_int(w.at(item.key));
        if (!n) {
            qWarning().noquote() << "Saved window geometry has an unreadable" << item.key
                                 << QString::fromStdString(w.at(item.key).dump()) << "; keeping the current geometry";
            return std::nullopt;
        }
        *item.field = *n;
    }
    // These two do not fall back to the current values: a missing flag means not maximised, and a
    // missing name leaves the choice of monitor to the rectangle.
    g.maximized = w.contains("maximized") ? settings_truth(w.at("maximized")) : false;
    g.screen_name = w.contains("screen_name") ? geometry_text(w.at("screen_name")) : QString();
    return g;
}

bool restore_window_settings(QWidget *window, const AppSettings &settings, const WindowRestoreHooks &hooks) {
    if (!window) return false;
    // Read before the timer is set, so the result can be reported at once and later changes to the
    // settings do not affect this restore. True means scheduled, not yet placed.
    const auto saved = read_window_settings(settings, current_window_geometry(window));
    if (!saved) return false;
    QPointer<QWidget> guard(window);
    // Waits for the window to be shown: the geometry is a shown window's client area.
    QTimer::singleShot(0, window, [guard, g = *saved, hooks] {
        if (guard) apply_restored_window_geometry(guard, g, hooks);
    });
    return true;
}

void apply_restored_window_geometry(QWidget *window, const WindowGeometryRecord &saved,
                                    const WindowRestoreHooks &hooks) {
    if (!window) return;
    const std::vector<ScreenInfo> screens = hooks.screens ? hooks.screens() : system_screens();
    const QRect r = normalize_window_geometry(screens, saved.x, saved.y, saved.width, saved.height,
                                              saved.screen_name, saved.maximized, hooks.scale);
    // Leaves any maximised or minimised state first, so the rectangle below applies to a normal
    // window.
    window->showNormal();
    // The saved rectangle is the client area: it is placed as such. A frame
    // position (move) would be taken as the client's while the window
    // manager has not yet told the frame's size, which shifts the window by
    // its title bar at every restart.
    window->setGeometry(r);
    schedule_window_restore_stabilization(window, false, hooks.layout_pass);
    if (saved.maximized) {
        QPointer<QWidget> guard(window);
        // Waits for the window manager to have placed the normal window.
        QTimer::singleShot(kMaximizeDelayMs, window, [guard] {
            if (guard) guard->showMaximized();
        });
        // These delays count from now, not from the maximising. The timers therefore run as passes
        // at 0, the maximising at 40 ms, and then passes at 80, 120, 220 and 420 ms, the one at
        // 120 coming from the normal set.
        schedule_window_restore_stabilization(window, true, hooks.layout_pass);
    }
}

void schedule_window_restore_stabilization(QWidget *window, bool maximized, const std::function<void()> &pass) {
    if (!window || !pass) return;
    static const int kNormal[] = {0, 120};
    static const int kMaximized[] = {0, 80, 220, 420};
    QPointer<QWidget> guard(window);
    // Each timer holds its own copy of the pass, so the caller's function object need not outlive
    // this call.
    auto run = [guard, pass] {
        if (guard) pass();
    };
    // The window manager places and maximizes the window over several turns:
    // the layout is fitted again at each of these moments.
    if (maximized)
        for (int d : kMaximized) QTimer::singleShot(d, window, run);
    else
        for (int d : kNormal) QTimer::singleShot(d, window, run);
}

} // namespace qor
