#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/models/vpn_status.h"

// The app's records. All are values: a change builds a new record and replaces the old one.
namespace talvoren {

// A saved service: a service address with the account used on it.
struct ServiceEntry {
    QString id;  // random UUID given when first saved; also the key of the saved password
    QString liUrl;
    QString username;
    QString serverName;
    std::optional<QDateTime> lastConnected;  // local time
    bool isActive = false;

    QJsonObject toJson() const;
    // Throws json::FormatError when a key holds a value of the wrong type.
    static ServiceEntry fromJson(const QJsonObject& object);
    ServiceEntry copyWith(std::optional<bool> isActive = std::nullopt,
                          std::optional<QString> username = std::nullopt) const;

    bool operator==(const ServiceEntry&) const = default;
};

// The local date-time text of a saved entry: 2026-12-15T08:30:00.123, no zone designator.
QString localDateTimeText(const QDateTime& time);

// One access node of a service.
struct LiNode {
    qint64 id = 0;
    QString name;
    QString url;  // a host name, an IP address or a URL
    VpnProtocol protocol = VpnProtocol::Auto;
    int port = 443;
    QString serverPublicKey;
    QStringList dnsServers;
    QStringList doh;
    QString clientPrivateKey;
    QString clientIpAddress;

    // Throws json::FormatError for an "id" that is not a number.
    static LiNode fromJson(const QJsonObject& object);
    LiNode copyWith(const QString& clientIpAddress, const QString& clientPrivateKey) const;

    bool operator==(const LiNode&) const = default;
};

// The descriptor a service address resolves to.
struct LiInfo {
    QString liUrl;
    QString name;
    QString licenseKey;
    QList<LiNode> nodes;
    int heartbeatInterval = 30;  // seconds, 30..3600
    QStringList webWhitelist;
    QStringList backupDomains;
    std::optional<QString> routeTableUrl;
    std::optional<QString> customServiceUrl;
    std::optional<QString> morvicUrl;
    std::optional<QString> serviceUrl;
    std::optional<QString> aboutDescription;
    std::optional<QString> aboutTeam;
    std::optional<QString> aboutEmail;
    std::optional<QString> aboutWebsite;

    // Throws json::FormatError for "nodes" that is not an array or a node with a bad "id".
    static LiInfo fromJson(const QString& liUrl, const QJsonObject& object);
    bool isUrlInWhitelist(const QString& url) const;

    bool operator==(const LiInfo&) const = default;
};

struct WireGuardUserConfig {
    QString privatekey;
    QString ipaddress;
    // None when the value is not an object or both members are empty.
    static std::optional<WireGuardUserConfig> fromJson(const QJsonValue& value);
    bool operator==(const WireGuardUserConfig&) const = default;
};

struct UserConfig {
    std::optional<QString> forcedRouteTableUrl;
    std::optional<WireGuardUserConfig> wireguard;
    bool operator==(const UserConfig&) const = default;
};

struct LoginSession {
    QString token;
    QString sessionId;
    LiInfo liInfo;
    UserConfig userConfig;
};

struct NetworkConfig {
    QStringList dnsServers;
    QStringList routes;
    QList<LiNode> nodes;
    std::optional<int> mtu;  // none: the default 1380 when applied
    std::optional<QString> routeTableUrl;
};

struct VersionInfo {
    QString latestVersion;
    QString downloadUrl;
    bool isRequired = false;
    std::optional<QString> description;
};

struct PushMessage {
    QString id;
    std::optional<QString> text;
    std::optional<QString> url;
    bool carryCredentials = false;
    QDateTime receivedAt;
};

struct HeartbeatResponse {
    HeartbeatReturnType type = HeartbeatReturnType::Confirm;
    std::optional<PushMessage> message;
};

// A custom split-routing rule, kept in memory only.
struct SplitRoute {
    QString name;
    QString target;  // an IPv4 address or a.b.c.*
    QString mode = QStringLiteral("bypass");
    bool enabled = true;
    bool operator==(const SplitRoute&) const = default;
};

}  // namespace talvoren
