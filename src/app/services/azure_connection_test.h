#pragma once
// One minimal chat-completion request that tells at once whether the Azure
// OpenAI deployment answers with the settings as typed. run() is meant for a
// worker thread of its own: it blocks in a local event loop until the reply,
// a failure or the time-out, then emits exactly one of finished or error.
#include "app/services/azure_settings.h"
#include "app/vidwork/vision_client.h"

#include <QObject>
#include <QVariantMap>
#include <optional>

namespace qor {

class AzureConnectionTestWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 20000;

    explicit AzureConnectionTestWorker(const AzureSettings &payload, QObject *parent = nullptr);

    // A copy taken when the test starts: editing the fields meanwhile changes nothing.
    const AzureSettings payload;
    // The whole request must end within this time (tests shorten it).
    int timeout_ms = kDefaultTimeoutMs;
    // How the test failed, written before error is sent: what the user's
    // message is chosen by (the error's text is the raw detail, key masked).
    std::optional<vidwork::ChatError> failure;

public slots:
    void run();

signals:
    // {"deployment": the trimmed deployment name, "model": the reply's model, else the deployment}
    void finished(const QVariantMap &result);
    void error(const QString &message);
};

} // namespace qor
