/*
 * Runs the AI work on units: element analysis of a video, cycle detection, and a report written by
 * a chat model. Each worker's run() walks its list in order, hands a unit to a replaceable
 * callable (a runner or the chat transport), turns what comes back into a result, and reports
 * through signals. Analysis and cycle detection note a failed unit in failures and go on, while
 * the report worker stops at the first exception. Cancelling is cooperative: a shared flag is
 * checked between steps and inside the engine's callbacks. The free functions above the workers
 * hold the rules for percentages, messages, default descriptions and error texts.
 */
#include "app/controllers/ai_workers.h"

#include "app/ai/ecrs_report.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/services/scratch_files.h"
#include "app/vidwork/element_rows.h"
#include "app/vidwork/motion.h"
#include "app/vidwork/vision_client.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace qor::ai {

namespace {

using json::ojson;

ojson text(const QString &s) { return s.toStdString(); }

// Qt can carry these lists through a queued signal between threads once they are registered by
// name. The static local makes the registration happen once, however many workers are built and on
// whichever thread.
void register_types() {
    static const bool done = [] {
        qRegisterMetaType<QList<AIAnalysisResult>>("QList<qor::ai::AIAnalysisResult>");
        qRegisterMetaType<QList<CycleAnalysisResult>>("QList<qor::ai::CycleAnalysisResult>");
        qRegisterMetaType<QList<AIReportResult>>("QList<qor::ai::AIReportResult>");
        return true;
    }();
    (void)done;
}

// Tries the exception types that carry their own QString before falling back to what(), which is
// read as UTF-8. Messages with Korean file names therefore need to be thrown as UTF-8.
QString exception_text(const std::exception &e) {
    if (const auto *ee = dynamic_cast<const vidwork::EngineError *>(&e)) return ee->text();
    if (const auto *me = dynamic_cast<const vidwork::MotionError *>(&e)) return me->text();
    if (const auto *br = dynamic_cast<const ChatBadRequest *>(&e)) return br->text();
    return QString::fromUtf8(e.what());
}

// The task's own unit name, else the numbered default.
QString unit_name_for(const AIAnalysisTask &task, int i) {
    return task.requested_name.isEmpty() ? QStringLiteral("AI Unit %1").arg(i) : task.requested_name;
}

std::optional<vidwork::MotionRoi> roi_of(const AIAnalysisTask &task) { return task.motion_roi; }

// Starts from an explicit array, so a task without reference images gives [] and not null.
ojson part_refs_json(const AIAnalysisTask &task) {
    ojson refs = ojson::array();
    for (const PartReferenceImage &r : task.part_reference_images)
        refs.push_back(ojson{{"part_name", text(r.part_name)}, {"image_png_b64", text(r.image_png_b64)}, {"time", r.time}});
    return refs;
}

} // namespace

// Keeps the text twice: as UTF-8 for what(), and as a QString that text() can return without
// converting back.
ChatBadRequest::ChatBadRequest(const QString &service_text)
    : std::runtime_error(service_text.toStdString()), text_(service_text) {}

ojson UsageSummary::to_json() const {
    return ojson{{"prompt_tokens", prompt_tokens},
                 {"completion_tokens", completion_tokens},
                 {"total_tokens", total_tokens},
                 {"requests", requests}};
}

ojson AIAnalysisResult::to_json() const {
    return ojson{{"task", task.to_json()},
                 {"rows", rows},
                 {"usage_summary", usage_summary.to_json()},
                 {"cycle_definition", text(cycle_definition)},
                 {"safety_observations", safety_observations}};
}

ojson CycleAnalysisResult::to_json() const { return ojson{{"task", task.to_json()}, {"rows", rows}}; }

// ---- pure rules ----------------------------------------------------------------

ProgressValues analysis_progress_values(int i, int n, double step, int total_steps) {
    // Lifts both counts to at least 1, so an empty list cannot divide by zero and the first unit
    // starts at 0 percent. A negative step means "busy at this step": its size still moves the
    // total, but the unit's own value becomes -1. With i=2, n=5 and step 3 of 6, p is 50 and the
    // total is (1 + 0.5) / 5 = 30 percent; step -3 gives 30 and -1.
    const int nn = std::max(1, n), ii = std::max(1, i);
    const bool busy = step < 0;
    const double done = std::fabs(std::isfinite(step) ? step : 0.0);
    const int p = static_cast<int>(std::clamp(py::round0(done / std::max(1, total_steps) * 100.0), 0.0, 100.0));
    const int total = static_cast<int>(py::round0((ii - 1 + p / 100.0) / nn * 100.0));
    return {total, busy ? -1 : p};
}

// Cycle detection has no busy state here: a negative or non-finite step counts as 0, so the unit's
// value stays within 0 to 100 and is not -1.
ProgressValues cycle_progress_values(int i, int n, double step, int total_steps) {
    return analysis_progress_values(i, n, std::max(0.0, std::isfinite(step) ? step : 0.0), total_steps);
}

// One chat request has no measurable middle, so the total counts just the units before this one
// and the unit's value is -1. The third of four units shows 50 percent.
ProgressValues report_progress_values(int i, int n) {
    const int nn = std::max(1, n), ii = std::max(1, i);
    return {static_cast<int>(py::round0((ii - 1) / static_cast<double>(nn) * 100.0)), -1};
}

// Unit and stage go in with a single arg() call, so a unit name that itself contains "%4" is not
// filled in with the stage. A result looks like "[2/5] Press - Preparing".
QString progress_message(int i, int n, const QString &unit, const QString &stage) {
    return QStringLiteral("[%1/%2] %3 - %4").arg(std::max(1, i)).arg(std::max(1, n)).arg(unit, stage);
}

// Derives a process description when the user gave none. "C:\clips\Door_fit_720p_mosaic.mp4" loses
// its folder and extension, is cut at "_720p", and ends as "Door fit" inside the Korean label.
// Returns an empty string when nothing readable is left.
QString description_from_video_name(const QString &video_path) {
    if (video_path.isEmpty()) return {};
    QString name = video_path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is not taken as an extension, so ".mp4" passes through here whole and
    // is emptied by the chop further down.
    if (dot > 0) name = name.left(dot);
    int cut = -1;
    for (const char *marker : {"_mosaic", "_720p", "_compressed"}) {
        const int at = name.indexOf(QLatin1String(marker), 0, Qt::CaseInsensitive);
        // Keeps the leftmost marker whatever the order of the list, because a name can carry
        // several and everything from the first one on is processing residue.
        if (at >= 0 && (cut < 0 || at < cut)) cut = at;
    }
    // The chop serves names without a marker that still end in ".mp4" after the extension was
    // removed, such as "a.mp4.mp4".
    if (cut >= 0) name = name.left(cut);
    else if (name.endsWith(QLatin1String(".mp4"))) name.chop(4);
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    name = name.trimmed();
    if (name.isEmpty()) return {};
    return QStringLiteral("[영상 파일명 기반 공정: %1]").arg(name);
}

// Zero and non-finite values stand for "not set" and become 5.0. Other values pass unchanged,
// negative ones too, so a caller that needs a range must clamp as smoothing_for_split_level does.
double effective_split_level(double split_level) {
    return (!std::isfinite(split_level) || split_level == 0.0) ? 5.0 : split_level;
}

// Maps the level to a smoothing time of a tenth of it, held between 0.1 and 1.0: unset gives 0.5,
// 20 gives 1.0, and -3 gives 0.1.
double smoothing_for_split_level(double split_level) {
    return std::clamp(effective_split_level(split_level) / 10.0, 0.1, 1.0);
}

// Fills two texts with different uses: error is the full message, and match_text is the part fit
// for recognising the kind of failure. How much is known depends on the exception type, so the
// typed chat errors are tried before the general case.
WorkerFailure describe_task_error(const std::exception &error, const QString &unit, const QString &video_path) {
    WorkerFailure f;
    f.unit = unit;
    f.error = exception_text(error);
    if (const auto *br = dynamic_cast<const ChatBadRequest *>(&error)) {
        f.http_status = 400;
        f.chat = vidwork::ChatError::Kind::BadRequest;
        f.match_text = br->text();
        return f;
    }
    if (const auto *ce = dynamic_cast<const vidwork::ChatError *>(&error)) {
        // The service's status and its own text decide; nothing of ours (paths, names) is read.
        if (ce->status() > 0) f.http_status = ce->status();
        f.chat = ce->kind();
        f.retry_after = ce->retry_after();
        // Prefers the raw reply body over the exception's own wording; the latter serves when the
        // service sent no body.
        f.match_text = ce->body().isEmpty() ? ce->text() : ce->body();
        return f;
    }
    // Takes the video's path and name out, so that a file called "429.mp4" cannot make the message
    // look like a status. The full path must go first: with the bare name replaced before it, the
    // path would no longer match and its folders would stay. A space is put in so that
    // neighbouring words do not join.
    QString match = f.error;
    if (!video_path.isEmpty()) {
        match.replace(video_path, QStringLiteral(" "));
        const QString file = QFileInfo(video_path).fileName();
        if (!file.isEmpty()) match.replace(file, QStringLiteral(" "));
    }
    f.match_text = match;
    return f;
}

// Without json_format the response_format key is left out altogether, which is what a deployment
// that rejects the key needs on the second try in chat().
ojson report_chat_body(const vidwork::AzureConfig &cfg, const QString &system_text, const QString &user_text,
                       bool json_format) {
    ojson body = ojson::object();
    body["model"] = text(cfg.deployment);
    body["messages"] = ojson::array({ojson{{"role", "system"}, {"content", text(system_text)}},
                                     ojson{{"role", "user"}, {"content", text(user_text)}}});
    body["max_completion_tokens"] = kReportMaxCompletionTokens;
    if (json_format) body["response_format"] = ojson{{"type", "json_object"}};
    return body;
}

// Needs both a mention of the format and a wording of "unsupported". "response_format is not
// supported" matches, while "temperature is not supported" does not, so chat() does not repeat a
// request that would fail for another reason.
bool is_response_format_rejection(const QString &service_text) {
    const QString t = service_text.toLower();
    const bool names_format = t.contains(QLatin1String("response_format")) || t.contains(QLatin1String("json_object"));
    const bool unsupported = t.contains(QLatin1String("not supported")) || t.contains(QLatin1String("unsupported")) ||
                             t.contains(QLatin1String("does not support"));
    return names_format && unsupported;
}

// The worker's constructor installs this, and run() sees just the callable, so another one with
// the same signature can take the engine's place.
AnalysisRunner default_analysis_runner() {
    return [](const QString &video, const vidwork::AzureConfig &cfg, const vidwork::AnalysisOptions &o) {
        return vidwork::run_analysis(video, cfg, o);
    };
}

CycleRunner default_cycle_runner() {
    return [](const QString &video, const vidwork::CycleDetectionOptions &o) {
        return vidwork::run_cycle_detection(video, o);
    };
}

namespace {

// The service's own message of an error reply, else the reply as it came.
QString service_error_text(const vidwork::ChatError &e) {
    // Looks for {"error": {"message": "..."}} and checks each level's type first. A body of
    // another shape, or one that is not JSON, is returned whole.
    if (e.body().isEmpty()) return e.text();
    if (const auto parsed = json::parse(e.body().toUtf8()); parsed && parsed->is_object()) {
        const auto err = parsed->find("error");
        if (err != parsed->end() && err->is_object()) {
            const auto msg = err->find("message");
            if (msg != err->end() && msg->is_string()) return QString::fromStdString(msg->get<std::string>());
        }
    }
    return e.body();
}

} // namespace

// Builds a new client for each request, so no state is carried from one unit to the next.
ChatTransport default_chat_transport() {
    return [](const vidwork::AzureConfig &cfg, const ojson &body) -> ojson {
        vidwork::ChatCompletionsClient client(cfg);
        try {
            return client.create(body).body;
        } catch (const vidwork::ChatError &e) {
            // A rejected request gets its own type, which chat() catches to decide on a second
            // try. The bare throw keeps other errors as ChatError, so describe_task_error can
            // still read their status, kind and retry_after.
            if (e.kind() == vidwork::ChatError::Kind::BadRequest) throw ChatBadRequest(service_error_text(e));
            throw;
        }
    };
}

// ---- every run's worker ------------------------------------------------------------

void AIRunWorker::cancel() {
    // Sets the flag before the signal goes out. This does not wait for run(): receivers can hear
    // cancelled() while a runner or a chat request is still under way.
    cancelled_flag_.store(true);
    announce_cancelled();
}

void AIRunWorker::announce_cancelled() {
    // cancel() and the run's own check both end here, on different threads:
    // whichever comes first tells the receivers, once.
    if (!cancelled_announced_.exchange(true)) emit cancelled();
}

// A true result tells run() to return at once without emitting finished() or error().
bool AIRunWorker::stop_if_cancelled() {
    if (!is_cancelled()) return false;
    announce_cancelled();
    return true;
}

// For a run that cannot start at all. A single unit's failure goes into failures instead, and the
// run carries on.
void AIRunWorker::fail_unavailable(const QString &message) {
    qWarning().noquote() << message;
    emit error(message);
}

// ---- analysis worker --------------------------------------------------------------

AIAnalysisWorker::AIAnalysisWorker(const vidwork::AzureConfig &cfg_, const std::vector<AIAnalysisTask> &tasks_,
                                   QObject *parent)
    : AIRunWorker(parent), cfg(cfg_), tasks(tasks_), runner(default_analysis_runner()) {
    register_types();
}

// The results sent with finished() can be fewer than the tasks: a unit that failed is found in
// failures instead. An empty task list still ends in finished(), with an empty list.
void AIAnalysisWorker::run() {
    if (!runner) {
        fail_unavailable(QStringLiteral("The analysis engine is not available."));
        return;
    }
    QList<AIAnalysisResult> results;
    const int n = static_cast<int>(tasks.size());
    for (int i = 1; i <= n; ++i) {
        if (stop_if_cancelled()) return;
        const AIAnalysisTask &task = tasks[static_cast<size_t>(i - 1)];
        const QString unit = unit_name_for(task, i);
        const double split = effective_split_level(task.split_level);
        auto emit_step = [&](double step, const QString &stage) {
            const ProgressValues v = analysis_progress_values(i, n, step, vidwork::TOTAL_STEPS);
            emit progress(v.total, v.unit, unit, progress_message(i, n, unit, stage));
        };
        emit_step(0, QStringLiteral("Preparing"));
        QString desc = task.description.trimmed();
        if (desc.isEmpty()) desc = description_from_video_name(task.video_path);
        // Declared outside the try block because the engine writes its token use here through
        // o.spent. When the runner throws there is no Analysis to ask, and the catch block reads
        // the tokens already used from this.
        vidwork::RunStats spent;
        try {
            vidwork::Analysis analysis;
            {
                // Removed on every way out, errors and cancels included; a
                // run killed meanwhile leaves it for the next start to remove.
                const ScratchFolder work(QStringLiteral("qor_ai_"));
                // Caught by this unit's own handler below, so it costs one unit and not the run.
                if (!work.isValid()) throw std::runtime_error("The temporary work folder could not be created.");
                vidwork::AnalysisOptions o;
                o.smooth_sec = smoothing_for_split_level(task.split_level);
                o.split_level = split;
                o.motion_roi = roi_of(task);
                o.part_refs = part_refs_json(task);
                o.worker_refs = ojson::array();
                o.worker_names = task.worker_names;
                o.process_desc = desc;
                o.rotation = task.rotation;
                o.target_cycle = task.target_cycle;
                o.cycles = task.cycles;
                o.work_dir = work.path();
                o.spent = &spent;
                // Cancelling reaches the engine in two ways: it can poll this callback, and the
                // progress callback below throws MotionCancelled, which unwinds the runner to the
                // catch that announces the cancel.
                o.cancel_cb = [this] { return is_cancelled(); };
                o.on_progress = [&](double step, int total, const QString &message) {
                    if (is_cancelled()) throw vidwork::MotionCancelled();
                    const ProgressValues v = analysis_progress_values(i, n, step, total);
                    emit progress(v.total, v.unit, unit, progress_message(i, n, unit, message));
                };
                // The result is assigned to a variable outside the inner block, so the scratch
                // folder is gone before the rows are built. Nothing kept in the result may rely on
                // files under work_dir.
                analysis = runner(task.video_path, cfg, o);
            }
            // A runner may return normally although a cancel came meanwhile; its result is dropped
            // then.
            if (stop_if_cancelled()) return;
            AIAnalysisResult r;
            r.task = task;
            r.rows = vidwork::element_rows_json(analysis);
            r.usage_summary.prompt_tokens = analysis.stats.prompt_tokens();
            r.usage_summary.completion_tokens = analysis.stats.completion_tokens();
            r.usage_summary.total_tokens = analysis.stats.total_tokens();
            r.usage_summary.requests = static_cast<long long>(analysis.stats.passes.size());
            r.cycle_definition = analysis.cycle_definition;
            // Begins as an array, so a unit without observations gives [] in to_json().
            r.safety_observations = ojson::array();
            for (const ojson &s : analysis.safety_observations) r.safety_observations.push_back(s);
            emit_step(vidwork::TOTAL_STEPS, QStringLiteral("Completed"));
            results.append(r);
        } catch (const vidwork::MotionCancelled &) {
            announce_cancelled();
            return;
        } catch (const std::exception &e) {
            // An error raised after a cancel is taken as part of the cancel, not recorded as a
            // failure of the unit.
            if (stop_if_cancelled()) return;
            WorkerFailure f = describe_task_error(e, unit, task.video_path);
            f.spent.prompt_tokens = spent.prompt_tokens();
            f.spent.completion_tokens = spent.completion_tokens();
            f.spent.total_tokens = spent.total_tokens();
            f.spent.requests = static_cast<long long>(spent.passes.size());
            qWarning().noquote() << "AI analysis of" << unit << "failed:" << f.error;
            failures.append(f);
        }
    }
    if (stop_if_cancelled()) return;
    emit finished(results);
}

// ---- cycle-detection worker ----------------------------------------------------------

CycleAnalysisWorker::CycleAnalysisWorker(const std::vector<AIAnalysisTask> &tasks_, QObject *parent)
    : AIRunWorker(parent), tasks(tasks_), runner(default_cycle_runner()) {
    register_types();
}

// Follows the same course as the analysis run, but its runner takes no service configuration and
// its failures carry no token use.
void CycleAnalysisWorker::run() {
    if (!runner) {
        fail_unavailable(QStringLiteral("The cycle detection is not available."));
        return;
    }
    QList<CycleAnalysisResult> results;
    const int n = static_cast<int>(tasks.size());
    for (int i = 1; i <= n; ++i) {
        if (stop_if_cancelled()) return;
        const AIAnalysisTask &task = tasks[static_cast<size_t>(i - 1)];
        const QString unit = unit_name_for(task, i);
        auto emit_step = [&](double step, int total, const QString &stage) {
            const ProgressValues v = cycle_progress_values(i, n, step, total);
            emit progress(v.total, v.unit, unit, progress_message(i, n, unit, stage));
        };
        emit_step(0, vidwork::CYCLE_DETECTION_STEPS, QStringLiteral("Preparing"));
        try {
            vidwork::CycleDetectionOptions o;
            o.motion_roi = roi_of(task);
            o.smooth_sec = smoothing_for_split_level(task.split_level);
            o.split_level = effective_split_level(task.split_level);
            o.cancel_cb = [this] { return is_cancelled(); };
            o.on_progress = [&](double step, int total, const QString &message) {
                if (is_cancelled()) throw vidwork::MotionCancelled();
                emit_step(step, total, message);
            };
            const vidwork::Analysis analysis = runner(task.video_path, o);
            if (stop_if_cancelled()) return;
            // Copies each cycle's validity onto its rows: column 3 is looked up as the cycle's
            // index and column 0 receives the flag. If cycle 2 is invalid, a row with 2 in column
            // 3 gets false in column 0. Rows that are too short, have no integer there or name an
            // unknown cycle stay as they were.
            std::map<int, bool> cycle_valid;
            for (const vidwork::Cycle &c : analysis.cycles) cycle_valid[c.index] = c.valid;
            ojson rows = vidwork::element_rows_json(analysis);
            for (ojson &row : rows) {
                if (!row.is_array() || row.size() < 4 || !row[3].is_number_integer()) continue;
                const auto it = cycle_valid.find(row[3].get<int>());
                if (it != cycle_valid.end()) row[0] = it->second;
            }
            CycleAnalysisResult r;
            r.task = task;
            r.rows = rows;
            emit_step(vidwork::CYCLE_DETECTION_STEPS, vidwork::CYCLE_DETECTION_STEPS, QStringLiteral("Completed"));
            results.append(r);
        } catch (const vidwork::MotionCancelled &) {
            announce_cancelled();
            return;
        } catch (const std::exception &e) {
            if (stop_if_cancelled()) return;
            const WorkerFailure f = describe_task_error(e, unit, task.video_path);
            qWarning().noquote() << "Cycle detection of" << unit << "failed:" << f.error;
            failures.append(f);
        }
    }
    if (stop_if_cancelled()) return;
    emit finished(results);
}

// ---- report worker ----------------------------------------------------------------

AIReportWorker::AIReportWorker(const vidwork::AzureConfig &cfg_, const std::vector<EcrsReportInput> &units_input_,
                               const QString &language_, QObject *parent)
    : AIRunWorker(parent), cfg(cfg_), units_input(units_input_), language(language_),
      transport(default_chat_transport()) {
    register_types();
}

// Asks for a JSON reply first and repeats the request without that demand if the deployment
// rejects the format. Other errors, and those of the second try, go to the caller. A reply without
// choices[0].message.content gives an empty text rather than an exception.
std::pair<QString, UsageSummary> AIReportWorker::chat(const QString &system_text, const QString &user_text) const {
    ojson reply;
    try {
        reply = transport(cfg, report_chat_body(cfg, system_text, user_text, true));
    } catch (const ChatBadRequest &e) {
        if (!is_response_format_rejection(e.text())) throw;
        reply = transport(cfg, report_chat_body(cfg, system_text, user_text, false));
    }
    QString content;
    if (reply.is_object()) {
        const auto choices = reply.find("choices");
        if (choices != reply.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
            const ojson &first = (*choices)[0];
            const auto msg = first.find("message");
            if (msg != first.end() && msg->is_object()) {
                const auto c = msg->find("content");
                if (c != msg->end() && c->is_string()) content = QString::fromStdString(c->get<std::string>());
            }
        }
    }
    UsageSummary usage;
    usage.requests = 1;
    if (reply.is_object()) {
        const auto u = reply.find("usage");
        if (u != reply.end() && u->is_object()) {
            // A missing or non-integer count becomes 0, so an incomplete usage block does not lose
            // the report.
            auto count = [&](const char *key) -> long long {
                const auto v = u->find(key);
                return (v != u->end() && v->is_number_integer()) ? v->get<long long>() : 0;
            };
            usage.prompt_tokens = count("prompt_tokens");
            usage.completion_tokens = count("completion_tokens");
            usage.total_tokens = count("total_tokens");
        }
    }
    return {content, usage};
}

// The try block surrounds the whole loop, so an exception at one unit ends the run with error()
// and no finished(). Reports made before it remain available through completed_results().
void AIReportWorker::run() {
    QList<AIReportResult> results;
    try {
        if (!transport) throw std::runtime_error("The chat-completions client is not available.");
        const int n = static_cast<int>(units_input.size());
        for (int i = 1; i <= n; ++i) {
            if (stop_if_cancelled()) return;
            const EcrsReportInput &in = units_input[static_cast<size_t>(i - 1)];
            const QString unit = in.unit_name.isEmpty() ? QStringLiteral("Unit %1").arg(i) : in.unit_name;
            // Replaces input of the wrong JSON type with an empty array or object, so the message
            // and page builders get the shapes they expect.
            const ojson elements = in.elements.is_array() ? in.elements : ojson::array();
            const ojson summary = in.summary.is_object() ? in.summary : ojson::object();
            const ProgressValues v = report_progress_values(i, n);
            emit progress(v.total, v.unit, unit, progress_message(i, n, unit, QStringLiteral("Generating report")));
            const auto [system_text, user_text] = build_messages(unit, elements, summary, language, in.context);
            if (stop_if_cancelled()) return;
            {
                // Counted before sending, while answered_ grows after the reply. If the third
                // request throws, requests_made() is 3 and answered_usage().requests is 2, which
                // shows that one request's cost is unknown.
                QMutexLocker lock(&mutex_);
                ++requests_made_;
            }
            const auto [reply, usage] = chat(system_text, user_text);
            {
                // Added before the cancel check that follows, so tokens of a reply that is then
                // discarded still count.
                QMutexLocker lock(&mutex_);
                answered_.prompt_tokens += usage.prompt_tokens;
                answered_.completion_tokens += usage.completion_tokens;
                answered_.total_tokens += usage.total_tokens;
                answered_.requests += usage.requests;
            }
            if (stop_if_cancelled()) return;
            AIReportResult r;
            r.unit_name = unit;
            r.usage_summary = usage;
            // An unreadable reply does not end the run: the unit gets a fallback page, is marked
            // with report_failed and keeps the raw reply, and the next unit follows.
            if (const std::optional<ojson> data = parse_response(reply)) {
                r.report_html = render_html(unit, *data, summary, language, in.context);
            } else {
                // The page says why in its own language, as the box afterwards does.
                r.report_html = fallback_html(
                    unit,
                    qor::i18n::tr_ui_in(language, QStringLiteral("msg_ai_error_unreadable_reply"),
                                        QStringLiteral("The AI service's reply could not be read. Try again; if it "
                                                       "happens again, check the deployment.")),
                    language);
                r.report_failed = true;
                r.reply_text = reply;
            }
            results.append(r);
            // The lock lasts to the end of this pass and is released before another signal is
            // emitted. Emitting while holding it could deadlock a directly connected slot that
            // calls completed_results().
            QMutexLocker lock(&mutex_);
            completed_.append(r);
        }
        if (stop_if_cancelled()) return;
        emit progress(100, 100, QString(), QStringLiteral("Completed"));
        emit finished(results);
    } catch (const vidwork::MotionCancelled &) {
        announce_cancelled();
    } catch (const std::exception &e) {
        if (stop_if_cancelled()) return;
        // No unit or path is passed, because this failure belongs to the run as a whole.
        failure = describe_task_error(e, QString(), QString());
        qWarning().noquote() << "AI report failed:" << failure.error;
        emit error(failure.error);
    }
}

// Returns a copy taken under the lock, so another thread can ask while run() is still adding
// reports, or after error() or cancelled(). The two getters below lock for the same reason.
QList<AIReportResult> AIReportWorker::completed_results() const {
    QMutexLocker lock(&mutex_);
    return completed_;
}

UsageSummary AIReportWorker::answered_usage() const {
    QMutexLocker lock(&mutex_);
    return answered_;
}

long long AIReportWorker::requests_made() const {
    QMutexLocker lock(&mutex_);
    return requests_made_;
}

} // namespace qor::ai
