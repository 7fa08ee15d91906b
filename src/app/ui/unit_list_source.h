#pragma once
// What the unit list and its cells read and do outside themselves, so the
// list can be built and driven by a plain fake in tests.
#include <QString>
#include <QStringList>
#include <memory>

class CWidget;
class QTableView;
namespace qor { struct UnitStore; }

// What the two AI columns show for one unit.
struct UnitWorkflowChips {
    int parts = 0;
    bool description = false;
    QString analysis = QStringLiteral("waiting");
    QString report = QStringLiteral("waiting");
};

class UnitListSource {
public:
    virtual ~UnitListSource() = default;
    // The document's per-unit stores: the order, the current unit, the
    // cycles and the work areas the cells show.
    virtual qor::UnitStore &unit_store() const = 0;
    virtual int scale_px(double value) const = 0;
    // The list the cells sit on; nullptr when there is none.
    virtual QTableView *unit_list() const = 0;
    // The checked rows changed.
    virtual void update_unit_selection_count() = 0;
    // Makes the unit the current one (a double click on its row).
    virtual void select_unit(const QString &unit) = 0;
    // The unit's state for a workflow stage ("cycle", "analysis", "report"); empty when none.
    virtual QString workflow_state(const QString &stage, const QString &unit) const = 0;
    virtual UnitWorkflowChips workflow_chips(const QString &unit) const = 0;
    // The status texts of a unit; [1] analysis, [2] report, [7] description,
    // [8] the video's part-label count (the indexes the cells read).
    virtual QStringList workflow_status_values(const QString &unit) const = 0;
    // True while a work area is being drawn for the current unit.
    virtual bool area_mode_active() const = 0;
    // Starts or ends drawing a work area for the current unit.
    virtual void toggle_area_mode() = 0;
    // Drops the unit's work area (the whole picture again) and marks the project changed.
    virtual void reset_work_area(const QString &unit) = 0;
};

// The source over a main window's fields.
std::unique_ptr<UnitListSource> make_window_unit_list_source(CWidget *window);
