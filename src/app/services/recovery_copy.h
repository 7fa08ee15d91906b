#pragma once
// Writing the crash-recovery copy from a snapshot taken earlier, on any
// thread: the window takes its document on the GUI thread (the rows shared
// with its stores, so the snapshot costs a few pointers), and this writes it
// while the window goes on editing its own rows.
#include "app/models/project_state.h"
#include "app/models/unit_store.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <memory>

namespace qor {

struct RecoverySnapshot {
    QString path;                 // the recovery copy
    ProjectState state;           // the document when the snapshot was taken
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

// Only the snapshot's dirty units (rows, place, video, cycle state) into an
// existing copy; false when none of them is a unit or the write failed.
bool write_recovery_units(const RecoverySnapshot &snapshot);

// Folds a snapshot that will never be written into the one that replaces it:
// its units are written too, and a full write it needed stays needed.
void fold_superseded_snapshot(RecoverySnapshot &newer, const RecoverySnapshot &superseded);

} // namespace qor
