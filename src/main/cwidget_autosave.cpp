// Autosave and crash recovery: every change of the document is marked here;
// 1.5 s after the last mark of a burst the recovery copy is written, only the
// changed units after work-table edits, in full after anything else. The
// snapshot is taken on the GUI thread and written on a worker, so that a big
// project's write does not stop the window. The next start offers the copy
// back.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/services/project_db_service.h"
#include "app/services/recovery_copy.h"
#include "app/services/write_failure.h"
#include "app/ui/prompter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <utility>

namespace {

using qor::ProjectDatabaseService;

void print_trace(const char *what, const std::exception *e = nullptr) {
    qWarning().noquote() << QStringLiteral("[autosave] %1: %2")
                                .arg(QString::fromLatin1(what),
                                     e ? QString::fromUtf8(e->what()) : QStringLiteral("unknown error"));
}

} // namespace

void CWidget::mark_project_dirty(const QString &scope, const std::optional<QStringList> &unit_names) {
    // Construction, whole-document loads and the recovery snapshot change
    // the stores without being edits of the user. Edits made while a copy is
    // written on the worker are marks like any other: the next write holds
    // them.
    if (is_initializing || bulk_loading || project_autosave_in_progress) return;
    project_dirty = true;
    if (scope == QLatin1String("unit")) {
        const QStringList names = unit_names ? *unit_names : QStringList{current_unit};
        for (const QString &name : names)
            if (!name.isEmpty()) project_autosave_dirty_units.insert(name);
    } else {
        project_autosave_full_required = true;
        project_autosave_dirty_units.clear();
    }
    if (project_autosave_timer) project_autosave_timer->start();
}

void CWidget::flush_project_autosave() { start_project_autosave(); }

std::shared_ptr<qor::RecoverySnapshot> CWidget::take_recovery_snapshot(bool force) {
    if (!analysis_controller) return nullptr;
    auto s = std::make_shared<qor::RecoverySnapshot>();
    s->path = project_recovery_path;
    s->set_aside_unreadable = !project_recovery_ready;
    s->partial = !force && project_recovery_ready && !project_autosave_full_required &&
                 !project_autosave_dirty_units.isEmpty() && QFileInfo::exists(s->path);
    s->dirty_units = QStringList(project_autosave_dirty_units.begin(), project_autosave_dirty_units.end());
    s->dirty = project_dirty;
    s->full_required = project_autosave_full_required;
    try {
        // The rows are shared with the stores, not copied: an edit after
        // this point copies the rows it changes, leaving the snapshot's.
        s->state = analysis_controller->build_project_state_snapshot();
        s->lob_layout_rows = export_lob_layout_rows();
        s->metadata = analysis_controller->project_save_metadata(s->path, true);
    } catch (const std::exception &e) {
        print_trace("recovery snapshot failed", &e);
        return nullptr;
    } catch (...) {
        print_trace("recovery snapshot failed");
        return nullptr;
    }
    // From here on the snapshot holds these changes; a write that fails
    // gives them back (finish_recovery_write).
    project_dirty = false;
    project_autosave_full_required = false;
    project_autosave_dirty_units.clear();
    return s;
}

void CWidget::finish_recovery_write(const qor::RecoverySnapshot &snapshot, bool written, bool full) {
    project_autosave_last_ok = written;
    if (written) {
        if (full) project_recovery_ready = true;
        return;
    }
    // The marks the snapshot took are back as they were; nothing retries on
    // its own: the next mark restarts the timer, the close writes anyway.
    if (snapshot.dirty) project_dirty = true;
    if (snapshot.full_required) project_autosave_full_required = true;
    if (project_autosave_full_required)
        project_autosave_dirty_units.clear();
    else
        for (const QString &name : snapshot.dirty_units) project_autosave_dirty_units.insert(name);
}

void CWidget::note_recovery_write(bool written, const std::exception_ptr &error) {
    if (written == !project_autosave_failing) return;
    project_autosave_failing = !written;
    QString text;
    if (written) {
        text = qor::i18n::tr_ui(QStringLiteral("msg_recovery_copy_back"));
    } else {
        const auto failure = qor::write_failure_of(error, project_recovery_path);
        const QString cause = failure ? qor::write_failure_text(*failure, project_recovery_path)
                                      : qor::i18n::tr_ui(QStringLiteral("msg_write_fail_unknown"));
        text = qor::i18n::tr_ui(QStringLiteral("msg_recovery_copy_failing"), std::nullopt,
                                {{QStringLiteral("cause"), cause}});
    }
    // Told from the event loop, not from inside the write's delivery.
    const QPointer<CWidget> self(this);
    QTimer::singleShot(0, this, [self, text, written] {
        if (!self || !self->prompter) return;
        self->prompter->message(self, written ? Prompter::Icon::Information : Prompter::Icon::Warning,
                                qor::i18n::tr_ui(QStringLiteral("title_recovery_copy")), text);
    });
}

void CWidget::launch_recovery_write(std::shared_ptr<qor::RecoverySnapshot> snapshot) {
    auto result = std::make_shared<qor::RecoveryWriteResult>();
    qor::JobOptions options;
    options.name = QStringLiteral("recovery copy");
    options.window = this;
    options.blocks_close = false;  // the close waits for it
    project_autosave_job = qor::BackgroundJob::start(
        this, options, [snapshot, result](const qor::JobContext &) { *result = qor::write_recovery_copy(*snapshot); },
        [this, snapshot, result](const qor::JobOutcome &) {
            project_autosave_job = nullptr;
            if (std::exchange(project_recovery_discard_pending, false)) {
                // A save or a load replaced the copy while this wrote it:
                // what it wrote goes, and its marks with it.
                remove_recovery_copy();
            } else {
                finish_recovery_write(*snapshot, result->written, result->full);
                note_recovery_write(result->written, result->error);
            }
            // One writer at a time: the newest snapshot that waited goes next,
            // in full when this write failed, since the copy lacks it then.
            if (std::shared_ptr<qor::RecoverySnapshot> next = std::move(project_autosave_queued)) {
                project_autosave_queued.reset();
                if (!result->written) next->partial = false;
                launch_recovery_write(std::move(next));
            }
        });
}

void CWidget::start_project_autosave() {
    if (!project_dirty || project_autosave_in_progress) return;
    std::shared_ptr<qor::RecoverySnapshot> snapshot;
    {
        project_autosave_in_progress = true;
        struct ClearFlag {
            bool &flag;
            ~ClearFlag() { flag = false; }
        } clear_flag{project_autosave_in_progress};
        snapshot = take_recovery_snapshot(false);
    }
    if (!snapshot) {
        project_autosave_last_ok = false;
        return;
    }
    if (project_autosave_job) {
        // A newer snapshot replaces the one waiting and writes its units too.
        if (project_autosave_queued) qor::fold_superseded_snapshot(*snapshot, *project_autosave_queued);
        project_autosave_queued = std::move(snapshot);
        return;
    }
    launch_recovery_write(std::move(snapshot));
}

void CWidget::wait_for_project_autosave(bool drop_queued) {
    // A dropped snapshot is held by what comes next: the close's full write,
    // a user save, or a load or discard that replaces the copy anyway.
    if (drop_queued) project_autosave_queued.reset();
    // Each delivery may start the queued snapshot's write.
    while (project_autosave_job) project_autosave_job->wait();
}

bool CWidget::flush_project_autosave(bool force) {
    if (!force && !project_dirty && !project_autosave_job) return true;
    if (project_autosave_in_progress) return false;
    if (!force) {
        start_project_autosave();
        wait_for_project_autosave(false);
        return project_autosave_last_ok && !project_dirty;
    }
    // The close: the running write ends first, then the whole copy is
    // written here, without returning to the event loop.
    wait_for_project_autosave(true);
    project_autosave_in_progress = true;
    struct ClearFlag {
        bool &flag;
        ~ClearFlag() { flag = false; }
    } clear_flag{project_autosave_in_progress};
    const std::shared_ptr<qor::RecoverySnapshot> snapshot = take_recovery_snapshot(true);
    if (!snapshot) return false;
    const qor::RecoveryWriteResult result = qor::write_recovery_copy(*snapshot);
    finish_recovery_write(*snapshot, result.written, result.full);
    return result.written;
}

bool CWidget::update_recovery_units(const QString &recovery_path, const QStringList &unit_names) {
    qor::RecoverySnapshot s;
    s.path = recovery_path;
    s.dirty_units = unit_names;
    s.state.unit_order = unit_order;
    for (const QString &name : unit_names)
        if (!s.state.units.contains(name) && units.contains(name)) s.state.units.insert(name, units.at(name));
    s.state.video_paths = Video_paths;
    s.state.video_rotations = Video_rotations;
    s.state.ai_cycle_classified = ai_cycle_classified;
    s.state.ai_representative_cycles = ai_representative_cycles;
    return qor::write_recovery_units(s);
}

void CWidget::discard_project_recovery() {
    if (project_autosave_timer) project_autosave_timer->stop();
    project_autosave_queued.reset();
    project_recovery_ready = false;
    project_autosave_full_required = true;
    project_autosave_dirty_units.clear();
    // A write still running would bring the copy back after the delete: the
    // copy goes when that write ends, and nothing waits for it here.
    if (project_autosave_job) {
        project_recovery_discard_pending = true;
        return;
    }
    remove_recovery_copy();
}

void CWidget::remove_recovery_copy() {
    // With its journal: one left behind would be rolled back into the next
    // copy of that name.
    if (!ProjectDatabaseService::remove_project_file(project_recovery_path))
        qWarning().noquote() << QStringLiteral("[autosave] cannot delete %1").arg(project_recovery_path);
}

void CWidget::offer_project_recovery() {
    const QString path = project_recovery_path;
    // A journal without its copy is what an earlier run's discard left.
    if (!QFileInfo::exists(path)) ProjectDatabaseService::remove_project_file(path);
    // A missing, foreign or newer file is left alone and asks nothing.
    if (!ProjectDatabaseService::is_project_file(path)) return;
    const QString title = qor::i18n::tr_ui(QStringLiteral("msg_recover_previous_work"));
    const QString text = qor::i18n::tr_ui(QStringLiteral("msg_qor_found_work_saved_from"));
    const auto answer = prompter->question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
        discard_project_recovery();
        return;
    }
    if (!analysis_controller) return;
    // The copy stays when it could not be loaded, so the next start asks again.
    analysis_controller->load_project_from_path(path, true, [this](bool loaded) {
        if (loaded) mark_project_dirty(QStringLiteral("project"));
    });
}

bool CWidget::write_recovery_before_close() {
    if (window_settings_timer) window_settings_timer->stop();
    const bool had_changes = project_dirty;
    if (flush_project_autosave(true) || !had_changes) return true;
    // The copy is the only place unsaved work survives the close: say so
    // instead of losing it silently.
    const QString title = qor::i18n::tr_ui(QStringLiteral("msg_recovery_copy_not_written"));
    const QString text = qor::i18n::tr_ui(QStringLiteral("msg_qor_could_not_write_recovery"));
    const auto answer = prompter->message(this, Prompter::Icon::Warning, title, text,
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}
