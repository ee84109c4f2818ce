/*
 * Declares the macOS implementation of SystemNetBackend, whose route, gateway, network-service and
 * DNS operations all go through the CommandRunner it is given. The free functions in the macos
 * namespace turn the text those commands print into interface names, gateway addresses, a service
 * name or a DNS server list. The backend methods are expected to call them on runner output, which
 * is why they are declared beside the class.
 */
#pragma once

#include "tunnel/system_net_backend.h"

namespace vpnhost {

// macOS: "/sbin/route", "/usr/sbin/netstat", "/usr/sbin/ipconfig" and "/usr/sbin/networksetup".
// Nothing here but argument lists and output parsing, so it builds and is tested everywhere.
class MacSystemNetBackend final : public SystemNetBackend {
public:
    // Only a reference to the runner is kept, so the runner must outlive this backend; the
    // reference member also makes the class not copy-assignable.
    explicit MacSystemNetBackend(CommandRunner& runner) : runner_(runner) {}

    std::optional<std::string> defaultInterface() override;
    std::optional<std::string> defaultGateway() override;
    std::optional<std::string> interfaceRouter(const std::string& iface) override;
    // Takes an optional interface, so a lookup can be asked for even when no interface is known.
    std::optional<std::string> serviceForInterface(const std::optional<std::string>& iface) override;
    void addNetworkRoute(const std::string& cidr, const std::string& iface) override;
    void addHostRoute(const std::string& address, const std::string& iface) override;
    void deleteNetworkRoute(const std::string& cidr, const std::string& iface) override;
    void deleteHostRoute(const std::string& address, const std::string& iface) override;
    void addBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) override;
    void deleteBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) override;
    // Returns a DefaultTakeover value rather than void, so the caller learns what happened to the
    // default route it replaced.
    DefaultTakeover takeOverDefaultRoute(const std::string& iface) override;
    void removeTunnelDefaultRoute() override;
    std::optional<CommandResult> reinstateDefaultRoute(
        const std::string& gateway, const std::optional<std::string>& iface) override;
    void deleteServerRoute(const std::string& address) override;
    CommandResult addServerRoute(const std::string& address, const std::string& gateway) override;
    SavedDns readDns(const std::string& service) override;
    CommandResult writeDns(const std::string& service,
                           const std::vector<std::string>& servers) override;
    CommandResult restoreDns(const std::string& service, const SavedDns& saved) override;

private:
    CommandRunner& runner_;
};

// Parsers of the macOS command outputs, exposed for the tests against recorded outputs.
namespace macos {
std::optional<std::string> parseRouteGetInterface(const std::string& output);
std::optional<std::string> parseNetstatDefaultGateway(const std::string& output);
// The interface is optional here as in serviceForInterface, so the parser also has to handle the
// case with no device name.
std::optional<std::string> parseServiceForDevice(const std::string& output,
                                                 const std::optional<std::string>& iface);
// Gives a list rather than an optional, so "no servers" is an empty vector.
std::vector<std::string> parseDnsServers(const std::string& output);
}  // namespace macos

}  // namespace vpnhost
