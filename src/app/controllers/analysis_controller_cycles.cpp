// The automatic cycle classification run from the window over the selected
// units, and the import of AI work rows into units.
#include "app/controllers/analysis_controller.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/vidwork/ai_row_import.h"
#include "app/vidwork/classification.h"
#include "main/cwidget.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdio>

using qor::i18n::tr_ui;
namespace vw = qor::vidwork;

namespace {

// Classifies the motions of the selected units on a background job and writes AI work rows into
// units. A click checks the selection, asks for consent and copies what the scans need; the worker
// turns those copies into one outcome per unit, in the same order. The completion callback then
// takes the undo point, changes the units, updates their workflow marks and reports. While
// auto_classify_running_ is set, a second click is ignored and window input counts as blocked.
// Status texts live on one label, together with the key needed to translate them again.
const QString kCycleStage = QStringLiteral("cycle");

// Names of dynamic properties on the status label. They keep the key, default and values behind
// the shown text so that retext_classify_status can build it again; a label without the key holds
// plain text.
constexpr char kStatusKey[] = "qor_status_key";
constexpr char kStatusDefault[] = "qor_status_default";
constexpr char kStatusValues[] = "qor_status_values";

// Takes the plain-text route, so the label drops its stored key and a later retext leaves this
// text alone.
void set_status(CWidget *w, const QString &text) {
    if (w->analysis_controller) w->analysis_controller->set_classify_status_text(text);
}

QString classify_title() { return tr_ui(QStringLiteral("title_auto_classify"), QStringLiteral("Auto Motion Classify")); }

// Holds the busy cursor for the length of a run, however it ends.
struct BusyCursor {
    // Qt keeps override cursors on a stack, so this push needs exactly one restore. Copying is
    // deleted because a copy's destructor would pop a cursor it had not pushed.
    BusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

// Tells the caller whether to swallow an event; apart from accepting a shortcut override it
// changes nothing. Paint, timer and other types outside the list pass, so the window keeps drawing
// during a run.
bool AnalysisController::blocks_input_during_classification(QObject *watched, QEvent *event) const {
    if (!auto_classify_running_ || !watched || !event) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: break;
    default: return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    // Dialogs are windows of their own and stay usable.
    if (!widget || (widget != owner && !owner->isAncestorOf(widget))) return false;
    // An accepted override keeps the window's shortcuts from firing.
    if (event->type() == QEvent::ShortcutOverride) event->accept();
    return true;
}

void AnalysisController::set_classify_status_text(const QString &text) {
    QLabel *label = owner->lbl_auto_classify_status;
    if (!label) return;
    // An invalid QVariant removes a dynamic property. Without this, a later retext would replace
    // the plain text with the previous keyed message.
    label->setProperty(kStatusKey, QVariant());
    label->setText(text);
}

void AnalysisController::set_classify_status(const QString &key, const std::optional<QString> &def,
                                             const py::NamedValues &values) {
    QLabel *label = owner->lbl_auto_classify_status;
    if (!label) return;
    QVariantList flat;
    // Names and values are laid out in turn, so count = 12 is stored as the two entries "count",
    // 12. retext_classify_status relies on this order.
    for (const auto &[name, value] : values) flat << name << value;
    label->setProperty(kStatusKey, key);
    // An absent default is stored as an invalid QVariant, which keeps it distinct from a default
    // that is an empty string.
    label->setProperty(kStatusDefault, def ? QVariant(*def) : QVariant());
    label->setProperty(kStatusValues, flat);
    label->setText(tr_ui(key, def, values));
}

void AnalysisController::show_ready_status() {
    set_classify_status(QStringLiteral("lbl_auto_status_ready"), QStringLiteral("Ready"));
}

// Builds the keyed status again through tr_ui, for instance after the language has changed.
// Returns false when there is no label or the text was set without a key, and then leaves the text
// untouched.
bool AnalysisController::retext_classify_status() {
    QLabel *label = owner->lbl_auto_classify_status;
    if (!label) return false;
    const QVariant key = label->property(kStatusKey);
    if (!key.isValid()) return false;
    const QVariant def = label->property(kStatusDefault);
    const QVariantList flat = label->property(kStatusValues).toList();
    py::NamedValues values;
    // Reads the pairs back two entries at a time; the i + 1 bound keeps a trailing name without a
    // value from reading past the end.
    for (qsizetype i = 0; i + 1 < flat.size(); i += 2) values.emplace_back(flat[i].toString(), flat[i + 1]);
    label->setText(tr_ui(key.toString(), def.isValid() ? std::optional<QString>(def.toString()) : std::nullopt, values));
    return true;
}

void AnalysisController::auto_classify_progress(int percent, const QString &text) {
    CWidget *w = owner;
    const QString pct = QString::number(percent) + QStringLiteral("%");
    // At 40 percent the text "Scan" becomes "Scan (40%)", and an empty text becomes just "40%".
    set_status(w, text.isEmpty() ? pct : text + QStringLiteral(" (") + pct + QStringLiteral(")"));
    if (!w->_active_classify_unit.isEmpty() && w->unit_list_widget)
        w->unit_list_widget->set_unit_classify_progress(w->_active_classify_unit, percent);
}

namespace {

// What the run needs of one unit, copied before it leaves the GUI thread.
struct ClassifyInput {
    QString unit;
    QString path;
    std::optional<std::array<double, 4>> area;
    int rotation = 0;
};

// One unit's outcome: the classification, or the error that stopped it.
struct ClassifyOutcome {
    std::optional<vw::MotionClassification> result;
    QString error;
};

// Turns the zero-based index into a position for people: unit "A" at index 0 of 3 reads "A (1/3)".
QString unit_position_text(const QString &unit, int index, int count) {
    return unit + QStringLiteral(" (") + QString::number(index + 1) + QStringLiteral("/") + QString::number(count) +
           QStringLiteral(")");
}

// The scans of every unit, on the worker thread: reads only its copies.
std::vector<ClassifyOutcome> classify_units(const std::vector<ClassifyInput> &inputs, double level,
                                            const qor::JobContext &job) {
    std::vector<ClassifyOutcome> out;
    const int count = static_cast<int>(inputs.size());
    for (int i = 0; i < count; ++i) {
        const ClassifyInput &in = inputs[static_cast<size_t>(i)];
        // Announces the unit before its scan starts. The empty text at a new index makes the
        // progress handler switch units and show the position without a percentage.
        job.progress(QString(), 0, i);
        ClassifyOutcome o;
        try {
            o.result = vw::extract_motion_only(
                in.path, in.unit, in.area ? &*in.area : nullptr, in.rotation, level,
                [&job, i](int percent, const QString &text) { job.progress(text, percent, i); },
                job.cancel_check());
        } catch (const vw::MotionCancelled &) {
            // A cancelled job ends the whole run, so the exception leaves the loop. If the job was
            // not cancelled, the exception counts as this unit's error and the next unit is still
            // scanned.
            if (job.cancelled()) throw;
            o.error = vw::MotionCancelled().text();
        } catch (const vw::ClassificationError &e) {
            o.error = e.text();
        } catch (const vw::MotionError &e) {
            o.error = e.text();
        } catch (const std::exception &e) {
            o.error = QString::fromUtf8(e.what());
        }
        // A failed unit gets an entry too, which keeps outcome i matched to input i.
        out.push_back(std::move(o));
    }
    return out;
}

} // namespace

void AnalysisController::click_auto_classify() {
    CWidget *w = owner;
    if (auto_classify_running_) return;

    const QStringList targets = vw::classification_targets(*w, get_selected_unit_names());
    if (targets.isEmpty()) {
        if (w->prompter)
            w->prompter->warning(w, classify_title(),
                                 tr_ui(QStringLiteral("msg_auto_classify_no_target"),
                                       QStringLiteral("Please select target processes in the process list.")));
        return;
    }
    const QStringList runnable = vw::runnable_units(*w, targets);
    QStringList skipped;
    // Selected targets that cannot run are kept aside and named in the closing report, so a partly
    // runnable selection still goes ahead.
    for (const QString &t : targets)
        if (!runnable.contains(t)) skipped.append(t);
    if (runnable.isEmpty()) {
        set_classify_status(QStringLiteral("lbl_auto_status_video_required"), QStringLiteral("Video required"));
        if (w->prompter)
            w->prompter->warning(w, classify_title(),
                                 tr_ui(QStringLiteral("msg_auto_classify_no_video"),
                                       QStringLiteral("There is no loaded video for the selected units.")));
        return;
    }
    // Without a prompter nobody can agree, so the answer counts as No and nothing is scanned.
    const QMessageBox::StandardButton answer =
        w->prompter ? w->prompter->question(w, classify_title(),
                                            tr_ui(QStringLiteral("msg_auto_classify_confirm"), std::nullopt,
                                                  {{QStringLiteral("count"), static_cast<int>(runnable.size())}}),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                    : QMessageBox::No;
    if (answer != QMessageBox::Yes) {
        set_classify_status(QStringLiteral("lbl_auto_status_cancelled"), QStringLiteral("Cancelled"));
        return;
    }

    // The scans read copies; the units themselves change only once every
    // result is in, so a cancelled run leaves them as they were.
    std::vector<ClassifyInput> inputs;
    for (const QString &u : runnable) {
        ClassifyInput in;
        in.unit = u;
        in.path = py::strip(w->Video_paths.value(u));
        // The area is copied by value, because the worker must not hold a pointer into the store
        // while the GUI thread goes on. A unit without an area keeps nullopt, which reaches the
        // scan as a null pointer.
        if (const auto *a = w->unit_work_areas.find(u)) in.area = *a;
        in.rotation = w->Video_rotations.value(u, 0);
        inputs.push_back(std::move(in));
    }
    const double level = w->spin_auto_std ? w->spin_auto_std->value() : vw::DEFAULT_SPLIT_LEVEL;
    const int count = static_cast<int>(inputs.size());

    // What the run shares with its progress and its end: the inputs, the
    // unit shown as running, and the outcomes the work fills.
    struct Run {
        // The job's callbacks hold this record through a shared pointer, since the locals of
        // click_auto_classify are gone before the job ends.
        std::vector<ClassifyInput> inputs;
        std::vector<ClassifyOutcome> outcomes;
        // -1 means that no unit is shown yet, so the first report, for index 0, already counts as
        // a change of unit.
        int shown_index = -1;
        std::unique_ptr<BusyCursor> busy = std::make_unique<BusyCursor>();
    };
    const auto run = std::make_shared<Run>();
    run->inputs = std::move(inputs);
    // Set before the job starts, so that a click arriving during the run returns at once.
    auto_classify_running_ = true;
    w->_active_classify_unit.clear();
    qor::JobOptions options;
    options.name = QStringLiteral("auto classify");
    options.window = w;
    options.prompter = w->prompter.get();
    options.title = classify_title();
    // front() needs at least one input; the early return on an empty runnable list guarantees it.
    options.text = unit_position_text(run->inputs.front().unit, 0, count);
    options.cancellable = true;
    options.on_progress = [this, w, run, count](int index, int percent, const QString &text) {
        if (index < 0 || index >= count) return;
        const QString &unit = run->inputs[static_cast<size_t>(index)].unit;
        if (index != run->shown_index) {
            // Clears the progress of the unit shown before, so that one unit at a time carries a
            // running mark in the list.
            if (run->shown_index >= 0 && w->unit_list_widget)
                w->unit_list_widget->set_unit_classify_progress(run->inputs[static_cast<size_t>(run->shown_index)].unit,
                                                                std::nullopt);
            run->shown_index = index;
            w->_active_classify_unit = unit;
            set_status(w, unit_position_text(unit, index, count));
            if (w->unit_list_widget) w->unit_list_widget->set_unit_classify_progress(unit, 0);
            // An announcement ends here with the position text in place. A first report that
            // already brings text goes on and shows its percentage.
            if (text.isEmpty()) return;
        }
        auto_classify_progress(percent, text);
    };
    options.dialog_text = [run, count](int index, int percent, const QString &text) -> QString {
        if (index < 0 || index >= count) return QString();
        QString line = unit_position_text(run->inputs[static_cast<size_t>(index)].unit, index, count);
        if (!text.isEmpty()) line += QStringLiteral("\n") + text;
        return line + QStringLiteral(" ") + QString::number(percent) + QStringLiteral("%");
    };
    // The work only reads the inputs (as the GUI thread does meanwhile) and
    // fills the outcomes, which are read once it has ended.
    qor::BackgroundJob::start(
        w, std::move(options),
        [run, level](const qor::JobContext &job) { run->outcomes = classify_units(run->inputs, level, job); },
        [this, w, run, count, runnable, skipped](const qor::JobOutcome &outcome) {
            // Released by hand because this callback still holds the record. Otherwise the busy
            // cursor would stay up over the closing message.
            run->busy.reset();
            QString run_error;
            if (outcome.error) {
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const std::exception &e) {
                    run_error = QString::fromUtf8(e.what());
                } catch (...) {
                }
            }
            const std::vector<ClassifyInput> &inputs = run->inputs;
            std::vector<ClassifyOutcome> &outcomes = run->outcomes;
            // Cleared ahead of the cancelled return and the message boxes, so that both ways out
            // leave the window usable again.
            auto_classify_running_ = false;
            if (run->shown_index >= 0 && w->unit_list_widget)
                w->unit_list_widget->set_unit_classify_progress(inputs[static_cast<size_t>(run->shown_index)].unit,
                                                                std::nullopt);
            w->_active_classify_unit.clear();
            // Returns before the undo point and before the first change to a unit, so a cancelled
            // run adds no undo step.
            if (outcome.cancelled) {
                set_classify_status(QStringLiteral("lbl_auto_status_cancelled"), QStringLiteral("Cancelled"));
                return;
            }
            // A run that broke down as a whole fails every unit it had not finished.
            while (static_cast<int>(outcomes.size()) < count) outcomes.push_back({std::nullopt, run_error});

            // The undo point must come before the loop, which replaces rows and drops cycle state;
            // taken later, it would hold the changed project.
            w->save_undo_state(QStringLiteral("project"));
            for (const QString &u : runnable) w->invalidate_lob_cache(u);
            if (w->ai_controller) w->ai_controller->begin_workflow_status(kCycleStage, runnable);

            int total_rows = 0;
            QStringList successful, fallback_units, failed_units;
            QString fallback_reason, failure_reason;
            auto mark_failed = [w](const QString &unit) {
                if (!w->ai_controller) return;
                w->ai_controller->_workflow_status[kCycleStage][unit] = QStringLiteral("failed");
                w->ai_controller->refresh_unit_status_table();
            };
            for (int i = 0; i < count; ++i) {
                const QString &unit = inputs[static_cast<size_t>(i)].unit;
                const ClassifyOutcome &o = outcomes[static_cast<size_t>(i)];
                if (!o.result) {
                    std::fprintf(stderr, "auto classification of %s failed: %s\n", qUtf8Printable(unit),
                                 qUtf8Printable(o.error));
                    // The rows stay as they were; the unit no longer counts as classified.
                    failed_units.append(unit);
                    // Overwritten by each further failure, so the report gets the reason of the
                    // last failed unit along with the names of all of them.
                    failure_reason = o.error;
                    vw::drop_unit_cycle_state(*w, unit);
                    mark_failed(unit);
                } else {
                    vw::apply_motion_classification(*w, unit, *o.result);
                    total_rows += static_cast<int>(o.result->rows.size());
                    // A fallback result still replaces the rows and counts in total_rows, but the
                    // unit is marked failed and stays out of the successful list.
                    if (o.result->fallback_reason) {
                        fallback_units.append(unit);
                        fallback_reason = *o.result->fallback_reason;
                        mark_failed(unit);
                    } else {
                        successful.append(unit);
                        if (w->ai_controller) {
                            // Removes the unit's entry for this stage, so that no mark from
                            // begin_workflow_status or an earlier failure remains.
                            if (auto *stage = w->ai_controller->_workflow_status.find(kCycleStage)) stage->remove(unit);
                            w->ai_controller->refresh_unit_status_table();
                        }
                    }
                }
                if (w->unit_list_widget) w->unit_list_widget->refresh_unit_by_name(unit);
            }

            if (w->ai_controller) w->ai_controller->finish_workflow_status(kCycleStage, successful);
            w->mark_project_dirty(QStringLiteral("project"));
            w->dataupdate();
            if (refresh_assistant_panel_handler) refresh_assistant_panel_handler();
            set_classify_status(QStringLiteral("lbl_auto_status_done"), std::nullopt,
                                {{QStringLiteral("count"), total_rows}});

            const vw::ClassificationReport report = vw::classification_report(
                total_rows, skipped, fallback_units, fallback_reason, failed_units, failure_reason);
            if (w->prompter) {
                if (report.warning)
                    w->prompter->warning(w, classify_title(), report.text);
                else
                    w->prompter->information(w, classify_title(), report.text);
            }
        });
}

// ---- import of AI work rows

std::vector<AnalysisController::AiImportedUnit>
AnalysisController::import_ai_analysis_results(const qor::json::ojson &results, bool overwrite) {
    CWidget *w = owner;
    // Taken before the import writes into the store, so that undo returns to the rows as they
    // were.
    w->save_undo_state(QStringLiteral("project"));
    const QStringList selected_before = get_selected_unit_names();
    const vw::AiImportOutcome outcome =
        vw::import_ai_results_into_store(*w, results, overwrite, static_cast<int>(w->rotation_angle));
    for (const QString &unit : outcome.written) {
        w->invalidate_lob_cache(unit);
        // The store already holds the unit's cycle state; this also drops a
        // failed detection mark now that the rows hold cycles.
        sync_unit_cycle_state(unit, std::nullopt, false);
    }
    if (!outcome.written.isEmpty()) {
        refresh_unit_list(w->current_unit, outcome.written);
    } else {
        // With nothing written, the selection from before the import is restored. If that was
        // empty, the current unit is selected instead.
        QStringList keep = selected_before;
        if (keep.isEmpty() && !w->current_unit.isEmpty()) keep.append(w->current_unit);
        refresh_unit_list(w->current_unit, keep);
    }
    w->mark_line_settings_dirty();

    std::vector<AiImportedUnit> out;
    out.reserve(outcome.entries.size());
    // Returns the entries of the import outcome, not the list of written units that drove the
    // refresh above.
    for (const auto &e : outcome.entries) out.push_back({e.unit_name, e.task, e.result});
    return out;
}
