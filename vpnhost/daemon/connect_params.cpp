/*
 * Reads the params object of a connect request into ConnectParams, keeping each key only when its
 * JSON type fits and leaving it empty otherwise. Two helpers do the typed lookups: text for
 * strings and integer for numbers. The list keys go through control::stringList.
 */
#include "daemon/connect_params.h"

#include <cmath>
#include <limits>

#include "daemon/control_request.h"

namespace vpnhost {

namespace {

std::optional<std::string> text(const nlohmann::json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Integers pass through as they are. Unsigned values above the int64 maximum, non-finite floats,
// and floats whose truncation lies beyond ±9.2e18 all become the int64 maximum, negative ones
// included. For example, 443.9 gives 443, 1e30 gives the maximum, and "443" is absent.
std::optional<int64_t> integer(const nlohmann::json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() &&
            it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::numeric_limits<int64_t>::max();
        }
        return it->get<int64_t>();
    }
    if (it->is_number_float()) {
        double value = std::trunc(it->get<double>());
        // 9.2e18 lies just below 2^63 (about 9.22e18), so the cast below cannot overflow.
        if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) {
            return std::numeric_limits<int64_t>::max();
        }
        return static_cast<int64_t>(value);
    }
    return std::nullopt;
}

}  // namespace

ConnectParams ConnectParams::fromJson(const nlohmann::json& params) {
    ConnectParams p;
    // A non-object yields a ConnectParams with every field empty.
    if (!params.is_object()) return p;
    p.protocol = text(params, "protocol");
    if (auto it = params.find("splitRouting"); it != params.end() && it->is_boolean()) {
        p.splitRouting = it->get<bool>();
    }
    if (auto it = params.find("routes"); it != params.end()) p.routes = control::stringList(*it);
    if (auto it = params.find("dnsServers"); it != params.end()) {
        p.dnsServers = control::stringList(*it);
    }
    if (auto it = params.find("excludeRoutes"); it != params.end()) {
        p.excludeRoutes = control::stringList(*it);
    }
    p.server = text(params, "server");
    p.port = integer(params, "port");
    p.sessionCookie = text(params, "sessionCookie");
    p.serverPublicKey = text(params, "serverPublicKey");
    p.clientPrivateKey = text(params, "clientPrivateKey");
    p.clientIpAddress = text(params, "clientIpAddress");
    return p;
}

}  // namespace vpnhost
