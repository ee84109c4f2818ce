#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/connect_params.h"
#include "engines/cstp_session.h"
#include "engines/tunnel_device.h"
#include "platform/path_monitor.h"

namespace vpnhost {

class SystemNet;

// What the tunnel controller needs of each engine. The real engines are SslTunnel and
// WgTunnel; the controller's tests drive fakes through the same interfaces.
class SslEngine {
public:
    using Completion = std::function<void(std::optional<std::string> error)>;
    using OnDead = std::function<void(const std::string& reason)>;

    virtual ~SslEngine() = default;
    virtual void setOnDead(OnDead onDead) = 0;
    virtual void start(const ConnectParams& params, const std::string& serverIp, Completion completion) = 0;
    virtual void stop() = 0;
    virtual cstp::SessionInfo session() const = 0;
    virtual int64_t txBytes() const = 0;
    virtual int64_t rxBytes() const = 0;
};

class WgEngine {
public:
    using OnDead = std::function<void(const std::string& reason)>;

    virtual ~WgEngine() = default;
    virtual void setOnDead(OnDead onDead) = 0;
    // Blocks until configured; throws with the user-facing text as what().
    virtual void start(const ConnectParams& params, const std::string& serverIp,
                       const std::vector<std::string>& dns, const std::vector<std::string>& routes) = 0;
    virtual void stop() = 0;
    virtual std::string iface() const = 0;
    virtual std::string tunnelIp() const = 0;
    virtual int64_t txBytes() = 0;
    virtual int64_t rxBytes() = 0;
    virtual std::vector<std::string> allowedIPs(const std::vector<std::string>& routes,
                                                const std::vector<std::string>& dns) const = 0;
    virtual void applyUAPI(const std::vector<std::string>& allowedIPs) = 0;  // throws
};

// How the controller makes what it needs for each connection.
struct TunnelEnvironment {
    std::function<std::shared_ptr<TunnelDevice>()> makeDevice;
    std::function<std::shared_ptr<SslEngine>(std::shared_ptr<TunnelDevice>)> makeSsl;
    std::function<std::shared_ptr<WgEngine>()> makeWg;
    PathMonitorFactory pathMonitors;
};

// The real engines, running their commands through `net`.
TunnelEnvironment systemTunnelEnvironment(SystemNet& net);

}  // namespace vpnhost
