/*
 * Sends one small chat request with the settings it was built with and turns whatever comes back
 * into a single signal. run() builds the URL and refuses a bad or disallowed address before
 * anything is sent, then posts, waits in a local event loop and sorts the outcome in a fixed
 * order: time-out, HTTP error status, network error, unreadable reply, success. The failing paths
 * go through the local fail(), which fills the failure member before it emits error.
 */
#include "app/services/azure_connection_test.h"

#include "app/json_io.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace qor {

namespace {

// Malformed bytes become replacement characters instead of an error, so an error body in another
// encoding can still be shown.
QString lossy_utf8(const QByteArray &bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    return utf8.decode(bytes);
}

// Whole seconds lose their fraction: 20000 gives "20", while 1500 gives "1.5".
QString seconds_text(int ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'g', 6);
}

} // namespace

AzureConnectionTestWorker::AzureConnectionTestWorker(const AzureSettings &payload, QObject *parent)
    : QObject(parent), payload(payload.trimmed()) {}

void AzureConnectionTestWorker::run() {
    const QString key = payload.api_key;
    using Kind = vidwork::ChatError::Kind;
    // The key is masked in both the message and the body, since a server may echo it. A status of
    // 0 means that the failure carries no HTTP status.
    auto fail = [&](Kind kind, const QString &text, int status = 0, const QByteArray &body = {},
                    std::optional<int> retry_after = std::nullopt) {
        failure.emplace(kind, mask_secret(text, key), status, mask_secret(lossy_utf8(body), key), retry_after);
        emit error(failure->text());
    };

    const QString url_text = azure_chat_completions_url(payload);
    const QUrl url(url_text, QUrl::TolerantMode);
    if (!url.isValid())
        return fail(Kind::Refused, QStringLiteral("Invalid URL '%1': %2").arg(url_text, url.errorString()));
    if (url.scheme().isEmpty())
        return fail(Kind::Refused, QStringLiteral("Invalid URL '%1': no scheme (the endpoint must begin with https://, "
                                                  "or http:// for this computer)")
                                       .arg(url_text));
    // This must stay ahead of the post: the key goes out in a request header, so a refused address
    // must end the run here.
    if (const auto refusal = azure_key_transport_refusal(url_text)) return fail(Kind::Refused, *refusal);

    QNetworkAccessManager manager;
    // The key must never follow a redirect to another address.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("api-key", key.toUtf8());
    QNetworkReply *reply = manager.post(request, azure_connection_test_body());

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timed_out = false;
    // abort() makes the reply emit finished, which ends the loop; the flag is what later tells a
    // time-out from other failures.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeout_ms);
    // A reply that has already finished would not emit the signal again, and the loop would then
    // wait for the deadline.
    if (!reply->isFinished()) loop.exec();
    deadline.stop();

    // The results are copied out before the reply is released. An aborted reply may be closed,
    // hence the test before reading.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError net_error = reply->error();
    const QString error_text = reply->errorString();
    const QByteArray retry_header = reply->rawHeader("Retry-After");
    reply->deleteLater();

    // The time-out comes first because abort() also leaves a network error on the reply.
    if (timed_out)
        return fail(Kind::Timeout, QStringLiteral("The request timed out after %1 seconds").arg(seconds_text(timeout_ms)));
    // Qt reports statuses from 400 up as network errors too, so this test precedes the general one
    // to keep the status and body.
    if (status.isValid() && status.toInt() >= 400) {
        bool ok = false;
        // "30" gives 30; a missing header, a date or a negative number gives no retry time.
        const int retry = retry_header.trimmed().toInt(&ok);
        return fail(status.toInt() == 400 ? Kind::BadRequest : Kind::Status,
                    QStringLiteral("HTTP %1: %2").arg(status.toInt()).arg(lossy_utf8(body)), status.toInt(), body,
                    ok && retry >= 0 ? std::optional<int>(retry) : std::nullopt);
    }
    if (net_error != QNetworkReply::NoError) return fail(Kind::Connection, error_text);

    // Stateless decoding also counts a sequence cut off at the end as an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (utf8.hasError()) return fail(Kind::BadReply, QStringLiteral("The reply is not UTF-8 text"));
    std::string parse_error;
    const auto parsed = json::parse(text.toUtf8(), &parse_error);
    if (!parsed)
        return fail(Kind::BadReply, QStringLiteral("The reply is not JSON: %1").arg(QString::fromStdString(parse_error)));
    if (!parsed->is_object()) return fail(Kind::BadReply, QStringLiteral("The reply is not a JSON object"));

    // A missing, null or empty model falls back to the deployment name; a value of another type is
    // shown as its JSON text.
    QString model;
    const auto it = parsed->find("model");
    if (it != parsed->end() && !it->is_null())
        model = it->is_string() ? QString::fromStdString(it->get<std::string>())
                                : QString::fromStdString(json::dumps(*it));
    if (model.isEmpty()) model = payload.deployment_name;
    emit finished(QVariantMap{{QStringLiteral("deployment"), payload.deployment_name},
                              {QStringLiteral("model"), model}});
}

} // namespace qor
