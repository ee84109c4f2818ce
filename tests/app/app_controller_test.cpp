// AppController's workflows against a fake backend and a real PlatformVpnService on a fake
// channel, with every limit shrunk.
#include "core/state/app_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include "core/api/api_exception.h"
#include "core/diagnostics.h"
#include "core/repositories/preference_store.h"
#include "core/repositories/secure_store.h"
#include "core/services/platform_vpn_service.h"
#include "support/await_task.h"
#include "support/controller_world.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testsupport::awaitTask;

using testsupport::runFor;
using testsupport::runUntil;

// Every node gets id 1 and the same host. The default DNS entry is the one the fallback-config
// test expects to see after the public resolvers.
LiNode node(const char* name, VpnProtocol protocol, QStringList dns = {"10.88.0.53"}) {
    LiNode n;
    n.id = 1;
    n.name = name;
    n.url = "gw.example";
    n.protocol = protocol;
    n.dnsServers = dns;
    return n;
}

// This is the default login result. It has one SSL node, so that node is selected automatically.
// Token T and session S feed the auth URL checks, the two backup domains are walked by the
// LiUpdate heartbeat test, and it carries a WireGuard user key and address.
LoginSession session(QString token = "T", std::optional<QString> routeTable = std::nullopt) {
    LoginSession s;
    s.token = token;
    s.sessionId = "S";
    s.liInfo.liUrl = "svc.example";
    s.liInfo.name = "Service";
    s.liInfo.nodes = {node("only", VpnProtocol::Ssl)};
    s.liInfo.routeTableUrl = routeTable;
    s.liInfo.backupDomains = {"backup-1", "backup-2"};
    s.userConfig.wireguard = WireGuardUserConfig{"USERKEY", "10.66.0.2/32"};
    return s;
}

// ControllerWorld supplies the fakes used below. repo scripts the backend and records its calls,
// prefs and secure hold stored values, channel records platform calls and scripted statuses, and
// probe sets the network check result.
class AppControllerTest : public ::testing::Test, protected testsupport::ControllerWorld {
protected:
    void SetUp() override {
        // Diagnostics are collected in log so tests can count specific messages.
        setDiagnosticSinkForTesting([this](const QString&, const QString& line) { log << line; });
        repo.onLogin = [](QString, QString, QString) { return session(); };
        repo.onNetworkConfig = [](QString) {
            NetworkConfig c;
            c.dnsServers = {"10.88.0.53"};
            c.routes = {"10.99.0.0/24"};
            return c;
        };
        // The fake platform reports disconnected until a test changes it.
        channel.statusIs("disconnected");
    }
    void TearDown() override {
        // The controller is destroyed while the sink that captures this fixture is still
        // installed, so diagnostics emitted during teardown still land in log.
        controller.reset();
        setDiagnosticSinkForTesting(nullptr);
    }

    AppController& make() {
        // Tests that need other limits set adjust before calling make. It receives fastTiming()
        // and may change any field.
        controller = makeController(adjust(testsupport::fastTiming()));
        return *controller;
    }
    std::function<AppController::Timing(AppController::Timing)> adjust = [](auto t) { return t; };

    // Status polls are dropped, so a test sees only the commands sent to the platform, in order.
    QStringList connectCalls() const {
        QStringList out;
        for (const auto& c : channel.calls) {
            if (c.first != "getStatus") out << c.first;
        }
        return out;
    }

    QStringList log;
    std::unique_ptr<AppController> controller;
};

// ---- services and sign-in

TEST_F(AppControllerTest, AutomaticSignInUsesTheActiveEntry) {
    // Two saved entries, with the second marked active. Its password sits in the secure store
    // under svc_pwd_ plus the entry id, which startup needs for the automatic sign-in.
    QJsonArray saved{ServiceEntry{"a", "one.example", "ann", "One", std::nullopt, false}.toJson(),
                     ServiceEntry{"b", "two.example", "ben", "Two", std::nullopt, true}.toJson()};
    prefs.setText("saved_services", QJsonDocument(saved).toJson());
    secure.items.insert("svc_pwd_b", "secret");
    auto& c = make();
    awaitTask(c.startup());
    EXPECT_TRUE(c.loggedIn());
    EXPECT_EQ(repo.calls.first(), "login:two.example:ben");
    EXPECT_TRUE(c.splitRoutingEnabled()) << "a fresh installation has split routing on";
    EXPECT_FALSE(c.externalControlEnabled());
}

TEST_F(AppControllerTest, ABrokenSavedListSkipsTheAutomaticSignIn) {
    // An entry without its other fields fails to parse. The whole list is then dropped, the error
    // is logged once and no sign-in is tried.
    prefs.setText("saved_services", R"([{"id": 5}])");
    auto& c = make();
    awaitTask(c.startup());
    EXPECT_TRUE(c.services().isEmpty());
    EXPECT_FALSE(repo.calls.contains(QRegularExpression("^login")));
    EXPECT_EQ(log.filter("loadServices failed: ").size(), 1);
}

TEST_F(AppControllerTest, SignInRulesAndTheSavedList) {
    auto& c = make();
    // A user name made only of blanks counts as empty, and the check runs before any backend call.
    awaitTask(c.login("svc.example", "pw", "   "));
    EXPECT_EQ(c.lastError(), "服务地址、用户名、密码不能为空");
    EXPECT_TRUE(repo.calls.isEmpty()) << "no request for an empty user name";

    // Blanks around the address are trimmed, so this sign-in and the next one match the same
    // entry.
    awaitTask(c.login(" svc.example ", "pw", "alice"));
    ASSERT_EQ(c.services().size(), 1);
    const QString id = c.services().first().id;
    EXPECT_EQ(secure.items.value("svc_pwd_" + id), "pw");
    EXPECT_EQ(c.selectedNode()->name, "only") << "a single node is selected";
    // The same address and user reuse the existing entry, and its id stays unchanged.
    awaitTask(c.login("svc.example", "pw", "alice"));
    ASSERT_EQ(c.services().size(), 1) << "the same service and user keep one entry";
    EXPECT_EQ(c.services().first().id, id);

    // A different user adds a second entry, which becomes the only active one, and the list is
    // written to preferences.
    awaitTask(c.login("svc.example", "pw2", "bob"));
    ASSERT_EQ(c.services().size(), 2);
    EXPECT_FALSE(c.services()[0].isActive);
    EXPECT_TRUE(c.services()[1].isActive);
    EXPECT_TRUE(prefs.text("saved_services")->contains("bob"));

    // A backend failure is reported with a sign-in prefix before its own message, and busy is
    // cleared afterwards.
    repo.onLogin = [](QString, QString, QString) -> LoginSession { throw ApiException("用户认证 失败: bad password", 401, false); };
    awaitTask(c.login("svc.example", "x", "carol"));
    EXPECT_EQ(c.lastError(), "登录失败: 用户认证 失败: bad password");
    EXPECT_FALSE(c.busy());
}

TEST_F(AppControllerTest, NetworkConfigGivesTheRouteTableAddressAndFailuresDoNotStopSignIn) {
    // The route-table address from the network config is copied into liInfo.
    repo.onNetworkConfig = [](QString) {
        NetworkConfig config;
        config.routeTableUrl = "https://tables.example/r.json";
        return config;
    };
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    EXPECT_EQ(c.liInfo()->routeTableUrl, "https://tables.example/r.json");

    // When the post-login network-config call fails, it is only logged; the sign-in itself
    // succeeds with no error.
    repo.onNetworkConfig = [](QString) -> NetworkConfig { throw ApiException("网络配置 失败: x", 500, false); };
    awaitTask(c.login("svc.example", "pw", "alice"));
    EXPECT_TRUE(c.loggedIn());
    EXPECT_FALSE(c.lastError());
    EXPECT_EQ(log.filter("post-login network-config failed: ").size(), 1);
}

TEST_F(AppControllerTest, SwitchingWithoutAPasswordSignsOutLocally) {
    // Entry b has no password in the secure store. Switching to it therefore signs out locally,
    // makes b active, takes its address and user, and disconnects the tunnel.
    QJsonArray saved{ServiceEntry{"a", "one.example", "ann", "One", std::nullopt, true}.toJson(),
                     ServiceEntry{"b", "two.example", "ben", "Two", std::nullopt, false}.toJson()};
    prefs.setText("saved_services", QJsonDocument(saved).toJson());
    auto& c = make();
    awaitTask(c.startup());
    awaitTask(c.switchService("b"));
    EXPECT_FALSE(c.loggedIn());
    EXPECT_EQ(c.liUrl(), "two.example");
    EXPECT_EQ(c.username(), "ben");
    EXPECT_TRUE(c.services()[1].isActive);
    EXPECT_FALSE(c.services()[0].isActive);
    EXPECT_EQ(connectCalls(), QStringList{"disconnect"});
}

TEST_F(AppControllerTest, FindServiceByUrlPrefersTheLatestConnection) {
    // Both entries share an address, but only b has a last-connected time, so it wins over a.
    QJsonArray saved{ServiceEntry{"a", "x.example", "ann", "", std::nullopt, false}.toJson(),
                     ServiceEntry{"b", "x.example", "ben", "", QDateTime(QDate(2026, 1, 1), QTime(9, 0)), false}.toJson()};
    prefs.setText("saved_services", QJsonDocument(saved).toJson());
    auto& c = make();
    awaitTask(c.startup());
    EXPECT_EQ(c.findServiceByUrl("x.example")->id, "b");
    EXPECT_FALSE(c.findServiceByUrl("y.example"));
}

TEST_F(AppControllerTest, AuthUrlsCarryTheSessionOnlyForTrustedPages) {
    // The whitelist holds an empty entry and a prefix. The other.example check shows that the
    // empty entry does not match every page.
    repo.onLogin = [](QString, QString, QString) {
        auto s = session();
        s.liInfo.webWhitelist = {"", "https://portal.example/"};
        s.liInfo.serviceUrl = "https://svc.example/page";
        return s;
    };
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    // An existing token parameter is dropped, and the user, token and session id are appended
    // after the remaining query. The service page itself also counts as trusted, while other pages
    // stay unchanged.
    EXPECT_EQ(c.buildAuthUrl("https://portal.example/a?x=1&token=old"),
              "https://portal.example/a?x=1&username=alice&token=T&session_id=S");
    EXPECT_EQ(c.buildAuthUrl("https://svc.example/page"), "https://svc.example/page?username=alice&token=T&session_id=S");
    EXPECT_EQ(c.buildAuthUrl("https://other.example/"), "https://other.example/");
}

TEST_F(AppControllerTest, ServiceAddressCheck) {
    auto& c = make();
    // resolveServiceAddress returns an error message, or nothing when the address is usable.
    EXPECT_EQ(awaitTask(c.resolveServiceAddress("  ")), "服务地址、用户名、密码不能为空");
    // With no network, the check stops after probing the probe host and returns a message. The
    // throwing fetch proves the service is never asked.
    probe = ProbeResult::NoNetwork;
    repo.onFetchLiInfo = [](QString) -> std::optional<LiInfo> { throw std::runtime_error("must not be asked"); };
    EXPECT_TRUE(awaitTask(c.resolveServiceAddress("svc.example")).has_value());
    EXPECT_FALSE(repo.calls.contains("fetchLiInfo")) << "no network: the service is not contacted";
    EXPECT_EQ(probedHosts, QStringList{"probe.example"});

    probe = ProbeResult::Reachable;
    // A missing service and a 403 from it give two different messages, while a service that
    // answers with info gives none.
    repo.onFetchLiInfo = [](QString) { return std::optional<LiInfo>(); };
    const auto notFound = awaitTask(c.resolveServiceAddress("svc.example"));
    repo.onFetchLiInfo = [](QString) -> std::optional<LiInfo> { throw ApiException("service disabled", 403, false); };
    const auto disabled = awaitTask(c.resolveServiceAddress("svc.example"));
    repo.onFetchLiInfo = [](QString) { LiInfo info; info.licenseKey = "k"; return std::optional(info); };
    EXPECT_EQ(awaitTask(c.resolveServiceAddress("svc.example")), std::nullopt);
    EXPECT_NE(notFound, disabled);
    EXPECT_TRUE(notFound.has_value());
}

// ---- connection

TEST_F(AppControllerTest, ChecksBeforeConnecting) {
    auto& c = make();
    // Signed out, there is no selected node, so connect stops at once.
    awaitTask(c.connect());
    EXPECT_EQ(c.lastError(), "请先选择接入节点");

    // A WireGuard node without the user's WireGuard config fails before any platform call and
    // leaves the status disconnected.
    repo.onLogin = [](QString, QString, QString) {
        auto s = session();
        s.liInfo.nodes = {node("wg", VpnProtocol::Wireguard)};
        s.userConfig.wireguard.reset();
        return s;
    };
    awaitTask(c.login("svc.example", "pw", "alice"));
    awaitTask(c.connect());
    EXPECT_EQ(c.lastError(), "连接失败: WireGuard 客户端配置缺失（私钥或地址为空）");
    EXPECT_EQ(c.status(), VpnStatus::Disconnected);
    EXPECT_TRUE(connectCalls().isEmpty());
}

TEST_F(AppControllerTest, NoNetworkStopsBeforeAnythingIsAsked) {
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    // The probe runs first, so a failing network check ends connect before the backend or the
    // platform is asked.
    probe = ProbeResult::NoNetwork;
    awaitTask(c.connect());
    EXPECT_EQ(c.status(), VpnStatus::Disconnected);
    EXPECT_EQ(c.lastError(), "当前设备网络不可用");
    EXPECT_FALSE(c.busy());
}

TEST_F(AppControllerTest, FailingNetworkConfigStillConnectsWithTheNodesDns) {
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    // A failing network config falls back to a minimal one built from the node's DNS. It is logged
    // once, and the user sees no error.
    repo.onNetworkConfig = [](QString) -> NetworkConfig { throw ApiException("down", 503, true); };
    channel.statusIs("connected");
    awaitTask(c.connect());
    EXPECT_FALSE(c.lastError());
    EXPECT_EQ(log.filter("fetchNetworkConfig failed, fallback to minimal config: ").size(), 1);
    QVariantMap applied;
    for (const auto& call : channel.calls) {
        if (call.first == "applyNetworkConfig") applied = call.second;
    }
    // The DNS order puts the two public resolvers first, then the node's own server.
    EXPECT_EQ(applied.value("dnsServers").toStringList(), (QStringList{"8.8.8.8", "1.1.1.1", "10.88.0.53"}));
    // The fallback carries no routes, so all traffic goes through the tunnel by the default route.
    EXPECT_TRUE(connectCalls().contains("applyDefaultRoute")) << "no routes: all traffic through the tunnel";
    // Connected is reached through the polled status, after which the heartbeat runs.
    EXPECT_TRUE(runUntil([&] { return c.status() == VpnStatus::Connected; }));
    EXPECT_TRUE(c.heartbeatRunning());
}

TEST_F(AppControllerTest, RouteTableOrderAndDownload) {
    // The login's route-table path is downloaded during connect. Progress reaches listeners
    // through changed, so the 0.5 step is seen here.
    repo.onLogin = [](QString, QString, QString) { return session("T", std::optional<QString>("/tables/li.json")); };
    QList<double> progress;
    repo.onRouteTable = [](QString, BackendRepository::Progress p) {
        p(0.0);
        p(0.5);
        p(1.0);
        return QStringList{"10.1.0.0/16", "10.2.0.0/16"};
    };
    auto& c = make();
    QObject::connect(&c, &AppController::changed, [&] { progress << c.routeProgress(); });
    awaitTask(c.login("svc.example", "pw", "alice"));
    channel.statusIs("connected");
    awaitTask(c.connect());
    EXPECT_TRUE(repo.calls.contains("downloadRouteTable:/tables/li.json"));
    EXPECT_TRUE(progress.contains(0.5));
    QVariantMap connectMap;
    for (const auto& call : channel.calls) {
        if (call.first == "connect") connectMap = call.second;
    }
    // The downloaded ranges are passed as routes in the connect call. With split routing on and
    // routes present, no default route is applied.
    EXPECT_EQ(connectMap.value("routes").toStringList(), (QStringList{"10.1.0.0/16", "10.2.0.0/16"}));
    EXPECT_FALSE(connectCalls().contains("applyDefaultRoute")) << "split routing with routes: no default route";

    // An empty forced address counts and stops the search: no download.
    repo.calls.clear();
    repo.onLogin = [](QString, QString, QString) {
        auto s = session("T", std::optional<QString>("/tables/li.json"));
        s.userConfig.forcedRouteTableUrl = QString("");
        return s;
    };
    awaitTask(c.login("svc.example", "pw", "alice"));
    awaitTask(c.connect());
    EXPECT_FALSE(repo.calls.join(' ').contains("downloadRouteTable"));
}

TEST_F(AppControllerTest, WireGuardConnectCarriesTheUsersKeyAndAddress) {
    repo.onLogin = [](QString, QString, QString) {
        auto s = session();
        s.liInfo.nodes = {node("wg", VpnProtocol::Wireguard)};
        return s;
    };
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    channel.statusIs("connected");
    awaitTask(c.connect());
    QVariantMap connectMap;
    for (const auto& call : channel.calls) {
        if (call.first == "connect") connectMap = call.second;
    }
    // The WireGuard connect carries the key and address from the user config in session(), not
    // from the node.
    EXPECT_EQ(connectMap.value("clientPrivateKey").toString(), "USERKEY");
    EXPECT_EQ(connectMap.value("clientIpAddress").toString(), "10.66.0.2/32");
    EXPECT_EQ(c.selectedProtocol(), VpnProtocol::Wireguard);
}

TEST_F(AppControllerTest, ABridgeThatNeverAnswersTimesOutAndDisconnects) {
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    // The connect answer is held back for 2000 ms, longer than the shortened connect limit, while
    // the status stays connecting.
    channel.on("connect", [](const QVariantMap&) { return QVariant(); }, 2000ms);
    channel.statusIs("connecting");
    awaitTask(c.connect());
    EXPECT_EQ(c.lastError(), "连接失败: 连接超时（原生插件未及时返回）");
    // After the time-out, the controller sends disconnect to end the attempt and clears busy.
    EXPECT_TRUE(connectCalls().contains("disconnect"));
    EXPECT_FALSE(c.busy());
}

TEST_F(AppControllerTest, ABridgeThatGivesUpReportsItsLastError) {
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    channel.statusIs("disconnected");
    // The connect answer succeeds but the status stays disconnected. The controller then reads
    // getLastError and shows it after the connect-failure prefix.
    channel.on("getLastError", [](const QVariantMap&) { return QVariant("SSL_CSTP_CONNECT_REJECTED: HTTP/1.1 401"); });
    awaitTask(c.connect());
    EXPECT_EQ(c.lastError(), "连接失败: SSL_CSTP_CONNECT_REJECTED: HTTP/1.1 401");

    // A CODEC error on the connect answer is only logged. The controller keeps waiting, and the
    // connected status completes the attempt.
    channel.on("connect", [](const QVariantMap&) -> QVariant { throw ChannelError("CODEC", "Missing extension byte"); });
    channel.statusIs("connected");
    awaitTask(c.connect());
    EXPECT_FALSE(c.lastError()) << "a codec hiccup on the answer keeps waiting for the status";
    EXPECT_EQ(log.filter("platform connect codec issue, continue waiting status: ").size(), 1);

    // Any other channel error ends the attempt, with its code and message joined by a colon.
    channel.on("connect", [](const QVariantMap&) -> QVariant { throw ChannelError("DAEMON_UNREACHABLE", "no helper"); });
    awaitTask(c.connect());
    EXPECT_EQ(c.lastError(), "连接失败: DAEMON_UNREACHABLE: no helper");
}

TEST_F(AppControllerTest, EffectiveDnsPutsPublicResolversFirst) {
    NetworkConfig config;
    config.dnsServers = {"10.0.0.53", "8.8.8.8"};
    EXPECT_EQ(AppController::buildEffectiveNetworkConfig(node("n", VpnProtocol::Ssl), config).dnsServers,
              (QStringList{"8.8.8.8", "1.1.1.1", "10.0.0.53"}));
}

TEST_F(AppControllerTest, DisconnectAndTheLateConnectedReport) {
    auto& c = make();
    awaitTask(c.disconnect());
    EXPECT_TRUE(connectCalls().isEmpty()) << "already disconnected and idle: nothing to do";

    // Connected can be reached from the status stream alone, without a connect call.
    channel.statusIs("connected");
    EXPECT_TRUE(runUntil([&] { return c.status() == VpnStatus::Connected; }));
    awaitTask(c.disconnect());
    EXPECT_EQ(c.status(), VpnStatus::Disconnected);
    EXPECT_FALSE(c.heartbeatRunning());
    // The fake still reports connected after the disconnect, yet through 60 ms of polling the
    // controller holds its status at disconnected.
    runFor(60ms);
    EXPECT_EQ(c.status(), VpnStatus::Disconnected) << "a late connected report is suppressed";
}

TEST_F(AppControllerTest, ConnectingAgainRightAfterADisconnectReachesConnected) {
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    channel.statusIs("connected");
    awaitTask(c.connect());
    ASSERT_TRUE(runUntil([&] { return c.status() == VpnStatus::Connected; }));
    // The daemon is already up again when the status is next polled: the stream's last word
    // stays "connected" and is never repeated.
    awaitTask(c.disconnect());
    // This second connect gets no fresh connected report, yet it must still finish connected and
    // restart the heartbeat.
    awaitTask(c.connect());
    EXPECT_FALSE(c.lastError());
    EXPECT_EQ(c.status(), VpnStatus::Connected);
    EXPECT_TRUE(c.heartbeatRunning());
}

TEST_F(AppControllerTest, WatchdogEndsAStuckConnect) {
    // The watchdog is far shorter than the terminal wait, so the watchdog is what ends the
    // attempt.
    adjust = [](AppController::Timing t) {
        t.watchdog = 200ms;
        t.terminalWait = 5000ms;
        return t;
    };
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    channel.statusIs("connecting");
    c.connect();  // runs on; the watchdog ends it
    EXPECT_TRUE(runUntil([&] { return !c.busy(); }));
    // When the watchdog fires, the status is Error rather than Disconnected, with a time-out
    // message.
    EXPECT_EQ(c.lastError(), "连接失败: 连接超时（状态回调未返回）");
    EXPECT_EQ(c.status(), VpnStatus::Error);
    runUntil([] { return false; }, 5200ms);  // let the abandoned wait finish before teardown
}

// ---- heartbeat

TEST_F(AppControllerTest, HeartbeatFailuresNeverDisconnect) {
    // Every heartbeat throws a retryable 503. Each failure is logged with its count, and after
    // three attempts the controller logs that it keeps the tunnel up.
    int beats = 0;
    repo.onHeartbeat = [&]() -> HeartbeatResponse {
        ++beats;
        throw ApiException("down", 503, true);
    };
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    channel.statusIs("connected");
    ASSERT_TRUE(runUntil([&] { return c.status() == VpnStatus::Connected; }));
    ASSERT_TRUE(runUntil([&] { return beats >= 3; }));
    EXPECT_EQ(log.filter("heartbeat failed (#").size() >= 3, true);
    EXPECT_GE(log.filter("heartbeat unreachable after 3 attempts, keeping connection alive").size(), 1);
    // The status stays Connected, and no disconnect is sent.
    EXPECT_EQ(c.status(), VpnStatus::Connected);
    EXPECT_FALSE(connectCalls().contains("disconnect"));
}

TEST_F(AppControllerTest, HeartbeatAnswers) {
    int beat = 0;
    // The answers arrive in turn: a notification, then an LiUpdate, then a forced disconnect on
    // every later beat.
    repo.onHeartbeat = [&]() {
        HeartbeatResponse response;
        switch (++beat) {
            case 1:
                response.type = HeartbeatReturnType::Notification;
                response.message = PushMessage{"m1", QString("hello"), std::nullopt, false, QDateTime::currentDateTime()};
                break;
            case 2:
                response.type = HeartbeatReturnType::LiUpdate;
                break;
            default:
                response.type = HeartbeatReturnType::ForceDisconnect;
        }
        return response;
    };
    // Only backup-2 answers a refresh, and every other address fails with 404. The controller
    // therefore has to move through the backup list until its second entry succeeds.
    repo.onRefreshLiInfo = [](QString address) -> LiInfo {
        if (address != "backup-2") throw ApiException("gone", 404, false);
        LiInfo info;
        info.name = "Moved";
        return info;
    };
    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    channel.statusIs("connected");
    ASSERT_TRUE(runUntil([&] { return c.status() == VpnStatus::Connected; }));
    ASSERT_TRUE(runUntil([&] { return beat >= 3 && c.status() == VpnStatus::Disconnected; }));
    // The notification is kept in messages. The LiUpdate switched the service address and info to
    // those of backup-2. The forced disconnect set its error and sent disconnect.
    ASSERT_EQ(c.messages().size(), 1);
    EXPECT_EQ(c.messages().first().text, "hello");
    EXPECT_EQ(c.liUrl(), "backup-2") << "the second backup address answered";
    EXPECT_EQ(c.liInfo()->name, "Moved");
    EXPECT_EQ(c.lastError(), "服务端要求断开连接");
    EXPECT_TRUE(connectCalls().contains("disconnect"));
}

// ---- split routing, logs, switches, version

TEST_F(AppControllerTest, SplitTargets) {
    // Accepted forms include a leading blank, leading zeros, hex and a plus sign in a part, and
    // -0, with a star allowed only as the last part. Rejected forms have parts outside 0–255,
    // other than four parts, letters, empty parts or a bare 0x.
    struct Case {
        const char* target;
        bool valid;
    } cases[] = {{"192.168.1.1", true}, {"10.0.0.*", true},  {"010.0.0.1", true},  {"0x0a.+1.0.*", true},
                 {" 10.0.0.1", true},   {"-0.0.0.0", true},  {"10.0.*.*", false},  {"10.0.0", false},
                 {"256.1.1.1", false},  {"1.2.3.256", false}, {"1.2.3.-1", false}, {"1.2.3.4.5", false},
                 {"a.b.c.d", false},    {"10..0.1", false},  {"0x.0.0.1", false}};
    for (const auto& c : cases) EXPECT_EQ(AppController::isValidSplitTarget(c.target), c.valid) << c.target;

    auto& c = make();
    int changes = 0;
    QObject::connect(&c, &AppController::changed, [&] { ++changes; });
    // addSplitRoute returns nothing on success and a message otherwise. The second add fails on
    // the target alone, whatever its note.
    EXPECT_EQ(c.addSplitRoute("10.0.0.*", "office"), std::nullopt);
    EXPECT_EQ(c.addSplitRoute("10.0.0.*", "again"), "已存在相同规则");
    EXPECT_EQ(c.addSplitRoute("10.0.0.1", ""), std::nullopt);
    EXPECT_EQ(c.addSplitRoute("example.com", ""), "格式无效，请输入 x.x.x.x 或 x.x.x.*");
    EXPECT_EQ(c.splitRoutes().size(), 2);
    // New rules default to bypass mode.
    EXPECT_EQ(c.splitRoutes().first().mode, "bypass");
    const int before = changes;
    c.removeSplitRoute("172.16.0.1");
    EXPECT_EQ(changes, before + 1) << "removing nothing still notifies";
}

TEST_F(AppControllerTest, CustomRulesReachTheTunnelAsExcludedRanges) {
    QList<SplitRoute> rules{{"", "0x0a.+1.0.*", "bypass", true}, {"", " 010.0.0.9", "bypass", true},
                            {"", "192.168.1.1", "bypass", false}};
    EXPECT_EQ(AppController::excludedRanges(rules), (QStringList{"10.1.0.0/24", "10.0.0.9/32"}));

    auto& c = make();
    awaitTask(c.login("svc.example", "pw", "alice"));
    // Rules added while no tunnel runs are only stored. They reach the platform later as
    // excludeRoutes in both connect and applyNetworkConfig.
    ASSERT_EQ(c.addSplitRoute("192.168.9.*", "printer"), std::nullopt);
    EXPECT_TRUE(connectCalls().isEmpty()) << "no tunnel, nothing to tell";
    channel.statusIs("connected");
    awaitTask(c.connect());
    QVariantMap connectMap, configMap;
    for (const auto& call : channel.calls) {
        if (call.first == "connect") connectMap = call.second;
        if (call.first == "applyNetworkConfig") configMap = call.second;
    }
    EXPECT_EQ(connectMap.value("excludeRoutes").toStringList(), QStringList{"192.168.9.0/24"});
    EXPECT_EQ(configMap.value("excludeRoutes").toStringList(), QStringList{"192.168.9.0/24"});

    // Once connected, each add or remove sends its own applyNetworkConfig. These arrive
    // asynchronously, so the test polls until two have come.
    ASSERT_TRUE(runUntil([&] { return c.status() == VpnStatus::Connected; }));
    channel.calls.clear();
    ASSERT_EQ(c.addSplitRoute("172.16.0.1", ""), std::nullopt);
    c.removeSplitRoute("192.168.9.*");
    QList<QVariantMap> updates;
    ASSERT_TRUE(runUntil([&] {
        updates.clear();
        for (const auto& call : channel.calls) {
            if (call.first == "applyNetworkConfig") updates << call.second;
        }
        return updates.size() >= 2;
    }));
    EXPECT_EQ(updates.at(0), (QVariantMap{{"excludeRoutes", QStringList{"192.168.9.0/24", "172.16.0.1/32"}}}))
        << "a running tunnel follows every change, and only the ranges change";
    EXPECT_EQ(updates.at(1), (QVariantMap{{"excludeRoutes", QStringList{"172.16.0.1/32"}}}));
}

TEST_F(AppControllerTest, SplitSwitchOffWhileConnectedTakesTheDefaultRoute) {
    // Connected comes from the status stream here. Turning split routing off saves the flag and
    // applies the default route to the running tunnel at once.
    auto& c = make();
    channel.statusIs("connected");
    ASSERT_TRUE(runUntil([&] { return c.status() == VpnStatus::Connected; }));
    awaitTask(c.setSplitRoutingEnabled(false));
    EXPECT_EQ(prefs.flag("split_routing_enabled"), false);
    EXPECT_EQ(connectCalls(), QStringList{"applyDefaultRoute"});
    awaitTask(c.setSplitRoutingEnabled(true));
    EXPECT_EQ(connectCalls(), QStringList{"applyDefaultRoute"}) << "switching on waits for the next connection";
}

TEST_F(AppControllerTest, LogContentHasTenLinesAtMost) {
    auto& c = make();
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 3));
    // Signed out, with no node or error, the log has eight lines, and the time line uses the
    // timestamp passed in.
    auto lines = c.collectLogContent(at).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "=== Talvoren 日志 ===");
    EXPECT_EQ(lines[1], "时间: 2026-03-07 09:05:03");
    EXPECT_EQ(lines[4], "VPN 状态: disconnected");
    EXPECT_TRUE(lines[7].startsWith("设备信息: linux/"));

    awaitTask(c.login("svc.example", "pw", "alice"));
    awaitTask(c.connect());  // fails: leaves a node and an error
    lines = c.collectLogContent(at).split('\n', Qt::SkipEmptyParts);
    // After a sign-in and a failed connect, the user, server, node and last-error lines appear,
    // giving ten. The node line shows port 443 for the SSL node, whose address names no port.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[2], "用户: alice");
    EXPECT_EQ(lines[3], "服务器: svc.example");
    EXPECT_EQ(lines[5], "节点: only (gw.example:443)");
    EXPECT_TRUE(lines[6].startsWith("最后错误: 连接失败"));
    EXPECT_EQ(lines[8], "分流规则数: 0");
}

TEST_F(AppControllerTest, LogUploadAndVersionCheck) {
    auto& c = make();
    // Signed out, uploadLog does nothing and leaves no result.
    awaitTask(c.uploadLog());
    EXPECT_FALSE(c.logUploadResult()) << "signed out: nothing happens";

    QString uploaded;
    repo.onUploadLog = [&](QString log) { uploaded = log; };
    awaitTask(c.login("svc.example", "pw", "alice"));
    // The second call returns while the first is still running and is ignored, so only one upload
    // reaches the backend.
    auto first = c.uploadLog();
    awaitTask(c.uploadLog());  // ignored while the first runs
    awaitTask(std::move(first));
    EXPECT_EQ(repo.calls.filter("uploadLog").size(), 1);
    EXPECT_EQ(c.logUploadResult(), "success");
    EXPECT_TRUE(uploaded.startsWith("=== Talvoren 日志 ===\n"));
    // clearLog resets the result, and a failing upload then reports fail.
    c.clearLog();
    EXPECT_FALSE(c.logUploadResult());
    repo.onUploadLog = [](QString) { throw ApiException("boom", 500, true); };
    awaitTask(c.uploadLog(QString("svc.example")));
    EXPECT_EQ(c.logUploadResult(), "fail");

    // A failed version check does not count, but a successful one is kept. The third call
    // therefore makes no request, and checkVersion is asked twice in total.
    repo.onCheckVersion = []() -> std::optional<VersionInfo> { throw ApiException("down", 503, true); };
    awaitTask(c.checkVersion());
    EXPECT_FALSE(c.versionCheckBusy()) << "a failed check is tried again later";
    repo.onCheckVersion = [] { return std::optional(VersionInfo{"0.2.0", "https://dl", true, std::nullopt}); };
    awaitTask(c.checkVersion());
    EXPECT_EQ(c.versionInfo()->latestVersion, "0.2.0");
    awaitTask(c.checkVersion());
    EXPECT_EQ(repo.calls.filter("checkVersion").size(), 2) << "once per run after a success";
}

TEST_F(AppControllerTest, SwitchesAndPendingAddress) {
    auto& c = make();
    c.setExternalControlEnabled(true);
    EXPECT_EQ(prefs.flag("external_control_enabled"), true);
    // The pending address is stored with its blanks trimmed.
    c.setPendingLiUrl("  deep.example  ");
    EXPECT_EQ(c.pendingLiUrl(), "deep.example");
    // From here on, preference writes fail, and the controller logs that failure once.
    prefs.failing = true;
    c.setExternalControlEnabled(false);
    EXPECT_FALSE(c.externalControlEnabled()) << "a failed write keeps the value for this run";
    EXPECT_EQ(log.filter("saveExternalControl failed: ").size(), 1);
}

}  // namespace
}  // namespace talvoren
