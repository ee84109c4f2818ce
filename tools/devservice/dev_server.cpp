/*
 * Turns QHttpServer requests into plain HttpCall values, passes each to DevService::handle, writes
 * the HttpAnswer back and logs one line per request. The constructor sends every request to answer
 * through the missing handler. listen optionally loads TLS files before binding. origin rebuilds
 * the base address from the bound address, the port and the scheme.
 */
#include "dev_server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QMetaEnum>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace talvoren::devservice {

namespace {

// Fills config only on success and otherwise returns the first problem found as text. The key type
// is not known in advance, so the PEM is read as RSA first and as EC when that gives a null key.
std::optional<QString> loadTls(const TlsFiles& files, QSslConfiguration& config) {
    if (!QSslSocket::supportsSsl()) return QStringLiteral("this Qt has no TLS backend");
    const auto chain = QSslCertificate::fromPath(files.certificateFile, QSsl::Pem);
    if (chain.isEmpty()) return files.certificateFile + ": no PEM certificate in it";

    QFile keyFile(files.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) return files.keyFile + ": " + keyFile.errorString();
    const QByteArray pem = keyFile.readAll();
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) return files.keyFile + ": no unencrypted RSA or EC private key in it";

    config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    // Clients are not asked to present certificates of their own.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return std::nullopt;
}

QByteArray methodWord(QHttpServerRequest::Method method) {
    // The enum key is mixed case, such as "Get", and is upper-cased to "GET" because
    // DevService::handle compares against upper-case method words. A value with no key gives
    // "UNKNOWN".
    const char* key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method));
    return key ? QByteArray(key).toUpper() : QByteArray("UNKNOWN");
}

}  // namespace

DevServer::DevServer(DevService& service, LogSink log) : service_(service), log_(std::move(log)) {
    // No routes are registered, so every request reaches this handler whatever its path.
    server_.setMissingHandler(
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            answer(request, std::move(responder));
        });
}

std::optional<QString> DevServer::listen(const QHostAddress& address, quint16 port,
                                         const std::optional<TlsFiles>& tls) {
    if (tls) {
        QSslConfiguration config;
        if (auto error = loadTls(*tls, config)) return error;
        // Must come before listen(): the server picks a TLS or a plain socket when it binds.
        server_.sslSetup(config);
        tls_ = true;
    }
    // QHttpServer::listen returns the bound port, or 0 on failure. Asking for port 0 therefore
    // stores the free port that was actually chosen.
    port_ = server_.listen(address, port);
    if (port_ == 0) {
        return "cannot listen on " + address.toString() + ":" + QString::number(port);
    }
    address_ = address;
    return std::nullopt;
}

QString DevServer::origin() const {
    const QString host = address_.protocol() == QAbstractSocket::IPv6Protocol
                             ? "[" + address_.toString() + "]"
                             : address_.toString();
    return QString(tls_ ? "https://" : "http://") + host + ":" + QString::number(port_);
}

void DevServer::answer(const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    HttpCall call;
    call.method = methodWord(request.method());
    call.path = request.url().path();
    call.query = request.query();
    call.headers = request.headers();
    call.body = request.body();
    const QByteArray host = call.header("Host");
    call.origin = host.isEmpty() ? origin()
                                 : QString(tls_ ? "https://" : "http://") + QString::fromUtf8(host);

    const HttpAnswer result = service_.handle(call);

    const auto status = QHttpServerResponse::StatusCode(result.status);
    // An empty content type means a status with no body, as for the 204 probe and the 503
    // heartbeat.
    QHttpServerResponse response =
        result.contentType.isEmpty() ? QHttpServerResponse(status)
                                     : QHttpServerResponse(result.contentType, result.body, status);
    response.write(std::move(responder));

    // The query is left out: addresses of web pages carry the session token there.
    QString line = "request: " + request.remoteAddress().toString() + " " +
                   QString::fromLatin1(call.method) + " " + call.path + " -> " +
                   QString::number(result.status) + " (" + QString::number(result.body.size()) +
                   " bytes)";
    if (!result.note.isEmpty()) line += " " + result.note;
    if (log_) log_(line);
}

}  // namespace talvoren::devservice
