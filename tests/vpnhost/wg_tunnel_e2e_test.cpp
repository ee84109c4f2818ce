// The engine with the real wireguard-go against a real WireGuard server in a second namespace.
// Runs inside tests/support/in-netns.sh, so /var/run/wireguard and every link are private.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "engines/engine_error.h"
#include "engines/wg_tunnel.h"
#include "support/log_capture.h"
#include "support/netns_setup.h"
#include "support/temp_dir.h"
#include "support/wg_peer.h"
#include "tunnel/process_command_runner.h"
#include "tunnel/system_net.h"
#include "tunnel/system_net_linux.h"

namespace vpnhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::shOutput;
using testsupport::WgPeerNamespace;
using testsupport::wireguardPids;

class WgTunnelAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::inPrivateNetns()) << "run through tests/support/in-netns.sh";
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/wireguard-go")) << "wireguard-go is missing";
        peer_ = std::make_unique<WgPeerNamespace>(dir_.path());
    }
    void TearDown() override {
        // Tunnels first: their children must not outlive the test either.
        for (auto& tunnel : tunnels_) tunnel->stop();
        tunnels_.clear();
        peer_.reset();
    }

    // Each tunnel is kept in tunnels_ so TearDown stops it even when an ASSERT ends the test
    // early. Only the program and log locations differ from the default paths.
    std::shared_ptr<WgTunnel> makeTunnel() {
        auto paths = WgTunnel::defaultPaths();
        paths.programCandidates = {"/usr/bin/wireguard-go"};
        paths.logPath = dir_.file("daemon.log");
        tunnels_.push_back(WgTunnel::create(net_, paths));
        return tunnels_.back();
    }

    // The address carries a /32 prefix, yet the tunnel is expected to report it bare: tunnelIp()
    // gives 10.66.0.2.
    ConnectParams params(const std::string& clientKey) const {
        ConnectParams p;
        p.serverPublicKey = peer_->serverPublicKey();
        p.clientPrivateKey = clientKey;
        p.clientIpAddress = std::string(WgPeerNamespace::kClientTunnelIp) + "/32";
        return p;
    }

    void start(WgTunnel& tunnel) {
        tunnel.start(params(peer_->clientPrivateKey()), WgPeerNamespace::kServerIp, {},
                     {"10.66.0.0/24"});
    }

    testsupport::TempDir dir_;
    testsupport::LogCapture log_;
    // runner_ is declared before net_ because net_'s initializer dereferences it, and members are
    // built in declaration order.
    std::shared_ptr<ProcessCommandRunner> runner_ = std::make_shared<ProcessCommandRunner>();
    SystemNet net_{runner_, std::make_unique<LinuxSystemNetBackend>(*runner_)};
    std::unique_ptr<WgPeerNamespace> peer_;
    std::vector<std::shared_ptr<WgTunnel>> tunnels_;
};

TEST_F(WgTunnelAgainstServer, CarriesTrafficAndReportsTheChildsDeath) {
    auto tunnel = makeTunnel();
    std::promise<std::string> reason;
    std::atomic<int> deaths{0};
    // A promise may be set only once, so only the first death fills it; the counter still sees any
    // later call.
    tunnel->setOnDead([&](const std::string& r) {
        if (++deaths == 1) reason.set_value(r);
    });
    ASSERT_NO_THROW(start(*tunnel));
    const std::string iface = tunnel->iface();
    // utun80 is the first name the engine probes, and the private namespace leaves it free.
    EXPECT_EQ(iface, "utun80");
    EXPECT_EQ(tunnel->tunnelIp(), "10.66.0.2");
    EXPECT_THAT(shOutput("ip -o -4 addr show dev " + iface), HasSubstr("inet 10.66.0.2/32"));
    EXPECT_THAT(shOutput("ip -o link show dev " + iface), HasSubstr("mtu 1420"));
    EXPECT_THAT(shOutput("ip -o link show dev " + iface), HasSubstr(",UP"));

    // The controller installs the routes; here the test does.
    testsupport::sh("ip route add 10.66.0.0/24 dev " + iface);
    // Both counters have to rise once real traffic crosses the tunnel.
    const int64_t txBefore = tunnel->txBytes();
    const int64_t rxBefore = tunnel->rxBytes();
    testsupport::sh("ping -c1 -W3 10.66.0.1 > /dev/null");
    EXPECT_GT(tunnel->txBytes(), txBefore);
    EXPECT_GT(tunnel->rxBytes(), rxBefore);
    // A handshake listed for the client's public key shows the server accepted the keys the engine
    // sent.
    EXPECT_THAT(peer_->inPeer("wg show wgs0 latest-handshakes"),
                HasSubstr(peer_->clientPublicKey()));

    const std::string pid = wireguardPids(iface);
    ASSERT_FALSE(pid.empty());
    // An unannounced SIGKILL: the engine has to notice the exit by itself and report it through
    // the callback within five seconds.
    testsupport::sh("kill -9 " + pid);
    auto dead = reason.get_future();
    ASSERT_EQ(dead.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(dead.get(), "WIREGUARD_PROCESS_EXIT");
    EXPECT_EQ(tunnel->txBytes(), 0);
    // Stopping an already dead tunnel must not report a second death.
    tunnel->stop();
    EXPECT_EQ(deaths, 1);
}

TEST_F(WgTunnelAgainstServer, StopLeavesNoInterfaceNoSocketNoProcess) {
    auto first = makeTunnel();
    ASSERT_NO_THROW(start(*first));
    // A second tunnel while the first runs takes the next free name.
    auto second = makeTunnel();
    second->start(params(peer_->clientPrivateKey()), WgPeerNamespace::kServerIp, {}, {});
    const std::string iface = second->iface();
    // utun80 still belongs to the first tunnel, so the probe moves on to utun81.
    EXPECT_EQ(iface, "utun81");
    const std::string socketPath = "/var/run/wireguard/" + iface + ".sock";
    struct stat info {};
    ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
    // Only the owner may touch the configuration socket: no group or other permission bits may be
    // set.
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_FALSE(wireguardPids(iface).empty());

    // Stopping the second tunnel removes its link, socket file and process, but must leave the
    // first tunnel's link up.
    second->stop();
    EXPECT_THAT(shOutput("ip link show " + iface + " 2>&1"), HasSubstr("does not exist"));
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    EXPECT_EQ(wireguardPids(iface), "");
    EXPECT_THAT(shOutput("ip link show " + first->iface() + " 2>&1"), HasSubstr("mtu 1420"));
}

// Both failures come after the child is up; it keeps running until the controller stops it.
TEST_F(WgTunnelAgainstServer, BadKeysFailWhileTheChildRuns) {
    struct Case {
        const char* clientKey;
        int code;
        const char* message;
    } cases[] = {
        {"not base64!", 4, "密钥 base64 无效"},
        // 16 bytes: base64 all right, but wireguard-go refuses the key.
        {"AAECAwQFBgcICQoLDA0ODw==", 6, "uapi set failed: errno=-22"},
    };
    for (const auto& c : cases) {
        auto tunnel = makeTunnel();
        try {
            tunnel->start(params(c.clientKey), WgPeerNamespace::kServerIp, {}, {"10.66.0.0/24"});
            ADD_FAILURE() << c.clientKey << ": start succeeded";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), c.code) << c.clientKey;
            EXPECT_STREQ(error.what(), c.message) << c.clientKey;
        }
        // After either failure, the tunnel still names its interface and its child is still alive;
        // only stop() ends both.
        const std::string iface = tunnel->iface();
        EXPECT_FALSE(wireguardPids(iface).empty()) << c.clientKey;
        tunnel->stop();
        EXPECT_EQ(wireguardPids(iface), "") << c.clientKey;
        EXPECT_THAT(shOutput("ip link show " + iface + " 2>&1"), HasSubstr("does not exist"));
    }
}

}  // namespace
}  // namespace vpnhost
