// SystemNet's Linux backend against the real kernel, inside the test's own namespaces.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>

#include "support/log_capture.h"
#include "support/physical_network.h"
#include "support/temp_dir.h"
#include "tunnel/process_command_runner.h"
#include "tunnel/system_net.h"
#include "tunnel/system_net_linux.h"

namespace vpnhost {
namespace {

using testsupport::shOutput;

class KernelSystemNet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::inPrivateNetns()) << "run through tests/support/in-netns.sh";
        testsupport::ensurePhysicalNetwork();
    }
    static std::string routes() { return shOutput("ip -4 route show"); }
    static bool hasRoute(const std::string& line) {
        return routes().find(line) != std::string::npos;
    }

    testsupport::LogCapture log;
    std::shared_ptr<ProcessCommandRunner> runner = std::make_shared<ProcessCommandRunner>();
    // Members are initialized in declaration order, so runner already exists when the backend
    // takes *runner. The backend and SystemNet share that one runner.
    SystemNet net{runner, std::make_unique<LinuxSystemNetBackend>(*runner)};
};

TEST_F(KernelSystemNet, SplitRoutesComeAndGo) {
    const auto before = routes();
    net.addRoute("10.50.0.0/16", "tun0");
    net.addRoute("10.60.1.1", "tun0");
    EXPECT_TRUE(hasRoute("10.50.0.0/16 dev tun0"));
    EXPECT_TRUE(hasRoute("10.60.1.1 dev tun0"));
    net.deleteRoute("10.50.0.0/16", "tun0");
    // The route was added as a bare address but is deleted in /32 form. The kernel lists the host
    // route without /32, so both spellings have to reach the same route.
    net.deleteRoute("10.60.1.1/32", "tun0");
    // Comparing the full table text with the snapshot proves that no tunnel route was left behind.
    EXPECT_EQ(routes(), before);
}

TEST_F(KernelSystemNet, RouteListOf128ComesAndGoesInBatches) {
    const auto before = routes();
    std::vector<std::string> list;
    for (int i = 0; i < 128; ++i) list.push_back("10." + std::to_string(i) + ".0.0/16");
    list.push_back("172.16.5.5");
    net.addRoutes(list, "tun0");
    EXPECT_TRUE(hasRoute("10.0.0.0/16 dev tun0"));
    EXPECT_TRUE(hasRoute("10.127.0.0/16 dev tun0"));
    EXPECT_TRUE(hasRoute("172.16.5.5 dev tun0"));
    net.deleteRoutes(list, "tun0");
    EXPECT_EQ(routes(), before);
}

TEST_F(KernelSystemNet, DefaultHalvesLeaveThePhysicalDefaultAlone) {
    const auto before = routes();
    net.addDefaultVia("tun0");
    EXPECT_TRUE(hasRoute("0.0.0.0/1 dev tun0"));
    EXPECT_TRUE(hasRoute("128.0.0.0/1 dev tun0"));
    // The two /1 halves cover the whole address space and are more specific than the default, so
    // traffic goes to tun0 while the physical default line stays untouched.
    EXPECT_TRUE(hasRoute("default via 192.168.77.1 dev phy0"));
    EXPECT_EQ(net.physicalGateway(), "192.168.77.1");
    net.restoreDefaultRoute();
    EXPECT_EQ(routes(), before);

    // The network dropped the default route while the tunnel was up: it comes back.
    net.addDefaultVia("tun0");
    // This removes the physical default behind SystemNet's back. restoreDefaultRoute must then
    // re-add it through the gateway saved at takeover, which the "code=0" log line confirms.
    testsupport::sh("ip route del default");
    net.restoreDefaultRoute();
    EXPECT_EQ(routes(), before);
    EXPECT_TRUE(log.contains("restoreDefault via 192.168.77.1 code=0"));
}

TEST_F(KernelSystemNet, ServerHostRoutePinnedToTheGateway) {
    const auto before = routes();
    auto result = net.addServerRoute("203.0.113.7", "192.168.77.1");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(hasRoute("203.0.113.7 via 192.168.77.1 dev phy0"));
    net.deleteServerRoute("203.0.113.7");
    EXPECT_EQ(routes(), before);
}

TEST_F(KernelSystemNet, ResolvConfRewrittenAndRestoredByteForByte) {
    testsupport::TempDir dir;
    const std::string original = "# managed by dhcp\nnameserver 192.168.77.1\nsearch lan\n\n";
    auto file = dir.write("resolv.conf", original);
    // A bind mount of the temp file over /etc/resolv.conf makes SystemNet's reads and writes land
    // in the temp file. The umount at the end removes it again.
    ASSERT_EQ(::mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);

    net.setDNS({"10.0.0.53", "8.8.8.8", "223.5.5.5"});
    std::ifstream during("/etc/resolv.conf");
    std::string changed((std::istreambuf_iterator<char>(during)), {});
    EXPECT_NE(changed.find("nameserver 10.0.0.53\nnameserver 8.8.8.8\nnameserver 223.5.5.5\n"),
              std::string::npos);
    // While tunnel DNS is active, the old physical nameserver line must be gone from the file.
    EXPECT_EQ(changed.find("192.168.77.1"), std::string::npos);

    net.clearDNS();
    std::ifstream after("/etc/resolv.conf");
    // The restored text must match exactly, including the leading comment and the trailing blank
    // line.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), original);
    ::umount("/etc/resolv.conf");
}

}  // namespace
}  // namespace vpnhost
