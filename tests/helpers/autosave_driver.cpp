// Drives the main window's autosave for the kill test.
//   helper_autosave_driver run <app folder> <user folder>
//     prints "ready", then edits and autosaves step after step, printing
//     "saved <n>" once step n's recovery write has landed, until killed.
//   helper_autosave_driver verify <app folder> <user folder> <n>
//     restores the recovery copy through the recovery offer and compares the
//     document with step n (or n + 1, whose write may have landed unreported);
//     exit code 0 when one matches.
#include "app/paths.h"
#include "app/services/project_db_service.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

void say(const QByteArray &line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const QStringList kUnits = {QStringLiteral("U0"), QStringLiteral("U1"), QStringLiteral("U2")};

qor::WorkRows rows_of_step(const QString &unit, int step) {
    qor::WorkRows rows;
    const int count = 2 + step % 5;
    for (int i = 0; i < count; ++i) {
        qor::WorkRow r;
        r.unit = unit;
        r.cycle = i / 2 + 1;
        r.work_element = QStringLiteral("s%1 r%2").arg(step).arg(i);
        r.start = step + i * 0.5;
        r.end = step + (i + 1) * 0.5;
        r.interval = 0.5;
        r.valid = (step + i) % 3 != 0;
        rows.push_back(r);
    }
    return rows;
}

// Step 0 builds three units; every later step edits one unit, every seventh
// as a project-wide change, the others as unit edits with a cycle flag.
void apply_step(CWidget &w, int step) {
    if (step == 0) {
        for (const QString &u : kUnits) {
            w.units.insert(u, rows_of_step(u, 0));
            w.unit_order.append(u);
            w.Video_paths.insert(u, QStringLiteral("/v/%1.mp4").arg(u));
            w.Video_rotations.insert(u, 0);
        }
        w.current_unit = kUnits.first();
        w.refresh_unit_list(w.current_unit);
        w.mark_project_dirty(QStringLiteral("project"));
        return;
    }
    const QString unit = kUnits[step % kUnits.size()];
    w.units.insert(unit, rows_of_step(unit, step));
    if (step % 7 == 0) {
        w.process_descriptions.insert(unit, QStringLiteral("d%1").arg(step));
        w.mark_project_dirty(QStringLiteral("project"));
    } else {
        w.ai_cycle_classified.insert(unit, step % 2 == 0);
        w.ai_representative_cycles.insert(unit, 1 + step % 2);
        w.mark_project_dirty(QStringLiteral("unit"), QStringList{unit});
    }
}

std::unique_ptr<CWidget> make_window(ScriptedPrompter **prompter) {
    auto w = std::make_unique<CWidget>();
    auto p = std::make_unique<ScriptedPrompter>();
    if (prompter) *prompter = p.get();
    w->setPrompter(std::move(p));
    return w;
}

int run() {
    auto w = make_window(nullptr);
    say("ready");
    for (int step = 0;; ++step) {
        apply_step(*w, step);
        if (w->flush_project_autosave(false)) say("saved " + QByteArray::number(step));
    }
}

int verify(int last) {
    ScriptedPrompter *prompter = nullptr;
    auto restored = make_window(&prompter);
    if (!qor::ProjectDatabaseService::is_project_file(restored->project_recovery_path)) {
        say("recovery copy unreadable");
        return 1;
    }
    // As at a start, the offer comes once the window's construction has run
    // the zero-delay timers it started.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    prompter->buttons.push_back(QMessageBox::Yes);
    restored->offer_project_recovery();
    // The copy is read as a job and applied once it has ended. One turn of
    // the loop at a time, so that the document is compared as the apply left
    // it, before the turns after it (the LOB tab's refresh) run; the timer
    // wakes the loop should nothing else.
    QTimer wake;
    wake.start(50);
    QDeadlineTimer limit(120000);
    while (qor::BackgroundJob::running_blocking_close() > 0 && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!restored->project_dirty) {
        say("recovery not applied");
        return 1;
    }
    const qor::ProjectState got = restored->build_project_state_snapshot();
    auto replay = make_window(nullptr);
    QByteArray differs;
    for (int step = 0; step <= last + 1; ++step) {
        apply_step(*replay, step);
        if (step < last) continue;
        const qor::ProjectState want = replay->build_project_state_snapshot();
        if (want == got) return 0;
        differs += " step " + QByteArray::number(step) + ":";
        auto check = [&](bool same, const char *field) {
            if (!same) differs += QByteArray(" ") + field;
        };
        check(got.units == want.units, "units");
        check(got.unit_order == want.unit_order, "unit_order");
        check(got.video_paths == want.video_paths, "video_paths");
        check(got.video_rotations == want.video_rotations, "video_rotations");
        check(got.ai_cycle_classified == want.ai_cycle_classified, "ai_cycle_classified");
        check(got.ai_representative_cycles == want.ai_representative_cycles, "ai_representative_cycles");
        check(got.process_descriptions == want.process_descriptions, "process_descriptions");
        check(got.line_settings_catalog == want.line_settings_catalog, "catalog");
        check(got.lob_filter_states == want.lob_filter_states, "lob_filters");
        check(got.unit_line_assignments == want.unit_line_assignments, "assignments");
        check(got.lob_settings == want.lob_settings, "lob_settings");
        check(got.ai_video_paths == want.ai_video_paths, "ai_video_paths");
        check(got.ai_unit_ranges == want.ai_unit_ranges, "ai_unit_ranges");
        check(got.ai_part_labels == want.ai_part_labels, "ai_part_labels");
        check(got.ai_reports == want.ai_reports && got.ai_report_order == want.ai_report_order, "ai_reports");
        check(got.ai_analysis_timestamps == want.ai_analysis_timestamps, "ai_analysis_timestamps");
        check(got.ai_unchecked_units == want.ai_unchecked_units, "ai_unchecked_units");
        check(got.ai_unchecked_ranges == want.ai_unchecked_ranges, "ai_unchecked_ranges");
        check(got.unit_work_areas == want.unit_work_areas, "unit_work_areas");
        for (const auto &[key, value] : want.lob_settings)
            if (got.lob_settings.value(key) != value)
                differs += " [" + key.toUtf8() + ": " + value.toUtf8() + "/" + got.lob_settings.value(key).toUtf8() + "]";
        for (const auto &[name, rows] : want.units) {
            const auto g = got.units.value(name);
            for (size_t i = 0; i < rows.size() && i < g.size(); ++i)
                if (!(rows[i] == g[i]))
                    differs += " [" + name.toUtf8() + " row " + QByteArray::number(static_cast<int>(i)) + ": " +
                               QByteArray::number(rows[i].end) + "/" + QByteArray::number(g[i].end) + " " +
                               rows[i].unit.toUtf8() + "/" + g[i].unit.toUtf8() + "]";
        }
    }
    say("restored document matches neither step " + QByteArray::number(last) + " nor the next;" + differs);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) return 2;
    qor::paths::setTestOverrides(args[2], args[3]);
    if (args[1] == QLatin1String("run")) return run();
    if (args[1] == QLatin1String("verify") && args.size() >= 5) return verify(args[4].toInt());
    return 2;
}
