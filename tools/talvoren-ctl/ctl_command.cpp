/*
 * Turns talvoren-ctl's arguments into the JSON request sent to the daemon. parseCommandLine reads
 * global options up to the first command word, maps the simple commands straight to an op, and for
 * connect and network-config walks the remaining flags with an ArgumentCursor into lists and a
 * params object. Help and every error come back as UsageError. For connect, a JSON params file
 * read through the supplied FileReader is merged in, and flags override its keys.
 */
#include "ctl_command.h"

#include <charconv>
#include <functional>
#include <map>

namespace talvoren::ctl {

namespace {

using nlohmann::json;

// Maps each command word to the daemon op it sends; these commands take no options.
const std::map<std::string, std::string> kSimpleOps = {
    {"ping", "ping"},
    {"status", "status"},
    {"stats", "stats"},
    {"last-error", "get_last_error"},
    {"disconnect", "disconnect"},
    {"default-route", "default_route"},
};

// Flags of "connect" that carry one text value, and the connect key each one sets.
const std::map<std::string, std::string> kConnectTextFlags = {
    {"--protocol", "protocol"},
    {"--server", "server"},
    {"--session-cookie", "sessionCookie"},
    {"--server-public-key", "serverPublicKey"},
    {"--client-private-key", "clientPrivateKey"},
    {"--client-ip", "clientIpAddress"},
};

bool parseInteger(const std::string& text, int64_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "1400" passes, while "14x", "" and "+5" fail, since
    // from_chars takes no leading plus sign.
    return ec == std::errc() && end == text.data() + text.size();
}

// Walks the arguments once, front to back; next() may be called only while done() is false.
class ArgumentCursor {
public:
    explicit ArgumentCursor(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return index_ >= args_.size(); }
    const std::string& next() { return args_[index_++]; }
    std::variant<std::string, UsageError> valueFor(const std::string& flag) {
        // A flag at the end with no value after it gives an error naming that flag.
        if (done()) return UsageError{flag + " needs a value"};
        return next();
    }

private:
    // A reference: the argument vector must outlive the cursor.
    const std::vector<std::string>& args_;
    size_t index_ = 0;
};

}  // namespace

std::string usageText() {
    return R"(usage: talvoren-ctl [--socket PATH] [--json] COMMAND [OPTIONS]

Talks to the talvoren-vpnhost daemon over its control socket.

Commands:
  ping                     the daemon's protocol version
  status                   tunnel status, protocol, interface and last error
  stats                    bytes sent and received through the tunnel
  last-error               the last failure text, empty when none
  disconnect               take the tunnel down (answers before the teardown runs)
  default-route            send all traffic through the running tunnel
  network-config           change routes and DNS of the running tunnel
      --dns ADDRESS          DNS server (repeatable)
      --route CIDR           route through the tunnel (repeatable)
      --exclude CIDR         keep on the local network (repeatable; replaces the list;
                             alone, changes nothing else)
      --mtu N
  connect                  bring a tunnel up and wait for the result
      --params FILE          connect parameters as a JSON object ("-" reads standard input;
                             keeps keys and cookies out of the process list)
      --protocol ssl|wireguard
      --server HOST  --port N
      --session-cookie COOKIE                      (SSL-VPN)
      --server-public-key KEY --client-private-key KEY --client-ip ADDRESS  (WireGuard)
      --split | --full       split routing (default) or all traffic through the tunnel
      --route CIDR           route through the tunnel (repeatable)
      --dns ADDRESS          DNS server (repeatable)
      --exclude CIDR         keep on the local network, through the physical gateway
                             (repeatable)
    Flags override keys read with --params.

Options:
  --socket PATH   control socket (default /var/run/talvoren-vpn.sock)
  --json          print the daemon's reply as it came

Exit status: 0 success, 1 the daemon answered with an error, 2 usage,
             3 the daemon could not be reached or gave no answer.
)";
}

std::variant<Invocation, UsageError> parseCommandLine(const std::vector<std::string>& arguments,
                                                     const FileReader& readFile) {
    Invocation invocation;
    ArgumentCursor cursor(arguments);
    std::string command;

    // Global options count only before the command: "--json status" works, but "status --json"
    // fails with "status takes no options". An empty argument leaves command empty, so the loop
    // goes on to the next one.
    while (!cursor.done() && command.empty()) {
        const std::string& arg = cursor.next();
        if (arg == "--help" || arg == "-h") return UsageError{};
        if (arg == "--json") {
            invocation.rawJson = true;
        } else if (arg == "--socket") {
            auto value = cursor.valueFor(arg);
            if (auto* e = std::get_if<UsageError>(&value)) return *e;
            invocation.socketPath = std::get<std::string>(value);
        } else if (!arg.empty() && arg[0] == '-') {
            return UsageError{"unknown option " + arg};
        } else {
            command = arg;
        }
    }
    if (command.empty()) return UsageError{"no command given"};

    if (auto simple = kSimpleOps.find(command); simple != kSimpleOps.end()) {
        // A simple command followed by anything at all is a usage error.
        if (!cursor.done()) return UsageError{command + " takes no options"};
        invocation.request = {{"op", simple->second}};
        return invocation;
    }

    if (command != "connect" && command != "network-config") {
        return UsageError{"unknown command " + command};
    }

    json params = json::object();
    json fileParams = json::object();
    json dns = json::array();
    json routes = json::array();
    json excludes = json::array();
    std::optional<int64_t> mtu;

    while (!cursor.done()) {
        const std::string flag = cursor.next();
        // --split and --full take no value; the last one given wins.
        if (flag == "--split" || flag == "--full") {
            if (command != "connect") return UsageError{flag + " belongs to connect"};
            params["splitRouting"] = flag == "--split";
            continue;
        }
        // Every other flag takes the next argument as its value, even one that begins with "--".
        auto value = cursor.valueFor(flag);
        if (auto* e = std::get_if<UsageError>(&value)) return *e;
        const std::string& text = std::get<std::string>(value);

        if (flag == "--dns") {
            dns.push_back(text);
        } else if (flag == "--route") {
            routes.push_back(text);
        } else if (flag == "--exclude") {
            excludes.push_back(text);
        } else if (flag == "--mtu" && command == "network-config") {
            int64_t n = 0;
            if (!parseInteger(text, n)) return UsageError{"--mtu needs a whole number"};
            mtu = n;
        } else if (command == "connect" && flag == "--port") {
            int64_t n = 0;
            if (!parseInteger(text, n)) return UsageError{"--port needs a whole number"};
            params["port"] = n;
        } else if (command == "connect" && flag == "--params") {
            auto content = readFile(text);
            if (auto* e = std::get_if<UsageError>(&content)) return *e;
            // Parsing without exceptions yields a discarded value for bad JSON, which fails the
            // object check; a second --params replaces the first.
            fileParams = json::parse(std::get<std::string>(content), nullptr, false);
            if (!fileParams.is_object()) return UsageError{"--params needs a JSON object"};
        } else if (auto key = kConnectTextFlags.find(flag);
                   command == "connect" && key != kConnectTextFlags.end()) {
            params[key->second] = text;
        } else {
            return UsageError{"unknown option " + flag + " for " + command};
        }
    }

    if (command == "network-config") {
        invocation.request = {{"op", "network_config"}};
        // Per the usage text, --exclude alone changes nothing else, so dnsServers and routes are
        // left out. In every other case both are sent, empty arrays included: "network-config
        // --mtu 1400" sends empty dnsServers and routes together with mtu 1400.
        const bool onlyExcludes = !excludes.empty() && dns.empty() && routes.empty() && !mtu;
        if (!onlyExcludes) {
            invocation.request["dnsServers"] = dns;
            invocation.request["routes"] = routes;
        }
        if (mtu) invocation.request["mtu"] = *mtu;
        if (!excludes.empty()) invocation.request["excludeRoutes"] = excludes;
        return invocation;
    }

    // Lists are set only when non-empty, so a list read from the params file survives when no flag
    // of that kind is given.
    if (!dns.empty()) params["dnsServers"] = dns;
    if (!routes.empty()) params["routes"] = routes;
    if (!excludes.empty()) params["excludeRoutes"] = excludes;
    // update() replaces whole top-level keys, so any --route replaces the file's routes list
    // rather than adding to it.
    fileParams.update(params);  // flags win over the file
    invocation.request = {{"op", "connect"}, {"params", fileParams}};
    return invocation;
}

}  // namespace talvoren::ctl
