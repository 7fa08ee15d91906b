/*
 * Puts a RecoverySnapshot on disk with the smallest write that will do. write_recovery_copy first
 * moves an unreadable copy out of the way when asked, then tries write_recovery_units for a
 * partial snapshot, and otherwise rewrites the whole file. Exceptions from the database service
 * end here: they are printed, and that of a failed full write is handed back in the result.
 * fold_superseded_snapshot merges two snapshots before any write, so that dropping the older one
 * loses none of its units.
 */
#include "app/services/recovery_copy.h"

#include "app/services/project_db_service.h"

#include <QFileInfo>
#include <cstdio>
#include <exception>

namespace qor {

namespace {

void print_trace(const char *what, const std::exception *e = nullptr) {
    std::fprintf(stderr, "[autosave] %s: %s\n", what, e ? e->what() : "unknown error");
}

} // namespace

bool write_recovery_units(const RecoverySnapshot &s) {
    OrderedMap<QString, WorkRows> changed;
    for (const QString &name : s.dirty_units) {
        const WorkRows *rows = s.state.units.find(name);
        // A unit listed twice is taken once, and a name the state does not hold is passed over.
        if (changed.contains(name) || !rows) continue;
        changed.insert(name, *rows);
    }
    if (changed.empty()) return false;
    // A work-table edit can change a unit's cycle state too; the copy keeps
    // it beside the rows so that a recovered unit keeps its cycles.
    ojson metadata = ojson::object();
    // Both maps cover every unit in the state, not just the changed ones, because update_units
    // replaces a metadata entry as a whole.
    ojson classified = ojson::object();
    for (const auto &[unit, flag] : s.state.ai_cycle_classified) classified[unit.toStdString()] = flag;
    ojson representative = ojson::object();
    for (const auto &[unit, cycle] : s.state.ai_representative_cycles) representative[unit.toStdString()] = cycle;
    metadata["ai_cycle_classified"] = std::move(classified);
    metadata["ai_representative_cycles"] = std::move(representative);
    try {
        ProjectDatabaseService::update_units(s.path, s.state.unit_order, changed, s.state.video_paths,
                                             s.state.video_rotations, metadata);
    } catch (const std::exception &e) {
        print_trace("partial recovery write failed", &e);
        return false;
    } catch (...) {
        print_trace("partial recovery write failed");
        return false;
    }
    return true;
}

RecoveryWriteResult write_recovery_copy(const RecoverySnapshot &s) {
    if (s.set_aside_unreadable) {
        try {
            const QString moved = ProjectDatabaseService::move_aside_unreadable(s.path);
            if (!moved.isEmpty())
                std::fprintf(stderr, "[autosave] unreadable recovery copy moved to %s\n", moved.toUtf8().constData());
        } catch (const std::exception &e) {
            print_trace("setting the unreadable copy aside failed", &e);
        }
    }
    // A copy just moved aside no longer exists here and so gets the full write; so does a partial
    // snapshot without a known unit, for which write_recovery_units returns false.
    if (s.partial && QFileInfo::exists(s.path) && write_recovery_units(s)) return {true, false, nullptr};
    RecoveryWriteResult failed;
    try {
        ProjectDatabaseService::write_project(s.path, s.state, s.lob_layout_rows, s.metadata);
        return {true, true, nullptr};
    } catch (const std::exception &e) {
        print_trace("full recovery write failed", &e);
        failed.error = std::current_exception();
    } catch (...) {
        print_trace("full recovery write failed");
        failed.error = std::current_exception();
    }
    return failed;
}

void fold_superseded_snapshot(RecoverySnapshot &newer, const RecoverySnapshot &superseded) {
    // A per-unit write is enough only if both snapshots allowed it. With unit A in the older and B
    // in the newer, the result lists B, A.
    newer.partial = newer.partial && superseded.partial;
    for (const QString &name : superseded.dirty_units)
        if (!newer.dirty_units.contains(name)) newer.dirty_units.append(name);
    newer.set_aside_unreadable = newer.set_aside_unreadable || superseded.set_aside_unreadable;
    newer.dirty = newer.dirty || superseded.dirty;
    newer.full_required = newer.full_required || superseded.full_required;
}

} // namespace qor
