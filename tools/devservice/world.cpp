/*
 * Turns a JSON world description into a validated World that the dev service answers from, and
 * looks services, accounts and addresses up in it. worldFrom walks the root object in a fixed
 * order, handing each part to a small reader such as accountAt, heartbeatAt or routeTableAt. Each
 * reader calls fail on the first bad value, naming its dotted place such as
 * "accounts[2].heartbeat.after". The WorldError that fail throws is caught only in parseWorld,
 * which returns it as the error text of a WorldLoad. So a load yields either a whole world or one
 * message, never a partial world.
 */
#include "world.h"

#include "api_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QVersionNumber>

namespace talvoren::devservice {

namespace {

// Thrown while reading; carries the place in the file and what is wrong there.
struct WorldError {
    QString message;
};

[[noreturn]] void fail(const QString& where, const QString& what) {
    throw WorldError{where + ": " + what};
}

// An absent key reads back as Undefined, so errors read e.g. "must be a string, is missing" when a
// required key was left out.
QString typeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return QStringLiteral("a boolean");
        case QJsonValue::Double:
            return QStringLiteral("a number");
        case QJsonValue::String:
            return QStringLiteral("a string");
        case QJsonValue::Array:
            return QStringLiteral("an array");
        case QJsonValue::Object:
            return QStringLiteral("an object");
        case QJsonValue::Undefined:
            break;
    }
    return QStringLiteral("missing");
}

// Server settings are checked key by key, so a misspelt switch is reported instead of being
// silently ignored; "comment" is allowed everywhere because JSON has no comments.
void onlyKeys(const QJsonObject& object, const QString& where, const QStringList& allowed) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("comment") && !allowed.contains(it.key())) {
            fail(where, "unknown key \"" + it.key() + "\" (allowed: " + allowed.join(", ") + ")");
        }
    }
}

// Each of these readers either returns the converted value or throws through fail; none of them
// substitutes a default for a wrong type.
QJsonObject objectAt(const QJsonValue& value, const QString& where) {
    if (!value.isObject()) fail(where, "must be an object, is " + typeName(value));
    return value.toObject();
}

// allowEmpty is false only where an empty string would be meaningless, as for a username or the
// latest version; a password may be empty.
QString textAt(const QJsonValue& value, const QString& where, bool allowEmpty = true) {
    if (!value.isString()) fail(where, "must be a string, is " + typeName(value));
    if (!allowEmpty && value.toString().isEmpty()) fail(where, "must not be empty");
    return value.toString();
}

// An absent flag is false, so every switch read this way is off unless written as true.
bool flagAt(const QJsonObject& object, const QString& key, const QString& where) {
    const auto value = object.value(key);
    if (value.isUndefined()) return false;
    if (!value.isBool()) fail(where + "." + key, "must be true or false, is " + typeName(value));
    return value.toBool();
}

int integerAt(const QJsonValue& value, const QString& where) {
    const double number = value.toDouble();
    if (!value.isDouble() || number != static_cast<int>(number)) {
        fail(where, "must be a whole number, is " + typeName(value));
    }
    return static_cast<int>(number);
}

QStringList textListAt(const QJsonValue& value, const QString& where) {
    if (!value.isArray()) fail(where, "must be an array of strings, is " + typeName(value));
    QStringList list;
    const auto array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        list << textAt(array[i], where + "[" + QString::number(i) + "]");
    }
    return list;
}

// Both route table and page paths pass through here, so neither can start without "/" or shadow a
// path the server answers itself.
QString pathAt(const QJsonValue& value, const QString& where) {
    const QString path = textAt(value, where);
    if (!path.startsWith('/')) fail(where, "must begin with \"/\"");
    if (isReservedPath(path)) fail(where, "\"" + path + "\" is an API path");
    return path;
}

// Absent means no forced error. When present, both "code" and "msg" are required, since integerAt
// and textAt fail on missing values.
std::optional<EnvelopeError> envelopeErrorAt(const QJsonObject& parent, const QString& key,
                                             const QString& where) {
    if (!parent.contains(key)) return std::nullopt;
    const QString place = where + "." + key;
    const auto object = objectAt(parent.value(key), place);
    onlyKeys(object, place, {"code", "msg"});
    EnvelopeError error{integerAt(object.value("code"), place + ".code"),
                        textAt(object.value("msg"), place + ".msg")};
    // An error envelope with code 200 would read as success, so it is refused.
    if (error.code == 200) fail(place + ".code", "200 is success, not an error");
    return error;
}

// The choices are tried in order, and the first name equal to the word wins. The error message
// lists every accepted name, in the order given.
template <typename Enum>
Enum choiceAt(const QJsonValue& value, const QString& where,
              const std::vector<std::pair<QString, Enum>>& choices) {
    const QString word = textAt(value, where);
    QStringList names;
    for (const auto& [name, choice] : choices) {
        if (name == word) return choice;
        names << name;
    }
    fail(where, "unknown value \"" + word + "\" (one of: " + names.join(", ") + ")");
}

// Fields left out keep HeartbeatPlan's defaults: Confirm, after 0 and no repeat.
HeartbeatPlan heartbeatAt(const QJsonValue& value, const QString& where) {
    const auto object = objectAt(value, where);
    onlyKeys(object, where, {"action", "after", "repeat", "notification"});
    HeartbeatPlan plan;
    if (object.contains("action")) {
        plan.action =
            choiceAt<HeartbeatAction>(object.value("action"), where + ".action",
                                      {{"confirm", HeartbeatAction::Confirm},
                                       {"notify", HeartbeatAction::Notify},
                                       {"li_update", HeartbeatAction::LiUpdate},
                                       {"force_disconnect", HeartbeatAction::ForceDisconnect},
                                       {"unavailable", HeartbeatAction::Unavailable}});
    }
    if (object.contains("after")) {
        plan.after = integerAt(object.value("after"), where + ".after");
        if (plan.after < 0) fail(where + ".after", "must not be negative");
    }
    plan.repeat = flagAt(object, "repeat", where);
    // "action" is read before this check, so a notification with no action key meets the default
    // Confirm and is refused.
    if (object.contains("notification")) {
        if (plan.action != HeartbeatAction::Notify) {
            fail(where + ".notification", "only goes with the action \"notify\"");
        }
        plan.notification = objectAt(object.value("notification"), where + ".notification");
    }
    return plan;
}

// Takes the world under construction so that each listed service can be checked. worldFrom must
// therefore fill world.services before reading any account.
Account accountAt(const QJsonValue& value, const QString& where, const World& world) {
    const auto object = objectAt(value, where);
    onlyKeys(object, where,
             {"username", "password", "services", "reject_login", "service_disabled", "login_error",
              "config_error", "network_config_error", "heartbeat", "log_upload", "user_config"});
    Account account;
    account.username = textAt(object.value("username"), where + ".username", false);
    account.password = textAt(object.value("password"), where + ".password");
    // An explicit empty array is accepted and leaves the list empty, the same as leaving the key
    // out.
    if (object.contains("services")) {
        account.services = textListAt(object.value("services"), where + ".services");
        for (const auto& key : account.services) {
            if (!world.service(key)) fail(where + ".services", "no service \"" + key + "\"");
        }
    }
    account.rejectLogin = flagAt(object, "reject_login", where);
    account.serviceDisabled = flagAt(object, "service_disabled", where);
    account.loginError = envelopeErrorAt(object, "login_error", where);
    account.configError = envelopeErrorAt(object, "config_error", where);
    account.networkConfigError = envelopeErrorAt(object, "network_config_error", where);
    if (object.contains("heartbeat")) {
        account.heartbeat = heartbeatAt(object.value("heartbeat"), where + ".heartbeat");
    }
    if (object.contains("log_upload")) {
        account.logUpload =
            choiceAt<LogUploadMode>(object.value("log_upload"), where + ".log_upload",
                                    {{"store", LogUploadMode::Store},
                                     {"not_found", LogUploadMode::NotFound},
                                     {"fail", LogUploadMode::Fail}});
    }
    if (object.contains("user_config")) {
        account.userConfig = objectAt(object.value("user_config"), where + ".user_config");
    }
    return account;
}

// "path" and "routes" are required; the format defaults to Array when absent.
RouteTable routeTableAt(const QJsonValue& value) {
    const QString where = QStringLiteral("route_table");
    const auto object = objectAt(value, where);
    onlyKeys(object, where, {"path", "routes", "format"});
    RouteTable table;
    table.path = pathAt(object.value("path"), where + ".path");
    table.routes = textListAt(object.value("routes"), where + ".routes");
    if (object.contains("format")) {
        table.format = choiceAt<RouteTableFormat>(object.value("format"), where + ".format",
                                                  {{"array", RouteTableFormat::Array},
                                                   {"envelope", RouteTableFormat::Envelope},
                                                   {"text", RouteTableFormat::Text}});
    }
    return table;
}

// The order of the steps below matters. Services come first, because default_service and every
// account's service list are checked against them. Accounts are checked for duplicates against
// those already pushed, and the route table is read before pages so a page cannot claim its path.
World worldFrom(const QJsonObject& root) {
    onlyKeys(root, "world",
             {"default_service", "unknown_domains", "services", "accounts", "network_config",
              "route_table", "update", "pages", "demo_keys"});
    World world;

    // Service descriptors are taken as whole objects with no key check, since they are served as
    // they are.
    const auto services = objectAt(root.value("services"), "services");
    if (services.isEmpty()) fail("services", "must name at least one service");
    // QJsonObject iterates its keys in sorted order, so world.services ends up sorted by key. This
    // is also the order in which serviceForAddress tries them.
    for (auto it = services.begin(); it != services.end(); ++it) {
        if (it.key().trimmed().isEmpty()) fail("services", "a service key is empty");
        world.services.push_back({it.key(), objectAt(it.value(), "services." + it.key())});
    }

    // With exactly one service it is the default implicitly; with several, leaving default_service
    // out is an error. This guarantees defaultServiceEntry always finds its service.
    if (root.contains("default_service")) {
        world.defaultService = textAt(root.value("default_service"), "default_service");
        if (!world.service(world.defaultService)) {
            fail("default_service", "no service \"" + world.defaultService + "\"");
        }
    } else if (world.services.size() == 1) {
        world.defaultService = world.services.front().key;
    } else {
        fail("default_service", "is required when there are several services");
    }

    if (root.contains("unknown_domains")) {
        world.unknownDomainsNotFound =
            choiceAt<bool>(root.value("unknown_domains"), "unknown_domains",
                           {{"default", false}, {"not_found", true}});
    }

    if (root.contains("accounts")) {
        const auto value = root.value("accounts");
        if (!value.isArray()) fail("accounts", "must be an array, is " + typeName(value));
        const auto array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString where = "accounts[" + QString::number(i) + "]";
            auto account = accountAt(array[i], where, world);
            // Usernames must be unique because World::account returns the first match, and a
            // second entry would never be reached.
            if (world.account(account.username)) {
                fail(where + ".username", "\"" + account.username + "\" appears twice");
            }
            world.accounts.push_back(std::move(account));
        }
    }

    if (root.contains("network_config")) {
        world.networkConfig = objectAt(root.value("network_config"), "network_config");
    }
    if (root.contains("route_table")) world.routeTable = routeTableAt(root.value("route_table"));

    const auto update = root.value("update");
    // A null "update" counts as absent, the same as a missing key.
    if (!update.isUndefined() && !update.isNull()) {
        world.update = objectAt(update, "update");
        const QString latest =
            textAt(world.update->value("latest_version"), "update.latest_version", false);
        // QVersionNumber::fromString yields a null version when the text does not begin with a
        // number, e.g. "v1.0". A text like "1.4.2" is accepted.
        if (QVersionNumber::fromString(latest).isNull()) {
            fail("update.latest_version", "\"" + latest + "\" is not a version number");
        }
    }

    if (root.contains("pages")) {
        const auto pages = objectAt(root.value("pages"), "pages");
        for (auto it = pages.begin(); it != pages.end(); ++it) {
            const QString where = "pages." + it.key();
            const QString path = pathAt(it.key(), where);
            if (world.routeTable && world.routeTable->path == path) {
                fail(where, "is the route table's path");
            }
            // Page bodies are stored as UTF-8 bytes, ready to be sent as HTML.
            world.pages[path] = textAt(it.value(), where).toUtf8();
        }
    }
    return world;
}

// Bracketed IPv6 addresses carry a port after "]:"; a bare IPv6 address has several colons
// and no port.
bool hasPort(const QString& normalized) {
    // For example, "[::1]:8600" has a port and "[::1]" does not. "host:8600" has exactly one colon
    // and therefore a port, while "fe80::1" has several and is taken as portless.
    if (normalized.startsWith('[')) return normalized.contains(QLatin1String("]:"));
    return normalized.count(':') == 1;
}

QString withoutPort(const QString& normalized) {
    // Cuts at the last colon, so "[::1]:8600" becomes "[::1]" and "host:8600" becomes "host".
    return hasPort(normalized) ? normalized.left(normalized.lastIndexOf(':')) : normalized;
}

// "backup_domains" may be a single string or an array. Non-string array entries are skipped, and
// an absent key yields an empty list.
QStringList backupDomains(const QJsonObject& descriptor) {
    const auto value = descriptor.value("backup_domains");
    if (value.isString()) return {value.toString()};
    QStringList list;
    for (const auto& entry : value.toArray()) {
        if (entry.isString()) list << entry.toString();
    }
    return list;
}

}  // namespace

const Service* World::service(const QString& key) const {
    for (const auto& entry : services) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

const Service& World::defaultServiceEntry() const {
    // Precondition: defaultService names an existing service. worldFrom guarantees this for any
    // loaded world, but a World built by hand must keep it too.
    return *service(defaultService);
}

const Account* World::account(const QString& username) const {
    for (const auto& entry : accounts) {
        if (entry.username == username) return &entry;
    }
    return nullptr;
}

// Each service is tried under its key and then under its backup domains. An exact match after
// normalizing wins. Otherwise, when at least one side has no port, the hosts alone are compared.
// For example, the key "demo.example" matches "demo.example:8600", but "demo.example:1" does not
// match "demo.example:2".
const Service* World::serviceForAddress(const QString& address) const {
    const QString wanted = normalizeAddress(address);
    if (wanted.isEmpty()) return nullptr;
    for (const auto& entry : services) {
        for (const auto& name : QStringList{entry.key} + backupDomains(entry.descriptor)) {
            const QString candidate = normalizeAddress(name);
            if (candidate.isEmpty()) continue;
            if (candidate == wanted) return &entry;
            const bool onePortless = !hasPort(candidate) || !hasPort(wanted);
            if (onePortless && withoutPort(candidate) == withoutPort(wanted)) return &entry;
        }
    }
    return nullptr;
}

WorldLoad parseWorld(const QByteArray& json) {
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(json, &parseError);
    // A syntax error is reported with the byte offset from QJsonParseError, before any structural
    // check runs.
    if (parseError.error != QJsonParseError::NoError) {
        return {std::nullopt, "not JSON at offset " + QString::number(parseError.offset) + ": " +
                                  parseError.errorString()};
    }
    if (!document.isObject()) return {std::nullopt, QStringLiteral("world: must be a JSON object")};
    try {
        return {worldFrom(document.object()), {}};
    } catch (const WorldError& error) {
        return {std::nullopt, error.message};
    }
}

WorldLoad loadWorldFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, path + ": " + file.errorString()};
    }
    auto load = parseWorld(file.readAll());
    // Prefixing the path yields messages such as "<path>: services: must name at least one
    // service".
    if (!load.world) load.error = path + ": " + load.error;
    return load;
}

QString normalizeAddress(const QString& address) {
    QString text = address.trimmed().toLower();
    for (const char* scheme : {"http://", "https://"}) {
        if (text.startsWith(QLatin1String(scheme))) text.remove(0, int(qstrlen(scheme)));
    }
    // Everything from the first "/", "?" or "#" is cut, removing the path, query and fragment
    // together.
    const auto end = text.indexOf(QRegularExpression("[/?#]"));
    if (end >= 0) text.truncate(end);
    while (text.endsWith('.')) text.chop(1);
    return text;
}

// An exact, case-sensitive comparison with each entry of api_paths::kAll. A path differing only by
// a trailing slash is not reserved.
bool isReservedPath(const QString& path) {
    for (const char* reserved : api_paths::kAll) {
        if (path == QLatin1String(reserved)) return true;
    }
    return false;
}

}  // namespace talvoren::devservice
