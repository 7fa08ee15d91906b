/*
 * Checks how the program starts, fails and crashes by running it as a separate process and by
 * calling the splash and error-box functions directly. The Startup tests start a helper program in
 * a chosen mode, wait for it to end, and judge it by its exit state, the lines it printed and the
 * two log files it left. The installed-program test copies the real binary into a write-protected
 * folder and polls the per-user settings file until a save shows up there. The remaining tests
 * stay in the test process and look at recorded prompts, resolved languages and painted pixels.
 */
#include "app/application.h"
#include "app/i18n.h"
#include "app/ui/app_settings_io.h"
#include "app/ui/prompter.h"
#include "app/ui/startup_splash.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSplashScreen>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <unistd.h>

namespace {

// Matches a date and time to the second, such as 2026-01-02T03:04:05. It has no anchors and no
// fraction, because it is spliced into longer patterns that add their own.
const QString kTime = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d");

// One run of the real start-up in a child process, its folders in a temporary dir.
struct ProbeRun {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QStringList out;
    // The crash log comes from the application folder and the error log from the user folder, so a
    // test can tell which of the two a message went to.
    QString crash_log;
    QString error_log;
    // Kept beside the contents because the error box quotes this path, and the expected box text
    // is built from it.
    QString error_log_path;
    // Counts lines that begin with the prefix, so "BOX|" finds a box whatever its title and text.
    // By contrast, out.contains() needs a whole line to be equal.
    int count(const QString &prefix) const {
        int n = 0;
        for (const QString &l : out) n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // The text stops before the word that follows "Unhandled", so both "Unhandled exception" and
    // "Unhandled thread exception" headers count. The leading newline is part of each header, that
    // of the first entry included.
    int entries() const { return error_log.count(QStringLiteral("\n--- Unhandled ")); }
};

class Startup : public ::testing::Test {
protected:
    // Blocks until the helper has ended and only then reads the logs, so they are complete. The
    // helper gets the mode, the application folder and the user folder in that order, followed by
    // the extra arguments. The logs are read whole, so after a second run in the same test they
    // can also hold what the first one wrote.
    ProbeRun run(const QString &mode, const QStringList &extra = {}) {
        QProcess p;
        // Keeps messages on standard error out of the lines the tests compare.
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.setWorkingDirectory(dirs.root.path());
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/helper_startup_probe"),
                QStringList{mode, dirs.appDir(), dirs.userDir()} + extra);
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns a ProbeRun. After a timeout the code below still runs and the test
        // is already marked as failed.
        EXPECT_TRUE(p.waitForFinished(60000)) << mode.toStdString();
        ProbeRun r;
        r.status = p.exitStatus();
        r.code = p.exitCode();
        // Skipping empty parts drops the empty piece after the last newline, so each element is a
        // printed line.
        r.out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        r.crash_log = QString::fromUtf8(qortest::readFile(dirs.appDir() + QStringLiteral("/crash_log.txt")));
        r.error_log_path = dirs.userDir() + QStringLiteral("/error_log.txt");
        r.error_log = QString::fromUtf8(qortest::readFile(r.error_log_path));
        return r;
    }
    // googletest builds a new fixture for each test, so folders are shared by the runs of one test
    // but not between tests. Files put here before run(), such as app_settings.json, are what the
    // helper starts with.
    qortest::TempAppDirs dirs;
};

// Writes a one-colour picture whose file format follows from the path's suffix. Pure red stands
// out from the dark splash background, so single pixels show where the icon was painted.
QImage iconFile(const QString &path, int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(QColor(255, 0, 0));
    img.save(path);
    return img;
}

} // namespace

TEST_F(Startup, NormalRunsAppendStartLinesAndOfferRecoveryAfterTheSplash) {
    const ProbeRun first = run(QStringLiteral("normal"));
    const ProbeRun second = run(QStringLiteral("normal"));
    for (const ProbeRun *r : {&first, &second}) {
        EXPECT_EQ(r->status, QProcess::NormalExit);
        EXPECT_EQ(r->code, 7);  // the event loop's code is the process's
        // The whole line must match: when recovery is offered the splash is already gone and the
        // window is on screen.
        EXPECT_TRUE(r->out.contains(QStringLiteral("RECOVERY splash_visible=0 window_visible=1 construction_timer=1")))
            << r->out.join('\n').toStdString();
        EXPECT_EQ(r->count(QStringLiteral("BOX")), 0);
        EXPECT_TRUE(r->out.contains(QStringLiteral("SPLASH Loading the interface and settings...")));
    }
    // The pattern is used twice between ^ and $, so the log must hold exactly two start lines. A
    // second run that overwrote the log would leave one, and any other output would break the
    // match. The six-digit fraction of a second is optional.
    const QString line = QStringLiteral("\\n--- QOR start ") + kTime + QStringLiteral("(\\.\\d{6})? ---\\n");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + line + line + QStringLiteral("$"))
                    .match(second.crash_log)
                    .hasMatch())
        << second.crash_log.toStdString();
    EXPECT_TRUE(second.error_log.isEmpty());
}

// The splash names its icon's format: Qt would otherwise ask every image
// plugin installed whether it reads the file, loading them all.
TEST_F(Startup, SplashIconLoadsNoImagePluginsTheProgramDoesNotUse) {
    const ProbeRun r = run(QStringLiteral("normal"));
    QString mapped;
    for (const QString &l : r.out)
        if (l.startsWith(QStringLiteral("IMAGE_PLUGINS"))) mapped = l;
    // Without this check a helper that printed no plugin line would leave an empty string, and
    // every "not contained" check below would pass.
    ASSERT_FALSE(mapped.isEmpty()) << r.out.join('\n').toStdString();
    for (const char *unused : {"libqgif", "libqtiff", "libqwebp", "libqtga", "libqwbmp", "libqicns"})
        EXPECT_FALSE(mapped.contains(QLatin1String(unused))) << mapped.toStdString();
}

TEST_F(Startup, SplashSpeaksTheSavedLanguage) {
    ASSERT_TRUE(qortest::writeFile(dirs.appDir() + QStringLiteral("/app_settings.json"),
                                   R"({"language": "Korean", "volume": 40})"));
    const ProbeRun r = run(QStringLiteral("normal"));
    const QString korean = qor::i18n::startup_text(QStringLiteral("Korean"), QStringLiteral("startup_loading_ui"),
                                                   QStringLiteral("Loading the interface and settings..."));
    // The lookup returns its fallback for an unknown key, and that is the English text. If the
    // Korean entry were missing, an English splash would satisfy the next check, so the two texts
    // must differ first.
    EXPECT_NE(korean, QStringLiteral("Loading the interface and settings..."));
    EXPECT_TRUE(r.out.contains(QStringLiteral("SPLASH ") + korean)) << r.out.join('\n').toStdString();

    // The JSON breaks off inside a string. An unreadable settings file must not stop the start,
    // and the splash falls back to English.
    ASSERT_TRUE(qortest::writeFile(dirs.appDir() + QStringLiteral("/app_settings.json"), R"({"language": "Kor)"));
    EXPECT_TRUE(run(QStringLiteral("normal")).out.contains(QStringLiteral("SPLASH Loading the interface and settings...")));
}

TEST_F(Startup, VideoEngineIsLoadedOnFirstUseAfterTheWindowIsShown) {
    const QString video = dirs.root.path() + QStringLiteral("/clip.mp4");
    // Makes a one-second test clip at 25 frames per second. That rate is the fps=25 expected
    // below, so the value shows that the clip was really opened.
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                    QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=64x48:rate=25:duration=1"), QStringLiteral("-pix_fmt"),
                                    QStringLiteral("yuv420p"), video}));
    const ProbeRun r = run(QStringLiteral("engine"), {video});
    EXPECT_EQ(r.code, 7);
    // The pair of lines shows the order: videoio is 0 once the window is shown and 1 only after
    // the clip has been read.
    EXPECT_TRUE(r.out.contains(QStringLiteral("ENGINE shown videoio=0"))) << r.out.join('\n').toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("ENGINE fps=25 videoio=1"))) << r.out.join('\n').toStdString();
    EXPECT_EQ(r.count(QStringLiteral("BOX")), 0);
}

TEST_F(Startup, ErrorInASlotIsLoggedAndAnnouncedOnceAndTheLoopGoesOn) {
    const ProbeRun r = run(QStringLiteral("slot"));
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.code, 0) << r.out.join('\n').toStdString();
    // The second error is raised while the box is open: logged, no second box.
    EXPECT_EQ(r.count(QStringLiteral("BOX|")), 1);
    EXPECT_EQ(r.entries(), 2) << r.error_log.toStdString();
    // The newline at the end pins the full message: text added after "slot" would not match.
    EXPECT_TRUE(r.error_log.contains(QLatin1String("std::runtime_error: raised in a slot\n")));
    EXPECT_TRUE(r.error_log.contains(QLatin1String("std::runtime_error: raised while the box is open\n")));
}

TEST_F(Startup, FailingWindowIsLoggedAnnouncedInEnglishAndEndsWithoutTheLoop) {
    const ProbeRun r = run(QStringLiteral("fail"));
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(r.out.contains(QStringLiteral("LOOP")));
    EXPECT_EQ(r.entries(), 1);
    // Anchored at the start only: the header must open the log, while the details of the error may
    // follow it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\n--- Unhandled exception ") + kTime + QStringLiteral(" ---\\n"))
                    .match(r.error_log)
                    .hasMatch());
    EXPECT_TRUE(r.error_log.contains(QLatin1String("std::runtime_error: Cannot open: main_window.ui\n")));
    const QString box = QStringLiteral("BOX|Unexpected Error|An unexpected error occurred. Details were saved here:\\n") +
                        r.error_log_path + QStringLiteral("|parent=0");
    EXPECT_TRUE(r.out.contains(box)) << r.out.join('\n').toStdString();
    EXPECT_EQ(r.count(QStringLiteral("BOX|")), 1);
}

TEST_F(Startup, ErrorInAnEventOfAWorkerThreadIsLoggedUnderItsNameWithoutABox) {
    const ProbeRun r = run(QStringLiteral("worker_event"));
    EXPECT_EQ(r.status, QProcess::NormalExit);
    // 7 is the same loop code as in a normal run, so the error in the worker did not end the main
    // event loop.
    EXPECT_EQ(r.code, 7) << r.out.join('\n').toStdString();
    EXPECT_EQ(r.count(QStringLiteral("BOX|")), 0);
    EXPECT_EQ(r.entries(), 1);
    EXPECT_EQ(r.error_log.count(QStringLiteral("\n--- Unhandled thread exception (probe-events) ")), 1)
        << r.error_log.toStdString();
    EXPECT_TRUE(r.error_log.contains(QLatin1String("std::runtime_error: raised in a worker's event\n")));
}

TEST_F(Startup, NativeCrashWritesATraceToTheCrashLog) {
    const ProbeRun r = run(QStringLiteral("segv"));
    EXPECT_EQ(r.status, QProcess::CrashExit);
    // After the start line the log must hold the signal's name, a thread header and at least three
    // non-empty lines up to its end. A dot does not match a newline, so a blank line among the
    // trace lines would fail the match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\n--- QOR start [^\\n]+ ---\\n\\nFatal error: Segmentation fault "
                                                  "\\(SIGSEGV\\)\\n\\nThread \\d+ \\(most recent call first\\):\\n"
                                                  "(.+\\n){3,}$"))
                    .match(r.crash_log)
                    .hasMatch())
        << r.crash_log.toStdString();
}

TEST_F(Startup, ErrorEscapingAWorkerThreadIsLoggedWithItsNameBeforeTheAbort) {
    const ProbeRun r = run(QStringLiteral("thread_escape"));
    // The process dies from a signal here instead of returning a code. The exception must
    // therefore reach the error log before the abort, while the crash log records the SIGABRT
    // itself.
    EXPECT_EQ(r.status, QProcess::CrashExit);
    EXPECT_EQ(r.count(QStringLiteral("BOX|")), 0);
    EXPECT_EQ(r.entries(), 1);
    EXPECT_TRUE(r.error_log.contains(QLatin1String("--- Unhandled thread exception (probe-worker) ")));
    EXPECT_TRUE(r.error_log.contains(QLatin1String("std::runtime_error: escaped a worker thread\n")));
    EXPECT_TRUE(r.crash_log.contains(QLatin1String("Fatal error: Aborted (SIGABRT)")));
}

namespace {

// Copies a folder with everything in it; false when a file cannot be copied.
bool copy_folder(const QString &from, const QString &to) {
    if (!QDir().mkpath(to)) return false;
    const QDir source(from);
    for (QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        // Keeps the tree's shape: from/a/b.png becomes to/a/b.png.
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        // Folders are created and files copied. QFile::copy does not overwrite, so a file already
        // present in the target makes the whole copy fail; the target should start out empty.
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target)) return false;
    }
    return true;
}

} // namespace

// The real program installed into a folder nobody may write, with its
// resources beside it as an installed program has them, and started as a
// user without write access (see below when the tests run as root). Its
// application-folder files must go to the per-user configuration folder and
// be read from there first. Nothing the program needs may stay in the build
// or source tree, which can lie under a private folder (/root).
TEST(InstalledProgram, ApplicationFolderFilesLiveInTheUserConfigFolder) {
    namespace fs = std::filesystem;
    const QString built = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../AI_QOR"));
    ASSERT_TRUE(QFileInfo::exists(built)) << built.toStdString();
    QTemporaryDir root(qortest::folderOthersCanReach() + QStringLiteral("/qor-installed-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    // QTemporaryDir creates its folder for the owner alone. Other users need read and execute
    // rights on it, or a program running as nobody could not reach its own binary.
    fs::permissions(root.path().toStdString(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
    const QString bin = root.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    ASSERT_TRUE(QFile::copy(built, bin + QStringLiteral("/AI_QOR")));
    ASSERT_TRUE(copy_folder(qortest::sourceRoot() + QStringLiteral("/resources"), bin + QStringLiteral("/resources")));
    const QByteArray installed = R"({"language": "Korean", "volume": 20})";
    ASSERT_TRUE(qortest::writeFile(bin + QStringLiteral("/app_settings.json"), installed));
    const auto read_exec = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions((bin + QStringLiteral("/AI_QOR")).toStdString(), read_exec);
    // Has to come after the copies and the settings file above, because an ordinary user can
    // create nothing in the folder from here on.
    fs::permissions(bin.toStdString(), read_exec);
    // Root ignores file modes: where it may mount, the folder is made
    // read-only for everyone and the program runs as root; else it runs as
    // nobody.
    const qortest::ReadOnlyFolder read_only_bin(bin);
    // There are three cases: an ordinary user is held back by the file modes, root by the
    // read-only folder, and root without such a folder has to become nobody in the child.
    const bool as_nobody = ::geteuid() == 0 && !read_only_bin.active();
    // Open to everyone, because the program may run as a different user from the one that creates
    // these folders.
    for (const char *name : {"home", "config", "data", "cache"}) {
        QDir().mkpath(root.filePath(QString::fromLatin1(name)));
        fs::permissions(root.filePath(QString::fromLatin1(name)).toStdString(), fs::perms::all);
    }
    const QString config = root.filePath(QStringLiteral("config/AI_QOR"));
    const QString settings = config + QStringLiteral("/app_settings.json");

    // Runs the program until its first settings save lands, then ends it.
    auto run_until_saved = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Home and the XDG folders all point into the temporary tree, so the run neither reads nor
        // changes the settings of the person running the tests.
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root.filePath(QStringLiteral("home")));
        if (as_nobody)
            p.setChildProcessModifier([] {
                // The group goes first, because after setuid the process no longer has the right
                // to change it. If either call fails the child ends at once with 99, so the
                // program never runs with root's rights by mistake.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            });
        p.start(bin + QStringLiteral("/AI_QOR"), {});
        EXPECT_TRUE(p.waitForStarted(60000));
        const bool saved = QTest::qWaitFor(
            [&] {
                // The "window" key marks a save made by the program: neither the installed file
                // nor the one written before the second start has it. If the program ends early
                // the condition stays false, and the wait runs out and returns false.
                return p.state() == QProcess::Running &&
                       qor::load_app_settings_file(settings).contains("window");
            },
            60000);
        // Killed rather than closed, so the checks see the save made while running and not one
        // made on closing.
        p.kill();
        p.waitForFinished(60000);
        return saved;
    };

    // First start: nothing per-user yet, so the installed copy is read.
    ASSERT_TRUE(run_until_saved());
    EXPECT_EQ(qor::load_app_settings_file(settings).volume(), 20);
    EXPECT_EQ(qor::load_app_settings_file(settings).language(), QStringLiteral("Korean"));
    EXPECT_TRUE(QString::fromUtf8(qortest::readFile(config + QStringLiteral("/crash_log.txt")))
                    .contains(QStringLiteral("--- QOR start ")));
    // Only files are listed, so the resources folder does not appear. A log or a settings copy
    // written beside the program would show up as an extra name.
    EXPECT_EQ(QDir(bin).entryList(QDir::Files), (QStringList{QStringLiteral("AI_QOR"), QStringLiteral("app_settings.json")}));
    EXPECT_EQ(qortest::readFile(bin + QStringLiteral("/app_settings.json")), installed);

    // Next start: the per-user copy comes first.
    ASSERT_TRUE(qortest::writeFile(settings, R"({"language": "Chinese", "volume": 37})"));
    ASSERT_TRUE(run_until_saved());
    EXPECT_EQ(qor::load_app_settings_file(settings).volume(), 37);
    EXPECT_EQ(qor::load_app_settings_file(settings).language(), QStringLiteral("Chinese"));
    // Two start lines after two starts: the per-user crash log is appended to, not replaced.
    EXPECT_EQ(QString::fromUtf8(qortest::readFile(config + QStringLiteral("/crash_log.txt")))
                  .count(QStringLiteral("--- QOR start ")),
              2);
}

TEST(UnexpectedError, WithoutTheMainWindowTheBoxIsEnglishAndHasNoParent) {
    ScriptedPrompter prompter;
    qor::set_unexpected_error_prompter(&prompter);
    qor::show_unexpected_error(QStringLiteral("/tmp/x/error_log.txt"));
    // The prompter is a local object, so the registered pointer must be cleared before the test
    // ends or it would dangle for later tests.
    qor::set_unexpected_error_prompter(nullptr);
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].icon, Prompter::Icon::Critical);
    EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Unexpected Error"));
    EXPECT_EQ(prompter.asked[0].text,
              QStringLiteral("An unexpected error occurred. Details were saved here:\n/tmp/x/error_log.txt"));
}

TEST(StartupSplash, LanguageComesFromTheSettingsWhenItIsOneOfTheThree) {
    using J = nlohmann::ordered_json;
    // A braced list of key and value pairs becomes a JSON object, so real arrays need J::array.
    // The cases cover an unknown language, wrong letter case, a value that is not a string, a
    // missing key, and a top level that is an array or a plain string; each of them gives English.
    struct Case {
        J settings;
        const char *expected;
    };
    const Case cases[] = {
        {J{{"language", "Korean"}}, "Korean"},
        {J{{"language", "Chinese"}, {"volume", 50}}, "Chinese"},
        {J{{"language", "German"}}, "English"},
        {J{{"language", "korean"}}, "English"},
        {J{{"language", J::array({"Korean"})}}, "English"},
        {J::object(), "English"},
        {J::array({J{{"language", "Korean"}}}), "English"},
        {J("Korean"), "English"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings.dump());
        EXPECT_EQ(qor::resolve_startup_language(c.settings), QString::fromLatin1(c.expected));
    }
}

TEST(StartupSplash, WideIconIsFittedCentredAtTheTop) {
    QTemporaryDir dir;
    const QString icon = dir.path() + QStringLiteral("/wide.png");
    iconFile(icon, 200, 100);
    const QImage picture = qor::paint_startup_picture(icon, QStringLiteral("English")).toImage();
    // Must hold before the pixel checks, whose coordinates are only valid for this size.
    ASSERT_EQ(picture.size(), QSize(520, 260));
    const QColor background(QStringLiteral("#111827"));
    const QColor red(255, 0, 0);
    // 76 x 38 at x 222 .. 297, y 42 .. 79.
    for (const QPoint p : {QPoint(223, 43), QPoint(296, 78), QPoint(260, 60)})
        EXPECT_EQ(picture.pixelColor(p), red) << p.x() << "," << p.y();
    // These points lie just outside each of the four sides, plus one near the corner. An icon
    // stretched to a square would show red above or below.
    for (const QPoint p : {QPoint(220, 60), QPoint(299, 60), QPoint(260, 40), QPoint(260, 81), QPoint(5, 5)})
        EXPECT_EQ(picture.pixelColor(p), background) << p.x() << "," << p.y();

    // A missing icon file is no error: the picture is still painted, with plain background where
    // the icon would be.
    const QImage without = qor::paint_startup_picture(dir.path() + QStringLiteral("/missing.png"), "English").toImage();
    EXPECT_EQ(without.pixelColor(260, 60), background);
    // The title is drawn either way.
    bool title = false;
    // Looks for any pixel in rows 137 to 184 that differs from the background and stops at the
    // first. Exact shapes are not compared, since they depend on the installed fonts.
    for (int x = 0; x < 520 && !title; ++x)
        for (int y = 137; y < 185 && !title; ++y) title = without.pixelColor(x, y) != background;
    EXPECT_TRUE(title);
}

TEST(StartupSplash, StatusLineShowsTheMessage) {
    // The caller owns the splash that is returned; update_startup_status only gets a plain pointer
    // to it.
    std::unique_ptr<QSplashScreen> splash(qor::create_startup_splash(QString(), QStringLiteral("English")));
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(splash->pixmap().size(), QSize(520, 260));
    splash->show();
    qor::update_startup_status(splash.get(), QStringLiteral("Finishing startup..."));
    EXPECT_EQ(splash->message(), QStringLiteral("Finishing startup..."));
    EXPECT_EQ(qor::startup_text(QStringLiteral("English"), QStringLiteral("no_such_key"), QStringLiteral("fallback")),
              QStringLiteral("fallback"));
}
