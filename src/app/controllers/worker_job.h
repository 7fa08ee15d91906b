#pragma once
// A worker object run as a job of the program's one runner (BackgroundJob).
// The worker is made on the GUI thread with copies of all it needs and stays
// there; only its run is on the job's thread. Its signals therefore reach
// receivers on the GUI thread as queued calls, in the order sent, before the
// job's end. The worker is deleted on the GUI thread once its run has
// returned and `ended` has run (or with the job, should the job go first).
#include "app/controllers/background_job.h"

#include <functional>
#include <memory>

namespace qor {

template <typename W>
BackgroundJob *start_worker_job(QObject *parent, JobOptions options, std::unique_ptr<W> worker,
                                std::function<void(W &, const JobContext &)> run, BackgroundJob::Finished ended) {
    // Both closures hold the worker: the work's copy goes when the run
    // returns, so the last one is the delivery's, on the GUI thread.
    std::shared_ptr<W> held(worker.release());
    return BackgroundJob::start(
        parent, std::move(options), [held, run = std::move(run)](const JobContext &job) { run(*held, job); },
        [held, ended = std::move(ended)](const JobOutcome &outcome) {
            if (ended) ended(outcome);
        });
}

} // namespace qor
