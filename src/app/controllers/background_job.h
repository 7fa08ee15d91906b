#pragma once
// Long work off the GUI thread. The caller copies what the work needs on the
// GUI thread, the work runs on a thread of its own, and its end is delivered
// back on the GUI thread with the job's run id, so that a caller can tell a
// stale delivery from the one it waits for. While it runs, a progress dialog
// through the window's prompter shows the step, and input to the window can
// be held back so that nothing changes the document under the work. The
// caller goes on in the job's finished callback; nothing on the GUI thread
// waits for the work, except the close (wait()).
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class Prompter;
class ProgressDialogHandle;
class QThread;
class QWidget;

namespace qor {

class BackgroundJob;

// What the work function sees on its thread.
class JobContext {
public:
    // Shows a step in the progress dialog (percent 0 to 100, or -1 while
    // unknown); `item` says which of the job's items it is about. Safe to
    // call from the worker; delivered to the GUI thread in order, dropped
    // once the job has ended.
    void progress(const QString &step, int percent = -1, int item = 0) const;
    // True once cancel() was called; the work stops where that is safe.
    bool cancelled() const { return cancel_flag_ && cancel_flag_->load(); }
    // The same check as a callable for the engine's cancel hooks, and as the
    // flag itself for work that watches one.
    std::function<bool()> cancel_check() const;
    const std::atomic_bool &cancel_flag() const;
    quint64 run_id() const { return run_id_; }

private:
    friend class BackgroundJob;
    BackgroundJob *job_ = nullptr;  // outlives the work: it waits for its thread
    std::shared_ptr<std::atomic_bool> cancel_flag_;
    quint64 run_id_ = 0;
};

struct JobOptions {
    QString name;                  // names the job in traces and for the test probe
    QWidget *window = nullptr;     // parent of the dialog; the window whose input may be held back
    Prompter *prompter = nullptr;  // shows the progress dialog; none without
    QString title;                 // progress dialog title; no dialog when empty
    QString text;                  // its first step
    bool cancellable = false;      // a Cancel button that sets the cancel flag
    // Hold back mouse, key and drop events of the window (always done while
    // a progress dialog shows).
    bool hold_input = false;
    // The window refuses to close while the job runs (its work reads and
    // writes what the window gave it). The recovery write says no: the close
    // waits for it and writes the copy itself.
    bool blocks_close = true;
    // Runs on the GUI thread with every step (item, percent, step), after
    // the dialog has shown it.
    std::function<void(int, int, const QString &)> on_progress;
    // The dialog's text for a step; without it the step's own text.
    std::function<QString(int, int, const QString &)> dialog_text;
};

// How a command that goes on after a job tells its caller it has ended:
// true when it did what it was asked.
using CommandDone = std::function<void(bool ok)>;

struct JobOutcome {
    quint64 run_id = 0;
    bool cancelled = false;
    std::exception_ptr error;  // what the work threw, if anything
};

class BackgroundJob : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(const JobContext &)>;
    using Finished = std::function<void(const JobOutcome &)>;

    // Starts `work` on a new thread; `finished` runs on the GUI thread once
    // the work has returned or thrown, after the progress dialog has closed.
    // The job deletes itself after the delivery; keep a QPointer to it. A
    // parent that goes first takes the job with it: the work is stopped and
    // waited for, and `finished` never runs.
    static BackgroundJob *start(QObject *parent, JobOptions options, Work work, Finished finished);
    ~BackgroundJob() override;

    quint64 run_id() const { return run_id_; }
    bool delivered() const { return delivered_; }
    // A direct call: sets the flag the work polls.
    void cancel() { cancel_flag_->store(true); }
    // Waits for the work without running the event loop and delivers at
    // once; for the close, which must not return to the event loop.
    void wait();

    // Jobs with blocks_close that have not ended yet: a job ends once its
    // finished callback has returned, so that what the caller does after the
    // work (applying a document, telling the result) counts as the job too.
    static int running_blocking_close();

    // Test seam: runs on the worker thread before each job's work, with the
    // job's name. Tests hold the work here until the GUI thread has shown
    // that it goes on processing events.
    static void set_worker_probe(std::function<void(const QString &name)> probe);

signals:
    void progressed(const QString &step, int percent, int item);
    void finishedDelivered(quint64 run_id);

private:
    BackgroundJob(QObject *parent, JobOptions options);
    void deliver();
    bool eventFilter(QObject *watched, QEvent *event) override;

    JobOptions options_;
    Finished finished_;
    QThread *thread_ = nullptr;
    std::shared_ptr<std::atomic_bool> cancel_flag_ = std::make_shared<std::atomic_bool>(false);
    std::exception_ptr error_;
    std::unique_ptr<ProgressDialogHandle> dialog_;
    quint64 run_id_ = 0;
    bool delivered_ = false;
    bool counted_ = false;  // in running_blocking_close()
    bool holding_input_ = false;
};

} // namespace qor
