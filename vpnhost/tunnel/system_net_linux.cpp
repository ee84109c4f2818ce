#include "tunnel/system_net_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/daemon_log.h"
#include "tunnel/net_text.h"

namespace vpnhost {

namespace {
constexpr const char* kIp = "/sbin/ip";
constexpr const char* kResolvectl = "/usr/bin/resolvectl";

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
// Digits, dots and one slash for addresses; interface names may also hold letters, "-" and "_".
bool isPlainAddressText(const std::string& text, bool interfaceName = false) {
    if (text.empty()) return false;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || c == '.' || c == '/';
        if (interfaceName) {
            ok = ok || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

namespace linux_net {

std::optional<DefaultRoute> parseDefaultRoute(const std::string& output) {
    for (const auto& line : net_text::splitLines(output)) {
        auto tokens = net_text::splitTokens(line);
        if (tokens.empty() || tokens[0] != "default") continue;
        DefaultRoute route;
        for (size_t i = 1; i + 1 < tokens.size(); ++i) {
            if (tokens[i] == "via" && net_text::isDottedQuad(tokens[i + 1])) route.gateway = tokens[i + 1];
            if (tokens[i] == "dev") route.device = tokens[i + 1];
        }
        return route;
    }
    return std::nullopt;
}

std::vector<std::string> parseResolvectlList(const std::string& output) {
    auto lines = net_text::splitLines(output);
    if (lines.empty()) return {};
    auto colon = lines[0].find("):");
    if (colon == std::string::npos) return {};
    return net_text::splitTokens(lines[0].substr(colon + 2));
}

std::vector<std::string> parseResolvConfServers(const std::string& content) {
    std::vector<std::string> servers;
    for (const auto& line : net_text::splitLines(content)) {
        auto tokens = net_text::splitTokens(line);
        if (tokens.size() >= 2 && tokens[0] == "nameserver") servers.push_back(tokens[1]);
    }
    return servers;
}

std::string rewriteResolvConf(const std::string& original, const std::vector<std::string>& servers) {
    std::string out = "# talvoren-vpnhost: DNS of the VPN tunnel; the previous file comes back on disconnect\n";
    for (const auto& server : servers) {
        // One word per line: a server text must not add lines or options of its own.
        bool plain = !server.empty();
        for (unsigned char c : server) plain = plain && c > ' ' && c != '#' && c != ';' && c != 0x7F;
        if (plain) out += "nameserver " + server + "\n";
    }
    // Search domains and options stay; only the servers change.
    for (const auto& line : net_text::splitLines(original)) {
        auto tokens = net_text::splitTokens(line);
        if (!tokens.empty() && tokens[0] == "nameserver") continue;
        if (net_text::startsWith(line, "# talvoren-vpnhost:")) continue;
        out += line + "\n";
    }
    return out;
}

}  // namespace linux_net

CommandResult LinuxSystemNetBackend::ip(const std::vector<std::string>& arguments, double timeout) {
    return runner_.run(kIp, arguments, timeout);
}

std::optional<std::string> LinuxSystemNetBackend::defaultInterface() {
    auto route = linux_net::parseDefaultRoute(ip({"-4", "route", "show", "default"}, 1.0).output);
    return route ? route->device : std::nullopt;
}

std::optional<std::string> LinuxSystemNetBackend::defaultGateway() {
    auto route = linux_net::parseDefaultRoute(ip({"-4", "route", "show", "default"}, 1.5).output);
    return route ? route->gateway : std::nullopt;
}

// Linux has no per-interface router query; the saved gateway and the routing table answer.
std::optional<std::string> LinuxSystemNetBackend::interfaceRouter(const std::string&) {
    return std::nullopt;
}

// The "service" whose DNS changes is the physical interface itself.
std::optional<std::string> LinuxSystemNetBackend::serviceForInterface(
    const std::optional<std::string>& iface) {
    return iface;
}

void LinuxSystemNetBackend::addNetworkRoute(const std::string& cidr, const std::string& iface) {
    ip({"-4", "route", "replace", cidr, "dev", iface}, 1.5);
}

void LinuxSystemNetBackend::addHostRoute(const std::string& address, const std::string& iface) {
    ip({"-4", "route", "replace", address + "/32", "dev", iface}, 1.5);
}

void LinuxSystemNetBackend::deleteNetworkRoute(const std::string& cidr, const std::string& iface) {
    ip({"-4", "route", "del", cidr, "dev", iface}, 1.5);
}

void LinuxSystemNetBackend::deleteHostRoute(const std::string& address, const std::string& iface) {
    ip({"-4", "route", "del", address + "/32", "dev", iface}, 1.5);
}

// Spawning one `ip` per route costs milliseconds each; one batch installs a whole list. With
// -force a failing line does not stop the rest, as separate commands would not.
void LinuxSystemNetBackend::ipBatch(const std::string& verb, const std::vector<RouteChange>& routes,
                                    const std::string& iface) {
    std::string script;
    for (const auto& route : routes) {
        // A batch is text: only plain address characters may reach it, so no route text can
        // add words or lines of its own. Anything else goes alone as an argument, where it
        // can only fail.
        if (!isPlainAddressText(route.destination) || !isPlainAddressText(iface, true)) {
            if (verb == "del") {
                route.isNetwork ? deleteNetworkRoute(route.destination, iface)
                                : deleteHostRoute(route.destination, iface);
            } else {
                route.isNetwork ? addNetworkRoute(route.destination, iface)
                                : addHostRoute(route.destination, iface);
            }
            continue;
        }
        script += "route " + verb + " " + route.destination + (route.isNetwork ? "" : "/32") +
                  " dev " + iface + "\n";
    }
    runBatch(script, routes.size());
}

void LinuxSystemNetBackend::runBatch(const std::string& script, size_t lines) {
    if (script.empty()) return;
    // A second per 100 routes on top, so long lists are not cut short.
    const double timeout = 1.5 + static_cast<double>(lines) / 100.0;
    runner_.runWithInput(kIp, {"-4", "-force", "-batch", "-"}, script, timeout);
}

// Deleting names the gateway too, so a route of the same range that someone else put through
// another router stays.
void LinuxSystemNetBackend::bypassBatch(const std::string& verb, const std::vector<std::string>& ranges,
                                        const std::string& gateway) {
    std::string script;
    for (const auto& range : ranges) {
        if (!isPlainAddressText(range) || !isPlainAddressText(gateway)) {
            ip({"-4", "route", verb, range, "via", gateway}, 1.5);
            continue;
        }
        script += "route " + verb + " " + range + " via " + gateway + "\n";
    }
    runBatch(script, ranges.size());
}

void LinuxSystemNetBackend::addBypassRoutes(const std::vector<std::string>& ranges, const std::string& gateway) {
    bypassBatch("replace", ranges, gateway);
}

void LinuxSystemNetBackend::deleteBypassRoutes(const std::vector<std::string>& ranges,
                                               const std::string& gateway) {
    bypassBatch("del", ranges, gateway);
}

void LinuxSystemNetBackend::addRoutes(const std::vector<RouteChange>& routes, const std::string& iface) {
    ipBatch("replace", routes, iface);
}

void LinuxSystemNetBackend::deleteRoutes(const std::vector<RouteChange>& routes,
                                         const std::string& iface) {
    ipBatch("del", routes, iface);
}

SystemNetBackend::DefaultTakeover LinuxSystemNetBackend::takeOverDefaultRoute(const std::string& iface) {
    // Two halves are more specific than any default route, which stays untouched.
    auto low = ip({"-4", "route", "replace", "0.0.0.0/1", "dev", iface}, 1.5);
    auto high = ip({"-4", "route", "replace", "128.0.0.0/1", "dev", iface}, 1.5);
    return {low.status != 0 ? low.status : high.status, high.output};
}

void LinuxSystemNetBackend::removeTunnelDefaultRoute() {
    ip({"-4", "route", "del", "0.0.0.0/1"}, 1.0);
    ip({"-4", "route", "del", "128.0.0.0/1"}, 1.0);
}

std::optional<CommandResult> LinuxSystemNetBackend::reinstateDefaultRoute(
    const std::string& gateway, const std::optional<std::string>& iface) {
    // The physical default route normally survives a takeover; only put one back when it
    // really went away meanwhile (the network dropped it), and never add a second one.
    if (linux_net::parseDefaultRoute(ip({"-4", "route", "show", "default"}, 1.0).output)) {
        return std::nullopt;
    }
    std::vector<std::string> args{"-4", "route", "replace", "default", "via", gateway};
    if (iface) {
        args.push_back("dev");
        args.push_back(*iface);
    }
    return ip(args, 1.5);
}

void LinuxSystemNetBackend::deleteServerRoute(const std::string& address) {
    ip({"-4", "route", "del", address + "/32"}, 1.0);
}

CommandResult LinuxSystemNetBackend::addServerRoute(const std::string& address,
                                                    const std::string& gateway) {
    return ip({"-4", "route", "replace", address + "/32", "via", gateway}, 1.0);
}

LinuxSystemNetBackend::DnsMode LinuxSystemNetBackend::dnsMode() const {
    if (options_.dnsMode) return *options_.dnsMode;
    // systemd-resolved manages the host when resolv.conf points into its runtime directory.
    std::error_code error;
    auto target = std::filesystem::read_symlink(options_.resolvConfPath, error);
    bool managed = !error && net_text::contains(target.string(), "/run/systemd/resolve/") &&
                   ::access(kResolvectl, X_OK) == 0;
    return managed ? DnsMode::Resolvectl : DnsMode::ResolvConf;
}

SystemNetBackend::SavedDns LinuxSystemNetBackend::readDns(const std::string& service) {
    SavedDns saved;
    if (dnsMode() == DnsMode::Resolvectl) {
        saved.servers = linux_net::parseResolvectlList(runner_.run(kResolvectl, {"dns", service}, 2.0).output);
        saved.domains =
            linux_net::parseResolvectlList(runner_.run(kResolvectl, {"domain", service}, 2.0).output);
        return saved;
    }
    saved.file = readFile(options_.resolvConfPath);
    if (saved.file) saved.servers = linux_net::parseResolvConfServers(*saved.file);
    return saved;
}

CommandResult LinuxSystemNetBackend::writeDns(const std::string& service,
                                              const std::vector<std::string>& servers) {
    if (dnsMode() == DnsMode::Resolvectl) {
        std::vector<std::string> args{"dns", service};
        args.insert(args.end(), servers.begin(), servers.end());
        auto result = runner_.run(kResolvectl, args, 3.0);
        // "~." makes this link answer every name, not only its own domains.
        auto domain = runner_.run(kResolvectl, {"domain", service, "~."}, 3.0);
        if (result.status == 0) result.status = domain.status;
        result.output += domain.output;
        return result;
    }
    auto current = readFile(options_.resolvConfPath).value_or("");
    return writeResolvConf(linux_net::rewriteResolvConf(current, servers));
}

CommandResult LinuxSystemNetBackend::restoreDns(const std::string& service, const SavedDns& saved) {
    if (dnsMode() == DnsMode::Resolvectl) {
        auto listOrEmpty = [](std::vector<std::string> items) {
            if (items.empty()) items.push_back("");  // an empty word clears the list
            return items;
        };
        std::vector<std::string> dns{"dns", service};
        for (auto& s : listOrEmpty(saved.servers)) dns.push_back(s);
        std::vector<std::string> domain{"domain", service};
        for (auto& d : listOrEmpty(saved.domains)) domain.push_back(d);
        auto result = runner_.run(kResolvectl, dns, 3.0);
        auto second = runner_.run(kResolvectl, domain, 3.0);
        if (result.status == 0) result.status = second.status;
        result.output += second.output;
        return result;
    }
    if (!saved.file) {
        // There was no file before; take ours away again.
        logLine("remove " + options_.resolvConfPath);
        if (::unlink(options_.resolvConfPath.c_str()) != 0 && errno != ENOENT) {
            return {1, std::strerror(errno)};
        }
        return {0, ""};
    }
    return writeResolvConf(*saved.file);
}

CommandResult LinuxSystemNetBackend::writeResolvConf(const std::string& content) {
    logLine("write " + options_.resolvConfPath + " (" + std::to_string(content.size()) + " bytes)");
    // In place, never by rename: the file may be a bind mount or a link managed elsewhere.
    int fd = ::open(options_.resolvConfPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {1, std::strerror(errno)};
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string error = std::strerror(errno);
            ::close(fd);
            return {1, error};
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return {0, ""};
}

}  // namespace vpnhost
