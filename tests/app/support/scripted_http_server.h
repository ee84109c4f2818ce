#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <memory>

namespace testsupport {

// A tiny HTTP/1.1 server on 127.0.0.1 that answers from a script, one entry per request, and
// records what it was asked. Runs on the test's event loop.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;  // repeats allowed (Set-Cookie)
        enum class Kind { Normal, Silent, CloseMidBody } kind = Kind::Normal;
        // For Normal answers: send the body in pieces with pauses (progress tests).
        int pieces = 1;
        std::chrono::milliseconds pause{0};
        bool declareLength = true;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names lower-cased
        QByteArray body;
    };

    ScriptedHttpServer();
    // HTTPS with the given certificate and key files.
    ScriptedHttpServer(const QString& certFile, const QString& keyFile);
    QString baseUrl() const;  // http(s)://127.0.0.1:PORT
    quint16 port() const { return server_->serverPort(); }

    void answer(Answer answer) { script_.append(std::move(answer)); }
    void answer(int status, const QByteArray& body) { script_.append(Answer{status, body, {}}); }
    // Used when the script is exhausted.
    void answerAlways(Answer answer) { fallback_ = std::move(answer); hasFallback_ = true; }

    const QList<Request>& requests() const { return requests_; }

private:
    void onConnection();
    void respond(class QTcpSocket* socket, const Request& request);

    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    QList<Answer> script_;
    Answer fallback_;
    bool hasFallback_ = false;
    QList<Request> requests_;
};

}  // namespace testsupport
