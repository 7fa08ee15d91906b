/*
 * Works entirely from socket signals, so the thread that made the object must run an event loop
 * for a client to get an answer. Each connection gathers bytes in its own buffer, and every
 * arrival tries serve again until a whole request is there. The request is then recorded and
 * answered from the public fields as they stand at that moment, so a test sets them before the
 * client sends.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the program's requests.
// It records every request it receives (method, target, headers, body) and
// answers as scripted: a status and body, a closed connection, or silence.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace qortest {

class FakeHttpServer {
public:
    enum class Mode { Respond, Close, Hang };
    struct Request {
        QByteArray method;
        QByteArray target;                 // path and query as sent
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    FakeHttpServer() {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    serve(socket, *buffer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, which port() can report only once listening has
        // begun.
        server_.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return server_.serverPort(); }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    Mode mode = Mode::Respond;
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body = "{}";
    QList<Request> requests;

private:
    void serve(QTcpSocket *socket, QByteArray &buffer) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        Request r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Cutting at the first colon keeps later ones in the value, such as a port in Host; a
            // repeated name keeps its last value.
            if (colon > 0) r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = r.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n": with end at 120 and a length of 30, nothing is
        // consumed before 154 bytes are in.
        if (buffer.size() < end + 4 + length) return;
        r.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        requests.append(r);
        switch (mode) {
        case Mode::Hang: return;
        case Mode::Close: socket->disconnectFromHost(); return;
        case Mode::Respond: break;
        }
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
        reply += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
        socket->write(reply);
        // Closes only after the pending reply bytes are written.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
};

} // namespace qortest
