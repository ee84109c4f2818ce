#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "daemon/connect_params.h"
#include "platform/path_monitor.h"
#include "platform/serial_queue.h"
#include "platform/system_log.h"
#include "tunnel/bypass_ranges.h"
#include "tunnel/tunnel_engines.h"

namespace vpnhost {

class SystemNet;

// The daemon's single owner of the tunnel: at most one SSL-VPN or WireGuard tunnel with its
// routes, server host route and DNS change. Every change of tunnel state runs on one serial
// queue, "vpn.tunnel"; members whose names end in Locked run only there. Status, statistics
// and the last error are read from other threads under a short lock and never wait for the
// queue, which a connect may hold for up to 45 seconds.
class TunnelController : public std::enable_shared_from_this<TunnelController> {
public:
    using Completion = std::function<void(std::optional<std::string> error)>;

    static constexpr size_t kSplitRouteLimit = 128;
    static constexpr int kWireGuardPrefix = 32;
    static constexpr int kWireGuardMtu = 1420;

    struct Timing {
        std::chrono::milliseconds sslStartWait = std::chrono::seconds(45);
        std::chrono::milliseconds disconnectWait = std::chrono::seconds(3);
    };

    // The real engines on the shared SystemNet.
    static std::shared_ptr<TunnelController> create();
    static std::shared_ptr<TunnelController> create(SystemNet& net, TunnelEnvironment environment,
                                                    Timing timing);
    ~TunnelController();

    nlohmann::json statusDict() const;
    nlohmann::json statsDict() const;
    std::optional<std::string> lastError() const;
    std::string status() const;

    // Returns at once; `completion` runs exactly once on the tunnel queue.
    void connect(const ConnectParams& params, Completion completion);
    // Blocks for at most about three seconds plus a forced clean-up.
    void disconnect();
    // Queue the change and return at once. `bypass`, when given, replaces the ranges kept off
    // the tunnel; with `onlyBypass` nothing else changes.
    void applyNetworkConfig(std::vector<std::string> dns, std::vector<std::string> routes, int64_t mtu,
                            std::optional<std::vector<std::string>> bypass = std::nullopt, bool onlyBypass = false);
    void applyDefaultRoute();

    // Lets tests wait for, or occupy, the tunnel queue.
    SerialQueue& queueForTesting() { return queue_; }

private:
    TunnelController(SystemNet& net, TunnelEnvironment environment, Timing timing);

    void connectLocked(const ConnectParams& params, const Completion& completion);
    void connectSslLocked(const ConnectParams& params, std::vector<std::string> routes,
                          const Completion& completion);
    void connectWireGuardLocked(const ConnectParams& params, std::vector<std::string> routes,
                                const Completion& completion);
    void failConnectLocked(const std::string& error, const Completion& completion);
    void disconnectLocked();
    void handleEngineDeadLocked(const std::string& reason);
    void teardownLocked();
    void fail(const std::string& message);
    void forceCleanupFromCaller();

    // Routes and DNS.
    void pinServerHostLocked();
    void applyRoutesLocked(const std::vector<std::string>& routes, const std::string& tunnelIp,
                           int prefix, int mtu);
    void reapplyRoutesLocked(const std::vector<std::string>& routes);
    void networkTeardownLocked();
    void startPathWatchLocked();
    void stopPathWatchLocked();
    void deleteServerPin();
    // Ranges the user keeps on the physical network.
    void setBypassLocked(const std::vector<std::string>& asked);
    void installBypassLocked();
    void removeBypassLocked();
    void refitTunnelRoutesLocked();
    std::vector<std::string> withoutBypassed(const std::vector<std::string>& routes) const;
    void updateWireGuardPeerLocked(const std::vector<std::string>& routes, const std::string& operation);

    // Engine deaths reach the queue through a weak handle, never keeping the controller alive.
    std::function<void(const std::string&)> engineDeathHandler();

    // Field access for readers outside the queue.
    void setStatus(const std::string& status);
    void setLastError(std::optional<std::string> error);
    bool isConnected() const { return status() == "connected"; }

    SystemNet& net_;
    TunnelEnvironment env_;
    Timing timing_;
    SystemLog log_{"tunnel"};

    // Guarded by fieldsMutex_: read by status requests and by the forced clean-up.
    mutable std::mutex fieldsMutex_;
    std::optional<std::string> lastError_;
    std::string status_ = "disconnected";
    std::string proto_;
    std::string iface_;
    std::shared_ptr<TunnelDevice> utun_;
    std::shared_ptr<SslEngine> ssl_;
    std::shared_ptr<WgEngine> wg_;
    bool pinnedServerHost_ = false;
    bool defaultRouteTakenOver_ = false;
    std::string serverIp_;

    // Touched only on the tunnel queue.
    std::vector<std::string> appliedRoutes_;
    // What the tunnel was asked to carry, before bypass ranges took their part out.
    std::vector<std::string> wantedRoutes_;
    std::vector<bypass::Ipv4Range> bypass_;
    std::vector<std::string> bypassInstalled_;
    std::string bypassGateway_;
    bool fullTunnel_ = false;
    std::vector<std::string> dns_;
    std::unique_ptr<PathMonitor> pathMonitor_;

    // Declared last: its worker runs tasks that use every field above, so it must stop first.
    SerialQueue queue_{"vpn.tunnel"};
};

}  // namespace vpnhost
