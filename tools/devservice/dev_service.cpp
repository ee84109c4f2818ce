/*
 * Implements the client API against one loaded World. handle matches the request path against a
 * fixed endpoint table and checks the method. For signed-in endpoints it finds the Session by
 * bearer token before calling the handler, and unmatched paths fall through to the world's route
 * table and pages. Sign-in creates sessions_ entries that later calls share, and heartbeats are
 * counted per session. Answers are HttpAnswer values built by jsonAnswer, envelope or httpError,
 * each with a note for the log line, and server-relative paths in served JSON are rewritten into
 * absolute addresses from the caller's origin.
 */
#include "dev_service.h"

#include "api_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <QVersionNumber>

namespace talvoren::devservice {

namespace {

// Nominal token lifetime in seconds; the client only checks that it is a number, and tokens
// here live as long as the server runs.
constexpr int kTokenLifetime = 86400;

// Compact output keeps each body on one line; the status defaults to 200.
HttpAnswer jsonAnswer(const QJsonDocument& document, int status = 200, QString note = {}) {
    return {status, "application/json", document.toJson(QJsonDocument::Compact), std::move(note)};
}

HttpAnswer jsonAnswer(const QJsonObject& object, int status = 200, QString note = {}) {
    return jsonAnswer(QJsonDocument(object), status, std::move(note));
}

// The envelope the client unwraps: {"code", "msg", "data"}; HTTP status 200 even for errors,
// as the backend does.
HttpAnswer envelope(int code, const QString& msg, const QJsonObject& data = {}, QString note = {}) {
    QJsonObject object{{"code", code}, {"msg", msg}};
    // Error envelopes carry only code and msg. "data" appears only with code 200, even when it is
    // empty.
    if (code == 200) object.insert("data", data);
    return jsonAnswer(object, 200, std::move(note));
}

// Used for an account's forced errors, which bring their own code and message.
HttpAnswer envelope(const EnvelopeError& error, QString note) {
    return envelope(error.code, error.msg, {}, std::move(note));
}

// Plain HTTP errors carry the same keys, so a person reading them with curl sees why.
HttpAnswer httpError(int status, const QString& msg, QString note = {}) {
    // Unlike envelope, this uses the error code as the HTTP status itself.
    return jsonAnswer(QJsonObject{{"code", status}, {"msg", msg}}, status, std::move(note));
}

// World values that name a page or table of this server are written as paths; the client
// needs whole addresses, and only the request tells which address it reached us by.
QJsonValue absolute(const QJsonValue& value, const QString& origin) {
    if (value.isString() && value.toString().startsWith('/')) {
        return origin + value.toString();
    }
    return value;
}

void makeAbsolute(QJsonObject& object, const QStringList& keys, const QString& origin) {
    for (const auto& key : keys) {
        // Absent keys stay absent rather than being added. Arrays are rewritten entry by entry, as
        // for web_whitelist, and nested objects are not walked into.
        if (!object.contains(key)) continue;
        const auto value = object.value(key);
        if (value.isArray()) {
            QJsonArray array;
            for (const auto& entry : value.toArray()) array.append(absolute(entry, origin));
            object.insert(key, array);
        } else {
            object.insert(key, absolute(value, origin));
        }
    }
}

QJsonObject servedDescriptor(const Service& service, const QString& origin) {
    // Works on a copy, so the world's descriptor keeps its paths for the next caller with a
    // different origin.
    QJsonObject descriptor = service.descriptor;
    makeAbsolute(descriptor,
                 {"route_table_url", "custom_service_url", "service_url", "morvic_url",
                  "about_website", "web_whitelist"},
                 origin);
    return descriptor;
}

std::optional<QJsonObject> bodyObject(const HttpCall& call) {
    const auto document = QJsonDocument::fromJson(call.body);
    // Invalid JSON and JSON arrays both give nothing, which every caller turns into HTTP 400.
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

QString newToken() {
    QByteArray bytes(32, Qt::Uninitialized);
    // Eight 32-bit words fill the 32 bytes. Base64url without padding makes that a 43-character
    // token with no characters that need escaping in a header.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          bytes.size() / int(sizeof(quint32)));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString actionWord(HeartbeatAction action) {
    switch (action) {
        case HeartbeatAction::Confirm:
            return QStringLiteral("confirm");
        case HeartbeatAction::Notify:
            return QStringLiteral("notify");
        case HeartbeatAction::LiUpdate:
            return QStringLiteral("li_update");
        case HeartbeatAction::ForceDisconnect:
            return QStringLiteral("force_disconnect");
        case HeartbeatAction::Unavailable:
            return QStringLiteral("unavailable");
    }
    // Reached only for a value outside the enum, and gives an empty word.
    return {};
}

QString safeFileWord(const QString& text) {
    QString word = text;
    // Every character other than a letter, digit, dot, underscore or hyphen becomes "_", so
    // "a/b@c" gives "a_b_c" and no slash reaches the file name. An empty name becomes "anonymous".
    word.replace(QRegularExpression("[^A-Za-z0-9._-]"), "_");
    return word.isEmpty() ? QStringLiteral("anonymous") : word;
}

}  // namespace

DevService::DevService(World world, QString logDir)
    : world_(std::move(world)), logDir_(std::move(logDir)) {}

HttpAnswer DevService::handle(const HttpCall& call) {
    using namespace api_paths;
    using Open = HttpAnswer (DevService::*)(const HttpCall&);
    using SignedIn = HttpAnswer (DevService::*)(const HttpCall&, Session&);
    struct Endpoint {
        const char* path;
        const char* method;
        Open open;          // for anyone
        SignedIn signedIn;  // only with the bearer token of a sign-in
    };
    // Open handlers take only the call, while signed-in handlers also get the Session found by
    // token. Each entry sets exactly one of the two pointers.
    static const Endpoint kEndpoints[] = {
        {kLiInfo, "GET", &DevService::liInfo, nullptr},
        {kLogin, "POST", &DevService::login, nullptr},
        {kUserConfig, "GET", nullptr, &DevService::userConfig},
        {kNetworkConfig, "GET", nullptr, &DevService::networkConfig},
        {kHeartbeat, "POST", nullptr, &DevService::heartbeat},
        {kLogUpload, "POST", nullptr, &DevService::logUpload},
        {kVersionCheck, "GET", &DevService::versionCheck, nullptr},
        {kConnectivityProbe, "GET", &DevService::connectivityProbe, nullptr},
    };

    for (const auto& endpoint : kEndpoints) {
        // Paths are compared exactly and without the query. The path picks the endpoint before the
        // method is checked, so a wrong method gets 405 naming the right one rather than 404.
        if (call.path != QLatin1String(endpoint.path)) continue;
        if (call.method != endpoint.method) {
            return httpError(405, "use " + QString::fromLatin1(endpoint.method));
        }
        if (endpoint.open) return (this->*endpoint.open)(call);
        Session* session = sessionOf(call);
        if (!session) return httpError(401, "missing or unknown bearer token", "unauthorized");
        return (this->*endpoint.signedIn)(call, *session);
    }

    // The route table is checked before the pages, so it wins when both use the same path.
    const bool isTable = world_.routeTable && call.path == world_.routeTable->path;
    const auto page = world_.pages.find(call.path);
    if (isTable || page != world_.pages.end()) {
        if (call.method != "GET") return httpError(405, "use GET");
        if (isTable) return routeTable(*world_.routeTable);
        return {200, "text/html; charset=utf-8", page->second, {}};
    }
    return httpError(404, "not found");
}

DevService::Session* DevService::sessionOf(const HttpCall& call) {
    // After trimming, the scheme is matched without letter case and the token is the rest
    // verbatim: "Bearer abc" looks up "abc".
    const QByteArray authorization = call.header("Authorization").trimmed();
    static const QByteArray kScheme = "bearer ";
    if (!authorization.toLower().startsWith(kScheme)) return nullptr;
    const auto found = sessions_.find(QString::fromLatin1(authorization.mid(kScheme.size())));
    return found == sessions_.end() ? nullptr : &found->second;
}

const Account& DevService::accountOf(const Session& session) const {
    return *world_.account(session.username);
}

HttpAnswer DevService::liInfo(const HttpCall& call) {
    // A request without Authorization is served, but one that carries a header must carry a known
    // token.
    if (!call.header("Authorization").isEmpty() && !sessionOf(call)) {
        return httpError(401, "missing or unknown bearer token", "unauthorized");
    }
    // The signed-in refresh and the sign-in name the service in X-Li-Domain; the probe goes
    // straight to the service address, so only the Host header can tell.
    const QString domain = QString::fromUtf8(call.header("X-Li-Domain"));
    const Service* service = nullptr;
    if (!domain.isEmpty()) {
        service = world_.serviceForAddress(domain);
        if (!service && world_.unknownDomainsNotFound) {
            return httpError(404, "no service at " + domain, "unknown domain " + domain);
        }
    } else {
        service = world_.serviceForAddress(QString::fromUtf8(call.header("Host")));
    }
    // Both lookups may find nothing. An unknown Host, or an unknown X-Li-Domain when the world
    // allows it, falls back to the default service.
    if (!service) service = &world_.defaultServiceEntry();
    return jsonAnswer(servedDescriptor(*service, call.origin), 200, "service=" + service->key);
}

HttpAnswer DevService::login(const HttpCall& call) {
    const auto body = bodyObject(call);
    if (!body) return httpError(400, "the body must be a JSON object");
    const QString username = body->value("username").toString();
    const QString note = "user=" + username;
    const Account* account = world_.account(username);
    // A missing account, a forced rejection, a non-string password and a wrong password all get
    // the same 401 and message.
    if (!account || account->rejectLogin || !body->value("password").isString() ||
        body->value("password").toString() != account->password) {
        return envelope(401, "invalid username or password", {}, note + " refused");
    }

    const Service* service =
        world_.serviceForAddress(QString::fromUtf8(call.header("X-Li-Domain")));
    // The session's service is the one X-Li-Domain names, else the account's first listed one,
    // else the default.
    if (!service && !account->services.isEmpty())
        service = world_.service(account->services.front());
    if (!service) service = &world_.defaultServiceEntry();
    // An empty services list allows every service. The checks run in this order, so a refused
    // service is reported before a disabled service or a forced login error.
    if (!account->services.isEmpty() && !account->services.contains(service->key)) {
        return envelope(403, "account has no access to this service", {},
                        note + " refused for service=" + service->key);
    }
    if (account->serviceDisabled) {
        return envelope(403, "service disabled", {}, note + " refused: service disabled");
    }
    if (account->loginError) return envelope(*account->loginError, note + " forced error");

    const QString token = newToken();
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Each sign-in adds a fresh token. Earlier tokens of the same account remain in sessions_ and
    // stay usable.
    sessions_[token] = Session{account->username, service->key, sessionId, 0};
    return envelope(
        200, "ok", {{"access_token", token}, {"session_id", sessionId}, {"expire", kTokenLifetime}},
        note + " service=" + service->key);
}

HttpAnswer DevService::userConfig(const HttpCall& call, Session& session) {
    const Account& account = accountOf(session);
    const QString note = "user=" + session.username;
    if (account.configError) return envelope(*account.configError, note + " forced error");
    QJsonObject data = account.userConfig;
    // A null forced_route_table_url stays null, since only strings are rewritten.
    makeAbsolute(data, {"forced_route_table_url"}, call.origin);
    return envelope(200, "ok", data, note);
}

HttpAnswer DevService::networkConfig(const HttpCall& call, Session& session) {
    const Account& account = accountOf(session);
    const QString note = "user=" + session.username;
    if (account.networkConfigError) {
        return envelope(*account.networkConfigError, note + " forced error");
    }
    QJsonObject data = world_.networkConfig;
    // A network configuration without "nodes" takes the nodes of the service this session signed
    // in to.
    if (!data.contains("nodes")) {
        const Service* service = world_.service(session.serviceKey);
        data.insert("nodes", service->descriptor.value("nodes").toArray());
    }
    makeAbsolute(data, {"routes"}, call.origin);
    return envelope(200, "ok", data, note);
}

HttpAnswer DevService::heartbeat(const HttpCall& call, Session& session) {
    const auto body = bodyObject(call);
    if (!body) return httpError(400, "the body must be a JSON object");
    const QString note = "user=" + session.username;
    // The session_id must be the one issued with this token, not that of any other live session.
    if (body->value("session_id").toString() != session.sessionId) {
        return envelope(404, "unknown session", {}, note + " unknown session");
    }

    const HeartbeatPlan& plan = accountOf(session).heartbeat;
    const int number = ++session.heartbeats;
    // With after 2, heartbeats 1 and 2 confirm, the third gives the planned action, and later ones
    // confirm again unless repeat is set. The counter advances only for calls that pass the body
    // and session_id checks above.
    const bool due = number > plan.after && (plan.repeat || number == plan.after + 1);
    const HeartbeatAction action = due ? plan.action : HeartbeatAction::Confirm;
    const QString counted =
        note + " heartbeat=" + QString::number(number) + " action=" + actionWord(action);
    // Unavailable becomes a bare HTTP 503, with no envelope and no body.
    if (action == HeartbeatAction::Unavailable) return {503, {}, {}, counted};

    QJsonObject data{{"action", actionWord(action)},
                     {"force_disconnect", action == HeartbeatAction::ForceDisconnect}};
    // A notification is attached only for Notify, and only when the plan has one.
    if (action == HeartbeatAction::Notify && plan.notification) {
        QJsonObject notification = *plan.notification;
        makeAbsolute(notification, {"url"}, call.origin);
        data.insert("notification", notification);
    }
    return envelope(200, "ok", data, counted);
}

HttpAnswer DevService::logUpload(const HttpCall& call, Session& session) {
    const auto body = bodyObject(call);
    if (!body || !body->value("log").isString()) {
        return httpError(400, "the body must be a JSON object with the text \"log\"");
    }
    const QString note = "user=" + session.username;
    // The body is checked before the account's mode, so a malformed body gets 400 in every mode.
    switch (accountOf(session).logUpload) {
        case LogUploadMode::NotFound:
            return httpError(404, "not found", note + " log_upload=not_found");
        case LogUploadMode::Fail:
            return httpError(500, "log storage unavailable", note + " log_upload=fail");
        case LogUploadMode::Store:
            break;
    }

    const QByteArray log = body->value("log").toString().toUtf8();
    // Without a log directory the upload is acknowledged but not kept.
    if (logDir_.isEmpty()) {
        return envelope(
            200, "ok", {},
            note + " log of " + QString::number(log.size()) + " bytes not kept (no --log-dir)");
    }
    // The sequence number keeps two uploads within one millisecond apart.
    const QString name = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz") + "-" +
                         safeFileWord(session.username) + "-" + QString::number(++uploads_) +
                         ".log";
    QFile file(QDir(logDir_).filePath(name));
    // The directory is created on demand. If any step fails, including a short write, the answer
    // is 500 with the file name and the error in the note.
    if (!QDir().mkpath(logDir_) || !file.open(QIODevice::WriteOnly) ||
        file.write(log) != log.size()) {
        return httpError(500, "cannot store the log",
                         note + " cannot write " + file.fileName() + ": " + file.errorString());
    }
    return envelope(
        200, "ok", {{"file", name}},
        note + " stored " + file.fileName() + " (" + QString::number(log.size()) + " bytes)");
}

HttpAnswer DevService::versionCheck(const HttpCall& call) {
    const QString version = call.query.queryItemValue("version");
    if (version.isEmpty()) return httpError(400, "the query parameter version is required");
    QString note = "version=" + version + " apps_type=" + call.query.queryItemValue("apps_type");
    // Without an update entry in the world, every version counts as up to date. "No update" is
    // envelope code 400, not an HTTP error.
    if (!world_.update) return envelope(400, "no update available", {}, note + " no update");

    const QString latest = world_.update->value("latest_version").toString();
    // Versions are compared as numbers, not text, so latest "1.10" is newer than "1.9". A missing
    // latest_version parses to an empty version, which is never newer.
    if (QVersionNumber::fromString(latest) <= QVersionNumber::fromString(version)) {
        return envelope(400, "no update available", {}, note + " up to date");
    }
    QJsonObject data = *world_.update;
    makeAbsolute(data, {"download_url"}, call.origin);
    return envelope(200, "ok", data, note + " latest=" + latest);
}

HttpAnswer DevService::connectivityProbe(const HttpCall&) {
    return {204, {}, {}, {}};
}

HttpAnswer DevService::routeTable(const RouteTable& table) {
    const auto routes = QJsonArray::fromStringList(table.routes);
    switch (table.format) {
        case RouteTableFormat::Array:
            return jsonAnswer(QJsonDocument(routes));
        case RouteTableFormat::Envelope:
            return envelope(200, "ok", {{"routes", routes}});
        case RouteTableFormat::Text:
            return {
                200, "text/plain; charset=utf-8", (table.routes.join('\n') + '\n').toUtf8(), {}};
    }
    // Reached only for a format value outside the enum.
    return httpError(500, "unknown route table format");
}

}  // namespace talvoren::devservice
