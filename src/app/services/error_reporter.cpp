/*
 * Turns an exception pointer into text, appends it to the log and prints it on stderr. The free
 * functions go through one process-wide reporter and fall back to printing when none is installed.
 * The terminate handler looks that reporter up when it runs, so replacing or removing the reporter
 * needs no new handler. A mutex keeps log entries apart, but the reporter pointer itself is
 * unguarded: install and uninstall must not overlap with reports from other threads.
 */
#include "app/services/error_reporter.h"

#include "app/pyvalues.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace qor {
namespace {

std::unique_ptr<ExceptionReporter> g_reporter;
std::terminate_handler g_previous_terminate = nullptr;
// Stays true after an uninstall. Without it a second install would save terminate_handler as its
// own predecessor, and the handler would call itself.
bool g_terminate_installed = false;

// The demangled buffer comes from malloc, hence the free deleter. A name that does not demangle,
// such as "main", is returned as it stands.
QString demangle(const char *name) {
    if (!name) return QStringLiteral("unknown");
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

// One frame of backtrace_symbols: "binary(mangled+0x1f) [0x...]"; the
// function name is shown demangled.
QString readable_frame(const char *symbol) {
    const std::string s(symbol);
    const auto open = s.find('(');
    // Searching from the parenthesis on keeps a plus in the path, as in "libstdc++.so.6(", from
    // being taken for the offset. A frame without a name, "app(+0x1f)", is returned whole.
    const auto plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return QString::fromUtf8(symbol);
    const std::string mangled = s.substr(open + 1, plus - open - 1);
    return QString::fromUtf8(s.substr(0, open + 1)) + demangle(mangled.c_str()) + QString::fromUtf8(s.substr(plus));
}

// `skip` counts frames from the innermost one, so a helper added between the caller and this
// function changes the number to pass.
QString stack_text(int skip) {
    void *frames[64];
    const int n = ::backtrace(frames, 64);
    char **symbols = ::backtrace_symbols(frames, n);
    QString out;
    if (!symbols) return out;
    // Most recent call last, as a traceback reads.
    for (int i = n - 1; i >= skip; --i) out += QStringLiteral("  ") + readable_frame(symbols[i]) + QLatin1Char('\n');
    // The strings live in the same block as the array, so one free releases them.
    std::free(symbols);
    return out;
}

// Rethrowing is how the type behind the pointer becomes visible. An error outside std::exception
// keeps its type name: throwing 42 gives "int: (no message)".
QString exception_line(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown: no exception");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return demangle(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        const std::type_info *t = abi::__cxa_current_exception_type();
        return demangle(t ? t->name() : nullptr) + QStringLiteral(": (no message)");
    }
}

void print_console(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

bool on_gui_thread() {
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// An exception that escaped everything: log it, then let the previous
// handler end the process (its abort leaves a trace in the crash log).
[[noreturn]] void terminate_handler() {
    // A second entry, from another thread or from the logging itself, skips straight to ending the
    // process.
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        try {
            // Terminate also runs without an exception, for instance when a joinable std::thread
            // is destroyed; nothing is logged then.
            if (std::exception_ptr error = std::current_exception(); error && g_reporter) {
                if (on_gui_thread()) {
                    // Written directly instead of through handle_exception, which would start the
                    // notification in a process that is ending.
                    const QString text = describe_exception(error);
                    g_reporter->write_entry(QStringLiteral("Unhandled exception"), text);
                    print_console(text);
                } else {
                    g_reporter->handle_thread_exception(error, current_thread_name());
                }
            }
        } catch (...) {
        }
    }
    // abort covers a missing previous handler and one that returns.
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

} // namespace

// Order of the text: heading, stack with the outermost frame first, then type and message last.
// The stack is that of the reporting call, not a record kept from the throw.
QString describe_exception(std::exception_ptr error) {
    // Frames 0 and 1 are stack_text and this function.
    QString text = QStringLiteral("Traceback (most recent call last):\n") + stack_text(2) + exception_line(error);
    if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    return text;
}

ExceptionReporter::ExceptionReporter(const QString &log_path, Notify notify)
    : log_path_(QFileInfo(log_path).absoluteFilePath()), notify_(std::move(notify)) {}

bool ExceptionReporter::write_entry(const QString &context, const QString &text) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    const QFileInfo info(log_path_);
    if (!QDir().mkpath(info.absolutePath())) return false;
    QString entry = QStringLiteral("\n--- ") + context + QLatin1Char(' ') +
                    py::iso_seconds(QDateTime::currentDateTime()) + QStringLiteral(" ---\n") + text;
    if (!entry.endsWith(QLatin1Char('\n'))) entry += QLatin1Char('\n');
    QFile file(log_path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    const QByteArray bytes = entry.toUtf8();
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    // Closing flushes buffered bytes, so a full disk may show up only in the error state read
    // afterwards.
    return ok && file.error() == QFileDevice::NoError;
}

bool ExceptionReporter::handle_exception(std::exception_ptr error) {
    const QString text = describe_exception(error);
    const bool written = write_entry(QStringLiteral("Unhandled exception"), text);
    // An error raised while a notification is still open is logged and printed without a second
    // one. A failed write skips the notification too.
    if (written && notify_ && !notifying_.exchange(true)) {
        try {
            notify_(log_path_);
        } catch (...) {
            // A failing announcement must not hide the error from the console.
        }
        notifying_.store(false);
    }
    print_console(text);
    return written;
}

bool ExceptionReporter::handle_thread_exception(std::exception_ptr error, const QString &thread_name) {
    const QString name = thread_name.isEmpty() ? QStringLiteral("unknown") : thread_name;
    const QString text = describe_exception(error);
    const bool written = write_entry(QStringLiteral("Unhandled thread exception (") + name + QLatin1Char(')'), text);
    print_console(QStringLiteral("Exception in thread ") + name + QStringLiteral(":\n") + text);
    return written;
}

ExceptionReporter &install_exception_reporter(const QString &log_path, ExceptionReporter::Notify notify) {
    // Destroys the earlier reporter, so references and pointers to it handed out before become
    // invalid.
    g_reporter = std::make_unique<ExceptionReporter>(log_path, std::move(notify));
    if (!g_terminate_installed) {
        g_previous_terminate = std::set_terminate(&terminate_handler);
        g_terminate_installed = true;
    }
    return *g_reporter;
}

ExceptionReporter *installed_exception_reporter() { return g_reporter.get(); }

void uninstall_exception_reporter() { g_reporter.reset(); }

void handle_unhandled_exception(std::exception_ptr error) {
    if (g_reporter) g_reporter->handle_exception(error);
    else print_console(describe_exception(error));
}

void report_thread_exception(std::exception_ptr error, const QString &thread_name) {
    // An empty name is resolved on the calling thread, so the failing worker itself has to make
    // this call.
    const QString name = thread_name.isEmpty() ? current_thread_name() : thread_name;
    if (g_reporter) g_reporter->handle_thread_exception(error, name);
    else print_console(QStringLiteral("Exception in thread ") + name + QStringLiteral(":\n") + describe_exception(error));
}

QString current_thread_name() {
    if (QThread *t = QThread::currentThread(); t && !t->objectName().isEmpty()) return t->objectName();
    char buf[64] = {0};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0') return QString::fromUtf8(buf);
    return QStringLiteral("unknown");
}

} // namespace qor
