/*
 * Runs a small HTTP server on the local machine that stands in for a chat completions service and
 * answers with replies queued in advance. Each connection gathers its bytes in a buffer until a
 * whole request is there; the request is then parsed, recorded, shown to an optional callback and
 * checked against the expected shape. A request that fails the check gets a 422 listing what is
 * wrong and leaves the queue alone; a good one takes the next queued reply, or a 500 if none is
 * left. Tests read the recorded requests and violations afterwards. The work hangs on Qt socket
 * signals, so an event loop must be running.
 */
#include "fake_chat_server.h"

#include "app/json_io.h"

#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <set>
#include <string>

namespace qortest {

namespace {

using ojson = FakeChatServer::ojson;

QByteArray dump(const ojson &j) { return QByteArray::fromStdString(j.dump()); }

// Joins the names present with commas, so {"type": 1, "text": 2} gives both names in one string;
// check_keys shows it next to a missing key.
QString key_list(const ojson &object) {
    QStringList keys;
    for (const auto &item : object.items()) keys << QString::fromStdString(item.key());
    return keys.join(QLatin1Char(','));
}

// Only these keys, and every required one.
void check_keys(const ojson &object, const std::set<std::string> &allowed, const std::set<std::string> &required,
                const QString &where, QStringList &out) {
    // Callers make sure the value is an object first. Faults are added to the list rather than
    // ending the check, so one pass can report several unexpected and missing keys.
    for (const auto &item : object.items())
        if (!allowed.count(item.key())) out << where + QStringLiteral(": unexpected key ") + QString::fromStdString(item.key());
    for (const std::string &k : required)
        if (!object.contains(k)) out << where + QStringLiteral(": missing key ") + QString::fromStdString(k) +
                                            QStringLiteral(" (has ") + key_list(object) + QStringLiteral(")");
}

// The length test demands whole groups of four characters, so text with its padding cut off is
// refused. The abort option matters because Qt's decoder otherwise skips characters that are not
// base64 and still returns a result. Empty text and an empty result count as invalid too.
bool is_base64(const std::string &text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && !decoded.decoded.isEmpty();
}

void check_part(const ojson &part, const QString &where, QStringList &out) {
    if (!part.is_object()) {
        out << where + QStringLiteral(": not an object");
        return;
    }
    // The null default makes an absent type and a type that is not a string both end as the empty
    // string, which falls through to "unknown part type" instead of failing in the conversion.
    const std::string type = part.value("type", ojson()).is_string() ? part["type"].get<std::string>() : "";
    if (type == "text") {
        check_keys(part, {"type", "text"}, {"type", "text"}, where, out);
        if (!part.value("text", ojson()).is_string()) out << where + QStringLiteral(": text is not a string");
    } else if (type == "image_url") {
        check_keys(part, {"type", "image_url"}, {"type", "image_url"}, where, out);
        const ojson image = part.value("image_url", ojson());
        if (!image.is_object()) {
            out << where + QStringLiteral(": image_url is not an object");
            // The reads below need an object, so the check of this part ends here.
            return;
        }
        check_keys(image, {"url", "detail"}, {"url", "detail"}, where + QStringLiteral(".image_url"), out);
        const std::string prefix = "data:image/jpeg;base64,";
        const std::string url = image.value("url", ojson()).is_string() ? image["url"].get<std::string>() : "";
        // rfind with position 0 is a "starts with" test. It must stay first: when it fails, substr
        // is not evaluated, and substr would throw on a URL shorter than the prefix.
        if (url.rfind(prefix, 0) != 0 || !is_base64(url.substr(prefix.size())))
            out << where + QStringLiteral(": url is not a base64 JPEG data URL");
        if (image.value("detail", ojson()) != "auto") out << where + QStringLiteral(": detail is not auto");
    } else {
        out << where + QStringLiteral(": unknown part type");
    }
}

// Accepts two forms: a bare json_object, or a json_schema carrying a named schema. Each form has
// its own key list, so a json_object that also brings a schema is reported.
void check_format(const ojson &format, QStringList &out) {
    const QString where = QStringLiteral("response_format");
    if (!format.is_object()) {
        out << where + QStringLiteral(": not an object");
        return;
    }
    const ojson type = format.value("type", ojson());
    if (type == "json_object") {
        check_keys(format, {"type"}, {"type"}, where, out);
    } else if (type == "json_schema") {
        check_keys(format, {"type", "json_schema"}, {"type", "json_schema"}, where, out);
        const ojson schema = format.value("json_schema", ojson());
        if (!schema.is_object()) {
            out << where + QStringLiteral(".json_schema: not an object");
            return;
        }
        // "strict" is allowed but not required, which is why its type is tested below only when
        // the key is present.
        check_keys(schema, {"name", "strict", "schema"}, {"name", "schema"}, where + QStringLiteral(".json_schema"), out);
        if (!schema.value("name", ojson()).is_string()) out << where + QStringLiteral(".json_schema.name: not a string");
        if (schema.contains("strict") && !schema["strict"].is_boolean())
            out << where + QStringLiteral(".json_schema.strict: not a boolean");
        if (!schema.value("schema", ojson()).is_object())
            out << where + QStringLiteral(".json_schema.schema: not an object");
    } else {
        out << where + QStringLiteral(": unknown type");
    }
}

} // namespace

// Builds a successful reply with one choice. The total is derived from the two counts, so 10
// prompt and 5 completion tokens report 15.
FakeChatServer::Reply FakeChatServer::completion(const QString &content, long long prompt_tokens,
                                                 long long completion_tokens, const QString &finish_reason) {
    ojson message = ojson::object();
    message["role"] = "assistant";
    message["content"] = content.toStdString();
    ojson choice = ojson::object();
    choice["index"] = 0;
    choice["finish_reason"] = finish_reason.toStdString();
    choice["message"] = message;
    ojson usage = ojson::object();
    usage["prompt_tokens"] = prompt_tokens;
    usage["completion_tokens"] = completion_tokens;
    usage["total_tokens"] = prompt_tokens + completion_tokens;
    ojson body = ojson::object();
    body["id"] = "chatcmpl-test";
    body["object"] = "chat.completion";
    body["model"] = "gpt-test";
    body["choices"] = ojson::array({choice});
    body["usage"] = usage;
    return Reply{Reply::Kind::Respond, 200, dump(body), {}};
}

// Reuses completion() and then reopens its body to put a JSON null where the text was, since an
// empty string and null are different answers to a client.
FakeChatServer::Reply FakeChatServer::empty_completion(const QString &finish_reason, long long prompt_tokens,
                                                       long long completion_tokens) {
    Reply r = completion(QString(), prompt_tokens, completion_tokens, finish_reason);
    ojson body = ojson::parse(r.body.toStdString());
    body["choices"][0]["message"]["content"] = nullptr;
    r.body = dump(body);
    return r;
}

// Wraps code and message in an "error" object under the given HTTP status. The extra headers are
// sent after the server's own Content-Type and Content-Length.
FakeChatServer::Reply FakeChatServer::error(int status, const QString &code, const QString &message,
                                            QList<std::pair<QByteArray, QByteArray>> headers) {
    ojson error = ojson::object();
    error["code"] = code.toStdString();
    error["message"] = message.toStdString();
    ojson body = ojson::object();
    body["error"] = error;
    return Reply{Reply::Kind::Respond, status, dump(body), std::move(headers)};
}

// The status and body stay unused, because serve() writes its own cut-off reply for this kind.
FakeChatServer::Reply FakeChatServer::close() { return Reply{Reply::Kind::Close, 0, {}, {}}; }
// serve() sends nothing for this kind and leaves the socket open, so the client waits until it
// gives up itself.
FakeChatServer::Reply FakeChatServer::hang() { return Reply{Reply::Kind::Hang, 0, {}, {}}; }

FakeChatServer::FakeChatServer(QString deployment, QString api_version, QString api_key)
    : deployment_(std::move(deployment)), api_version_(std::move(api_version)), api_key_(std::move(api_key)) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        // Several clients may be waiting when the signal arrives, so the queue is drained.
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            // A request can arrive in several pieces, so the buffer has to outlive one readyRead
            // call. It is shared with the lambda and belongs to this connection alone, which keeps
            // parallel requests apart.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                serve(socket, *buffer);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system pick a free port, so servers running side by side do not collide;
    // port() and endpoint() give the chosen one.
    server_.listen(QHostAddress::LocalHost, 0);
}

FakeChatServer::~FakeChatServer() { server_.close(); }

quint16 FakeChatServer::port() const { return server_.serverPort(); }

QString FakeChatServer::endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

// Returns one line per deviation, and an empty list means the request is accepted. It goes on
// after a fault where it can, and returns early only where the later reads need a structure that
// is not there.
QStringList FakeChatServer::check(const Request &r) const {
    QStringList out;
    if (r.method != "POST") out << QStringLiteral("method ") + QString::fromLatin1(r.method);
    // The path is compared in its encoded form as it came over the wire, so a deployment called
    // "my model" must arrive as "my%20model".
    const QByteArray path = "/openai/deployments/" + QUrl::toPercentEncoding(deployment_) + "/chat/completions";
    if (r.path != path) out << QStringLiteral("path ") + QString::fromLatin1(r.path);
    if (r.query != "api-version=" + QUrl::toPercentEncoding(api_version_))
        out << QStringLiteral("query ") + QString::fromLatin1(r.query);
    // Header names are looked up in lower case because serve() stores them that way.
    if (r.headers.value("api-key") != api_key_.toUtf8()) out << QStringLiteral("api-key header is not the key");
    if (r.headers.value("content-type") != "application/json")
        out << QStringLiteral("content-type ") + QString::fromLatin1(r.headers.value("content-type"));

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(r.body);
    if (utf8.hasError()) out << QStringLiteral("body is not UTF-8");
    if (!r.json) {
        out << QStringLiteral("body is not JSON (or holds NaN/Infinity)");
        return out;
    }
    const ojson &b = *r.json;
    if (!b.is_object()) {
        out << QStringLiteral("body is not an object");
        return out;
    }
    check_keys(b, {"model", "messages", "max_completion_tokens", "response_format"},
               {"model", "messages", "max_completion_tokens"}, QStringLiteral("body"), out);
    if (b.value("model", ojson()) != deployment_.toStdString()) out << QStringLiteral("model is not the deployment");
    const ojson limit = b.value("max_completion_tokens", ojson());
    // An absent limit reads as null and fails the integer test, which also protects the conversion
    // after it. A fractional number such as 100.0 is refused as well.
    if (!limit.is_number_integer() || limit.get<long long>() <= 0)
        out << QStringLiteral("max_completion_tokens is not a positive integer");
    if (b.contains("response_format")) check_format(b["response_format"], out);

    const ojson messages = b.value("messages", ojson());
    if (!messages.is_array() || messages.size() != 2) {
        out << QStringLiteral("messages is not a list of two");
        // The loop below indexes entries 0 and 1 directly, so any other count has to stop here.
        return out;
    }
    const char *roles[] = {"system", "user"};
    for (int i = 0; i < 2; ++i) {
        const QString where = QStringLiteral("messages[%1]").arg(i);
        const ojson &m = messages[i];
        if (!m.is_object()) {
            out << where + QStringLiteral(": not an object");
            continue;
        }
        check_keys(m, {"role", "content"}, {"role", "content"}, where, out);
        if (m.value("role", ojson()) != roles[i]) out << where + QStringLiteral(": role is not ") + roles[i];
        const ojson content = m.value("content", ojson());
        // The system message must be plain text, while the user message may be text or a list of
        // parts. Only a user message that is not a string gets past this block.
        if (i == 0 || content.is_string()) {
            if (!content.is_string()) out << where + QStringLiteral(": content is not a string");
            continue;
        }
        if (!content.is_array() || content.empty()) {
            out << where + QStringLiteral(": content is neither text nor a list of parts");
            continue;
        }
        for (size_t k = 0; k < content.size(); ++k)
            check_part(content[k], where + QStringLiteral(".content[%1]").arg(k), out);
        if (content[0].value("type", ojson()) != "text") out << where + QStringLiteral(": first part is not text");
    }
    return out;
}

// Called with the whole buffer each time bytes arrive. It returns without touching the buffer
// until head and body are complete, so the head is parsed anew on each call.
void FakeChatServer::serve(QTcpSocket *socket, QByteArray &buffer) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    Request r;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // value() yields an empty string for a piece that is missing, so a malformed request line
    // shows up as a violation in check() rather than as an index error.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    const QByteArray target = first.value(1);
    // Splits at the first question mark: "/a?b=1" becomes path "/a" and query "b=1", without the
    // mark itself.
    const qsizetype q = target.indexOf('?');
    r.path = q < 0 ? target : target.left(q);
    r.query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = r.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line ending the head. With the head ending at 100 and a length of 20,
    // nothing happens before 124 bytes are in.
    if (buffer.size() < end + 4 + length) return;
    r.body = buffer.mid(end + 4, length);
    // Takes the request out of the buffer so that further bytes on this connection cannot cause it
    // to be served twice.
    buffer.remove(0, end + 4 + length);
    r.json = qor::json::parse(r.body);
    // Recording and the callback come before the check, so broken requests are seen too, and the
    // callback runs before a reply is chosen.
    requests.append(r);
    if (on_request) on_request(r);

    const QStringList broken = check(r);
    violations << broken;
    Reply reply;
    if (!broken.isEmpty()) {
        reply = error(422, QStringLiteral("test_violation"), broken.join(QStringLiteral("; ")));
    } else if (script_.isEmpty()) {
        // The request is already in the list, so the number counts from 1.
        violations << QStringLiteral("request %1 was not scripted").arg(requests.size());
        reply = error(500, QStringLiteral("unscripted"), QStringLiteral("no reply scripted"));
    } else {
        reply = script_.takeFirst();
    }
    switch (reply.kind) {
    case Reply::Kind::Hang: return;
    case Reply::Kind::Close:
        // Cut in the middle of the reply: with part of it read, the client
        // cannot take it for a stale kept-alive connection and send again.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"id\"");
        // abort() drops data still waiting to be written, so the fragment has to be pushed out
        // first. It holds 5 body bytes where the head promised 1000.
        socket->flush();
        socket->abort();
        return;
    case Reply::Kind::Respond: break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    // The length is counted in bytes of the encoded body, not in characters, as HTTP requires.
    out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto &[name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // Each full reply announces the end of the connection, so a client has to open a new one for
    // its next request.
    out += "Connection: close\r\n\r\n" + reply.body;
    socket->write(out);
    // Unlike abort(), this waits until the pending data is written before it closes the
    // connection.
    socket->disconnectFromHost();
}

} // namespace qortest
