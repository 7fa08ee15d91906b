/*
 * Checks how the path functions choose a folder from environment variables, from test overrides
 * and from whether a folder can be created or written. PathsEnv clears the overrides and points
 * the per-user variables into a temporary folder, while EnvGuard remembers the old values; other
 * tests set overrides through TempAppDirs or clear them. Environment and overrides belong to the
 * whole process, so a test sets them before it asks for a path.
 */
#include "app/paths.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
public:
    ~EnvGuard() {
        // nullopt marks a variable that did not exist before, which is unset again instead of
        // being left behind as an empty text.
        for (const auto &[name, old] : saved_) {
            if (old) qputenv(name.c_str(), *old);
            else qunsetenv(name.c_str());
        }
    }
    void set(const char *name, const QString &value) {
        remember(name);
        qputenv(name, value.toUtf8());
    }
    void unset(const char *name) {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char *name) {
        // Keeps the first value seen. A loop sets the same variable for several cases, and the
        // destructor must bring back what it held before the test, not what the previous case put
        // there.
        if (saved_.count(name)) return;
        if (qEnvironmentVariableIsSet(name)) saved_[name] = qgetenv(name);
        else saved_[name] = std::nullopt;
    }
    std::map<std::string, std::optional<QByteArray>> saved_;
};

// Runs without the test overrides, with every per-user variable pointed into a
// temporary folder so that nothing is created in the real home.
class PathsEnv : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a temporary folder tmp.path() is empty and sub("home") would become "/home", so
        // the setup stops here.
        ASSERT_TRUE(tmp.isValid());
        qor::paths::clearTestOverrides();
        // These two are looked at before the XDG and HOME variables, so a value from the machine
        // running the test would hide the ones set below.
        env.unset("LOCALAPPDATA");
        env.unset("APPDATA");
        env.set("XDG_DATA_HOME", sub("xdg"));
        env.set("HOME", sub("home"));
    }
    QString sub(const QString &name) const { return tmp.path() + QLatin1Char('/') + name; }
    // Declared before env and so destroyed after it: the variables get their old values back while
    // the folder they point into still exists.
    QTemporaryDir tmp;
    EnvGuard env;
};

} // namespace

TEST(Paths, OverridesPointAtTemporaryFolders) {
    qortest::TempAppDirs dirs;
    EXPECT_EQ(qor::paths::recovery_data_path("error_log.txt"), dirs.userDir() + "/error_log.txt");
    EXPECT_EQ(qor::paths::app_data_path("app_settings.json"), dirs.appDir() + "/app_settings.json");
}

TEST_F(PathsEnv, PerUserFolderFollowsTheFirstNonEmptyVariable) {
    struct Case {
        const char *name;
        QString local, appdata, xdg, home;
        QString expected;
    };
    // The blanks are set as empty texts, not unset, so these cases show that an empty variable is
    // passed over like a missing one.
    const Case cases[] = {
        {"local app data wins", sub("local"), sub("roaming"), sub("xdg"), sub("home"), sub("local/AI_QOR")},
        {"empty local app data gives app data", "", sub("roaming"), sub("xdg"), sub("home"), sub("roaming/AI_QOR")},
        {"neither gives the xdg data home", "", "", sub("xdg"), sub("home"), sub("xdg/AI_QOR")},
        {"relative xdg is ignored", "", "", "rel/xdg", sub("home"), sub("home/.local/share/AI_QOR")},
        {"no xdg gives ~/.local/share", "", "", "", sub("home"), sub("home/.local/share/AI_QOR")},
        {"nothing gives the source root", "", "", "", "", qor::paths::script_dir() + "/AI_QOR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All four variables are set in each round, so no case depends on what the one before it
        // left.
        env.set("LOCALAPPDATA", c.local);
        env.set("APPDATA", c.appdata);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(qor::paths::user_data_dir(), QDir::toNativeSeparators(c.expected));
    }
}

TEST_F(PathsEnv, RecoveryPathCreatesTheFolderEveryCall) {
    env.set("LOCALAPPDATA", "");
    env.set("APPDATA", sub("roaming"));
    const QString expected = sub("roaming/AI_QOR/error_log.txt");
    EXPECT_EQ(qor::paths::recovery_data_path("error_log.txt"), expected);
    EXPECT_TRUE(QFileInfo(sub("roaming/AI_QOR")).isDir());
    // Removed between calls: the next call makes it again.
    ASSERT_TRUE(QDir(sub("roaming")).removeRecursively());
    EXPECT_EQ(qor::paths::recovery_data_path("qor_crash_recovery.qor"), sub("roaming/AI_QOR/qor_crash_recovery.qor"));
    EXPECT_TRUE(QFileInfo(sub("roaming/AI_QOR")).isDir());
}

TEST_F(PathsEnv, UncreatableFolderFallsBackToTheApplicationFolder) {
    // A regular file where a parent folder should be.
    ASSERT_TRUE(qortest::writeFile(sub("blocker"), "not a folder"));
    // blocker is a file, so no folder can be made below it. This fails for the root user too, whom
    // permission bits would not stop.
    env.set("LOCALAPPDATA", sub("blocker/inner"));
    const QString fallback = qor::paths::app_data_path("error_log.txt");
    EXPECT_EQ(qor::paths::recovery_data_path("error_log.txt"), fallback);
    EXPECT_FALSE(QFileInfo::exists(sub("blocker/inner")));

    // A regular file named like the folder itself.
    ASSERT_TRUE(qortest::writeFile(sub("plain/AI_QOR"), "a file"));
    env.set("LOCALAPPDATA", sub("plain"));
    EXPECT_EQ(qor::paths::recovery_data_path("error_log.txt"), fallback);
}

TEST_F(PathsEnv, ConfigFolderFollowsTheXdgConfigHomeElseHome) {
    struct Case {
        const char *name;
        QString xdg, home, expected;
    };
    const Case cases[] = {
        {"xdg config home", sub("cfg"), sub("home"), sub("cfg/AI_QOR")},
        {"relative xdg is ignored", "rel/cfg", sub("home"), sub("home/.config/AI_QOR")},
        {"no xdg gives ~/.config", "", sub("home"), sub("home/.config/AI_QOR")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp leaves XDG_CONFIG_HOME alone; the first call here saves its old value for the
        // guard to restore.
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(qor::paths::user_config_dir(), QDir::toNativeSeparators(c.expected));
    }
}

TEST(Paths, ApplicationFilesOfAFolderThatCannotBeWrittenGoToTheConfigFolder) {
    qortest::TempAppDirs dirs;
    const QString config = dirs.userDir() + "/config";
    EXPECT_EQ(qor::paths::user_config_dir(), config);
    // A writable application folder keeps its files, read and written there.
    const QString own = qor::paths::app_data_path("app_settings.json");
    EXPECT_EQ(own, dirs.appDir() + "/app_settings.json");
    EXPECT_EQ(qor::paths::app_data_read_path(own), own);
    // Asking for a path in a writable folder must not create the config folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(config));

    // An application folder that cannot be written (here: missing).
    const QString gone = dirs.root.path() + "/installed";
    // The user folder stays the same, so config still names the right place; just the application
    // folder is exchanged for one that does not exist.
    qor::paths::setTestOverrides(gone, dirs.userDir());
    const QString placed = qor::paths::app_data_path("app_settings.json");
    EXPECT_EQ(placed, config + "/app_settings.json");
    EXPECT_TRUE(QFileInfo(config).isDir());
    // Read: the per-user copy first, else the one beside the program.
    EXPECT_EQ(qor::paths::app_data_read_path(placed), placed);
    // With neither copy on disk, the answer above was the per-user path itself. Writing this file
    // also brings the installed folder into being, and the copy in it is now the one to read.
    ASSERT_TRUE(qortest::writeFile(gone + "/app_settings.json", "{}"));
    EXPECT_EQ(qor::paths::app_data_read_path(placed), gone + "/app_settings.json");
    ASSERT_TRUE(qortest::writeFile(placed, "{}"));
    EXPECT_EQ(qor::paths::app_data_read_path(placed), placed);
    // Any other path is read where it is.
    const QString elsewhere = dirs.root.path() + "/other/app_settings.json";
    // The file name is the same as before, so the redirection must go by the folder and not by the
    // name alone.
    EXPECT_EQ(qor::paths::app_data_read_path(elsewhere), elsewhere);
}

TEST(Paths, ApplicationFolderIsTheExecutablesFolder) {
    qor::paths::clearTestOverrides();
    // /proc/self/exe is the Linux kernel's link to the running program; canonicalFilePath follows
    // it to the real file.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_EQ(qor::paths::app_dir(), QFileInfo(exe).absolutePath());
    // This holds where the test program's own folder can be written; otherwise the path would move
    // to the config folder.
    EXPECT_EQ(qor::paths::app_data_path("crash_log.txt"), QFileInfo(exe).absolutePath() + "/crash_log.txt");
}

TEST(Paths, ResourcesComeFromTheSourceTreeInADevelopmentBuild) {
    EXPECT_EQ(qor::paths::resource_root(), qor::paths::script_dir());
    EXPECT_EQ(qor::paths::resource_path({"resources", "ui", "main_window.ui"}),
              qor::paths::script_dir() + "/resources/ui/main_window.ui");
    EXPECT_EQ(qor::paths::css_url_path({"resources", "icons", "spin-up.svg"}),
              qor::paths::script_dir() + "/resources/icons/spin-up.svg");
    // The placing function is handed in as a pointer, and the result must equal calling it with
    // ".env".
    EXPECT_EQ(qor::paths::get_primary_ai_env_path(&qor::paths::app_data_path), qor::paths::app_data_path(".env"));
}
