#pragma once
// Creating units: the name check with its messages, units from video files,
// the add dialog and the unit that receives a single dropped video. The store
// changes are the free functions of unit_names.h; what the window must do
// around them (undo point, list and table refreshes, loading the video) comes
// in through the hooks, each skipped when empty.
#include "app/models/unit_names.h"
#include "app/models/unit_store.h"
#include "app/ui/prompter.h"

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace qor {

struct UnitCreationHooks {
    std::function<void()> save_project_undo_state;       // project-scope undo point (marks changed)
    std::function<void()> invalidate_lob_cache_all;       // drop cached LOB segments of every unit
    std::function<void(const QString &unit)> refresh_unit_list; // with `unit` selected and current
    std::function<void(const QString &unit)> load_video;  // the unit's video, without an undo point
    std::function<void()> dataupdate;                     // full refresh of the work table
    std::function<void()> refresh_line_settings_tab;
    std::function<void()> refresh_lob_tab_preserving_layout;
    std::function<bool()> is_bulk_loading;
    // A path that is no file the player may open: said so, and no unit made.
    std::function<void(const QString &path)> refuse_not_a_video;
};

// True when the trimmed name is neither reserved nor an invalid sheet name;
// otherwise false, after an about box ("Name Input Error") when asked to.
bool validate_unit_name_for_excel(Prompter &prompter, QWidget *parent, const QString &name,
                                  bool show_message = true);

// One new unit per distinct trimmed path; the first becomes current and is
// shown. Records one project undo point first. Returns the new unit names
// (empty, and nothing done, when no usable path was given).
QStringList add_units_from_videos(UnitStore &store, const QStringList &paths, const UnitCreationHooks &hooks);

// Asks for video files (multi-select) and adds a unit for each. Returns the
// new unit names; empty when cancelled.
QStringList add_unit_via_dialog(Prompter &prompter, QWidget *parent, UnitStore &store,
                                const UnitCreationHooks &hooks);

// The unit a single dropped video goes to: the current unit; else the first
// unit of the order (made current, list refreshed); else a new "unit1" (made
// current, list and work table refreshed; no undo point, nothing marked).
QString ensure_unit_ready_for_video_open(UnitStore &store, const UnitCreationHooks &hooks);

} // namespace qor
