// The video workflow on a scripted player (loading, labels, transport, volume
// and mute, replace video, badge) and, for the parts that depend on the real
// backend, on the real player.
#include "app/i18n.h"
#include "app/media_player.h"
#include "app/media_player_fake.h"
#include "app/models/unit_store.h"
#include "app/controllers/video_service.h"
#include "app/vidwork/display_size.h"
#include "app/ui/prompter.h"
#include "app/ui/ui_scale.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

using namespace qor;

namespace {

// The window's video area, the document and a recorder of the window
// operations the service sets off.
struct Bench {
    // Members are destroyed in reverse order, so the folder declared first goes last: the service
    // and the player are gone before the files they had open are removed.
    QTemporaryDir dir;
    QWidget window;
    QWidget *container = new QWidget(&window);
    QGraphicsScene *scene = new QGraphicsScene(&window);
    QGraphicsView *gv = new QGraphicsView(scene, container);
    // It has no parent here; adding it to the scene in the constructor hands its ownership over,
    // and the scene itself belongs to the window.
    QGraphicsVideoItem *item = new QGraphicsVideoItem;
    QLabel *still = new QLabel(container);
    QLabel *drop = new QLabel(container);
    QLabel *placeholder = new QLabel(container);
    QLabel *badge = new QLabel(container);
    QSlider *bar = new QSlider(Qt::Horizontal, &window);
    QSlider *vol = new QSlider(Qt::Horizontal, &window);
    QPushButton *play = new QPushButton(&window);
    QPushButton *mute = new QPushButton(&window);
    QLabel *state = new QLabel(&window);
    QLabel *playtime = new QLabel(&window);
    QLabel *playlist = new QLabel(&window);
    QWidget *table = new QWidget(&window);

    UnitStore store;
    ScriptedPrompter prompter;
    // Stays null on a bench with the real player, where a test has to look at mp->player instead.
    FakeMediaPlayerBackend *fake = nullptr;
    // Declared before svc because the service holds a plain pointer to it: svc is destroyed first,
    // while the player is still there.
    std::unique_ptr<CMultiMedia> mp;
    std::unique_ptr<VideoWorkflowService> svc;
    // The hooks append here in the order they fire, an argument following the colon, as in
    // "undo:project" or "label:unit1".
    QStringList calls;
    bool initializing = false;

    // The window's own fields.
    double td = 0;
    // The service works on these fields through the pointers handed over in host.fields, so a test
    // can read its state or set it up directly. td counts seconds, current_pos milliseconds.
    QString duration = QStringLiteral("0:00:00.00");
    qint64 current_pos = 0;
    bool video_loading = false, pending_first = false, pending_fit = false;
    // The position in milliseconds that a preview is still waiting to show; without a value no
    // preview is pending. Position 0 is therefore a valid request and not the same as none.
    std::optional<qint64> pending_preview;
    double rotation = 0;
    int last_volume = 50;

    // A scripted player by default; the real one on the video item when asked.
    explicit Bench(bool real_player = false) {
        auto *layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(gv);
        scene->addItem(item);
        // The picture is stretched to whatever size the item has, so the item's size alone decides
        // the shape. A wrong size would show as distortion and not as an extra margin.
        item->setAspectRatioMode(Qt::IgnoreAspectRatio);
        still->hide();
        badge->hide();
        vol->setRange(0, 100);
        vol->setValue(50);
        // Fixed sizes give the video area an extent even in the tests that do not show the window.
        window.resize(640, 400);
        container->resize(640, 360);

        if (!real_player) {
            // The duration is in milliseconds: 65432 reads as 0:01:05.43 in the labels. With
            // manual_loading set, a load stays unfinished until finish_loading(), which lets a
            // test look at the state in between.
            fake = new FakeMediaPlayerBackend(65432);
            fake->manual_loading = true;
        }
        CMultiMedia::Receivers r;
        // The receivers look svc up when they run, not when they are made. The player has to exist
        // before the service, which takes it through the host, so they are meant for events that
        // come after the constructor.
        r.state = [this](const QString &s) { svc->update_state(s); };
        r.duration = [this](qint64 d) { svc->update_bar(d); };
        r.position = [this](qint64 p) { svc->update_position(p); };
        r.media_status = [this](QMediaPlayer::MediaStatus s) { svc->handle_media_status(s); };
        mp = std::make_unique<CMultiMedia>(nullptr, item, r, fake);
        // As the window: the picture's size stands in until the file's is read.
        QObject::connect(item, &QGraphicsVideoItem::nativeSizeChanged, &window,
                         [this](const QSizeF &size) { svc->apply_native_size(size); });

        VideoServiceHost host;
        host.mp = mp.get();
        host.store = &store;
        host.prompter = &prompter;
        host.dialog_parent = &window;
        host.video_item = item;
        host.gv = gv;
        host.video_container = container;
        host.preview_frame_overlay = still;
        host.drop_overlay = drop;
        host.video_placeholder = placeholder;
        host.video_unit_overlay = badge;
        host.bar = bar;
        host.vol = vol;
        host.btn_play = play;
        host.btn_mute = mute;
        host.state = state;
        host.playtime = playtime;
        host.lbl_playlist = playlist;
        host.work_table = table;
        // These are matched by position. Several neighbours share a type, such as the loading and
        // first-frame flags, so a swapped pair would still compile and make the tests read the
        // wrong field.
        host.fields = {&td, &duration, &current_pos, &video_loading, &pending_first, &pending_preview,
                       &pending_fit, nullptr, &rotation, &last_volume};
        // The recorder keeps the pointer and does not copy the text, so it has to be given a
        // string literal, which outlives the bench.
        auto rec = [this](const char *name) { return [this, name] { calls << QLatin1String(name); }; };
        host.hooks.save_undo_state = [this](const QString &scope) { calls << QStringLiteral("undo:") + scope; };
        host.hooks.invalidate_lob_cache = [this](const QString &u) { calls << QStringLiteral("lob_cache:") + u; };
        host.hooks.refresh_unit_video_label = [this](const QString &u) { calls << QStringLiteral("label:") + u; };
        host.hooks.schedule_lob_refresh = rec("lob_refresh");
        host.hooks.refresh_ai_after_load = rec("ai_after_load");
        host.hooks.save_app_settings = rec("save_settings");
        host.hooks.update_table_for_video_duration = rec("table_duration");
        // Read at the time of the call, so a test can switch initializing on after the service is
        // built.
        host.hooks.is_initializing = [this] { return initializing; };
        // The scripted player's files hold plain text that no decoder could read, so the check of
        // the pictures is hooked in for the real player alone.
        if (real_player) host.hooks.check_pictures = &vidwork::check_pictures;
        svc = std::make_unique<VideoWorkflowService>(host);
    }
    QString file(const QString &name) {
        const QString path = dir.filePath(name);
        // Written on first use only: asking for the same name again gives the same path and leaves
        // the file as it is.
        if (!QFileInfo::exists(path)) qortest::writeFile(path, "not decoded by the scripted player");
        return path;
    }
    // An unset field counts as false, so a test expecting false accepts both.
    bool persist() const { return svc->fields().current_video_persist_assignment && *svc->fields().current_video_persist_assignment; }
    // Matches the whole entry, argument included: "label" would not count "label:unit1".
    int count(const QString &call) const { return static_cast<int>(calls.count(call)); }
};

TEST(VideoService, AssignmentLoadShowsTheFirstFrame) {
    Bench b;
    b.store.current_unit = QStringLiteral("unit1");
    // Indexing creates the entry: the unit exists but has no rows yet. The row that brings in the
    // last-row rule is added at the end.
    b.store.units[QStringLiteral("unit1")];
    const QString a = b.file(QStringLiteral("a.mp4"));

    // Returns true as soon as the file is taken on. Loading is still held back, so the checks down
    // to finish_loading() see the loading state, with the assignment already stored.
    ASSERT_TRUE(b.svc->load_video(a, true));
    EXPECT_EQ(b.count(QStringLiteral("undo:project")), 1);
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), a);
    EXPECT_EQ(b.count(QStringLiteral("lob_cache:unit1")), 1);
    EXPECT_EQ(b.count(QStringLiteral("label:unit1")), 1);
    EXPECT_EQ(b.count(QStringLiteral("lob_refresh")), 1);
    EXPECT_EQ(b.playlist->text(), a);
    EXPECT_TRUE(b.persist());
    EXPECT_FALSE(b.badge->isHidden());
    EXPECT_EQ(b.badge->text(), QStringLiteral("unit1"));
    // Scaled like the interface, so the expectation holds at other scale factors too.
    EXPECT_EQ(b.badge->pos(), QPoint(scale_px(8), scale_px(8)));
    EXPECT_TRUE(b.video_loading);
    EXPECT_TRUE(b.pending_first);
    EXPECT_FALSE(b.pending_fit) << "the view, which has its size, is fitted at once";
    EXPECT_EQ(b.table->styleSheet(), QStringLiteral("QTableWidget{ background-image: url(); }"));

    b.fake->finish_loading();  // duration 65432 ms, then loaded
    EXPECT_FALSE(b.video_loading);
    EXPECT_FALSE(b.pending_first);
    EXPECT_EQ(b.fake->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(b.fake->seeks.back(), 0);
    // 65432 ms is 1 min 5.432 s, written to hundredths. td keeps the full 65.432.
    EXPECT_EQ(b.duration, QStringLiteral("0:01:05.43"));
    EXPECT_DOUBLE_EQ(b.td, 65.432);
    EXPECT_EQ(b.bar->maximum(), 65432);
    // A tenth of the duration in whole milliseconds: 65432 / 10 = 6543.
    EXPECT_EQ(b.bar->singleStep(), 6543);
    EXPECT_EQ(b.bar->pageStep(), 6543);
    EXPECT_EQ(b.playtime->text(), QStringLiteral("0:00:00.00 / 0:01:05.43"));
    // qWaitFor keeps the event loop turning and returns once the condition holds; the 20 s are a
    // limit for slow machines, not a delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.count(QStringLiteral("ai_after_load")) == 1; }, 20000));

    // The same file again: no undo point, no reopening, the frame at 0 at once.
    b.mp->step_frame(10);
    // Counted after the step away from the start, so the 0 found below has to come from a new
    // seek, and an unchanged count shows the file was not opened again.
    const int sources = b.fake->source_calls;
    ASSERT_TRUE(b.svc->load_video(a, true));
    EXPECT_EQ(b.count(QStringLiteral("undo:project")), 1);
    EXPECT_EQ(b.fake->source_calls, sources);
    EXPECT_EQ(b.fake->seeks.back(), 0);
    EXPECT_FALSE(b.video_loading);
    EXPECT_EQ(b.count(QStringLiteral("lob_cache:unit1")), 1);

    // Another file: one more undo point; a load without undo records none.
    ASSERT_TRUE(b.svc->load_video(b.file(QStringLiteral("b.mp4")), true));
    EXPECT_EQ(b.count(QStringLiteral("undo:project")), 2);
    ASSERT_TRUE(b.svc->load_video(b.file(QStringLiteral("c.mp4"))));
    EXPECT_EQ(b.count(QStringLiteral("undo:project")), 2);

    // With rows, a known duration re-applies the last-row rule on the next turn.
    b.store.units[QStringLiteral("unit1")].push_back(WorkRow{});
    // c.mp4, opened last, is still waiting to load. Its duration arrives while the unit has a row,
    // unlike the first time.
    b.fake->finish_loading();
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.count(QStringLiteral("table_duration")) == 1; }, 20000));
}

TEST(VideoService, PreviewLoadKeepsTheAssignment) {
    // The two ways a preview's wait can end: by a picture that arrives, or by the buffered status
    // when no pictures are delivered.
    for (bool frames : {true, false}) {
        Bench b;
        b.fake->emit_frames = frames;
        b.store.current_unit = QStringLiteral("unit1");
        const QString a = b.file(QStringLiteral("a.mp4"));
        // Put straight into the store, without a load, so no undo entry or label call from it can
        // blur the counts below.
        b.store.Video_paths[QStringLiteral("unit1")] = a;
        b.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.window));

        const QString p = b.file(QStringLiteral("side view.cam2.mp4"));
        ASSERT_TRUE(b.svc->load_video_preview(p, 1500));
        EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), a);
        EXPECT_FALSE(b.persist());
        // Only the last suffix is dropped: "side view.cam2.mp4" becomes "side view.cam2", not
        // "side view".
        EXPECT_EQ(b.badge->text(), QStringLiteral("side view.cam2"));
        EXPECT_FALSE(b.still->isHidden()) << "the view's picture stands in while loading";
        ASSERT_TRUE(b.pending_preview.has_value());
        EXPECT_EQ(*b.pending_preview, 1500);
        // The position is set to the target at once, before the player has loaded or moved.
        EXPECT_EQ(b.current_pos, 1500);
        EXPECT_EQ(b.count(QStringLiteral("undo:project")), 0);

        b.fake->finish_loading();
        // The seek can only follow the load, so it is waited for. The test for an empty list comes
        // first because back() on an empty list is undefined.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !b.fake->seeks.empty() && b.fake->seeks.back() == 1500; }, 20000));
        EXPECT_EQ(b.fake->playbackState(), QMediaPlayer::PausedState);
        auto done = [&] { return !b.pending_preview.has_value() && b.still->isHidden(); };
        if (frames) {
            // A paused GStreamer player reports no buffering: the picture ends the wait.
            EXPECT_TRUE(QTest::qWaitFor(done, 20000));
        } else {
            // Nothing but the buffered status ends the wait.
            QTest::qWait(50);
            // The event loop has just run for 50 ms with the seek already made, so a wait that
            // ended on the seek alone would show here.
            EXPECT_TRUE(b.pending_preview.has_value());
            EXPECT_FALSE(b.still->isHidden());
            b.fake->emit_status(QMediaPlayer::BufferedMedia);
            EXPECT_TRUE(QTest::qWaitFor(done, 20000));
        }
        EXPECT_EQ(b.playtime->text(), QStringLiteral("0:00:01.50 / 0:01:05.43"));
        EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), a);
    }
}

TEST(VideoService, MissingAndBrokenFiles) {
    Bench b;
    b.store.current_unit = QStringLiteral("unit1");
    const QString good = b.file(QStringLiteral("good.mp4"));
    b.store.Video_paths[QStringLiteral("unit1")] = good;

    const QString missing = b.dir.filePath(QStringLiteral("gone.mp4"));
    // The file is looked for before anything changes: no undo point, no hook call, and the unit
    // keeps good.mp4.
    EXPECT_FALSE(b.svc->load_video(missing, true));
    ASSERT_EQ(b.prompter.asked.size(), 1u);
    EXPECT_EQ(b.prompter.asked[0].title, QStringLiteral("Video Error"));
    EXPECT_EQ(b.prompter.asked[0].text, QStringLiteral("File does not exist:\n") + missing);
    EXPECT_EQ(b.prompter.asked[0].icon, Prompter::Icon::Warning);
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), good);
    EXPECT_TRUE(b.calls.isEmpty());
    // A blank path is refused without a box, which is why the count of boxes stays at 1.
    EXPECT_FALSE(b.svc->load_video(QStringLiteral("   ")));
    EXPECT_EQ(b.prompter.asked.size(), 1u);

    // A file the player cannot play: the warning after 500 ms, the assignment emptied.
    b.fake->manual_loading = false;
    // Given by bare name, though load_video receives full paths.
    b.fake->failing_files << QStringLiteral("bad.mp4") << QStringLiteral("bad2.mp4");
    const QString bad = b.file(QStringLiteral("bad.mp4"));
    QElapsedTimer waited;
    waited.start();
    // True even for a file that will not play: the failure is only known later, so the assignment
    // is stored first and withdrawn by the delayed check.
    ASSERT_TRUE(b.svc->load_video(bad));
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), bad);
    QTest::qWait(300);
    // No warning before the check is due (meaningful only when the wait itself
    // stayed short of it on a loaded machine).
    if (waited.elapsed() < 450) EXPECT_EQ(b.prompter.asked.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.prompter.asked.size() == 2u; }, 20000));
    EXPECT_EQ(b.prompter.asked[1].title, QStringLiteral("Video Error"));
    EXPECT_EQ(b.prompter.asked[1].text, QStringLiteral("Video file error: cannot play this file.\n") + bad);
    // value() gives an empty string for a missing key as well, so this holds whether the entry is
    // blanked or removed.
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), QString());
    EXPECT_FALSE(b.video_loading);
    EXPECT_FALSE(b.pending_first);
    // One call for the assignment and one for taking it back, at the least.
    EXPECT_GE(b.count(QStringLiteral("label:unit1")), 2);

    // Switching units before the check: the other unit keeps its own video.
    const QString bad2 = b.file(QStringLiteral("bad2.mp4"));
    ASSERT_TRUE(b.svc->load_video(bad2));
    // No events are processed between the load and this switch, so the check is certain to find
    // unit2 current. It must not empty the video of whichever unit happens to be current by then.
    b.store.current_unit = QStringLiteral("unit2");
    b.store.Video_paths[QStringLiteral("unit2")] = good;
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.prompter.asked.size() == 3u; }, 20000));
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit2")), good);

    // A preview that cannot play: only the warning.
    b.store.current_unit = QStringLiteral("unit1");
    // unit1 lost its file in the first failure above, so it is given one again; otherwise the
    // check below would prove nothing.
    b.store.Video_paths[QStringLiteral("unit1")] = good;
    ASSERT_TRUE(b.svc->load_video_preview(bad, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.prompter.asked.size() == 4u; }, 20000));
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), good);
    // The still picture that covers a loading preview has to go on failure too, or it would hide
    // the video area for good.
    EXPECT_TRUE(b.still->isHidden());
}

// The error boxes of adding a video speak the user's language.
TEST(VideoService, ErrorBoxesFollowTheLanguage) {
    struct Case {
        QString language, title, missing, cannot_play;
    };
    const Case cases[] = {
        {i18n::kKorean, QStringLiteral("영상 오류"), QStringLiteral("파일이 존재하지 않습니다:\n"),
         QStringLiteral("영상 파일 오류: 이 파일을 재생할 수 없습니다.\n")},
        {i18n::kChinese, QStringLiteral("视频错误"), QStringLiteral("文件不存在：\n"),
         QStringLiteral("视频文件错误：无法播放此文件。\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        // Set before the bench is built, so everything created in this round sees the language.
        i18n::set_language(c.language);
        Bench b;
        b.store.current_unit = QStringLiteral("unit1");
        const QString missing = b.dir.filePath(QStringLiteral("gone.mp4"));
        EXPECT_FALSE(b.svc->load_video(missing, true));
        ASSERT_EQ(b.prompter.asked.size(), 1u);
        EXPECT_EQ(b.prompter.asked[0].title, c.title);
        // The path follows the translated words unchanged; the line break belongs to the
        // translated text.
        EXPECT_EQ(b.prompter.asked[0].text, c.missing + missing);
        b.fake->manual_loading = false;
        b.fake->failing_files << QStringLiteral("bad.mp4");
        const QString bad = b.file(QStringLiteral("bad.mp4"));
        ASSERT_TRUE(b.svc->load_video(bad));
        ASSERT_TRUE(QTest::qWaitFor([&] { return b.prompter.asked.size() == 2u; }, 20000));
        EXPECT_EQ(b.prompter.asked[1].title, c.title);
        EXPECT_EQ(b.prompter.asked[1].text, c.cannot_play + bad);
    }
    // The language outlives the bench, and other tests compare English texts.
    i18n::set_language(i18n::kEnglish);
}

// GStreamer fails a stream when a busy window does not take a picture in
// time. A file that has shown pictures comes back quietly on the frame it
// showed, with its assignment kept, a few times in a row; a failure after
// that stands as any other error does.
TEST(VideoService, StreamFailureAfterAPictureReopensOnTheSameFrame) {
    Bench b;
    b.store.current_unit = QStringLiteral("unit1");
    const QString clip = b.file(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(b.svc->load_video(clip, true));
    b.fake->finish_loading();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.count(QStringLiteral("ai_after_load")) == 1; }, 20000));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // the first frame's own seeks
    b.fake->manual_loading = false;  // a reopened file is loaded at once
    // step_frame returns the target in milliseconds. At 30 frames a second, frame 10 starts at 10
    // * 33.33 = 333.
    ASSERT_EQ(b.mp->step_frame(10), 333);
    const auto fail_and_come_back = [&](qint64 at) {
        // A reopening is seen as two further source calls. The source count alone would be met too
        // early, so the wait also asks for the loaded status, the position, no seek under way and
        // the service's own position.
        const int sources = b.fake->source_calls;
        b.fake->fail_stream();
        return QTest::qWaitFor(
            [&] {
                return b.fake->source_calls == sources + 2 && b.fake->mediaStatus() == QMediaPlayer::LoadedMedia &&
                       b.fake->position() == at && !b.mp->step_seek_in_flight && b.current_pos == at;
            },
            20000);
    };

    ASSERT_TRUE(fail_and_come_back(333));
    // The load's check finds nothing wrong: no box, the unit keeps its file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.svc->checked_load_generation() == b.mp->load_generation; }, 20000));
    // Asserted only after the check of this load has run; before that, the list would be empty
    // whatever the check was going to say.
    EXPECT_TRUE(b.prompter.asked.empty());
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), clip);
    EXPECT_EQ(b.fake->source().toLocalFile(), clip);
    EXPECT_EQ(b.fake->error(), QMediaPlayer::NoError);
    // The player's error text must not reach the status label when the recovery succeeds.
    EXPECT_NE(b.state->text(), QStringLiteral("Internal data stream error."));
    EXPECT_FALSE(b.mp->load_failed(b.mp->load_generation));

    // Failing while a step's picture is on its way, with or without steps
    // gathered behind it, it comes back where the steps lead.
    for (const auto &[steps, lead_to] : {std::pair{std::vector<int>{2}, qint64{400}},
                                         std::pair{std::vector<int>{1, 1}, qint64{467}}}) {
        // Deferred seeks keep the step's picture on its way when the stream fails. From frame 10,
        // a step of 2 leads to frame 12, at 400 ms; from there, two steps of 1 lead to frame 14,
        // at 466.67, rounded to 467.
        b.fake->defer_seeks = true;
        for (int n : steps) b.mp->step_frame(n);
        b.fake->defer_seeks = false;
        ASSERT_TRUE(fail_and_come_back(lead_to)) << "position " << b.fake->position();
    }

    // A picture the user asked for since shows the stream working: the count
    // starts again.
    ASSERT_EQ(b.mp->step_frame(1), 500);
    // Frame 15 starts at 500 ms. The picture has to arrive, not just be asked for: otherwise the
    // three recoveries above could use up part of the allowance the next loop needs in full.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.current_pos == 500 && !b.mp->step_seek_in_flight; }, 20000));
    for (int n = 0; n < CMultiMedia::kMaxStreamRecoveries; ++n) ASSERT_TRUE(fail_and_come_back(500)) << n;

    // Once more without a picture asked for in between: the error as ever.
    const int sources = b.fake->source_calls;
    b.fake->fail_stream();
    // A few turns of the event loop give a reopening the chance to start; the unchanged source
    // count then shows that none did.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(b.fake->source_calls, sources);
    EXPECT_EQ(b.state->text(), QStringLiteral("Internal data stream error."));
    EXPECT_TRUE(b.mp->load_failed(b.mp->load_generation));
    // The error now stands, yet the unit keeps its file, unlike a file that could not be played
    // from the start.
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), clip);
}

TEST(VideoService, LabelsAndState) {
    Bench b;
    // A tenth of 0 would be a step of 0, with which the slider could not be moved by key or wheel;
    // the step stays at 1.
    b.svc->update_bar(0);
    EXPECT_EQ(b.bar->singleStep(), 1);
    EXPECT_EQ(b.duration, QStringLiteral("0:00:00.00"));
    // 3723450 ms = 1 h (3600000) + 2 min (120000) + 3.45 s.
    b.svc->update_bar(3723450);
    EXPECT_EQ(b.duration, QStringLiteral("1:02:03.45"));
    b.svc->update_position(1239);
    EXPECT_EQ(b.current_pos, 1239);
    EXPECT_EQ(b.bar->value(), 1239);
    // Rounded to the nearest hundredth, not cut off: 1239 ms reads 1.24.
    EXPECT_EQ(b.playtime->text(), QStringLiteral("0:00:01.24 / 1:02:03.45"));
    // The length is written as positions are: the last frame of a 9.994 s
    // file never reads past it.
    b.svc->update_bar(9994);
    b.svc->update_position(9980);
    EXPECT_EQ(b.playtime->text(), QStringLiteral("0:00:09.98 / 0:00:09.99"));

    b.svc->update_state(QStringLiteral("Playing"));
    EXPECT_EQ(b.state->text(), QStringLiteral("Playing"));
    // The button shows what a press will do, not the present state: bars for pause while playing,
    // a triangle while paused.
    EXPECT_EQ(b.play->text(), QStringLiteral("\u275A\u275A"));
    b.svc->update_state(QStringLiteral("Paused"));
    EXPECT_EQ(b.play->text(), QStringLiteral("\u25B6"));
    // A text that is no known state, such as a player's error message, goes to the label as it is.
    b.svc->update_state(QStringLiteral("Could not determine type of stream."));
    EXPECT_EQ(b.state->text(), QStringLiteral("Could not determine type of stream."));
}

TEST(VideoService, TransportAndSeeks) {
    Bench b;
    b.store.current_unit = QStringLiteral("unit1");
    b.svc->toggle_playback();  // nothing open
    EXPECT_EQ(b.fake->play_calls, 0);
    ASSERT_TRUE(b.svc->load_video(b.file(QStringLiteral("a.mp4"))));
    b.fake->finish_loading();

    b.svc->toggle_playback();
    EXPECT_EQ(b.fake->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(b.play->text(), QStringLiteral("\u275A\u275A"));
    b.svc->toggle_playback();
    EXPECT_EQ(b.fake->playbackState(), QMediaPlayer::PausedState);

    // Back one second from 0.4 s lands at 0.
    b.mp->posMoveMedia(400);
    // The player's position reaches the slider within the call, with no event loop turn in
    // between, so the seek below starts from 400.
    ASSERT_EQ(b.bar->value(), 400);
    // 400 - 1000 = -600, held at 0.
    b.svc->seek_relative(-1.0);
    EXPECT_EQ(b.fake->seeks.back(), 0);
    EXPECT_EQ(b.playtime->text(), QStringLiteral("0:00:00.00 / 0:01:05.43"));
    // Small seeks land on the nearest frame start.
    b.mp->posMoveMedia(1000);
    // 1010 ms lies between frame 30 (1000) and frame 31 (1033) and falls back to 1000. The next
    // seeks start from there: 1100 is frame 33, and one second on, 2100 is frame 63.
    b.svc->seek_relative(0.01);
    EXPECT_EQ(b.fake->seeks.back(), 1000);
    b.svc->seek_relative(0.1);
    EXPECT_EQ(b.fake->seeks.back(), 1100);
    b.svc->seek_relative(1.0);
    EXPECT_EQ(b.fake->seeks.back(), 2100);
    // Past the end: the last frame.
    b.svc->seek_relative(100.0);
    // 2100 + 100000 is far beyond 65432. The target is the start of the last frame and not the
    // duration itself, where no picture begins.
    EXPECT_EQ(b.fake->seeks.back(), last_frame_start_ms(65432, 1000.0 / 30));
    b.svc->bar_changed(50);
    // 50 ms is halfway between frame 1 (33.3) and frame 2 (66.7); the tie goes up, to 67.
    EXPECT_EQ(b.fake->seeks.back(), 67);

    // Playing first, so that the stop has a running player to bring back to 0 and pause.
    b.svc->toggle_playback();
    b.svc->stop_playback();
    EXPECT_EQ(b.fake->seeks.back(), 0);
    EXPECT_EQ(b.fake->playbackState(), QMediaPlayer::PausedState);  // paused, not stopped
}

TEST(VideoService, VolumeAndMute) {
    Bench b;
    b.svc->volume_changed(30);
    // The slider's percentage becomes the player's 0 to 1 scale.
    EXPECT_FLOAT_EQ(b.fake->volume(), 0.30f);
    EXPECT_FALSE(b.mp->isMuted());
    EXPECT_EQ(b.last_volume, 30);
    EXPECT_EQ(b.mute->toolTip(), QStringLiteral("Mute"));
    EXPECT_TRUE(b.mute->text().isEmpty());
    EXPECT_EQ(b.count(QStringLiteral("save_settings")), 1);

    // The bench connects no signal from the slider to the service, so the test moves the slider
    // and calls the handler itself.
    b.vol->setValue(0);
    b.svc->volume_changed(0);
    EXPECT_TRUE(b.mp->isMuted());
    // A volume of 0 mutes but does not overwrite the remembered 30, which unmuting needs.
    EXPECT_EQ(b.last_volume, 30);
    EXPECT_EQ(b.mute->toolTip(), QStringLiteral("Unmute"));

    // Pressing mute with the slider at 0 brings back the last volume above 0.
    b.svc->toggle_mute();
    EXPECT_EQ(b.vol->value(), 30);
    EXPECT_FALSE(b.mp->isMuted());
    EXPECT_EQ(b.mute->toolTip(), QStringLiteral("Mute"));
    // Muting keeps the slider where it is.
    b.vol->setValue(70);
    b.svc->toggle_mute();
    EXPECT_TRUE(b.mp->isMuted());
    EXPECT_EQ(b.vol->value(), 70);
    // 70 was set on the slider without a call to volume_changed here, yet it is remembered once
    // mute is pressed.
    EXPECT_EQ(b.last_volume, 70);
    b.svc->toggle_mute();
    EXPECT_FALSE(b.mp->isMuted());
    EXPECT_EQ(b.vol->value(), 70);

    // Without any volume above 0 so far: 50. No settings save while initialising.
    b.initializing = true;
    // A count taken beforehand, since earlier steps have saved the settings already.
    const int saves = b.count(QStringLiteral("save_settings"));
    b.last_volume = 0;
    b.vol->setValue(0);
    b.svc->toggle_mute();
    EXPECT_EQ(b.vol->value(), 50);
    EXPECT_EQ(b.count(QStringLiteral("save_settings")), saves);
}

TEST(VideoService, ReplaceVideoAndBadge) {
    Bench b;
    // No unit is selected, so the user gets a message and no file dialog opens.
    b.svc->replace_video();
    ASSERT_EQ(b.prompter.asked.size(), 1u);
    EXPECT_EQ(b.prompter.asked[0].title, QStringLiteral("Replace Video"));
    EXPECT_EQ(b.prompter.asked[0].text, QStringLiteral("Please select a process to replace its video."));
    EXPECT_EQ(b.prompter.count(QStringLiteral("open")), 0);

    b.store.current_unit = QStringLiteral("unit1");
    // No file is queued in the prompter, which stands for closing the dialog; nothing is assigned.
    b.svc->replace_video();  // cancelled
    EXPECT_EQ(b.prompter.count(QStringLiteral("open")), 1);
    EXPECT_TRUE(b.store.Video_paths.isEmpty());

    const QString a = b.file(QStringLiteral("a.mp4"));
    b.prompter.files.push_back(QStringList{a});
    b.svc->replace_video();
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), a);
    // The cancelled attempt recorded no undo point: this one belongs to the file just chosen.
    EXPECT_EQ(b.count(QStringLiteral("undo:project")), 1);

    b.svc->set_video_overlay_text(QStringLiteral("  Line A  "));
    EXPECT_EQ(b.badge->text(), QStringLiteral("Line A"));
    EXPECT_FALSE(b.badge->isHidden());
    // Blank text is trimmed to nothing, and an empty badge is hidden instead of drawn as an empty
    // box.
    b.svc->set_video_overlay_text(QStringLiteral("  "));
    EXPECT_TRUE(b.badge->isHidden());

    // The container's layout holds the view alone. The overlays lie on top of it outside the
    // layout, so they have to be resized by hand.
    b.svc->on_video_resize(QSize(500, 300));
    EXPECT_EQ(b.drop->size(), QSize(500, 300));
    EXPECT_EQ(b.placeholder->size(), QSize(500, 300));
    EXPECT_EQ(b.still->size(), QSize(500, 300));
}

// ---- real videos and the real player ------------------------------------

class RealVideo : public ::testing::Test {
protected:
    // Run once, before the first test of the suite creates a player.
    static void SetUpTestSuite() { pin_media_backend(); }
};

TEST_F(RealVideo, DisplaySizeIsCached) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.mp4"));
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc2=s=96x64:r=25:d=1"), QStringLiteral("-c:v"),
                                    QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                    path}));
    // The blanks around the path are trimmed. The later lookup without them gets the same answer
    // from the cache, so both spellings lead to one entry.
    const auto size = display_video_size(QStringLiteral("  ") + path + QStringLiteral(" "));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, QSizeF(96, 64));
    // With the file gone, a correct size can only come from the cache. The first lookup has to
    // come before this.
    QFile::remove(path);
    EXPECT_EQ(display_video_size(path), size);  // found once, kept

    // An empty path, a missing file and an undecodable one each give no value rather than a zero
    // size.
    EXPECT_FALSE(display_video_size(QString()).has_value());
    EXPECT_FALSE(display_video_size(dir.filePath(QStringLiteral("none.mp4"))).has_value());
    const QString junk = dir.filePath(QStringLiteral("junk.mp4"));
    ASSERT_TRUE(qortest::writeFile(junk, QByteArray(5000, 'x')));
    EXPECT_FALSE(display_video_size(junk).has_value());
}

TEST_F(RealVideo, LoadPreviewAndGarbageOnThePinnedBackend) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc2=s=160x90:r=30:d=3"), QStringLiteral("-c:v"),
                                    QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                    path}));
    Bench b(true);
    b.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.window));
    b.store.current_unit = QStringLiteral("unit1");

    ASSERT_TRUE(b.svc->load_video(path));
    // Two stages: the file is loaded, and its first frame has been asked for and dealt with.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.video_loading && !b.pending_first; }, 20000));
    EXPECT_EQ(b.duration, QStringLiteral("0:00:03.00"));
    // The file's own size comes from the player's read, off this thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.item->size() == QSizeF(160, 90); }, 20000)) << b.item->size().width();
    EXPECT_EQ(b.mp->player->playbackState(), QMediaPlayer::PausedState);

    // A preview of another file at 1 s: the still picture goes once the frame is there.
    const QString other = dir.filePath(QStringLiteral("other.mp4"));
    // A copy under another path counts as another file to the service, while its length and frames
    // are known.
    ASSERT_TRUE(QFile::copy(path, other));
    ASSERT_TRUE(b.svc->load_video_preview(other, 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.pending_preview.has_value(); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.still->isHidden(); }, 20000));
    // 1000 ms is the start of frame 30 at 30 frames a second, so rounding to a frame leaves it
    // exact.
    EXPECT_EQ(b.mp->player->position(), 1000);
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), path);

    // A garbage file: the warning after 500 ms and the assignment emptied.
    const QString bad = dir.filePath(QStringLiteral("garbage.mp4"));
    QByteArray junk(30000, '\0');
    // A fixed pattern (7, 38, 69 and so on) instead of random bytes, so each run feeds the player
    // the same garbage.
    for (int i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 31 + 7) % 253);
    ASSERT_TRUE(qortest::writeFile(bad, junk));
    ASSERT_TRUE(b.svc->load_video(bad));
    // The count covers the whole test, so it also shows that the two good loads raised no box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.prompter.asked.size() == 1; }, 20000));
    EXPECT_EQ(b.prompter.asked[0].text, QStringLiteral("Video file error: cannot play this file.\n") + bad);
    EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), QString());
}

} // namespace

namespace {

bool ffmpeg(const QStringList &args) { return qortest::runFfmpeg(args); }

// The bounding box of the dark pixels of a light picture.
QRect dark_box(const QImage &image) {
    // Starts as a null rectangle, which leaves the result unchanged when united with the first
    // dark pixel. Without a dark pixel it stays 0 by 0. Dark surroundings would be counted too, so
    // the margins around the picture have to be light.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 60) box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// A phone's portrait video: a landscape picture with a quarter turn. The
// player turns it; the surface takes the turned size, so a square stays a
// square (letterboxed in the view).
TEST_F(RealVideo, ARotatedVideoKeepsItsAspect) {
    QTemporaryDir dir;
    const QString stored = dir.filePath(QStringLiteral("stored.mp4"));
    const QString turned = dir.filePath(QStringLiteral("turned.mp4"));
    // The 32-pixel square sits in the middle: 144 + 16 = 160 of 320 across and 74 + 16 = 90 of 180
    // down. A quarter turn therefore leaves it centred.
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("color=white:s=320x180:r=25:d=2,drawbox=x=144:y=74:w=32:h=32:color=black:t=fill"),
                        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p"), stored}));
    // The stream is copied, not encoded again: the stored pictures stay 320x180 and only the
    // rotation note is added.
    ASSERT_TRUE(ffmpeg({QStringLiteral("-i"), stored, QStringLiteral("-c"), QStringLiteral("copy"),
                        QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90"), turned}));
    EXPECT_EQ(display_video_size(stored), QSizeF(320, 180));
    EXPECT_EQ(display_video_size(turned), QSizeF(180, 320));

    Bench b(true);
    b.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.window));
    b.store.current_unit = QStringLiteral("unit1");
    ASSERT_TRUE(b.svc->load_video(turned));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.video_loading && !b.pending_first; }, 20000));
    EXPECT_EQ(b.item->size(), QSizeF(180, 320));
    // What the view shows: the square is as wide as it is high.
    QRect box;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Fitted and grabbed anew on each attempt, because the first grabs may come before a
            // picture is drawn. A box above 4 pixels each way rules out stray dark specks.
            b.svc->fit_video_view();
            box = dark_box(b.gv->grab().toImage());
            return box.width() > 4 && box.height() > 4;
        },
        20000));
    // With the unturned 320x180 as the item's size, the turned picture would be stretched by
    // 320/180 across and squeezed by 180/320 down, a ratio of about 3.2. The tolerance leaves room
    // for blurred edges and whole pixels.
    EXPECT_NEAR(static_cast<double>(box.width()) / box.height(), 1.0, 0.15)
        << box.width() << " x " << box.height();
}

// Files that are not the videos they seem: each is named for what it is, in
// the user's language, and no clock runs past the last picture that decodes.
TEST_F(RealVideo, FilesThatAreNotWhatTheySeem) {
    QTemporaryDir dir;
    const QString sound = dir.filePath(QStringLiteral("sound.mp4"));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=f=440:d=3"), QStringLiteral("-c:a"), QStringLiteral("aac"), sound}));
    const QString png = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=s=160x90:d=1"), QStringLiteral("-frames:v"), QStringLiteral("1"), png}));
    const QString picture = dir.filePath(QStringLiteral("picture.mp4"));
    // The name now promises a video while the content is still a single PNG picture.
    ASSERT_TRUE(QFile::rename(png, picture));
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    // faststart writes the file's index ahead of the pictures. A cut file can then still be opened
    // and fails only where its data ends; with the index at the end, the cut would remove it.
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc2=s=160x90:r=30:d=6"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("30"),
                        QStringLiteral("-movflags"), QStringLiteral("+faststart"), whole}));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString half = dir.filePath(QStringLiteral("half.mp4"));
    // The first half of the bytes: the index still announces 6 s, but the later pictures are
    // missing.
    ASSERT_TRUE(qortest::writeFile(half, in.read(in.size() / 2)));

    struct Case {
        QString path;
        QString language;
        // Empty means that no warning is expected.
        QString starts;  // the warning's first words
        bool kept;       // the unit keeps the file
    };
    // The expected words stop at "0:00:0" because the exact second at which the pictures end
    // depends on how the encoder spread its bytes. A damaged video is kept, since part of it can
    // be played; a sound file or a picture is not.
    const Case cases[] = {
        {sound, i18n::kEnglish, QStringLiteral("This file has no video stream"), false},
        {sound, i18n::kKorean, QStringLiteral("이 파일에는 영상 스트림이 없습니다"), false},
        {picture, i18n::kEnglish, QStringLiteral("This file is not a video"), false},
        {half, i18n::kEnglish, QStringLiteral("This video is damaged after 0:00:0"), true},
        {half, i18n::kChinese, QStringLiteral("此视频在 0:00:0"), true},
        {whole, i18n::kEnglish, QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + c.language.toStdString());
        i18n::set_language(c.language);
        Bench b(true);
        b.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.window));
        b.store.current_unit = QStringLiteral("unit1");
        b.store.units[QStringLiteral("unit1")];
        ASSERT_TRUE(b.svc->load_video(c.path));
        // Waits for the check of this very load; load_generation tells it from any other load.
        ASSERT_TRUE(QTest::qWaitFor([&] { return b.svc->checked_load_generation() == b.mp->load_generation; }, 20000));
        if (c.starts.isEmpty()) {
            // A whole video: the check has nothing to say.
            QTest::qWait(500);
            EXPECT_TRUE(b.prompter.asked.empty());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !b.prompter.asked.empty(); }, 20000));
        ASSERT_EQ(b.prompter.asked.size(), 1u);
        EXPECT_TRUE(b.prompter.asked[0].text.startsWith(c.starts)) << b.prompter.asked[0].text.toStdString();
        // The path closes the warning in each language, so the user can tell which file is meant.
        EXPECT_TRUE(b.prompter.asked[0].text.endsWith(c.path));
        EXPECT_EQ(b.store.Video_paths.value(QStringLiteral("unit1")), c.kept ? c.path : QString());
        if (!c.kept) {
            // A rejected file is closed in the player as well, and the clock goes back to zero
            // instead of keeping the sound file's length.
            EXPECT_TRUE(b.mp->player->source().isEmpty());
            EXPECT_EQ(b.playtime->text(), QStringLiteral("0:00:00.00 / 0:00:00.00"));
            continue;
        }
    }
    // Back to English for the tests that run afterwards in the same process.
    i18n::set_language(i18n::kEnglish);
}
