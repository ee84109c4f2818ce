#pragma once

#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>

#include "core/models/auth_models.h"
#include "core/services/vpn_channel.h"

namespace talvoren {

class SecureStore;

// The app's handle on the tunnel: requests go over the VPN channel to the helper daemon, and a
// 500 ms poll turns the daemon's status words into status changes.
class PlatformVpnService : public QObject {
    Q_OBJECT
public:
    using HostResolver = std::function<QCoro::Task<std::optional<QString>>(QString host, QStringList doh,
                                                                           QStringList dnsServers)>;
    using WebLogin = std::function<QCoro::Task<std::optional<QString>>(QString host, int port, QString username,
                                                                       QString password)>;
    struct Options {
        std::chrono::milliseconds pollInterval{500};
        std::chrono::milliseconds statusHang{2000};  // a status call this slow counts as "connecting"
        HostResolver resolver;                       // default: EndpointResolver
        WebLogin webLogin;                           // default: CstpWebLogin
    };

    PlatformVpnService(VpnChannel& channel, SecureStore& secureStore, Options options, QObject* parent = nullptr);
    ~PlatformVpnService() override;

    // Protocol is ssl or wireguard. Completes when the daemon took the request; channel errors
    // are passed on.
    // `excludeRoutes`: ranges that stay on the physical network whatever the tunnel carries.
    QCoro::Task<void> connect(LiNode node, QString password, VpnProtocol protocol, QStringList routes,
                              bool splitRouting, QString username, QStringList excludeRoutes = {});
    QCoro::Task<void> disconnect();
    QCoro::Task<void> applyDefaultRoute();
    QCoro::Task<void> applyNetworkConfig(NetworkConfig config, QStringList excludeRoutes = {});
    // Replaces the ranges kept off the running tunnel and changes nothing else.
    QCoro::Task<void> applyExcludedRanges(QStringList excludeRoutes);
    QCoro::Task<VpnStatus> getStatus();
    QCoro::Task<std::optional<QString>> getLastError();
    void dispose();

    std::optional<VpnStatus> lastStatus() const { return lastStatus_; }
    std::optional<QString> restoredPrivateKey() const { return restoredPrivateKey_; }

    static VpnStatus statusFromWord(const QVariant& word);
    struct Endpoint {
        QString host;
        int port;
    };
    static Endpoint normalizeEndpoint(const QString& url, int port);
    // The line that tells what a connect asks for, with keys shortened or masked.
    static QString connectParamsLogLine(const QVariantMap& map, const LiNode& node);

signals:
    void statusChanged(talvoren::VpnStatus status);

private:
    QCoro::Task<void> poll();
    QCoro::Task<void> restorePrivateKey(SecureStore& store);
    void emitStatus(VpnStatus status);

    VpnChannel& channel_;
    Options options_;
    QTimer pollTimer_;
    bool polling_ = false;
    bool disposed_ = false;
    std::optional<VpnStatus> lastStatus_;
    std::optional<QString> restoredPrivateKey_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talvoren
