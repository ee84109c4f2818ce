// The tunnel controller against fake engines and a recording command runner: the routing
// decisions, the route and DNS transcript, teardowns, engine deaths and stuck disconnects.
#include "tunnel/tunnel_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "engines/engine_error.h"
#include "support/fake_command_runner.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tunnel/system_net.h"
#include "tunnel/system_net_linux.h"

namespace vpnhost {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Stands in for the tunnel device. open throws an EngineError with domain "Utun" and code 3 when
// openError is set. configure records "address/prefix mtu N" strings for the tests to compare.
// closeDevice only sets closed, so a teardown can be checked.
struct FakeDevice : TunnelDevice {
    std::optional<std::string> openError;
    std::vector<std::string> configured;
    bool closed = false;
    void open() override {
        if (openError) throw EngineError("Utun", 3, *openError);
    }
    void configure(const std::string& address, int prefix, int mtu) override {
        configured.push_back(address + "/" + std::to_string(prefix) + " mtu " + std::to_string(mtu));
    }
    void startReading(OnPackets) override {}
    void writePackets(const PacketBatch&) override {}
    void closeDevice() override { closed = true; }
    std::string name() const override { return "utun5"; }
};

struct FakeSsl : SslEngine {
    // Succeed and Fail call the completion at once, with no error or with failure. Silent never
    // calls it, so the controller's connect can end only by its own timeout.
    enum class Mode { Succeed, Fail, Silent } mode = Mode::Succeed;
    std::string failure = "SSL_CSTP_CONNECT_REJECTED: HTTP/1.1 401 Unauthorized";
    cstp::SessionInfo info;
    OnDead onDead;
    std::atomic<bool> stopped{false};
    void setOnDead(OnDead d) override { onDead = std::move(d); }
    // The completion runs synchronously inside start, so a succeeding or failing handshake has
    // reported before start returns.
    void start(const ConnectParams&, const std::string&, Completion completion) override {
        if (mode == Mode::Succeed) completion(std::nullopt);
        if (mode == Mode::Fail) completion(failure);
    }
    void stop() override { stopped = true; }
    cstp::SessionInfo session() const override { return info; }
    int64_t txBytes() const override { return 1234; }
    int64_t rxBytes() const override { return 5678; }
};

// Records what the controller starts the WireGuard engine with. An empty startedRoutes after a
// connect is how these tests recognise a full tunnel. startError is thrown only after the
// arguments are stored, so a failed start can still be inspected.
struct FakeWg : WgEngine {
    std::optional<std::string> startError;
    std::vector<std::string> startedRoutes, startedDns;
    std::vector<std::vector<std::string>> uapi;
    OnDead onDead;
    bool stopped = false;
    void setOnDead(OnDead d) override { onDead = std::move(d); }
    void start(const ConnectParams&, const std::string&, const std::vector<std::string>& dns,
               const std::vector<std::string>& routes) override {
        startedDns = dns;
        startedRoutes = routes;
        if (startError) throw EngineError("WG", 1, *startError);
    }
    void stop() override { stopped = true; }
    std::string iface() const override { return "utun80"; }
    std::string tunnelIp() const override { return "10.66.0.2"; }
    int64_t txBytes() override { return 11; }
    int64_t rxBytes() override { return 22; }
    std::vector<std::string> allowedIPs(const std::vector<std::string>& routes,
                                        const std::vector<std::string>& dns) const override {
        if (routes.empty()) return {"0.0.0.0/0"};
        auto all = routes;
        all.insert(all.end(), dns.begin(), dns.end());
        return all;
    }
    void applyUAPI(const std::vector<std::string>& allowed) override { uapi.push_back(allowed); }
};

// Keeps the handler the controller registers, so a test can push PathUpdate values by hand; cancel
// drops it.
struct FakeMonitor : PathMonitor {
    Handler handler;
    void start(Handler h, const std::string&) override { handler = std::move(h); }
    void cancel() override { handler = nullptr; }
};

class TunnelControllerTest : public ::testing::Test {
protected:
    TunnelControllerTest() {
        runner->answer("/sbin/ip -4 route show default", {0, "default via 192.168.77.1 dev eth0\n"});
        resolvConf = dir.write("resolv.conf", "nameserver 192.168.77.1\n");
        TunnelEnvironment env;
        env.makeDevice = [this] { return device; };
        env.makeSsl = [this](std::shared_ptr<TunnelDevice>) { return ssl; };
        env.makeWg = [this] { return wg; };
        // Each path monitor the controller asks for is recorded, and tests drive the most recent
        // one through monitors.back().
        env.pathMonitors = [this] {
            auto monitor = std::make_unique<FakeMonitor>();
            monitors.push_back(monitor.get());
            return monitor;
        };
        // The two durations are timing limits handed to the controller; the silent-gateway and
        // stuck-disconnect tests wait on them.
        controller = TunnelController::create(net, env, {1s, 300ms});
        // The session the fake SSL engine reports. The device address comes from tunnelIp, and the
        // prefix 24 appears in the applyRoutes log, while the device itself is given a /32.
        ssl->info.tunnelIp = "10.10.0.5";
        ssl->info.tunnelPrefix = 24;
        ssl->info.mtu = 1300;
    }

    // Blocks until the controller calls the completion, then settles so that route and DNS work
    // queued by the connect has run before the test asserts. It returns nullopt on success or the
    // error text.
    std::optional<std::string> connect(ConnectParams params) {
        std::promise<std::optional<std::string>> result;
        controller->connect(params, [&](std::optional<std::string> error) { result.set_value(error); });
        auto answer = result.get_future().get();
        settle();
        return answer;
    }
    // Runs an empty task synchronously on the controller's queue. Tasks queued ahead of it have
    // run by the time it returns, so transcripts, logs and resolv.conf read afterwards include
    // their effects.
    void settle() { controller->queueForTesting().sync([] {}); }
    void disconnect() {
        controller->disconnect();
        settle();
    }

    static ConnectParams sslParams(std::vector<std::string> routes) {
        ConnectParams p;
        p.protocol = "ssl";
        p.server = "203.0.113.7";
        p.sessionCookie = "webvpn=x";
        p.routes = std::move(routes);
        p.dnsServers = std::vector<std::string>{"10.0.0.53"};
        return p;
    }
    // Leaves the protocol at its default, which these tests see start the WireGuard fake.
    // split=false asks for a full tunnel whatever the route count.
    static ConnectParams wgParams(std::optional<std::vector<std::string>> routes, bool split = true) {
        ConnectParams p;
        p.server = "203.0.113.9";
        p.routes = std::move(routes);
        p.splitRouting = split;
        return p;
    }
    // Reads the whole temporary resolv.conf that the Linux backend rewrites for DNS.
    std::string resolvContent() const {
        std::ifstream in(resolvConf);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::vector<std::string> transcript() const { return runner->transcript(); }

    testsupport::LogCapture log;
    testsupport::TempDir dir;
    std::string resolvConf;
    std::shared_ptr<testsupport::FakeCommandRunner> runner = std::make_shared<testsupport::FakeCommandRunner>();
    // The Linux backend issues its commands through the recording runner and writes DNS into the
    // temporary resolv.conf rather than the system one.
    SystemNet net{runner, std::make_unique<LinuxSystemNetBackend>(
                              *runner, LinuxSystemNetBackend::Options{dir.file("resolv.conf"),
                                                                      LinuxSystemNetBackend::DnsMode::ResolvConf})};
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    std::shared_ptr<FakeSsl> ssl = std::make_shared<FakeSsl>();
    std::shared_ptr<FakeWg> wg = std::make_shared<FakeWg>();
    std::vector<FakeMonitor*> monitors;
    std::shared_ptr<TunnelController> controller;
};

TEST_F(TunnelControllerTest, SplitSslTunnelUpAndDown) {
    ssl->info.dns = {"10.9.0.53"};
    // ::/0 is an IPv6 route and never reaches the transcript. The log's routes=3 counts what was
    // asked for, while applied=5 counts the two IPv4 routes plus the three DNS host routes.
    ASSERT_EQ(connect(sslParams({"10.1.0.0/16", "::/0", "10.2.0.0/16"})), std::nullopt);
    EXPECT_EQ(controller->statusDict(),
              (nlohmann::json{{"ok", true}, {"status", "connected"}, {"protocol", "ssl"}, {"iface", "utun5"}, {"error", ""}}));
    EXPECT_EQ(controller->statsDict()["txBytes"], 1234);
    // The device gets a /32 address even though the session prefix is 24.
    EXPECT_THAT(device->configured, ElementsAre("10.10.0.5/32 mtu 1300"));
    auto t = transcript();
    // The server gets a host route via the physical gateway. Route commands recorded with the "  |
    // " prefix come from the backend's batched route changes.
    EXPECT_THAT(t, Contains("/sbin/ip -4 route replace 203.0.113.7/32 via 192.168.77.1"));
    EXPECT_THAT(t, Contains("  | route replace 10.1.0.0/16 dev utun5"));
    EXPECT_THAT(t, Contains("  | route replace 10.2.0.0/16 dev utun5"));
    EXPECT_THAT(t, Not(Contains(HasSubstr("::/0"))));
    for (auto dns : {"10.9.0.53", "8.8.8.8", "223.5.5.5"}) {
        EXPECT_THAT(t, Contains("  | route replace " + std::string(dns) + "/32 dev utun5"));
    }
    EXPECT_THAT(resolvContent(), HasSubstr("nameserver 10.9.0.53\nnameserver 8.8.8.8\nnameserver 223.5.5.5\n"))
        << "the gateway's DNS servers replace the requested ones";
    EXPECT_TRUE(log.contains("applyRoutes iface=utun5 ip=10.10.0.5/24 full=false routes=3"));
    EXPECT_TRUE(log.contains("applyRoutes done applied=5 full=false"));
    EXPECT_TRUE(log.contains("pin server=203.0.113.7 via 192.168.77.1 ok=true"));

    // Clearing first means the checks below see only the teardown's commands.
    runner->clear();
    disconnect();
    t = transcript();
    EXPECT_THAT(t, Contains("  | route del 10.1.0.0/16 dev utun5"));
    EXPECT_THAT(t, Contains("  | route del 223.5.5.5/32 dev utun5"));
    EXPECT_THAT(t, Contains("/sbin/ip -4 route del 203.0.113.7/32"));
    EXPECT_THAT(t, Not(Contains(HasSubstr("0.0.0.0/1"))));
    EXPECT_EQ(resolvContent(), "nameserver 192.168.77.1\n");
    EXPECT_TRUE(ssl->stopped);
    EXPECT_TRUE(device->closed);
    EXPECT_EQ(controller->status(), "disconnected");
    EXPECT_EQ(controller->statusDict()["protocol"], "");
}

TEST_F(TunnelControllerTest, RoutingDecision) {
    // 129 entries are one over the helper limit of 128 and force a full tunnel, while exactly 128
    // stays split. The entries are all the same, and the count of 128 replace lines shows that
    // duplicates are each applied.
    std::vector<std::string> many(129, "10.0.0.0/24"), limit(128, "10.0.0.0/24");
    // An empty wantLog skips the log check for that case.
    struct Case {
        std::optional<std::vector<std::string>> routes;
        bool split;
        bool wantFull;
        std::string wantLog;
    } cases[] = {
        {std::nullopt, true, true, "connect: routes=0 split=true → full tunnel (helper limit 128)"},
        {many, true, true, "connect: routes=129 split=true → full tunnel (helper limit 128)"},
        {limit, true, false, ""},
        {std::vector<std::string>{"10.1.0.0/16"}, false, true, ""},
    };
    for (const auto& c : cases) {
        runner->clear();
        ASSERT_EQ(connect(wgParams(c.routes, c.split)), std::nullopt);
        EXPECT_EQ(wg->startedRoutes.empty(), c.wantFull);
        auto t = transcript();
        EXPECT_EQ(std::find(t.begin(), t.end(), "/sbin/ip -4 route replace 0.0.0.0/1 dev utun80") != t.end(), c.wantFull);
        if (!c.wantLog.empty()) {
            EXPECT_TRUE(log.contains(c.wantLog)) << c.wantLog;
        }
        if (!c.wantFull) {
            EXPECT_EQ(std::count(t.begin(), t.end(), "  | route replace 10.0.0.0/24 dev utun80"), 128);
        }
        disconnect();
    }
}

TEST_F(TunnelControllerTest, FullWireGuardTunnelGivesTheDefaultRouteBack) {
    ASSERT_EQ(connect(wgParams(std::vector<std::string>{"10.1.0.0/16"}, false)), std::nullopt);
    EXPECT_THAT(transcript(), Contains("/sbin/ip -4 route replace 128.0.0.0/1 dev utun80"));
    EXPECT_TRUE(log.contains("applyRoutes iface=utun80 ip=10.66.0.2/32 full=true routes=1"));
    runner->clear();
    disconnect();
    EXPECT_THAT(transcript(), Contains("/sbin/ip -4 route del 0.0.0.0/1"));
    EXPECT_TRUE(wg->stopped);
}

TEST_F(TunnelControllerTest, NoTakeoverMeansTheDefaultRouteIsNeverTouched) {
    controller->applyDefaultRoute();  // while no tunnel is up: remembered, nothing installed
    settle();
    EXPECT_TRUE(transcript().empty());
    // The start error makes the connect fail after applyDefaultRoute was remembered. The loop
    // checks that neither the failed connect nor the disconnect installed or restored a takeover.
    wg->startError = "WireGuard 需要 server / keys";
    EXPECT_EQ(connect(wgParams(std::vector<std::string>{"10.1.0.0/16"})), "WireGuard 需要 server / keys");
    disconnect();
    for (const auto& line : transcript()) {
        EXPECT_THAT(line, Not(HasSubstr("0.0.0.0/1")));
        EXPECT_THAT(line, Not(HasSubstr("route replace default")));
    }
    EXPECT_EQ(controller->lastError(), "WireGuard 需要 server / keys") << "a disconnect keeps the last error";
}

TEST_F(TunnelControllerTest, NetworkConfigOnARunningTunnel) {
    controller->applyNetworkConfig({"10.0.0.99"}, {"10.5.0.0/16"}, 1380);  // disconnected: nothing runs
    settle();
    EXPECT_TRUE(transcript().empty());

    ASSERT_EQ(connect(wgParams(std::vector<std::string>{"10.1.0.0/16"})), std::nullopt);

    runner->clear();
    controller->applyNetworkConfig({"10.0.0.54"}, {}, 0);  // no routes: the installed ones stay
    settle();
    EXPECT_THAT(transcript(), Not(Contains(HasSubstr("route del"))));
    EXPECT_THAT(resolvContent(), HasSubstr("nameserver 10.0.0.54\n"));

    // A route that stays is replaced in place, never deleted; the ones leaving go only after
    // the new set is in, so nothing for the service falls out of the tunnel in between.
    controller->applyNetworkConfig({}, {"10.1.0.0/16", "10.2.0.0/16"}, 0);
    // The first call installs {10.1, 10.2}. Clearing only after it leaves just the second call's
    // commands to compare.
    settle();
    runner->clear();
    controller->applyNetworkConfig({}, {"10.2.0.0/16", "10.4.0.0/16"}, 0);
    settle();
    auto t = transcript();
    const auto at = [&](const std::string& line) { return std::find(t.begin(), t.end(), line) - t.begin(); };
    EXPECT_THAT(t, Not(Contains("  | route del 10.2.0.0/16 dev utun80")));
    EXPECT_LT(at("  | route replace 10.4.0.0/16 dev utun80"), at("  | route del 10.1.0.0/16 dev utun80"));
    EXPECT_LT(at("  | route replace 10.2.0.0/16 dev utun80"), at("  | route del 10.1.0.0/16 dev utun80"));
    EXPECT_LT(at("  | route del 10.1.0.0/16 dev utun80"), static_cast<std::ptrdiff_t>(t.size()));

    std::vector<std::string> big(200, "10.3.0.0/24");
    controller->applyNetworkConfig({}, big, 0);
    settle();
    EXPECT_TRUE(log.contains("applyNetworkConfig: routes=200 → keep full tunnel"));
    EXPECT_THAT(transcript(), Contains("/sbin/ip -4 route replace 0.0.0.0/1 dev utun80"));
    ASSERT_FALSE(wg->uapi.empty());
    EXPECT_EQ(wg->uapi.back(), std::vector<std::string>{"0.0.0.0/0"});
}

TEST_F(TunnelControllerTest, ExcludedRangesStayOnThePhysicalNetwork) {
    auto params = sslParams({"10.1.0.0/16", "10.2.0.0/16", "192.168.9.0/25"});
    params.excludeRoutes = std::vector<std::string>{"192.168.9.0/24", "8.8.8.8", "203.0.113.7", "0.0.0.0/0"};
    ASSERT_EQ(connect(params), std::nullopt);
    auto t = transcript();
    EXPECT_THAT(t, Contains("  | route replace 192.168.9.0/24 via 192.168.77.1"));
    EXPECT_THAT(t, Contains("  | route replace 8.8.8.8/32 via 192.168.77.1"));
    EXPECT_THAT(t, Not(Contains("  | route replace 203.0.113.7/32 via 192.168.77.1")))
        << "the server's pin is that route already";
    EXPECT_THAT(t, Not(Contains(HasSubstr("192.168.9.0/25 dev"))));
    EXPECT_THAT(t, Not(Contains("  | route replace 8.8.8.8/32 dev utun5"))) << "a DNS host route gives way too";
    EXPECT_THAT(t, Contains("  | route replace 10.1.0.0/16 dev utun5"));
    EXPECT_THAT(t, Not(Contains(HasSubstr("0.0.0.0/0 via")))) << "never a second default route";
    EXPECT_TRUE(log.contains("bypass: refused [\"0.0.0.0/0\"]"));

    // Taking a range away gives its tunnel routes back; nothing else moves.
    runner->clear();
    controller->applyNetworkConfig({}, {}, 0, std::vector<std::string>{"8.8.8.8"}, true);
    settle();
    t = transcript();
    EXPECT_THAT(t, Contains("  | route del 192.168.9.0/24 via 192.168.77.1"));
    EXPECT_THAT(t, Contains("  | route replace 192.168.9.0/25 dev utun5"));
    EXPECT_THAT(t, Contains("  | route replace 8.8.8.8/32 via 192.168.77.1"));
    EXPECT_THAT(t, Not(Contains(HasSubstr("10.1.0.0/16"))));

    // A new network moves the ranges to its gateway.
    runner->clear();
    // The new default-route answer is set before the path update, because handling the update
    // queries the runner for the gateway.
    runner->answer("/sbin/ip -4 route show default", {0, "default via 10.20.0.1 dev wlan0\n"});
    // PathUpdate as built here holds a satisfied flag, the interfaces with their type, and a
    // gateway and interface text.
    monitors.back()->handler(PathUpdate{true, {{"wlan0", InterfaceType::Wifi}}, "10.20.0.1 wlan0"});
    settle();
    t = transcript();
    EXPECT_THAT(t, Contains("  | route del 8.8.8.8/32 via 192.168.77.1"));
    EXPECT_THAT(t, Contains("  | route replace 8.8.8.8/32 via 10.20.0.1"));

    runner->clear();
    disconnect();
    t = transcript();
    // The teardown deletes the bypass via the gateway it was moved to, not the original one.
    EXPECT_THAT(t, Contains("  | route del 8.8.8.8/32 via 10.20.0.1"));
    EXPECT_THAT(t, Contains("  | route del 192.168.9.0/25 dev utun5"));
}

TEST_F(TunnelControllerTest, ExcludedRangesInAFullTunnel) {
    auto params = wgParams(std::vector<std::string>{"10.1.0.0/16"}, false);
    params.excludeRoutes = std::vector<std::string>{"192.168.9.0/24"};
    ASSERT_EQ(connect(params), std::nullopt);
    EXPECT_THAT(transcript(), Contains("/sbin/ip -4 route replace 0.0.0.0/1 dev utun80"));
    EXPECT_THAT(transcript(), Contains("  | route replace 192.168.9.0/24 via 192.168.77.1"));
    runner->clear();
    // An empty exclusion list with true removes every bypass.
    controller->applyNetworkConfig({}, {}, 0, std::vector<std::string>{}, true);
    settle();
    EXPECT_THAT(transcript(), Contains("  | route del 192.168.9.0/24 via 192.168.77.1"));
    EXPECT_THAT(transcript(), Not(Contains(HasSubstr("0.0.0.0/1")))) << "the takeover is left alone";
}

TEST_F(TunnelControllerTest, EngineDeathTearsDownOnlyAStandingTunnel) {
    ASSERT_EQ(connect(wgParams(std::vector<std::string>{"10.1.0.0/16"})), std::nullopt);
    // The engine dies while connected: the controller tears down and keeps the reason as
    // lastError.
    wg->onDead("WIREGUARD_PROCESS_EXIT");
    settle();
    EXPECT_EQ(controller->status(), "disconnected");
    EXPECT_EQ(controller->lastError(), "WIREGUARD_PROCESS_EXIT");
    EXPECT_TRUE(log.contains("engine dead: WIREGUARD_PROCESS_EXIT"));

    ASSERT_EQ(connect(wgParams(std::vector<std::string>{"10.1.0.0/16"})), std::nullopt);
    EXPECT_EQ(controller->lastError(), std::nullopt) << "a connect clears the last error";
    // The death arrives after the disconnect began, so it is ignored and lastError stays empty.
    controller->disconnect();
    wg->onDead("WIREGUARD_PROCESS_EXIT");  // after the disconnect began
    settle();
    EXPECT_EQ(controller->lastError(), std::nullopt);
}

TEST_F(TunnelControllerTest, FailedStartsLeaveNothingBehind) {
    // The device open fails before any engine starts. The error text is returned and also shown in
    // statusDict.
    device->openError = "TUNSETIFF failed errno=1";
    EXPECT_EQ(connect(sslParams({"10.1.0.0/16"})), "TUNSETIFF failed errno=1");
    EXPECT_EQ(controller->statusDict()["error"], "TUNSETIFF failed errno=1");

    device->openError.reset();
    ssl->mode = FakeSsl::Mode::Fail;
    // A rejected handshake stops the engine, closes the device and removes the server pin. The
    // transcript is not cleared here, so it holds both attempts.
    EXPECT_EQ(connect(sslParams({"10.1.0.0/16"})), ssl->failure);
    EXPECT_TRUE(ssl->stopped);
    EXPECT_TRUE(device->closed);
    EXPECT_EQ(controller->status(), "disconnected");
    EXPECT_THAT(transcript(), Contains("/sbin/ip -4 route del 203.0.113.7/32")) << "the pin goes too";
}

TEST_F(TunnelControllerTest, SilentGatewayTimesOut) {
    ssl->mode = FakeSsl::Mode::Silent;
    // The silent fake never completes, so the connect ends with the controller's own timeout
    // error.
    EXPECT_EQ(connect(sslParams({"10.1.0.0/16"})), "CSTP_CONNECT_TIMEOUT");
    EXPECT_TRUE(device->closed);
    EXPECT_EQ(controller->status(), "disconnected");
}

TEST_F(TunnelControllerTest, DisconnectDuringAStuckConnectForcesCleanupThenTheConnectFails) {
    ssl->mode = FakeSsl::Mode::Silent;
    std::promise<std::optional<std::string>> result;
    controller->connect(sslParams({"10.1.0.0/16"}), [&](std::optional<std::string> e) { result.set_value(e); });
    // Gives the connect time to sit on the queue waiting for the silent handshake before the
    // disconnect is issued.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(controller->statusDict()["status"], "connecting");
    // No settle here: the disconnect cannot run behind the stuck connect, so it forces cleanup
    // itself and records DISCONNECT_TIMEOUT.
    controller->disconnect();
    EXPECT_TRUE(log.contains("disconnect: tunnel queue stuck — forcing cleanup"));
    EXPECT_EQ(controller->lastError(), "DISCONNECT_TIMEOUT");
    EXPECT_TRUE(ssl->stopped);
    // The connect still ends later with its own timeout, and that error then replaces
    // DISCONNECT_TIMEOUT as lastError.
    EXPECT_EQ(result.get_future().get(), "CSTP_CONNECT_TIMEOUT");
    settle();
    EXPECT_EQ(controller->lastError(), "CSTP_CONNECT_TIMEOUT") << "the connect's own error comes last";
    for (const auto& line : transcript()) {
        EXPECT_THAT(line, Not(HasSubstr("0.0.0.0/1"))) << "no takeover, no restore";
        EXPECT_THAT(line, Not(HasSubstr("replace default")));
    }
}

TEST_F(TunnelControllerTest, NetworkChangeRepinsTheServerRoute) {
    ASSERT_EQ(connect(sslParams({"10.1.0.0/16"})), std::nullopt);
    ASSERT_FALSE(monitors.empty());
    runner->clear();
    runner->answer("/sbin/ip -4 route show default", {0, "default via 10.20.0.1 dev wlan0\n"});
    monitors.back()->handler(PathUpdate{false, {}, ""});
    monitors.back()->handler(PathUpdate{true, {{"wlan0", InterfaceType::Wifi}}, "10.20.0.1 wlan0"});
    settle();
    EXPECT_THAT(transcript(), ElementsAre("/sbin/ip -4 route show default", "/sbin/ip -4 route del 203.0.113.7/32",
                                          "/sbin/ip -4 route replace 203.0.113.7/32 via 10.20.0.1"));
}

}  // namespace
}  // namespace vpnhost
