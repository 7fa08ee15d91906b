#include "app/controllers/background_job.h"

#include "app/test_probe.h"
#include "app/ui/prompter.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <QSemaphore>
#include <QThreadPool>

#include <map>
#include <memory>
#include <mutex>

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
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// The one thread, never retired, that runs jobs named `name` one after the
// other; made on first use and kept, like the process's other workers, to
// its end.
QThreadPool &long_lived_thread(const QString &name) {
    static std::mutex mutex;
    static auto *pools = new std::map<QString, std::unique_ptr<QThreadPool>>;
    const std::lock_guard lock(mutex);
    std::unique_ptr<QThreadPool> &pool = (*pools)[name];
    if (!pool) {
        pool = std::make_unique<QThreadPool>();
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
    }
    return *pool;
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
    if (job->options_.hold_input && job->options_.window) qApp->installEventFilter(job);

    const QString name = job->options_.name;
    const bool long_lived = job->options_.long_lived_thread;
    job->thread_ = QThread::create([job, context, name, long_lived, work = std::move(work)] {
        const auto body = [&] {
            try {
                worker_probe().run(name);
                work(context);
            } catch (...) {
                // Read by the GUI thread only after this thread has ended.
                job->error_ = std::current_exception();
            }
        };
        // The job's own thread waits for the long-lived one, so that waiting
        // for, cancelling and delivering the job go as for any other.
        if (long_lived) {
            QSemaphore done;
            long_lived_thread(name).start([&] {
                body();
                done.release();
            });
            done.acquire();
        } else {
            body();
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

JobEnd BackgroundJob::run(JobOptions options, Work work) {
    QWidget *owner = options.window;
    const QPointer<QWidget> alive(owner);
    JobOutcome outcome;
    bool done = false;
    const QPointer<BackgroundJob> job =
        start(owner, std::move(options), std::move(work), [&outcome, &done](const JobOutcome &o) {
            outcome = o;
            done = true;
        });
    if (!done && job) {
        QEventLoop loop;
        connect(job, &BackgroundJob::finishedDelivered, &loop, &QEventLoop::quit);
        // The window's going takes the job with it: its destructor has
        // stopped the work and waited for it by then.
        connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
        // The loop also ends when the application quits (that ends every
        // loop), with the work still running on what the caller handed it:
        // the caller goes on only once the work has ended.
        if (!done && job) job->wait();
    }
    if (!done || (owner && !alive)) return JobEnd::OwnerGone;
    if (outcome.cancelled) return JobEnd::Cancelled;
    if (outcome.error) std::rethrow_exception(outcome.error);
    return JobEnd::Done;
}

void BackgroundJob::set_worker_probe(std::function<void(const QString &)> hook) {
    worker_probe().set(std::move(hook));
}

void BackgroundJob::deliver() {
    if (delivered_) return;
    delivered_ = true;
    if (counted_) {
        counted_ = false;
        --g_blocking_close;
    }
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    if (options_.hold_input) qApp->removeEventFilter(this);
    if (dialog_) {
        dialog_->close();
        dialog_.reset();
    }
    JobOutcome outcome{run_id_, cancel_flag_->load(), error_};
    const Finished finished = std::move(finished_);
    finished_ = nullptr;
    if (finished) finished(outcome);
    emit finishedDelivered(run_id_);
    deleteLater();
}

void BackgroundJob::wait() {
    if (delivered_ || !thread_) return;
    thread_->wait();
    deliver();
}

void BackgroundJob::wait_processing_events() {
    if (delivered_) return;
    const QPointer<BackgroundJob> self(this);
    QEventLoop loop;
    connect(this, &BackgroundJob::finishedDelivered, &loop, &QEventLoop::quit);
    // The delivery may delete this job inside the loop: only the guard is
    // looked at after exec. A loop ended by the application quitting leaves
    // the work running: it is waited for without the loop.
    loop.exec();
    if (self && !self->delivered_) self->wait();
}

bool BackgroundJob::eventFilter(QObject *watched, QEvent *event) {
    if (!options_.hold_input || !options_.window || !watched->isWidgetType() || !is_user_input(event->type()))
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget->window() != options_.window) return false;
    // A consumed ShortcutOverride must be accepted too, or the shortcut
    // still fires; a close waits until the work is done.
    if (event->type() == QEvent::ShortcutOverride) event->accept();
    if (event->type() == QEvent::Close) event->ignore();
    return true;
}

} // namespace qor
