#pragma once
// Writing the crash-recovery copy from a snapshot taken earlier, on any
// thread: the window copies its document on the GUI thread, and this writes
// it while the window goes on.
#include "app/models/project_state.h"
#include "app/models/unit_store.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>

namespace qor {

// One unit's rows as the store held them when a snapshot was taken. Never
// changed once made, so a worker reads them while the window edits its own.
using SharedUnitRows = std::shared_ptr<const std::vector<WorkRow>>;

// The autosave's copies of the units' rows, kept on the GUI thread from one
// snapshot to the next: a unit whose rows are still what they were shares
// the copy made then, so a snapshot copies only the units changed since,
// and even the first one copies the rows only, leaving their normalising to
// the writer. Changes are found by comparing the rows, not by the window's
// marks, so an edit that forgot its mark cannot keep a stale copy.
//
// Copying a big project's rows the first time is itself a stall (fresh
// memory), so the copies can be made ahead, a few rows at a time, in the
// time between a change and its autosave; take() then finds them ready.
class RecoveryRowCache {
public:
    // The rows of the units a snapshot holds, in its order, as the store
    // holds them now.
    OrderedMap<QString, SharedUnitRows> take(const UnitStore &store);
    // Copies up to about `row_budget` rows of units that have no copy yet
    // or whose copy no longer matches (checked once per unit after each
    // changed()); false once every unit has one. A copy made over several
    // calls while the unit changed is only a guess: take() compares it as
    // any other.
    bool prepare(const UnitStore &store, int row_budget);
    // The document changed: prepare() checks every copy again.
    void changed() { checked_.clear(); }
    // Set by the caller while a call of prepare() is scheduled.
    bool prepare_scheduled = false;

private:
    QHash<QString, SharedUnitRows> rows_;
    QSet<QString> checked_;
    // The unit whose copy prepare() is part way through.
    QString building_name_;
    std::vector<WorkRow> building_;
};

struct RecoverySnapshot {
    QString path;                 // the recovery copy
    ProjectState state;           // the document when the snapshot was taken, without its rows
    OrderedMap<QString, SharedUnitRows> unit_rows;  // its rows, normalised when written
    LobLayoutRows lob_layout_rows;
    ojson metadata = ojson::object();  // the save's keys: recovery, source paths
    // Try a per-unit write of these units first (the copy holds everything
    // else already); a full write when it fails or when not partial.
    bool partial = false;
    QStringList dirty_units;
    // The window's marks this snapshot took over: the document was changed,
    // a full write was required.
    bool dirty = false;
    bool full_required = false;
    // A copy this run has not written yet may be unreadable: set it aside
    // before writing a fresh one.
    bool set_aside_unreadable = false;
};

struct RecoveryWriteResult {
    bool written = false;
    bool full = false;  // the copy was rewritten as a whole
    std::exception_ptr error;  // why the full write failed
};

// Never throws; failures are printed to the console.
RecoveryWriteResult write_recovery_copy(const RecoverySnapshot &snapshot);

// The whole document the snapshot holds, rows normalised: what a full write
// writes.
ProjectState recovery_state(const RecoverySnapshot &snapshot);

// Only the snapshot's dirty units (rows, place, video, cycle state) into an
// existing copy; false when none of them is a unit or the write failed.
bool write_recovery_units(const RecoverySnapshot &snapshot);

// Folds a snapshot that will never be written into the one that replaces it:
// its units are written too, and a full write it needed stays needed.
void fold_superseded_snapshot(RecoverySnapshot &newer, const RecoverySnapshot &superseded);

} // namespace qor
