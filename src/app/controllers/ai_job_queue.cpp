#include "app/controllers/ai_job_queue.h"

AIJobQueueManager::AIJobQueueManager(CWidget *w, QObject *parent) : QObject(parent), owner(w) {}

void AIJobQueueManager::cancel_all() {
    // Filled by the queue's pipeline (its waiting lists and stage slots).
}
