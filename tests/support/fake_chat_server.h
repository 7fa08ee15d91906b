#pragma once
// A chat-completions service on 127.0.0.1 for tests of the model requests.
// It is strict about what it receives: the method, the deployment's path, the
// api-version query, the api-key and Content-Type headers, and the JSON body
// (UTF-8, no NaN, the known keys with their types, two messages, text and
// JPEG data-URL parts). Anything else is recorded as a violation and answered
// with 422, so a test sees both. Replies come from a per-test script: a JSON
// reply, an error status with optional headers, a connection closed in the
// middle of the reply, or
// silence (a hang that only the client's time-out or cancel ends).
//
// The server lives on the thread that made it; a client blocking in a local
// event loop on the same thread still gets its replies.
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <optional>
#include <utility>

namespace qortest {

class FakeChatServer {
public:
    using ojson = nlohmann::ordered_json;

    struct Reply {
        enum class Kind { Respond, Close, Hang };
        Kind kind = Kind::Respond;
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        std::optional<ojson> json; // the body when it parsed
    };

    // A completion whose first choice holds the content.
    static Reply completion(const QString &content, long long prompt_tokens = 10, long long completion_tokens = 5,
                            const QString &finish_reason = QStringLiteral("stop"));
    // A completion with a null content (a reply cut at the token limit).
    static Reply empty_completion(const QString &finish_reason, long long prompt_tokens = 10,
                                  long long completion_tokens = 0);
    // An error status with the service's error body.
    static Reply error(int status, const QString &code, const QString &message,
                       QList<std::pair<QByteArray, QByteArray>> headers = {});
    static Reply close();
    static Reply hang();

    // What every request must carry.
    FakeChatServer(QString deployment, QString api_version, QString api_key);
    ~FakeChatServer();

    quint16 port() const;
    QString endpoint() const; // http://127.0.0.1:{port}

    void push(const Reply &reply) { script_.append(reply); }
    // Requests as received, in order (violating ones included).
    QList<Request> requests;
    // One text per broken rule; empty when every request was as expected.
    QStringList violations;
    // Called for every request before it is answered.
    std::function<void(const Request &)> on_request;
    // Replies still waiting in the script.
    qsizetype pending() const { return script_.size(); }

private:
    void serve(class QTcpSocket *socket, QByteArray &buffer);
    QStringList check(const Request &r) const;

    QTcpServer server_;
    QString deployment_;
    QString api_version_;
    QString api_key_;
    QList<Reply> script_;
};

} // namespace qortest
