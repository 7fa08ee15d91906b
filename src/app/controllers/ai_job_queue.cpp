/*
 * Takes units through the cycle, analysis and report stages, with one slot per stage, so different
 * units can be in different stages at once. enqueue_jobs fills the waiting lists, dispatch moves
 * jobs into free slots and start_stage creates and starts a worker. Its signals lead to
 * on_stage_finished or on_stage_failed, which record the outcome, free the slot and call
 * next_or_wrap_up until nothing waits or runs. Each slot's generation number ties callbacks to
 * their run; end_slot changes it, so late signals are ignored. A watchdog ends stages that exceed
 * the time limit.
 */
#include "app/controllers/ai_job_queue.h"

#include "app/ai/ai_tasks.h"
#include "app/ai/ai_workflow.h"
#include "app/controllers/ai_controller.h"
#include "app/controllers/ai_workers.h"
#include "app/controllers/worker_job.h"
#include "app/controllers/analysis_controller.h"
#include "app/vidwork/analysis_records.h"
#include "app/vidwork/schema.h"
#include "main/cwidget.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QUuid>

namespace ai = qor::ai;
using qor::json::ojson;

namespace {

// The timer starts on the first call and is shared afterwards, so values are useful only as
// differences. Unlike the date and time, it is meant for measuring durations.
qint64 steady_ms() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Any stage other than cycle and analysis gets the report label.
QString stage_label(const QString &stage) {
    if (stage == ai::STAGE_CYCLE) return QStringLiteral("(Cycle)");
    if (stage == ai::STAGE_ANALYSIS) return QStringLiteral("(Analysis)");
    return QStringLiteral("(Report)");
}

} // namespace

// This is the order in which a job passes through its stages; enqueue_jobs sorts every request
// into it.
const QStringList AIJobQueueManager::STAGE_ORDER = {ai::STAGE_CYCLE, ai::STAGE_ANALYSIS, ai::STAGE_REPORT};

// Without a controller argument the window's own one is used, and both may be null. clock_ms can
// be replaced, which lets the time limit run on another clock.
AIJobQueueManager::AIJobQueueManager(CWidget *w, AIController *c, QObject *parent)
    : QObject(parent), owner(w), controller(c ? c : (w ? w->ai_controller : nullptr)), clock_ms(steady_ms) {
    watchdog_timer.setInterval(kWatchdogIntervalMs);
    connect(&watchdog_timer, &QTimer::timeout, this, &AIJobQueueManager::on_watchdog);
    for (const QString &s : STAGE_ORDER) {
        // operator[] inserts an empty entry, so each stage has its waiting list and slot from the
        // start.
        waiting[s];
        slots_[s];
    }
}

AIJobQueueManager::~AIJobQueueManager() {
    // The stage jobs are children of the queue: they stop at their next check
    // and are waited for as they go with it; nothing they send arrives here.
    for (const QString &s : STAGE_ORDER) {
        Slot &slot = slots_[s];
        // The disconnect comes before the cancel, so that a worker reacting to the cancel cannot
        // call into a queue that is being destroyed.
        if (slot.worker) QObject::disconnect(slot.worker, nullptr, this, nullptr);
        if (slot.run) slot.run->cancel();
    }
}

// Looks at slots and waiting lists only. A cancelled worker that is still winding down does not
// count here, but has_running_jobs does see it.
bool AIJobQueueManager::is_active() const {
    for (const QString &s : STAGE_ORDER)
        if (slots_.value(s).job || !waiting.value(s).isEmpty()) return true;
    return false;
}

// Searches the child jobs instead of the slots, because end_slot empties a slot before its
// background job has returned.
bool AIJobQueueManager::has_running_jobs() const {
    for (const qor::BackgroundJob *run : findChildren<qor::BackgroundJob *>())
        if (!run->delivered()) return true;
    return false;
}

QVariantMap AIJobQueueManager::get_queue_summary() const {
    // Running units carry their stage label, for example "Unit1 (Analysis)"; queued units are
    // listed by name alone.
    QStringList running, queued;
    for (const QString &s : STAGE_ORDER)
        if (const auto &job = slots_.value(s).job) running.append(job->unit_name + QLatin1Char(' ') + stage_label(s));
    for (const QString &s : STAGE_ORDER)
        for (const auto &job : waiting.value(s)) queued.append(job->unit_name);
    return {{"is_active", is_active()},
            {"total", queue_total_count},
            {"processed", queue_processed_count},
            {"running_count", running.size()},
            {"queued_count", queued.size()},
            {"running_units", running},
            {"queued_units", queued},
            {"completed_count", all_completed_tasks.size()},
            {"failed_count", all_failed_tasks.size()}};
}

void AIJobQueueManager::emit_status() { emit queue_status_changed(get_queue_summary()); }

void AIJobQueueManager::set_unit_state(const QString &stage, const QString &unit, const QString &state) {
    // The status map belongs to the controller, so without one, or without a unit name, there is
    // nothing to record.
    if (!controller || unit.isEmpty()) return;
    controller->_workflow_status[stage][unit] = state;
}

void AIJobQueueManager::remove_unit_state(const QString &stage, const QString &unit) {
    if (!controller) return;
    // Uses find so that removing a unit does not create an entry for a stage that has none.
    if (auto *per_unit = controller->_workflow_status.find(stage)) per_unit->remove(unit);
}

// Queues one job per unit and returns the job ids in the order of the units. A unit that already
// has a queued or running job returns that job's id; empty unit names are left out.
QStringList AIJobQueueManager::enqueue_jobs(const QStringList &unit_names, const QStringList &stages) {
    QStringList ids;
    if (unit_names.isEmpty() || stages.isEmpty()) return ids;
    // Unknown and repeated stages are dropped here, and a request with none left ends without
    // touching the queue.
    QStringList valid;
    for (const QString &s : stages)
        if (STAGE_ORDER.contains(s) && !valid.contains(s)) valid.append(s);
    if (valid.isEmpty()) return ids;
    for (const QString &unit : unit_names) {
        if (unit.isEmpty()) continue;
        // An active job takes in the requested stages instead of getting a rival job for the same
        // unit. A job with only analysis that is asked for a report becomes analysis, report; it
        // keeps its id and the total does not rise.
        if (auto job = tasks.value(unit); job && (job->state == ai::JOB_QUEUED || job->state == ai::JOB_RUNNING)) {
            for (const QString &s : valid)
                if (!job->stages.contains(s)) job->stages.append(s);
            QStringList ordered;
            for (const QString &s : STAGE_ORDER)
                if (job->stages.contains(s)) ordered.append(s);
            job->stages = ordered;
            ids.append(job->job_id);
            continue;
        }
        // The cycle stage is dropped when analysis is requested too and the unit already has
        // cycles. A request for cycle alone still runs. Since analysis stays whenever cycle is
        // removed, the ordered list below is never empty and first() has a value.
        QStringList job_stages = valid;
        if (job_stages.contains(ai::STAGE_CYCLE) && job_stages.contains(ai::STAGE_ANALYSIS) && owner &&
            qor::vidwork::get_unit_cycle_count(*owner, unit) > 0)
            job_stages.removeAll(ai::STAGE_CYCLE);
        QStringList ordered;
        for (const QString &s : STAGE_ORDER)
            if (job_stages.contains(s)) ordered.append(s);
        auto job = std::make_shared<ai::JobUnitTask>();
        job->unit_name = unit;
        job->stages = ordered;
        job->current_stage = ordered.first();
        job->job_id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        tasks.insert(unit, job);
        waiting[job->current_stage].append(job);
        ++queue_total_count;
        // Every stage of the job shows as waiting at once, not just the one that starts first.
        for (const QString &s : ordered) set_unit_state(s, unit, ai::STATE_WAITING);
        ids.append(job->job_id);
        emit job_enqueued(job->job_id, unit);
    }
    if (controller) controller->refresh_unit_status_table();
    emit_status();
    // Runs after all units are queued, so the table and the status show the whole batch before the
    // first job starts.
    dispatch();
    return ids;
}

// Fills the free slots, and keeps the watchdog running and the action buttons disabled while there
// is work. It may be called at any time: with nothing active it just stops the watchdog.
void AIJobQueueManager::dispatch() {
    if (!is_active()) {
        watchdog_timer.stop();
        return;
    }
    if (!watchdog_timer.isActive()) watchdog_timer.start();
    if (controller) controller->set_ai_action_buttons_enabled(false);
    // Later stages are served first. start_stage can fail at once and come back into dispatch
    // through next_or_wrap_up, so slot and list are tested again for each stage rather than
    // collected beforehand.
    for (const QString &s : {ai::STAGE_REPORT, ai::STAGE_ANALYSIS, ai::STAGE_CYCLE})
        if (!slots_[s].job && !waiting[s].isEmpty()) start_stage(s);
}

// Expects a free slot and a non-empty waiting list, as dispatch has checked. The slot is taken
// before anything can fail, so every failure below can be handled by on_stage_failed.
void AIJobQueueManager::start_stage(const QString &stage) {
    Slot &slot = slots_[stage];
    auto job = waiting[stage].takeFirst();
    slot.job = job;
    job->state = ai::JOB_RUNNING;
    job->current_stage = stage;
    // started_at is wall-clock time in seconds and covers the whole job, so a later stage keeps
    // the value of an earlier one.
    if (stage == ai::STAGE_CYCLE || job->started_at == 0.0)
        job->started_at = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // Must come from the same clock that on_watchdog reads, otherwise the elapsed time means
    // nothing.
    job->stage_started_ms = clock_ms ? clock_ms() : steady_ms();
    set_unit_state(stage, job->unit_name, ai::STATE_RUNNING);
    if (controller) controller->refresh_unit_status_table();
    emit job_started(job->job_id, job->unit_name, stage);
    emit_status();

    // The counter is shared by all stages, so no two runs have the same number. The callbacks
    // capture it, and the handlers ignore a call whose number differs from the slot's.
    const quint64 gen = ++next_generation_;
    slot.generation = gen;
    const QString unit = job->unit_name;
    try {
        if (!controller || !owner) throw std::runtime_error("The AI controller is not available.");
        QObject *worker = nullptr;
        // Throws with the names of the missing settings, which then become the job's error text.
        // The cycle stage does not call it and so starts without an Azure configuration.
        auto config = [&]() {
            auto [cfg, missing] = controller->build_azure_config();
            if (!cfg)
                throw std::runtime_error(
                    (QStringLiteral("Azure configuration missing: ") + missing.join(QStringLiteral(", "))).toStdString());
            return *cfg;
        };
        // Each stage's worker runs as a job of the program's runner, whose end releases the slot.
        std::function<void()> start_job;
        // Connects the signals that all three worker types share and prepares the start, but does
        // not start anything. That leaves room to connect finished and configure the worker first,
        // so no early signal is lost.
        auto hook = [&](auto *w) {
            using W = std::remove_pointer_t<decltype(w)>;
            connect(w, &W::progress, this, [this, stage, gen](int, int unit_percent, const QString &, const QString &m) {
                on_stage_progress(stage, gen, unit_percent, m);
            });
            connect(w, &W::error, this, [this, stage, gen](const QString &m) { on_stage_failed(stage, gen, m); });
            worker = w;
            start_job = [this, w, stage, gen] {
                qor::JobOptions options;
                options.name = QStringLiteral("ai_queue_") + stage;
                options.window = owner;
                // The background job takes ownership of the worker here, while the slot keeps a
                // reference to the job for cancelling.
                slots_[stage].run = qor::start_worker_job<W>(
                    this, std::move(options), std::unique_ptr<W>(w),
                    [](W &run, const qor::JobContext &job) {
                        // The worker has to know the job's cancel check before run begins, or a
                        // cancel could not reach it.
                        run.follow_cancel(job.cancel_check());
                        run.run();
                    },
                    [this, stage, gen](const qor::JobOutcome &) {
                        // A stage whose worker ended without a word (a cancel) frees its slot.
                        if (slots_[stage].generation == gen && slots_[stage].job)
                            on_stage_failed(stage, gen, QStringLiteral("Cancelled"));
                    });
            };
        };
        if (stage == ai::STAGE_CYCLE) {
            const auto list = controller->collect_analysis_tasks(QStringList{unit}, std::nullopt);
            if (list.empty()) throw std::runtime_error(("No video found for cycle analysis of " + unit).toStdString());
            auto *w = new ai::CycleAnalysisWorker(list);
            hook(w);
            connect(w, &ai::CycleAnalysisWorker::finished, this,
                    [this, stage, gen, w](const QList<ai::CycleAnalysisResult> &results) {
                        const QList<ai::WorkerFailure> failures = w->failures;
                        // The import is passed as a function, not done here, so that
                        // on_stage_finished can first drop results from a run that no longer holds
                        // the slot.
                        on_stage_finished(stage, gen, results.size(), [this, results, failures] {
                            if (results.isEmpty()) return false;
                            ojson records = ojson::array();
                            for (const auto &r : results) records.push_back(r.to_json());
                            if (owner->analysis_controller)
                                owner->analysis_controller->import_ai_analysis_results(records, false);
                            return true;
                        });
                    });
        } else if (stage == ai::STAGE_ANALYSIS) {
            const qor::vidwork::AzureConfig cfg = config();
            const auto list = controller->collect_analysis_tasks(QStringList{unit}, std::nullopt);
            if (list.empty()) throw std::runtime_error(("No analysis task data found for " + unit).toStdString());
            auto *w = new ai::AIAnalysisWorker(cfg, list);
            hook(w);
            connect(w, &ai::AIAnalysisWorker::finished, this,
                    [this, stage, gen, w](const QList<ai::AIAnalysisResult> &results) {
                        // This job's own failures, not those of a direct run.
                        const QList<ai::WorkerFailure> failures = w->failures;
                        // An empty result goes to on_stage_failed, which ends the job, so no
                        // report is attempted for this unit. The collected failures supply the
                        // message where there are any.
                        if (results.isEmpty()) {
                            on_stage_failed(stage, gen,
                                            failures.isEmpty() ? QStringLiteral("No result")
                                                               : controller->build_failure_summary(failures));
                            return;
                        }
                        on_stage_finished(stage, gen, results.size(), [this, results] {
                            const auto imported = controller->import_analysis_results(results, true);
                            // The history is extended before the display is updated, because the
                            // display computes its totals from the history.
                            controller->append_usage_history(imported.usage);
                            controller->update_usage_summary_display(imported.usage);
                            return !imported.created.isEmpty();
                        });
                    });
        } else {
            const qor::vidwork::AzureConfig cfg = config();
            const auto inputs = controller->build_ecrs_report_inputs(QStringList{unit});
            if (inputs.empty())
                throw std::runtime_error(
                    ("No table rows or context available to generate report for " + unit).toStdString());
            // The report language falls back to English when no language is set.
            auto *w = new ai::AIReportWorker(cfg, inputs,
                                             owner->current_lang.isEmpty() ? QStringLiteral("English") : owner->current_lang);
            hook(w);
            connect(w, &ai::AIReportWorker::finished, this, [this, stage, gen](const QList<ai::AIReportResult> &results) {
                on_stage_finished(stage, gen, results.size(), [this, results] {
                    const auto [created, usage] = controller->store_report_results(results);
                    controller->append_usage_history(usage);
                    controller->update_usage_summary_display(usage);
                    if (!created.isEmpty()) owner->mark_project_dirty();
                    controller->refresh_report_units();
                    // One usable report is enough for success: it must not be marked as failed and
                    // must have HTML text.
                    for (const auto &r : results)
                        if (!r.report_failed && !r.report_html.isEmpty()) return true;
                    return false;
                });
            });
        }
        // The optional hook sees the worker before it starts, while its settings can still be
        // changed.
        if (controller->configure_worker) controller->configure_worker(worker);
        // Stored before the start so that the destructor can disconnect the worker.
        slot.worker = worker;
        start_job();
    } catch (const std::exception &e) {
        qWarning().noquote() << "AI queue stage" << stage << "of" << unit << "could not start:" << e.what();
        // A stage that could not start ends like one that failed while running: the slot already
        // holds the job and this generation, so the check there passes, the slot is freed and the
        // next job gets its turn.
        on_stage_failed(stage, gen, QString::fromUtf8(e.what()));
    }
}

void AIJobQueueManager::on_stage_progress(const QString &stage, quint64 gen, int unit_percent, const QString &message) {
    const Slot &slot = slots_[stage];
    if (!slot.job || slot.generation != gen) return;
    emit job_stage_progress(slot.job->job_id, slot.job->unit_name, stage, unit_percent, message);
    // The progress display knows the cycle stage as "classify"; the other stages keep their own
    // names.
    if (controller)
        controller->set_workflow_progress(0, unit_percent, message,
                                          stage == ai::STAGE_CYCLE ? QStringLiteral("classify") : stage);
}

// Applies a stage's results and moves the job on. A false return or an exception from apply marks
// this stage as failed for the unit, but the job still advances; on_stage_failed is the path that
// ends a job.
void AIJobQueueManager::on_stage_finished(const QString &stage, quint64 gen, int count,
                                          const std::function<bool()> &apply) {
    Slot &slot = slots_[stage];
    if (!slot.job || slot.generation != gen) return;
    // Keeps its own shared pointer, since end_slot clears the one in the slot.
    const auto job = slot.job;
    bool ok = false;
    try {
        ok = apply();
    } catch (const std::exception &e) {
        qWarning().noquote() << "AI queue: the" << stage << "results of" << job->unit_name << "failed:" << e.what();
    }
    // Only this job's unit changes in the status map.
    if (ok)
        remove_unit_state(stage, job->unit_name);
    else
        set_unit_state(stage, job->unit_name, ai::STATE_FAILED);
    if (controller) controller->refresh_unit_status_table();
    emit job_stage_finished(job->job_id, job->unit_name, stage, count);
    // The job joins its next waiting list before the slot is freed, so is_active does not turn
    // false between two stages.
    advance(job);
    end_slot(stage);
    emit_status();
    next_or_wrap_up();
}

// Finds the current stage in the job's list and queues the one after it. With cycle, analysis,
// report and analysis current, the index is 1 and report comes next; at index 2 nothing follows
// and the job is completed.
void AIJobQueueManager::advance(const std::shared_ptr<ai::JobUnitTask> &job) {
    const int at = job->stages.indexOf(job->current_stage);
    if (at >= 0 && at + 1 < job->stages.size()) {
        job->current_stage = job->stages.at(at + 1);
        job->state = ai::JOB_QUEUED;
        waiting[job->current_stage].append(job);
        return;
    }
    job->state = ai::JOB_COMPLETED;
    all_completed_tasks.append(job);
    ++queue_processed_count;
    emit job_completed(job->job_id, job->unit_name);
}

// Ends the whole job, not just the stage: it is not queued again and its remaining stages do not
// run. A call for an empty slot or an older generation is ignored, so a late "Cancelled" cannot
// fail the next job.
void AIJobQueueManager::on_stage_failed(const QString &stage, quint64 gen, const QString &error) {
    Slot &slot = slots_[stage];
    if (!slot.job || slot.generation != gen) return;
    const auto job = slot.job;
    job->state = ai::JOB_FAILED;
    set_unit_state(stage, job->unit_name, ai::STATE_FAILED);
    if (controller) controller->refresh_unit_status_table();
    all_failed_tasks.append(job);
    emit job_failed(job->job_id, job->unit_name, stage, error);
    end_slot(stage);
    emit_status();
    next_or_wrap_up();
}

void AIJobQueueManager::end_slot(const QString &stage) {
    Slot &slot = slots_[stage];
    // The reference is copied before the slot is reset, because the reset clears it. QPointer
    // becomes null if the job object has been deleted in the meantime.
    const QPointer<qor::BackgroundJob> run = slot.run;
    slot = Slot{};
    slot.generation = ++next_generation_; // anything the old worker still sends is dropped
    // A job still running stops at its next check; it deletes its worker when it returns.
    if (run && !run->delivered()) run->cancel();
}

// Called after a slot has been freed, so the answer of is_active already leaves out the job that
// just ended.
void AIJobQueueManager::next_or_wrap_up() {
    if (is_active())
        dispatch();
    else
        wrap_up();
}

// The buttons are enabled and the busy flags cleared before queue_completed goes out, so listeners
// find the controls ready for use.
void AIJobQueueManager::wrap_up() {
    watchdog_timer.stop();
    if (controller) {
        controller->set_ai_action_buttons_enabled(true);
        controller->refresh_unit_status_table();
        controller->panel_clear_busy_flags();
    }
    emit queue_completed(get_queue_summary());
}

void AIJobQueueManager::on_watchdog() {
    const qint64 now = clock_ms ? clock_ms() : steady_ms();
    bool ended = false;
    for (const QString &s : STAGE_ORDER) {
        Slot &slot = slots_[s];
        // A stage that has used exactly the limit may go on; only a longer time ends it.
        if (!slot.job || now - slot.job->stage_started_ms <= stage_limit_ms) continue;
        const auto job = slot.job;
        job->state = ai::JOB_CANCELLED;
        // The slot is freed before job_failed is sent, so a listener that asks for the state no
        // longer finds this job running. The local shared pointer keeps its id and name available.
        end_slot(s);
        emit job_failed(job->job_id, job->unit_name, s, QStringLiteral("Stage timed out (10 min limit)"));
        ended = true;
    }
    // Several stages can time out in one tick. The status and the next step follow once, after the
    // loop.
    if (!ended) return;
    emit_status();
    next_or_wrap_up();
}

// Takes the unit's job out of every waiting list and returns false for a unit without a job. The
// task entry stays, but its cancelled state lets enqueue_jobs create a new job for the unit.
bool AIJobQueueManager::cancel_unit(const QString &unit_name) {
    const auto job = tasks.value(unit_name);
    if (!job) return false;
    for (const QString &s : STAGE_ORDER) waiting[s].removeAll(job);
    job->state = ai::JOB_CANCELLED;
    emit_status();
    return true;
}

// Empties the waiting lists before the slots, so that no queued job can move up into a slot that
// has just been freed.
void AIJobQueueManager::cancel_all() {
    watchdog_timer.stop();
    for (const QString &s : STAGE_ORDER) {
        for (const auto &job : waiting[s]) {
            job->state = ai::JOB_CANCELLED;
            for (const QString &st : job->stages) set_unit_state(st, job->unit_name, ai::STATE_WAITING);
        }
        waiting[s].clear();
    }
    for (const QString &s : STAGE_ORDER) {
        // The state is set first because end_slot drops the slot's reference to the job. end_slot
        // then asks the worker to stop and changes the generation, so its closing callback has no
        // effect.
        if (const auto job = slots_[s].job) job->state = ai::JOB_CANCELLED;
        if (slots_[s].job || slots_[s].run) end_slot(s);
    }
    if (controller) {
        // An exception from the buttons or the table must not keep the busy flags from being
        // cleared or the two signals from being sent.
        try {
            controller->set_ai_action_buttons_enabled(true);
            controller->refresh_unit_status_table();
        } catch (const std::exception &) {
        }
        controller->panel_clear_busy_flags();
    }
    // A cancelled queue announces itself with this signal instead of queue_completed, followed by
    // a summary of the emptied queue.
    emit queue_cancelled();
    emit_status();
}
