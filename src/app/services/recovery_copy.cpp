#include "app/services/recovery_copy.h"

#include "app/services/project_db_service.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace qor {

namespace {

void print_trace(const char *what, const std::exception *e = nullptr) {
    std::fprintf(stderr, "[autosave] %s: %s\n", what, e ? e->what() : "unknown error");
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal rows, their numbers equal in their bits too: a -0.0 where the copy
// has 0.0 would be written as it is not, so it counts as a change (as a NaN
// does), which only costs a copy.
bool same_rows(const std::vector<WorkRow> &a, const std::vector<WorkRow> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const WorkRow &x = a[i];
        const WorkRow &y = b[i];
        if (!(x == y) || !same_bits(x.start, y.start) || !same_bits(x.end, y.end) || !same_bits(x.interval, y.interval))
            return false;
    }
    return true;
}

} // namespace

OrderedMap<QString, SharedUnitRows> RecoveryRowCache::take(const UnitStore &store) {
    OrderedMap<QString, SharedUnitRows> out;
    QHash<QString, SharedUnitRows> kept;
    for (const QString &name : snapshot_unit_names(store)) {
        const std::vector<WorkRow> &rows = store.units.at(name);
        SharedUnitRows copy = rows_.value(name);
        if (!copy || !same_rows(*copy, rows)) copy = std::make_shared<const std::vector<WorkRow>>(rows);
        kept.insert(name, copy);
        out.insert(name, std::move(copy));
    }
    // Units gone from the store let go of their copies.
    rows_ = std::move(kept);
    if (rows_.contains(building_name_)) {
        building_name_.clear();
        building_ = {};
    }
    return out;
}

bool RecoveryRowCache::prepare(const UnitStore &store, int row_budget) {
    // Comparing is cheap next to copying: it counts for an eighth.
    constexpr int kCompareWeight = 8;
    int left = std::max(1, row_budget) * kCompareWeight;
    for (const QString &name : snapshot_unit_names(store)) {
        const std::vector<WorkRow> &rows = store.units.at(name);
        if (const SharedUnitRows copy = rows_.value(name)) {
            if (checked_.contains(name)) continue;
            checked_.insert(name);
            left -= static_cast<int>(copy->size());
            if (same_rows(*copy, rows)) {
                if (left <= 0) return true;
                continue;
            }
            rows_.remove(name);
        }
        checked_.insert(name);
        if (building_name_ != name || building_.size() > rows.size()) {
            building_name_ = name;
            building_.clear();
            building_.reserve(rows.size());
        }
        const size_t take_now =
            std::min(rows.size() - building_.size(), static_cast<size_t>(std::max(1, left / kCompareWeight)));
        building_.insert(building_.end(), rows.begin() + static_cast<std::ptrdiff_t>(building_.size()),
                         rows.begin() + static_cast<std::ptrdiff_t>(building_.size() + take_now));
        left -= static_cast<int>(take_now) * kCompareWeight;
        if (building_.size() == rows.size()) {
            rows_.insert(name, std::make_shared<const std::vector<WorkRow>>(std::move(building_)));
            building_ = {};
            building_name_.clear();
        }
        if (left <= 0) return true;
    }
    return false;
}

ProjectState recovery_state(const RecoverySnapshot &s) {
    ProjectState state = s.state;
    for (const auto &[name, rows] : s.unit_rows) state.units.insert(name, snapshot_unit_rows(*rows));
    return state;
}

bool write_recovery_units(const RecoverySnapshot &s) {
    OrderedMap<QString, std::vector<WorkRow>> changed;
    for (const QString &name : s.dirty_units) {
        const SharedUnitRows *rows = s.unit_rows.find(name);
        if (changed.contains(name) || !rows) continue;
        changed.insert(name, snapshot_unit_rows(**rows));
    }
    if (changed.empty()) return false;
    // A work-table edit can change a unit's cycle state too; the copy keeps
    // it beside the rows so that a recovered unit keeps its cycles.
    ojson metadata = ojson::object();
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
    if (s.partial && QFileInfo::exists(s.path) && write_recovery_units(s)) return {true, false, nullptr};
    RecoveryWriteResult failed;
    try {
        ProjectDatabaseService::write_project(s.path, recovery_state(s), s.lob_layout_rows, s.metadata);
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
    newer.partial = newer.partial && superseded.partial;
    for (const QString &name : superseded.dirty_units)
        if (!newer.dirty_units.contains(name)) newer.dirty_units.append(name);
    newer.set_aside_unreadable = newer.set_aside_unreadable || superseded.set_aside_unreadable;
    newer.dirty = newer.dirty || superseded.dirty;
    newer.full_required = newer.full_required || superseded.full_required;
}

} // namespace qor
