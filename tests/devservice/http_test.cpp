// The endpoints over real HTTP on loopback, as the app's requests reach them.
#include "dev_server.h"
#include "dev_service.h"
#include "http_fetch.h"
#include "qt_print.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

using namespace talvoren::devservice;
using devservice_test::Fetched;
using devservice_test::Headers;
using devservice_test::valueAt;

namespace {

// Every account of the world below has this password.
constexpr char kPassword[] = "pw-4711";

// The world the service is built from: two services, and accounts that each switch on one server
// behaviour through their flags. It also holds the network configuration, route table, update and
// pages the endpoints serve. The cases below expect paths starting with "/" to come back as
// addresses on the server's origin.
constexpr char kWorld[] = R"({
  "default_service": "main.test",
  "services": {
    "main.test": {
      "service_name": "Test Service", "license_key": "K1",
      "nodes": [{"id": 1, "url": "10.0.0.1", "protocol": "ssl", "port": 443},
                {"id": 2, "url": "10.0.0.1", "protocol": "wireguard", "port": 51820}],
      "service_url": "/pages/service.html",
      "web_whitelist": ["/pages/", "https://elsewhere.example/"]
    },
    "second.test": {"service_name": "Second Service", "backup_domains": ["second-backup.test"],
                    "nodes": []}
  },
  "accounts": [
    {"username": "alice", "password": "pw-4711",
     "user_config": {"forced_route_table_url": "/routes.json",
                     "wireguard": {"privatekey": "PRIV", "ipaddress": "10.66.0.2/32"}}},
    {"username": "mallory", "password": "pw-4711", "reject_login": true},
    {"username": "dora", "password": "pw-4711", "service_disabled": true},
    {"username": "sam", "password": "pw-4711", "services": ["second.test"]},
    {"username": "cora", "password": "pw-4711",
     "login_error": {"code": 1002, "msg": "account locked"}},
    {"username": "carl", "password": "pw-4711",
     "config_error": {"code": 500, "msg": "config store down"},
     "network_config_error": {"code": 503, "msg": "network config down"}},
    {"username": "nora", "password": "pw-4711",
     "heartbeat": {"action": "notify", "after": 1,
                   "notification": {"id": "n1", "text": "hello", "url": "/pages/service.html"}}},
    {"username": "fred", "password": "pw-4711", "heartbeat": {"action": "force_disconnect"}},
    {"username": "lily", "password": "pw-4711", "heartbeat": {"action": "li_update", "repeat": true}},
    {"username": "una", "password": "pw-4711", "heartbeat": {"action": "unavailable", "after": 2}},
    {"username": "lena", "password": "pw-4711", "log_upload": "not_found"},
    {"username": "fay", "password": "pw-4711", "log_upload": "fail"}
  ],
  "network_config": {"dns_servers": ["10.88.0.53"], "routes": "/routes.json", "mtu": 1400},
  "route_table": {"path": "/routes.json", "routes": ["10.99.0.0/24", "10.98.0.0/16"]},
  "update": {"latest_version": "0.2.0", "download_url": "/download", "is_required": true},
  "pages": {"/pages/service.html": "<p>service page</p>"}
})";

// Builds the JSON sign-in body; the fixed client nonce makes every sign-in body the same apart
// from the credentials.
QByteArray loginBody(const QString& username, const QString& password) {
    return QJsonDocument(QJsonObject{{"username", username},
                                     {"password", password},
                                     {"client_nonce", "6a1f3c1e-0000-4000-8000-000000000000"}})
        .toJson();
}

// Puts the server's address where a text of the expectation says "{origin}".
QJsonValue withOrigin(const QJsonValue& value, const QString& origin) {
    // Only strings and arrays are rewritten. Numbers, objects and other values pass through
    // unchanged, so an object holding "{origin}" would be compared as written.
    if (value.isString()) return QString(value.toString()).replace("{origin}", origin);
    if (!value.isArray()) return value;
    QJsonArray array;
    for (const auto& entry : value.toArray()) array.append(withOrigin(entry, origin));
    return array;
}

class DevServiceHttp : public ::testing::Test {
  protected:
    // Parses the world, starts the service with a fresh log directory and listens on a free
    // loopback port. The origin is read only after listening succeeds. A failed ASSERT here ends
    // SetUp, and GoogleTest then skips the test body.
    void SetUp() override {
        auto load = parseWorld(kWorld);
        ASSERT_TRUE(load.world) << load.error.toStdString();
        service_.emplace(std::move(*load.world), logDir());
        // Collects each request log line the server reports, for the request-log test.
        server_.emplace(*service_, [this](const QString& line) { logLines_ << line; });
        const auto error = server_->listen(QHostAddress::LocalHost, 0);
        // listen returns an optional error text; no value means it is listening.
        ASSERT_FALSE(error) << error->toStdString();
        origin_ = server_->origin();
    }

    QString logDir() const { return QString::fromStdString(logs_.path()); }

    // Paths are appended to origin_ as they are, so each must begin with a slash.
    Fetched send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                 const Headers& headers = {}) {
        return devservice_test::fetch(network_, method, origin_ + path, body, headers);
    }

    struct Session {
        QString token;
        QString id;
        // Every authenticated case carries its token in this Authorization header form.
        Headers bearer() const { return {{"Authorization", "Bearer " + token.toLatin1()}}; }
    };

    // Signs in through the real endpoint and checks for JSON code 200 with a token and a session
    // id. These checks are EXPECTs, so a failed sign-in still returns an empty Session and later
    // requests go out without a valid token.
    Session signIn(const QString& username, const QString& password = kPassword) {
        const auto json = send("POST", "/api/v1/auth/login", loginBody(username, password)).json();
        EXPECT_EQ(valueAt(json, "/code"), QJsonValue(200)) << username.toStdString();
        Session session{valueAt(json, "/data/access_token").toString(),
                        valueAt(json, "/data/session_id").toString()};
        EXPECT_FALSE(session.token.isEmpty() || session.id.isEmpty()) << username.toStdString();
        return session;
    }

    // Pairs the session's own id in the body with its token; the "another session" case sends a
    // different id and expects code 404.
    Fetched heartbeat(const Session& session) {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"session_id", session.id}, {"device_info", "linux/test"}})
                .toJson();
        return send("POST", "/api/v1/vpn/heartbeat", body, session.bearer());
    }

    // Members are destroyed in reverse order. So network_ goes first, then server_, then the
    // service_ the server was built on, and the log directory goes last.
    testsupport::TempDir logs_;
    std::optional<DevService> service_;
    std::optional<DevServer> server_;
    QNetworkAccessManager network_;  // after the server: gone before it
    QStringList logLines_;
    QString origin_;
};

// Each case is one request and one expected value. Sign-in and the other JSON endpoints report
// most refusals as HTTP 200 with an error code in the body. Missing or unknown tokens, bad bodies,
// unknown paths and wrong methods get matching HTTP statuses instead.
TEST_F(DevServiceHttp, AnswersAsTheClientExpects) {
    const QByteArray upload = R"({"username": "x", "log": "text"})";
    const struct {
        const char* name;
        const char* account;  // signs in first and sends its token; null: anonymous
        QByteArray method;
        QString path;
        QByteArray body;
        Headers headers;
        int status;
        QString pointer;      // JSON pointer into the answer; empty: look into the raw body
        QJsonValue expected;  // "{origin}" in a text stands for the server's address
    } cases[] = {
        {"probe answers the default descriptor bare",
         nullptr,
         "GET",
         "/api/v1/li/info",
         {},
         {},
         200,
         "/service_name",
         "Test Service"},
        {"own paths become addresses",
         nullptr,
         "GET",
         "/api/v1/li/info",
         {},
         {},
         200,
         "/service_url",
         "{origin}/pages/service.html"},
        {"whitelist entries too",
         nullptr,
         "GET",
         "/api/v1/li/info",
         {},
         {},
         200,
         "/web_whitelist",
         QJsonArray{"{origin}/pages/", "https://elsewhere.example/"}},
        {"X-Li-Domain names a backup domain",
         nullptr,
         "GET",
         "/api/v1/li/info",
         {},
         {{"X-Li-Domain", "https://second-backup.test/"}},
         200,
         "/service_name",
         "Second Service"},
        {"Host names a service",
         nullptr,
         "GET",
         "/api/v1/li/info",
         {},
         {{"Host", "second.test"}},
         200,
         "/service_name",
         "Second Service"},
        {"unknown X-Li-Domain falls back",
         nullptr,
         "GET",
         "/api/v1/li/info",
         {},
         {{"X-Li-Domain", "nowhere.test"}},
         200,
         "/service_name",
         "Test Service"},
        {"refresh with a token",
         "alice",
         "GET",
         "/api/v1/li/info",
         {},
         {{"X-Li-Domain", "second.test"}},
         200,
         "/service_name",
         "Second Service"},
        {"refresh with an unknown token",
         nullptr,
         "GET",
         "/api/v1/li/info",
         {},
         {{"Authorization", "Bearer forged"}},
         401,
         "/code",
         401},

        {"sign-in",
         nullptr,
         "POST",
         "/api/v1/auth/login",
         loginBody("alice", kPassword),
         {},
         200,
         "/data/expire",
         86400},
        {"wrong password",
         nullptr,
         "POST",
         "/api/v1/auth/login",
         loginBody("alice", "alice"),
         {},
         200,
         "/code",
         401},
        {"unknown user",
         nullptr,
         "POST",
         "/api/v1/auth/login",
         loginBody("zed", kPassword),
         {},
         200,
         "/code",
         401},
        {"wrong-credentials switch",
         nullptr,
         "POST",
         "/api/v1/auth/login",
         loginBody("mallory", kPassword),
         {},
         200,
         "/code",
         401},
        {"disabled service",
         nullptr,
         "POST",
         "/api/v1/auth/login",
         loginBody("dora", kPassword),
         {},
         200,
         "/msg",
         "service disabled"},
        {"service the account may not use",
         nullptr,
         "POST",
         "/api/v1/auth/login",
         loginBody("sam", kPassword),
         {{"X-Li-Domain", "main.test"}},
         200,
         "/code",
         403},
        {"forced sign-in error",
         nullptr,
         "POST",
         "/api/v1/auth/login",
         loginBody("cora", kPassword),
         {},
         200,
         "/code",
         1002},
        {"sign-in body not JSON",
         nullptr,
         "POST",
         "/api/v1/auth/login",
         "username=alice",
         {},
         400,
         "/code",
         400},

        {"user configuration without token",
         nullptr,
         "GET",
         "/api/v1/user/config",
         {},
         {},
         401,
         "/code",
         401},
        {"user configuration",
         "alice",
         "GET",
         "/api/v1/user/config",
         {},
         {},
         200,
         "/data/wireguard/ipaddress",
         "10.66.0.2/32"},
        {"forced route table address",
         "alice",
         "GET",
         "/api/v1/user/config",
         {},
         {},
         200,
         "/data/forced_route_table_url",
         "{origin}/routes.json"},
        {"forced configuration error",
         "carl",
         "GET",
         "/api/v1/user/config",
         {},
         {},
         200,
         "/code",
         500},

        {"network configuration without token",
         nullptr,
         "GET",
         "/api/v1/vpn/network-config",
         {},
         {},
         401,
         "/code",
         401},
        {"network configuration nodes of the service",
         "alice",
         "GET",
         "/api/v1/vpn/network-config",
         {},
         {},
         200,
         "/data/nodes/1/port",
         51820},
        {"network configuration route table address",
         "alice",
         "GET",
         "/api/v1/vpn/network-config",
         {},
         {},
         200,
         "/data/routes",
         "{origin}/routes.json"},
        {"network configuration of another service",
         "sam",
         "GET",
         "/api/v1/vpn/network-config",
         {},
         {},
         200,
         "/data/nodes",
         QJsonArray{}},
        {"forced network configuration error",
         "carl",
         "GET",
         "/api/v1/vpn/network-config",
         {},
         {},
         200,
         "/msg",
         "network config down"},

        {"route table", nullptr, "GET", "/routes.json", {}, {}, 200, "/1", "10.98.0.0/16"},
        {"service page",
         nullptr,
         "GET",
         "/pages/service.html?username=alice&token=t",
         {},
         {},
         200,
         "",
         "service page"},
        {"connectivity probe", nullptr, "GET", "/generate_204", {}, {}, 204, "", ""},

        {"update available",
         nullptr,
         "GET",
         "/api/v1/client/version/check?version=0.1.0&apps_type=linux",
         {},
         {},
         200,
         "/data/latest_version",
         "0.2.0"},
        {"update download address",
         nullptr,
         "GET",
         "/api/v1/client/version/check?version=0.1.0&apps_type=macos",
         {},
         {},
         200,
         "/data/download_url",
         "{origin}/download"},
        {"up to date",
         nullptr,
         "GET",
         "/api/v1/client/version/check?version=0.2.0&apps_type=linux",
         {},
         {},
         200,
         "/code",
         400},
        {"version missing",
         nullptr,
         "GET",
         "/api/v1/client/version/check",
         {},
         {},
         400,
         "/code",
         400},

        {"heartbeat of another session",
         "alice",
         "POST",
         "/api/v1/vpn/heartbeat",
         R"({"session_id": "not-mine", "device_info": "linux/test"})",
         {},
         200,
         "/code",
         404},
        {"log upload without token",
         nullptr,
         "POST",
         "/api/v1/client/log/upload",
         upload,
         {},
         401,
         "/code",
         401},
        {"log upload answered not found",
         "lena",
         "POST",
         "/api/v1/client/log/upload",
         upload,
         {},
         404,
         "",
         "not found"},
        {"log upload failing",
         "fay",
         "POST",
         "/api/v1/client/log/upload",
         upload,
         {},
         500,
         "/code",
         500},

        {"unknown path", nullptr, "GET", "/api/v1/nothing", {}, {}, 404, "/code", 404},
        {"wrong method", nullptr, "GET", "/api/v1/auth/login", {}, {}, 405, "/code", 405},
    };

    // All cases run in order against one service, so sessions created by earlier cases stay in its
    // state for later ones.
    for (const auto& c : cases) {
        Headers headers = c.headers;
        // Each account case signs in afresh, creating a new session; its bearer header is added
        // after the case's own headers.
        if (c.account) headers += signIn(c.account).bearer();
        const Fetched answer = send(c.method, c.path, c.body, headers);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.toStdString();
        // With no pointer, the raw body must contain the expected text, and "{origin}" is not
        // filled in there. An empty expected text, as for /generate_204, always matches, so only
        // the status is really checked.
        if (c.pointer.isEmpty()) {
            EXPECT_TRUE(answer.body.contains(c.expected.toString().toUtf8()))
                << c.name << ": " << answer.body.toStdString();
        } else {
            // The origin is filled into expected texts; an absent path gives Undefined, which
            // matches none of the expected values.
            EXPECT_EQ(valueAt(answer.json(), c.pointer), withOrigin(c.expected, origin_))
                << c.name << ": " << answer.body.toStdString();
        }
    }
}

// Each account's heartbeat plan, as the cases read the world: nora notifies on her second beat
// ("after": 1), and una answers 503 on her third ("after": 2). lily repeats li_update every time.
// fred forces one disconnect and then confirms.
TEST_F(DevServiceHttp, HeartbeatsFollowTheAccountsPlan) {
    const struct {
        const char* account;
        std::vector<const char*> actions;  // per heartbeat; "503" for an HTTP 503 answer
    } cases[] = {
        {"alice", {"confirm", "confirm"}},
        {"nora", {"confirm", "notify", "confirm"}},
        {"fred", {"force_disconnect", "confirm"}},
        {"lily", {"li_update", "li_update"}},
        {"una", {"confirm", "confirm", "503", "confirm"}},
    };
    for (const auto& c : cases) {
        // Each sign-in starts the plan from its first beat, which the later nora check also relies
        // on.
        const Session session = signIn(c.account);
        for (size_t i = 0; i < c.actions.size(); ++i) {
            const Fetched answer = heartbeat(session);
            const std::string where = std::string(c.account) + " #" + std::to_string(i + 1);
            // The 503 beat is checked by HTTP status alone, with no JSON checks.
            if (c.actions[i] == std::string("503")) {
                EXPECT_EQ(answer.status, 503) << where;
                continue;
            }
            const auto json = answer.json();
            EXPECT_EQ(valueAt(json, "/code"), QJsonValue(200)) << where;
            EXPECT_EQ(valueAt(json, "/data/action"), QJsonValue(c.actions[i])) << where;
            // The force_disconnect flag must be true exactly when the action is force_disconnect,
            // and false otherwise.
            const bool forced = c.actions[i] == std::string("force_disconnect");
            EXPECT_EQ(valueAt(json, "/data/force_disconnect"), QJsonValue(forced)) << where;
        }
    }

    // A new nora session: the first beat confirms and the second carries the notification, whose
    // own path comes back on the server's origin.
    const Session nora = signIn("nora");
    heartbeat(nora);
    const auto notified = heartbeat(nora).json();
    EXPECT_EQ(valueAt(notified, "/data/notification/text"), QJsonValue("hello"));
    EXPECT_EQ(valueAt(notified, "/data/notification/url"),
              QJsonValue(origin_ + "/pages/service.html"));
}

// Two sign-ins of one account must give distinct tokens and session ids, and the first token must
// still work after the second sign-in.
TEST_F(DevServiceHttp, EachSignInHasItsOwnTokenAndSession) {
    const Session first = signIn("alice");
    const Session second = signIn("alice");
    EXPECT_NE(first.token, second.token);
    EXPECT_NE(first.id, second.id);
    for (const Session& session : {first, second}) {
        EXPECT_EQ(send("GET", "/api/v1/user/config", {}, session.bearer()).status, 200);
    }
}

// Uploads two logs, one with non-ASCII text. Expects exactly two files carrying the account name
// in the log directory, whose contents equal the uploads byte for byte after UTF-8 decoding.
TEST_F(DevServiceHttp, EachUploadedLogIsKeptInItsOwnFile) {
    const Session session = signIn("alice");
    const QStringList logs = {"=== Talvoren 日志 ===\n用户: alice\n", "second upload\n"};
    for (const auto& log : logs) {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"username", "alice"}, {"log", log}}).toJson();
        const auto answer = send("POST", "/api/v1/client/log/upload", body, session.bearer());
        EXPECT_EQ(valueAt(answer.json(), "/code"), QJsonValue(200)) << answer.body.toStdString();
    }

    const QDir dir(logDir());
    // Files are matched by the account name between dashes; their name order does not matter,
    // since contents are compared after sorting.
    const QStringList files = dir.entryList({"*-alice-*.log"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), logs.size());
    QStringList stored;
    for (const auto& name : files) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        stored << QString::fromUtf8(file.readAll());
    }
    // Sorting both lists makes the comparison independent of which upload landed in which file.
    stored.sort();
    QStringList expected = logs;
    expected.sort();
    EXPECT_EQ(stored, expected);
}

// The fixture logs one line per request, so a sign-in and a page fetch must give exactly two
// lines. Each shows method, path and status, and none holds the password or the token.
TEST_F(DevServiceHttp, RequestLogHasOneLinePerRequestAndNoSecrets) {
    const Session session = signIn("alice");
    // The token goes into the query string so the checks below prove the log leaves it out.
    send("GET", "/pages/service.html?username=alice&token=" + session.token);

    // ASSERT stops the test before the lines are indexed when the count is wrong.
    ASSERT_EQ(logLines_.size(), 2);
    EXPECT_TRUE(logLines_[0].contains("POST /api/v1/auth/login -> 200"))
        << logLines_[0].toStdString();
    // The logged path has no query string: the line shows the bare path followed directly by the
    // status.
    EXPECT_TRUE(logLines_[1].contains("GET /pages/service.html -> 200"))
        << logLines_[1].toStdString();
    for (const auto& line : logLines_) {
        EXPECT_FALSE(line.contains(kPassword) || line.contains(session.token))
            << line.toStdString();
    }
}

}  // namespace
