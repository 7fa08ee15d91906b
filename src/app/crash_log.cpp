#include "app/crash_log.h"

#include "app/pyvalues.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/syscall.h>

namespace qor::crashlog {
namespace {

std::atomic<int> g_fd{STDERR_FILENO};
bool g_installed = false;
std::atomic<bool> g_in_handler{false};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything below runs inside a signal handler: only async-signal-safe calls.
void write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}
void write_text(int fd, const char *text) { write_all(fd, text, std::strlen(text)); }

void write_number(int fd, long value) {
    char buf[24];
    int i = sizeof buf;
    const bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        buf[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && i > 1);
    if (negative) buf[--i] = '-';
    write_all(fd, buf + i, sizeof buf - static_cast<size_t>(i));
}

const char *signal_title(int sig) {
    switch (sig) {
    case SIGSEGV: return "Segmentation fault (SIGSEGV)";
    case SIGBUS: return "Bus error (SIGBUS)";
    case SIGFPE: return "Floating-point exception (SIGFPE)";
    case SIGILL: return "Illegal instruction (SIGILL)";
    case SIGABRT: return "Aborted (SIGABRT)";
    default: return "Fatal signal";
    }
}

void fault_handler(int sig) {
    // A second fault while writing (in this or another thread) only re-raises.
    if (!g_in_handler.exchange(true)) {
        const int fd = g_fd.load();
        write_text(fd, "\nFatal error: ");
        write_text(fd, signal_title(sig));
        write_text(fd, "\n\nThread ");
        write_number(fd, static_cast<long>(::syscall(SYS_gettid)));
        write_text(fd, " (most recent call first):\n");
        void *frames[128];
        const int n = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, n, fd);
        ::fsync(fd);
    }
    // Default action: the process ends with the signal (and a core dump where enabled).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// A stack of its own, so that a stack overflow can still be reported.
void install_alternate_stack() {
    static char *stack = nullptr;
    if (stack) return;
    const size_t size = 64 * 1024;
    stack = new char[size];
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = size;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
}

} // namespace

void install_fault_handlers() {
    if (g_installed) return;
    g_installed = true;
    // backtrace() loads its unwinder on first use, which is not safe inside a
    // signal handler: do it now.
    void *warm[4];
    (void)::backtrace(warm, 4);
    install_alternate_stack();
    for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_handler = &fault_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK | SA_NODEFER;
        ::sigaction(sig, &sa, nullptr);
    }
}

int crash_log_fd() { return g_fd.load(); }

int start_crash_log(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int target = STDERR_FILENO;
    if (fd >= 0) {
        const QByteArray line = QByteArray("\n--- QOR start ") + py::iso_now_local_micros().toUtf8() + " ---\n";
        // Unbuffered: the line is in the file once write returns.
        write_all(fd, line.constData(), static_cast<size_t>(line.size()));
        target = fd;
    }
    const int previous = g_fd.exchange(target);
    if (previous != STDERR_FILENO && previous != target) ::close(previous);
    install_fault_handlers();
    return target;
}

} // namespace qor::crashlog
