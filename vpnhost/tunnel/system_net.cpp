/*
 * SystemNet puts one interface in front of a platform backend that issues the route and DNS
 * commands. Under its mutex it keeps what it must restore: the gateway and interface in use before
 * the first default route takeover, and the DNS service and settings before the first DNS change.
 * addDefaultVia saves and restoreDefaultRoute puts back and forgets; setDNS saves and clearDNS
 * puts back and forgets, so each pair must run in that order for a restore to happen.
 * classifyRoute sorts route text into host and network routes before it reaches the backend.
 */
#include "tunnel/system_net.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "platform/daemon_log.h"
#include "tunnel/net_text.h"
#include "tunnel/process_command_runner.h"
#if defined(__APPLE__)
#include "tunnel/system_net_macos.h"
#else
#include "tunnel/system_net_linux.h"
#endif

namespace vpnhost {

namespace {

// Command output usually ends in a newline; the log line adds its own.
std::string outputForLog(const std::string& output) {
    // Only trailing CR and LF are cut; other whitespace stays.
    size_t end = output.size();
    while (end > 0 && (output[end - 1] == '\n' || output[end - 1] == '\r')) --end;
    return output.substr(0, end);
}

}  // namespace

// Applies each change through the single-route methods, in the order given.
void SystemNetBackend::addRoutes(const std::vector<RouteChange>& routes, const std::string& iface) {
    for (const auto& route : routes) {
        if (route.isNetwork) {
            addNetworkRoute(route.destination, iface);
        } else {
            addHostRoute(route.destination, iface);
        }
    }
}

void SystemNetBackend::deleteRoutes(const std::vector<RouteChange>& routes, const std::string& iface) {
    for (const auto& route : routes) {
        if (route.isNetwork) {
            deleteNetworkRoute(route.destination, iface);
        } else {
            deleteHostRoute(route.destination, iface);
        }
    }
}

RouteTarget classifyRoute(const std::string& cidr) {
    std::vector<std::string> pieces;
    if (auto slash = cidr.find('/'); slash != std::string::npos) {
        if (slash > 0) pieces.push_back(cidr.substr(0, slash));
        if (slash + 1 < cidr.size()) pieces.push_back(cidr.substr(slash + 1));
    } else if (!cidr.empty()) {
        pieces.push_back(cidr);
    }
    if (pieces.size() == 2) {
        if (auto prefix = net_text::parseInt32(pieces[1]); prefix && *prefix < 32) {
            return {true, cidr};
        }
    }
    return {false, pieces.empty() ? cidr : pieces[0]};
}

SystemNet::SystemNet(std::shared_ptr<CommandRunner> runner,
                     std::unique_ptr<SystemNetBackend> backend)
    : runner_(std::move(runner)), backend_(std::move(backend)) {}

SystemNet& SystemNet::shared() {
    // Built once on first call, and a function-local static is initialized thread-safely. The
    // backend holds the runner by reference, and SystemNet also keeps the runner's shared pointer.
    static SystemNet instance = [] {
        auto runner = std::make_shared<ProcessCommandRunner>();
#if defined(__APPLE__)
        auto backend = std::make_unique<MacSystemNetBackend>(*runner);
#else
        auto backend = std::make_unique<LinuxSystemNetBackend>(*runner);
#endif
        return SystemNet(runner, std::move(backend));
    }();
    return instance;
}

std::optional<std::string> SystemNet::resolveIPv4(const std::string& host) {
    // Dotted-quad text skips the resolver and comes back unchanged.
    if (net_text::isDottedQuad(host)) return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // The socket type hint keeps the resolver from listing each address once per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return std::nullopt;
    std::optional<std::string> address;
    // Stops at the first IPv4 result that converts; a resolver failure or no such result gives
    // nothing.
    for (addrinfo* ai = results; ai && !address; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
    }
    ::freeaddrinfo(results);
    return address;
}

int SystemNet::netmaskToPrefix(std::string_view mask) { return net_text::netmaskToPrefix(mask); }
std::string SystemNet::maskString(int prefix) { return net_text::maskString(prefix); }
bool SystemNet::isDottedQuad(std::string_view text) { return net_text::isDottedQuad(text); }

std::optional<std::string> SystemNet::defaultInterface() { return backend_->defaultInterface(); }
std::optional<std::string> SystemNet::defaultGateway() { return backend_->defaultGateway(); }

std::optional<std::string> SystemNet::physicalGateway() {
    std::lock_guard lock(mutex_);
    return physicalGatewayLocked();
}

// Needs mutex_ held by the caller, as physicalGateway does.
std::optional<std::string> SystemNet::physicalGatewayLocked() {
    // While a full tunnel is up the routing table may point into the tunnel, so the saved
    // interface's own router and the saved gateway come first.
    if (saved_.physicalIface) {
        auto router = backend_->interfaceRouter(*saved_.physicalIface);
        if (router) {
            // The router text is trimmed of blanks and line breaks and is used only if it reads as
            // an IPv4 address.
            auto trimmed = net_text::trimSpacesAndNewlines(*router);
            if (net_text::isDottedQuad(trimmed)) return trimmed;
        }
    }
    if (saved_.defaultGateway && net_text::isDottedQuad(*saved_.defaultGateway)) {
        return saved_.defaultGateway;
    }
    // Last resort: the current default gateway from the routing table.
    return backend_->defaultGateway();
}

std::optional<std::string> SystemNet::primaryHardwareService() {
    std::lock_guard lock(mutex_);
    return primaryHardwareServiceLocked();
}

std::optional<std::string> SystemNet::primaryHardwareServiceLocked() {
    // Prefers the interface saved at takeover over the current default one.
    auto iface = saved_.physicalIface ? saved_.physicalIface : backend_->defaultInterface();
    return backend_->serviceForInterface(iface);
}

void SystemNet::addRoute(const std::string& cidr, const std::string& iface) {
    auto target = classifyRoute(cidr);
    if (target.isNetwork) {
        backend_->addNetworkRoute(target.destination, iface);
    } else {
        backend_->addHostRoute(target.destination, iface);
    }
}

void SystemNet::deleteRoute(const std::string& cidr, const std::string& iface) {
    // A default route is never deleted as an ordinary route: the backend removes the tunnel's
    // default route instead, and iface is not used.
    if (cidr == "0.0.0.0/0" || cidr == "default") {
        backend_->removeTunnelDefaultRoute();
        return;
    }
    auto target = classifyRoute(cidr);
    if (target.isNetwork) {
        backend_->deleteNetworkRoute(target.destination, iface);
    } else {
        backend_->deleteHostRoute(target.destination, iface);
    }
}

// Every entry is classified first, and the changes are passed to the backend in one call in the
// order given.
void SystemNet::addRoutes(const std::vector<std::string>& cidrs, const std::string& iface) {
    std::vector<SystemNetBackend::RouteChange> changes;
    for (const auto& cidr : cidrs) {
        auto target = classifyRoute(cidr);
        changes.push_back({target.isNetwork, target.destination});
    }
    backend_->addRoutes(changes, iface);
}

void SystemNet::deleteRoutes(const std::vector<std::string>& cidrs, const std::string& iface) {
    std::vector<SystemNetBackend::RouteChange> changes;
    bool defaultRoute = false;
    for (const auto& cidr : cidrs) {
        if (cidr == "0.0.0.0/0" || cidr == "default") {
            defaultRoute = true;
            continue;
        }
        auto target = classifyRoute(cidr);
        changes.push_back({target.isNetwork, target.destination});
    }
    backend_->deleteRoutes(changes, iface);
    // The tunnel default route, if asked for anywhere in the list, is removed after all other
    // deletions.
    if (defaultRoute) backend_->removeTunnelDefaultRoute();
}

void SystemNet::addBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) {
    // An empty list reaches neither the backend nor the log.
    if (ranges.empty()) return;
    backend_->addBypassRoutes(ranges, gateway);
    logLine("bypass add via " + gateway + " " + net_text::quotedList(ranges));
}

void SystemNet::deleteBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) {
    if (ranges.empty()) return;
    backend_->deleteBypassRoutes(ranges, gateway);
    logLine("bypass delete via " + gateway + " " + net_text::quotedList(ranges));
}

void SystemNet::addDefaultVia(const std::string& iface) {
    std::lock_guard lock(mutex_);
    // Only the first takeover of a tunnel saves: later ones would save the tunnel itself.
    if (!saved_.defaultGateway) saved_.defaultGateway = backend_->defaultGateway();
    if (!saved_.physicalIface) saved_.physicalIface = backend_->defaultInterface();
    auto takeover = backend_->takeOverDefaultRoute(iface);
    // Status and output come from the takeover command; "nil" marks that no gateway was saved.
    logLine("addDefaultVia " + iface + " code=" + std::to_string(takeover.status) +
            " savedGw=" + saved_.defaultGateway.value_or("nil") + " " +
            outputForLog(takeover.output));
}

void SystemNet::restoreDefaultRoute() {
    std::lock_guard lock(mutex_);
    // The tunnel's default route goes first; the saved gateway is then reinstated only if it reads
    // as an IPv4 address.
    backend_->removeTunnelDefaultRoute();
    if (saved_.defaultGateway && net_text::isDottedQuad(*saved_.defaultGateway)) {
        const auto& gateway = *saved_.defaultGateway;
        if (auto added = backend_->reinstateDefaultRoute(gateway, saved_.physicalIface)) {
            logLine("restoreDefault via " + gateway + " code=" + std::to_string(added->status) +
                    " " + outputForLog(added->output));
        } else {
            // No result means the backend left things as they are because a default route is
            // already in place.
            logLine("restoreDefault via " + gateway + " kept: the default route is in place");
        }
    }
    // The saved state is forgotten even when nothing was reinstated, so the next takeover saves
    // afresh.
    saved_.defaultGateway.reset();
    saved_.physicalIface.reset();
}

// Server routes pass straight to the backend without taking the mutex.
void SystemNet::deleteServerRoute(const std::string& address) {
    backend_->deleteServerRoute(address);
}

CommandResult SystemNet::addServerRoute(const std::string& address, const std::string& gateway) {
    return backend_->addServerRoute(address, gateway);
}

void SystemNet::setDNS(const std::vector<std::string>& servers) {
    // An empty list changes nothing, and the saved DNS state is left as it is.
    if (servers.empty()) return;
    std::lock_guard lock(mutex_);
    auto service = primaryHardwareServiceLocked();
    if (!service) {
        logLine("setDNS: no primary service");
        return;
    }
    // Only the first change saves, so later calls while the tunnel is up cannot overwrite the
    // settings that clearDNS puts back.
    if (!saved_.dnsService) {
        saved_.dnsService = service;
        saved_.dns = backend_->readDns(*service);
    }
    auto result = backend_->writeDns(*service, servers);
    logLine("setDNS service=" + *service + " servers=" + net_text::quotedList(servers) +
            " code=" + std::to_string(result.status) + " " + outputForLog(result.output));
}

void SystemNet::clearDNS() {
    std::lock_guard lock(mutex_);
    if (!saved_.dnsService) {
        logLine("clearDNS: nothing saved, nothing to restore");
        return;
    }
    // If no settings were saved, a default SavedDns is passed to the restore.
    auto result = backend_->restoreDns(*saved_.dnsService, saved_.dns.value_or(SystemNetBackend::SavedDns{}));
    logLine("clearDNS service=" + *saved_.dnsService + " code=" + std::to_string(result.status) +
            " " + outputForLog(result.output));
    // Forgotten after the attempt whatever its status, so a second clearDNS only logs.
    saved_.dnsService.reset();
    saved_.dns.reset();
}

SystemNet::Saved SystemNet::saved() const {
    // Returns a copy taken under the lock.
    std::lock_guard lock(mutex_);
    return saved_;
}

}  // namespace vpnhost
