/*
 * Checks the gateway front's command-line parser against fixed argument lists. A full set of
 * required options must parse to the same Options whether each value follows its flag or is joined
 * to it with "=". Help flags must win over everything else. Each bad input must give one exact
 * error text. A separate test covers how HOST:PORT text is split and validated.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace gateway_front {
namespace {

using Args = std::vector<std::string>;

// Flags and values alternate, so dropping the last two entries removes --upstream-ca entirely, and
// dropping only the last one leaves that flag without its value; the error cases below rely on
// this.
const Args kFull = {"--listen", "10.77.0.1:443", "--cert",         "s.pem",         "--key",
                    "s.key",    "--upstream",    "10.77.0.1:4443", "--upstream-ca", "ca.pem"};

TEST(ParseOptions, AllRequiredInEitherSpelling) {
    // The second list is the "--flag=value" spelling of kFull, so both passes expect identical
    // fields.
    for (const Args& args : {kFull, Args{"--listen=10.77.0.1:443", "--cert=s.pem", "--key=s.key",
                                         "--upstream=10.77.0.1:4443", "--upstream-ca=ca.pem"}}) {
        const auto parsed = parseOptions(args);
        // Streaming the error string means a failed parse shows the parser's own message.
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
        const auto& options = std::get<Options>(parsed);
        EXPECT_EQ(options.listen.text(), "10.77.0.1:443");
        EXPECT_EQ(options.upstream.host, "10.77.0.1");
        EXPECT_EQ(options.upstream.port, "4443");
        EXPECT_EQ(options.cert, "s.pem");
        EXPECT_EQ(options.key, "s.key");
        EXPECT_EQ(options.upstreamCa, "ca.pem");
        EXPECT_FALSE(options.help);
    }
    // The second list has an invalid --listen value and lacks every other required option, yet it
    // must still parse to Options with help set, so help is expected to outrank both checks.
    for (const Args& args : {Args{"-h"}, Args{"--listen", "x", "--help"}}) {
        EXPECT_TRUE(std::get<Options>(parseOptions(args)).help);
    }
}

TEST(ParseOptions, SaysWhatIsWrong) {
    struct Case {
        Args args;
        std::string error;
    } cases[] = {
        {Args(kFull.begin(), kFull.end() - 2), "--upstream-ca is required"},
        {Args(kFull.begin(), kFull.end() - 1), "--upstream-ca needs a value"},
        {{"--port", "1"}, "unknown option --port"},
        {{"--listen", "10.77.0.1", "--cert", "c", "--key", "k", "--upstream", "u:1",
          "--upstream-ca", "a"},
         "--listen wants HOST:PORT, not 10.77.0.1"},
        {{"--listen", "h:1", "--cert", "c", "--key", "k", "--upstream", "u:65536", "--upstream-ca",
          "a"},
         "--upstream wants HOST:PORT, not u:65536"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseOptions(c.args);
        // ASSERT stops at the first case that unexpectedly parsed, printing the error that was
        // expected.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.error;
        EXPECT_EQ(std::get<std::string>(parsed), c.error);
    }
}

// Bracketed IPv6 hosts lose their brackets, an unbracketed IPv6 address is rejected, and ports
// must be 1..65535 written without leading zeros or non-digits.
TEST(ParseHostPort, NamesAddressesAndPorts) {
    struct Case {
        std::string text;
        bool ok;
        std::string host, port;
    } cases[] = {
        {"10.77.0.1:443", true, "10.77.0.1", "443"},
        {"vpn.world.test:4443", true, "vpn.world.test", "4443"},
        {"[::1]:8443", true, "::1", "8443"},
        {"::1:8443", false, "", ""},
        {"host:0", false, "", ""},
        {"host:65535", true, "host", "65535"},
        {"host:", false, "", ""},
        {":443", false, "", ""},
        {"host:44a", false, "", ""},
        {"host:0000443", false, "", ""},
    };
    for (const auto& c : cases) {
        HostPort parsed;
        EXPECT_EQ(parseHostPort(c.text, parsed), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parsed.host, c.host);
            EXPECT_EQ(parsed.port, c.port);
        }
    }
    // text() is the reverse of parsing "[::1]:8443": a host containing colons gets its brackets
    // back.
    EXPECT_EQ((HostPort{"::1", "8443"}.text()), "[::1]:8443");
}

}  // namespace
}  // namespace gateway_front
