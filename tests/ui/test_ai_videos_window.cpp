// The AI video list and the face-mosaic launch through the window: add,
// check, sort and delete through the prompter, videos in use kept, the
// mosaic's guard paths, its progress figure, and the copies a cancelled or
// failed run still lists, each once. The mosaic worker runs on its thread
// through the runner seam, so no test depends on the real detector.
#include "app/controllers/ai_controller.h"
#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/ui/ai_data_tables.h"
#include "app/vidwork/face_mosaic.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <mutex>
#include <gtest/gtest.h>

using qor::vidwork::FaceMosaicWorker;

namespace {

class AiVideosWindow : public qortest::WindowTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        const QString first = dir_->filePath("clip.mp4");
        if (!qortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=1", "-pix_fmt", "yuv420p", first}))
            return;
        for (const char *name : {"b.mp4", "A.mp4", "c.mp4", "d.mp4"}) QFile::copy(first, dir_->filePath(name));
    }
    static void TearDownTestSuite() { delete dir_; }
    static QString video(const char *name) { return dir_->filePath(QString::fromLatin1(name)); }

    void SetUp() override {
        ASSERT_TRUE(QFileInfo::exists(video("d.mp4")));
        openWindow();
        settle();
        ai = w->ai_controller;
        w->ensure_ai_hidden_panels();
        table = ai->get_video_table();
        ASSERT_TRUE(table);
    }
    void TearDown() override {
        // A run left by a failed check must end before the window goes.
        if (w->face_mosaic_job) w->face_mosaic_job->cancel();
        QOR_WAIT_VERIFY(!w->ai_controller->has_running_jobs(), 30000);
        WindowTest::TearDown();
    }
    void check_row(int row) {
        table->data_model()->setData(table->data_model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    }
    QStringList titles() const {
        QStringList out;
        for (const auto &a : prompter->asked) out << a.title;
        return out;
    }
    // Three videos on the list, the ones named checked.
    void list_videos(const QStringList &names, const QStringList &checked) {
        w->ai_video_paths.clear();
        for (const QString &n : names) w->ai_video_paths << video(n.toLatin1().constData());
        ai->refresh_video_table();
        for (int r = 0; r < names.size(); ++r)
            if (checked.contains(names.at(r))) check_row(r);
    }
    // Answers the mode question with the button of that text (none: closed).
    void answer_mode(const QString &button) {
        prompter->onDialog = [button](QDialog *d) {
            auto *box = qobject_cast<QMessageBox *>(d);
            ASSERT_TRUE(box);
            for (QAbstractButton *b : box->buttons())
                if (b->text() == button) b->click();
        };
    }

    static inline QTemporaryDir *dir_ = nullptr;
    AIController *ai = nullptr;
    AIDataTableView *table = nullptr;
};

TEST_F(AiVideosWindow, AddCheckSortAndRebuildKeepMarksByPath) {
    prompter->files.push_back({video("c.mp4"), QStringLiteral("  "), video("c.mp4") + QStringLiteral(" "), video("b.mp4")});
    w->add_ai_video_paths();
    ASSERT_EQ(prompter->asked.front().kind, QStringLiteral("openMany"));
    EXPECT_EQ(prompter->asked.front().title, QStringLiteral("Select one video file to open"));
    EXPECT_EQ(w->ai_video_paths, (QStringList{video("c.mp4"), video("b.mp4")}));
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_TRUE(ai->get_checked_video_paths().isEmpty());  // new videos arrive unchecked
    EXPECT_TRUE(w->project_dirty);

    // Adding a listed video appends nothing; a new one arrives after it.
    w->add_ai_videos_from_paths({video("A.mp4"), video("b.mp4")});
    EXPECT_EQ(w->ai_video_paths, (QStringList{video("c.mp4"), video("b.mp4"), video("A.mp4")}));
    check_row(1);
    ai->refresh_video_table();
    EXPECT_EQ(ai->get_checked_video_paths(), QStringList{video("b.mp4")});

    const size_t undo_before = w->undo_history->undo_stack().size();
    w->sort_ai_videos();
    EXPECT_EQ(w->ai_video_paths, (QStringList{video("A.mp4"), video("b.mp4"), video("c.mp4")}));
    EXPECT_EQ(ai->get_checked_video_paths(), QStringList{video("b.mp4")});
    EXPECT_EQ(w->undo_history->undo_stack().size(), undo_before + 1);
    w->sort_ai_videos();  // already in order: no second undo point
    EXPECT_EQ(w->undo_history->undo_stack().size(), undo_before + 1);

    w->toggle_all_ai_video_checks();
    EXPECT_EQ(ai->get_checked_video_paths().size(), 3);
    w->toggle_all_ai_video_checks();
    EXPECT_TRUE(ai->get_checked_video_paths().isEmpty());
    // A path that leaves the list loses its mark.
    check_row(2);
    w->ai_video_paths.removeLast();
    ai->refresh_video_table();
    w->ai_video_paths << video("c.mp4");
    ai->refresh_video_table();
    EXPECT_TRUE(ai->get_checked_video_paths().isEmpty());
}

TEST_F(AiVideosWindow, VideosInUseAreNeverDeleted) {
    const QVariantMap used{{QStringLiteral("video_path"), video("A.mp4")}};
    w->ai_unit_ranges.insert(QStringLiteral("U"), QVariantList{used});
    list_videos({"A.mp4", "b.mp4", "c.mp4"}, {"A.mp4"});
    w->delete_selected_ai_video_paths();
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Cannot Delete Video"));
    EXPECT_TRUE(prompter->asked.back().text.endsWith(QStringLiteral(":\n• A.mp4")));
    EXPECT_EQ(w->ai_video_paths.size(), 3);

    // One in use and two free: the question names the skipped one; No keeps all.
    check_row(1);
    check_row(2);
    prompter->buttons.push_back(QMessageBox::No);
    w->delete_selected_ai_video_paths();
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Delete Video"));
    EXPECT_EQ(prompter->asked.back().text,
              QStringLiteral("Remove the following 2 video(s) from the list?\n• b.mp4\n• c.mp4\n\n"
                             "(In use, will be skipped:\n• A.mp4)"));
    EXPECT_EQ(w->ai_video_paths.size(), 3);
    prompter->buttons.push_back(QMessageBox::Yes);
    w->delete_selected_ai_video_paths();
    EXPECT_EQ(w->ai_video_paths, QStringList{video("A.mp4")});
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_TRUE(QFileInfo::exists(video("b.mp4")));  // only the list changes

    // Without marks the current row is taken; the list never loses a used video.
    w->ai_unit_ranges.clear();
    list_videos({"A.mp4", "b.mp4", "c.mp4"}, {});
    ai->set_all_video_checks(false);  // A.mp4 kept its mark by path
    table->setCurrentCell(2, 0);
    prompter->buttons.push_back(QMessageBox::Yes);
    w->delete_selected_ai_video_paths();
    EXPECT_EQ(w->ai_video_paths, (QStringList{video("A.mp4"), video("b.mp4")}));
    EXPECT_EQ(table->currentRow(), 1);  // the new last row
}

TEST_F(AiVideosWindow, MosaicGuardPathsStartNothing) {
    const auto nothing_started = [this] {
        return !w->face_mosaic_job && !w->face_mosaic_worker && prompter->progress.empty();
    };
    list_videos({"b.mp4", "c.mp4"}, {});
    w->start_face_mosaic();
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("Check at least one video first."));
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Face Mosaic"));
    EXPECT_TRUE(nothing_started());

    check_row(1);
    const QString missing = dirs.root.filePath("models/face_detection_yunet_2023mar.onnx");
    ai->face_mosaic_model_locator = [missing] { return missing; };
    w->start_face_mosaic();
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("Face detection model not found:\n") + missing);
    EXPECT_TRUE(nothing_started());

    // The mode question closed with its window button.
    ai->face_mosaic_model_locator = {};
    w->start_face_mosaic();
    EXPECT_EQ(prompter->asked.back().kind, QStringLiteral("dialog"));
    EXPECT_TRUE(nothing_started());
}

// The run is a job of the program's runner with its progress dialog: a
// Cancel there ends the job and lists only the copies already made.
TEST_F(AiVideosWindow, MosaicProgressAndACancelListOnlyFinishedCopies) {
    list_videos({"A.mp4", "b.mp4", "c.mp4", "d.mp4"}, {"A.mp4", "b.mp4", "c.mp4", "d.mp4"});
    const QString first_copy = video("A_mosaic.mp4");
    std::atomic<bool> ran_off_gui{false};
    QThread *gui = QThread::currentThread();
    QStringList jobs_run;
    std::mutex jobs_mutex;
    qor::BackgroundJob::set_worker_probe([&](const QString &name) {
        std::lock_guard<std::mutex> lock(jobs_mutex);
        jobs_run << name;
    });
    // The worker reports the first copy and the second video half done,
    // then waits for the cancel and reports what it finished.
    ai->face_mosaic_runner = [&, first_copy](FaceMosaicWorker &worker) {
        ran_off_gui = QThread::currentThread() != gui;
        emit worker.progress(1, 4, 100);
        emit worker.progress(2, 4, 50);
        QDeadlineTimer limit(30000);
        while (!worker.is_cancelled() && !limit.hasExpired()) QThread::msleep(5);
        emit worker.finished({first_copy});
    };
    answer_mode(QStringLiteral("Best Size"));
    w->start_face_mosaic();
    QPointer<qor::BackgroundJob> job = w->face_mosaic_job;
    ASSERT_TRUE(job);
    QSignalSpy delivered(job.data(), &qor::BackgroundJob::finishedDelivered);
    auto *worker = qobject_cast<FaceMosaicWorker *>(w->face_mosaic_worker);
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->mode, QStringLiteral("size"));
    EXPECT_EQ(worker->video_paths.size(), 4);
    ASSERT_EQ(prompter->progress.size(), 1u);
    auto &dialog = prompter->progress.front();
    EXPECT_EQ(dialog.title, QStringLiteral("Face Mosaic"));
    EXPECT_TRUE(dialog.cancellable);
    QOR_WAIT_VERIFY(!dialog.updates.empty() && dialog.updates.back().first == 37, 30000);
    EXPECT_EQ(dialog.updates.back().second, QStringLiteral("Processing 2/4: b.mp4"));
    EXPECT_TRUE(ran_off_gui);

    const size_t asked = prompter->asked.size();
    w->start_face_mosaic();  // a second press while the run is active
    EXPECT_EQ(prompter->asked.size(), asked);

    ASSERT_TRUE(dialog.cancel());
    QOR_WAIT_VERIFY(!w->face_mosaic_job && !w->face_mosaic_worker && !w->ai_controller->has_running_jobs(), 30000);
    qor::BackgroundJob::set_worker_probe({});
    EXPECT_EQ(delivered.count(), 1);
    EXPECT_EQ(jobs_run.count(QStringLiteral("face_mosaic")), 1); // other jobs of the window may run beside it
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("Created 1 mosaic video(s)."));
    EXPECT_EQ(w->ai_video_paths.count(first_copy), 1);
    EXPECT_EQ(w->ai_video_paths.size(), 5);
    EXPECT_EQ(table->currentRow(), 4);
}

TEST_F(AiVideosWindow, AFailedRunStillListsItsFinishedCopiesOnce) {
    list_videos({"A.mp4", "b.mp4"}, {"A.mp4", "b.mp4"});
    const QString copy = video("A_mosaic.mp4");
    // As the worker does: the error of the second video, then the copy made before it.
    ai->face_mosaic_runner = [copy](FaceMosaicWorker &worker) {
        worker.used_fallback = true;
        emit worker.error(QStringLiteral("b.mp4: broken"));
        emit worker.finished({copy});
    };
    w->ai_video_paths << copy;  // already listed from an earlier run
    ai->refresh_video_table();
    answer_mode(QStringLiteral("Best Quality"));
    w->start_face_mosaic();
    QOR_WAIT_VERIFY(!w->face_mosaic_job, 30000);
    const QStringList t = titles();
    ASSERT_GE(prompter->asked.size(), 3u);
    EXPECT_EQ(prompter->asked[prompter->asked.size() - 2].text, QStringLiteral("Face mosaic failed: b.mp4: broken"));
    EXPECT_TRUE(prompter->asked.back().text.startsWith(
        QStringLiteral("Created 1 mosaic video(s).\n\nThe high-efficiency encoder (ffmpeg) was not found")));
    EXPECT_EQ(w->ai_video_paths.count(copy), 1);
    EXPECT_EQ(prompter->progressOpen(), 0);
}

} // namespace
