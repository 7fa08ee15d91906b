#pragma once
// Saving and restoring the main window's place: on the monitor it was on when
// that monitor still exists, never off-screen, never below a usable size, and
// maximised again when it was. The monitors are passed in as plain records so
// the placement rules can be checked against any screen layout.
#include "app/ui/app_settings_io.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace qor {

// One monitor: its name as the windowing system reports it and its available
// area (without task bars), in screen coordinates.
struct ScreenInfo {
    QString name;
    QRect available;
    bool primary = false;
};

// Pixel scaling of the interface; the program's scale_px when empty.
using ScaleFn = std::function<int(int)>;

// The monitors the system reports now, in its order, the primary one marked.
std::vector<ScreenInfo> system_screens();

// The smallest the window may be made on a monitor with this available area:
// the usable minimum of a restored window, but never more than the area, so
// that every control can be brought onto the screen.
QSize window_minimum_size(const QRect &available, const ScaleFn &scale);

// The default window size for a monitor's available area.
QSize default_window_size(const QRect &available, const ScaleFn &scale);

// Index of the monitor a saved rectangle belongs to, or -1 when there is none:
// the one with the saved name, else the first whose area meets the rectangle,
// else the primary, else the first.
int choose_target_screen(const std::vector<ScreenInfo> &screens, int x, int y, int width, int height,
                         const QString &screen_name);

// The client rectangle to restore: sized between the
// minimum and the target's area, moved onto the target, centred at the
// default size when maximised, empty or lost. Unchanged without monitors.
QRect normalize_window_geometry(const std::vector<ScreenInfo> &screens, int x, int y, int width, int height,
                                const QString &screen_name, bool maximized, const ScaleFn &scale);

// The name of the monitor showing the window (its native window's, else the
// widget's, else the primary one); empty when there is none.
QString get_current_screen_name(const QWidget *window);

// The geometry to save for the window, or nullopt while it is minimised (the
// settings file then keeps its previous geometry). While maximised or full
// screen the normal geometry is saved, with maximized set only for maximised.
std::optional<WindowGeometryRecord> get_window_geometry_for_settings(const QWidget *window);

// Fills the window part of a settings state from the window.
void fill_window_settings_state(const QWidget *window, AppSettingsState &state);

// Reads the window block of the settings. Missing x, y, width or height take
// `current`'s values; reals lose their fraction; texts must spell whole
// numbers. nullopt (and a log line) when the block is absent, not an object,
// or any value does not convert.
std::optional<WindowGeometryRecord> read_window_settings(const AppSettings &settings,
                                                         const WindowGeometryRecord &current);

struct WindowRestoreHooks {
    ScaleFn scale;
    // The monitors at the time of the restore; system_screens() when empty.
    std::function<std::vector<ScreenInfo>()> screens;
    // One layout pass of the window after its size settled; none when empty.
    std::function<void()> layout_pass;
};

// The window's current place in the saved terms (its client area).
WindowGeometryRecord current_window_geometry(const QWidget *window);

// Schedules the restore of the saved geometry from a zero-delay timer, so it
// runs inside the event loop once the window has been shown. Returns whether
// there was a usable saved geometry.
bool restore_window_settings(QWidget *window, const AppSettings &settings, const WindowRestoreHooks &hooks);

// Places the window: normalises the rectangle, shows it normal with its
// client area there, schedules the layout passes and, when maximised,
// maximises it 40 ms later with the extra passes of a maximised window.
void apply_restored_window_geometry(QWidget *window, const WindowGeometryRecord &saved,
                                    const WindowRestoreHooks &hooks);

// One layout pass per delay: 0 and 120 ms, or 0, 80, 220 and 420 ms for a
// maximised window. Passes stop when the window is gone.
void schedule_window_restore_stabilization(QWidget *window, bool maximized, const std::function<void()> &pass);

inline constexpr int kMaximizeDelayMs = 40;

} // namespace qor
