/*
 * Checks the control client's command-line parser. parseCommandLine turns arguments into an
 * Invocation holding the socket path, the raw-JSON flag and the JSON request to send, or else into
 * a UsageError. The params file is read through a callback, so tests supply its content without
 * touching disk.
 */
#include "ctl_command.h"

#include <gtest/gtest.h>

namespace talvoren::ctl {
namespace {

using nlohmann::json;

std::variant<Invocation, UsageError> parse(std::vector<std::string> args,
                                           std::string paramsFile = "{}") {
    // The reader ignores the path it is asked for and returns paramsFile, so every --params value,
    // including "-", reads the same text.
    return parseCommandLine(args, [paramsFile](const std::string&) {
        return std::variant<std::string, UsageError>(paramsFile);
    });
}

// On a usage error this records a failure and returns null JSON, so the caller's comparison fails
// visibly instead of std::get throwing.
json requestOf(std::vector<std::string> args, std::string paramsFile = "{}") {
    auto result = parse(std::move(args), std::move(paramsFile));
    if (auto* e = std::get_if<UsageError>(&result)) {
        ADD_FAILURE() << "usage error: " << e->message;
        return json();
    }
    return std::get<Invocation>(result).request;
}

TEST(CtlCommand, SimpleCommandsMapToOperations) {
    EXPECT_EQ(requestOf({"ping"}), json::parse(R"({"op":"ping"})"));
    EXPECT_EQ(requestOf({"last-error"}), json::parse(R"({"op":"get_last_error"})"));
    EXPECT_EQ(requestOf({"default-route"}), json::parse(R"({"op":"default_route"})"));
    // Global options come before the command word.
    auto invocation = std::get<Invocation>(parse({"--socket", "/tmp/x.sock", "--json", "status"}));
    EXPECT_EQ(invocation.socketPath, "/tmp/x.sock");
    EXPECT_TRUE(invocation.rawJson);
}

TEST(CtlCommand, NetworkConfigTakesRepeatableFlags) {
    // Repeated --route flags accumulate in order, and --mtu becomes a JSON number.
    EXPECT_EQ(requestOf({"network-config", "--dns", "10.0.0.53", "--route", "10.1.0.0/16", "--route",
                         "10.2.0.0/16", "--mtu", "1380"}),
              json::parse(R"({"op":"network_config","dnsServers":["10.0.0.53"],
                              "routes":["10.1.0.0/16","10.2.0.0/16"],"mtu":1380})"));
}

TEST(CtlCommand, ExcludedRangesAloneChangeNothingElse) {
    EXPECT_EQ(requestOf({"network-config", "--exclude", "192.168.9.0/24"}),
              json::parse(R"({"op":"network_config","excludeRoutes":["192.168.9.0/24"]})"));
    // Once another network-config flag comes with --exclude, the request carries an explicit empty
    // routes list and is a full change rather than the exclude-only form.
    EXPECT_EQ(requestOf({"network-config", "--exclude", "192.168.9.7", "--dns", "10.0.0.53"}),
              json::parse(R"({"op":"network_config","dnsServers":["10.0.0.53"],"routes":[],
                              "excludeRoutes":["192.168.9.7"]})"));
    EXPECT_EQ(requestOf({"connect", "--exclude", "192.168.9.0/24"}),
              json::parse(R"({"op":"connect","params":{"excludeRoutes":["192.168.9.0/24"]}})"));
}

TEST(CtlCommand, ConnectFlagsOverrideTheParamsFile) {
    // Flags win over the file: protocol and port are replaced, server is kept from the file, and
    // --full becomes splitRouting false.
    auto request = requestOf({"connect", "--params", "-", "--protocol", "ssl", "--port", "8443",
                              "--full", "--route", "10.0.0.0/8"},
                             R"({"protocol":"wireguard","server":"gw.example","port":443})");
    EXPECT_EQ(request, json::parse(R"({"op":"connect","params":{
        "protocol":"ssl","server":"gw.example","port":8443,"splitRouting":false,
        "routes":["10.0.0.0/8"]}})"));
}

TEST(CtlCommand, UsageErrors) {
    // Each list fails for its own reason: nothing given, an unknown command, an extra argument, a
    // non-numeric port, a flag missing its value, a flag the command does not take, --socket
    // without a path, and a params file whose content "[1]" is not an object.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"bogus"}, {"ping", "extra"}, {"connect", "--port", "x"}, {"connect", "--server"},
             {"network-config", "--full"}, {"--socket"}, {"connect", "--params", "f"}}) {
        auto result = parse(args, "[1]");
        ASSERT_TRUE(std::holds_alternative<UsageError>(result))
            << (args.empty() ? "<none>" : args[0]);
        // Every usage error carries a message.
        EXPECT_FALSE(std::get<UsageError>(result).message.empty());
    }
}

}  // namespace
}  // namespace talvoren::ctl
