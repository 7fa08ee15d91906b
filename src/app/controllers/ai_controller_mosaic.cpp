// The face-mosaic launch: the mode question, the worker on its own thread, the
// progress dialog, and the copies put on the AI video list at the end.
#include "app/controllers/ai_controller.h"

#include "app/ai/ai_video_list.h"
#include "app/controllers/ai_workers.h"
#include "app/i18n.h"
#include "app/vidwork/face_mosaic.h"
#include "main/cwidget.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>

using qor::i18n::tr_ui;
using qor::vidwork::FaceMosaicWorker;

namespace {

QString mosaic_title() { return tr_ui(QStringLiteral("btn_ai_video_mosaic"), QStringLiteral("Face Mosaic")); }

} // namespace

void AIController::start_face_mosaic() {
    CWidget *w = owner;
    if (w->face_mosaic_thread) return;
    const QString title = mosaic_title();
    const QStringList videos = get_checked_video_paths();
    if (videos.isEmpty()) {
        w->prompter->information(
            w, title, tr_ui(QStringLiteral("msg_face_mosaic_none_checked"), QStringLiteral("Check at least one video first.")));
        return;
    }
    const QString model_path = face_mosaic_model_locator ? face_mosaic_model_locator() : qor::vidwork::get_model_path();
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
    box.setDefaultButton(quality);
    box.setEscapeButton(cancel);
    w->prompter->execDialog(&box);
    QString mode;
    if (box.clickedButton() == quality)
        mode = QStringLiteral("quality");
    else if (box.clickedButton() == size)
        mode = QStringLiteral("size");
    else
        return;
    // The question ran an event loop: a run may have started meanwhile.
    if (w->face_mosaic_thread) return;

    auto *dialog = new QProgressDialog(title, tr_ui(QStringLiteral("btn_common_cancel"), QStringLiteral("Cancel")), 0,
                                       100, w);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    w->face_mosaic_progress_dialog = dialog;
    dialog->show();

    auto *thread = new QThread(w);
    auto *worker = new FaceMosaicWorker(videos, model_path, mode);
    worker->moveToThread(thread);
    const auto runner = face_mosaic_runner;
    connect(thread, &QThread::started, worker, [worker, runner] {
        if (runner)
            runner(*worker);
        else
            worker->run();
    });
    connect(worker, &FaceMosaicWorker::progress, w, &CWidget::on_face_mosaic_progress);
    connect(worker, &FaceMosaicWorker::finished, w, &CWidget::on_face_mosaic_finished);
    connect(worker, &FaceMosaicWorker::error, w, &CWidget::on_face_mosaic_failed);
    connect(worker, &FaceMosaicWorker::finished, thread, &QThread::quit);
    connect(worker, &FaceMosaicWorker::error, thread, &QThread::quit);
    connect(thread, &QThread::finished, w, &CWidget::cleanup_face_mosaic_thread);
    QPointer<FaceMosaicWorker> target(worker);
    connect(dialog, &QProgressDialog::canceled, this, [target] {
        if (target) target->cancel();
    });
    w->face_mosaic_thread = thread;
    w->face_mosaic_worker = worker;
    thread->start();
}

void AIController::on_face_mosaic_progress(int index, int total, int percent) {
    QPointer<QProgressDialog> dialog = owner->face_mosaic_progress_dialog;
    if (!dialog) return;
    QString name;
    if (auto *worker = qobject_cast<FaceMosaicWorker *>(owner->face_mosaic_worker))
        if (index >= 1 && index <= worker->video_paths.size())
            name = qor::ai::video_file_name(worker->video_paths.at(index - 1));
    dialog->setLabelText(tr_ui(QStringLiteral("msg_face_mosaic_progress"), std::nullopt,
                               {{QStringLiteral("idx"), index}, {QStringLiteral("total"), total}, {QStringLiteral("name"), name}}));
    // A window-modal dialog handles events inside setValue: nothing after it.
    dialog->setValue(qor::ai::mosaic_progress_value(index, total, percent));
}

void AIController::on_face_mosaic_finished(const QStringList &created_paths) {
    auto *worker = qobject_cast<FaceMosaicWorker *>(owner->face_mosaic_worker);
    const bool used_fallback = worker && worker->used_fallback;
    _close_face_mosaic_dialog();
    for (const QString &path : created_paths) {
        if (!owner->ai_video_paths.contains(path)) owner->ai_video_paths.append(path);
        ensure_default_range_for_video(path);
    }
    // The copies and their ranges are saved with the project.
    if (!created_paths.isEmpty()) owner->mark_project_dirty();
    refresh_unit_range_table();
    refresh_range_graphics();
    refresh_video_table(created_paths.isEmpty() ? get_active_video_path() : created_paths.last());
    QString text = tr_ui(QStringLiteral("msg_face_mosaic_done"), std::nullopt,
                         {{QStringLiteral("count"), static_cast<int>(created_paths.size())}});
    if (used_fallback) text += QStringLiteral("\n\n") + tr_ui(QStringLiteral("msg_face_mosaic_fallback_codec"));
    owner->prompter->information(owner, mosaic_title(), text);
}

void AIController::on_face_mosaic_failed(const QString &message) {
    _close_face_mosaic_dialog();
    owner->prompter->warning(owner, mosaic_title(),
                             tr_ui(QStringLiteral("msg_face_mosaic_failed"), std::nullopt,
                                   {{QStringLiteral("error"), message}}));
}

void AIController::cleanup_face_mosaic_thread() {
    QThread *thread = owner->face_mosaic_thread;
    QObject *worker = owner->face_mosaic_worker;
    owner->face_mosaic_thread = nullptr;
    owner->face_mosaic_worker = nullptr;
    if (thread || worker) qor::ai::safe_stop_worker_thread(thread, worker);
}

void AIController::_close_face_mosaic_dialog() {
    QProgressDialog *dialog = owner->face_mosaic_progress_dialog;
    owner->face_mosaic_progress_dialog = nullptr;
    if (!dialog) return;
    dialog->close();
    dialog->deleteLater();
}
