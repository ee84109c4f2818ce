#pragma once

#include <string>
#include <variant>
#include <vector>

namespace gateway_front {

struct HostPort {
    std::string host;  // without brackets for IPv6
    std::string port;
    std::string text() const;
};

// "HOST:PORT" or "[IPv6]:PORT"; the port a number from 1 to 65535.
bool parseHostPort(const std::string& text, HostPort& out);

struct Options {
    HostPort listen;
    std::string cert;
    std::string key;
    HostPort upstream;
    std::string upstreamCa;
    bool help = false;
};

// The options, or the text of what is wrong with them. "--name value" and "--name=value"
// both work; everything but help is required.
std::variant<Options, std::string> parseOptions(const std::vector<std::string>& args);

std::string usage();

}  // namespace gateway_front
