#pragma once

#include <QJsonObject>
#include <chrono>

#include "core/services/vpn_channel.h"

namespace talvoren {

// The channel's native side: each call becomes one request to the helper daemon over its
// control socket (a 4-byte big-endian length, then JSON), on a connection of its own, so calls
// never wait behind each other.
class DaemonBridge final : public VpnChannel {
public:
    struct Timing {
        std::chrono::milliseconds connect{3000};
        // The daemon answers a connect only when the attempt has ended, and gives up on any
        // request after 120 s.
        std::chrono::milliseconds reply{130000};
    };

    explicit DaemonBridge(QString socketPath) : DaemonBridge(std::move(socketPath), Timing{}) {}
    DaemonBridge(QString socketPath, Timing timing) : socketPath_(std::move(socketPath)), timing_(timing) {}

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments = {}) override;

    // The daemon request for a channel call; throws ChannelError for an unknown method.
    static QJsonObject requestFor(const QString& method, const QVariantMap& arguments);

private:
    QCoro::Task<QJsonObject> exchange(QJsonObject request);

    QString socketPath_;
    Timing timing_;
};

}  // namespace talvoren
