/*
 * Holds an undo stack, a redo stack and at most one pending point, and steps by capturing the
 * present onto the opposite stack before putting an entry back. Recording a new point compares it
 * with the top of undo, appends it and empties redo. A file point owns its file on disk, so code
 * that drops an entry must dispose of it first. While a restore hook runs, restoring_ turns
 * recording, queueing, committing and stepping into no-ops.
 */
#include "app/models/undo_history.h"

#include "app/paths.h"
#include "app/pyvalues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtGlobal>

#include <exception>
#include <stdexcept>
#include <utility>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace qor {

namespace {

// Rethrowing is the way to reach the message behind an exception_ptr; anything not derived from
// std::exception gets a fixed text.
QString error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Whether a process with this id is still running. Where the platform gives
// no answer the process counts as alive, so nothing is removed by mistake.
bool process_is_alive(qint64 pid) {
    // kill() gives zero and negative ids a special meaning, such as whole process groups, so they
    // must not reach it.
    if (pid <= 0) return false;
#if defined(Q_OS_UNIX)
    const auto id = static_cast<pid_t>(pid);
    // A number too large for pid_t would be narrowed to some other id, and the probe would then
    // answer for the wrong process.
    if (static_cast<qint64>(id) != pid) return false;
    // Signal 0 delivers nothing and only checks that the target exists. EPERM means it exists but
    // may not be signalled by this user, so it still counts as running.
    if (::kill(id, 0) == 0) return true;
    return errno == EPERM;
#else
    return true;
#endif
}

ProjectState without_analysis_times(const ProjectState &state) {
    ProjectState copy = state;
    copy.ai_analysis_timestamps.clear();
    return copy;
}

} // namespace

QString UndoSnapshot::kind_name() const {
    switch (kind) {
    case UndoKind::Unit: return QStringLiteral("unit");
    case UndoKind::ProjectDb: return QStringLiteral("project_db");
    case UndoKind::ProjectMemory: return QStringLiteral("project_memory");
    }
    return {};
}

bool is_same_table_data(const UndoSnapshot *a, const UndoSnapshot *b) {
    if (!a || !b || a->kind != b->kind) return false;
    switch (a->kind) {
    case UndoKind::Unit:
        return a->unit == b->unit;
    case UndoKind::ProjectDb:
        return false;
    case UndoKind::ProjectMemory:
        if (!a->project || !b->project) return false;
        if (a->current_unit != b->current_unit) return false;
        if (a->project->lob_layout_rows != b->project->lob_layout_rows) return false;
        // Analysis times change on every AI run without changing the work.
        return without_analysis_times(a->project->project_state) ==
               without_analysis_times(b->project->project_state);
    }
    return false;
}

UnitUndoState capture_unit_undo_state(const UnitStore &store, const QString &unit_name) {
    UnitUndoState state;
    state.unit_name = unit_name;
    // For an unknown unit the rows stay empty, while the name is still recorded.
    if (const WorkRows *rows = store.units.find(unit_name)) state.rows = *rows;
    state.video_path = store.Video_paths.value(unit_name, QString());
    state.video_rotation = store.Video_rotations.value(unit_name, 0);
    return state;
}

void restore_unit_undo_state(UnitStore &store, const UnitUndoState &state) {
    if (state.unit_name.isEmpty()) return;
    store.units[state.unit_name] = state.rows;
    store.Video_paths[state.unit_name] = state.video_path;
    store.Video_rotations[state.unit_name] = state.video_rotation;
    if (!store.unit_order.contains(state.unit_name)) store.unit_order.append(state.unit_name);
    store.current_unit = state.unit_name;
}

// ---- UndoHistory -------------------------------------------------------------

UndoHistory::UndoHistory(UndoHooks hooks, UndoSnapshotFiles files, QString snapshot_folder)
    : hooks_(std::move(hooks)), files_(std::move(files)), folder_(std::move(snapshot_folder)),
      folder_is_default_(folder_.isEmpty()) {}

// Disposal calls files_.remove, so whatever that function captured must still be alive when the
// history is destroyed.
UndoHistory::~UndoHistory() { cleanup_undo_snapshots(); }

QString UndoHistory::undo_snapshot_root() { return paths::recovery_data_path(QStringLiteral("qor_undo_snapshots")); }

// remove_stale_run_folders parses the id back out of this form, so the two must change together.
QString UndoHistory::run_folder_prefix(qint64 pid) {
    return QStringLiteral("run_") + py::str(QVariant(pid)) + QStringLiteral("_");
}

QString UndoHistory::snapshot_folder() {
    // The name is chosen once and kept, so later files of this history go to the same folder. The
    // random part is padded to eight hex digits: 0x1f becomes 0000001f.
    if (folder_.isEmpty()) {
        // One folder per history and run: the process id tells a later start
        // whether the run is still alive; the random part keeps two histories
        // of one process apart.
        const QString tag = QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0');
        folder_ = QDir(undo_snapshot_root()).filePath(run_folder_prefix(QCoreApplication::applicationPid()) + tag);
    }
    return folder_;
}

int UndoHistory::remove_stale_run_folders(const QString &root_in) {
    const QString root = root_in.isEmpty() ? undo_snapshot_root() : root_in;
    const QDir dir(root);
    if (!dir.exists()) return 0;
    int removed = 0;
    const auto entries = dir.entryInfoList({QStringLiteral("run_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        const QString name = info.fileName();
        // The search starts just after "run_". In run_4242_0000001f the separator is at index 8,
        // so four characters from index 4 give 4242. A missing separator (-1) or an empty number
        // (4) is skipped.
        const qsizetype sep = name.indexOf(u'_', 4);
        if (sep <= 4) continue;
        bool ok = false;
        const qint64 pid = name.mid(4, sep - 4).toLongLong(&ok);
        // A name whose middle part is not a number is left alone. If the system has given the id
        // to another process, the folder stays until a later call finds that one gone.
        if (!ok || process_is_alive(pid)) continue;
        if (QDir(info.absoluteFilePath()).removeRecursively())
            ++removed;
        else
            qWarning("undo: cannot remove the snapshot folder %s", qPrintable(info.absoluteFilePath()));
    }
    return removed;
}

void UndoHistory::dispose_undo_snapshot(const UndoSnapshot &snapshot) {
    if (snapshot.kind != UndoKind::ProjectDb || snapshot.path.isEmpty()) return;
    bool gone = false;
    // This runs in the destructor and inside catch blocks, so an exception from the remove
    // function must not escape; it is treated as a failed delete and logged.
    try {
        gone = files_.remove ? files_.remove(snapshot.path) : false;
    } catch (...) {
        gone = false;
    }
    if (!gone) qWarning("undo: cannot delete the snapshot file %s", qPrintable(snapshot.path));
}

void UndoHistory::append_undo_snapshot(std::vector<UndoSnapshot> &list, UndoSnapshot snapshot) {
    list.push_back(std::move(snapshot));
    // The new point goes in first and the oldest leaves afterwards: a 51st entry pushes out the
    // one at the front, along with its file.
    while (static_cast<int>(list.size()) > HISTORY_LIMIT) {
        dispose_undo_snapshot(list.front());
        list.erase(list.begin());
    }
}

void UndoHistory::clear_undo_stack(std::vector<UndoSnapshot> &list) {
    while (!list.empty()) {
        dispose_undo_snapshot(list.back());
        list.pop_back();
    }
}

void UndoHistory::drop_pending() {
    if (!pending_) return;
    // The point is taken out and pending_ emptied before the delete, so pending_ does not refer to
    // a file that is being removed.
    UndoSnapshot old = std::move(*pending_);
    pending_.reset();
    dispose_undo_snapshot(old);
}

UndoSnapshot UndoHistory::capture_unit_point(const QString &unit) {
    UndoSnapshot snapshot;
    snapshot.kind = UndoKind::Unit;
    snapshot.current_unit = hooks_.current_unit ? hooks_.current_unit() : QString();
    // The table shows the current unit; its cell means nothing for another unit.
    if (snapshot.current_unit == unit && hooks_.table_cell) snapshot.cell = hooks_.table_cell();
    snapshot.unit = hooks_.capture_unit ? hooks_.capture_unit(unit) : UnitUndoState{unit, {}, {}, 0};
    // Restoring finds the unit by this name, so it is set here whatever the hook filled in.
    snapshot.unit.unit_name = unit;
    return snapshot;
}

UndoSnapshot UndoHistory::capture_project_point() {
    return project_point_of(hooks_.capture_project ? hooks_.capture_project() : ProjectUndoState{});
}

UndoSnapshot UndoHistory::project_point_of(ProjectUndoState state) {
    UndoSnapshot snapshot;
    snapshot.current_unit = hooks_.current_unit ? hooks_.current_unit() : QString();
    if (hooks_.table_cell) snapshot.cell = hooks_.table_cell();
    // The state is held outside the try block and the writer receives a shared pointer to it, so
    // the catch branch can still keep it when writing fails.
    auto shared = std::make_shared<const ProjectUndoState>(std::move(state));
    try {
        // Throwing here sends a missing writer down the same in-memory fallback as a failed write.
        if (!files_.write) throw std::runtime_error("no snapshot writer");
        snapshot.path = files_.write(snapshot_folder(), shared);
        snapshot.kind = UndoKind::ProjectDb;
    } catch (...) {
        // Without a file the point keeps the whole state in memory, so
        // nothing of the project is lost on undo.
        qWarning("undo: snapshot file not written (%s); keeping the project in memory",
                 qPrintable(error_text(std::current_exception())));
        snapshot.kind = UndoKind::ProjectMemory;
        snapshot.path.clear();
        snapshot.project = std::move(shared);
    }
    return snapshot;
}

// Unit scope falls back to a whole-project point when there is no current unit or its existence
// cannot be confirmed through the hook.
UndoSnapshot UndoHistory::capture_table_state(UndoScope scope) {
    if (scope == UndoScope::Unit) {
        const QString unit = hooks_.current_unit ? hooks_.current_unit() : QString();
        if (!unit.isEmpty() && hooks_.unit_exists && hooks_.unit_exists(unit)) return capture_unit_point(unit);
    }
    return capture_project_point();
}

void UndoHistory::save_undo_state(UndoScope scope) {
    // A restore hook may cause edits that call back into the history. Recording them during an
    // undo would empty redo, including the present state that step() has just put there.
    if (restoring_) return;
    record_point(capture_table_state(scope));
}

void UndoHistory::save_project_undo_state(ProjectUndoState present) {
    if (restoring_) return;
    record_point(project_point_of(std::move(present)));
}

void UndoHistory::record_point(UndoSnapshot snapshot) {
    // A duplicate leaves redo and the pending point untouched, since nothing new was recorded.
    if (!undo_.empty() && is_same_table_data(&undo_.back(), &snapshot)) {
        dispose_undo_snapshot(snapshot);
        return;
    }
    append_undo_snapshot(undo_, std::move(snapshot));
    // The redo entries lead on from a state that the new point departs from. After two undos and a
    // fresh edit, both redo entries are discarded.
    clear_undo_stack(redo_);
    drop_pending();
}

void UndoHistory::queue_undo_state(UndoScope scope) {
    if (restoring_) return;
    UndoSnapshot snapshot = capture_table_state(scope);
    // An equal pending point is kept and the new capture discarded. Redo is not touched while
    // queueing, so an edit that never lands costs no redo entries.
    if (pending_ && is_same_table_data(&*pending_, &snapshot)) {
        dispose_undo_snapshot(snapshot);
        return;
    }
    drop_pending();
    pending_ = std::move(snapshot);
}

void UndoHistory::commit_pending_undo_state() {
    if (restoring_ || !pending_) return;
    UndoSnapshot snapshot = std::move(*pending_);
    // Moving from an optional leaves it engaged, so the reset is what actually marks the pending
    // point as gone.
    pending_.reset();
    if (!undo_.empty() && is_same_table_data(&undo_.back(), &snapshot)) {
        dispose_undo_snapshot(snapshot);
        return;
    }
    append_undo_snapshot(undo_, std::move(snapshot));
    clear_undo_stack(redo_);
}

bool UndoHistory::undo_table_action() { return step(Direction::Undo); }
bool UndoHistory::redo_table_action() { return step(Direction::Redo); }

// Both directions share this code with the stacks swapped. It picks an entry that differs from the
// present, saves the present on the other stack and then restores the entry.
bool UndoHistory::step(Direction direction) {
    if (restoring_) return false;
    std::vector<UndoSnapshot> &from = direction == Direction::Undo ? undo_ : redo_;
    std::vector<UndoSnapshot> &to = direction == Direction::Undo ? redo_ : undo_;

    drop_pending();
    if (from.empty()) return false;

    UndoSnapshot present;
    std::optional<ProjectUndoState> file_state;
    // Entries equal to the present are discarded one by one, because restoring them would change
    // nothing the user could see. The loop ends at the first differing entry, at a file entry or
    // when the stack runs out.
    for (;;) {
        UndoSnapshot &top = from.back();
        if (top.kind == UndoKind::ProjectDb) {
            // Read the file before either history changes: an unreadable
            // entry goes alone, and the other history stays as it was.
            try {
                if (!files_.read) throw std::runtime_error("no snapshot reader");
                file_state = files_.read(top.path);
            } catch (...) {
                // `top` refers into the stack, so the path is copied before pop_back() destroys
                // the entry; the report hook still needs it.
                const QString path = top.path;
                const QString error = error_text(std::current_exception());
                qWarning("undo: cannot read the snapshot file %s (%s)", qPrintable(path), qPrintable(error));
                dispose_undo_snapshot(top);
                from.pop_back();
                if (hooks_.report_unreadable_snapshot) hooks_.report_unreadable_snapshot(path, error);
                return false;
            }
            present = capture_project_point();
            break;
        }
        // The present state of what the entry holds: for a unit point its own
        // unit, whichever unit is current, so the step can be taken back.
        if (top.kind == UndoKind::Unit && hooks_.unit_exists && hooks_.unit_exists(top.unit.unit_name))
            present = capture_unit_point(top.unit.unit_name);
        else
            present = capture_project_point();
        if (!is_same_table_data(&top, &present)) break;
        dispose_undo_snapshot(top);
        from.pop_back();
        dispose_undo_snapshot(present);
        if (from.empty()) return false;
    }

    // The present must be stored before the restore overwrites the document, otherwise the step
    // could not be reversed.
    append_undo_snapshot(to, std::move(present));
    UndoSnapshot entry = std::move(from.back());
    from.pop_back();

    // From here until it is cleared, calls from the hooks into recording or stepping return at
    // once.
    restoring_ = true;
    try {
        if (entry.kind == UndoKind::Unit) {
            if (!entry.unit.unit_name.isEmpty() && hooks_.restore_unit) hooks_.restore_unit(entry.unit, entry.cell);
        } else if (hooks_.restore_project && (file_state || entry.project)) {
            const ProjectUndoState &state = file_state ? *file_state : *entry.project;
            hooks_.restore_project(state, entry.current_unit, entry.cell);
        }
    } catch (...) {
        // If the flag stayed set, later saves, undos and redos would all be ignored. The failed
        // entry is already off its stack and is disposed of, while the captured present remains on
        // the other one.
        restoring_ = false;
        dispose_undo_snapshot(entry);
        throw;
    }
    restoring_ = false;
    dispose_undo_snapshot(entry);
    if (hooks_.mark_project_dirty) hooks_.mark_project_dirty();
    return true;
}

void UndoHistory::cleanup_undo_snapshots() {
    drop_pending();
    clear_undo_stack(undo_);
    clear_undo_stack(redo_);
    // rmdir() removes only an empty directory, so a file that could not be deleted keeps the
    // folder in place. A folder supplied by the caller is never removed here.
    if (folder_is_default_ && !folder_.isEmpty() && QFileInfo(folder_).isDir()) QDir().rmdir(folder_);
}

} // namespace qor
