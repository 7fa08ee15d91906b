#pragma once
// The AI runs that leave the GUI thread: the analysis worker, the
// cycle-detection worker and the ECRS report worker. Each run is a job of the
// program's runner (BackgroundJob, see worker_job.h): the worker is made on
// the GUI thread with copies of everything, its run() executes on the job's
// thread, and it never touches the window. It polls its cancel flag, which
// also answers for the job's cancel, and reports only through its signals.
//
// The engine and the chat service are reached through seams (runner and
// transport members) so that tests drive the workers without Azure.
#include "app/ai/ai_tasks.h"
#include "app/ai/ecrs_inputs.h"
#include "app/json_io.h"
#include "app/vidwork/analysis_pipeline.h"
#include "app/vidwork/analysis_records.h"
#include "app/vidwork/vision_client.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qor::ai {

struct UsageSummary {
    long long prompt_tokens = 0;
    long long completion_tokens = 0;
    long long total_tokens = 0;
    long long requests = 0;
    bool operator==(const UsageSummary &o) const = default;
    json::ojson to_json() const;
};

struct AIAnalysisResult {
    AIAnalysisTask task;
    json::ojson rows = json::ojson::array(); // element rows, ten values each
    UsageSummary usage_summary;
    QString cycle_definition;
    json::ojson safety_observations = json::ojson::array();
    // {task, rows, usage_summary, cycle_definition, safety_observations}
    json::ojson to_json() const;
};

struct CycleAnalysisResult {
    AIAnalysisTask task;
    json::ojson rows = json::ojson::array(); // valid flags follow their cycles
    json::ojson to_json() const;             // {task, rows}
};

struct AIReportResult {
    QString unit_name;
    QString report_html;
    bool report_failed = false; // the reply was unreadable: report_html is the fallback page
    QString reply_text;          // with report_failed: the reply as it came, for the error log
    UsageSummary usage_summary;
};

// A task the worker skipped. error is the text shown; match_text is what the
// error classification may read (the service's own text for a refused
// request, otherwise the error text with the task's video path taken out).
struct WorkerFailure {
    QString unit;
    QString error;
    std::optional<int> http_status;
    QString match_text;
    // The requests the task made before it failed: they are paid for all the same.
    UsageSummary spent;
    // How a chat request failed, when one did, and the wait the service asked for.
    std::optional<vidwork::ChatError::Kind> chat;
    std::optional<int> retry_after;
};

// ---- the seams --------------------------------------------------------------

using AnalysisRunner = std::function<vidwork::Analysis(const QString &video_path, const vidwork::AzureConfig &cfg,
                                                       const vidwork::AnalysisOptions &options)>;
using CycleRunner =
    std::function<vidwork::Analysis(const QString &video_path, const vidwork::CycleDetectionOptions &options)>;
// One chat-completions request: the body as sent, the reply object as received.
// A request the service refuses as a bad request throws ChatBadRequest with
// the service's error text; any other failure throws another exception.
using ChatTransport = std::function<json::ojson(const vidwork::AzureConfig &cfg, const json::ojson &body)>;

class ChatBadRequest : public std::runtime_error {
public:
    explicit ChatBadRequest(const QString &service_text);
    QString text() const { return text_; }

private:
    QString text_;
};

// The engine's entry points and the real chat request.
AnalysisRunner default_analysis_runner();
CycleRunner default_cycle_runner();
ChatTransport default_chat_transport();

// ---- pure rules the workers follow -------------------------------------------

struct ProgressValues {
    int total = 0;
    int unit = 0; // -1 while busy without a measurable share
    bool operator==(const ProgressValues &o) const = default;
};
// Task i of n (from 1) at engine step s of t; a negative step is busy.
ProgressValues analysis_progress_values(int i, int n, double step, int total_steps);
// The cycle worker's values (no busy case: negative steps count as 0).
ProgressValues cycle_progress_values(int i, int n, double step, int total_steps);
// The report worker's values for unit i of n.
ProgressValues report_progress_values(int i, int n);
// "[i/n] unit - stage".
QString progress_message(int i, int n, const QString &unit, const QString &stage);
// The process description of a task without one, from its video's file name.
QString description_from_video_name(const QString &video_path);
// The split level used (5.0 for none or 0) and the motion smoothing in seconds.
double effective_split_level(double split_level);
double smoothing_for_split_level(double split_level);
// The text and classification input of an error raised for a task.
WorkerFailure describe_task_error(const std::exception &error, const QString &unit, const QString &video_path);
// The chat request body: deployment as model, the two messages, the token
// limit and, when asked, the JSON-object response format.
json::ojson report_chat_body(const vidwork::AzureConfig &cfg, const QString &system_text, const QString &user_text,
                             bool json_format);
// Whether a refused request names the response format as unsupported.
bool is_response_format_rejection(const QString &service_text);

inline constexpr int kReportMaxCompletionTokens = 6000;

// ---- the workers ----------------------------------------------------------------

// What every run's worker has: cancelling, which the run checks between
// its steps, and the progress, error and cancelled signals. Each worker adds
// its run slot and its finished signal with its own results.
class AIRunWorker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The worker's own cancel, or that of the job it runs under.
    bool is_cancelled() const { return cancelled_flag_.load() || (job_cancelled_ && job_cancelled_()); }
    // Before run(), on the run's thread: the job's cancel counts as cancel().
    void follow_cancel(std::function<bool()> job_cancelled) { job_cancelled_ = std::move(job_cancelled); }

public slots:
    void cancel();

signals:
    void progress(int total_percent, int unit_percent, const QString &unit_name, const QString &message);
    void error(const QString &message);
    void cancelled();

protected:
    // Emits cancelled when the run has been cancelled; the run then stops.
    bool stop_if_cancelled();
    // Emits cancelled unless it has been emitted already: one per run.
    void announce_cancelled();
    // Reports that the run's engine is missing.
    void fail_unavailable(const QString &message);

private:
    std::atomic<bool> cancelled_flag_{false};
    std::atomic<bool> cancelled_announced_{false};
    std::function<bool()> job_cancelled_; // read on the run's thread only
};

class AIAnalysisWorker : public AIRunWorker {
    Q_OBJECT
public:
    AIAnalysisWorker(const vidwork::AzureConfig &cfg, const std::vector<AIAnalysisTask> &tasks,
                     QObject *parent = nullptr);
    vidwork::AzureConfig cfg;
    std::vector<AIAnalysisTask> tasks;
    // Written by run() only; read after finished has arrived.
    QList<WorkerFailure> failures;
    AnalysisRunner runner;

public slots:
    void run();

signals:
    void finished(const QList<qor::ai::AIAnalysisResult> &results);
};

class CycleAnalysisWorker : public AIRunWorker {
    Q_OBJECT
public:
    explicit CycleAnalysisWorker(const std::vector<AIAnalysisTask> &tasks, QObject *parent = nullptr);
    std::vector<AIAnalysisTask> tasks;
    QList<WorkerFailure> failures;
    CycleRunner runner;

public slots:
    void run();

signals:
    void finished(const QList<qor::ai::CycleAnalysisResult> &results);
};

class AIReportWorker : public AIRunWorker {
    Q_OBJECT
public:
    AIReportWorker(const vidwork::AzureConfig &cfg, const std::vector<EcrsReportInput> &units_input,
                   const QString &language = QStringLiteral("English"), QObject *parent = nullptr);
    vidwork::AzureConfig cfg;
    std::vector<EcrsReportInput> units_input;
    QString language;
    ChatTransport transport;

    // One report request with its one retry without the response format;
    // returns the reply text and its usage (requests 1).
    std::pair<QString, UsageSummary> chat(const QString &system_text, const QString &user_text) const;

    // Readable from any thread while the run goes on: the reports made so
    // far, the usage of the requests answered so far, and the number of
    // requests made (a failed one included), so that a run that fails or is
    // cancelled midway keeps its pages and pays for what it asked.
    QList<AIReportResult> completed_results() const;
    UsageSummary answered_usage() const;
    long long requests_made() const;
    // What ended the run with error (written before error is sent).
    WorkerFailure failure;

public slots:
    void run();

signals:
    void finished(const QList<qor::ai::AIReportResult> &results);

private:
    mutable QMutex mutex_;
    QList<AIReportResult> completed_;
    UsageSummary answered_;
    long long requests_made_ = 0;
};

} // namespace qor::ai

Q_DECLARE_METATYPE(qor::ai::AIAnalysisResult)
Q_DECLARE_METATYPE(qor::ai::CycleAnalysisResult)
Q_DECLARE_METATYPE(qor::ai::AIReportResult)
