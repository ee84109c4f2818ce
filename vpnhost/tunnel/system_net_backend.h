#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tunnel/command_runner.h"

namespace vpnhost {

// The operating system's side of SystemNet: which commands read and change routes and DNS, and
// how their output reads. SystemNet keeps what it replaced, the locking and the log lines; a
// backend only speaks one platform's commands, all through the CommandRunner.
class SystemNetBackend {
public:
    virtual ~SystemNetBackend() = default;

    virtual std::optional<std::string> defaultInterface() = 0;
    virtual std::optional<std::string> defaultGateway() = 0;
    // The router the interface's own configuration names (DHCP), if the platform can tell.
    virtual std::optional<std::string> interfaceRouter(const std::string& iface) = 0;
    // The network service that carries the interface (macOS), or the interface itself.
    virtual std::optional<std::string> serviceForInterface(
        const std::optional<std::string>& iface) = 0;

    virtual void addNetworkRoute(const std::string& cidr, const std::string& iface) = 0;
    virtual void addHostRoute(const std::string& address, const std::string& iface) = 0;
    virtual void deleteNetworkRoute(const std::string& cidr, const std::string& iface) = 0;
    virtual void deleteHostRoute(const std::string& address, const std::string& iface) = 0;

    // Many routes at once, in order; a failing route does not stop the others. Platforms
    // without a batch form run one command per route.
    struct RouteChange {
        bool isNetwork;
        std::string destination;
    };
    virtual void addRoutes(const std::vector<RouteChange>& routes, const std::string& iface);
    virtual void deleteRoutes(const std::vector<RouteChange>& routes, const std::string& iface);

    // Ranges ("a.b.c.d/n") that stay on the physical network: routed through its gateway, more
    // specific than the tunnel's own default halves.
    virtual void addBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) = 0;
    virtual void deleteBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) = 0;

    // Sends all traffic into the interface; returns the result of the first add and the
    // output of the last.
    struct DefaultTakeover {
        int32_t status = 0;
        std::string output;
    };
    virtual DefaultTakeover takeOverDefaultRoute(const std::string& iface) = 0;
    // Removes the tunnel's default route.
    virtual void removeTunnelDefaultRoute() = 0;
    // Puts a default route through the saved gateway back; none when nothing was needed.
    virtual std::optional<CommandResult> reinstateDefaultRoute(
        const std::string& gateway, const std::optional<std::string>& iface) = 0;

    // The host route that keeps the tunnel's own traffic to the server off the tunnel.
    virtual void deleteServerRoute(const std::string& address) = 0;
    virtual CommandResult addServerRoute(const std::string& address, const std::string& gateway) = 0;

    // What a service's DNS settings were before the daemon changed them.
    struct SavedDns {
        std::vector<std::string> servers;  // empty when the service had none of its own
        std::vector<std::string> domains;  // routing domains, where the platform has them
        std::optional<std::string> file;   // the exact bytes of a rewritten file
    };
    virtual SavedDns readDns(const std::string& service) = 0;
    virtual CommandResult writeDns(const std::string& service,
                                   const std::vector<std::string>& servers) = 0;
    // Puts back what readDns returned.
    virtual CommandResult restoreDns(const std::string& service, const SavedDns& saved) = 0;
};

}  // namespace vpnhost
