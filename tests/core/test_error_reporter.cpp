/*
 * Checks two loggers against real files in a temporary directory. An exception given to the
 * reporter is appended to the log as a headed entry, and then the callback is told the log path,
 * unless a callback is already running, the write failed or the error came from a worker thread.
 * Worker errors go through a process-wide reporter, which has to be installed before the thread
 * reports and removed afterwards. The crash log tests follow the current descriptor, which each
 * start replaces and which falls back to standard error.
 */
#include "app/crash_log.h"
#include "app/services/error_reporter.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace {

// A pattern fragment without anchors, precise to the second, so it can be spliced into longer
// expressions.
const QString kTime = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d");

QStringList headers(const QString &log) {
    QStringList out;
    for (const QString &line : log.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("--- "))) out << line;
    return out;
}

// Each test gets a fresh directory. Nothing here creates its logs folder, so the reporter has to
// do that before its first write. The callbacks append to notified by reference, so no reporter
// may call them once the fixture is gone.
class Reporter : public ::testing::Test {
protected:
    QString logPath() const { return dir.path() + QStringLiteral("/logs/error_log.txt"); }
    QString log() const { return QString::fromUtf8(qortest::readFile(logPath())); }
    QTemporaryDir dir;
    QStringList notified;
};

} // namespace

TEST_F(Reporter, GuiThreadErrorWritesOneEntryAndNotifiesWithTheLogPath) {
    qor::ExceptionReporter reporter(logPath(), [&](const QString &p) { notified << p; });
    EXPECT_TRUE(reporter.handle_exception(std::make_exception_ptr(std::runtime_error("boom"))));
    // An int has no what() text, so its entry must end in the type name and "(no message)".
    EXPECT_TRUE(reporter.handle_exception(std::make_exception_ptr(42)));

    const QString text = log();
    const QRegularExpression entry(QStringLiteral("^\\n--- Unhandled exception ") + kTime +
                                   QStringLiteral(" ---\\nTraceback \\(most recent call last\\):\\n(  .*\\n)+"
                                                  "std::runtime_error: boom\\n\\n--- Unhandled exception ") +
                                   kTime + QStringLiteral(" ---\\n(.*\\n)+int: \\(no message\\)\\n$"));
    EXPECT_TRUE(entry.match(text).hasMatch()) << text.toStdString();
    EXPECT_EQ(notified, QStringList({logPath(), logPath()}));
    EXPECT_FALSE(reporter.notifying());
}

TEST_F(Reporter, ErrorWhileTheBoxIsOpenIsLoggedWithoutASecondBox) {
    // The callback needs the reporter it is being passed to, so it goes through a pointer that is
    // set before the first error is handled.
    qor::ExceptionReporter *self = nullptr;
    qor::ExceptionReporter reporter(logPath(), [&](const QString &p) {
        notified << p;
        EXPECT_TRUE(self->notifying());
        // Re-enters the reporter from inside its own callback. If this notified again, the
        // callback would call itself without end.
        self->handle_exception(std::make_exception_ptr(std::logic_error("nested")));
        throw std::runtime_error("the box itself failed");
    });
    self = &reporter;
    reporter.handle_exception(std::make_exception_ptr(std::runtime_error("first")));
    EXPECT_EQ(notified.size(), 1);
    // Two headers for one box: "first" and the nested error.
    EXPECT_EQ(headers(log()).size(), 2);
    EXPECT_TRUE(log().contains(QLatin1String("std::logic_error: nested\n")));
    // The failed announcement cleared the flag: the next error is announced again.
    EXPECT_FALSE(reporter.notifying());
    reporter.handle_exception(std::make_exception_ptr(std::runtime_error("third")));
    EXPECT_EQ(notified.size(), 2);
}

TEST_F(Reporter, UnwritableLogShowsNoBox) {
    // A regular file stands where a directory is needed, so the log can be neither created nor
    // opened.
    ASSERT_TRUE(qortest::writeFile(dir.path() + QStringLiteral("/file"), "x"));
    qor::ExceptionReporter reporter(dir.path() + QStringLiteral("/file/error_log.txt"),
                                    [&](const QString &p) { notified << p; });
    EXPECT_FALSE(reporter.handle_exception(std::make_exception_ptr(std::runtime_error("lost"))));
    EXPECT_TRUE(notified.isEmpty());
}

TEST_F(Reporter, WorkerThreadErrorsNameTheThreadAndNeverNotify) {
    qor::install_exception_reporter(logPath(), [&](const QString &p) { notified << p; });

    std::thread plain([] {
        // Linux allows thread names of 15 characters; this one has 10.
        pthread_setname_np(pthread_self(), "qor-worker");
        try {
            throw std::runtime_error("worker failed");
        } catch (...) {
            qor::report_thread_exception(std::current_exception());
        }
    });
    // Joining before the next thread starts fixes the order of the entries, which h[0] to h[2]
    // rely on.
    plain.join();

    QThread *qt = QThread::create([] {
        try {
            throw std::runtime_error("analysis failed");
        } catch (...) {
            qor::report_thread_exception(std::current_exception());
        }
    });
    // Named before start(), so the name is in place when the body throws.
    qt->setObjectName(QStringLiteral("AI analysis"));
    qt->start();
    qt->wait();
    delete qt;

    qor::installed_exception_reporter()->handle_thread_exception(std::make_exception_ptr(std::runtime_error("x")),
                                                                 QString());
    // The installed callback refers to a fixture member, so it must be removed before the test
    // ends.
    qor::uninstall_exception_reporter();

    const QStringList h = headers(log());
    ASSERT_EQ(h.size(), 3) << log().toStdString();
    const QString context = QStringLiteral("^--- Unhandled thread exception \\(%1\\) ") + kTime + QStringLiteral(" ---$");
    EXPECT_TRUE(QRegularExpression(context.arg(QStringLiteral("qor-worker"))).match(h[0]).hasMatch()) << h[0].toStdString();
    EXPECT_TRUE(QRegularExpression(context.arg(QStringLiteral("AI analysis"))).match(h[1]).hasMatch()) << h[1].toStdString();
    EXPECT_TRUE(QRegularExpression(context.arg(QStringLiteral("unknown"))).match(h[2]).hasMatch()) << h[2].toStdString();
    EXPECT_TRUE(log().contains(QLatin1String("std::runtime_error: worker failed\n")));
    EXPECT_TRUE(notified.isEmpty());
}

TEST(CrashLog, EveryStartAppendsOneStartLineAfterANewline) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/crash_log.txt");
    // The old content has no final newline; the one written before the start line keeps the two
    // apart.
    ASSERT_TRUE(qortest::writeFile(path, "earlier content"));
    const int first = qor::crashlog::start_crash_log(path);
    EXPECT_GE(first, 0);
    EXPECT_EQ(qor::crashlog::crash_log_fd(), first);
    const int second = qor::crashlog::start_crash_log(path);
    EXPECT_EQ(qor::crashlog::crash_log_fd(), second);

    const QString text = QString::fromUtf8(qortest::readFile(path));
    const QString line = QStringLiteral("\\n--- QOR start ") + kTime + QStringLiteral("(\\.\\d{6})? ---\\n");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^earlier content") + line + line + QStringLiteral("$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
}

TEST(CrashLog, UnopenableFileSendsTracesToStandardError) {
    QTemporaryDir dir;
    ASSERT_TRUE(qortest::writeFile(dir.path() + QStringLiteral("/file"), "x"));
    // Descriptor 2 is standard error.
    EXPECT_EQ(qor::crashlog::start_crash_log(dir.path() + QStringLiteral("/file/crash_log.txt")), 2);
    EXPECT_EQ(qor::crashlog::crash_log_fd(), 2);
}
