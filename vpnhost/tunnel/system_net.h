#pragma once

#include <sys/un.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unix_address.h"
#include "tunnel/command_runner.h"
#include "tunnel/system_net_backend.h"

namespace vpnhost {

// The daemon's only way to read and change the host's routes and DNS. It runs the operating
// system's own commands (through a platform backend and one CommandRunner) and remembers what
// it replaced, so that the tunnel's teardown can put it back. Callers serialise its use on the
// tunnel queue, except the forced clean-up of a stuck disconnect; a lock keeps the saved values
// consistent for that case.
class SystemNet {
public:
    SystemNet(std::shared_ptr<CommandRunner> runner, std::unique_ptr<SystemNetBackend> backend);

    // The process-wide instance running real programs with this platform's backend.
    static SystemNet& shared();

    CommandResult run(const std::string& path, const std::vector<std::string>& arguments,
                      double timeoutSeconds) {
        return runner_->run(path, arguments, timeoutSeconds);
    }
    CommandRunner& runner() { return *runner_; }

    // Small utilities shared by other parts of the daemon.
    static void setUnixPath(sockaddr_un& address, std::string_view path) {
        vpnhost::setUnixPath(address, path);
    }
    static std::optional<std::string> resolveIPv4(const std::string& host);
    static int netmaskToPrefix(std::string_view mask);
    static std::string maskString(int prefix);
    static bool isDottedQuad(std::string_view text);

    std::optional<std::string> defaultInterface();
    std::optional<std::string> defaultGateway();
    // The physical network's gateway, also while the default route points into the tunnel.
    std::optional<std::string> physicalGateway();
    std::optional<std::string> primaryHardwareService();

    // A prefix shorter than 32 bits becomes a network route, anything else a host route.
    void addRoute(const std::string& cidr, const std::string& iface);
    void deleteRoute(const std::string& cidr, const std::string& iface);
    // The same for a whole list, in order; on Linux one `ip -batch` for all of them.
    void addRoutes(const std::vector<std::string>& cidrs, const std::string& iface);
    void deleteRoutes(const std::vector<std::string>& cidrs, const std::string& iface);
    // Ranges kept off the tunnel, through the given physical gateway; each list in one go.
    void addBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway);
    void deleteBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway);
    void addDefaultVia(const std::string& iface);
    void restoreDefaultRoute();

    // The host route to the VPN server through the physical gateway.
    void deleteServerRoute(const std::string& address);
    CommandResult addServerRoute(const std::string& address, const std::string& gateway);

    void setDNS(const std::vector<std::string>& servers);
    // Puts back the DNS servers saved by the first setDNS; with nothing saved it changes
    // nothing, so DNS settings this process did not make are never erased.
    void clearDNS();

    // What the saved fields hold, for tests and the log.
    struct Saved {
        std::optional<std::string> defaultGateway;
        std::optional<std::string> physicalIface;
        std::optional<std::string> dnsService;
        std::optional<SystemNetBackend::SavedDns> dns;
    };
    Saved saved() const;

private:
    std::optional<std::string> physicalGatewayLocked();
    std::optional<std::string> primaryHardwareServiceLocked();

    std::shared_ptr<CommandRunner> runner_;
    std::unique_ptr<SystemNetBackend> backend_;

    mutable std::recursive_mutex mutex_;
    Saved saved_;
};

// How SystemNet decides between a network and a host route for a route text.
struct RouteTarget {
    bool isNetwork;           // true: `text` is a prefix shorter than 32 bits
    std::string destination;  // the whole CIDR for a network route, the address for a host
};
RouteTarget classifyRoute(const std::string& cidr);

}  // namespace vpnhost
