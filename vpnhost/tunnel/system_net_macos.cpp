/*
 * Runs macOS route, netstat, ipconfig and networksetup through the shared CommandRunner and turns
 * their text output into the values SystemNet asks for. The parsers in the macos namespace take
 * raw command output and return plain values, so they can be exercised without running the
 * programs. Unlike the Linux backend, the default route is replaced outright: takeOverDefaultRoute
 * deletes the existing one first, and reinstateDefaultRoute later adds a default through the saved
 * gateway again. DNS is changed per network service, so serviceForInterface has to name the
 * service before readDns, writeDns or restoreDns can act on it.
 */
#include "tunnel/system_net_macos.h"

#include "tunnel/net_text.h"

namespace vpnhost {

namespace {
constexpr const char* kRoute = "/sbin/route";
constexpr const char* kNetstat = "/usr/sbin/netstat";
constexpr const char* kIpconfig = "/usr/sbin/ipconfig";
constexpr const char* kNetworksetup = "/usr/sbin/networksetup";
}  // namespace

namespace macos {

std::optional<std::string> parseRouteGetInterface(const std::string& output) {
    for (const auto& raw : net_text::splitLines(output)) {
        auto line = net_text::trimSpaces(raw);
        if (!net_text::startsWith(line, "interface:")) continue;
        std::string rest = line;
        // Every occurrence of the label is erased, so "interface: en0" leaves " en0" and the trim
        // returns "en0".
        for (size_t at; (at = rest.find("interface:")) != std::string::npos;) rest.erase(at, 10);
        return net_text::trimSpaces(rest);
    }
    return std::nullopt;
}

std::optional<std::string> parseNetstatDefaultGateway(const std::string& output) {
    for (const auto& line : net_text::splitLines(output)) {
        auto tokens = net_text::splitTokens(line);
        // Lines such as "default link#14" are skipped; only the first default row whose second
        // word is a dotted quad counts.
        if (tokens.size() >= 2 && tokens[0] == "default" && net_text::isDottedQuad(tokens[1])) {
            return tokens[1];
        }
    }
    return std::nullopt;
}

// `networksetup -listnetworkserviceorder` prints a header line and then one block per service:
//
//   (1) Wi-Fi
//   (Hardware Port: Wi-Fi, Device: en0)
//
// A disabled service shows "(*)" instead of its number. So a service line starts with "(",
// a number or "*", and ")"; the device line of its block also starts with "(" but holds
// "Hardware Port:". Only the device line of an enabled service names its service.
std::optional<std::string> parseServiceForDevice(const std::string& output,
                                                 const std::optional<std::string>& iface) {
    // current is the last enabled service line seen and is cleared by a disabled one, so a device
    // line is credited only to an enabled service directly above it. fallback keeps the last
    // enabled Wi-Fi or Ethernet service and is returned when no device line matches or iface is
    // absent.
    std::optional<std::string> current;
    std::optional<std::string> fallback;
    for (const auto& raw : net_text::splitLines(output)) {
        const auto line = net_text::trimSpaces(raw);
        if (line.empty() || line[0] != '(') continue;
        const auto close = line.find(')');
        if (close == std::string::npos) continue;
        if (net_text::startsWith(line, "(Hardware Port:")) {
            if (!iface || !current) continue;
            const std::string needle = "Device: " + *iface;
            const auto at = line.find(needle);
            // With needle "Device: en1", the line "(Hardware Port: Wi-Fi, Device: en1)" leaves
            // after on ')' and matches, while "Device: en10)" leaves it on '0'. Only the first
            // occurrence of the needle in a line is checked.
            const auto after = at == std::string::npos ? at : at + needle.size();
            // "Device: en1" must not match en10.
            if (after != std::string::npos && after < line.size() &&
                (line[after] == ')' || line[after] == ',')) {
                return current;
            }
            continue;
        }
        // The text between "(" and ")" is the order number or "*"; a name that itself starts with
        // "*" is treated as disabled as well.
        const auto marker = line.substr(1, close - 1);
        const auto name = net_text::trimSpaces(line.substr(close + 1));
        if (name.empty()) continue;
        if (marker == "*" || name[0] == '*') {
            current.reset();  // a disabled service's device carries no traffic
            continue;
        }
        current = name;
        if (name == "Wi-Fi" || name == "Ethernet") fallback = name;
    }
    return fallback;
}

std::vector<std::string> parseDnsServers(const std::string& output) {
    // When the service has none, networksetup prints a sentence rather than addresses, so that
    // case and blank output both mean no servers. Otherwise every nonblank trimmed line is taken
    // as one server.
    if (net_text::contains(output, "There aren't any DNS Servers") ||
        net_text::trimSpacesAndNewlines(output).empty()) {
        return {};
    }
    std::vector<std::string> servers;
    for (const auto& line : net_text::splitLines(output)) {
        auto trimmed = net_text::trimSpaces(line);
        if (!trimmed.empty()) servers.push_back(trimmed);
    }
    return servers;
}

}  // namespace macos

std::optional<std::string> MacSystemNetBackend::defaultInterface() {
    return macos::parseRouteGetInterface(runner_.run(kRoute, {"-n", "get", "default"}, 1.0).output);
}

std::optional<std::string> MacSystemNetBackend::defaultGateway() {
    return macos::parseNetstatDefaultGateway(runner_.run(kNetstat, {"-rn", "-f", "inet"}, 1.5).output);
}

std::optional<std::string> MacSystemNetBackend::interfaceRouter(const std::string& iface) {
    // The command's output is passed on unparsed as the router text.
    return runner_.run(kIpconfig, {"getoption", iface, "router"}, 1.0).output;
}

std::optional<std::string> MacSystemNetBackend::serviceForInterface(
    const std::optional<std::string>& iface) {
    return macos::parseServiceForDevice(
        runner_.run(kNetworksetup, {"-listnetworkserviceorder"}, 2.0).output, iface);
}

void MacSystemNetBackend::addNetworkRoute(const std::string& cidr, const std::string& iface) {
    runner_.run(kRoute, {"-n", "add", "-net", cidr, "-interface", iface}, 1.5);
}

void MacSystemNetBackend::addHostRoute(const std::string& address, const std::string& iface) {
    runner_.run(kRoute, {"-n", "add", "-host", address, "-interface", iface}, 1.5);
}

void MacSystemNetBackend::deleteNetworkRoute(const std::string& cidr, const std::string& iface) {
    runner_.run(kRoute, {"-n", "delete", "-net", cidr, "-interface", iface}, 1.5);
}

void MacSystemNetBackend::deleteHostRoute(const std::string& address, const std::string& iface) {
    runner_.run(kRoute, {"-n", "delete", "-host", address, "-interface", iface}, 1.5);
}

void MacSystemNetBackend::addBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) {
    // One route command runs per range, with the gateway as the plain last argument. Each result
    // is discarded, so a failing range does not stop the rest.
    for (const auto& range : ranges) runner_.run(kRoute, {"-n", "add", "-net", range, gateway}, 1.5);
}

void MacSystemNetBackend::deleteBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) {
    for (const auto& range : ranges) runner_.run(kRoute, {"-n", "delete", "-net", range, gateway}, 1.5);
}

void MacSystemNetBackend::removeTunnelDefaultRoute() {
    runner_.run(kRoute, {"-n", "delete", "default"}, 1.0);
    // Both spellings are deleted because takeOverDefaultRoute may have installed either form.
    runner_.run(kRoute, {"-n", "delete", "-net", "0.0.0.0/0"}, 1.0);
}

SystemNetBackend::DefaultTakeover MacSystemNetBackend::takeOverDefaultRoute(const std::string& iface) {
    // Any existing default route is cleared first so the add below is the only default;
    // reinstateDefaultRoute is what later puts the physical one back.
    removeTunnelDefaultRoute();
    auto first = runner_.run(kRoute, {"-n", "add", "default", "-interface", iface}, 1.5);
    if (first.status == 0) return {first.status, first.output};
    auto fallback = runner_.run(kRoute, {"-n", "add", "-net", "0.0.0.0/0", "-interface", iface}, 1.5);
    return {first.status, fallback.output};
}

std::optional<CommandResult> MacSystemNetBackend::reinstateDefaultRoute(
    const std::string& gateway, const std::optional<std::string>&) {
    // Always adds, since the takeover removed the physical default; the interface argument is
    // unused here.
    return runner_.run(kRoute, {"-n", "add", "default", gateway}, 1.5);
}

void MacSystemNetBackend::deleteServerRoute(const std::string& address) {
    runner_.run(kRoute, {"-n", "delete", "-host", address}, 1.0);
}

CommandResult MacSystemNetBackend::addServerRoute(const std::string& address,
                                                  const std::string& gateway) {
    return runner_.run(kRoute, {"-n", "add", "-host", address, gateway}, 1.0);
}

SystemNetBackend::SavedDns MacSystemNetBackend::readDns(const std::string& service) {
    SavedDns saved;
    // Only servers are read; domains and file stay empty on this platform, and restoreDns uses
    // nothing else.
    saved.servers = macos::parseDnsServers(
        runner_.run(kNetworksetup, {"-getdnsservers", service}, 2.0).output);
    return saved;
}

CommandResult MacSystemNetBackend::writeDns(const std::string& service,
                                            const std::vector<std::string>& servers) {
    std::vector<std::string> args{"-setdnsservers", service};
    args.insert(args.end(), servers.begin(), servers.end());
    // Each server is its own argument, so no server text can split into further words.
    return runner_.run(kNetworksetup, args, 3.0);
}

CommandResult MacSystemNetBackend::restoreDns(const std::string& service, const SavedDns& saved) {
    std::vector<std::string> args{"-setdnsservers", service};
    if (saved.servers.empty()) {
        args.push_back("Empty");  // the service had no servers of its own
    } else {
        args.insert(args.end(), saved.servers.begin(), saved.servers.end());
    }
    return runner_.run(kNetworksetup, args, 3.0);
}

}  // namespace vpnhost
