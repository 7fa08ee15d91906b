#include "app/controllers/background_job.h"

#include "app/test_probe.h"
#include "app/ui/prompter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <memory>

namespace qor {

namespace {

std::atomic<quint64> g_last_run_id{0};
int g_blocking_close = 0;  // GUI thread only

qor::TestProbe<const QString &> &worker_probe() {
    static qor::TestProbe<const QString &> p;
    return p;
}

bool is_user_input(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

} // namespace

void JobContext::progress(const QString &step, int percent, int item) const {
    BackgroundJob *job = job_;
    if (!job) return;
    // The job outlives its thread (it waits for it before it goes), so the
    // queued call finds it.
    QMetaObject::invokeMethod(
        job, [job, step, percent, item] { emit job->progressed(step, percent, item); }, Qt::QueuedConnection);
}

std::function<bool()> JobContext::cancel_check() const {
    return [flag = cancel_flag_] { return flag && flag->load(); };
}

const std::atomic_bool &JobContext::cancel_flag() const {
    static const std::atomic_bool never{false};
    return cancel_flag_ ? *cancel_flag_ : never;
}

BackgroundJob::BackgroundJob(QObject *parent, JobOptions options) : QObject(parent), options_(std::move(options)) {}

BackgroundJob *BackgroundJob::start(QObject *parent, JobOptions options, Work work, Finished finished) {
    auto *job = new BackgroundJob(parent, std::move(options));
    job->run_id_ = ++g_last_run_id;
    if (job->options_.blocks_close) {
        job->counted_ = true;
        ++g_blocking_close;
    }
    job->finished_ = std::move(finished);

    JobContext context;
    context.job_ = job;
    context.cancel_flag_ = job->cancel_flag_;
    context.run_id_ = job->run_id_;

    if (job->options_.prompter && !job->options_.title.isEmpty()) {
        std::function<void()> on_cancel;
        if (job->options_.cancellable) on_cancel = [flag = job->cancel_flag_] { flag->store(true); };
        job->dialog_ = job->options_.prompter->progressDialog(job->options_.window, job->options_.title,
                                                              job->options_.text, std::move(on_cancel));
    }
    connect(job, &BackgroundJob::progressed, job, [job](const QString &step, int percent, int item) {
        if (job->delivered_) return;
        const JobOptions &o = job->options_;
        if (job->dialog_) job->dialog_->setStep(o.dialog_text ? o.dialog_text(item, percent, step) : step, percent);
        if (o.on_progress) o.on_progress(item, percent, step);
    });
    // A job that shows its progress holds the window's input as well: the
    // dialog is not modal (a modal one would have the system's close of the
    // window dropped unseen), so the dialog's presence alone keeps nothing
    // from the window.
    job->holding_input_ = job->options_.window && (job->options_.hold_input || job->dialog_);
    if (job->holding_input_) qApp->installEventFilter(job);

    const QString name = job->options_.name;
    job->thread_ = QThread::create([job, context, name, work = std::move(work)] {
        try {
            worker_probe().run(name);
            work(context);
        } catch (...) {
            // Read by the GUI thread only after this thread has ended.
            job->error_ = std::current_exception();
        }
    });
    job->thread_->setObjectName(name);
    connect(job->thread_, &QThread::finished, job, &BackgroundJob::deliver, Qt::QueuedConnection);
    job->thread_->start();
    return job;
}

BackgroundJob::~BackgroundJob() {
    // A running thread must never be destroyed: stop it where the work
    // allows and wait for it.
    if (thread_) {
        cancel();
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    if (counted_) --g_blocking_close;
}

int BackgroundJob::running_blocking_close() { return g_blocking_close; }

void BackgroundJob::set_worker_probe(std::function<void(const QString &)> hook) {
    worker_probe().set(std::move(hook));
}

void BackgroundJob::deliver() {
    if (delivered_) return;
    delivered_ = true;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    if (holding_input_) qApp->removeEventFilter(this);
    if (dialog_) {
        dialog_->close();
        dialog_.reset();
    }
    JobOutcome outcome{run_id_, cancel_flag_->load(), error_};
    const Finished finished = std::move(finished_);
    finished_ = nullptr;
    const QPointer<BackgroundJob> self(this);
    if (finished) finished(outcome);
    if (!self) return;  // the callback took the job's parent away
    // Only now has the job ended: a close while the caller went on from it
    // (a box telling the result is open, say) is refused like one during
    // the work, never taken while the caller is still at work on the window.
    if (counted_) {
        counted_ = false;
        --g_blocking_close;
    }
    emit finishedDelivered(run_id_);
    deleteLater();
}

void BackgroundJob::wait() {
    if (delivered_ || !thread_) return;
    thread_->wait();
    deliver();
}

bool BackgroundJob::eventFilter(QObject *watched, QEvent *event) {
    if (!holding_input_ || !watched->isWidgetType() || !is_user_input(event->type()))
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget->window() != options_.window) return false;
    // A consumed ShortcutOverride must be accepted too, or the shortcut
    // still fires. A close is not input held back here: the window refuses
    // it while a job runs and says why.
    if (event->type() == QEvent::ShortcutOverride) event->accept();
    return true;
}

} // namespace qor
