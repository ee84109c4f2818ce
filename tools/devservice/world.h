#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace talvoren::devservice {

// An answer the account's switches force instead of the normal one: an envelope with this code.
struct EnvelopeError {
    int code = 0;
    QString msg;
};

enum class HeartbeatAction { Confirm, Notify, LiUpdate, ForceDisconnect, Unavailable };

// What the heartbeats of one session answer: "after" plain confirmations, then the action once
// (or on every later heartbeat when "repeat" is set).
struct HeartbeatPlan {
    HeartbeatAction action = HeartbeatAction::Confirm;
    int after = 0;
    bool repeat = false;
    std::optional<QJsonObject> notification;
};

enum class LogUploadMode { Store, NotFound, Fail };

struct Account {
    QString username;
    QString password;
    QStringList services;  // empty: every service
    bool rejectLogin = false;
    bool serviceDisabled = false;
    std::optional<EnvelopeError> loginError;
    std::optional<EnvelopeError> configError;
    std::optional<EnvelopeError> networkConfigError;
    HeartbeatPlan heartbeat;
    LogUploadMode logUpload = LogUploadMode::Store;
    QJsonObject userConfig;  // served as the "data" of the user configuration
};

struct Service {
    QString key;             // the service address it is found by
    QJsonObject descriptor;  // served as it is, apart from own-server paths made absolute
};

enum class RouteTableFormat { Array, Envelope, Text };

struct RouteTable {
    QString path;
    QStringList routes;
    RouteTableFormat format = RouteTableFormat::Array;
};

struct World {
    std::vector<Service> services;
    QString defaultService;
    bool unknownDomainsNotFound = false;
    std::vector<Account> accounts;
    QJsonObject networkConfig;
    std::optional<RouteTable> routeTable;
    std::optional<QJsonObject> update;
    std::map<QString, QByteArray> pages;  // path -> HTML

    const Service* service(const QString& key) const;
    const Service& defaultServiceEntry() const;
    const Account* account(const QString& username) const;
    // The service an address names: its key or one of its backup domains, compared without
    // scheme, path and letter case, and with or without the port. Null when none matches.
    const Service* serviceForAddress(const QString& address) const;
};

struct WorldLoad {
    std::optional<World> world;
    QString error;  // set when world is not
};

WorldLoad parseWorld(const QByteArray& json);
WorldLoad loadWorldFile(const QString& path);

// "HTTP://Demo.Example:8600/x/" -> "demo.example:8600"
QString normalizeAddress(const QString& address);

// Paths the server answers itself; route table and page paths may not take them.
bool isReservedPath(const QString& path);

}  // namespace talvoren::devservice
