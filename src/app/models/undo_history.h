#pragma once
// The undo and redo history of the work table and the whole project.
//
// An entry is either a unit point (one unit's rows, video and rotation, held in
// memory) or a whole-project point. Whole-project points normally live on disk
// as project files so that fifty of them do not sit in memory; when a file
// cannot be written the point keeps the whole project state in memory instead.
// Single cell edits record lazily: a pending point is captured when an edit may
// start and kept only when the edit lands.
//
// The history knows nothing of widgets or files. The window binds it through
// UndoHooks (how to read and put back the document) and UndoSnapshotFiles (how
// a project point reaches the disk: the project file service, bound where the
// window is built). A unit point shares the unit's rows with the store, so
// taking one copies no rows.
#include "app/models/project_state.h"
#include "app/models/unit_store.h"
#include "app/models/work_row.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qor {

// The work table's current cell (-1 when none).
struct UndoTableCell {
    int row = -1;
    int col = -1;
    bool operator==(const UndoTableCell &o) const = default;
};

// One unit as a unit point holds it.
struct UnitUndoState {
    QString unit_name;
    WorkRows rows;
    QString video_path;
    int video_rotation = 0;
    bool operator==(const UnitUndoState &o) const = default;
};

// The whole document as a whole-project point holds it.
struct ProjectUndoState {
    ProjectState project_state;
    LobLayoutRows lob_layout_rows;
    bool operator==(const ProjectUndoState &o) const = default;
};

enum class UndoKind { Unit, ProjectDb, ProjectMemory };
enum class UndoScope { Project, Unit };

struct UndoSnapshot {
    UndoKind kind = UndoKind::Unit;
    QString current_unit;  // the current unit at capture time
    UndoTableCell cell;    // the table cell at capture time
    UnitUndoState unit;    // kind Unit
    QString path;          // kind ProjectDb: the snapshot file
    std::shared_ptr<const ProjectUndoState> project; // kind ProjectMemory

    // "unit", "project_db" or "project_memory"
    QString kind_name() const;
};

// Whether two points hold the same document. Unit points: unit name, rows,
// video and rotation (not the cell). File points are never equal, so every
// whole-project point is kept. Memory points: the project state (analysis
// times left out), the layout rows and the current unit. Missing snapshots
// and different kinds are never equal.
bool is_same_table_data(const UndoSnapshot *a, const UndoSnapshot *b);

// Store helpers for binding the hooks to a UnitStore.
// One unit's rows (shared, not copied), its video path ("" when none) and
// rotation (0).
UnitUndoState capture_unit_undo_state(const UnitStore &store, const QString &unit_name);
// Puts a unit point back into the stores: rows, path and rotation; the unit is
// appended to unit_order when not listed and becomes current_unit. Nothing
// without a unit name. Views, the player and the cycle state are the caller's.
void restore_unit_undo_state(UnitStore &store, const UnitUndoState &state);

struct UndoHooks {
    // The present document.
    std::function<QString()> current_unit;
    std::function<bool(const QString &unit)> unit_exists;
    std::function<UndoTableCell()> table_cell;
    std::function<UnitUndoState(const QString &unit)> capture_unit;
    // The whole project state with the LOB layout rows.
    std::function<ProjectUndoState()> capture_project;
    // Putting a point back. restore_unit: the unit becomes current; the cell
    // is put back when it lies inside the table. restore_project: applied as a
    // whole, current_unit being the unit to select.
    std::function<void(const UnitUndoState &state, const UndoTableCell &cell)> restore_unit;
    std::function<void(const ProjectUndoState &state, const QString &current_unit, const UndoTableCell &cell)>
        restore_project;
    // After every undo or redo that changed the document.
    std::function<void()> mark_project_dirty;
    // A snapshot file could not be read back; its entry has been dropped.
    std::function<void(const QString &path, const QString &error)> report_unreadable_snapshot;
};

struct UndoSnapshotFiles {
    // Writes a point into folder and returns the file's path; throws on
    // failure. The state is shared, not copied: a writer that works on after
    // the call keeps it alive.
    std::function<QString(const QString &folder, const std::shared_ptr<const ProjectUndoState> &state)> write;
    // Reads a point back; throws on failure.
    std::function<ProjectUndoState(const QString &path)> read;
    // Deletes a file; true when it is gone afterwards.
    std::function<bool(const QString &path)> remove;
};

class UndoHistory {
public:
    static constexpr int HISTORY_LIMIT = 50;

    // snapshot_folder: where this history writes its files; empty means a
    // folder of this run inside undo_snapshot_root(), made on first use.
    UndoHistory(UndoHooks hooks, UndoSnapshotFiles files, QString snapshot_folder = {});
    // Disposes every entry, as cleanup_undo_snapshots does.
    ~UndoHistory();
    UndoHistory(const UndoHistory &) = delete;
    UndoHistory &operator=(const UndoHistory &) = delete;

    // Records a point of the given scope (nothing while a restore runs, and
    // nothing when it equals the top). Clears redo and drops the pending point.
    void save_undo_state(UndoScope scope = UndoScope::Project);
    // The same for a whole-project point of a state the caller already took
    // of the present document: a caller that holds one pays for no second.
    void save_project_undo_state(ProjectUndoState present);
    // Takes the pending point for an edit that may start.
    void queue_undo_state(UndoScope scope = UndoScope::Unit);
    // The edit landed: the pending point becomes a real one (or is dropped
    // when it equals the top).
    void commit_pending_undo_state();
    // Return true when the document was changed.
    bool undo_table_action();
    bool redo_table_action();
    // Closing: drops the pending point and empties both histories, deleting
    // every file; the run's folder goes too when it is empty.
    void cleanup_undo_snapshots();

    // A point of the present document: a unit point of the current unit for
    // scope Unit when that unit exists, else a whole-project point.
    UndoSnapshot capture_table_state(UndoScope scope);
    // Deletes the file of a file point (other kinds hold nothing).
    void dispose_undo_snapshot(const UndoSnapshot &snapshot);

    const std::vector<UndoSnapshot> &undo_stack() const { return undo_; }
    const std::vector<UndoSnapshot> &redo_stack() const { return redo_; }
    const std::optional<UndoSnapshot> &pending_history_snapshot() const { return pending_; }
    bool history_restore_in_progress() const { return restoring_; }
    // The folder this history writes into (made on first use when defaulted).
    QString snapshot_folder();

    // qor_undo_snapshots in the per-user folder.
    static QString undo_snapshot_root();
    // The run folder name prefix of a process: "run_<pid>_".
    static QString run_folder_prefix(qint64 pid);
    // Removes the run folders under root (default undo_snapshot_root()) whose
    // process is no longer alive; returns how many were removed. Other
    // entries of root are left alone.
    static int remove_stale_run_folders(const QString &root = {});

private:
    enum class Direction { Undo, Redo };
    bool step(Direction direction);
    UndoSnapshot capture_unit_point(const QString &unit);
    UndoSnapshot capture_project_point();
    UndoSnapshot project_point_of(ProjectUndoState state);
    void record_point(UndoSnapshot snapshot);
    void append_undo_snapshot(std::vector<UndoSnapshot> &list, UndoSnapshot snapshot);
    void clear_undo_stack(std::vector<UndoSnapshot> &list);
    void drop_pending();

    UndoHooks hooks_;
    UndoSnapshotFiles files_;
    QString folder_;
    bool folder_is_default_;
    std::vector<UndoSnapshot> undo_;
    std::vector<UndoSnapshot> redo_;
    std::optional<UndoSnapshot> pending_;
    bool restoring_ = false;
};

} // namespace qor
