#pragma once
// The AI job queue: every unit is a job that passes through its stages
// (cycle detection, analysis, ECRS report) in that order, each stage with one
// worker slot of its own, so that while one unit is analysed the next can be
// in cycle detection and a third in its report. A watchdog ends stages that
// run too long. It stays idle unless jobs are enqueued.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>

class AIController;
class CWidget;
namespace qor {
class BackgroundJob;
}

namespace qor::ai {

inline const QString JOB_QUEUED = QStringLiteral("queued");
inline const QString JOB_RUNNING = QStringLiteral("running");
inline const QString JOB_COMPLETED = QStringLiteral("completed");
inline const QString JOB_FAILED = QStringLiteral("failed");
inline const QString JOB_CANCELLED = QStringLiteral("cancelled");

struct JobUnitTask {
    QString unit_name;
    QStringList stages; // in pipeline order
    QString state = JOB_QUEUED;
    QString current_stage;
    QString job_id;
    double started_at = 0.0;      // wall-clock seconds when the job's first stage started
    qint64 stage_started_ms = 0;  // the queue clock when the current stage started
};

} // namespace qor::ai

class AIJobQueueManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kWatchdogIntervalMs = 600000;
    static constexpr qint64 kStageLimitMs = 600000;

    AIJobQueueManager(CWidget *owner, AIController *controller = nullptr, QObject *parent = nullptr);
    ~AIJobQueueManager() override;
    CWidget *owner;
    AIController *controller;

    // The pipeline order of the stages.
    static const QStringList STAGE_ORDER;

    QStringList enqueue_jobs(const QStringList &unit_names, const QStringList &stages);
    void cancel_all();
    // Takes a waiting job out of the lists; a stage it runs in goes on.
    bool cancel_unit(const QString &unit_name);
    bool is_active() const;
    bool is_idle() const { return !is_active(); }
    // Whether a stage's job of the queue has not returned yet, a stopped one
    // included (the window waits for it before closing).
    bool has_running_jobs() const;
    QVariantMap get_queue_summary() const;

    std::shared_ptr<qor::ai::JobUnitTask> task_of(const QString &unit) const { return tasks.value(unit); }
    int queue_total_count = 0;
    int queue_processed_count = 0;
    QList<std::shared_ptr<qor::ai::JobUnitTask>> all_completed_tasks;
    QList<std::shared_ptr<qor::ai::JobUnitTask>> all_failed_tasks;
    // The watchdog's period and limit, and the clock it reads (tests shorten or drive them).
    QTimer watchdog_timer;
    qint64 stage_limit_ms = kStageLimitMs;
    std::function<qint64()> clock_ms;
    void set_watchdog_interval(int ms) { watchdog_timer.setInterval(ms); }

signals:
    void job_enqueued(const QString &job_id, const QString &unit);
    void job_started(const QString &job_id, const QString &unit, const QString &stage);
    void job_stage_progress(const QString &job_id, const QString &unit, const QString &stage, int unit_percent,
                            const QString &message);
    void job_stage_finished(const QString &job_id, const QString &unit, const QString &stage, int result_count);
    void job_completed(const QString &job_id, const QString &unit);
    void job_failed(const QString &job_id, const QString &unit, const QString &stage, const QString &error);
    void queue_status_changed(const QVariantMap &summary);
    void queue_completed(const QVariantMap &summary);
    void queue_cancelled();

private:
    struct Slot {
        std::shared_ptr<qor::ai::JobUnitTask> job;
        QPointer<qor::BackgroundJob> run; // the stage's job on the program's runner
        QPointer<QObject> worker;
        quint64 generation = 0;
    };
    QMap<QString, std::shared_ptr<qor::ai::JobUnitTask>> tasks;
    QMap<QString, QList<std::shared_ptr<qor::ai::JobUnitTask>>> waiting; // per stage, first in first out
    QMap<QString, Slot> slots_;                                           // per stage
    quint64 next_generation_ = 0;

    void dispatch();
    void start_stage(const QString &stage);
    void on_stage_progress(const QString &stage, quint64 gen, int unit_percent, const QString &message);
    void on_stage_finished(const QString &stage, quint64 gen, int count, const std::function<bool()> &apply);
    void on_stage_failed(const QString &stage, quint64 gen, const QString &error);
    void end_slot(const QString &stage);
    void advance(const std::shared_ptr<qor::ai::JobUnitTask> &job);
    void next_or_wrap_up();
    void wrap_up();
    void on_watchdog();
    void set_unit_state(const QString &stage, const QString &unit, const QString &state);
    void remove_unit_state(const QString &stage, const QString &unit);
    void emit_status();
};
