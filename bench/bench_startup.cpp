// Start-up against a minimal Qt Widgets window: whole processes, started in
// turn (program, minimal window, program, ...) so that both see the same
// machine, each run ending once its window has painted. Prints the medians of
// wall and CPU time, the ratios pair by pair (goal: at most 3 for both), the
// shared objects loaded and the resident memory with the window shown (goal:
// at most 110 MiB).
//
//   bench_startup [--benchmark_...]        (benchmark options are ignored)
//   QOR_BENCH_STARTUP_RUNS=N               counted runs of each (default 11)
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The default status of -1 is what a caller gets when no child could be started, so the non-zero
// check in main treats it like a failed run.
struct Run {
    double wall = 0.0;
    double cpu = 0.0;
    int loaded = 0;
    double rss_mib = 0.0;
    int status = -1;
};

double seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Starts the program with its standard output on a pipe, reads that until end of file, then reaps
// the child for its exit status and CPU time. Wall time runs from just before the fork to just
// after the reap, so process creation and teardown count too.
Run run_once(const std::string &program, const std::vector<std::string> &args) {
    int out[2];
    if (pipe(out) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 reaches main as a failed run.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(out[1]);
    std::string text;
    char buffer[4096];
    // Draining the pipe before waiting keeps a child with much output from blocking on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage with RUSAGE_CHILDREN would add up
    // all earlier runs.
    wait4(pid, &status, 0, &usage);
    Run r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A child ended by a signal gets 128 plus its number, so signal 9 reads as 137 and never as
    // success.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The offset 7 is the length of the tag with its space: "LOADED 84" gives 84. Without the tag
    // the count stays 0.
    if (const auto at = text.find("LOADED "); at != std::string::npos) r.loaded = std::atoi(text.c_str() + at + 7);
    if (const auto at = text.find("RSS_KIB "); at != std::string::npos)
        r.rss_mib = std::atof(text.c_str() + at + 8) / 1024.0;
    return r;
}

// Takes a copy because it sorts. An even count averages the middle two: {9, 1, 4, 2} gives (2 + 4)
// / 2 = 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

const char *verdict(bool met) { return met ? "met" : "NOT met"; }

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    const std::string program = QDir(here).filePath(QStringLiteral("probe_startup_window")).toStdString();
    const std::string minimal = QDir(here).filePath(QStringLiteral("probe_minimal_window")).toStdString();
    int runs = 11;
    // Text that is not a number becomes 0 and is raised to 1, so the vectors below are never empty
    // when back() is called.
    if (const char *n = std::getenv("QOR_BENCH_STARTUP_RUNS")) runs = std::max(1, std::atoi(n));

    std::vector<Run> a, b;
    for (int i = 0; i <= runs; ++i) { // the first pair warms the caches and is not counted
        // New folders for each pair, removed at the end of the turn, so no run finds files left by
        // an earlier one.
        QTemporaryDir app_dir, user_dir;
        const Run ra = run_once(program, {app_dir.path().toStdString(), user_dir.path().toStdString()});
        const Run rb = run_once(minimal, {});
        if (ra.status != 0 || rb.status != 0) {
            std::printf("a run failed: program exit %d, minimal window exit %d\n", ra.status, rb.status);
            return 1;
        }
        if (i == 0) continue;
        a.push_back(ra);
        b.push_back(rb);
    }
    std::vector<double> wa, wb, ca, cb, wr, cr, rss;
    for (size_t i = 0; i < a.size(); ++i) {
        wa.push_back(a[i].wall);
        wb.push_back(b[i].wall);
        ca.push_back(a[i].cpu);
        cb.push_back(b[i].cpu);
        wr.push_back(a[i].wall / b[i].wall);
        // The 1 ms floor keeps a baseline with no measured CPU time from dividing by zero.
        cr.push_back(a[i].cpu / std::max(1e-3, b[i].cpu));
        rss.push_back(a[i].rss_mib);
    }
    // The ratios are medians of per-pair ratios, so they can differ from the quotient of the two
    // medians printed below.
    const double wall_ratio = median(wr), cpu_ratio = median(cr), rss_mib = median(rss);
    std::printf("start-up to the painted window, %d runs of each, in turn\n", runs);
    std::printf("  program:        wall %.3f s  cpu %.3f s  shared objects %d  resident %.1f MiB\n", median(wa),
                median(ca), a.back().loaded, rss_mib);
    std::printf("  minimal window: wall %.3f s  cpu %.3f s  shared objects %d  resident %.1f MiB\n", median(wb),
                median(cb), b.back().loaded, b.back().rss_mib);
    std::printf("  wall ratio %.2f (goal <= 3): %s\n", wall_ratio, verdict(wall_ratio <= 3.0));
    std::printf("  cpu ratio %.2f (goal <= 3): %s\n", cpu_ratio, verdict(cpu_ratio <= 3.0));
    std::printf("  idle resident memory %.1f MiB (goal <= 110): %s\n", rss_mib, verdict(rss_mib <= 110.0));
    return 0;
}
