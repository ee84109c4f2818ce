#pragma once

#include <optional>
#include <string>

#include "tunnel/system_net_backend.h"

namespace vpnhost {

// Linux: routes through `ip -4 route`. The default route is taken over as 0.0.0.0/1 plus
// 128.0.0.0/1 so the physical default route stays: the server keeps a gateway to pin its host
// route to, and a killed daemon leaves no broken default route behind. DNS goes through
// resolvectl when systemd-resolved manages the host, otherwise /etc/resolv.conf is rewritten
// in place and later written back byte for byte.
class LinuxSystemNetBackend final : public SystemNetBackend {
public:
    enum class DnsMode { Resolvectl, ResolvConf };
    struct Options {
        std::string resolvConfPath = "/etc/resolv.conf";
        std::optional<DnsMode> dnsMode;  // detected when absent
    };

    explicit LinuxSystemNetBackend(CommandRunner& runner) : LinuxSystemNetBackend(runner, Options{}) {}
    LinuxSystemNetBackend(CommandRunner& runner, Options options)
        : runner_(runner), options_(std::move(options)) {}

    std::optional<std::string> defaultInterface() override;
    std::optional<std::string> defaultGateway() override;
    std::optional<std::string> interfaceRouter(const std::string& iface) override;
    std::optional<std::string> serviceForInterface(const std::optional<std::string>& iface) override;
    void addNetworkRoute(const std::string& cidr, const std::string& iface) override;
    void addHostRoute(const std::string& address, const std::string& iface) override;
    void deleteNetworkRoute(const std::string& cidr, const std::string& iface) override;
    void deleteHostRoute(const std::string& address, const std::string& iface) override;
    void addRoutes(const std::vector<RouteChange>& routes, const std::string& iface) override;
    void deleteRoutes(const std::vector<RouteChange>& routes, const std::string& iface) override;
    void addBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) override;
    void deleteBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) override;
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
    DnsMode dnsMode() const;
    CommandResult ip(const std::vector<std::string>& arguments, double timeout);
    void ipBatch(const std::string& verb, const std::vector<RouteChange>& routes,
                 const std::string& iface);
    void bypassBatch(const std::string& verb, const std::vector<std::string>& ranges, const std::string& gateway);
    void runBatch(const std::string& script, size_t lines);
    CommandResult writeResolvConf(const std::string& content);

    CommandRunner& runner_;
    Options options_;
};

// Parsers of the Linux command outputs, exposed for tests.
namespace linux_net {
struct DefaultRoute {
    std::optional<std::string> gateway;
    std::optional<std::string> device;
};
// The first line of `ip -4 route show default`.
std::optional<DefaultRoute> parseDefaultRoute(const std::string& output);
// `resolvectl dns IF` / `resolvectl domain IF`: "Link 2 (eth0): a b".
std::vector<std::string> parseResolvectlList(const std::string& output);
std::vector<std::string> parseResolvConfServers(const std::string& content);
// The file with its nameserver lines replaced by the given servers.
std::string rewriteResolvConf(const std::string& original, const std::vector<std::string>& servers);
}  // namespace linux_net

}  // namespace vpnhost
