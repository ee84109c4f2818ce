/*
 * Builds the production TunnelEnvironment whose factories create real engines. The device and
 * WireGuard factories draw on the given SystemNet, while the SSL factory wraps whatever device the
 * controller passes in. WgTunnel is wrapped so the controller reaches it only through WgEngine,
 * and each wrapper method forwards to the shared WgTunnel.
 */
#include "engines/ssl_tunnel.h"
#include "engines/utun_device.h"
#include "engines/wg_tunnel.h"
#include "tunnel/system_net.h"
#include "tunnel/tunnel_engines.h"

namespace vpnhost {

namespace {

// WgTunnel behind the controller's engine interface.
class WireGuardEngine final : public WgEngine {
public:
    explicit WireGuardEngine(std::shared_ptr<WgTunnel> tunnel) : tunnel_(std::move(tunnel)) {}
    // stop() also runs on destruction, so releasing the engine stops the tunnel even if the
    // controller never called stop().
    ~WireGuardEngine() override { tunnel_->stop(); }

    void setOnDead(OnDead onDead) override { tunnel_->setOnDead(std::move(onDead)); }
    void start(const ConnectParams& params, const std::string& serverIp,
               const std::vector<std::string>& dns, const std::vector<std::string>& routes) override {
        tunnel_->start(params, serverIp, dns, routes);
    }
    void stop() override { tunnel_->stop(); }
    std::string iface() const override { return tunnel_->iface(); }
    std::string tunnelIp() const override { return tunnel_->tunnelIp(); }
    int64_t txBytes() override { return tunnel_->txBytes(); }
    int64_t rxBytes() override { return tunnel_->rxBytes(); }
    std::vector<std::string> allowedIPs(const std::vector<std::string>& routes,
                                        const std::vector<std::string>& dns) const override {
        // Static WgTunnel helper, so the result depends on routes and dns alone, not on this
        // tunnel instance.
        return WgTunnel::allowedIPs(routes, dns);
    }
    void applyUAPI(const std::vector<std::string>& allowedIPs) override { tunnel_->applyUAPI(allowedIPs); }

private:
    std::shared_ptr<WgTunnel> tunnel_;
};

}  // namespace

TunnelEnvironment systemTunnelEnvironment(SystemNet& net) {
    TunnelEnvironment env;
    // net is captured by reference, so the SystemNet must outlive the returned environment for as
    // long as its factories may be called.
    env.makeDevice = [&net] { return std::make_shared<UtunDevice>(net.runner()); };
    env.makeSsl = [](std::shared_ptr<TunnelDevice> device) {
        return std::make_shared<SslTunnel>(std::move(device));
    };
    env.makeWg = [&net] { return std::make_shared<WireGuardEngine>(WgTunnel::create(net)); };
    env.pathMonitors = makeSystemPathMonitor;
    return env;
}

}  // namespace vpnhost
