#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The request and reply format of the control socket, kept apart from the socket and the
// tunnel so that it can be tested and fuzzed on its own.
namespace vpnhost::control {

inline constexpr int kProtocolVersion = 11;

enum class Op { Ping, Status, Connect, Disconnect, NetworkConfig, DefaultRoute, Stats, GetLastError };

struct Request {
    Op op;
    nlohmann::json body;  // the whole request object
};

// Why a body was refused: `error` is the reply word, `detail` is for the log only.
struct Refusal {
    std::string error;
    std::string detail;
};

std::variant<Request, Refusal> decodeRequest(std::string_view bytes);

// Compact JSON; the fixed text {"ok":false} if the reply cannot be encoded.
std::string encodeReply(const nlohmann::json& reply);

// A JSON value read as a list of strings: anything else, or any non-string element, is absent.
std::optional<std::vector<std::string>> stringList(const nlohmann::json& value);

// Top-level keys of "network_config".
struct NetworkConfigRequest {
    std::vector<std::string> dnsServers;
    std::vector<std::string> routes;
    int64_t mtu = 0;
    // Present: replaces the ranges kept off the tunnel. Without dnsServers, routes and mtu
    // beside it, nothing else changes.
    std::optional<std::vector<std::string>> excludeRoutes;
    bool onlyExcludeRoutes = false;
    static NetworkConfigRequest fromJson(const nlohmann::json& body);
};

}  // namespace vpnhost::control
