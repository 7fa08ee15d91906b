// The check of a file's pictures on files as users have them: whole videos of
// the usual kinds are videos; sound only, a single picture and a cut-off
// download are named for what they are. The check is made for every file
// opened and keeps none of the file's pictures in the program.
#include "app/vidwork/picture_check.h"
#include "proc_status.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>

using Verdict = qor::vidwork::PictureCheck::Verdict;

namespace {

qor::vidwork::PictureCheck check_pictures(const QString &path) {
    static const std::atomic<bool> never{false};
    return qor::vidwork::check_pictures(path, never);
}

bool lavfi(const QString &source, const QStringList &codec, const QString &path) {
    return qortest::runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source} +
                              codec + QStringList{path});
}

const QStringList kH264{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p")};

} // namespace

TEST(PictureCheck, WholeVideosAreVideos) {
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QString source;
        QStringList codec;
    };
    const Case cases[] = {
        {"h264.mp4", QStringLiteral("testsrc2=s=160x90:r=30:d=3"), kH264},
        {"ntsc.mp4", QStringLiteral("testsrc2=s=160x90:r=30000/1001:d=3"), kH264},
        {"vp9.webm", QStringLiteral("testsrc2=s=160x90:r=30:d=2"),
         {QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-b:v"), QStringLiteral("200k")}},
        {"mjpeg.avi", QStringLiteral("testsrc2=s=160x90:r=25:d=2"), {QStringLiteral("-c:v"), QStringLiteral("mjpeg")}},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(lavfi(c.source, c.codec, path)) << c.name;
        const auto check = check_pictures(path);
        EXPECT_EQ(check.verdict, Verdict::Video) << c.name << " ends at " << check.playable_end_ms;
    }
}

TEST(PictureCheck, FilesThatAreNotWhatTheySeem) {
    QTemporaryDir dir;
    const QString sound = dir.filePath(QStringLiteral("sound.mp4"));
    ASSERT_TRUE(lavfi(QStringLiteral("sine=f=440:d=2"), {QStringLiteral("-c:a"), QStringLiteral("aac")}, sound));
    EXPECT_EQ(check_pictures(sound).verdict, Verdict::NoPicture);

    const QString png = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(lavfi(QStringLiteral("testsrc=s=160x90:d=1"), {QStringLiteral("-frames:v"), QStringLiteral("1")}, png));
    const QString picture = dir.filePath(QStringLiteral("picture.mp4"));
    ASSERT_TRUE(QFile::rename(png, picture));
    EXPECT_EQ(check_pictures(picture).verdict, Verdict::Still);

    const QString junk = dir.filePath(QStringLiteral("junk.mp4"));
    ASSERT_TRUE(qortest::writeFile(junk, QByteArray(20000, 'x')));
    EXPECT_EQ(check_pictures(junk).verdict, Verdict::NoPicture);
    EXPECT_EQ(check_pictures(dir.filePath(QStringLiteral("none.mp4"))).verdict, Verdict::NoPicture);

    // The first half of a 10 s video whose index comes first: the index
    // claims 10 s, the pictures stop near 5 s.
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    ASSERT_TRUE(lavfi(QStringLiteral("testsrc2=s=160x90:r=30:d=10"),
                      kH264 + QStringList{QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-movflags"),
                                          QStringLiteral("+faststart")},
                      whole));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString half = dir.filePath(QStringLiteral("half.mp4"));
    ASSERT_TRUE(qortest::writeFile(half, in.read(in.size() / 2)));
    const auto check = check_pictures(half);
    EXPECT_EQ(check.verdict, Verdict::Damaged);
    EXPECT_GT(check.playable_end_ms, 2000);
    EXPECT_LT(check.playable_end_ms, 8000);
    // The end of a whole frame at 30 fps.
    const double frames = static_cast<double>(check.playable_end_ms) * 30.0 / 1000.0;
    EXPECT_EQ(std::llround(std::nearbyint(frames) * 1000.0 / 30.0), check.playable_end_ms);
    // The end is that of the last picture that decodes, past the broken one
    // the cut leaves just before it.
    const double last = qortest::lastDecodedPictureSeconds(half);
    ASSERT_GT(last, 2.0);
    EXPECT_EQ(check.playable_end_ms, std::llround((std::nearbyint(last * 30.0) + 1.0) * 1000.0 / 30.0));
}

TEST(PictureCheck, KeepsNoPicturesInTheProgram) {
    // A check runs for every file opened while the player's own decoder
    // shows it: a decoder of its own in this process left its frames'
    // blocks free in the heap of the threads it ran on.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.mp4"));
    ASSERT_TRUE(lavfi(QStringLiteral("testsrc2=s=1920x1080:r=30:d=3"),
                      kH264 + QStringList{QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"),
                                          QStringLiteral("30")},
                      path));
    const long long before = qortest::statusKib("RssAnon");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(check_pictures(path).verdict, Verdict::Video);
    const double grown_mib = static_cast<double>(qortest::statusKib("RssAnon") - before) / 1024.0;
    std::printf("anonymous resident size grew %.1f MiB over three checks\n", grown_mib);
    EXPECT_LE(grown_mib, 2.0);
}
