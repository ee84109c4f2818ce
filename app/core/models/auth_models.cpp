/*
 * Reads and writes the JSON forms of saved service entries, nodes and the per-service info reply.
 * ServiceEntry round-trips through toJson() and fromJson(); its reader throws json::FormatError on
 * a wrongly typed field but treats missing or null fields as empty or unset. LiInfo::fromJson()
 * builds its node list by handing each object in "nodes" to LiNode::fromJson(). Both of those
 * readers fill absent fields with fallbacks, such as port 443 and a heartbeat interval of 30. The
 * copyWith() methods return altered copies and leave the original untouched.
 */
#include "core/models/auth_models.h"

#include <QJsonArray>
#include <algorithm>

#include "core/models/json_rules.h"

namespace talvoren {

namespace {

// A missing or null text reads as empty; any other non-text type is an error.
QString requiredText(const QJsonObject& object, const QString& key) {
    // QJsonObject::value() gives Undefined for a missing key, so the next check covers both an
    // absent key and an explicit null.
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isString()) {
        // The message names the key: a number stored under "username" yields "username" must be
        // text.
        throw json::FormatError(QStringLiteral("\"%1\" must be text").arg(key).toStdString());
    }
    return value.toString();
}

// Only a non-text value throws. Text that Qt cannot parse, even after the fraction cut below,
// gives nullopt, so a bad timestamp loses only the time and not the whole entry.
std::optional<QDateTime> lenientDateTime(const QJsonValue& value) {
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) throw json::FormatError("\"lastConnected\" must be text");
    const QString text = value.toString().trimmed();
    // Tries the millisecond form first, then the plain ISO form for timestamps that have no
    // fraction.
    for (auto format : {Qt::ISODateWithMs, Qt::ISODate}) {
        auto parsed = QDateTime::fromString(text, format);
        if (parsed.isValid()) return parsed;
    }
    // Microseconds (six fraction digits) are more than Qt reads: keep the milliseconds.
    if (auto dot = text.indexOf(QLatin1Char('.')); dot > 0 && text.size() > dot + 4) {
        // With the dot at index d, left(d + 4) keeps the dot and three digits, so a fraction of
        // 123456 becomes 123. This runs only when more than three characters follow the dot, and
        // anything after those three digits, a zone suffix included, is dropped too.
        auto parsed = QDateTime::fromString(text.left(dot + 4), Qt::ISODateWithMs);
        if (parsed.isValid()) return parsed;
    }
    return std::nullopt;
}

VpnProtocol protocolOf(const QJsonValue& value) {
    // Matching ignores case, so "WireGuard" gives Wireguard. An absent value, one textForm()
    // yields nothing for, or any other word gives Auto.
    const QString word = json::textForm(value).value_or(QString()).toLower();
    if (word == QLatin1String("wireguard")) return VpnProtocol::Wireguard;
    if (word == QLatin1String("ssl")) return VpnProtocol::Ssl;
    return VpnProtocol::Auto;
}

// The first WireGuard identity under "userinfo", when the node carries one.
std::optional<QJsonObject> nestedWireGuard(const QJsonObject& node) {
    const auto userinfo = node.value(QStringLiteral("userinfo"));
    if (!userinfo.isObject()) return std::nullopt;
    const auto wireguard = userinfo.toObject().value(QStringLiteral("wireguard"));
    if (!wireguard.isArray() || wireguard.toArray().isEmpty()) return std::nullopt;
    // Any break in the userinfo, wireguard, first-element chain returns nullopt; a non-object
    // first element is not skipped in favour of a later one.
    const auto first = wireguard.toArray().first();
    if (!first.isObject()) return std::nullopt;
    return first.toObject();
}

}  // namespace

// No zone offset is written, so the text is local wall time. fromJson() reads it back as local
// time, which keeps the same instant only while the machine's time zone stays the same.
QString localDateTimeText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QJsonObject ServiceEntry::toJson() const {
    // An unset lastConnected is written as JSON null, which fromJson() turns back into nullopt.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("liUrl"), liUrl},
            {QStringLiteral("username"), username},
            {QStringLiteral("serverName"), serverName},
            {QStringLiteral("lastConnected"), lastConnected ? QJsonValue(localDateTimeText(*lastConnected)) : QJsonValue()},
            {QStringLiteral("isActive"), isActive}};
}

// The text fields and the timestamp may be missing, but a present field of the wrong type throws
// json::FormatError and no entry is returned.
ServiceEntry ServiceEntry::fromJson(const QJsonObject& object) {
    ServiceEntry entry;
    entry.id = requiredText(object, QStringLiteral("id"));
    entry.liUrl = requiredText(object, QStringLiteral("liUrl"));
    entry.username = requiredText(object, QStringLiteral("username"));
    entry.serverName = requiredText(object, QStringLiteral("serverName"));
    entry.lastConnected = lenientDateTime(object.value(QStringLiteral("lastConnected")));
    const auto active = object.value(QStringLiteral("isActive"));
    // A missing or null isActive keeps the member's default value instead of forcing false.
    if (!active.isUndefined() && !active.isNull()) {
        if (!active.isBool()) throw json::FormatError("\"isActive\" must be a boolean");
        entry.isActive = active.toBool();
    }
    return entry;
}

// A nullopt argument leaves its field as it was. The name argument replaces username, not
// serverName.
ServiceEntry ServiceEntry::copyWith(std::optional<bool> active, std::optional<QString> name) const {
    ServiceEntry copy = *this;
    if (active) copy.isActive = *active;
    if (name) copy.username = *name;
    return copy;
}

LiNode LiNode::fromJson(const QJsonObject& object) {
    LiNode node;
    // A missing id falls back to 0, so several nodes without an id all share id 0.
    node.id = json::numberOrAbsent(object, QStringLiteral("id")).value_or(0);
    node.name = json::textOr(object, QStringLiteral("name"));
    node.url = json::textOr(object, QStringLiteral("url"));
    node.protocol = protocolOf(object.value(QStringLiteral("protocol")));
    // The port defaults to 443 when absent and is then narrowed from qint64 to int.
    node.port = static_cast<int>(json::integerOr(object.value(QStringLiteral("port")), 443));
    // "public_key" wins when present; "server_public_key" is read only as the fallback.
    node.serverPublicKey = json::optionalText(object, QStringLiteral("public_key"))
                               .value_or(json::textOr(object, QStringLiteral("server_public_key")));
    // "dns" stands in only when "dns_servers" is missing or null; an empty list is a list.
    node.dnsServers = json::stringList(json::present(object, QStringLiteral("dns_servers"))
                                           ? object.value(QStringLiteral("dns_servers"))
                                           : object.value(QStringLiteral("dns")));
    node.doh = json::stringList(object.value(QStringLiteral("doh")));
    // A nested identity wins outright. If userinfo.wireguard[0] has only privatekey,
    // clientIpAddress comes from its missing ipaddress, not from the flat client_ip_address.
    if (auto identity = nestedWireGuard(object)) {
        node.clientPrivateKey = json::textOr(*identity, QStringLiteral("privatekey"));
        node.clientIpAddress = json::textOr(*identity, QStringLiteral("ipaddress"));
    } else {
        node.clientPrivateKey = json::textOr(object, QStringLiteral("client_private_key"));
        node.clientIpAddress = json::textOr(object, QStringLiteral("client_ip_address"));
    }
    return node;
}

// Replaces both client fields together; every other field, including the server key and the port,
// is copied unchanged.
LiNode LiNode::copyWith(const QString& ipAddress, const QString& privateKey) const {
    LiNode copy = *this;
    copy.clientIpAddress = ipAddress;
    copy.clientPrivateKey = privateKey;
    return copy;
}

LiInfo LiInfo::fromJson(const QString& liUrl, const QJsonObject& object) {
    LiInfo info;
    info.liUrl = liUrl;
    // The name falls back from service_name to server_name and then to the URL the info was
    // fetched from.
    info.name = json::optionalText(object, QStringLiteral("service_name"))
                    .value_or(json::optionalText(object, QStringLiteral("server_name")).value_or(liUrl));
    info.licenseKey = json::textOr(object, QStringLiteral("license_key"));
    const auto nodes = object.value(QStringLiteral("nodes"));
    // Missing or null "nodes" leaves the list empty. A non-array throws, while non-object items
    // inside the array are skipped without an error.
    if (!nodes.isUndefined() && !nodes.isNull()) {
        if (!nodes.isArray()) throw json::FormatError("\"nodes\" must be an array");
        for (const auto& item : nodes.toArray()) {
            if (item.isObject()) info.nodes.append(LiNode::fromJson(item.toObject()));
        }
    }
    // A missing value gives 30; 10 is raised to 30 and 7200 is cut to 3600, so the value always
    // lies between 30 and 3600 before the int cast.
    info.heartbeatInterval = static_cast<int>(
        std::clamp<qint64>(json::integerOr(object.value(QStringLiteral("heartbeat_interval")), 30), 30, 3600));
    info.webWhitelist = json::stringList(object.value(QStringLiteral("web_whitelist")));
    info.backupDomains = json::stringList(object.value(QStringLiteral("backup_domains")));
    info.routeTableUrl = json::optionalText(object, QStringLiteral("route_table_url"));
    info.customServiceUrl = json::optionalText(object, QStringLiteral("custom_service_url"));
    info.morvicUrl = json::optionalText(object, QStringLiteral("morvic_url"));
    info.serviceUrl = json::optionalText(object, QStringLiteral("service_url"));
    info.aboutDescription = json::optionalText(object, QStringLiteral("about_description"));
    info.aboutTeam = json::optionalText(object, QStringLiteral("about_team"));
    info.aboutEmail = json::optionalText(object, QStringLiteral("about_email"));
    info.aboutWebsite = json::optionalText(object, QStringLiteral("about_website"));
    return info;
}

// A prefix test on the raw URL. Empty prefixes are skipped because every string starts with the
// empty string, and an empty whitelist matches nothing.
bool LiInfo::isUrlInWhitelist(const QString& url) const {
    return std::any_of(webWhitelist.begin(), webWhitelist.end(), [&url](const QString& prefix) {
        return !prefix.isEmpty() && url.startsWith(prefix);
    });
}

// Gives nullopt for a non-object value or when both fields are empty; a config with just one of
// the two fields is still returned.
std::optional<WireGuardUserConfig> WireGuardUserConfig::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const auto object = value.toObject();
    WireGuardUserConfig config{json::textOr(object, QStringLiteral("privatekey")),
                               json::textOr(object, QStringLiteral("ipaddress"))};
    if (config.privatekey.isEmpty() && config.ipaddress.isEmpty()) return std::nullopt;
    return config;
}

}  // namespace talvoren
