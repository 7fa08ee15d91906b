// The AI runs on worker threads: the analysis run with the import of its
// rows, the ECRS report run, the cycle-detection run, and the cancel of them
// all. Each run has a generation number: the slots drop progress, results and
// failures of any run but the current one, so a run that was cancelled or
// replaced can never write into the document.
#include "app/controllers/ai_controller.h"

#include "app/ai/ai_errors.h"
#include "app/ai/ai_tasks.h"
#include "app/ai/ecrs_inputs.h"
#include "app/controllers/ai_job_queue.h"
#include "app/controllers/ai_workers.h"
#include "app/controllers/worker_job.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/ui/widget_map.h"
#include "main/cwidget.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

using qor::i18n::tr_ui;
using qor::json::ojson;
namespace ai = qor::ai;

namespace {

// The clock starts on the first call, so the value is the milliseconds since then and means
// something only as the difference of two calls. That first call returns about 0, a valid start
// time, which is why the run's start is held as an optional and tested for presence instead of for
// zero.
qint64 monotonic_ms() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The key is read as Latin-1 and the default text as UTF-8, so a default may hold characters
// outside ASCII while a key may not. The values fill the {name} placeholders of the text.
QString T(const char *key, const char *def, const py::NamedValues &values = {}) {
    return tr_ui(QString::fromLatin1(key), QString::fromUtf8(def), values);
}

// Without a prompter the message is dropped without a sign, so no caller may rely on the user
// having seen it. The same holds for warn.
void inform(CWidget *w, const QString &title, const QString &text) {
    if (w->prompter) w->prompter->information(w, title, text);
}
void warn(CWidget *w, const QString &title, const QString &text) {
    if (w->prompter) w->prompter->warning(w, title, text);
}
// No prompter counts as a refusal, so a run that asks first does not start in a window that cannot
// ask. The preset button is No, so pressing Enter by habit starts nothing and overwrites nothing.
bool confirm(CWidget *w, const QString &title, const QString &text) {
    if (!w->prompter) return false;
    return w->prompter->question(w, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// The names the tasks were requested under, in task order. They seed the workflow status at
// launch. The names the import gives the resulting units can differ from them.
QStringList requested_names(const std::vector<ai::AIAnalysisTask> &tasks) {
    QStringList names;
    for (const auto &t : tasks) names.append(t.requested_name);
    return names;
}

// Reads the requested name back from the JSON an import entry carries. A missing key or a value
// that is not a string gives an empty name instead of an exception, so callers must expect empty
// entries in their lists.
QString task_requested_name(const ojson &task) {
    const auto it = task.find("requested_name");
    return (it != task.end() && it->is_string()) ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
}

// One kind of run's place in the window: its job and worker, the
// generation its signals must carry, its workflow stage and the job's name.
struct RunSlot {
    // The members are references to the window's and the controller's own fields, so writing
    // through a slot changes the live state. A slot is used while the start call is on the stack;
    // the callbacks of a run capture the generation instead of the slot.
    QPointer<qor::BackgroundJob> &job;
    QObject *&worker;
    quint64 &generation;
    const QString &stage;
    const char *job_name;
};

// Takes a run's job and worker out of the window. A job that has not
// returned yet is cancelled: it stops at its next check and is dropped
// when it ends (its generation is no longer the current one). The job owns
// the worker and deletes it then.
void release_slot(QPointer<qor::BackgroundJob> &job_field, QObject *&worker_field) {
    // The job is copied before the fields are cleared, because the parameters refer to the
    // window's own fields and clearing them would lose the job to cancel. With the fields empty
    // first, the window already shows no run when cancel() is called. A job that has delivered, as
    // in the clean-up slots, is released without a cancel.
    const QPointer<qor::BackgroundJob> job = job_field;
    job_field = nullptr;
    worker_field = nullptr;
    if (job && !job->delivered()) job->cancel();
}
void release_slot(const RunSlot &slot) { release_slot(slot.job, slot.worker); }

// Starts the worker's run as a job under a fresh generation: progress,
// results and failures reach the controller tagged with it, and the job's
// end runs the run's clean-up.
template <typename W, typename Results>
void launch_run(CWidget *w, AIController *c, std::unique_ptr<W> worker, quint64 &next_generation, const RunSlot &slot,
                const QStringList &unit_names,
                void (AIController::*on_progress)(quint64, int, int, const QString &, const QString &),
                void (AIController::*on_finished)(quint64, const Results &),
                void (AIController::*on_failed)(quint64, const QString &), void (AIController::*cleanup)(quint64)) {
    // The optional hook gets the worker before its signals are connected and before its job
    // exists, so whatever it sets is in place when the run begins.
    if (c->configure_worker) c->configure_worker(worker.get());
    // One counter serves all kinds of run, so two runs never share a number, not even an analysis
    // and a report. The slot takes the number before the job starts, or the first signals would
    // carry a generation the slots do not yet accept.
    const quint64 gen = ++next_generation;
    slot.generation = gen;
    W *raw = worker.get();
    // The controller is the context object of the connections, so signals emitted on the worker's
    // thread are queued to the controller's thread. A queued signal can therefore arrive after a
    // cancel. The generation captured by value lets the slot recognise it as stale.
    QObject::connect(raw, &W::progress, c,
                     [c, gen, on_progress](int total, int unit, const QString &name, const QString &message) {
                         (c->*on_progress)(gen, total, unit, name, message);
                     });
    QObject::connect(raw, &W::finished, c, [c, gen, on_finished](const Results &r) { (c->*on_finished)(gen, r); });
    QObject::connect(raw, &W::error, c, [c, gen, on_failed](const QString &m) { (c->*on_failed)(gen, m); });
    c->begin_run_workflow_status(slot.stage, unit_names);
    qor::JobOptions options;
    options.name = QString::fromLatin1(slot.job_name);
    options.window = w;
    // The raw pointer is stored before the unique_ptr is moved into the job. It is a borrowed
    // pointer for the result slots to read failures and usage from. If the job cannot be started,
    // abandon_run clears it again, so it does not stay behind pointing at a deleted worker.
    slot.worker = raw;
    slot.job = qor::start_worker_job<W>(
        c, std::move(options), std::move(worker),
        [](W &run, const qor::JobContext &job) {
            // The cancel check is handed over before run(), so a cancel that comes early is
            // already visible at the worker's first check.
            run.follow_cancel(job.cancel_check());
            run.run();
        },
        [c, gen, cleanup](const qor::JobOutcome &) { (c->*cleanup)(gen); });
}

// A run that could not start leaves nothing behind: its slot is empty, any
// late signal of it is dropped, its stage is closed and the buttons are back.
void abandon_run(AIController *c, quint64 &next_generation, const RunSlot &slot) {
    release_slot(slot);
    // The slot gets a number that no launched run holds, so signals still queued from the failed
    // start do not match it. Clearing the job alone would not be enough once the next run has
    // filled the slot.
    slot.generation = ++next_generation;
    c->finish_workflow_status(slot.stage);
    c->set_ai_action_buttons_enabled(true);
}

// Runs a start step; when it throws, the run is abandoned and the user is
// told why by the text under `message_key`, whose {error} is the reason.
template <typename Start>
void start_or_abandon(CWidget *w, AIController *c, quint64 &next_generation, const RunSlot &slot, const char *run_name,
                      const QString &title, const char *message_key, const char *message_default, Start &&start) {
    // The start step runs at once on this stack, so it may capture the caller's locals by
    // reference. A plain return from it, for example when the user says No, is no failure: nothing
    // is abandoned and no message is shown here.
    try {
        start();
    } catch (const std::exception &e) {
        qWarning().noquote() << run_name << "could not start:" << e.what();
        abandon_run(c, next_generation, slot);
        warn(w, title, T(message_key, message_default, {{"error", QString::fromUtf8(e.what())}}));
    }
}

// The unit count comes from the caller because it does not follow from the usage. A cancelled
// report, for instance, books its tokens and requests with 0 analysed units.
ojson usage_totals_json(int units, const ai::UsageSummary &u) {
    return ojson{{"analyzed_units", units},
                 {"prompt_tokens", u.prompt_tokens},
                 {"completion_tokens", u.completion_tokens},
                 {"total_tokens", u.total_tokens},
                 {"requests", u.requests}};
}

void add_usage(ai::UsageSummary &total, const ai::UsageSummary &u) {
    total.prompt_tokens += u.prompt_tokens;
    total.completion_tokens += u.completion_tokens;
    total.total_tokens += u.total_tokens;
    total.requests += u.requests;
}

} // namespace

// ---- tasks -------------------------------------------------------------------

double AIController::_ai_split_level() const {
    // The level comes from the range tab's spin box, and 5.0 stands in while that widget does not
    // exist, so tasks can be collected without the tab.
    if (auto *spin = qor::widget_of<QDoubleSpinBox>(owner->ai_range_widgets, QStringLiteral("spin_detail")))
        return static_cast<double>(spin->value());
    return 5.0;
}

QSet<int> AIController::get_checked_range_rows() const {
    QSet<int> rows;
    // The store holds the names that are unchecked, so a range counts as checked until it is
    // listed there. Names decide, not rows: two ranges with the same name are checked or unchecked
    // together. The result holds row indexes into the current unit's list, valid only while that
    // list keeps its order.
    const QSet<QString> unchecked = get_unchecked_ranges_set();
    const QVariantList list = const_cast<AIController *>(this)->get_current_unit_ranges();
    for (int i = 0; i < list.size(); ++i)
        if (!unchecked.contains(list.at(i).toMap().value(QStringLiteral("name")).toString())) rows.insert(i);
    return rows;
}

std::vector<ai::AIAnalysisTask> AIController::collect_analysis_tasks(const std::optional<QStringList> &filter_names,
                                                                    const std::optional<QSet<int>> &filter_range_rows) {
    // The range store is normalised before anything reads it. The sources hold plain pointers to
    // the store and to the part labels, so they are good for the collecting call below and must
    // not be kept after it.
    const QVariantMap &ranges = ensure_range_store_normalized();
    ai::TaskSources src;
    src.store = owner;
    src.ranges = &ranges;
    src.part_labels = &owner->ai_part_labels;
    src.split_level = _ai_split_level();
    // Unit names win when both filters are given. Rows refer to the active source unit. With
    // neither filter the result is empty and does not mean "everything".
    if (filter_names) return ai::collect_unit_tasks(src, *filter_names);
    if (filter_range_rows) return ai::collect_range_tasks(src, get_active_source_unit(), *filter_range_rows);
    return {};
}

// ---- analysis run ----------------------------------------------------------------

void AIController::start_analysis_and_report(const QString &source) { start_analysis(true, source); }

void AIController::start_analysis(bool show_report, const QString &source) {
    CWidget *w = owner;
    // A second start while an analysis holds the slot is ignored without a message. The slot stays
    // taken until cleanup_analysis_thread or a cancel releases it.
    if (w->ai_analysis_job) return;
    const QString title = T("btn_ai_workflow_analyze", "AI Analysis");
    const RunSlot slot{w->ai_analysis_job, w->ai_analysis_worker, analysis_generation_, ai::STAGE_ANALYSIS, "ai_analysis"};
    start_or_abandon(w, this, next_generation_, slot, "AI analysis", title, "msg_ai_analyze_start_failed",
                     "AI analysis could not start:\n{error}\n\nInstall the missing components and try again.", [&] {
        std::vector<ai::AIAnalysisTask> tasks;
        bool overwrite = true;
        // The source picks both what is analysed and how it is stored. "range" takes the checked
        // rows of the active unit and adds the results as new units; any other source takes the
        // checked units and overwrites their data.
        if (source == QLatin1String("range")) {
            const QSet<int> rows = get_checked_range_rows();
            if (rows.isEmpty()) {
                inform(w, title, T("msg_ai_range_no_checked", "Please check at least one range in the list."));
                return;
            }
            tasks = collect_analysis_tasks(std::nullopt, rows);
            overwrite = false;
        } else {
            const QStringList names = get_checked_unit_names();
            if (names.isEmpty()) {
                inform(w, title, T("msg_ai_status_no_checked", "Select at least one process in the Process List."));
                return;
            }
            tasks = collect_analysis_tasks(names, std::nullopt);
        }
        // Checked names or rows do not guarantee tasks. This test stands before the confirmation,
        // so the user is not asked to start a run for 0 units.
        if (tasks.empty()) {
            inform(w, title, T("msg_ai_analyze_no_units", "There are no valid unit ranges to analyze."));
            return;
        }
        const int count = static_cast<int>(tasks.size());
        const QString start_line =
            show_report ? T("msg_ai_confirm_start_combined", "AI analysis and the ECRS report will run for {count} unit(s).",
                            {{"count", count}})
                        : T("msg_ai_confirm_start", "AI analysis will start for {count} unit(s).", {{"count", count}});
        const QString warn_line =
            overwrite ? T("msg_ai_confirm_overwrite_warn", "Existing analysis data for the selected units will be overwritten.")
                      : T("msg_ai_confirm_newunit_warn", "Results are added as new units. Duplicate names become _1, _2, ...");
        // The guide would be the box's informative text; the prompter shows one text, so it follows after a blank line.
        const QString guide = T("msg_ai_confirm_video_guide", "");
        QString question = start_line + QStringLiteral("\n\n") + warn_line;
        if (!guide.isEmpty()) question += QStringLiteral("\n\n") + guide;
        const QString box_title = show_report ? T("btn_ai_workflow_analyze_report", "AI Analysis + Report") : title;
        if (!confirm(w, box_title, question)) return;
        // Kept in a member because the import happens much later, in on_analysis_finished, which
        // passes it on to import_analysis_results.
        _ai_overwrite_mode = overwrite;

        // The settings are checked after the question and before any run state is touched. Leaving
        // here keeps the slot empty, the buttons enabled and the progress as it was.
        const auto [cfg, missing] = build_azure_config();
        if (!cfg) {
            warn(w, title,
                 T("msg_azure_test_missing_fields", "Fill in the following fields first: {fields}",
                   {{"fields", missing.join(QStringLiteral(", "))}}));
            return;
        }
        // From here on the window is in the running state. The flag tells the progress slot to
        // scale its values and the finish slot to go on with a report. The disabled buttons come
        // back in cleanup_analysis_thread, in a cancel, or in abandon_run if the launch throws.
        _ai_show_report_after_analysis = show_report;
        ai_analysis_started_at = monotonic_ms();
        set_ai_action_buttons_enabled(false);
        set_workflow_progress(0, 0, T("msg_ai_analyze_starting", "Starting AI analysis..."), QStringLiteral("analysis"));

        launch_run(w, this, std::make_unique<ai::AIAnalysisWorker>(*cfg, tasks), next_generation_, slot, requested_names(tasks),
                   &AIController::on_analysis_progress, &AIController::on_analysis_finished,
                   &AIController::on_analysis_failed, &AIController::cleanup_analysis_thread);
    });
}

void AIController::on_analysis_progress(quint64 generation, int total_percent, int unit_percent,
                                        const QString &unit_name, const QString &message) {
    // The generation rejects signals of a replaced or cancelled run; the job test also rejects
    // those that arrive after the clean-up emptied the slot. The other progress, result and
    // failure slots open with the same guard for their own kind.
    if (generation != analysis_generation_ || !owner->ai_analysis_job) return;
    progress_workflow_status(ai::STAGE_ANALYSIS, unit_name);
    double total = total_percent;
    // In a combined run the analysis fills only its share of the bar, and the report continues
    // from there. Were the share 60, a worker total of 50 would show as 30 and a total of 100 as
    // 60, which is the offset the report starts at.
    if (_ai_show_report_after_analysis) total = py::round0(total_percent * COMBINED_ANALYSIS_SHARE / 100.0);
    set_workflow_progress(total, unit_percent, message, QStringLiteral("analysis"));
}

void AIController::on_analysis_finished(quint64 generation, const QList<ai::AIAnalysisResult> &results) {
    CWidget *w = owner;
    if (generation != analysis_generation_ || !w->ai_analysis_job) return;
    QList<ai::WorkerFailure> failures;
    // The failures are copied out of the worker while the slot still holds it. After
    // cleanup_analysis_thread the pointer is null and the worker belongs to the ending job, so
    // later steps must use this copy.
    if (auto *worker = qobject_cast<ai::AIAnalysisWorker *>(w->ai_analysis_worker)) failures = worker->failures;
    const bool report_follows = _ai_show_report_after_analysis;

    // The import comes first because the steps below need its outcome: the created units, the
    // requested names to mark as done, and the usage.
    const AnalysisImport imported = import_analysis_results(results, _ai_overwrite_mode);
    const QStringList &created = imported.created;
    const int units = imported.usage.value("analyzed_units", 0);
    finish_workflow_status(ai::STAGE_ANALYSIS, imported.imported_requests);
    panel_set_finished(created, QStringLiteral("analysis"));
    // Requests of the skipped tasks were made and are paid for too.
    ojson usage = imported.usage;
    // Adds the spent tokens and requests of each failure to the imported totals and leaves
    // analyzed_units alone. Imported results with 1200 total tokens and one failure that spent 300
    // are booked as 1500 tokens, with the failed unit not counted as analysed.
    for (const ai::WorkerFailure &f : failures)
        for (const auto &[key, value] : {std::pair<const char *, long long>{"prompt_tokens", f.spent.prompt_tokens},
                                         {"completion_tokens", f.spent.completion_tokens},
                                         {"total_tokens", f.spent.total_tokens},
                                         {"requests", f.spent.requests}})
            usage[key] = usage.value(key, 0LL) + value;
    append_usage_history(usage);
    update_usage_summary_display(usage);

    // Milliseconds become seconds, so 65500 gives 65.5. Without a recorded start the elapsed time
    // is shown as 0.
    const double elapsed = ai_analysis_started_at ? (monotonic_ms() - *ai_analysis_started_at) / 1000.0 : 0.0;
    ai_analysis_started_at.reset();
    const QString status_text =
        T("msg_ai_analyze_complete", "AI analysis completed for {count} unit(s).", {{"count", units}}) +
        QStringLiteral("\n") +
        T("msg_ai_analyze_elapsed", "Total elapsed time: {elapsed}", {{"elapsed", format_elapsed_seconds(elapsed)}});

    refresh_video_table();
    w->save_app_settings();

    bool marked = false;
    for (const ai::WorkerFailure &f : failures) {
        const QString unit = f.unit.trimmed();
        if (unit.isEmpty()) continue;
        // The cycle stage is marked as failed when the failure's match text mentions a cycle, in
        // Korean or in English. Lower-casing first lets "Cycle" match too. These states are
        // written after finish_workflow_status, so for these units they are the later word.
        const QString text = f.match_text.toLower();
        if (text.contains(QStringLiteral("사이클")) || text.contains(QLatin1String("cycle"))) {
            _workflow_status[ai::STAGE_CYCLE][unit] = ai::STATE_FAILED;
            marked = true;
        }
        // A unit whose analysis failed is not among the created units handed to the report, so in
        // a combined run its report stage is marked as failed here.
        if (report_follows) {
            _workflow_status[ai::STAGE_REPORT][unit] = ai::STATE_FAILED;
            marked = true;
        }
    }
    if (marked) refresh_unit_status_table();

    // The summary says what happened in the user's words; the raw texts go to the error log.
    for (const ai::WorkerFailure &f : failures)
        if (f.chat) ai::log_ai_error(QStringLiteral("AI analysis of %1 failed").arg(f.unit), f.error);
    const QString summary = build_failure_summary(failures);
    if (!summary.isEmpty()) {
        // When a report follows, the summary is held back so that no box interrupts the combined
        // run. The report's finish or failure slot shows it, or finalize_analysis_success does if
        // no report starts. With nothing created there will be no report, so it is shown at once.
        if (report_follows && !created.isEmpty())
            _pending_analysis_failure_text = summary;
        else
            warn(w, T("btn_ai_workflow_analyze", "AI Analysis"), summary);
    }
    if (created.isEmpty()) {
        // finalize_analysis_success, which normally clears this flag, is not reached on this path.
        _ai_show_report_after_analysis = false;
        set_workflow_progress(0, 0, T("msg_ai_analyze_failed", "AI analysis failed."), QStringLiteral("analysis"));
        return;
    }
    // After the job's delivery has returned: finishing opens a modal box.
    QTimer::singleShot(0, this, [this, generation, created, status_text] {
        // The generation alone is tested, not the job: the clean-up may have emptied the slot by
        // now, and it leaves the generation as it is. A cancel or a new start changes the number
        // and so stops this step.
        if (generation != analysis_generation_) return; // cancelled meanwhile
        finalize_analysis_success(created, status_text);
    });
}

// Hands the results to the analysis controller as JSON records, then books each returned entry:
// timestamp, report context, usage and names. Without an analysis controller there are no entries,
// and the outcome is an empty list with zero usage.
AIController::AnalysisImport AIController::import_analysis_results(const QList<ai::AIAnalysisResult> &results,
                                                                  bool overwrite) {
    CWidget *w = owner;
    ojson records = ojson::array();
    for (const ai::AIAnalysisResult &r : results) records.push_back(r.to_json());
    std::vector<AnalysisController::AiImportedUnit> entries;
    if (w->analysis_controller) entries = w->analysis_controller->import_ai_analysis_results(records, overwrite);
    AnalysisImport out;
    int units = 0;
    ai::UsageSummary totals;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto &entry = entries[i];
        // Entry and result are paired by position, so the context and usage belong to the right
        // unit only while the import returns its entries in the order of the records. An entry
        // beyond the last result still gets its timestamp but no context and no usage.
        const ai::AIAnalysisResult *result =
            i < static_cast<size_t>(results.size()) ? &results[static_cast<int>(i)] : nullptr;
        w->invalidate_lob_cache(entry.unit_name);
        w->ai_analysis_timestamps[entry.unit_name] = stamp;
        if (result) {
            // Several reference images can show the same part. Its name is taken once, at its
            // first appearance, so images of A, B and A give the list A, B.
            QStringList part_names;
            for (const ai::PartReferenceImage &p : result->task.part_reference_images)
                if (!part_names.contains(p.part_name)) part_names.append(p.part_name);
            // What the analysis knew and the work table may not show is kept under the unit's
            // name. build_ecrs_report_inputs passes this map on when a report is built, so the
            // keys here must match what is read there.
            QVariantMap context;
            context.insert(QStringLiteral("cycle_definition"), result->cycle_definition);
            context.insert(QStringLiteral("safety_observations"), qor::json::to_variant(result->safety_observations));
            context.insert(QStringLiteral("process_desc"), result->task.description.trimmed());
            context.insert(QStringLiteral("part_names"), part_names);
            context.insert(QStringLiteral("worker_names"), result->task.worker_names);
            w->ai_report_context.insert(entry.unit_name, context);
            add_usage(totals, result->usage_summary);
        }
        // Entries are counted, while unit names are listed once. Two entries that land in the same
        // unit give a count of 2 and one created name. The status uses the requested name, since
        // the unit may have been stored under another one.
        ++units;
        if (!out.created.contains(entry.unit_name)) out.created.append(entry.unit_name);
        out.imported_requests.append(task_requested_name(entry.task));
    }
    if (!entries.empty()) w->schedule_lob_refresh();
    out.usage = usage_totals_json(units, totals);
    return out;
}

void AIController::finalize_analysis_success(const QStringList &created_units, const QString &status_text) {
    CWidget *w = owner;
    // The flag is read and cleared before any box opens, so it cannot carry over into a later run.
    // Without a report the analysis ends here, with its tab in front and the bar at 100.
    const bool report = _ai_show_report_after_analysis;
    _ai_show_report_after_analysis = false;
    const QString title = T("btn_ai_workflow_analyze", "AI Analysis");
    if (!report) {
        if (w->tabs && w->analysis_tab) w->tabs->setCurrentWidget(w->analysis_tab);
        set_workflow_progress(100, 100, status_text, QStringLiteral("analysis"));
        inform(w, title, status_text);
        return;
    }
    // The bar stops at the analysis share, because start_report_for_inputs takes the same share as
    // its offset.
    set_workflow_progress(COMBINED_ANALYSIS_SHARE, 100, status_text, QStringLiteral("analysis"));
    const quint64 generation = analysis_generation_;
    // After the job's delivery has returned: the report is a job of its own.
    QTimer::singleShot(0, this, [this, generation, created_units, status_text, title] {
        // The job slot is normally empty by now, so the generation is again the test that tells
        // whether the run was cancelled or replaced in the meantime.
        if (generation != analysis_generation_) return;
        // start_report_for_units returns nothing, so a start is recognised by the job pointer: a
        // job that differs from the one seen before is the new report. A null job, or the same one
        // as before, means that nothing was started, and the combined run is closed below.
        const qor::BackgroundJob *before = owner->ai_report_job;
        start_report_for_units(created_units, true, true);
        if (owner->ai_report_job && owner->ai_report_job.data() != before) return;
        // The report started nothing (no input, or the settings went missing):
        // the combined run ends here, with its completion and the held summary.
        set_workflow_progress(100, 100, status_text, QStringLiteral("analysis"));
        const QString pending = _pending_analysis_failure_text.trimmed();
        // Copied and cleared before the box opens, so the same summary is not shown a second time
        // by a later report.
        _pending_analysis_failure_text.clear();
        if (!pending.isEmpty()) warn(owner, title, pending);
        inform(owner, title, status_text);
    });
}

void AIController::on_analysis_failed(quint64 generation, const QString &message) {
    if (generation != analysis_generation_ || !owner->ai_analysis_job) return;
    finish_workflow_status(ai::STAGE_ANALYSIS);
    ai_analysis_started_at.reset();
    // No unit was finished, so the panel gets an empty list. The slot and the buttons are left to
    // cleanup_analysis_thread, which runs when the job itself ends.
    panel_set_finished({}, QStringLiteral("analysis"));
    const QString failed = T("msg_ai_analyze_failed", "AI analysis failed.");
    set_workflow_progress(0, 0, failed, QStringLiteral("analysis"));
    warn(owner, T("btn_ai_workflow_analyze", "AI Analysis"), failed + QStringLiteral("\n\n") + message);
}

void AIController::cleanup_analysis_thread(quint64 generation) {
    // The end of a cancelled job can arrive while a newer run is active. Without the generation
    // test it would enable the buttons in the middle of that run and cancel its job through
    // release_slot.
    if (generation != analysis_generation_ || !owner->ai_analysis_job) return;
    set_ai_action_buttons_enabled(true);
    release_slot(owner->ai_analysis_job, owner->ai_analysis_worker);
}

QString AIController::categorize_ai_error(const QString &raw_message, const std::optional<int> &http_status,
                                          const std::optional<QString> &match_text) const {
    ai::AiErrorFacts facts;
    facts.text = raw_message;
    facts.http_status = http_status;
    facts.match_text = match_text.value_or(QString());
    return ai::ai_error_message(facts);
}

namespace {

// Carries over the facts the message is chosen from, including the HTTP status and the retry
// delay, so that analysis and report failures are worded by the same rules.
ai::AiErrorFacts failure_facts(const ai::WorkerFailure &f) {
    ai::AiErrorFacts facts;
    facts.text = f.error;
    facts.http_status = f.http_status;
    facts.match_text = f.match_text;
    facts.chat = f.chat;
    facts.retry_after = f.retry_after;
    return facts;
}

} // namespace

// One heading and one line for each failure, in the order of the list. An empty list gives an
// empty text, which callers take as "nothing to show". A blank unit name is shown as "(unnamed)".
QString AIController::build_failure_summary(const QList<ai::WorkerFailure> &failures) const {
    if (failures.isEmpty()) return {};
    QStringList lines{T("msg_ai_failed_units_skipped", "The following unit(s) failed and were skipped:")};
    for (const ai::WorkerFailure &f : failures) {
        const QString unit = f.unit.trimmed().isEmpty() ? T("lbl_ai_unnamed", "(unnamed)") : f.unit.trimmed();
        lines.append(QStringLiteral("• %1: %2").arg(unit, ai::ai_error_message(failure_facts(f))));
    }
    return lines.join(QLatin1Char('\n'));
}

void AIController::cancel_analysis() {
    CWidget *w = owner;
    // Read before cancel_all, which may empty the queue. The answer is needed at the end to decide
    // whether the user is told anything.
    const bool queue_active = job_queue && job_queue->is_active();
    // A queue that throws must not stop the rest: the single runs still have to be released and
    // the buttons enabled.
    try {
        if (job_queue) job_queue->cancel_all();
    } catch (const std::exception &e) {
        qWarning().noquote() << "AI queue cancel:" << e.what();
    }
    // A cancelled report pays for the requests already answered.
    if (auto *report = qobject_cast<ai::AIReportWorker *>(w->ai_report_worker)) {
        const ai::UsageSummary answered = report->answered_usage();
        if (answered.requests > 0) {
            const ojson usage = usage_totals_json(0, answered);
            append_usage_history(usage);
            update_usage_summary_display(usage);
        }
    }
    // The runs being cancelled, in the order the message names them.
    struct Cancelled {
        QString stage;
        const char *key, *text, *title_key, *title;
    };
    // The list is built while the job fields are still set, since they are what tells which runs
    // were active. Its first entry later picks the box title and the progress area.
    std::vector<Cancelled> cancelled;
    if (w->ai_analysis_job)
        cancelled.push_back({ai::STAGE_ANALYSIS, "msg_ai_analyze_cancelled", "AI analysis was cancelled.",
                             "btn_ai_workflow_analyze", "AI Analysis"});
    if (w->ai_report_job)
        cancelled.push_back({ai::STAGE_REPORT, "msg_ai_report_cancelled", "AI report generation was cancelled.",
                             "btn_ai_workflow_report", "AI Report"});
    if (w->ai_cycle_job)
        cancelled.push_back({ai::STAGE_CYCLE, "msg_ai_cycle_cancelled", "Cycle detection was cancelled.",
                             "btn_ai_workflow_cycle", "Cycle Analysis"});
    // New generations: whatever the stopped workers still deliver is dropped.
    analysis_generation_ = ++next_generation_;
    cycle_generation_ = ++next_generation_;
    report_generation_ = ++next_generation_;
    release_slot(w->ai_analysis_job, w->ai_analysis_worker);
    release_slot(w->ai_cycle_job, w->ai_cycle_worker);
    release_slot(w->ai_report_job, w->ai_report_worker);
    _ai_show_report_after_analysis = false;
    ai_analysis_started_at.reset();
    // A cancelled run changes no unit's state: its stage is put back as it was before the run.
    for (const Cancelled &c : cancelled) {
        const auto before = status_before_run_.find(c.stage);
        if (before != status_before_run_.end()) ai::restore_stage(_workflow_status, c.stage, before->second);
    }
    // A sweep over all stages after the restore: a unit still marked as running has no run behind
    // it any more and goes back to waiting.
    for (auto &stage : _workflow_status)
        for (auto &unit : stage.second)
            if (unit.second == ai::STATE_RUNNING) unit.second = ai::STATE_WAITING;
    // An error while the table or the buttons are redrawn is swallowed, so that the progress text,
    // the panel flags and the message below are still brought up to date.
    try {
        set_ai_action_buttons_enabled(true);
        refresh_unit_status_table();
    } catch (const std::exception &) {
    }
    const QString first_line =
        cancelled.empty() ? T("msg_ai_analyze_cancelled", "AI analysis was cancelled.")
                          : T(cancelled.front().key, cancelled.front().text);
    // The progress area follows the first cancelled run: analysis, then report, then cycle
    // detection, which uses "classify". With only the queue or nothing active it is the analysis
    // area.
    set_workflow_progress(0, 0, first_line,
                          cancelled.empty() || cancelled.front().stage == ai::STAGE_ANALYSIS ? QStringLiteral("analysis")
                          : cancelled.front().stage == ai::STAGE_REPORT                      ? QStringLiteral("report")
                                                                                              : QStringLiteral("classify"));
    panel_clear_busy_flags();
    // With nothing running the call has still reset the state above but ends without a box, so it
    // can be used as a plain reset.
    if (cancelled.empty() && !queue_active) return;
    // Said, so that a run that stopped is never taken for one that ended.
    QStringList lines;
    for (const Cancelled &c : cancelled) lines.append(T(c.key, c.text));
    // Reached when only the queue was active: no single run is in the list, so the general
    // analysis text takes its place.
    if (lines.isEmpty()) lines.append(first_line);
    lines.append(QString());
    lines.append(T("msg_ai_cancel_nothing_kept",
                   "Nothing of the cancelled run was kept: every unit keeps the status it had before it."));
    inform(w,
           cancelled.empty() ? T("btn_ai_workflow_analyze", "AI Analysis")
                             : T(cancelled.front().title_key, cancelled.front().title),
           lines.join(QLatin1Char('\n')));
}

// ---- report run ----------------------------------------------------------------------

std::vector<ai::EcrsReportInput> AIController::build_ecrs_report_inputs(const QStringList &unit_names) const {
    return ai::build_ecrs_report_inputs(*owner, unit_names, owner->ai_report_context);
}

void AIController::start_report(const QString &) {
    CWidget *w = owner;
    const QString title = T("btn_ai_workflow_report", "AI Report");
    // The checked units are tested first and the inputs built from them second, so the user learns
    // whether the selection or the data is missing. The count in the question is the number of
    // inputs, not of checked names.
    const QStringList names = get_checked_unit_names();
    if (names.isEmpty()) {
        inform(w, title, T("msg_ai_status_no_checked", "Select at least one process in the Process List."));
        return;
    }
    const auto inputs = build_ecrs_report_inputs(names);
    if (inputs.empty()) {
        inform(w, title,
               T("msg_ai_report_need_analysis",
                 "The target processes have no analysis data. Run AI Analysis (or fill the work table) first."));
        return;
    }
    const QString question =
        T("msg_ai_report_confirm_start", "An ECRS improvement report will be generated for {count} unit(s).",
          {{"count", static_cast<int>(inputs.size())}}) +
        QStringLiteral("\n\n") + T("msg_ai_report_confirm_note", "Existing reports for these units will be replaced.");
    if (!confirm(w, title, question)) return;
    start_report_for_inputs(inputs, true, false);
}

// The start without a question, used when the analysis has already been confirmed with its report.
// It returns silently when there is no input, and the caller finds that out by looking at the
// report job.
void AIController::start_report_for_units(const QStringList &unit_names, bool navigate, bool combined) {
    const auto inputs = build_ecrs_report_inputs(unit_names);
    if (inputs.empty()) return;
    start_report_for_inputs(inputs, navigate, combined);
}

void AIController::start_report_for_inputs(const std::vector<ai::EcrsReportInput> &inputs, bool navigate,
                                           bool combined) {
    CWidget *w = owner;
    // Both ways to a report pass this guard, so one report runs at a time. The settings are read
    // again here because they can have changed since the analysis started.
    if (w->ai_report_job) return;
    const QString title = T("btn_ai_workflow_report", "AI Report");
    const auto [cfg, missing] = build_azure_config();
    if (!cfg) {
        warn(w, title,
             T("msg_azure_test_missing_fields", "Fill in the following fields first: {fields}",
               {{"fields", missing.join(QStringLiteral(", "))}}));
        return;
    }
    const RunSlot slot{w->ai_report_job, w->ai_report_worker, report_generation_, ai::STAGE_REPORT, "ai_report"};
    start_or_abandon(w, this, next_generation_, slot, "AI report", title, "msg_ai_report_start_failed",
                     "AI report could not start:\n{error}", [&] {
        _ai_report_navigate = navigate;
        // on_report_progress reads this offset for the whole run. It is set on each start, so a
        // report started alone after a combined run begins at 0 again.
        _ai_report_progress_offset = combined ? COMBINED_ANALYSIS_SHARE : 0;
        set_ai_action_buttons_enabled(false);
        set_workflow_progress(_ai_report_progress_offset, 0, T("msg_ai_report_starting", "Generating AI report..."),
                              QStringLiteral("report"));
        // The language is fixed when the run starts and handed to the worker. Changing it in the
        // window during the run does not affect the pages being made.
        const QString language = w->current_lang.isEmpty() ? QStringLiteral("English") : w->current_lang;
        QStringList names;
        for (const auto &in : inputs) names.append(in.unit_name);
        launch_run(w, this, std::make_unique<ai::AIReportWorker>(*cfg, inputs, language), next_generation_, slot, names,
                   &AIController::on_report_progress, &AIController::on_report_finished,
                   &AIController::on_report_failed, &AIController::cleanup_report_thread);
    });
}

void AIController::on_report_progress(quint64 generation, int total_percent, int unit_percent,
                                      const QString &unit_name, const QString &message) {
    if (generation != report_generation_ || !owner->ai_report_job) return;
    progress_workflow_status(ai::STAGE_REPORT, unit_name);
    double total = total_percent;
    const int offset = _ai_report_progress_offset;
    // The report fills what the analysis left of the bar. With an offset of 60, a worker total of
    // 50 gives 60 + 20 = 80, and 100 gives exactly 100. An offset of 0 leaves the worker's value
    // as it is.
    if (offset) total = offset + py::round0(total_percent * (100 - offset) / 100.0);
    set_workflow_progress(total, unit_percent, message, QStringLiteral("report"));
}

namespace {

// Success needs a page and no failure flag. This is stricter than store_report_results, which also
// keeps the page of a result flagged as failed, so the stored units can outnumber the successful
// ones.
QStringList successful_report_units(const QList<ai::AIReportResult> &results) {
    QStringList ok;
    for (const ai::AIReportResult &r : results)
        if (!r.report_html.isEmpty() && !r.report_failed) ok.append(r.unit_name);
    return ok;
}

} // namespace

std::pair<QStringList, ojson> AIController::store_report_results(const QList<ai::AIReportResult> &results) {
    CWidget *w = owner;
    QStringList created;
    int units = 0;
    ai::UsageSummary totals;
    for (const ai::AIReportResult &r : results) {
        // A result without a unit name or without a page is skipped, so an earlier report of that
        // unit stays in place.
        if (r.unit_name.isEmpty() || r.report_html.isEmpty()) continue;
        w->ai_reports[r.unit_name] = r.report_html;
        // The order list feeds the combo. A unit whose report is replaced keeps its place there,
        // and a new one goes to the end.
        if (!w->ai_report_order.contains(r.unit_name)) w->ai_report_order.append(r.unit_name);
        created.append(r.unit_name);
        ++units;
        add_usage(totals, r.usage_summary);
    }
    return {created, usage_totals_json(units, totals)};
}

void AIController::on_report_finished(quint64 generation, const QList<ai::AIReportResult> &results) {
    CWidget *w = owner;
    if (generation != report_generation_ || !w->ai_report_job) return;
    const QString title = T("btn_ai_workflow_report", "AI Report");
    QStringList all_units;
    for (const auto &r : results) all_units.append(r.unit_name);
    panel_set_finished(all_units, QStringLiteral("report"));
    const auto [created, usage] = store_report_results(results);
    const QStringList ok = successful_report_units(results);
    // The stage is closed with the successful units first, and the failed states are written after
    // it, so that closing the stage cannot replace them.
    finish_workflow_status(ai::STAGE_REPORT, ok);
    for (const ai::AIReportResult &r : results)
        if (r.report_failed) _workflow_status[ai::STAGE_REPORT][r.unit_name] = ai::STATE_FAILED;
    // Selects the first stored report. With none stored, the empty optional makes the combo keep
    // its present choice.
    refresh_report_units(created.isEmpty() ? std::nullopt : std::optional<QString>(created.first()));
    refresh_unit_status_table();
    append_usage_history(usage);
    update_usage_summary_display(usage);
    w->save_app_settings();
    // A run that stored no page has changed no report, so it does not mark the project as changed.
    if (!created.isEmpty()) w->mark_project_dirty();
    if (_ai_report_navigate && !created.isEmpty() && w->tabs && w->ai_report_tab)
        w->tabs->setCurrentWidget(w->ai_report_tab);
    const QString pending = _pending_analysis_failure_text.trimmed();
    _pending_analysis_failure_text.clear();
    QStringList failed;
    if (const auto *stage = _workflow_status.find(ai::STAGE_REPORT))
        for (const auto &kv : *stage) failed.append(kv.first);
    if (!failed.isEmpty() || !pending.isEmpty()) {
        QStringList parts;
        if (!pending.isEmpty()) parts.append(pending);
        if (!failed.isEmpty()) {
            // Each failed unit with the reason, in the words an analysis failure uses.
            QStringList lines{T("msg_ai_report_failed", "AI report generation failed.")};
            for (const QString &unit : failed) {
                const ai::AIReportResult *unreadable = nullptr;
                for (const ai::AIReportResult &r : results)
                    if (r.report_failed && r.unit_name == unit) unreadable = &r;
                if (!unreadable) {
                    lines.append(QStringLiteral("• ") + unit);
                    continue;
                }
                // The raw reply goes to the error log, while the box shows a message chosen from a
                // fixed text about the reply's format.
                ai::log_ai_error(QStringLiteral("AI report reply unreadable (%1)").arg(unit), unreadable->reply_text);
                ai::AiErrorFacts facts;
                facts.text = QStringLiteral("the reply is not JSON");
                lines.append(QStringLiteral("• %1: %2").arg(unit, ai::ai_error_message(facts)));
            }
            parts.append(lines.join(QLatin1Char('\n')));
        }
        warn(w, title, parts.join(QStringLiteral("\n\n")));
    }
    if (!ok.isEmpty())
        inform(w, title, T("msg_ai_report_complete", "AI report generated for {count} unit(s).",
                           {{"count", static_cast<int>(ok.size())}}));
}

void AIController::on_report_failed(quint64 generation, const QString &message) {
    CWidget *w = owner;
    if (generation != report_generation_ || !w->ai_report_job) return;
    const QString title = T("btn_ai_workflow_report", "AI Report");
    // The pages made before the failure are kept, and every request made is paid for.
    QList<ai::AIReportResult> done;
    ai::UsageSummary spent;
    // The worker still sits in the slot while this slot runs, so its finished pages and usage can
    // be read. Tokens are known for answered requests only, but the request count is replaced by
    // the number made. With 3 answered and 4 made, 4 are booked.
    if (auto *worker = qobject_cast<ai::AIReportWorker *>(w->ai_report_worker)) {
        done = worker->completed_results();
        spent = worker->answered_usage();
        spent.requests = worker->requests_made();
    }
    // Pages are stored the same way as after a full run. The usage it returns covers those pages
    // alone, so just the unit count is taken from it and the tokens come from the worker.
    const auto [created, stored_usage] = store_report_results(done);
    const int units = stored_usage.value("analyzed_units", 0);
    finish_workflow_status(ai::STAGE_REPORT, successful_report_units(done));
    panel_set_finished(created, QStringLiteral("report"));
    if (spent.requests > 0) {
        const ojson usage = usage_totals_json(units, spent);
        append_usage_history(usage);
        update_usage_summary_display(usage);
        w->save_app_settings();
    }
    if (!created.isEmpty()) {
        refresh_report_units(created.first());
        w->mark_project_dirty();
    }
    const QString failed = T("msg_ai_report_failed", "AI report generation failed.");
    set_workflow_progress(0, 0, failed, QStringLiteral("report"));
    const QString pending = _pending_analysis_failure_text.trimmed();
    _pending_analysis_failure_text.clear();
    // What happened and what to do; the raw detail goes to the error log.
    ai::AiErrorFacts facts;
    facts.text = message;
    // The worker's own failure record is preferred because it also carries the HTTP status, match
    // text and retry delay. Without one, the message is classified by its text alone.
    if (auto *worker = qobject_cast<ai::AIReportWorker *>(w->ai_report_worker); worker && !worker->failure.error.isEmpty())
        facts = failure_facts(worker->failure);
    ai::log_ai_error(QStringLiteral("AI report failed"), message);
    QString text = failed + QStringLiteral("\n\n") + ai::ai_error_message(facts);
    // A summary held back by a combined run is put in front, so the user gets one box with the
    // analysis failures first and the report failure after them.
    if (!pending.isEmpty()) text = pending + QStringLiteral("\n\n") + text;
    warn(w, title, text);
}

void AIController::cleanup_report_thread(quint64 generation) {
    if (generation != report_generation_ || !owner->ai_report_job) return;
    set_ai_action_buttons_enabled(true);
    release_slot(owner->ai_report_job, owner->ai_report_worker);
}

// ---- cycle-detection run ------------------------------------------------------------------

void AIController::start_cycle_analysis(const QString &) {
    CWidget *w = owner;
    // Stricter than the other starts: cycle detection waits for any of the three runs to end. No
    // service settings are read on this path, as the worker gets the tasks alone.
    if (w->ai_cycle_job || w->ai_analysis_job || w->ai_report_job) return;
    const QString title = T("btn_ai_workflow_cycle", "Cycle Analysis");
    const RunSlot slot{w->ai_cycle_job, w->ai_cycle_worker, cycle_generation_, ai::STAGE_CYCLE, "ai_cycle"};
    try {
        const QSet<int> rows = get_checked_range_rows();
        if (rows.isEmpty()) {
            inform(w, title, T("msg_ai_range_no_checked", "Please check at least one range in the list."));
            return;
        }
        const auto tasks = collect_analysis_tasks(std::nullopt, rows);
        if (tasks.empty()) {
            inform(w, title, T("msg_ai_analyze_no_units", "There are no valid unit ranges to analyze."));
            return;
        }
        const QString question =
            T("msg_ai_cycle_confirm_start", "Cycle detection without an LLM will run for {count} unit(s).",
              {{"count", static_cast<int>(tasks.size())}}) +
            QStringLiteral("\n\n") +
            T("msg_ai_confirm_newunit_warn", "Results are added as new units. Duplicate names become _1, _2, ...");
        // Everything before this line only reads. After a Yes the buttons are disabled, and they
        // come back through the clean-up, a cancel or abandon_run in the handler below.
        if (!confirm(w, title, question)) return;
        set_ai_action_buttons_enabled(false);
        set_workflow_progress(0, 0, T("msg_ai_cycle_starting", "Starting cycle detection..."), QStringLiteral("classify"));
        launch_run(w, this, std::make_unique<ai::CycleAnalysisWorker>(tasks), next_generation_, slot, requested_names(tasks),
                   &AIController::on_cycle_analysis_progress, &AIController::on_cycle_analysis_finished,
                   &AIController::on_cycle_analysis_failed, &AIController::cleanup_cycle_analysis_thread);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Cycle detection could not start:" << e.what();
        // The same recovery as in start_or_abandon, but the box shows the exception's text as it
        // is, without a translated sentence around it.
        abandon_run(this, next_generation_, slot);
        warn(w, title, QString::fromUtf8(e.what()));
    }
}

void AIController::on_cycle_analysis_progress(quint64 generation, int total_percent, int unit_percent,
                                              const QString &unit_name, const QString &message) {
    if (generation != cycle_generation_ || !owner->ai_cycle_job) return;
    progress_workflow_status(ai::STAGE_CYCLE, unit_name);
    set_workflow_progress(total_percent, unit_percent, message, QStringLiteral("classify"));
}

void AIController::on_cycle_analysis_finished(quint64 generation, const QList<ai::CycleAnalysisResult> &results) {
    CWidget *w = owner;
    if (generation != cycle_generation_ || !w->ai_cycle_job) return;
    const QString title = T("btn_ai_workflow_cycle", "Cycle Analysis");
    QList<ai::WorkerFailure> failures;
    // Copied while the slot still holds the worker, for the same reason as in the analysis run.
    if (auto *worker = qobject_cast<ai::CycleAnalysisWorker *>(w->ai_cycle_worker)) failures = worker->failures;
    QStringList names;
    for (const auto &r : results) names.append(r.task.requested_name);
    panel_set_finished(names, QStringLiteral("classify"));
    std::vector<AnalysisController::AiImportedUnit> entries;
    if (!results.isEmpty() && w->analysis_controller) {
        ojson records = ojson::array();
        for (const ai::CycleAnalysisResult &r : results) records.push_back(r.to_json());
        // The overwrite argument is fixed to false here, in line with the confirmation text that
        // results are added as new units.
        entries = w->analysis_controller->import_ai_analysis_results(records, false);
    }
    QStringList imported;
    for (const auto &e : entries) imported.append(task_requested_name(e.task));
    if (!entries.empty()) w->schedule_lob_refresh();
    // The stage is closed with the names from the imported entries, not from the worker's results,
    // so a detected unit that was not imported is not reported as done.
    finish_workflow_status(ai::STAGE_CYCLE, imported);
    refresh_video_table();
    w->save_app_settings();
    if (!failures.isEmpty()) {
        QStringList lines;
        // Partial failures are listed with the worker's own error texts, and the run still goes on
        // to its completion if at least one entry was imported.
        for (const ai::WorkerFailure &f : failures)
            lines.append(QStringLiteral("- %1: %2").arg(f.unit.isEmpty() ? QStringLiteral("Unit") : f.unit, f.error));
        warn(w, title, lines.join(QLatin1Char('\n')));
    }
    if (!entries.empty()) {
        const QString text = T("msg_ai_cycle_complete", "Cycle detection completed for {count} unit(s).",
                               {{"count", static_cast<int>(entries.size())}});
        // After the job's delivery has returned: finishing opens a modal box.
        QTimer::singleShot(0, this, [this, generation, text] {
            // A cancel or a new cycle run between the import and this step changes the number, and
            // then the late completion box and the tab switch are left out.
            if (generation != cycle_generation_) return;
            finalize_cycle_analysis_success(text);
        });
    } else {
        set_workflow_progress(0, 0, T("msg_ai_cycle_failed", "Cycle detection failed."), QStringLiteral("classify"));
    }
}

// The bar and the tab are set before the box opens, so the user sees the finished state behind it.
void AIController::finalize_cycle_analysis_success(const QString &status_text) {
    set_workflow_progress(100, 100, status_text, QStringLiteral("classify"));
    if (owner->tabs && owner->analysis_tab) owner->tabs->setCurrentWidget(owner->analysis_tab);
    inform(owner, T("btn_ai_workflow_cycle", "Cycle Analysis"), status_text);
}

void AIController::on_cycle_analysis_failed(quint64 generation, const QString &message) {
    if (generation != cycle_generation_ || !owner->ai_cycle_job) return;
    // Closes the stage without naming a finished unit. The job and worker stay in the slot until
    // cleanup_cycle_analysis_thread, which releases them when the job ends.
    finish_workflow_status(ai::STAGE_CYCLE);
    panel_set_finished({}, QStringLiteral("classify"));
    const QString failed = T("msg_ai_cycle_failed", "Cycle detection failed.");
    set_workflow_progress(0, 0, failed, QStringLiteral("classify"));
    warn(owner, T("btn_ai_workflow_cycle", "Cycle Analysis"), failed + QStringLiteral("\n\n") + message);
}

void AIController::cleanup_cycle_analysis_thread(quint64 generation) {
    // The same guard as in the other clean-ups: the late end of an old cycle job must not release
    // the slot of a newer one.
    if (generation != cycle_generation_ || !owner->ai_cycle_job) return;
    set_ai_action_buttons_enabled(true);
    release_slot(owner->ai_cycle_job, owner->ai_cycle_worker);
}
