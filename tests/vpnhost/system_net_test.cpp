/*
 * Tests SystemNet's route and DNS operations on both backends without touching the system. A
 * FakeCommandRunner replies to command lines with recorded outputs, mostly from fixture files, and
 * records each line it runs. Each test compares that transcript, and the log lines, with the
 * expected sequence. The parsers for macOS route, netstat and networksetup output and for Linux ip
 * and resolvectl output are checked directly on text. The fixtures pre-answer the discovery
 * commands because SystemNet saves the gateway, interface and DNS state at the first takeover or
 * setDNS and uses them later in restore or clear, so call order matters.
 */
#include "tunnel/system_net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_command_runner.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tunnel/system_net_linux.h"
#include "tunnel/system_net_macos.h"

namespace vpnhost {
namespace {

using testsupport::fixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Transcript = std::vector<std::string>;

TEST(ClassifyRoute, PrefixesShorterThan32AreNetworks) {
    struct Case {
        std::string cidr;
        bool network;
        std::string destination;
    } cases[] = {
        {"10.1.0.0/16", true, "10.1.0.0/16"}, {"10.1.2.3/32", false, "10.1.2.3"},
        {"10.1.2.3", false, "10.1.2.3"},      {"10.0.0.0/x", false, "10.0.0.0"},
        {"10.0.0.0/", false, "10.0.0.0"},     {"0.0.0.0/0", true, "0.0.0.0/0"},
        {"10.0.0.0/33", false, "10.0.0.0"},
    };
    for (const auto& c : cases) {
        auto target = classifyRoute(c.cidr);
        EXPECT_EQ(target.isNetwork, c.network) << c.cidr;
        EXPECT_EQ(target.destination, c.destination) << c.cidr;
    }
}

// ---- macOS: the commands and parsers of the macOS backend, against recorded layouts.

TEST(MacParsers, RecordedOutputs) {
    EXPECT_EQ(macos::parseRouteGetInterface(fixture("macos/route-get-default.txt")), "en0");
    // An error line with no interface entry yields nullopt rather than an empty name.
    EXPECT_EQ(macos::parseRouteGetInterface("route: writing to routing socket: not in table\n"),
              std::nullopt);
    EXPECT_EQ(macos::parseNetstatDefaultGateway(fixture("macos/netstat-rn-inet.txt")), "192.168.1.1");
    // While a full tunnel is up the first default line names no gateway address.
    EXPECT_EQ(macos::parseNetstatDefaultGateway(fixture("macos/netstat-rn-inet-tunnel.txt")),
              "192.168.1.1");
    // The "none" fixture must produce an empty list, not a one-element list holding that text.
    EXPECT_THAT(macos::parseDnsServers(fixture("macos/getdnsservers-none.txt")), ElementsAre());
    EXPECT_THAT(macos::parseDnsServers(fixture("macos/getdnsservers-two.txt")),
                ElementsAre("192.168.1.1", "1.1.1.1"));
}

TEST(MacParsers, ServiceIsTheOneWhoseDeviceLineNamesTheInterface) {
    const auto listing = fixture("macos/listnetworkserviceorder.txt");
    struct Case {
        std::optional<std::string> iface;
        std::optional<std::string> want;
    } cases[] = {
        {"en0", "Wi-Fi"},
        {"en10", "USB 10/100/1000 LAN"},
        {"bridge0", "Thunderbolt Bridge"},
        {"en1", "Wi-Fi"},    // disabled service: falls back to the last Wi-Fi/Ethernet seen
        {"en9", "Wi-Fi"},    // unknown device: the fallback
        {std::nullopt, "Wi-Fi"},
    };
    for (const auto& c : cases) {
        // The expected answers depend on each service's Device entry in the listing. A disabled or
        // unknown device gets the Wi-Fi fallback noted in the cases.
        EXPECT_EQ(macos::parseServiceForDevice(listing, c.iface), c.want) << c.iface.value_or("none");
    }
    // This listing has only a Bluetooth PAN service on another device, so no fallback candidate
    // exists and the result is nullopt.
    EXPECT_EQ(macos::parseServiceForDevice("(1) Bluetooth PAN\n(Hardware Port: Bluetooth PAN, Device: en6)\n", "en5"),
              std::nullopt);
}

class MacSystemNetTest : public ::testing::Test {
protected:
    MacSystemNetTest() {
        runner->answer("/sbin/route -n get default", {0, fixture("macos/route-get-default.txt")});
        runner->answer("/usr/sbin/netstat -rn -f inet", {0, fixture("macos/netstat-rn-inet.txt")});
        runner->answer("/usr/sbin/networksetup -listnetworkserviceorder",
                       {0, fixture("macos/listnetworkserviceorder.txt")});
    }
    testsupport::LogCapture log;
    std::shared_ptr<testsupport::FakeCommandRunner> runner =
        std::make_shared<testsupport::FakeCommandRunner>();
    // runner is declared first, so it exists before the backend is built from *runner.
    SystemNet net{runner, std::make_unique<MacSystemNetBackend>(*runner)};
};

TEST_F(MacSystemNetTest, RoutesIntoTheInterface) {
    net.addRoute("10.1.0.0/16", "utun3");
    net.addRoute("10.1.2.3/32", "utun3");
    net.addRoute("10.1.2.3", "utun3");
    net.deleteRoute("10.1.0.0/16", "utun3");
    net.deleteRoute("10.1.2.3", "utun3");
    net.deleteRoute("default", "utun3");
    EXPECT_THAT(runner->transcript(), ElementsAre(
        "/sbin/route -n add -net 10.1.0.0/16 -interface utun3",
        "/sbin/route -n add -host 10.1.2.3 -interface utun3",
        "/sbin/route -n add -host 10.1.2.3 -interface utun3",
        "/sbin/route -n delete -net 10.1.0.0/16 -interface utun3",
        "/sbin/route -n delete -host 10.1.2.3 -interface utun3",
        "/sbin/route -n delete default",
        "/sbin/route -n delete -net 0.0.0.0/0"));
    for (const auto& call : runner->calls()) {
        // Deletes of the default route run with a 1.0 timeout, and every other route command runs
        // with 1.5.
        EXPECT_EQ(call.timeout, call.line.find("delete -net 0.0.0.0/0") != std::string::npos ||
                                        call.line.find("delete default") != std::string::npos
                                    ? 1.0
                                    : 1.5)
            << call.line;
    }
}

TEST_F(MacSystemNetTest, DefaultRouteTakeoverAndRestore) {
    net.addDefaultVia("utun3");
    net.addDefaultVia("utun3");  // a second takeover keeps the first saved gateway
    // The saved gateway comes from netstat and the physical interface from "route get default".
    // The second takeover left both as they were.
    EXPECT_EQ(net.saved().defaultGateway, "192.168.1.1");
    EXPECT_EQ(net.saved().physicalIface, "en0");
    EXPECT_TRUE(log.contains("addDefaultVia utun3 code=0 savedGw=192.168.1.1"));
    runner->clear();

    runner->answer("/usr/sbin/ipconfig getoption en0 router", {0, "192.168.1.254\n"});
    // physicalGateway asks ipconfig for en0's router first, giving 192.168.1.254. The restore
    // below still re-adds the saved 192.168.1.1.
    EXPECT_EQ(net.physicalGateway(), "192.168.1.254") << "the interface's own router comes first";
    net.restoreDefaultRoute();
    EXPECT_THAT(runner->transcript(), ElementsAre(
        "/usr/sbin/ipconfig getoption en0 router",
        "/sbin/route -n delete default",
        "/sbin/route -n delete -net 0.0.0.0/0",
        "/sbin/route -n add default 192.168.1.1"));
    // A completed restore clears the saved gateway.
    EXPECT_FALSE(net.saved().defaultGateway);
    EXPECT_TRUE(log.contains("restoreDefault via 192.168.1.1 code=0"));
}

TEST_F(MacSystemNetTest, TakeoverFallsBackToTheNetworkForm) {
    runner->answer("/sbin/route -n add default -interface utun3", {1, "route: writing to routing socket: File exists\n"});
    runner->answer("/sbin/route -n add -net 0.0.0.0/0 -interface utun3", {0, "add net 0.0.0.0: gateway utun3\n"});
    net.addDefaultVia("utun3");
    // Takeover order: read the gateway, read the interface, delete both default forms, then add.
    EXPECT_THAT(runner->transcript(), ElementsAre(
        "/usr/sbin/netstat -rn -f inet", "/sbin/route -n get default",
        "/sbin/route -n delete default", "/sbin/route -n delete -net 0.0.0.0/0",
        "/sbin/route -n add default -interface utun3",
        "/sbin/route -n add -net 0.0.0.0/0 -interface utun3"));
    EXPECT_TRUE(log.contains("addDefaultVia utun3 code=1 savedGw=192.168.1.1 add net 0.0.0.0: gateway utun3"));
}

TEST_F(MacSystemNetTest, DnsIsSavedOnceAndEmptyIsRestored) {
    runner->answer("/usr/sbin/networksetup -getdnsservers Wi-Fi", {0, fixture("macos/getdnsservers-none.txt")});
    // The first setDNS reads and saves the current servers (none). The second setDNS finds the
    // service again but does not read the servers, so the saved empty list survives. clearDNS then
    // restores "Empty", and the second clearDNS finds nothing saved.
    net.setDNS({"10.0.0.53", "8.8.8.8"});
    net.setDNS({"10.0.0.54"});
    net.clearDNS();
    net.clearDNS();  // nothing saved any more: nothing happens
    const std::string order = "/usr/sbin/networksetup -listnetworkserviceorder";
    EXPECT_THAT(runner->transcript(), ElementsAre(
        "/sbin/route -n get default", order,
        "/usr/sbin/networksetup -getdnsservers Wi-Fi",
        "/usr/sbin/networksetup -setdnsservers Wi-Fi 10.0.0.53 8.8.8.8",
        "/sbin/route -n get default", order,
        "/usr/sbin/networksetup -setdnsservers Wi-Fi 10.0.0.54",
        "/usr/sbin/networksetup -setdnsservers Wi-Fi Empty"));
    EXPECT_TRUE(log.contains("setDNS service=Wi-Fi servers=[\"10.0.0.53\", \"8.8.8.8\"] code=0"));
    EXPECT_TRUE(log.contains("clearDNS service=Wi-Fi code=0"));
}

TEST_F(MacSystemNetTest, DnsRestoresTheSavedServers) {
    // The two recorded servers are saved, and clearDNS puts them back in the same order.
    runner->answer("/usr/sbin/networksetup -getdnsservers Wi-Fi", {0, fixture("macos/getdnsservers-two.txt")});
    net.setDNS({"10.0.0.53"});
    runner->clear();
    net.clearDNS();
    EXPECT_THAT(runner->transcript(),
                ElementsAre("/usr/sbin/networksetup -setdnsservers Wi-Fi 192.168.1.1 1.1.1.1"));
}

TEST_F(MacSystemNetTest, NoServiceNoDnsChange) {
    // A listing with no services leaves setDNS without a target. It only logs and saves no
    // service.
    runner->answer("/usr/sbin/networksetup -listnetworkserviceorder", {0, "An asterisk (*) denotes that a network service is disabled.\n"});
    net.setDNS({"10.0.0.53"});
    EXPECT_TRUE(log.contains("setDNS: no primary service"));
    EXPECT_FALSE(net.saved().dnsService);
}

TEST_F(MacSystemNetTest, ServerHostRoute) {
    // The delete needs no earlier add. The server host route goes through the given gateway.
    net.deleteServerRoute("203.0.113.7");
    net.addServerRoute("203.0.113.7", "192.168.1.1");
    EXPECT_THAT(runner->transcript(), ElementsAre("/sbin/route -n delete -host 203.0.113.7",
                                                  "/sbin/route -n add -host 203.0.113.7 192.168.1.1"));
}

// ---- Linux backend: command transcripts; the real kernel is exercised in system_net_linux_test.

class LinuxSystemNetTest : public ::testing::Test {
protected:
    LinuxSystemNetTest() {
        runner->answer("/sbin/ip -4 route show default",
                       {0, "default via 192.168.77.1 dev eth0 proto dhcp src 192.168.77.2 metric 100 \n"});
    }
    // Each test picks its own resolv.conf path and DNS mode.
    SystemNet make(LinuxSystemNetBackend::Options options) {
        return SystemNet(runner, std::make_unique<LinuxSystemNetBackend>(*runner, std::move(options)));
    }
    testsupport::LogCapture log;
    testsupport::TempDir dir;
    std::shared_ptr<testsupport::FakeCommandRunner> runner =
        std::make_shared<testsupport::FakeCommandRunner>();
};

TEST(LinuxParsers, DefaultRouteAndResolverLists) {
    // The gateway is the word after "via" and the device the word after "dev". A "via" is
    // optional, and empty input gives no route.
    auto route = linux_net::parseDefaultRoute("default via 10.0.2.2 dev enp0s3 proto dhcp metric 100\n");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->gateway, "10.0.2.2");
    EXPECT_EQ(route->device, "enp0s3");
    auto direct = linux_net::parseDefaultRoute("default dev ppp0 scope link\n");
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->gateway);
    EXPECT_EQ(direct->device, "ppp0");
    EXPECT_FALSE(linux_net::parseDefaultRoute(""));
    // The addresses are the words after the "Link N (dev):" prefix. A link with none gives an
    // empty list.
    EXPECT_THAT(linux_net::parseResolvectlList("Link 2 (eth0): 10.0.0.1 1.1.1.1\n"),
                ElementsAre("10.0.0.1", "1.1.1.1"));
    EXPECT_THAT(linux_net::parseResolvectlList("Link 2 (eth0):\n"), ElementsAre());
}

TEST_F(LinuxSystemNetTest, RoutesAndTheDefaultHalves) {
    auto net = make({dir.file("resolv.conf"), LinuxSystemNetBackend::DnsMode::ResolvConf});
    net.addRoute("10.1.0.0/16", "utun0");
    net.addRoute("10.1.2.3", "utun0");
    net.deleteRoute("10.1.0.0/16", "utun0");
    net.deleteRoute("10.1.2.3/32", "utun0");
    net.addDefaultVia("utun0");
    net.restoreDefaultRoute();  // the physical default route is still there: nothing to add
    // Host routes are normalized to /32 and added with "replace". Takeover reads the default route
    // twice, then installs the two /1 halves. Restore deletes the halves, sees the physical
    // default still present and adds nothing, as the "kept" log shows.
    EXPECT_THAT(runner->transcript(), ElementsAre(
        "/sbin/ip -4 route replace 10.1.0.0/16 dev utun0",
        "/sbin/ip -4 route replace 10.1.2.3/32 dev utun0",
        "/sbin/ip -4 route del 10.1.0.0/16 dev utun0",
        "/sbin/ip -4 route del 10.1.2.3/32 dev utun0",
        "/sbin/ip -4 route show default", "/sbin/ip -4 route show default",
        "/sbin/ip -4 route replace 0.0.0.0/1 dev utun0",
        "/sbin/ip -4 route replace 128.0.0.0/1 dev utun0",
        "/sbin/ip -4 route del 0.0.0.0/1", "/sbin/ip -4 route del 128.0.0.0/1",
        "/sbin/ip -4 route show default"));
    EXPECT_TRUE(log.contains("addDefaultVia utun0 code=0 savedGw=192.168.77.1"));
    EXPECT_TRUE(log.contains("restoreDefault via 192.168.77.1 kept"));
}

TEST_F(LinuxSystemNetTest, RouteListsGoInOneBatchAndOddTextGoesAlone) {
    auto net = make({dir.file("resolv.conf"), LinuxSystemNetBackend::DnsMode::ResolvConf});
    // The third entry carries a newline. It stays out of the batch and runs alone as one quoted
    // word with /32 appended, so its second line is never read as another batch command.
    net.addRoutes({"10.1.0.0/16", "10.2.3.4", "10.8.0.0 via 192.0.2.1\nroute flush table main"},
                  "utun0");
    net.deleteRoutes({"10.1.0.0/16", "10.2.3.4/32", "0.0.0.0/0"}, "utun0");
    EXPECT_THAT(runner->transcript(), ElementsAre(
        "/sbin/ip -4 route replace '10.8.0.0 via 192.0.2.1\nroute flush table main/32' dev utun0",
        "/sbin/ip -4 -force -batch -",
        "  | route replace 10.1.0.0/16 dev utun0",
        "  | route replace 10.2.3.4/32 dev utun0",
        "/sbin/ip -4 -force -batch -",
        "  | route del 10.1.0.0/16 dev utun0",
        "  | route del 10.2.3.4/32 dev utun0",
        "/sbin/ip -4 route del 0.0.0.0/1", "/sbin/ip -4 route del 128.0.0.0/1"));
}

TEST_F(LinuxSystemNetTest, ResolvConfTakesOnlyOneWordPerServer) {
    // An entry that is not a single word, such as one with an embedded newline, is dropped along
    // with empty ones. Only well-formed servers get nameserver lines after the header comment.
    EXPECT_EQ(linux_net::rewriteResolvConf("", {"10.0.0.53", "1.1.1.1\noptions debug", "", "8.8.8.8"}),
              "# talvoren-vpnhost: DNS of the VPN tunnel; the previous file comes back on disconnect\n"
              "nameserver 10.0.0.53\nnameserver 8.8.8.8\n");
}

TEST_F(LinuxSystemNetTest, LostDefaultRouteComesBackThroughTheSavedGateway) {
    auto net = make({dir.file("resolv.conf"), LinuxSystemNetBackend::DnsMode::ResolvConf});
    net.addDefaultVia("utun0");
    // After takeover the default route disappears (empty answer). Restore must re-add it via the
    // saved gateway on the saved device eth0.
    runner->answer("/sbin/ip -4 route show default", {0, ""});
    runner->clear();
    net.restoreDefaultRoute();
    EXPECT_THAT(runner->transcript(), ElementsAre(
        "/sbin/ip -4 route del 0.0.0.0/1", "/sbin/ip -4 route del 128.0.0.0/1",
        "/sbin/ip -4 route show default",
        "/sbin/ip -4 route replace default via 192.168.77.1 dev eth0"));
    // Without a takeover nothing is saved and no default route is ever added.
    runner->clear();
    // The previous restore consumed the saved gateway, so only the halves are deleted.
    net.restoreDefaultRoute();
    EXPECT_THAT(runner->transcript(), ElementsAre("/sbin/ip -4 route del 0.0.0.0/1",
                                                  "/sbin/ip -4 route del 128.0.0.0/1"));
}

TEST_F(LinuxSystemNetTest, ResolvConfIsRewrittenAndRestoredByteForByte) {
    const std::string original = "# from DHCP\nsearch corp.example\nnameserver 192.168.77.1\noptions edns0\n";
    auto path = dir.write("resolv.conf", original);
    auto net = make({path, LinuxSystemNetBackend::DnsMode::ResolvConf});
    net.setDNS({"10.0.0.53", "8.8.8.8"});
    std::ifstream in(path);
    std::string written((std::istreambuf_iterator<char>(in)), {});
    // The new file has the header, the tunnel servers, then the original lines minus the old
    // nameserver line. Comments, search and options survive.
    EXPECT_EQ(written,
              "# talvoren-vpnhost: DNS of the VPN tunnel; the previous file comes back on disconnect\n"
              "nameserver 10.0.0.53\nnameserver 8.8.8.8\n# from DHCP\nsearch corp.example\noptions edns0\n");
    // A second setDNS replaces the servers but keeps the first saved original, so clearDNS
    // restores the pre-tunnel file exactly.
    net.setDNS({"10.0.0.54"});
    net.clearDNS();
    std::ifstream again(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), original);
    // On Linux the logged service is the default-route device, eth0.
    EXPECT_TRUE(log.contains("setDNS service=eth0 servers=[\"10.0.0.53\", \"8.8.8.8\"] code=0"));
    EXPECT_TRUE(log.contains("clearDNS service=eth0 code=0"));
}

TEST_F(LinuxSystemNetTest, ClearWithoutSaveTouchesNothing) {
    const std::string original = "nameserver 192.168.77.1\n";
    auto path = dir.write("resolv.conf", original);
    auto net = make({path, LinuxSystemNetBackend::DnsMode::ResolvConf});
    net.clearDNS();
    std::ifstream in(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), original);
    // clearDNS before any setDNS has nothing saved, so it leaves the file unchanged and runs no
    // commands.
    EXPECT_TRUE(runner->transcript().empty());
}

TEST_F(LinuxSystemNetTest, ResolvectlSetsAndRestoresTheLink) {
    runner->answer("/usr/bin/resolvectl dns eth0", {0, "Link 2 (eth0): 192.168.77.1\n"});
    runner->answer("/usr/bin/resolvectl domain eth0", {0, "Link 2 (eth0):\n"});
    auto net = make({dir.file("resolv.conf"), LinuxSystemNetBackend::DnsMode::Resolvectl});
    net.setDNS({"10.0.0.53"});
    net.clearDNS();
    EXPECT_THAT(runner->transcript(), ElementsAre(
        "/sbin/ip -4 route show default",
        "/usr/bin/resolvectl dns eth0", "/usr/bin/resolvectl domain eth0",
        "/usr/bin/resolvectl dns eth0 10.0.0.53", "/usr/bin/resolvectl domain eth0 ~.",
        "/usr/bin/resolvectl dns eth0 192.168.77.1", "/usr/bin/resolvectl domain eth0 ''"));
}

TEST_F(LinuxSystemNetTest, ServerHostRouteThroughTheGateway) {
    auto net = make({dir.file("resolv.conf"), LinuxSystemNetBackend::DnsMode::ResolvConf});
    net.deleteServerRoute("203.0.113.7");
    net.addServerRoute("203.0.113.7", "192.168.77.1");
    EXPECT_THAT(runner->transcript(), ElementsAre("/sbin/ip -4 route del 203.0.113.7/32",
                                                  "/sbin/ip -4 route replace 203.0.113.7/32 via 192.168.77.1"));
    // The gateway is read from the default line, not from the server route just added.
    EXPECT_EQ(net.physicalGateway(), "192.168.77.1");
}

TEST(SystemNetUtilities, ResolveIPv4KeepsLiteralsAndResolvesNames) {
    // Literals come back unchanged. localhost resolves, an octet of 256 is rejected and an
    // unresolvable name gives nullopt.
    EXPECT_EQ(SystemNet::resolveIPv4("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(SystemNet::resolveIPv4("localhost"), "127.0.0.1");
    EXPECT_EQ(SystemNet::resolveIPv4("1.2.3.256"), std::nullopt);
    EXPECT_EQ(SystemNet::resolveIPv4("name.invalid"), std::nullopt);
}

TEST(SystemNetUtilities, UnixPathIsCutToTheAddressField) {
    sockaddr_un address{};
    std::string longPath(200, 'p');
    SystemNet::setUnixPath(address, longPath);
    // The 200-character path is cut to sun_path's size minus one, which leaves room for the
    // terminating NUL.
    EXPECT_EQ(std::string(address.sun_path), longPath.substr(0, sizeof(address.sun_path) - 1));
}

}  // namespace
}  // namespace vpnhost
