/*
 * Parses the front's command line into Options and formats HostPort as text. parseOptions points
 * each known flag at a string slot, accepting "--name value" and "--name=value", requires every
 * slot to be non-empty, then turns the listen and upstream texts into HostPort through
 * parseHostPort. parseHostPort splits at the last colon, strips the brackets of an IPv6 host and
 * checks the port's range. Problems come back as text in the variant for main to print with the
 * usage.
 */
#include "options.h"

#include <algorithm>
#include <cctype>

namespace gateway_front {

std::string HostPort::text() const {
    // IPv6 hosts get their brackets back: {"::1","443"} gives "[::1]:443".
    return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + port;
}

bool parseHostPort(const std::string& text, HostPort& out) {
    // Splitting at the last colon lets "[::1]:8443" give host "[::1]" and port "8443" before the
    // brackets are stripped.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;  // a bare IPv6 address cannot be told apart from its port
    }
    const bool digits =
        !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
    // Requiring at most five digits before std::stoi keeps it from overflowing; "0" and "70000"
    // pass the digit check but fail the range check.
    if (host.empty() || !digits || std::stoi(port) < 1 || std::stoi(port) > 65535) return false;
    out = {host, port};
    return true;
}

std::variant<Options, std::string> parseOptions(const std::vector<std::string>& args) {
    Options options;
    std::string listen, upstream;
    struct Slot {
        const char* name;
        std::string* value;
    } slots[] = {{"--listen", &listen},
                 {"--cert", &options.cert},
                 {"--key", &options.key},
                 {"--upstream", &upstream},
                 {"--upstream-ca", &options.upstreamCa}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends parsing at once: later arguments are not checked, but an error in an earlier
        // one has already been returned.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return options;
        }
        // With no '=' the whole argument is the name; "--cert=a=b" gives name "--cert" and value
        // "a=b".
        const std::string name = arg.substr(0, arg.find('='));
        const auto slot = std::find_if(std::begin(slots), std::end(slots),
                                       [&](const Slot& s) { return name == s.name; });
        if (slot == std::end(slots)) return "unknown option " + name;
        if (name.size() < arg.size()) {
            *slot->value = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
            *slot->value = args[++i];
        } else {
            return name + " needs a value";
        }
    }
    for (const auto& slot : slots) {
        // An empty value, "--cert=" included, counts as missing.
        if (slot.value->empty()) return std::string(slot.name) + " is required";
    }
    if (!parseHostPort(listen, options.listen)) return "--listen wants HOST:PORT, not " + listen;
    if (!parseHostPort(upstream, options.upstream)) {
        return "--upstream wants HOST:PORT, not " + upstream;
    }
    return options;
}

std::string usage() {
    return "usage: talvoren-gateway-front --listen HOST:PORT --cert FILE --key FILE\n"
           "                              --upstream HOST:PORT --upstream-ca FILE\n"
           "\n"
           "Serves the gateway's web sign-in in front of ocserv: the login page and its form,\n"
           "which it turns into ocserv's XML sign-in, and passes every other request, the CSTP\n"
           "tunnel included, to ocserv unchanged.\n"
           "\n"
           "  --listen HOST:PORT     address to serve TLS on, an IP address ([v6]:PORT for IPv6)\n"
           "  --cert FILE            PEM certificate chain to present\n"
           "  --key FILE             PEM private key of that certificate\n"
           "  --upstream HOST:PORT   ocserv\n"
           "  --upstream-ca FILE     PEM CA that ocserv's certificate must chain to; the\n"
           "                         certificate must also name HOST (a DNS name or an IP)\n"
           "  -h, --help             this text\n";
}

}  // namespace gateway_front
