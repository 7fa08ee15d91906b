#include "app/controllers/progress_job.h"

#include "app/ui/prompter.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <exception>

namespace qor {

void JobControl::report(int percent, const QString &text, int item) {
    if (post_) post_(item, percent, text);
}

std::function<bool()> JobControl::cancel_check() const {
    return [this] { return cancelled(); };
}

struct JobRun {
    static void wire(JobControl &control, std::function<void(int, int, const QString &)> post) {
        control.post_ = std::move(post);
    }
    static void cancel(JobControl &control) { control.cancelled_.store(true); }
};

JobEnd run_progress_job(QWidget *owner, Prompter *prompter, ProgressJob job) {
    JobControl control;
    std::exception_ptr failure;
    // Lives on the GUI thread until the job's thread has been joined, so the
    // reports queued to it never reach a dead object; reports still queued
    // when it goes are dropped with it.
    QObject relay;
    std::unique_ptr<ProgressHandle> dialog =
        prompter ? prompter->show_progress(owner, job.title, job.text, job.cancellable) : nullptr;
    bool owner_gone = false;
    const QPointer<QWidget> alive(owner);

    auto deliver = [&](int item, int percent, const QString &text) {
        if (owner_gone || !alive) return;
        if (dialog) dialog->update(percent, job.dialog_text ? job.dialog_text(item, percent, text) : text);
        if (job.on_report) job.on_report(item, percent, text);
    };
    JobRun::wire(control, [&relay, deliver](int item, int percent, const QString &text) {
        QMetaObject::invokeMethod(
            &relay, [deliver, item, percent, text] { deliver(item, percent, text); }, Qt::QueuedConnection);
    });
    if (dialog && job.cancellable) dialog->on_cancel = [&control] { JobRun::cancel(control); };

    QThread *thread = QThread::create([&] {
        try {
            job.work(control);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    QMetaObject::Connection gone;
    if (owner)
        gone = QObject::connect(owner, &QObject::destroyed, &loop, [&] {
            owner_gone = true;
            JobRun::cancel(control);
            loop.quit();
        });
    thread->start();
    if (!thread->isFinished()) loop.exec();
    // A cancel is seen within one step of the job; the owner's destruction
    // must not leave the thread running on its copies.
    thread->wait();
    delete thread;
    QObject::disconnect(gone);
    if (dialog && !owner_gone) dialog->on_cancel = {};
    dialog.reset();

    if (owner_gone || !alive) return JobEnd::OwnerGone;
    if (control.cancelled()) return JobEnd::Cancelled;
    if (failure) std::rethrow_exception(failure);
    return JobEnd::Done;
}

} // namespace qor
