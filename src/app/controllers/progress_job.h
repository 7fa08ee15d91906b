#pragma once
// A long piece of work taken off the GUI thread: the job runs on a thread of
// its own with copies of its inputs while the GUI thread keeps processing
// events behind a progress dialog; the caller gets control back when the job
// has ended and applies its results then. The job reports through its
// control, which also tells it when Cancel was pressed.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class Prompter;
class QWidget;

namespace qor {

class JobControl {
public:
    // Thread-safe: delivered to the GUI thread in order, dropped once the run
    // has returned. `item` says which of the job's items it is about.
    void report(int percent, const QString &text, int item = 0);
    bool cancelled() const { return cancelled_.load(); }
    // The same check as a callable for the engine's cancel hooks.
    std::function<bool()> cancel_check() const;

private:
    friend struct JobRun;
    std::atomic<bool> cancelled_{false};
    std::function<void(int, int, const QString &)> post_;
};

enum class JobEnd {
    Done,      // the job returned (check its own results for failures)
    Cancelled, // Cancel was pressed; the job stopped at its next check
    OwnerGone, // the owner was destroyed while the job ran; the job was stopped
};

struct ProgressJob {
    QString title;
    QString text;             // the dialog's first line
    bool cancellable = false; // Cancel only where stopping leaves nothing half-done
    std::function<void(JobControl &)> work;
    // Runs on the GUI thread with every report (item, percent, text), after
    // the dialog shows it.
    std::function<void(int, int, const QString &)> on_report;
    // The dialog's text for a report; without it the report's own text.
    std::function<QString(int, int, const QString &)> dialog_text;
};

// Shows the dialog through `prompter` (none: no dialog), runs the job and
// returns when it has ended. An exception of the job is thrown again here.
JobEnd run_progress_job(QWidget *owner, Prompter *prompter, ProgressJob job);

} // namespace qor
