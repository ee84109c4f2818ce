// PlatformVpnService against a fake channel: polling, the connect map and its log line.
#include "core/services/platform_vpn_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/diagnostics.h"
#include "core/repositories/secure_store.h"
#include "support/await_task.h"
#include "support/fake_vpn_channel.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;

// Runs the event loop for a while so timers fire.
void runFor(std::chrono::milliseconds time) {
    // Wall-clock measure of the loop, so the wait is real time and not a count of processed
    // events.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Each test gets a fresh fake daemon channel, an in-memory secure store and lists that record
// everything the service emits, resolves, logs in to or writes to diagnostics.
class PlatformVpnServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every diagnostic line goes into log, so tests can check wording and confirm that secrets
        // never appear.
        setDiagnosticSinkForTesting([this](const QString&, const QString& line) { log << line; });
    }
    // The sink lambda captures this, so it is cleared before the fixture and its log are
    // destroyed.
    void TearDown() override { setDiagnosticSinkForTesting(nullptr); }

    // The two durations are kept short so polling tests finish in a few hundred milliseconds.
    std::unique_ptr<PlatformVpnService> makeService() {
        PlatformVpnService::Options options{50ms, 150ms, nullptr, nullptr};
        // Stands in for the resolver: it records the host and returns whatever resolveTo holds
        // when connect runs.
        options.resolver = [this](QString host, QStringList, QStringList) -> QCoro::Task<std::optional<QString>> {
            resolvedHosts << host;
            co_return resolveTo;
        };
        // Stands in for the web login: it records host:port and returns cookie, which is empty by
        // default, so no cookie is obtained.
        options.webLogin = [this](QString host, int port, QString, QString) -> QCoro::Task<std::optional<QString>> {
            loginTargets << QStringLiteral("%1:%2").arg(host).arg(port);
            co_return cookie;
        };
        // channel and secure are fixture members, so they outlive the service, which each test
        // destroys first.
        auto service = std::make_unique<PlatformVpnService>(channel, secure, options);
        QObject::connect(service.get(), &PlatformVpnService::statusChanged,
                         [this](VpnStatus status) { statuses << status; });
        return service;
    }

    testsupport::FakeVpnChannel channel;
    MemorySecureStore secure;
    QList<VpnStatus> statuses;
    QStringList log;
    QStringList resolvedHosts;
    QStringList loginTargets;
    std::optional<QString> resolveTo;
    std::optional<QString> cookie;
};

// statusFromWord maps a missing word to Disconnected and any unknown word to Error.
TEST_F(PlatformVpnServiceTest, StatusWordsMapAndEqualValuesEmitOnce) {
    struct Case {
        QVariant word;
        VpnStatus want;
    } cases[] = {{QVariant(), VpnStatus::Disconnected},     {"connected", VpnStatus::Connected},
                 {"connecting", VpnStatus::Connecting},     {"disconnecting", VpnStatus::Disconnecting},
                 {"disconnected", VpnStatus::Disconnected}, {"exploded", VpnStatus::Error}};
    for (const auto& c : cases) EXPECT_EQ(PlatformVpnService::statusFromWord(c.word), c.want) << c.word.toString().toStdString();

    // The word is set before the service exists, so the first poll already reports Connected.
    channel.statusIs("connected");
    auto service = makeService();
    runFor(300ms);
    EXPECT_EQ(statuses, QList<VpnStatus>{VpnStatus::Connected}) << "several polls, one change";
    // An invalid QVariant means the daemon gave no word, which maps to Disconnected as in the
    // table.
    channel.statusIs(QVariant());
    runFor(200ms);
    EXPECT_EQ(statuses.last(), VpnStatus::Disconnected);
}

TEST_F(PlatformVpnServiceTest, HangCountsAsConnectingAndFailuresAreReportedOnce) {
    // The reply comes after 1000ms, longer than the whole 400ms run, so no poll ever completes and
    // the service reports Connecting.
    channel.on("getStatus", [](const QVariantMap&) { return QVariant("connected"); }, 1000ms);
    auto service = makeService();
    runFor(400ms);
    EXPECT_EQ(statuses, QList<VpnStatus>{VpnStatus::Connecting});
    // A poll waits out its hang limit before the next starts, instead of one call per tick.
    EXPECT_LE(channel.count("getStatus"), 3);

    // The old service is destroyed before the lists are cleared, so none of its late emissions
    // reach the second half.
    service.reset();
    statuses.clear();
    channel.calls.clear();
    // Every poll now throws. The status should change to Error once, while polling continues.
    channel.on("getStatus", [](const QVariantMap&) -> QVariant { throw ChannelError("DAEMON_UNREACHABLE", "gone"); });
    service = makeService();
    runFor(400ms);
    EXPECT_EQ(statuses, QList<VpnStatus>{VpnStatus::Error});
    EXPECT_GE(channel.count("getStatus"), 3) << "polling goes on";
}

TEST_F(PlatformVpnServiceTest, EndpointNormalisation) {
    struct Case {
        QString url;
        QString host;
        int port;
    } cases[] = {
        {"https://gw.example:8443/path", "gw.example", 8443},
        {"https://gw.example", "gw.example", 443},
        {"gw.example:9443", "gw.example:9443", 443},
        {"10.77.0.1", "10.77.0.1", 443},
    };
    for (const auto& c : cases) {
        auto endpoint = PlatformVpnService::normalizeEndpoint(c.url, 443);
        EXPECT_EQ(endpoint.host, c.host) << c.url.toStdString();
        EXPECT_EQ(endpoint.port, c.port) << c.url.toStdString();
    }
}

TEST_F(PlatformVpnServiceTest, WireGuardConnectResolvesAndFallsBackToTheRestoredKey) {
    // The key is preloaded so the service restores it at start-up. runFor(20ms) gives that restore
    // time to finish before connect.
    secure.items.insert("wg_client_private_key", "RESTOREDKEYRESTOREDKEY1234567890abcdef=");
    auto service = makeService();
    runFor(20ms);
    resolveTo = "203.0.113.9";
    LiNode node;
    node.url = "wg.example";
    node.port = 51820;
    node.serverPublicKey = "SERVERPUBLICKEY0123456789";
    node.clientIpAddress = "10.66.0.2/32";
    node.dnsServers = {"10.0.0.53"};
    node.doh = {"https://doh.example/dns-query"};
    // The node has no clientPrivateKey, so the restored key fills clientPrivateKey in the map.
    testsupport::awaitTask(service->connect(node, "pw", VpnProtocol::Wireguard, {"10.1.0.0/16"}, true, "alice"));

    ASSERT_EQ(channel.count("connect"), 1);
    const auto map = channel.calls.last().second;
    // The exact key count catches any field added to or dropped from the daemon's connect map.
    EXPECT_EQ(map.size(), 16);
    EXPECT_EQ(map.value("excludeRoutes").toStringList(), QStringList{});
    EXPECT_EQ(map.value("server").toString(), "203.0.113.9");
    EXPECT_EQ(map.value("port").toInt(), 51820);
    EXPECT_EQ(map.value("protocol").toString(), "wireguard");
    EXPECT_EQ(map.value("clientPrivateKey").toString(), "RESTOREDKEYRESTOREDKEY1234567890abcdef=");
    // The node has DoH URLs, so the strategy is doh_first, with the plain DNS servers as fallback.
    // The SSL test has none and gets system.
    EXPECT_EQ(map.value("dnsStrategy").toString(), "doh_first");
    EXPECT_EQ(map.value("dnsFallback").toStringList(), QStringList{"10.0.0.53"});
    EXPECT_EQ(map.value("sessionCookie").toString(), "");
    EXPECT_TRUE(map.value("splitRouting").toBool());
    EXPECT_TRUE(loginTargets.isEmpty()) << "no web login for WireGuard";
    const auto line = log.filter("connect params: ").value(0);
    // The server key "SERVERPUBLICKEY0123456789" is 25 characters and is logged as its first 8
    // plus the length. The private key shows only its length, 39.
    EXPECT_TRUE(line.contains("publicKey=SERVERPU...(25)")) << line.toStdString();
    EXPECT_TRUE(line.contains("privateKey=...(39)"));
    EXPECT_TRUE(line.contains("routes=1条=[10.1.0.0/16]"));
    EXPECT_FALSE(log.join(' ').contains("RESTOREDKEY")) << "the key never reaches the log";
}

TEST_F(PlatformVpnServiceTest, SslConnectWithoutWebLoginStillAsksTheDaemon) {
    auto service = makeService();
    LiNode node;
    node.url = "https://gw.example:8443";
    node.port = 443;
    node.clientPrivateKey = "short";
    testsupport::awaitTask(service->connect(node, "pw", VpnProtocol::Ssl, {}, false, "alice"));
    // The login uses the URL's port 8443 rather than node.port 443, because normalisation takes an
    // explicit port from the URL.
    EXPECT_EQ(loginTargets, QStringList{"gw.example:8443"});
    EXPECT_TRUE(resolvedHosts.isEmpty()) << "SSL-VPN servers are not resolved here";
    const auto map = channel.calls.last().second;
    EXPECT_EQ(map.value("server").toString(), "gw.example");
    // A failed web login still connects, with an empty cookie, and logs that built-in auth is
    // used.
    EXPECT_EQ(map.value("sessionCookie").toString(), "");
    EXPECT_EQ(map.value("dnsStrategy").toString(), "system");
    EXPECT_TRUE(log.contains("CSTP auth skipped: server does not support Cisco AnyConnect, using built-in AUTH"));
    // Here the log shows only whether the private key is empty, not its length.
    EXPECT_TRUE(log.filter("connect params: ").value(0).contains("privateKey=(empty=false)"));

    cookie = "webvpnlogin=1; webvpn=ABC";
    testsupport::awaitTask(service->connect(node, "pw", VpnProtocol::Ssl, {}, false, "alice"));
    EXPECT_EQ(channel.calls.last().second.value("sessionCookie").toString(), "webvpnlogin=1; webvpn=ABC");
    EXPECT_TRUE(log.contains("CSTP auth success, cookie obtained"));
}

TEST_F(PlatformVpnServiceTest, NetworkConfigDefaultsTheMtuAndErrorsPassThrough) {
    auto service = makeService();
    NetworkConfig config;
    config.dnsServers = {"10.0.0.53"};
    testsupport::awaitTask(service->applyNetworkConfig(config));
    // The config leaves the MTU unset, and the map sent to the daemon carries 1380.
    EXPECT_EQ(channel.calls.last().second.value("mtu").toInt(), 1380);
    channel.on("disconnect", [](const QVariantMap&) -> QVariant { throw ChannelError("DAEMON_ERROR", "nope"); });
    // Daemon errors from disconnect propagate to the caller as ChannelError.
    EXPECT_THROW(testsupport::awaitTask(service->disconnect()), ChannelError);
    channel.on("getLastError", [](const QVariantMap&) { return QVariant("  CSTP_CONNECT_TIMEOUT \n"); });
    // Surrounding whitespace and the newline are trimmed from the daemon's last error.
    EXPECT_EQ(testsupport::awaitTask(service->getLastError()), "CSTP_CONNECT_TIMEOUT");
}

TEST_F(PlatformVpnServiceTest, RestoreFailureIsLogged) {
    // Every store read fails, so no key is restored and exactly one failure line is logged.
    secure.failing = true;
    auto service = makeService();
    runFor(20ms);
    EXPECT_FALSE(service->restoredPrivateKey());
    EXPECT_EQ(log.filter("restorePrivateKey failed: ").size(), 1);
}

}  // namespace
}  // namespace talvoren
