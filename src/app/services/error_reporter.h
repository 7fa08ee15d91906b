#pragma once
// Logs every error that nothing else handled to error_log.txt in the per-user
// folder: errors of the GUI thread (announced to the user through a
// notification, one at a time) and errors of other threads (logged only).
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

namespace qor {

class ExceptionReporter {
public:
    // Announces a logged error; given the log path.
    using Notify = std::function<void(const QString &log_path)>;

    ExceptionReporter(const QString &log_path, Notify notify);

    const QString &log_path() const { return log_path_; }
    bool notifying() const { return notifying_.load(); }

    // An error that escaped an event handler or start-up on the GUI thread:
    // appends an "Unhandled exception" entry, then calls the notification
    // unless one is already running, then prints the error on the console.
    // Returns whether the entry was written.
    bool handle_exception(std::exception_ptr error);
    // An error of another thread: appends an "Unhandled thread exception
    // (<name>)" entry and prints it; never notifies. An empty name is logged
    // as "unknown".
    bool handle_thread_exception(std::exception_ptr error, const QString &thread_name);

    // Appends one entry: a newline, the line "--- <context> <time> ---", the
    // text (ending with a newline). False on any file-system error.
    bool write_entry(const QString &context, const QString &text);

private:
    QString log_path_;
    Notify notify_;
    std::atomic<bool> notifying_{false};
    std::mutex write_mutex_;
};

// The error's description as the log and the console show it: its type and
// message on the first line, then the stack of the thread that reports it.
QString describe_exception(std::exception_ptr error);

// Creates the process-wide reporter for the log path and makes it the one
// that handle_unhandled_exception and report_thread_exception use; replaces
// an earlier one. Also installs a terminate handler that logs an exception
// which escapes everything before the previous handler ends the process.
ExceptionReporter &install_exception_reporter(const QString &log_path, ExceptionReporter::Notify notify);
// The installed reporter, or none.
ExceptionReporter *installed_exception_reporter();
// Removes the process-wide reporter (tests).
void uninstall_exception_reporter();

// For the GUI thread's event dispatch and start-up: hands the error to the
// installed reporter (only printed when there is none).
void handle_unhandled_exception(std::exception_ptr error);

// For worker code: logs an error that ended a worker thread's job with the
// thread's name (the current thread's name when empty). No box is shown.
void report_thread_exception(std::exception_ptr error, const QString &thread_name = QString());
// The current thread's name: the QThread's object name, else the system
// thread name, else "unknown".
QString current_thread_name();

} // namespace qor
