#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vpnhost {

// Every key of a connect request that any part of the daemon reads, typed once at the door.
// A value of the wrong JSON type counts as absent; the defaults belong to the readers.
struct ConnectParams {
    std::optional<std::string> protocol;
    std::optional<bool> splitRouting;
    std::optional<std::vector<std::string>> routes;
    std::optional<std::vector<std::string>> dnsServers;
    // Ranges the user keeps on the physical network, "a.b.c.d" or "a.b.c.d/n".
    std::optional<std::vector<std::string>> excludeRoutes;
    std::optional<std::string> server;
    // Integral as sent; a fractional number is truncated, and a number beyond 64 bits keeps a
    // value no port check accepts.
    std::optional<int64_t> port;
    std::optional<std::string> sessionCookie;
    std::optional<std::string> serverPublicKey;
    std::optional<std::string> clientPrivateKey;
    std::optional<std::string> clientIpAddress;

    static ConnectParams fromJson(const nlohmann::json& params);

    std::string protocolOr(const std::string& fallback) const { return protocol.value_or(fallback); }
};

}  // namespace vpnhost
