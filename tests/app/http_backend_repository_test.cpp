// The backend repository: answer rules as tables, and the operations against a scripted server.
#include "core/repositories/http_backend_repository.h"

#include "core/repositories/backend_answers.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "core/diagnostics.h"
#include "core/models/json_rules.h"
#include "support/await_task.h"
#include "support/scripted_http_server.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using Repo = HttpBackendRepository;
using Answer = testsupport::ScriptedHttpServer::Answer;

// QJsonDocument gives an empty object for text that is not a JSON object, so a malformed case
// shows up as missing fields rather than as a crash.
QJsonObject parse(const char* text) { return QJsonDocument::fromJson(text).object(); }

// parseRouteList accepts many shapes: a bare JSON array; free text scanned for CIDR blocks, with
// repeats dropped in first-seen order; an envelope whose data holds the routes as JSON text; a
// routes array; routes wrapped twice as JSON text; text after a label; and a plain JSON string. A
// number or blank text gives an empty list.
TEST(RouteList, EveryShapeBackendsUse) {
    struct Case {
        QString body;
        QStringList want;
    } cases[] = {
        {R"(["10.0.0.0/8", "172.16.0.0/12"])", {"10.0.0.0/8", "172.16.0.0/12"}},
        {"route 10.1.0.0/16 via x; 10.2.0.0/16; again 10.1.0.0/16", {"10.1.0.0/16", "10.2.0.0/16"}},
        {R"({"code":200,"data":{"routes":"[\"10.3.0.0/16\"]"}})", {"10.3.0.0/16"}},
        {R"({"routes":["10.4.0.0/16"]})", {"10.4.0.0/16"}},
        {R"({"routes":"{\"routes\":[\"10.5.0.0/16\"]}"})", {"10.5.0.0/16"}},
        {R"({"routes":"list: 10.6.0.0/16"})", {"10.6.0.0/16"}},
        {R"("10.7.0.0/16 10.8.0.0/16")", {"10.7.0.0/16", "10.8.0.0/16"}},
        {"42", {}},
        {R"({"routes":"   "})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(backend_answers::parseRouteList(c.body), c.want) << c.body.toStdString();
    // An envelope with a failing code throws ApiException, so a backend error is never read as an
    // empty route list.
    EXPECT_THROW(backend_answers::parseRouteList(R"({"code":500,"msg":"boom"})"), ApiException);
}

// unwrapData returns data only when it is an object, so an array gives an empty object. A non-200
// code throws ApiException whose message is the label, a space, the fixed failure text and the
// backend's msg. The exception carries the code and is not retryable. A code sent as a string is a
// format error, not a refusal.
TEST(Envelope, UnwrapRules) {
    EXPECT_EQ(backend_answers::unwrapData(parse(R"({"code":200,"data":{"a":1}})"), "x").value("a").toInt(), 1);
    EXPECT_TRUE(backend_answers::unwrapData(parse(R"({"data":[1]})"), "x").isEmpty());
    try {
        backend_answers::unwrapData(parse(R"({"code":401,"msg":"bad password"})"), "用户认证");
        ADD_FAILURE();
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), "用户认证 失败: bad password");
        EXPECT_EQ(e.statusCode(), 401);
        EXPECT_FALSE(e.retryable());
    }
    EXPECT_THROW(backend_answers::unwrapData(parse(R"({"code":"200"})"), "x"), json::FormatError);
}

// force_disconnect counts only as the exact lowercase string true or the number 1; uppercase TRUE
// falls through to Confirm. The action may sit at top level or inside an envelope's data, and an
// empty object means Confirm.
TEST(Heartbeat, ActionsAndFlags) {
    struct Case {
        const char* json;
        HeartbeatReturnType want;
    } cases[] = {
        {R"({"force_disconnect":"true"})", HeartbeatReturnType::ForceDisconnect},
        {R"({"force_disconnect":"TRUE"})", HeartbeatReturnType::Confirm},
        {R"({"force_disconnect":1})", HeartbeatReturnType::ForceDisconnect},
        {R"({"code":200,"data":{"action":"force_disconnect"}})", HeartbeatReturnType::ForceDisconnect},
        {R"({"action":"li_update"})", HeartbeatReturnType::LiUpdate},
        {R"({"action":"notify"})", HeartbeatReturnType::Notification},
        {R"({})", HeartbeatReturnType::Confirm},
    };
    for (const auto& c : cases) EXPECT_EQ(backend_answers::parseHeartbeat(parse(c.json)).type, c.want) << c.json;
    // A notify action without a notification object carries no message. With one, an empty url
    // becomes absent, carry_credentials given as a string stays false, and an id is generated when
    // none is sent.
    EXPECT_FALSE(backend_answers::parseHeartbeat(parse(R"({"action":"notify"})")).message);
    auto message = backend_answers::parseHeartbeat(parse(
        R"({"action":"notify","notification":{"text":"hi","url":"","carry_credentials":"true"}})")).message;
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "hi");
    EXPECT_FALSE(message->url);
    EXPECT_FALSE(message->carryCredentials);
    EXPECT_FALSE(message->id.isEmpty());
}

// No update is reported for a non-200 code or for a bare latest_version with nothing else.
// is_required accepts the capitalised string True, and a non-numeric update_time is a format
// error, not a missing field.
TEST(Version, UpdateRules) {
    EXPECT_FALSE(backend_answers::parseVersion(parse(R"({"code":400})")));
    EXPECT_FALSE(backend_answers::parseVersion(parse(R"({"latest_version":"0.1.0"})")));
    auto update = backend_answers::parseVersion(parse(R"({"code":200,"data":{"latest_version":"0.2.0","is_required":"True",
        "download_url":"https://dl/","update_time":1700000000}})"));
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->isRequired);
    EXPECT_EQ(update->downloadUrl, "https://dl/");
    EXPECT_FALSE(update->description);
    EXPECT_THROW(backend_answers::parseVersion(parse(R"({"latest_version":"0.2.0","update_time":"soon"})")), json::FormatError);
}

TEST(NetworkConfig, RoutesAndTypes) {
    auto config = backend_answers::parseNetworkConfig(parse(R"({"routes":"10.0.0.0/8","dns_servers":"10.0.0.53","mtu":1400.5})"));
    EXPECT_TRUE(config.routes.isEmpty());
    EXPECT_FALSE(config.routeTableUrl) << "text that is not an address gives neither";
    EXPECT_EQ(config.mtu, 1400);
    EXPECT_EQ(backend_answers::parseNetworkConfig(parse(R"({"routes":"https://x/r"})")).routeTableUrl, "https://x/r");
    EXPECT_THROW(backend_answers::parseNetworkConfig(parse(R"({"mtu":"1400"})")), json::FormatError);
}

// A probe answer is rejected when its code is present but not 200, when data is not an object, or
// when an empty license key comes with an empty node list. An object node with no fields still
// parses and takes port 443.
TEST(Probe, AnswerRules) {
    EXPECT_FALSE(backend_answers::parseProbeAnswer("a", parse(R"({"code":0,"data":{"license_key":"k"}})")));
    EXPECT_FALSE(backend_answers::parseProbeAnswer("a", parse(R"({"code":200,"data":[1]})")));
    EXPECT_FALSE(backend_answers::parseProbeAnswer("a", parse(R"({"license_key":"","nodes":[]})")));
    auto one = backend_answers::parseProbeAnswer("a", parse(R"({"nodes":[{}]})"));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->nodes.size(), 1);
    EXPECT_EQ(one->nodes[0].port, 443);
}

// Private keys are removed both at the node's top level and inside the nested wireguard entries,
// while other values such as the client address stay readable.
TEST(NodeTrace, PrivateKeysAreMasked) {
    auto masked = backend_answers::maskedNode(parse(R"({"client_private_key":"SECRET1","userinfo":{"wireguard":[{"privatekey":"SECRET2","ipaddress":"10.66.0.2"}]}})"));
    const auto text = QJsonDocument(masked).toJson();
    EXPECT_FALSE(text.contains("SECRET"));
    EXPECT_TRUE(text.contains("10.66.0.2"));
}

// Each test collects diagnostics as "source: line" in log. TearDown unhooks the sink, because the
// lambda captures this fixture and would otherwise outlive it.
class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setDiagnosticSinkForTesting([this](const QString& source, const QString& line) { log << source + ": " + line; });
    }
    void TearDown() override { setDiagnosticSinkForTesting(nullptr); }

    testsupport::ScriptedHttpServer server;
    // Members are built in declaration order: server exists before api reads its baseUrl, and api
    // and traceDir exist before repo uses them.
    ApiClient api{server.baseUrl(), ApiClient::Timing{2000ms, 10ms, 3}};
    QTemporaryDir traceDir;
    // The platform word reaches the version check as apps_type, and traceDir receives
    // node-trace.log.
    Repo repo{api, {"linux", 2000ms, 2000ms, traceDir.path()}};
    QStringList log;
};

// Sign-in takes three requests. The first is a probe sent with the x-li-domain header. The second
// is a login whose body carries the username and a fresh 36-character nonce. The third is a
// user-config fetch with the bearer token. That fetch fails with 500 on every retry, yet the
// session still forms with a default UserConfig and a generated 36-character session id.
TEST_F(RepositoryTest, SignInTakesThreeRequestsAndSurvivesAMissingUserConfig) {
    server.answer(200, R"({"service_name":"Demo","nodes":[{"id":1,"client_private_key":"SECRET"}]})");
    server.answer(200, R"({"code":200,"data":{"token":"T1","expire":3600}})");
    server.answer(500, "down");
    server.answerAlways({500, "down", {}});
    auto session = testsupport::awaitTask(repo.loginAndCreateSession("demo.example", "pw", "alice"));
    EXPECT_EQ(session.token, "T1");
    EXPECT_EQ(session.sessionId.size(), 36) << "a UUID when the backend gives none";
    EXPECT_EQ(session.liInfo.name, "Demo");
    EXPECT_EQ(session.userConfig, UserConfig{});
    const auto& requests = server.requests();
    EXPECT_EQ(requests[0].headers.value("x-li-domain"), "demo.example");
    auto login = QJsonDocument::fromJson(requests[1].body).object();
    EXPECT_EQ(login.value("username").toString(), "alice");
    EXPECT_EQ(login.value("client_nonce").toString().size(), 36);
    EXPECT_EQ(requests[2].headers.value("authorization"), "Bearer T1");
    // The raw node is logged exactly once and also written to the trace file, with the private key
    // masked in both.
    EXPECT_TRUE(log.filter("_parseNode raw: ").size() == 1);
    EXPECT_TRUE(log.filter("SECRET").isEmpty()) << "no key in the log";
    QFile trace(traceDir.filePath("node-trace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const auto traced = trace.readAll();
    EXPECT_TRUE(traced.contains("_parseNode raw: "));
    EXPECT_FALSE(traced.contains("SECRET"));
}

// A 403 code inside a 200 response still throws, and the message puts the backend's msg after the
// login operation label.
TEST_F(RepositoryTest, RefusedSignInCarriesTheBackendsMessage) {
    server.answer(200, R"({"service_name":"Demo"})");
    server.answer(200, R"({"code":403,"msg":"account disabled"})");
    try {
        testsupport::awaitTask(repo.loginAndCreateSession("demo", "pw", "alice"));
        ADD_FAILURE();
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), "用户认证 失败: account disabled");
    }
}

// fetchLiInfo requests /api/v1/li/info under the URL it is given and keeps that URL as liUrl. A
// 500 or a silent server gives nullopt instead of throwing; the silent case ends once quick's
// shorter waits run out.
TEST_F(RepositoryTest, ProbeGoesStraightToTheServiceAddress) {
    server.answer(200, R"({"license_key":"k","nodes":[]})");
    auto info = testsupport::awaitTask(repo.fetchLiInfo(server.baseUrl() + "/"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->liUrl, server.baseUrl() + "/") << "kept as the caller gave it";
    EXPECT_EQ(server.requests().front().path, "/api/v1/li/info");
    server.answer(500, "");
    EXPECT_FALSE(testsupport::awaitTask(repo.fetchLiInfo(server.baseUrl())));
    server.answer(Answer{200, "", {}, Answer::Kind::Silent});
    Repo quick{api, {"linux", 200ms, 200ms, traceDir.path()}};
    EXPECT_FALSE(testsupport::awaitTask(quick.fetchLiInfo(server.baseUrl())));
}

// With a declared length, progress starts at 0.0, ends at 1.0 and never goes back. A relative
// table path is requested under the base URL, and the token is sent as a bearer header.
TEST_F(RepositoryTest, RouteTableDownloadReportsProgress) {
    QByteArray body = R"(["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16"])";
    server.answer(Answer{200, body, {}, Answer::Kind::Normal, 3, 50ms, true});
    QList<double> progress;
    auto routes = testsupport::awaitTask(repo.downloadRouteTable("T", [&](double p) { progress << p; }, "/routes"));
    EXPECT_EQ(routes.size(), 3);
    EXPECT_EQ(server.requests().front().headers.value("authorization"), "Bearer T");
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    for (int i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);

    progress.clear();
    // The last field turns off the declared length, and a full URL is accepted as the table path.
    server.answer(Answer{200, body, {}, Answer::Kind::Normal, 1, 0ms, false});
    testsupport::awaitTask(repo.downloadRouteTable("T", [&](double p) { progress << p; }, server.baseUrl() + "/r"));
    EXPECT_TRUE(progress.contains(0.5)) << "no declared length: half way";
}

// Log upload treats a 404 as success but throws on a 400. An empty domain sends no x-li-domain
// header at all.
TEST_F(RepositoryTest, LogUploadTreatsNotFoundAsDone) {
    server.answer(404, "no such endpoint");
    testsupport::awaitTask(repo.uploadLog("T", "demo", "line", "alice"));
    EXPECT_EQ(server.requests().front().headers.value("x-li-domain"), "demo");
    server.answer(400, "bad");
    EXPECT_THROW(testsupport::awaitTask(repo.uploadLog("T", "", "line", "alice")), ApiException);
    EXPECT_FALSE(server.requests().back().headers.contains("x-li-domain"));
}

// A non-200 answer means no update. The query string carries the version asked about and the
// platform word from the options.
TEST_F(RepositoryTest, VersionCheckNamesTheAppAndPlatform) {
    server.answer(200, R"({"code":400})");
    EXPECT_FALSE(testsupport::awaitTask(repo.checkVersion("0.1.0")));
    EXPECT_EQ(server.requests().front().path, "/api/v1/client/version/check?version=0.1.0&apps_type=linux");
}

}  // namespace
}  // namespace talvoren
