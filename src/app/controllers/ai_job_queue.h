#pragma once
// Queue of AI jobs (cycle, analysis, report stages per unit). It stays idle
// unless jobs are enqueued.
#include <QObject>
#include <QString>

class CWidget;

class AIJobQueueManager : public QObject {
    Q_OBJECT
public:
    explicit AIJobQueueManager(CWidget *owner, QObject *parent = nullptr);
    CWidget *owner;
    bool is_idle() const { return true; }
    // Cancels every waiting and running job.
    void cancel_all();
signals:
    void statusChanged(const QString &stage, const QString &unit_name, const QString &state);
};
