/*
 * Serves scripted HTTP/1.1 answers on loopback, over plain TCP or TLS. Each accepted socket gets
 * its own receive buffer. On readyRead, every complete request is parsed out of that buffer and
 * recorded in requests_. respond() then takes the next scripted answer, or else the answerAlways
 * entry, or else a 500. An answer can be withheld, cut off mid-body, or sent in timed pieces.
 */
#include "support/scripted_http_server.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

namespace testsupport {

ScriptedHttpServer::ScriptedHttpServer() : server_(std::make_unique<QTcpServer>()) {
    // Port 0 picks a free port; port() and baseUrl() read it back.
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_.get(), &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

ScriptedHttpServer::ScriptedHttpServer(const QString& certFile, const QString& keyFile) : tls_(true) {
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QFile cert(certFile), key(keyFile);
    cert.open(QIODevice::ReadOnly);
    key.open(QIODevice::ReadOnly);
    config.setLocalCertificateChain(QSslCertificate::fromData(cert.readAll()));
    // The key is read as an elliptic-curve key in the default PEM format, so the key file must
    // hold an EC key.
    config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    server_ = std::move(server);
    server_->listen(QHostAddress::LocalHost, 0);
    // A TLS connection is handed over once its handshake is done.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &ScriptedHttpServer::onConnection);
}

QString ScriptedHttpServer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(port());
}

void ScriptedHttpServer::onConnection() {
    while (auto* socket = server_->nextPendingConnection()) {
        auto* buffer = new QByteArray();
        // The buffer belongs to this connection and is freed together with the socket when the
        // peer disconnects.
        connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Loops so that several requests arriving in one read are each answered; returns while
            // a head or body is still incomplete, keeping the bytes for the next readyRead.
            for (;;) {
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                Request request;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.path = first.value(1);
                for (int i = 1; i < lines.size(); ++i) {
                    const int colon = lines[i].indexOf(':');
                    if (colon > 0) {
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
                    }
                }
                const int length = request.headers.value("content-length", "0").toInt();
                // Waits for the whole body: a head ending at offset 100 with content-length 10
                // needs 114 buffered bytes before the request is taken.
                if (buffer->size() < end + 4 + length) return;
                request.body = buffer->mid(end + 4, length);
                buffer->remove(0, end + 4 + length);
                requests_.append(request);
                respond(socket, request);
            }
        });
    }
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const Request&) {
    Answer answer;
    if (!script_.isEmpty()) {
        answer = script_.takeFirst();
    } else if (hasFallback_) {
        answer = fallback_;
    } else {
        answer = Answer{500, "script exhausted", {}};
    }
    // A Silent answer still uses up its script entry but writes nothing, so the client is left
    // waiting.
    if (answer.kind == Answer::Kind::Silent) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    if (answer.kind == Answer::Kind::CloseMidBody) {
        // Declares twice the body's length, sends the body once, then closes, so the client sees
        // the connection drop in the middle of the body.
        head += "Content-Length: " + QByteArray::number(answer.body.size() * 2) + "\r\n\r\n";
        socket->write(head + answer.body);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (answer.declareLength) {
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    } else {
        // Without a declared length, the end of the body is marked by closing the connection once
        // it is sent.
        head += "Connection: close\r\n";
    }
    socket->write(head + "\r\n");
    if (answer.pieces <= 1) {
        socket->write(answer.body);
        if (!answer.declareLength) socket->disconnectFromHost();
        return;
    }
    // Rounds up so the pieces cover the whole body: 10 bytes in 3 pieces gives pieces of 4, 4 and
    // 2.
    const int piece = (answer.body.size() + answer.pieces - 1) / answer.pieces;
    for (int i = 0; i < answer.pieces; ++i) {
        // Piece i is sent after i pauses; only the last one closes the connection, and only when
        // no length was declared.
        QTimer::singleShot(answer.pause * i, socket, [socket, chunk = answer.body.mid(i * piece, piece), last = i == answer.pieces - 1,
                                                      close = !answer.declareLength] {
            socket->write(chunk);
            if (last && close) socket->disconnectFromHost();
        });
    }
}

}  // namespace testsupport
