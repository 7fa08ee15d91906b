#pragma once
// The crash log: one start line per run, and a native stack trace written by
// the fault handler when the process dies from a fatal signal.
#include <QString>

namespace qor::crashlog {

// Appends a newline and "--- QOR start <local time with microseconds> ---"
// and a newline to the file, keeps it open for the life of the process and
// points the fault handler at it. When the file cannot be opened the handler
// writes to the standard error stream instead. A second call switches to the
// newly opened file. Returns the descriptor the handler writes to.
int start_crash_log(const QString &path);

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (once):
// it writes the signal and the failing thread's stack to the crash log, then
// re-raises the signal with its default action.
void install_fault_handlers();

// The descriptor the fault handler writes to (standard error until a log is open).
int crash_log_fd();

} // namespace qor::crashlog
