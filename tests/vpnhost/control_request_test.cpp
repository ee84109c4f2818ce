/*
 * Checks the control-request layer. decodeRequest turns a body into a request or a Refusal
 * carrying an error word, and encodeReply serialises replies compactly. ConnectParams and
 * NetworkConfigRequest read typed fields from parsed JSON, treating wrong-typed keys as absent or
 * as defaults instead of rejecting the request.
 */
#include "daemon/control_request.h"

#include <gtest/gtest.h>

#include "daemon/connect_params.h"
#include "daemon/control_framing.h"

namespace vpnhost {
namespace {

using nlohmann::json;

// Reduces decodeRequest's variant to one string: the Refusal's error word, or "accepted" for any
// other alternative, so cases compare as plain text.
std::string refusalOf(std::string_view body) {
    auto decoded = control::decodeRequest(body);
    auto* refusal = std::get_if<control::Refusal>(&decoded);
    return refusal ? refusal->error : "accepted";
}

TEST(ControlRequest, RefusesBodiesThatAreNotOneNamedOperation) {
    // Any body that is not a single JSON object with a valid UTF-8 string "op" gets bad_request,
    // including one with trailing text. A well-formed op that names no operation gets unknown_op,
    // even when it differs only in case. Extra keys beside a known op are accepted.
    struct Case {
        std::string body;
        std::string want;
    } cases[] = {
        {"{}", "bad_request"},
        {R"({"op": 5})", "bad_request"},
        {R"("PING")", "bad_request"},
        {"[1,2]", "bad_request"},
        {"not json", "bad_request"},
        {R"({"op":"ping"} trailing)", "bad_request"},
        {R"({"x":1})", "bad_request"},
        {"{\"op\":\"\xFF\"}", "bad_request"},  // invalid UTF-8
        {R"({"op":"PING"})", "unknown_op"},
        {R"({"op":"reboot"})", "unknown_op"},
        {R"({"op":"ping"})", "accepted"},
        {R"({"op":"get_last_error","extra":[1]})", "accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusalOf(c.body), c.want) << c.body;
}

TEST(ControlRequest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // The body is exactly kMaxRequestBytes of unclosed brackets, so it reaches the decoder instead
    // of being cut for size. It must be refused without recursing once per nesting level. The
    // 200000-byte balanced body below is refused as well.
    std::string deep(control::kMaxRequestBytes, '[');
    EXPECT_EQ(refusalOf(deep), "bad_request");
    std::string balanced = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(refusalOf(balanced), "bad_request");
}

TEST(ControlRequest, ReplyEncodingIsCompactWithAFixedFallback) {
    EXPECT_EQ(control::encodeReply({{"ok", true}, {"version", 11}}), R"({"ok":true,"version":11})");
    // When a field holds invalid UTF-8, the whole reply becomes the fixed {"ok":false} instead of
    // carrying any of the requested fields.
    EXPECT_EQ(control::encodeReply({{"ok", true}, {"error", std::string("\xFF")}}), R"({"ok":false})");
}

TEST(ConnectParams, WrongTypesCountAsAbsent) {
    // Each key tests one rule. A number for protocol, a string for splitRouting and null for
    // sessionCookie all count as absent. A fractional port is cut to its integer part.
    auto p = ConnectParams::fromJson(json::parse(R"({
        "protocol": 1, "splitRouting": "no", "routes": ["10.0.0.0/8", 5],
        "dnsServers": ["1.1.1.1"], "server": "vpn.example.com", "port": 8443.9,
        "sessionCookie": null, "clientIpAddress": "10.7.0.2/32", "excludeRoutes": ["192.168.9.0/24"]
    })"));
    EXPECT_FALSE(p.protocol);
    EXPECT_FALSE(p.splitRouting);
    EXPECT_FALSE(p.routes) << "one non-string element drops the whole list";
    EXPECT_EQ(p.dnsServers, (std::vector<std::string>{"1.1.1.1"}));
    EXPECT_EQ(p.server, "vpn.example.com");
    EXPECT_EQ(p.port, 8443) << "a fractional port is truncated";
    EXPECT_FALSE(p.sessionCookie);
    EXPECT_EQ(p.clientIpAddress, "10.7.0.2/32");
    EXPECT_EQ(p.excludeRoutes, (std::vector<std::string>{"192.168.9.0/24"}));
}

TEST(ConnectParams, HugePortsStayOutOfAnyValidRange) {
    // One port is a double far beyond any integer and the other is the largest unsigned 64-bit
    // value. Both must be kept as present and stay above 65535, so a later port check refuses them
    // instead of seeing a wrapped, valid-looking number.
    for (const char* body : {R"({"port": 1e300})", R"({"port": 18446744073709551615})"}) {
        auto p = ConnectParams::fromJson(json::parse(body));
        ASSERT_TRUE(p.port) << body;
        EXPECT_GT(*p.port, 65535) << body;
    }
}

TEST(NetworkConfigRequest, DefaultsForAbsentOrWrongKeys) {
    auto full = control::NetworkConfigRequest::fromJson(
        json::parse(R"({"op":"network_config","dnsServers":["9.9.9.9"],"routes":["10.1.0.0/16"],"mtu":1380})"));
    EXPECT_EQ(full.dnsServers, (std::vector<std::string>{"9.9.9.9"}));
    EXPECT_EQ(full.routes, (std::vector<std::string>{"10.1.0.0/16"}));
    EXPECT_EQ(full.mtu, 1380);
    auto odd = control::NetworkConfigRequest::fromJson(
        json::parse(R"({"op":"network_config","dnsServers":"9.9.9.9","routes":[1],"mtu":"1380"})"));
    EXPECT_TRUE(odd.dnsServers.empty());
    EXPECT_TRUE(odd.routes.empty());
    EXPECT_EQ(odd.mtu, 0);
    EXPECT_FALSE(odd.excludeRoutes) << "absent: the ranges kept off the tunnel stay as they are";
}

TEST(NetworkConfigRequest, ExcludedRangesAloneOrBesideOtherChanges) {
    auto alone = control::NetworkConfigRequest::fromJson(
        json::parse(R"({"op":"network_config","excludeRoutes":["192.168.9.0/24"]})"));
    EXPECT_EQ(alone.excludeRoutes, (std::vector<std::string>{"192.168.9.0/24"}));
    EXPECT_TRUE(alone.onlyExcludeRoutes);
    auto beside = control::NetworkConfigRequest::fromJson(
        json::parse(R"({"op":"network_config","routes":[],"excludeRoutes":[]})"));
    EXPECT_EQ(beside.excludeRoutes, std::vector<std::string>{}) << "an empty list clears the ranges";
    EXPECT_FALSE(beside.onlyExcludeRoutes);
}

}  // namespace
}  // namespace vpnhost
