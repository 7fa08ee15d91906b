// The everyday actions on a big project, in the real window: a project of
// 200 units x 500 work rows, each unit with a 1280x720 video of its own name
// (what users have), is loaded through the Load button and then worked on in
// the order a user would: the first and later switches to other tabs (AI
// Analysis among them), ten unit switches, a cell edit, its undo and redo,
// three language switches, the save, the Excel export and the load of the
// exported workbook. The dialogs are answered by the scripted prompter,
// as in the window tests.
//
// For each action a 5 ms timer on the GUI thread records the longest gap
// between two of its firings, from the start of the action until it has
// reached its end condition (the project shown with its video, the edit in
// the row, ...) and 300 ms after, so that work the action leaves to later
// turns of the loop counts as its own. Between two actions the window is let
// go idle (the autosave written) without measuring. Each action is printed
// against the 100 ms goal with "met" or "NOT met", and the whole table at the
// end.
//
// The sweep runs twice: on the machine as it is, and again in a child
// process pinned to cores 0 and 1 beside a busy loop on each (a busy two-core
// laptop), which it starts and ends itself. Both tables are printed, and
// "met" only when every action is met in both.
//
// QOR_BENCH_DIR names the folder for the files (default: a temporary folder).
// Run it under Xvfb for a window that paints:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/bench_sweep
#include "app/i18n.h"
#include "app/application.h"
#include "app/media_player.h"
#include "app/models/project_state.h"
#include "app/paths.h"
#include "app/ui/ui_scale.h"
#include "app/services/project_db_service.h"
#include "app/ui/prompter.h"
#include "app/ui/work_table_view.h"
#include "main/cwidget.h"

#include "bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kUnits = 200;
constexpr int kRowsPerUnit = 500;
constexpr int kRowsPerCycle = 10;
constexpr double kGoalMs = 100.0;
constexpr int kTailMs = 300;
constexpr int kActionLimitMs = 120000;
// Set in the environment of the pinned run, with the project it loads.
constexpr char kPinnedVar[] = "QOR_BENCH_SWEEP_PINNED";
constexpr char kProjectVar[] = "QOR_BENCH_SWEEP_PROJECT";
// The line by which the pinned run hands each action's figure to the first.
constexpr char kResultTag[] = "sweep-result";

struct Result {
    QString action;
    double stall_ms = 0.0;
    bool finished = true;
};

// Runs `action` on a turn of the event loop, then turns the loop until
// `done` holds and kTailMs more have passed; returns the longest gap between
// two firings of a 5 ms timer meanwhile, less the 5 ms.
Result measure(const QString &name, const std::function<void()> &action, const std::function<bool()> &done) {
    Result result;
    result.action = name;
    QElapsedTimer since_tick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    const auto record = [&] {
        result.stall_ms = std::max(result.stall_ms, static_cast<double>(since_tick.nsecsElapsed()) * 1e-6 - 5.0);
        since_tick.start();
    };
    QObject::connect(&tick, &QTimer::timeout, record);
    QEventLoop loop;
    bool ran = false;
    QElapsedTimer since_done, since_start;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ran) return;
        if (since_start.elapsed() > kActionLimitMs) {
            result.finished = false;
            loop.quit();
            return;
        }
        if (!since_done.isValid()) {
            if (done()) since_done.start();
            return;
        }
        if (since_done.elapsed() >= kTailMs) loop.quit();
    });
    QTimer::singleShot(0, [&] {
        action();
        ran = true;
    });
    since_start.start();
    since_tick.start();
    tick.start();
    poll.start();
    loop.exec();
    record();
    result.stall_ms = std::max(result.stall_ms, 0.0);
    std::printf("%-40s %8.1f ms (goal <= %.0f ms): %s%s\n", qPrintable(name), result.stall_ms, kGoalMs,
                qorbench::verdict(result.stall_ms <= kGoalMs), result.finished ? "" : " (did not finish)");
    std::fflush(stdout);
    return result;
}

// Lets the window go idle: no progress dialog open, the autosave written.
void wait_idle(CWidget &w, ScriptedPrompter &prompter) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const bool autosave_waiting =
            (w.project_autosave_timer && w.project_autosave_timer->isActive()) || !w.project_autosave_job.isNull();
        if (!autosave_waiting && prompter.progressOpen() == 0 && clock.elapsed() > 100) return;
    }
}

// A 6-minute video of 1280x720 at 30 fps, long enough for a unit's rows.
bool make_video(const QString &path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc2=s=1280x720:r=30:d=360"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
             QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-crf"), QStringLiteral("30"),
             QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The project file: every unit's rows and its own video file (links to one
// video, so that each unit switch loads a new source).
bool write_project(const QString &dir, const QString &project_path) {
    const QString video = QDir(dir).filePath(QStringLiteral("source.mp4"));
    if (!make_video(video)) return false;
    qor::ProjectState state;
    for (int u = 0; u < kUnits; ++u) {
        const QString name = QStringLiteral("Process_%1").arg(u, 3, 10, QLatin1Char('0'));
        const QString link = QDir(dir).filePath(name + QStringLiteral(".mp4"));
        QFile::remove(link);
        if (!QFile::link(video, link)) return false;
        state.unit_order.append(name);
        state.units.insert(name, qorbench::synthetic_rows(name, u, kRowsPerUnit, kRowsPerCycle,
                                                          QStringLiteral("Assembly step"), QStringLiteral("Reach")));
        state.video_paths.insert(name, link);
        state.video_rotations.insert(name, 0);
    }
    state.lob_settings = qor::lob_settings_when_missing();
    qor::ProjectDatabaseService::write_project(project_path, state);
    return true;
}

bool video_shown(CWidget &w) {
    return !w.current_unit.isEmpty() && w.current_player_file() == w.Video_paths.value(w.current_unit);
}

std::vector<Result> run_sweep(const QString &dir, const QString &project) {
    const QString saved = QDir(dir).filePath(QStringLiteral("sweep_saved.qor"));
    const QString workbook = QDir(dir).filePath(QStringLiteral("sweep_export.xlsx"));
    std::vector<Result> results;
    {
        CWidget w;
        auto owned = std::make_unique<ScriptedPrompter>();
        ScriptedPrompter &prompter = *owned;
        w.setPrompter(std::move(owned));
        w.resize(1600, 1000);
        w.show();
        wait_idle(w, prompter);

        // Load of the project file through the Load button: the file, Yes to
        // the question, the result box.
        prompter.files.push_back({project});
        prompter.buttons.push_back(QMessageBox::Yes);
        results.push_back(measure(
            QStringLiteral("load .qor"), [&] { w.click_excel_load(); },
            [&] { return w.units.size() == kUnits && video_shown(w); }));
        wait_idle(w, prompter);

        struct Tab {
            const char *name;
            QWidget *page;
        };
        const Tab tabs[] = {{"first switch to LOB Analysis", w.lob_tab},
                            {"switch back to Analysis", w.analysis_tab},
                            {"first switch to Line Settings", w.line_settings_tab},
                            {"switch back to Analysis", w.analysis_tab},
                            {"later switch to LOB Analysis", w.lob_tab},
                            {"later switch back to Analysis", w.analysis_tab},
                            {"first switch to AI Analysis", w.ai_analysis_tab},
                            {"switch back to Analysis", w.analysis_tab},
                            {"later switch to AI Analysis", w.ai_analysis_tab},
                            {"later switch back to Analysis", w.analysis_tab}};
        for (const Tab &tab : tabs) {
            results.push_back(measure(
                QString::fromLatin1(tab.name), [&] { w.tabs->setCurrentWidget(tab.page); },
                [&] { return w.tabs->currentWidget() == tab.page; }));
            wait_idle(w, prompter);
        }

        Result worst_switch{QStringLiteral("unit switch (worst of 10)"), 0.0, true};
        for (int i = 1; i <= 10; ++i) {
            const QString unit = w.unit_order.value(i * 7);
            const Result r = measure(
                QStringLiteral("unit switch to ") + unit, [&] { w.select_unit(unit); },
                [&] { return w.current_unit == unit && video_shown(w); });
            if (r.stall_ms >= worst_switch.stall_ms) worst_switch.stall_ms = r.stall_ms;
            worst_switch.finished = worst_switch.finished && r.finished;
            wait_idle(w, prompter);
        }
        results.push_back(worst_switch);

        // A cell edit as the editor lands it: the pending point first.
        const QString edited = QStringLiteral("Edited element");
        const QString before = w.units.at(w.current_unit).at(3).work_element;
        results.push_back(measure(
            QStringLiteral("cell edit"),
            [&] {
                w.queue_undo_state(QStringLiteral("unit"));
                WorkTableModel *model = w.TableWidget_QOR->table_model;
                model->setData(model->index(3, qor::COL_WORK_ELEMENT), edited);
            },
            [&] { return w.units.at(w.current_unit).at(3).work_element == edited; }));
        wait_idle(w, prompter);
        results.push_back(measure(
            QStringLiteral("undo"), [&] { w.handle_undo_shortcut(); },
            [&] { return w.units.at(w.current_unit).at(3).work_element == before; }));
        wait_idle(w, prompter);
        results.push_back(measure(
            QStringLiteral("redo"), [&] { w.handle_redo_shortcut(); },
            [&] { return w.units.at(w.current_unit).at(3).work_element == edited; }));
        wait_idle(w, prompter);

        for (const QString &language : {qor::i18n::kKorean, qor::i18n::kChinese, qor::i18n::kEnglish}) {
            results.push_back(measure(
                QStringLiteral("language switch to ") + language, [&] { w.change_language(language); },
                [&] { return w.current_lang == language; }));
            wait_idle(w, prompter);
        }

        prompter.files.push_back({saved});
        results.push_back(measure(
            QStringLiteral("save .qor"), [&] { w.click_excel_save(); },
            [&] { return w.current_project_path == saved && !w.project_dirty; }));
        wait_idle(w, prompter);

        prompter.files.push_back({workbook});
        results.push_back(measure(
            QStringLiteral("export Excel"), [&] { w.click_excel_export(); },
            [&] { return QFile::exists(workbook) && prompter.progressOpen() == 0; }));
        wait_idle(w, prompter);

        prompter.files.push_back({workbook});
        prompter.buttons.push_back(QMessageBox::Yes);
        results.push_back(measure(
            QStringLiteral("load of the exported workbook"), [&] { w.click_excel_load(); },
            [&] { return w.current_excel_source_path == workbook && w.units.size() == kUnits && video_shown(w); }));
        wait_idle(w, prompter);

        w.project_autosave_timer->stop();
        w.project_dirty = false;
        w.hide();
    }
    return results;
}

// Prints one condition's table; true when every action is met.
bool print_table(const char *condition, const std::vector<Result> &results) {
    std::printf("\nlongest event-loop stall of each action, %d units x %d rows, %s (goal <= %.0f ms)\n", kUnits,
                kRowsPerUnit, condition, kGoalMs);
    bool all = !results.empty();
    for (const Result &r : results) {
        const bool met = r.finished && r.stall_ms <= kGoalMs;
        all = all && met;
        std::printf("  %-38s %8.1f ms  %s\n", qPrintable(r.action), r.stall_ms, qorbench::verdict(met));
    }
    std::printf("%s: %s\n", condition, qorbench::verdict(all));
    return all;
}

// The pinned run's figures from its output; its other lines are echoed.
std::vector<Result> read_pinned(const QByteArray &output) {
    std::vector<Result> results;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(kResultTag)) {
            const QList<QByteArray> v = line.split(' ');
            if (v.size() < 4) continue;
            Result r;
            r.stall_ms = v[1].toDouble();
            r.finished = v[2] == "1";
            r.action = QString::fromUtf8(line.mid(v[0].size() + v[1].size() + v[2].size() + 3));
            results.push_back(r);
        } else if (!line.isEmpty()) {
            std::printf("  | %s\n", line.constData());
        }
    }
    return results;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qor::force_raster_widgets();  // as the program starts
    qor::pin_media_backend();
    QApplication app(argc, argv);
    qor::set_program_look(app, &qor::apply_dpi_scaled_font);  // as the program starts
    qor::load_media_backend();  // as the program starts
    const bool pinned = qEnvironmentVariableIsSet(kPinnedVar);
    qorbench::BenchDir folder;
    const QString dir = folder.path;
    qor::paths::setTestOverrides(dir, dir);
    QString project = qEnvironmentVariable(kProjectVar);
    if (project.isEmpty()) {
        project = QDir(dir).filePath(QStringLiteral("sweep.qor"));
        std::printf("writing the %d x %d project and its video...\n", kUnits, kRowsPerUnit);
        std::fflush(stdout);
        if (!write_project(dir, project)) {
            std::fprintf(stderr, "could not write the project or its video (ffmpeg?)\n");
            return 1;
        }
    }
    if (!pinned) qorbench::print_machine();
    const std::vector<Result> here = run_sweep(dir, project);
    qor::paths::clearTestOverrides();
    if (pinned) {
        for (const Result &r : here)
            std::printf("%s %.1f %d %s\n", kResultTag, r.stall_ms, r.finished ? 1 : 0, qPrintable(r.action));
        return qor::end_stream_reads_before_exit(0, 60000);
    }

    std::printf("\npinned to cores 0 and 1 beside a busy loop on each...\n");
    std::fflush(stdout);
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(kProjectVar), project);
    const auto output = qorbench::run_self_on_two_busy_cores(argc, argv, kPinnedVar, env);
    const std::vector<Result> busy = output ? read_pinned(*output) : std::vector<Result>{};

    const bool idle_met = print_table("as the machine is", here);
    bool busy_met = false;
    if (busy.empty())
        std::printf("\ntwo busy cores: could not be run\n");
    else
        busy_met = print_table("two busy cores", busy);
    std::printf("\nall actions in both conditions: %s\n", qorbench::verdict(idle_met && busy_met));
    return qor::end_stream_reads_before_exit(0, 60000);
}
