// The records' JSON rules.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "core/models/auth_models.h"
#include "core/models/json_rules.h"

namespace talvoren {
namespace {

QJsonObject parse(const char* text) { return QJsonDocument::fromJson(text).object(); }

// toJson writes six keys and the time without a zone, at millisecond precision. fromJson reads
// that text back into an equal entry, and an absent time is written as JSON null rather than left
// out.
TEST(ServiceEntry, RoundTripsWithTheLocalDateTimeForm) {
    ServiceEntry entry{"id-1", "demo.example", "alice", "Demo", QDateTime(QDate(2026, 12, 15), QTime(8, 30, 5, 42)), true};
    auto json = entry.toJson();
    EXPECT_EQ(json.keys().size(), 6);
    EXPECT_EQ(json.value("lastConnected").toString(), "2026-12-15T08:30:05.042");
    EXPECT_EQ(ServiceEntry::fromJson(json), entry);
    entry.lastConnected.reset();
    EXPECT_TRUE(entry.toJson().value("lastConnected").isNull());
}

// Reading is lenient about absent values: null or missing strings become empty, a missing flag is
// false, unparsable time text is dropped, and microsecond text keeps only milliseconds (042123
// reads as 42). A value of the wrong JSON type, such as a number for id, throws FormatError.
// copyWith replaces the flag and the username and keeps the id.
TEST(ServiceEntry, LenientReadingButWrongTypesFail) {
    auto loose = ServiceEntry::fromJson(parse(R"({"id":"a","liUrl":null,"lastConnected":"someday"})"));
    EXPECT_EQ(loose.liUrl, "");
    EXPECT_FALSE(loose.isActive);
    EXPECT_FALSE(loose.lastConnected);
    auto micro = ServiceEntry::fromJson(parse(R"({"id":"a","lastConnected":"2026-12-15T08:30:05.042123"})"));
    ASSERT_TRUE(micro.lastConnected);
    EXPECT_EQ(micro.lastConnected->time().msec(), 42);
    for (const char* bad : {R"({"id":5})", R"({"isActive":"yes"})", R"({"lastConnected":7})"}) {
        EXPECT_THROW(ServiceEntry::fromJson(parse(bad)), json::FormatError) << bad;
    }
    auto renamed = loose.copyWith(true, QString("bob"));
    EXPECT_TRUE(renamed.isActive);
    EXPECT_EQ(renamed.username, "bob");
    EXPECT_EQ(renamed.id, "a");
}

// The heartbeat interval is held within 30 to 3600 seconds: 5 rises to 30 and 7200 falls to 3600.
// Numeric text counts and a fraction is truncated (45.9 gives 45), while unparsable or missing
// values give 30.
TEST(LiInfo, FieldRules) {
    struct Case {
        const char* json;
        int interval;
    } intervals[] = {{R"({"heartbeat_interval":5})", 30},   {R"({"heartbeat_interval":"7200"})", 3600},
                     {R"({"heartbeat_interval":"soon"})", 30}, {R"({"heartbeat_interval":45.9})", 45},
                     {R"({})", 30}};
    for (const auto& c : intervals) EXPECT_EQ(LiInfo::fromJson("x", parse(c.json)).heartbeatInterval, c.interval) << c.json;

    // The name falls back to the domain passed in, and a numeric name is turned into text.
    EXPECT_EQ(LiInfo::fromJson("svc.example", parse("{}")).name, "svc.example");
    EXPECT_EQ(LiInfo::fromJson("x", parse(R"({"server_name":7})")).name, "7");
    // Node entries that are not objects are dropped, so three entries give two. A single whitelist
    // string becomes a one-item list, numbers in lists become text, and a nodes value that is an
    // object instead of an array throws.
    auto info = LiInfo::fromJson("x", parse(R"({"nodes":[{},5,{"id":2}],"web_whitelist":"https://a/",
        "backup_domains":["b1",2],"route_table_url":"/routes"})"));
    EXPECT_EQ(info.nodes.size(), 2);
    EXPECT_EQ(info.webWhitelist, QStringList{"https://a/"});
    EXPECT_EQ(info.backupDomains, (QStringList{"b1", "2"}));
    EXPECT_EQ(info.routeTableUrl, "/routes");
    EXPECT_FALSE(info.serviceUrl);
    EXPECT_THROW(LiInfo::fromJson("x", parse(R"({"nodes":{}})")), json::FormatError);
}

// The defaults are id 0, port 443 and protocol Auto.
TEST(LiNode, FieldRules) {
    auto plain = LiNode::fromJson(parse("{}"));
    EXPECT_EQ(plain.id, 0);
    EXPECT_EQ(plain.port, 443);
    EXPECT_EQ(plain.protocol, VpnProtocol::Auto);

    // id is truncated from a fraction and port may be numeric text. A single dns string becomes
    // the server list, and the first wireguard entry's key and address win over the flat
    // client_private_key.
    auto node = LiNode::fromJson(parse(R"({"id":3.7,"port":"8443","protocol":"WireGuard","dns":"10.0.0.53",
        "public_key":"PUB","userinfo":{"wireguard":[{"privatekey":"PRIV","ipaddress":"10.66.0.2"}]},
        "client_private_key":"FLAT"})"));
    EXPECT_EQ(node.id, 3);
    EXPECT_EQ(node.port, 8443);
    EXPECT_EQ(node.protocol, VpnProtocol::Wireguard);
    EXPECT_EQ(node.dnsServers, QStringList{"10.0.0.53"});
    EXPECT_EQ(node.serverPublicKey, "PUB");
    EXPECT_EQ(node.clientPrivateKey, "PRIV");
    EXPECT_EQ(node.clientIpAddress, "10.66.0.2");

    // A null port keeps 443, and an empty dns_servers array is used as it is instead of falling
    // back to dns. An empty wireguard list falls back to the flat key, address and public key
    // fields.
    auto fallback = LiNode::fromJson(parse(R"({"port":null,"dns_servers":[],"dns":"10.0.0.53",
        "userinfo":{"wireguard":[]},"client_private_key":"FLAT","client_ip_address":"10.9.0.2","server_public_key":"S"})"));
    EXPECT_EQ(fallback.port, 443);
    EXPECT_TRUE(fallback.dnsServers.isEmpty()) << "an empty dns_servers is used as it is";
    EXPECT_EQ(fallback.clientPrivateKey, "FLAT");
    EXPECT_EQ(fallback.clientIpAddress, "10.9.0.2");
    EXPECT_EQ(fallback.serverPublicKey, "S");
    EXPECT_THROW(LiNode::fromJson(parse(R"({"id":"7"})")), json::FormatError);
    EXPECT_EQ(node.copyWith("10.1.1.1", "K").clientIpAddress, "10.1.1.1");
}

// Matching is a plain string prefix, so the scheme must match too. Empty entries never match, even
// though every string starts with the empty string.
TEST(LiInfo, WhitelistIsAPlainPrefixMatch) {
    LiInfo info;
    info.webWhitelist = {"", "https://portal.example/"};
    EXPECT_TRUE(info.isUrlInWhitelist("https://portal.example/page"));
    EXPECT_FALSE(info.isUrlInWhitelist("http://portal.example/page"));
    info.webWhitelist = {""};
    EXPECT_FALSE(info.isUrlInWhitelist("anything"));
}

// Whole numbers lose their decimal point, booleans become words, and an undefined value gives
// nullopt. An empty string or an object gives an empty list, and a WireGuard config with an empty
// key and address gives nothing.
TEST(JsonRules, TextFormAndStringLists) {
    EXPECT_EQ(json::textForm(QJsonValue(5.0)), "5");
    EXPECT_EQ(json::textForm(QJsonValue(45.9)), "45.9");
    EXPECT_EQ(json::textForm(QJsonValue(true)), "true");
    EXPECT_FALSE(json::textForm(QJsonValue()));
    EXPECT_EQ(json::stringList(QJsonValue("")), QStringList{});
    EXPECT_EQ(json::stringList(QJsonValue(QJsonObject{})), QStringList{});
    EXPECT_EQ(json::stringList(QJsonArray{"a", 1}), (QStringList{"a", "1"}));
    auto wg = WireGuardUserConfig::fromJson(QJsonObject{{"privatekey", ""}, {"ipaddress", ""}});
    EXPECT_FALSE(wg);
}

}  // namespace
}  // namespace talvoren
