#pragma once

#include "dev_service.h"

#include <QHostAddress>
#include <QHttpServer>

#include <functional>
#include <optional>

namespace talvoren::devservice {

struct TlsFiles {
    QString certificateFile;  // PEM; the server certificate first, then any chain
    QString keyFile;          // PEM, RSA or EC, unencrypted
};

// Puts a DevService on a socket: every request goes to DevService::handle, and each one is
// reported in a single line through the log sink.
class DevServer {
  public:
    using LogSink = std::function<void(const QString& line)>;

    DevServer(DevService& service, LogSink log);

    // Port 0 takes a free port. Gives an error text, or nothing on success.
    std::optional<QString> listen(const QHostAddress& address, quint16 port,
                                  const std::optional<TlsFiles>& tls = std::nullopt);

    quint16 port() const { return port_; }
    // The address clients reach us by when they send no Host header: "http://127.0.0.1:8600".
    QString origin() const;

  private:
    void answer(const QHttpServerRequest& request, QHttpServerResponder&& responder);

    DevService& service_;
    LogSink log_;
    QHttpServer server_;
    QHostAddress address_;
    quint16 port_ = 0;
    bool tls_ = false;
};

}  // namespace talvoren::devservice
