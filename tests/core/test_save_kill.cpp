// A save killed half-way: the project file or bundle at the target stays the
// old one, readable on its own, and what the killed save left is removed by
// the next start's sweep, never while its writer still runs.
#include "app/models/work_row.h"
#include "app/services/atomic_file_service.h"
#include "app/services/excel_service.h"
#include "app/services/project_db_service.h"
#include "app/services/scratch_files.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qor::ProjectDatabaseService;

constexpr int kChildWaitMs = 60000;

// Units of `rows` numbered rows each; `cycle_of` rows share a cycle.
qor::ProjectState state_of(const QStringList &units, int rows_per_unit, int cycle_of, const QString &element) {
    qor::ProjectState state;
    for (const QString &name : units) {
        qor::WorkRows rows;
        for (int i = 0; i < rows_per_unit; ++i) {
            qor::WorkRow r;
            r.unit = name;
            r.cycle = i / cycle_of + 1;
            r.work_element = element.arg(i).arg(name);
            r.start = i;
            r.end = i + 1;
            r.interval = 1;
            rows.push_back(r);
        }
        state.units.insert(name, rows);
        state.unit_order.append(name);
        state.video_paths.insert(name, QString());
        state.video_rotations.insert(name, 0);
    }
    return state;
}

// Enough rows that the write spills pages to the file before its end.
qor::ProjectState new_state() {
    QStringList units;
    for (int u = 0; u < 20; ++u) units.append(QStringLiteral("New_%1").arg(u));
    return state_of(units, 500, 10, QStringLiteral("new element %1 of %2"));
}

// A child process saves `target` and stops at `stop`: "db" in the middle of
// the project file's write (the units' rows are in, the rest is not),
// "file:N" at the N-th finished temporary file before it replaces its
// target (for a bundle: 1 is the project file in its scratch folder, 2 the
// archive), "raw" once the workbook writer's library has written its own
// file and before the post-pass. Returns the child's pid once it has
// stopped there, or -1.
void write_workbook(const QString &target, const qor::ProjectState &state) {
    qor::ExcelService::write_project_workbook(
        target, state, QStringList(10, QStringLiteral("h")), [](const qor::WorkRow &r) { return qor::normalize_unit_row(r); },
        [](const QVariant &t) { return t.toString(); }, qor::COL_VALID, qor::COL_CYCLE, qor::COL_INTERVAL, qor::COL_TYPE, {});
}

// Writes `target` the way the program writes a file of its kind.
void save(const QString &target, const qor::ProjectState &state) {
    if (target.endsWith(QLatin1String(".zip")))
        ProjectDatabaseService::create_project_bundle(target, state);
    else if (target.endsWith(QLatin1String(".xlsx")))
        write_workbook(target, state);
    else
        ProjectDatabaseService::write_project(target, state);
}

pid_t save_and_stop(const QString &target, const QString &stop, const QString &register_path, const QString &tmp) {
    const qor::ProjectState state = new_state();
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        const int out = fds[1];
        const auto stop_here = [out] {
            (void)::write(out, "s", 1);
            for (;;) ::pause();
        };
        qputenv("TMPDIR", QFile::encodeName(tmp));
        qor::set_scratch_register(register_path);
        if (stop == QLatin1String("db")) {
            ProjectDatabaseService::set_write_probe(stop_here);
        } else if (stop == QLatin1String("raw")) {
            qor::set_raw_workbook_probe([stop_here](const QString &) { stop_here(); });
        } else {
            const int at = stop.mid(5).toInt();
            // The hook is copied for each write: the count lives outside it.
            const auto count = std::make_shared<int>(0);
            qor::set_atomic_write_probe([at, stop_here, count](const QString &, const QString &) {
                if (++*count == at) stop_here();
            });
        }
        try {
            save(target, state);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "save failed: %s\n", e.what());
        }
        ::_exit(3);  // never stopped: the test sees the pipe close
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    const bool stopped = ::poll(&p, 1, kChildWaitMs) == 1 && ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
    if (stopped) return pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

qor::ProjectState old_state() {
    return state_of({QStringLiteral("Old_A"), QStringLiteral("Old_B")}, 50, 5, QStringLiteral("old %1 of %2"));
}

QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString integrity_of(const QString &path) {
    sqlite3 *db = nullptr;
    QString result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        else
            result = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

struct KillCase {
    const char *target;
    const char *stop;
};

class SaveKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(SaveKill, TargetStaysTheOldFileAndTheSweepLeavesNothing) {
    const KillCase c = GetParam();
    QTemporaryDir root;
    const QString user = root.filePath(QStringLiteral("user"));
    const QString work = root.filePath(QStringLiteral("work"));
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    for (const QString &d : {user, work, tmp}) ASSERT_TRUE(QDir().mkpath(d));
    const QString target = work + QLatin1Char('/') + QString::fromLatin1(c.target);
    const bool bundle = target.endsWith(QLatin1String(".zip"));
    const bool workbook = target.endsWith(QLatin1String(".xlsx"));
    const qor::ProjectState before = old_state();
    save(target, before);
    const QByteArray old_bytes = qortest::readFile(target);
    const QString register_path = user + QStringLiteral("/scratch_files.txt");

    const pid_t child = save_and_stop(target, QString::fromLatin1(c.stop), register_path, tmp);
    ASSERT_GT(child, 0) << "the save did not reach its stop";

    // The writer is alive and holds its scratch: a sweep now takes nothing.
    qor::set_scratch_register(register_path);
    EXPECT_EQ(qor::sweep_listed_scratch(), 0);
    EXPECT_EQ(qor::sweep_stale_siblings(target), 0);
    EXPECT_TRUE(entries(work).size() > 1 || !entries(tmp).isEmpty());

    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    // The target alone, as a user would copy it, is the old file, whole.
    const QString alone_dir = root.filePath(QStringLiteral("alone"));
    ASSERT_TRUE(QDir().mkpath(alone_dir));
    const QString alone = alone_dir + QLatin1Char('/') + QString::fromLatin1(c.target);
    ASSERT_TRUE(QFile::copy(target, alone));
    EXPECT_EQ(qortest::readFile(alone), old_bytes);
    if (!bundle && !workbook) EXPECT_EQ(integrity_of(alone), QStringLiteral("ok"));
    if (!workbook) EXPECT_EQ(ProjectDatabaseService::read_project(alone).project_state.unit_order, before.unit_order);

    // The next start removes what the killed save left.
    EXPECT_GE(qor::sweep_listed_scratch(), 1);
    qor::set_scratch_register(QString());
    EXPECT_EQ(entries(work), QStringList{QString::fromLatin1(c.target)});
    EXPECT_EQ(entries(tmp), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Stops, SaveKill,
                         ::testing::Values(KillCase{"T.qor", "db"}, KillCase{"T.qor", "file:1"},
                                           KillCase{"T.zip", "db"}, KillCase{"T.zip", "file:1"},
                                           KillCase{"T.zip", "file:2"}, KillCase{"T.xlsx", "raw"},
                                           KillCase{"T.xlsx", "file:1"}));

} // namespace

namespace {

// Every file below `dir`, as paths relative to it.
QStringList files_below(const QString &dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

// An extraction killed half-way through a video: the member being written is
// under a temporary name that the next start removes; the members already
// in place stay.
TEST(ExtractKill, TheMemberBeingWrittenIsSweptAtTheNextStart) {
    QTemporaryDir root;
    const QString user = root.filePath(QStringLiteral("user"));
    const QString in = root.filePath(QStringLiteral("in"));
    for (const QString &d : {user, in}) ASSERT_TRUE(QDir().mkpath(d));
    const QString video = root.filePath(QStringLiteral("media/press.mp4"));
    ASSERT_TRUE(qortest::writeFile(video, QByteArray(1 << 20, 'v')));
    qor::ProjectState state = old_state();
    state.video_paths.insert(QStringLiteral("Old_A"), video);
    const QString zip = in + QStringLiteral("/Line.zip");
    ProjectDatabaseService::create_project_bundle(zip, state);
    const QString register_path = user + QStringLiteral("/scratch_files.txt");

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const int out = fds[1];
        qor::set_scratch_register(register_path);
        // 1 is the project member, 2 the video, stopped before its rename.
        const auto count = std::make_shared<int>(0);
        qor::set_atomic_write_probe([out, count](const QString &, const QString &) {
            if (++*count != 2) return;
            (void)::write(out, "s", 1);
            for (;;) ::pause();
        });
        try {
            ProjectDatabaseService::extract_project_bundle(zip);
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    const bool stopped = ::poll(&p, 1, kChildWaitMs) == 1 && ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
    if (!stopped) ::kill(child, SIGKILL);
    ASSERT_TRUE(stopped) << "the extraction did not reach the video";

    const QString folder = in + QStringLiteral("/Line");
    qor::set_scratch_register(register_path);
    EXPECT_EQ(qor::sweep_listed_scratch(), 0) << "a running extraction lost its file";
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(files_below(folder).size(), 2u) << files_below(folder).join(' ').toStdString();

    EXPECT_EQ(qor::sweep_listed_scratch(), 1);
    qor::set_scratch_register(QString());
    EXPECT_EQ(files_below(folder), QStringList{QStringLiteral("Line.qor")});
}

// A work folder of a run that was killed (a bundle being built, an AI
// analysis) is removed by the next start, and never while its run goes on.
TEST(ScratchFolderKill, AKilledRunsFolderIsSweptAtTheNextStart) {
    for (const char *prefix : {"qor_scratch_", "qor_ai_"}) {
        SCOPED_TRACE(prefix);
        QTemporaryDir root;
        const QString tmp = root.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(tmp));
        const QString register_path = root.filePath(QStringLiteral("scratch_files.txt"));
        const QByteArray old_tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            qor::set_scratch_register(register_path);
            const qor::ScratchFolder work{QString::fromLatin1(prefix)};
            qortest::writeFile(work.filePath(QStringLiteral("cards/1.png")), QByteArray(64, 'c'));
            (void)::write(fds[1], work.isValid() ? "s" : "f", 1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        const bool started = ::poll(&p, 1, kChildWaitMs) == 1 && ::read(fds[0], &c, 1) == 1 && c == 's';
        ::close(fds[0]);
        if (old_tmpdir.isNull()) qunsetenv("TMPDIR"); else qputenv("TMPDIR", old_tmpdir);
        if (!started) ::kill(child, SIGKILL);
        ASSERT_TRUE(started) << "the run did not make its folder";

        const QStringList made = QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(made.size(), 1);
        EXPECT_TRUE(made[0].startsWith(QString::fromLatin1(prefix)));
        qor::set_scratch_register(register_path);
        EXPECT_EQ(qor::sweep_listed_scratch(), 0) << "a running folder was removed";
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        EXPECT_EQ(qor::sweep_listed_scratch(), 1);
        qor::set_scratch_register(QString());
        EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }
}
