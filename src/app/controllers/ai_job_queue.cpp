#include "app/controllers/ai_job_queue.h"

AIJobQueueManager::AIJobQueueManager(CWidget *w, QObject *parent) : QObject(parent), owner(w) {}
