// Frame-step latency of the workspace player: the time from a step call to
// the new picture reaching the video sink, on a 1080p30 H.264 file (one
// keyframe a second, as cameras write them). Each benchmark makes 100 steps
// and reports the median, 90th percentile and worst step in milliseconds.
//
// The held-key case runs the real main window: the video is added as a unit
// so the workspace shows it, then 35 X key presses are queued on the window
// at once, as key auto-repeat queues them while pictures are slower to come,
// and the window's own key handling runs them. It reports the time until
// the 35th frame is on screen and the longest event-loop stall on the way
// (goal: none over 100 ms, printed with "met" or "NOT met"), beside a single
// seek straight to the same frame through the window's player, run
// alternately in the same process, and the ratio of the two times. It also
// prints how long the window took to handle the queued presses and its
// longest single press, which tells a stall in the key handling from one
// elsewhere in the loop. The same held key is then pressed while the video
// plays (the first press pauses on the picture shown and steps from there),
// and the longest turn of the loop while the window first shows the video
// is printed too. Last, the window's position slider is dragged as a user
// drags it (a press on the handle, a move every 16 ms, the release, sent to
// the slider), paused and while the video plays, with the longest stall
// and, paused, the time from the release to the frame the slider names.
//
//   bench_media_step [--benchmark_...]
#include "app/controllers/analysis_controller.h"
#include "app/application.h"
#include "app/ui/ui_scale.h"
#include "app/media_player.h"
#include "app/paths.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"
#include "../tests/support/slider_handle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsVideoItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QSlider>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QString g_video;

bool make_video(const QString &path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc2=s=1920x1080:r=30:d=5"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
             QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-g"), QStringLiteral("30"),
             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Rig {
    QVideoSink sink;
    std::unique_ptr<qor::CMultiMedia> mp;
    std::atomic<int> frames{0};
    std::atomic<Clock::rep> last_frame_at{0};
    bool loaded = false;

    Rig() {
        // Direct: the time is taken on whichever thread delivers the picture.
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, [this](const QVideoFrame &f) {
            if (!f.isValid()) return;
            last_frame_at = Clock::now().time_since_epoch().count();
            ++frames;
        });
        qor::CMultiMedia::Receivers r;
        r.media_status = [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::LoadedMedia) loaded = true;
        };
        mp = std::make_unique<qor::CMultiMedia>(nullptr, &sink, r);
    }
    // Pumps events until a picture newer than `before` came; false on timeout.
    bool wait_frame(int before, int timeout_ms = 10000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (frames.load() == before) {
            if (Clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        return true;
    }
    void quiet(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    bool open() {
        mp->openMedia(g_video);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!loaded && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!loaded) return false;
        const int before = frames.load();
        mp->pauseMedia();
        return wait_frame(before);
    }
};

void report(benchmark::State &state, const char *name, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["max_ms"] = ms.back();
    state.counters["steps"] = static_cast<double>(ms.size());
    std::printf("%s: median %.2f ms, p90 %.2f ms, max %.2f ms over %zu steps\n", name, at(0.5),
                at(0.9), ms.back(), ms.size());
}

// direction +1: frames 0 -> 100; -1: frames 120 -> 20.
void step_latency(benchmark::State &state, int direction) {
    Rig rig;
    if (g_video.isEmpty() || !rig.open()) {
        state.SkipWithError("video could not be made or opened");
        return;
    }
    if (direction < 0) {
        const int before = rig.frames.load();
        rig.mp->posMoveMedia(static_cast<qint64>(120 * rig.mp->frame_duration_ms));
        rig.wait_frame(before);
        rig.quiet(200);
    }
    std::vector<double> times;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const int before = rig.frames.load();
            const auto t0 = Clock::now();
            rig.mp->step_frame(direction);
            if (!rig.wait_frame(before)) {
                state.SkipWithError("no picture after a step");
                return;
            }
            const auto t1 = Clock::time_point(Clock::duration(rig.last_frame_at.load()));
            const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            times.push_back(ms);
            state.SetIterationTime(ms / 1000.0);
            rig.quiet(5);  // let a late second picture of the same step pass
        }
    }
    report(state, direction > 0 ? "step forward" : "step back", times);
}

// The main window with the video added as a unit, its picture on screen.
struct WindowRig {
    QTemporaryDir folder;
    std::unique_ptr<CWidget> w;
    std::atomic<int> frames{0};
    std::atomic<Clock::rep> last_frame_at{0};

    bool open() {
        qor::paths::setTestOverrides(folder.path(), folder.path());
        CWidget::resource_overrides() = {};
        w = std::make_unique<CWidget>();
        w->setPrompter(std::make_unique<ScriptedPrompter>());
        w->resize(1400, 900);
        w->show();
        if (!pump_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 10000)) return false;
        // The item is made with the first video; the bench needs its sink before.
        QGraphicsVideoItem *item = w->ensure_video_item();
        QVideoSink *sink = item ? item->videoSink() : nullptr;
        if (!sink) return false;
        // Direct: the time is taken on whichever thread delivers the picture.
        QObject::connect(sink, &QVideoSink::videoFrameChanged, [this](const QVideoFrame &f) {
            if (!f.isValid()) return;
            last_frame_at = Clock::now().time_since_epoch().count();
            ++frames;
        });
        w->setFocus();
        const int before = frames.load();
        if (w->analysis_controller->add_units_from_videos({g_video}).size() != 1) return false;
        // The longest turn of the event loop while the video comes up.
        auto last = Clock::now();
        return pump_until(
            [&] {
                const auto now = Clock::now();
                open_stall_ms = std::max(open_stall_ms, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
                return frames.load() > before && w->mp && !w->video_loading && !w->pending_show_first_frame &&
                       !w->mp->step_seek_in_flight;
            },
            20000);
    }
    double open_stall_ms = 0;
    ~WindowRig() {
        w.reset();
        qor::paths::clearTestOverrides();
    }
    template <class F> static bool pump_until(F &&done, int timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (Clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        return true;
    }
    void quiet(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    // The window, its player and the picture all on `target_ms`, nothing
    // of a step still on its way.
    bool there(qint64 target_ms) const {
        qor::CMultiMedia *mp = w->mp;
        const qint64 shown = mp->player->shownFramePosition();
        return shown >= 0 && mp->snap_to_frame(static_cast<double>(shown)) == target_ms &&
               mp->player->position() == target_ms && w->current_pos == target_ms && !mp->step_seek_in_flight &&
               !mp->pending_step_target;
    }
    // What the window, its player and the picture say, for a failure.
    std::string state_text(qint64 target_ms) const {
        qor::CMultiMedia *mp = w->mp;
        const qint64 shown = mp->player->shownFramePosition();
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "target %lld ms: picture %lld ms, player %lld ms, window %lld ms, slider %d, seek %s, gathered %lld",
                      static_cast<long long>(target_ms),
                      static_cast<long long>(shown >= 0 ? mp->snap_to_frame(static_cast<double>(shown)) : -1),
                      static_cast<long long>(mp->player->position()), static_cast<long long>(w->current_pos),
                      w->bar->value(), mp->step_seek_in_flight ? "on its way" : "none",
                      static_cast<long long>(mp->pending_step_target.value_or(-1)));
        return buf;
    }
};

struct Run {
    double to_frame_ms = 0;
    double longest_stall_ms = 0;
    bool ok = false;
};

// Times the window's handling of key presses: from the first press reaching
// the window to the end of the last one's handler (the next event seen).
class KeySpan : public QObject {
public:
    Clock::time_point first{}, last_start{}, last_end{};
    bool in_key = false;
    int presses = 0;
    double longest_press_ms = 0;
    int longest_press = -1;  // 1-based
    bool eventFilter(QObject *, QEvent *e) override {
        const auto now = Clock::now();
        if (in_key) {
            last_end = now;
            in_key = false;
            const double ms = std::chrono::duration<double, std::milli>(now - last_start).count();
            if (ms > longest_press_ms) {
                longest_press_ms = ms;
                longest_press = presses;
            }
        }
        if (e->type() == QEvent::KeyPress) {
            if (presses++ == 0) first = now;
            last_start = now;
            in_key = true;
        }
        return false;
    }
    double span_ms() const { return std::chrono::duration<double, std::milli>(last_end - first).count(); }
};

// Runs the event loop until `done`, asked at each tick, while a precise
// 5 ms timer measures the longest gap between two turns of the loop.
// `on_tick`, when given, runs at each tick before `done` is asked.
Run run_loop_until(const std::function<bool()> &done, const std::function<void()> &on_tick = {}) {
    constexpr int kTickMs = 5;
    Run run;
    QEventLoop loop;
    QElapsedTimer since_tick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double gap = static_cast<double>(since_tick.nsecsElapsed()) * 1e-6 - kTickMs;
        run.longest_stall_ms = std::max(run.longest_stall_ms, gap);
        since_tick.start();
        if (on_tick) on_tick();
        if (done()) {
            run.ok = true;
            loop.quit();
        }
    });
    QTimer give_up;
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, &loop, &QEventLoop::quit);
    give_up.start(30000);
    since_tick.start();
    tick.start();
    loop.exec();
    return run;
}

// Runs the event loop until the window is on the target (asked for at each
// turn, -1 while it is not known yet), measuring the longest stall.
Run run_until_there(WindowRig &rig, const std::function<qint64()> &target_ms, Clock::time_point t0) {
    Run run = run_loop_until([&] {
        const qint64 target = target_ms();
        return target >= 0 && rig.there(target);
    });
    if (run.ok)
        run.to_frame_ms =
            std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(rig.last_frame_at.load())) - t0)
                .count();
    return run;
}

void press(CWidget *w, Qt::Key key, int count) {
    const QString text = key == Qt::Key_X ? QStringLiteral("x") : QStringLiteral("z");
    for (int i = 0; i < count; ++i)
        QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text, i > 0));
}

// Presses per held key, and the longest stall allowed.
constexpr int kSteps = 35;
constexpr double kGoalMs = 100.0;

// The window showing the test video, or the benchmark skipped with why.
bool open_rig(WindowRig &rig, benchmark::State &state) {
    if (!g_video.isEmpty() && rig.open()) return true;
    state.SkipWithError("video could not be made or shown in the window");
    return false;
}

bool back_to_start(WindowRig &rig) {
    rig.w->mp->posMoveMedia(0);
    rig.w->mp->_emit_position_update(0, true);
    if (!WindowRig::pump_until([&] { return rig.there(0); }, 20000)) return false;
    rig.quiet(150);
    return rig.there(0);
}

void BM_HeldStepKey1080p30(benchmark::State &state) {
    WindowRig rig;
    if (!open_rig(rig, state)) return;
    const double fd = rig.w->mp->frame_duration_ms;
    const qint64 target = qor::snap_to_frame_ms(kSteps * fd, fd);
    std::vector<double> held, direct, held_stall, direct_stall, key_spans;
    double longest_press_ms = 0;
    int longest_press = -1;
    for (auto _ : state) {
        for (int rep = 0; rep < 5; ++rep) {
            // The held key, through the window's key handling.
            if (!back_to_start(rig)) {
                state.SkipWithError("no picture at the start");
                return;
            }
            KeySpan span;
            QCoreApplication::instance()->installEventFilter(&span);
            auto t0 = Clock::now();
            press(rig.w.get(), Qt::Key_X, kSteps);
            Run run = run_until_there(rig, [&] { return target; }, t0);
            QCoreApplication::instance()->removeEventFilter(&span);
            key_spans.push_back(span.span_ms());
            if (span.longest_press_ms > longest_press_ms) {
                longest_press_ms = span.longest_press_ms;
                longest_press = span.longest_press;
            }
            if (!run.ok) {
                state.SkipWithError("the held key did not end on its frame");
                return;
            }
            held.push_back(run.to_frame_ms);
            held_stall.push_back(run.longest_stall_ms);
            // The baseline: one seek straight there.
            if (!back_to_start(rig)) {
                state.SkipWithError("no picture at the start");
                return;
            }
            t0 = Clock::now();
            rig.w->mp->_emit_position_update(rig.w->mp->posMoveMedia(target), true);
            run = run_until_there(rig, [&] { return target; }, t0);
            if (!run.ok) {
                state.SkipWithError("the seek did not end on its frame");
                return;
            }
            direct.push_back(run.to_frame_ms);
            direct_stall.push_back(run.longest_stall_ms);
        }
        state.SetIterationTime(held.back() / 1000.0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double worst_stall = *std::max_element(held_stall.begin(), held_stall.end());
    const double seek_stall = *std::max_element(direct_stall.begin(), direct_stall.end());
    state.counters["held_ms"] = median(held);
    state.counters["seek_ms"] = median(direct);
    state.counters["ratio"] = median(held) / median(direct);
    state.counters["held_longest_stall_ms"] = worst_stall;
    state.counters["seek_longest_stall_ms"] = seek_stall;
    std::printf("held X key in the window, %d presses queued: median %.1f ms to the frame (one seek there: %.1f ms, "
                "ratio %.2f); longest event-loop stall %.1f ms (one seek: %.1f ms) over %zu runs; goal: no stall over "
                "%.0f ms: %s\n",
                kSteps, median(held), median(direct), median(held) / median(direct), worst_stall, seek_stall,
                held.size(), kGoalMs, worst_stall <= kGoalMs ? "met" : "NOT met");
    std::printf("showing the video's first picture in the window: longest event-loop turn %.1f ms\n",
                rig.open_stall_ms);
    std::printf("handling of the %d queued presses took %.1f ms at most (from the first press to the end of the "
                "last one's handler); the longest single press: %.1f ms (press %d)\n",
                kSteps, *std::max_element(key_spans.begin(), key_spans.end()), longest_press_ms, longest_press);
    std::fflush(stdout);
}

// The same held key pressed while the video plays: the first press pauses
// on the picture shown and steps from there, the others gather behind it.
void BM_HeldStepKeyWhilePlaying1080p30(benchmark::State &state) {
    WindowRig rig;
    if (!open_rig(rig, state)) return;
    std::vector<double> held, held_stall;
    for (auto _ : state) {
        for (int rep = 0; rep < 5; ++rep) {
            if (!back_to_start(rig)) {
                state.SkipWithError("no picture at the start");
                return;
            }
            rig.w->mp->playMedia(0);
            rig.quiet(400 + 150 * rep);
            KeySpan span;
            QCoreApplication::instance()->installEventFilter(&span);
            const auto t0 = Clock::now();
            press(rig.w.get(), Qt::Key_X, kSteps);
            // Where the presses lead is known once the window has handled them.
            const Run run = run_until_there(
                rig, [&] { return span.presses == kSteps && !span.in_key ? rig.w->current_pos : qint64{-1}; }, t0);
            QCoreApplication::instance()->removeEventFilter(&span);
            if (!run.ok) {
                state.SkipWithError("the held key did not end on its frame");
                return;
            }
            held.push_back(run.to_frame_ms);
            held_stall.push_back(run.longest_stall_ms);
        }
        state.SetIterationTime(held.back() / 1000.0);
    }
    std::sort(held.begin(), held.end());
    const double worst_stall = *std::max_element(held_stall.begin(), held_stall.end());
    state.counters["held_ms"] = held[held.size() / 2];
    state.counters["held_longest_stall_ms"] = worst_stall;
    std::printf("held X key while playing, %d presses queued: median %.1f ms to the frame; longest event-loop stall "
                "%.1f ms over %zu runs; goal: no stall over %.0f ms: %s\n",
                kSteps, held[held.size() / 2], worst_stall, held.size(), kGoalMs,
                worst_stall <= kGoalMs ? "met" : "NOT met");
    std::fflush(stdout);
}

// A drag of the window's position slider as a user makes it: a press on
// the handle, a move every 16 ms (the screen's rate) to `to_fraction` of
// the groove, and the release, each sent to the slider as the mouse would.
class SliderDrag : public QObject {
public:
    SliderDrag(QSlider *bar, double to_fraction, int moves) : bar(bar), moves(moves) {
        from = slider_handle_center(bar);
        to = QPoint(static_cast<int>(bar->width() * to_fraction), from.y());
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(16);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { next(); });
    }
    void start() { timer.start(); }
    bool released() const { return done; }
    int value_at_release = -1;
    Clock::time_point released_at{};

private:
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), QPointF(bar->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &e);
    }
    void next() {
        if (sent == 0) {
            send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        } else if (sent <= moves) {
            const QPoint at = from + (to - from) * sent / moves;
            send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        } else {
            value_at_release = bar->value();
            send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
            released_at = Clock::now();
            done = true;
            timer.stop();
        }
        ++sent;
    }
    QSlider *bar;
    QPoint from, to;
    int moves;
    int sent = 0;
    bool done = false;
    QTimer timer;
};

constexpr int kDragMoves = 30;

// Drags of the position slider while paused (the picture after the release
// must be the frame the slider names) and while playing (playback goes on
// from where the handle was let go).
void BM_SliderDrag1080p30(benchmark::State &state) {
    WindowRig rig;
    if (!open_rig(rig, state)) return;
    std::vector<double> to_frame, paused_stall, playing_stall, resumed_from;
    for (auto _ : state) {
        for (int rep = 0; rep < 5; ++rep) {
            // Paused: from the start to a place that changes with the run.
            if (!back_to_start(rig)) {
                state.SkipWithError("no picture at the start");
                return;
            }
            SliderDrag drag(rig.w->bar, 0.45 + 0.05 * rep, kDragMoves);
            drag.start();
            Run run = run_loop_until([&] {
                const qint64 target = rig.w->mp->snap_to_frame(drag.value_at_release);
                return drag.released() && rig.there(target) && rig.w->bar->value() == target;
            });
            if (!run.ok) {
                const std::string why = "the paused drag did not end on the frame the slider names (" +
                                        rig.state_text(rig.w->mp->snap_to_frame(drag.value_at_release)) + ")";
                std::printf("%s\n", why.c_str());
                state.SkipWithError(why.c_str());
                return;
            }
            to_frame.push_back(std::chrono::duration<double, std::milli>(
                                   Clock::time_point(Clock::duration(rig.last_frame_at.load())) - drag.released_at)
                                   .count());
            paused_stall.push_back(run.longest_stall_ms);

            // Playing: the drag starts wherever playback has got to.
            if (!back_to_start(rig)) {
                state.SkipWithError("no picture at the start");
                return;
            }
            rig.w->mp->playMedia(0);
            rig.quiet(400 + 150 * rep);
            SliderDrag play_drag(rig.w->bar, 0.5 + 0.05 * rep, kDragMoves);
            play_drag.start();
            // Half a second of playing after the release.
            run = run_loop_until([&] {
                return play_drag.released() && Clock::now() - play_drag.released_at > std::chrono::milliseconds(500);
            });
            const qint64 shown = rig.w->mp->player->shownFramePosition();
            const bool playing = rig.w->mp->player->playbackState() == QMediaPlayer::PlayingState;
            rig.w->mp->pauseMedia();
            if (!run.ok || !playing) {
                state.SkipWithError("the video did not play on after the drag");
                return;
            }
            playing_stall.push_back(run.longest_stall_ms);
            resumed_from.push_back(static_cast<double>(shown - play_drag.value_at_release));
        }
        state.SetIterationTime(to_frame.back() / 1000.0);
    }
    std::sort(to_frame.begin(), to_frame.end());
    std::sort(resumed_from.begin(), resumed_from.end());
    const double paused_worst = *std::max_element(paused_stall.begin(), paused_stall.end());
    const double playing_worst = *std::max_element(playing_stall.begin(), playing_stall.end());
    state.counters["paused_to_frame_ms"] = to_frame[to_frame.size() / 2];
    state.counters["paused_longest_stall_ms"] = paused_worst;
    state.counters["playing_longest_stall_ms"] = playing_worst;
    std::printf("position slider dragged while paused, %d moves: median %.1f ms from the release to its frame; "
                "longest event-loop stall %.1f ms over %zu drags; goal: no stall over %.0f ms: %s\n",
                kDragMoves, to_frame[to_frame.size() / 2], paused_worst, to_frame.size(), kGoalMs,
                paused_worst <= kGoalMs ? "met" : "NOT met");
    std::printf("position slider dragged while playing, %d moves: picture 500 ms after the release %.0f to %.0f ms "
                "past the handle's place; longest event-loop stall %.1f ms over %zu drags; goal: no stall over "
                "%.0f ms: %s\n",
                kDragMoves, resumed_from.front(), resumed_from.back(), playing_worst, playing_stall.size(), kGoalMs,
                playing_worst <= kGoalMs ? "met" : "NOT met");
    std::fflush(stdout);
}

void BM_StepForward1080p30(benchmark::State &state) { step_latency(state, +1); }
void BM_StepBack1080p30(benchmark::State &state) { step_latency(state, -1); }

BENCHMARK(BM_StepForward1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepBack1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeldStepKey1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeldStepKeyWhilePlaying1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderDrag1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qor::pin_media_backend();
    qor::force_raster_widgets();
    QApplication app(argc, argv);
    qor::set_program_look(app, &qor::apply_dpi_scaled_font);  // as the program starts
    std::setlocale(LC_NUMERIC, "C");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("step_1080p30.mp4"));
    if (make_video(path)) g_video = path;
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return qor::end_stream_reads_before_exit(0, 60000);
}
