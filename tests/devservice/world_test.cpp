// The world file reader, service lookup by address and the command line, without sockets.
#include "world.h"
#include "options.h"

#include "qt_print.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

using namespace talvoren::devservice;

namespace {

// Reads the sample world as raw JSON, bypassing the loader, so tests can reach keys as written,
// such as demo_keys. A file that fails to open or parse gives an empty object.
QJsonObject sampleWorldJson() {
    QFile file(TALVOREN_SAMPLE_WORLD);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.errorString().toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Derives a WireGuard public key by piping the private key to "wg pubkey". The wg tool must be on
// PATH; if it does not run, the test fails and an empty key comes back.
QString wgPublicKey(const QString& privateKey) {
    QProcess wg;
    wg.start("wg", {"pubkey"});
    // The key is sent with a trailing newline. Closing the write channel ends wg's input, so it
    // can answer.
    wg.write(privateKey.toLatin1() + "\n");
    wg.closeWriteChannel();
    EXPECT_TRUE(wg.waitForFinished()) << "wg pubkey did not run (wireguard-tools missing?)";
    // The trim removes the newline that wg prints after the key.
    return QString::fromLatin1(wg.readAllStandardOutput()).trimmed();
}

}  // namespace

// Loads the sample through the real loader and checks the values the demo relies on: the default
// service, alice's credentials and tunnel address, the two nodes, and the routes and DNS.
TEST(DevServiceWorld, SampleWorldIsTheDemo) {
    const auto load = loadWorldFile(TALVOREN_SAMPLE_WORLD);
    ASSERT_TRUE(load.world) << load.error.toStdString();
    const World& world = *load.world;

    // The node list below is read from this descriptor of the default service.
    const QJsonObject demo = world.defaultServiceEntry().descriptor;
    EXPECT_EQ(world.defaultService, "demo");
    EXPECT_EQ(demo["service_name"].toString(), "Talvoren Demo");
    const Account* alice = world.account("alice");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->password, "wonderland");
    EXPECT_EQ(alice->userConfig["wireguard"]["ipaddress"].toString(), "10.66.0.2/32");

    struct Node {
        const char* protocol;
        int port;
    };
    // Order matters: node 0 is ssl on 443 and node 1 is wireguard on 51820, both at the same
    // address.
    const Node expected[] = {{"ssl", 443}, {"wireguard", 51820}};
    const QJsonArray nodes = demo["nodes"].toArray();
    ASSERT_EQ(nodes.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(nodes[i]["protocol"].toString(), expected[i].protocol);
        EXPECT_EQ(nodes[i]["url"].toString(), "10.77.0.1");
        EXPECT_EQ(nodes[i]["port"].toInt(), expected[i].port);
    }
    // The one /24 route must appear in both networkConfig and the separate routeTable.
    EXPECT_EQ(world.networkConfig["routes"].toArray(), QJsonArray{"10.99.0.0/24"});
    EXPECT_EQ(world.networkConfig["dns_servers"].toArray(), QJsonArray{"10.88.0.53"});
    ASSERT_TRUE(world.routeTable);
    EXPECT_EQ(world.routeTable->routes, QStringList{"10.99.0.0/24"});
}

// The demo gateway is configured from demo_keys while the app gets the node's key and the
// account's key: both sides must hold the two halves of the same pairs.
TEST(DevServiceWorld, SampleWireGuardKeysMatchTheirPairs) {
    // Reads the raw JSON because demo_keys is checked here only as text.
    const QJsonObject world = sampleWorldJson();
    const QJsonObject keys = world["demo_keys"].toObject();
    // The WireGuard node is taken as index 1 and alice as account 0, the order the previous test
    // checks.
    const QJsonObject wireguardNode = world["services"]["demo"]["nodes"][1].toObject();
    const QJsonObject alice = world["accounts"][0].toObject();

    // Each private key must derive its stated public key, so both halves of each pair belong
    // together.
    EXPECT_EQ(wgPublicKey(keys["gateway_private_key"].toString()),
              keys["gateway_public_key"].toString());
    EXPECT_EQ(wgPublicKey(keys["client_private_key"].toString()),
              keys["client_public_key"].toString());
    // The node must publish the gateway's public key, and alice's config must hold the client's
    // private key.
    EXPECT_EQ(wireguardNode["public_key"].toString(), keys["gateway_public_key"].toString());
    EXPECT_EQ(alice["user_config"]["wireguard"]["privatekey"].toString(),
              keys["client_private_key"].toString());
}

// Each case is a world text that parseWorld must refuse, with a fragment its error must contain.
// The fragments show that errors begin with a dotted path such as accounts[0].heartbeat.action.
TEST(DevServiceWorld, MistakesAreNamedWithTheirPlace) {
    const QByteArray one = R"("services": {"demo": {}})";
    // Builds a world with one empty "demo" service and one account "a"/"p", splicing extra keys
    // into that account. For example, withAccount(R"("log_upload": "drop")") gives {"services":
    // {"demo": {}}, "accounts": [{"username": "a", "password": "p", "log_upload": "drop"}]}.
    const auto withAccount = [&](const QByteArray& account) {
        return "{" + one + R"(, "accounts": [{"username": "a", "password": "p", )" + account +
               "}]}";
    };
    const struct {
        const char* name;
        QByteArray json;
        const char* error;
    } cases[] = {
        {"not JSON", "{", "not JSON"},
        {"not an object", "[]", "must be a JSON object"},
        {"no services", "{}", "services: must be an object"},
        {"misspelt top-level key", "{" + one + R"(, "acounts": []})", "unknown key \"acounts\""},
        {"unknown service of an account", withAccount(R"("services": ["nowhere"])"),
         "accounts[0].services: no service \"nowhere\""},
        {"misspelt switch", withAccount(R"("reject_logn": true)"),
         "accounts[0]: unknown key \"reject_logn\""},
        {"switch of the wrong type", withAccount(R"("service_disabled": "yes")"),
         "accounts[0].service_disabled: must be true or false"},
        {"unknown heartbeat action", withAccount(R"("heartbeat": {"action": "explode"})"),
         "accounts[0].heartbeat.action: unknown value \"explode\""},
        {"notification without notify",
         withAccount(R"("heartbeat": {"action": "confirm", "notification": {}})"),
         "only goes with the action \"notify\""},
        {"envelope error of 200", withAccount(R"("login_error": {"code": 200, "msg": "x"})"),
         "accounts[0].login_error.code: 200 is success"},
        {"unknown log upload mode", withAccount(R"("log_upload": "drop")"),
         "accounts[0].log_upload: unknown value \"drop\""},
        {"same username twice", "{" + one + R"(, "accounts": [{"username": "a", "password": "p"},
                                        {"username": "a", "password": "q"}]})",
         "accounts[1].username: \"a\" appears twice"},
        {"route table on an API path",
         "{" + one + R"(, "route_table": {"path": "/api/v1/auth/login", "routes": []}})",
         "route_table.path: \"/api/v1/auth/login\" is an API path"},
        {"update without a version", "{" + one + R"(, "update": {"download_url": "x"}})",
         "update.latest_version: must be a string"},
        {"several services, no default", R"({"services": {"a": {}, "b": {}}})",
         "default_service: is required"},
        {"page path without slash", "{" + one + R"(, "pages": {"x.html": "<p>"}})",
         "pages.x.html: must begin with \"/\""},
    };
    // A refused world comes back empty, and its error is matched by substring.
    for (const auto& c : cases) {
        const auto load = parseWorld(c.json);
        EXPECT_FALSE(load.world) << c.name;
        EXPECT_TRUE(load.error.contains(QLatin1String(c.error)))
            << c.name << ": " << load.error.toStdString();
    }
}

// One service is keyed by a bare name with a list of backup domains, the other by host:port with a
// single backup domain given as a string; both forms must load.
TEST(DevServiceWorld, AddressesFindTheirService) {
    const auto load = parseWorld(R"({"default_service": "demo", "services": {
        "demo": {"backup_domains": ["demo-backup.example"]},
        "other.example:8443": {"backup_domains": "other-backup.example"}}})");
    ASSERT_TRUE(load.world) << load.error.toStdString();
    const struct {
        const char* address;
        const char* service;  // empty: none
    } cases[] = {
        {"demo", "demo"},
        {" HTTPS://Demo/ ", "demo"},
        {"demo:8600", "demo"},
        {"http://demo-backup.example/some/path", "demo"},
        {"other.example:8443", "other.example:8443"},
        {"https://other.example", "other.example:8443"},
        {"other-backup.example", "other.example:8443"},
        {"other.example:9000", ""},
        {"unknown.example", ""},
        {"", ""},
    };
    // A null result maps to "", so the no-match cases compare equal. The cases show that
    // surrounding spaces, scheme, letter case, trailing slash and path are ignored. A port is
    // ignored for a key without one (demo:8600 finds demo) but must match a key with one
    // (other.example:9000 finds nothing), while a URL with no port still finds other.example:8443.
    for (const auto& c : cases) {
        const Service* found = load.world->serviceForAddress(c.address);
        EXPECT_EQ(found ? found->key.toStdString() : "", c.service) << c.address;
    }
}

TEST(DevServiceOptions, CommandLines) {
    const struct {
        const char* name;
        QStringList arguments;
        const char* error;  // empty: accepted
        const char* host;
        quint16 port;
    } cases[] = {
        {"defaults", {}, "", "127.0.0.1", 8600},
        {"IPv4 listen", {"--listen", "0.0.0.0:9000"}, "", "0.0.0.0", 9000},
        {"IPv6 listen inline", {"--listen=[::1]:0"}, "", "::1", 0},
        {"localhost", {"--listen", "localhost:8601"}, "", "127.0.0.1", 8601},
        {"port only", {"--listen", "8600"}, "wants HOST:PORT", "", 0},
        {"port too big", {"--listen", "127.0.0.1:70000"}, "wants HOST:PORT", "", 0},
        {"host name", {"--listen", "example.com:80"}, "is not an IP address", "", 0},
        {"unknown argument", {"--verbose"}, "unknown argument \"--verbose\"", "", 0},
        {"missing value", {"--world"}, "--world needs a value", "", 0},
        {"certificate without key", {"--https-cert", "c.pem"}, "go together", "", 0},
    };
    for (const auto& c : cases) {
        const auto parse = parseOptions(c.arguments);
        // The error field's first character tests for an empty string, which marks a case that
        // must be accepted.
        if (*c.error) {
            EXPECT_FALSE(parse.options) << c.name;
            EXPECT_TRUE(parse.error.contains(QLatin1String(c.error)))
                << c.name << ": " << parse.error.toStdString();
            continue;
        }
        ASSERT_TRUE(parse.options) << c.name << ": " << parse.error.toStdString();
        EXPECT_EQ(parse.options->host.toString().toStdString(), c.host) << c.name;
        EXPECT_EQ(parse.options->port, c.port) << c.name;
    }

    // Values given separately and as --name=value both parse, and --help is recorded as a flag
    // alongside the other options.
    const auto files = parseOptions({"--world", "w.json", "--log-dir=/tmp/logs", "--https-cert",
                                     "c.pem", "--https-key", "k.pem", "--help"});
    ASSERT_TRUE(files.options) << files.error.toStdString();
    EXPECT_EQ(files.options->worldFile, "w.json");
    EXPECT_EQ(files.options->logDir, "/tmp/logs");
    EXPECT_EQ(files.options->httpsCertificate, "c.pem");
    EXPECT_EQ(files.options->httpsKey, "k.pem");
    EXPECT_TRUE(files.options->help);
}

// sampleWorldFile is given the program's directory. With no file present it returns an empty
// string, then it finds the copy under share/talvoren beside bin. Once a copy sits in bin itself,
// that copy is preferred.
TEST(DevServiceOptions, SampleWorldBesideTheProgramThenInstalled) {
    testsupport::TempDir root;
    const QDir dir(QString::fromStdString(root.path()));
    ASSERT_TRUE(dir.mkpath("bin") && dir.mkpath("share/talvoren"));
    const QString bin = dir.filePath("bin");
    EXPECT_EQ(sampleWorldFile(bin), "");

    root.write("share/talvoren/sample-world.json", "{}");
    EXPECT_EQ(sampleWorldFile(bin), dir.filePath("share/talvoren/sample-world.json"));

    root.write("bin/sample-world.json", "{}");
    EXPECT_EQ(sampleWorldFile(bin), dir.filePath("bin/sample-world.json"));
}
