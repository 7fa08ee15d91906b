// What a unit costs the process once its video is no longer on screen: units
// added one after another with + Add Process through the window's own path,
// each with a 20 s 1080p video, the resident size read from /proc/self/status
// once each new unit's video is loaded and shown.
#include "app/media_player.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace {

double rss_mib() { return static_cast<double>(qortest::statusKib("VmRSS")) / 1024.0; }

class UnitMemory : public qortest::WindowTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        const QString first = dir_->filePath(QStringLiteral("station_01.mp4"));
        // Constant small motion with a moving block, one keyframe a second.
        const bool made = qortest::runFfmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc2=s=1920x1080:r=30:d=20"), QStringLiteral("-vf"),
             QStringLiteral("drawbox=x='mod(t*400,1600)':y=300:w=300:h=300:color=white:t=fill"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
             QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), first},
            600000);
        videos_ = new std::vector<QString>();
        if (!made) return;
        videos_->push_back(first);
        // The same file under other names: every unit has a video of its own
        // to the program, with no copy of 20 MB on the disk for each.
        for (int i = 2; i <= kUnits; ++i) {
            const QString name = dir_->filePath(QStringLiteral("station_%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
            std::error_code error;
            std::filesystem::create_hard_link(QFile::encodeName(first).toStdString(),
                                              QFile::encodeName(name).toStdString(), error);
            if (error && !QFile::copy(first, name)) return;
            videos_->push_back(name);
        }
    }
    static void TearDownTestSuite() {
        delete videos_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_EQ(static_cast<int>(videos_->size()), kUnits) << "ffmpeg could not make the test video";
        openWindow();
        settle();
    }

    // Adds a unit with the video through the add button and its file dialog,
    // and waits until the video is loaded and its frame times are read.
    void add_unit(const QString &video) {
        prompter->files.push_back({video});
        w->btn_unit_add->click();
        QOR_WAIT_VERIFY(!w->video_loading && w->mp->frame_times_read &&
                            (w->mp->player->mediaStatus() == QMediaPlayer::LoadedMedia ||
                             w->mp->player->mediaStatus() == QMediaPlayer::BufferedMedia),
                        60000);
        // The fit passes and the deferred refreshes of the load.
        QTest::qWait(1500);
    }

    static constexpr int kUnits = 20;
    static QTemporaryDir *dir_;
    static std::vector<QString> *videos_;
};
QTemporaryDir *UnitMemory::dir_ = nullptr;
std::vector<QString> *UnitMemory::videos_ = nullptr;

} // namespace

TEST_F(UnitMemory, AUnitWhoseVideoIsNotShownCostsLittle) {
    std::vector<double> rss{rss_mib()};
    for (const QString &video : *videos_) {
        add_unit(video);
        rss.push_back(rss_mib());
    }
    ASSERT_EQ(w->unit_order.size(), kUnits);
    std::printf("resident size with 0..%d units, MiB:", kUnits);
    for (double r : rss) std::printf(" %.0f", r);
    std::printf("\n");
    // From the fourth unit on, a unit adds its rows and little else: the
    // earlier units' videos are not on screen (a unit that kept its decoder
    // and frames added 15 to 45 MiB each time, a second decoder opened for
    // each file left 2 to 4 MiB of its frames free in the heap). The heap
    // the player's pipeline frees comes and goes by a few MiB from one unit
    // to the next (up one step, down the next), and on a loaded machine once
    // in a while jumps by tens of MiB and stays. So the figure is the median
    // of the growth per unit over every stretch of four units from the third
    // on: the stretch evens out the up and down, the median passes over a
    // jump, and a unit that keeps something raises every stretch.
    constexpr int kStretch = 4;
    std::vector<double> stretches;
    for (int unit = 3; unit + kStretch <= kUnits; ++unit)
        stretches.push_back((rss[unit + kStretch] - rss[unit]) / kStretch);
    std::sort(stretches.begin(), stretches.end());
    const double per_unit = stretches.size() % 2 ? stretches[stretches.size() / 2]
                                                 : (stretches[stretches.size() / 2 - 1] + stretches[stretches.size() / 2]) / 2;
    std::printf("median growth from the third unit on, over stretches of %d units: %.2f MiB per unit\n", kStretch,
                per_unit);
    EXPECT_LE(per_unit, 2.0) << "MiB per unit from the third to the last";
}
