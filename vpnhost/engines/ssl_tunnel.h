#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/connect_params.h"
#include "engines/cstp_session.h"
#include "engines/tunnel_device.h"
#include "platform/path_monitor.h"
#include "tunnel/tunnel_engines.h"

namespace vpnhost {

// The SSL-VPN engine: TLS to the gateway over the physical interface, the CSTP CONNECT with
// the session cookie, then framed packets between the gateway and a UtunDevice, with
// keepalives, dead-peer answers and one immediate reconnect before the tunnel is declared dead.
//
// Everything after `start` runs on the engine's own event loop thread "vpn.cstp". The handle
// may be released from any thread; the loop winds down on its own once stopped.
class SslTunnel final : public SslEngine {
public:
    struct Options {
        // Chooses the interface the TLS connection is bound to; none leaves it unbound.
        PathMonitorFactory pathMonitors = makeSystemPathMonitor;
        std::chrono::milliseconds connectTimeout{10000};
        std::chrono::milliseconds interfaceWait{1000};
    };

    SslTunnel(std::shared_ptr<TunnelDevice> utun, Options options);
    explicit SslTunnel(std::shared_ptr<TunnelDevice> utun) : SslTunnel(std::move(utun), Options{}) {}
    ~SslTunnel() override;
    SslTunnel(const SslTunnel&) = delete;
    SslTunnel& operator=(const SslTunnel&) = delete;

    // Set before start; called at most once, on the engine's thread, never after stop.
    void setOnDead(OnDead onDead) override;

    // Calls `completion` at most once: at once for invalid parameters, otherwise from the
    // engine's thread when the session is established or has failed. A gateway that never
    // answers gets no report; the caller's own wait covers that.
    void start(const ConnectParams& params, const std::string& serverIp, Completion completion) override;

    // Final: after it the engine reports nothing more.
    void stop() override;

    // What the gateway assigned; valid once start reported success.
    cstp::SessionInfo session() const override;
    int64_t txBytes() const override;
    int64_t rxBytes() const override;

    struct Core;  // the state shared with the engine's thread

private:
    std::shared_ptr<Core> core_;
};

}  // namespace vpnhost
