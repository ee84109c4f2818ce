#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace talvoren {

// Turns a WireGuard server's host name into an IPv4 address, preferring the resolvers the
// service names for the node: DNS over HTTPS, then plain DNS over UDP, then the system. Every
// step gives up quietly.
class EndpointResolver {
public:
    struct Timing {
        std::chrono::milliseconds dohConnect{3000};
        std::chrono::milliseconds dohAnswer{4000};
        std::chrono::milliseconds udpAnswer{2000};
        std::chrono::milliseconds system{3000};
    };

    EndpointResolver() : EndpointResolver(Timing{}) {}
    explicit EndpointResolver(Timing timing, quint16 dnsPort = 53) : timing_(timing), dnsPort_(dnsPort) {}

    // An address, or none when every source failed (an IP literal comes back unchanged).
    QCoro::Task<std::optional<QString>> resolve(QString host, QStringList dohUrls, QStringList dnsServers);

    QCoro::Task<std::optional<QString>> viaDoh(QString host, QStringList dohUrls);
    QCoro::Task<std::optional<QString>> viaUdp(QString host, QStringList dnsServers);
    QCoro::Task<std::optional<QString>> queryServer(QString host, QString server);
    QCoro::Task<std::optional<QString>> viaSystem(QString host);

    static bool isIpLiteral(const QString& text);
    static QByteArray buildQuery(const QString& host, quint16 id);
    static std::optional<QString> parseAResponse(const QByteArray& bytes, quint16 id);

private:
    Timing timing_;
    quint16 dnsPort_;
};

// Hands the system resolver's answer to a coroutine.
class HostLookupRelay : public QObject {
    Q_OBJECT
signals:
    void finished(QString address);
};

}  // namespace talvoren
