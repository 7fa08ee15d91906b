// The face-mosaic launch: the mode question, the worker as a job of the
// program's runner with its progress dialog, and the copies put on the AI
// video list at the end.
#include "app/controllers/ai_controller.h"

#include "app/ai/ai_video_list.h"
#include "app/controllers/worker_job.h"
#include "app/i18n.h"
#include "app/vidwork/face_mosaic.h"
#include "main/cwidget.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QMutex>

using qor::i18n::tr_ui;
using qor::vidwork::FaceMosaicWorker;

namespace {

QString mosaic_title() { return tr_ui(QStringLiteral("btn_ai_video_mosaic"), QStringLiteral("Face Mosaic")); }

} // namespace

// Checks the videos and the model, asks for the mode, then hands a worker to a job and returns
// while it runs. face_mosaic_job doubles as the guard against a second run: it is set here and
// stays set until cleanup_face_mosaic_thread clears it at the end of the delivery. Each early
// return comes before the worker is made, so there is nothing to undo.
void AIController::start_face_mosaic() {
    CWidget *w = owner;
    if (w->face_mosaic_job) return;
    const QString title = mosaic_title();
    const QStringList videos = get_checked_video_paths();
    if (videos.isEmpty()) {
        w->prompter->information(
            w, title, tr_ui(QStringLiteral("msg_face_mosaic_none_checked"), QStringLiteral("Check at least one video first.")));
        return;
    }
    const QString model_path = face_mosaic_model_locator ? face_mosaic_model_locator() : qor::vidwork::get_model_path();
    // Also refuses an empty path and a folder, before the user is asked anything.
    if (!QFileInfo(model_path).isFile()) {
        w->prompter->warning(w, title,
                             tr_ui(QStringLiteral("msg_face_mosaic_model_missing"), std::nullopt,
                                   {{QStringLiteral("path"), model_path}}));
        return;
    }

    QMessageBox box(QMessageBox::Question, title,
                    tr_ui(QStringLiteral("msg_face_mosaic_confirm"), std::nullopt,
                          {{QStringLiteral("count"), static_cast<int>(videos.size())}}),
                    QMessageBox::NoButton, w);
    box.setInformativeText(tr_ui(QStringLiteral("msg_face_mosaic_mode_hint")));
    QPushButton *quality =
        box.addButton(tr_ui(QStringLiteral("btn_mosaic_mode_quality"), QStringLiteral("Best Quality")), QMessageBox::AcceptRole);
    QPushButton *size =
        box.addButton(tr_ui(QStringLiteral("btn_mosaic_mode_size"), QStringLiteral("Best Size")), QMessageBox::AcceptRole);
    QPushButton *cancel =
        box.addButton(tr_ui(QStringLiteral("btn_common_cancel"), QStringLiteral("Cancel")), QMessageBox::RejectRole);
    // Enter chooses the quality mode; Escape or closing the box counts as Cancel.
    box.setDefaultButton(quality);
    box.setEscapeButton(cancel);
    w->prompter->execDialog(&box);
    QString mode;
    // Both mode buttons have the accept role, so the button itself is compared rather than the
    // dialog's result. Anything else, Cancel included, ends here with no run started.
    if (box.clickedButton() == quality)
        mode = QStringLiteral("quality");
    else if (box.clickedButton() == size)
        mode = QStringLiteral("size");
    else
        return;
    // The question ran an event loop: a run may have started meanwhile.
    if (w->face_mosaic_job) return;

    auto worker = std::make_unique<FaceMosaicWorker>(videos, model_path, mode);
    // A borrowed pointer, taken before the unique_ptr is moved into the job below, which leaves
    // the local one empty. The progress text and the finish handler read the worker through it.
    w->face_mosaic_worker = worker.get();
    qor::JobOptions options;
    options.name = QStringLiteral("face_mosaic");
    options.window = w;
    options.prompter = w->prompter.get();
    options.title = title;
    options.text = title;
    options.cancellable = true;
    const int total = static_cast<int>(videos.size());
    // The total is captured by value because this method has returned by the time the dialog asks
    // for its text.
    options.dialog_text = [this, total](int index, int, const QString &) {
        return face_mosaic_progress_text(index, total);
    };
    // What the run reported, read once it has returned: the failure first,
    // then the copies it made, as the worker sends them.
    struct Reported {
        // Guards the two fields while the worker's signals write them on the run's thread. The
        // delivery reads them without it, as the run is over and its connections are removed by
        // then.
        QMutex mutex;
        // No value means the signal never came. That differs from an empty created list, which
        // still counts as a finish and shows the closing message with a count of 0.
        std::optional<QString> error;
        std::optional<QStringList> created;
    };
    // Shared by the run and the delivery callbacks, both of which outlast this method.
    auto reported = std::make_shared<Reported>();
    // Copied so that the run's thread does not read the controller's member, and a later
    // replacement does not affect a run already started.
    const auto runner = face_mosaic_runner;
    w->face_mosaic_job = qor::start_worker_job<FaceMosaicWorker>(
        this, std::move(options), std::move(worker),
        [runner, reported](FaceMosaicWorker &run, const qor::JobContext &job) {
            // Has to come before the run starts, so that the worker can see a cancel from its
            // first video on.
            run.follow_cancel(job.cancel_check());
            // Direct calls on the run's thread, taken off again before the job ends.
            const QMetaObject::Connection connections[] = {
                QObject::connect(&run, &FaceMosaicWorker::progress,
                                 [&job](int index, int count, int percent) {
                                     // The three numbers become one overall value for the bar; the
                                     // video's index goes along separately.
                                     job.progress(QString(), qor::ai::mosaic_progress_value(index, count, percent), index);
                                 }),
                QObject::connect(&run, &FaceMosaicWorker::error,
                                 [reported](const QString &message) {
                                     // The message is stored rather than shown, because this slot
                                     // runs on the worker's thread and message boxes belong to the
                                     // window's.
                                     const QMutexLocker lock(&reported->mutex);
                                     reported->error = message;
                                 }),
                QObject::connect(&run, &FaceMosaicWorker::finished,
                                 [reported](const QStringList &created) {
                                     const QMutexLocker lock(&reported->mutex);
                                     reported->created = created;
                                 })};
            if (runner)
                runner(run);
            else
                run.run();
            // The progress slot holds job by reference, and job is only lent to this function, so
            // that connection must not outlast the call.
            for (const auto &c : connections) QObject::disconnect(c);
        },
        [this, reported](const qor::JobOutcome &outcome) {
            // An error of the job itself replaces any message from the worker, so a failure is
            // shown even when the worker sent no error signal.
            if (outcome.error) reported->error = QStringLiteral("unknown error");
            // The dialog has closed by now; the messages follow it.
            if (reported->error) on_face_mosaic_failed(*reported->error);
            // Not an alternative to the failure: a run that reported both shows the warning first
            // and still has its copies added to the list.
            if (reported->created) on_face_mosaic_finished(*reported->created);
            // Comes last because on_face_mosaic_finished reads used_fallback through
            // face_mosaic_worker, which this clears. Until then face_mosaic_job is still set, so a
            // start made while the messages are open returns at once.
            cleanup_face_mosaic_thread();
        });
}

// The index counts from 1 and the list from 0: with three videos, index 3 reads entry 2, while 0
// or 4 leaves the name empty. The name is also empty when no worker is set.
QString AIController::face_mosaic_progress_text(int index, int total) const {
    QString name;
    if (auto *worker = qobject_cast<FaceMosaicWorker *>(owner->face_mosaic_worker))
        if (index >= 1 && index <= worker->video_paths.size())
            name = qor::ai::video_file_name(worker->video_paths.at(index - 1));
    return tr_ui(QStringLiteral("msg_face_mosaic_progress"), std::nullopt,
                 {{QStringLiteral("idx"), index}, {QStringLiteral("total"), total}, {QStringLiteral("name"), name}});
}

void AIController::on_face_mosaic_finished(const QStringList &created_paths) {
    auto *worker = qobject_cast<FaceMosaicWorker *>(owner->face_mosaic_worker);
    const bool used_fallback = worker && worker->used_fallback;
    for (const QString &path : created_paths) {
        // A path already listed is not added twice, but its default range is still ensured below.
        if (!owner->ai_video_paths.contains(path)) owner->ai_video_paths.append(path);
        ensure_default_range_for_video(path);
    }
    // The copies and their ranges are saved with the project.
    if (!created_paths.isEmpty()) owner->mark_project_dirty();
    // The refreshes follow the loop so that they show the new paths and their ranges together.
    refresh_unit_range_table();
    refresh_range_graphics();
    // Selects the last copy made; without any, the active video is passed instead, and last() is
    // not called on an empty list.
    refresh_video_table(created_paths.isEmpty() ? get_active_video_path() : created_paths.last());
    QString text = tr_ui(QStringLiteral("msg_face_mosaic_done"), std::nullopt,
                         {{QStringLiteral("count"), static_cast<int>(created_paths.size())}});
    if (used_fallback) text += QStringLiteral("\n\n") + tr_ui(QStringLiteral("msg_face_mosaic_fallback_codec"));
    owner->prompter->information(owner, mosaic_title(), text);
}

// Only shows the message; the video list and the job pointers are left to the other handlers of
// the delivery.
void AIController::on_face_mosaic_failed(const QString &message) {
    owner->prompter->warning(owner, mosaic_title(),
                             tr_ui(QStringLiteral("msg_face_mosaic_failed"), std::nullopt,
                                   {{QStringLiteral("error"), message}}));
}

void AIController::cleanup_face_mosaic_thread() {
    // The job deletes the worker once its run has returned.
    owner->face_mosaic_job = nullptr;
    // Cleared together with the job, since the borrowed pointer would otherwise dangle after the
    // worker is deleted.
    owner->face_mosaic_worker = nullptr;
}
