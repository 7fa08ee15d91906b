#include "app/services/atomic_file_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

QByteArray read_all(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void write_plain(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(AtomicFile, WritesNewTargetInMissingFolderWithoutBom) {
    QTemporaryDir tmp;
    const QString target = tmp.path() + "/a/b/settings.json";
    const QString text = QString::fromUtf8("{\"name\": \"Straße\"}\nline 2\n");
    qor::atomic_write_text(target, text);
    EXPECT_EQ(read_all(target), text.toUtf8());
    EXPECT_FALSE(read_all(target).startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(entries(tmp.path() + "/a/b"), QStringList{"settings.json"});

    // Replacing keeps the permissions the file already had.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    qor::atomic_write_text(target, "new");
    EXPECT_EQ(read_all(target), "new");
    EXPECT_TRUE(QFileInfo(target).permissions() & QFile::ReadOther);
}

TEST(AtomicFile, TemporaryNamePattern) {
    QTemporaryDir tmp;
    struct Case { const char *name; const char *pattern; };
    const Case cases[] = {
        {"report.xlsx", R"(^\.report\.xlsx\.[a-z0-9_]{8}\.xlsx$)"},
        {"archive.tar.gz", R"(^\.archive\.tar\.gz\.[a-z0-9_]{8}\.gz$)"},
        {"settings", R"(^\.settings\.[a-z0-9_]{8}\.tmp$)"},
        {".env", R"(^\.\.env\.[a-z0-9_]{8}\.tmp$)"},
    };
    for (const auto &c : cases) {
        QString seen;
        bool existed = false;
        qor::atomic_write_file(tmp.path() + "/" + c.name, [&](const QString &p) {
            seen = p;
            existed = QFileInfo::exists(p);  // created (empty) before the writer runs
            write_plain(p, "x");
        });
        EXPECT_TRUE(existed) << c.name;
        EXPECT_EQ(QFileInfo(seen).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath()) << c.name;
        EXPECT_TRUE(QRegularExpression(c.pattern).match(QFileInfo(seen).fileName()).hasMatch())
            << QFileInfo(seen).fileName().toStdString();
        EXPECT_FALSE(QFileInfo::exists(seen));
        EXPECT_EQ(read_all(tmp.path() + "/" + c.name), "x");
    }
    EXPECT_EQ(qor::atomic_temp_name("report.xlsx", "abcd_123"), ".report.xlsx.abcd_123.xlsx");
}

TEST(AtomicFile, FailingWriterLeavesOldFileAndNoTemporary) {
    QTemporaryDir tmp;
    const QString target = tmp.path() + "/report.xlsx";
    const QByteArray old("old content\x00\xff", 13);
    write_plain(target, old);

    EXPECT_THROW(qor::atomic_write_file(target,
                                        [](const QString &p) {
                                            write_plain(p, "half");
                                            throw std::runtime_error("writer broke");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(read_all(target), old);
    EXPECT_EQ(entries(tmp.path()), QStringList{"report.xlsx"});

    EXPECT_THROW(qor::atomic_write_device(target,
                                          [](QIODevice &f) {
                                              f.write("partial");
                                              return false;
                                          }),
                 qor::AtomicWriteError);
    EXPECT_EQ(read_all(target), old);
    EXPECT_EQ(entries(tmp.path()), QStringList{"report.xlsx"});
}

TEST(AtomicFile, RenameAndFolderFailuresAreReported) {
    QTemporaryDir tmp;
    // The target is a non-empty folder: the rename fails.
    const QString target = tmp.path() + "/busy";
    ASSERT_TRUE(QDir().mkpath(target + "/inner"));
    QString err;
    EXPECT_FALSE(qor::try_atomic_write_text(target, "text", &err));
    EXPECT_TRUE(err.startsWith("[Errno ")) << err.toStdString();
    EXPECT_EQ(entries(tmp.path()), QStringList{"busy"});

    // The folder cannot be created because a file stands in its place.
    write_plain(tmp.path() + "/plain", "p");
    EXPECT_THROW(qor::atomic_write_text(tmp.path() + "/plain/sub/x.txt", "t"), qor::AtomicWriteError);
    EXPECT_EQ(read_all(tmp.path() + "/plain"), "p");
}
