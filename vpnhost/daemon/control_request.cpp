/*
 * Decodes and encodes the JSON carried in control frames. decodeRequest parses without exceptions
 * and requires a non-empty object whose op is a known string. It returns either the matched Op
 * with the whole body or a Refusal naming the reply error. encodeReply, stringList and
 * NetworkConfigRequest::fromJson are the helpers the daemon uses to answer and to read request
 * fields.
 */
#include "daemon/control_request.h"

#include <array>
#include <utility>

namespace vpnhost::control {

namespace {

// Names match exactly and case-sensitively. Any name not listed here is refused as unknown_op.
constexpr std::array<std::pair<std::string_view, Op>, 8> kOps{{
    {"ping", Op::Ping},
    {"status", Op::Status},
    {"connect", Op::Connect},
    {"disconnect", Op::Disconnect},
    {"network_config", Op::NetworkConfig},
    {"default_route", Op::DefaultRoute},
    {"stats", Op::Stats},
    {"get_last_error", Op::GetLastError},
}};

}  // namespace

std::variant<Request, Refusal> decodeRequest(std::string_view bytes) {
    nlohmann::json body = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return Refusal{"bad_request", "not valid JSON"};
    if (!body.is_object()) return Refusal{"bad_request", "not a JSON object"};
    if (body.empty()) return Refusal{"bad_request", "empty object"};
    auto op = body.find("op");
    if (op == body.end()) return Refusal{"bad_request", "no op"};
    if (!op->is_string()) return Refusal{"bad_request", "op is not a string"};
    const auto& name = op->get_ref<const std::string&>();
    for (const auto& [word, value] : kOps) {
        if (name == word) return Request{value, std::move(body)};
    }
    // The op name is serialized again with ensure_ascii on and invalid UTF-8 replaced, so the log
    // detail stays printable whatever bytes the client sent.
    return Refusal{"unknown_op", "op " + nlohmann::json(name).dump(-1, ' ', true,
                                                                    nlohmann::json::error_handler_t::replace)};
}

std::string encodeReply(const nlohmann::json& reply) {
    // dump throws on strings that are not valid UTF-8. The fixed text still gives the client
    // exactly one reply.
    try {
        return reply.dump();
    } catch (const nlohmann::json::exception&) {
        return R"({"ok":false})";
    }
}

std::optional<std::vector<std::string>> stringList(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

NetworkConfigRequest NetworkConfigRequest::fromJson(const nlohmann::json& body) {
    NetworkConfigRequest request;
    if (auto it = body.find("dnsServers"); it != body.end()) {
        request.dnsServers = stringList(*it).value_or(std::vector<std::string>{});
    }
    if (auto it = body.find("routes"); it != body.end()) {
        request.routes = stringList(*it).value_or(std::vector<std::string>{});
    }
    if (auto it = body.find("mtu"); it != body.end() && it->is_number_integer()) {
        request.mtu = it->get<int64_t>();
    }
    if (auto it = body.find("excludeRoutes"); it != body.end()) {
        request.excludeRoutes = stringList(*it).value_or(std::vector<std::string>{});
        request.onlyExcludeRoutes =
            !body.contains("dnsServers") && !body.contains("routes") && !body.contains("mtu");
    }
    return request;
}

}  // namespace vpnhost::control
