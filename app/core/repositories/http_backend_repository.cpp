#include "core/repositories/http_backend_repository.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUuid>

#include "core/diagnostics.h"
#include "core/models/json_rules.h"

namespace talvoren {

namespace {

constexpr const char* kSource = "HttpBackendRepository";
const QString kMask = QStringLiteral("***");

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

ApiClient::Headers bearer(const QString& token) { return {{"Authorization", ("Bearer " + token).toUtf8()}}; }

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Any JSON value, scalars included; none when the text is not JSON.
std::optional<QJsonValue> parseJsonValue(const QString& text) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) return std::nullopt;
    return document.array().first();
}

QStringList textForms(const QJsonArray& array) {
    QStringList list;
    for (const auto& item : array) list.append(json::textForm(item).value_or(QStringLiteral("null")));
    return list;
}

QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool: return QStringLiteral("bool");
        case QJsonValue::Double: return QStringLiteral("number");
        case QJsonValue::String: return QStringLiteral("string");
        case QJsonValue::Array: return QStringLiteral("array");
        case QJsonValue::Object: return QStringLiteral("object");
        default: return QStringLiteral("null");
    }
}

QString normalizedServiceAddress(const QString& address) {
    QString url = address.trimmed();
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        url.prepend(QLatin1String("https://"));
    }
    if (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

// A route field in any of the shapes backends use for it.
QStringList coerceRouteField(const QJsonValue& value) {
    if (value.isArray()) return textForms(value.toArray());
    if (!value.isString() || value.toString().trimmed().isEmpty()) return {};
    const QString text = value.toString();
    if (auto parsed = parseJsonValue(text)) {
        if (parsed->isArray()) return textForms(parsed->toArray());
        if (parsed->isObject() && parsed->toObject().value(QStringLiteral("routes")).isArray()) {
            return textForms(parsed->toObject().value(QStringLiteral("routes")).toArray());
        }
    }
    return HttpBackendRepository::extractCidrs(text);
}

}  // namespace

HttpBackendRepository::HttpBackendRepository(ApiClient& api, Options options)
    : api_(api), options_(std::move(options)), probeClient_(new QNetworkAccessManager()) {}

HttpBackendRepository::~HttpBackendRepository() { delete probeClient_; }

// ---- answer rules

QJsonObject HttpBackendRepository::unwrapData(const QJsonObject& answer, const QString& context) {
    const auto code = json::numberOrAbsent(answer, QStringLiteral("code"));
    if (!code || *code == 200) {
        const auto data = answer.value(QStringLiteral("data"));
        return data.isObject() ? data.toObject() : QJsonObject{};
    }
    const QString detail = json::optionalText(answer, QStringLiteral("msg")).value_or(QString::number(*code));
    throw ApiException(context + QStringLiteral(" 失败: ") + detail, static_cast<int>(*code), false);
}

QStringList HttpBackendRepository::extractCidrs(const QString& text) {
    static const QRegularExpression cidr(QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}/\d{1,2}\b)"));
    QStringList found;
    for (auto it = cidr.globalMatch(text); it.hasNext();) {
        const QString block = it.next().captured(0);
        if (!found.contains(block)) found.append(block);
    }
    return found;
}

QStringList HttpBackendRepository::parseRouteList(const QString& text) {
    const auto parsed = parseJsonValue(text);
    if (!parsed) return extractCidrs(text);
    if (parsed->isArray()) return textForms(parsed->toArray());
    if (parsed->isObject()) {
        QJsonObject object = parsed->toObject();
        if (object.contains(QStringLiteral("code"))) object = unwrapData(object, QStringLiteral("路由表"));
        return coerceRouteField(object.value(QStringLiteral("routes")));
    }
    if (parsed->isString()) return coerceRouteField(*parsed);
    return {};
}

NetworkConfig HttpBackendRepository::parseNetworkConfig(const QJsonObject& answer) {
    NetworkConfig config;
    const auto nodes = answer.value(QStringLiteral("nodes"));
    if (!nodes.isUndefined() && !nodes.isNull()) {
        if (!nodes.isArray()) throw json::FormatError("\"nodes\" must be an array");
        for (const auto& item : nodes.toArray()) {
            if (item.isObject()) config.nodes.append(LiNode::fromJson(item.toObject()));
        }
    }
    const auto routes = answer.value(QStringLiteral("routes"));
    if (routes.isArray()) {
        config.routes = textForms(routes.toArray());
    } else if (routes.isString() && routes.toString().startsWith(QLatin1String("http"))) {
        config.routeTableUrl = routes.toString();
    }
    config.dnsServers = json::stringList(answer.value(QStringLiteral("dns_servers")));
    if (auto mtu = json::numberOrAbsent(answer, QStringLiteral("mtu"))) config.mtu = static_cast<int>(*mtu);
    return config;
}

HeartbeatResponse HttpBackendRepository::parseHeartbeat(const QJsonObject& raw) {
    diagnostic(QStringLiteral("Heartbeat"), QStringLiteral("heartbeat raw keys: ") + raw.keys().join(QStringLiteral(", ")));
    const QJsonObject answer = raw.contains(QStringLiteral("code")) ? unwrapData(raw, QStringLiteral("心跳")) : raw;
    diagnostic(QStringLiteral("Heartbeat"), QStringLiteral("heartbeat res keys: %1, res=%2")
                                                .arg(answer.keys().join(QStringLiteral(", ")), compact(answer)));
    const QString action = json::textOr(answer, QStringLiteral("action"));
    const QJsonValue flag = answer.value(QStringLiteral("force_disconnect"));
    const QString flagText = json::textForm(flag).value_or(QStringLiteral("null"));
    diagnostic(QStringLiteral("Heartbeat"), QStringLiteral("heartbeat action=%1 force_disconnect=%2 type=%3")
                                                .arg(action, flagText, jsonTypeName(flag)));

    HeartbeatResponse response;
    const bool forced = action == QLatin1String("force_disconnect") || (flag.isBool() && flag.toBool()) ||
                        (flag.isDouble() && flag.toDouble() == 1.0) ||
                        (json::textForm(flag) && (*json::textForm(flag) == QLatin1String("1") ||
                                                  *json::textForm(flag) == QLatin1String("true")));
    if (forced) {
        response.type = HeartbeatReturnType::ForceDisconnect;
    } else if (action == QLatin1String("notify")) {
        response.type = HeartbeatReturnType::Notification;
        const auto notification = answer.value(QStringLiteral("notification"));
        if (!notification.isUndefined() && !notification.isNull()) {
            if (!notification.isObject()) throw json::FormatError("\"notification\" must be an object");
            const auto object = notification.toObject();
            PushMessage message;
            message.id = json::optionalText(object, QStringLiteral("id")).value_or(newUuid());
            message.text = json::optionalText(object, QStringLiteral("text"));
            if (auto url = json::optionalText(object, QStringLiteral("url")); url && !url->isEmpty()) message.url = url;
            message.carryCredentials = object.value(QStringLiteral("carry_credentials")) == QJsonValue(true);
            message.receivedAt = QDateTime::currentDateTime();
            response.message = message;
        }
    } else if (action == QLatin1String("li_update")) {
        response.type = HeartbeatReturnType::LiUpdate;
    }
    return response;
}

std::optional<VersionInfo> HttpBackendRepository::parseVersion(const QJsonObject& raw) {
    const auto code = json::numberOrAbsent(raw, QStringLiteral("code"));
    if (code && *code == 400) return std::nullopt;  // no update for this version
    const QJsonObject answer = raw.contains(QStringLiteral("code")) ? unwrapData(raw, QStringLiteral("版本检查")) : raw;
    const QString latest = json::textOr(answer, QStringLiteral("latest_version"));
    if (latest.isEmpty() || latest == QLatin1String(kAppVersion)) return std::nullopt;
    json::numberOrAbsent(answer, QStringLiteral("update_time"));  // checked, not used
    VersionInfo info;
    info.latestVersion = latest;
    info.downloadUrl = json::textOr(answer, QStringLiteral("download_url"));
    info.description = json::optionalText(answer, QStringLiteral("description"));
    const auto required = answer.value(QStringLiteral("is_required"));
    const QString requiredText = json::textForm(required).value_or(QString());
    info.isRequired = required == QJsonValue(true) || requiredText == QLatin1String("1") ||
                      requiredText.toLower() == QLatin1String("true");
    return info;
}

std::optional<LiInfo> HttpBackendRepository::parseProbeAnswer(const QString& address, const QJsonObject& answer) {
    QJsonObject descriptor;
    if (answer.contains(QStringLiteral("code"))) {
        const auto code = answer.value(QStringLiteral("code"));
        if (!code.isNull() && !(code.isDouble() && code.toDouble() == 200)) return std::nullopt;
        if (!answer.value(QStringLiteral("data")).isObject()) return std::nullopt;
        descriptor = answer.value(QStringLiteral("data")).toObject();
    } else {
        descriptor = answer;
        const auto nodes = descriptor.value(QStringLiteral("nodes"));
        if (!nodes.isUndefined() && !nodes.isNull() && !nodes.isArray()) return std::nullopt;
        // A bare answer without a license and without nodes describes no service.
        if (json::textOr(descriptor, QStringLiteral("license_key")).isEmpty() && nodes.toArray().isEmpty()) {
            return std::nullopt;
        }
    }
    try {
        return LiInfo::fromJson(address, descriptor);
    } catch (const json::FormatError&) {
        return std::nullopt;
    }
}

QJsonObject HttpBackendRepository::maskedNode(const QJsonObject& node) {
    QJsonObject masked = node;
    if (masked.contains(QStringLiteral("client_private_key"))) masked.insert(QStringLiteral("client_private_key"), kMask);
    if (masked.value(QStringLiteral("userinfo")).isObject()) {
        QJsonObject userinfo = masked.value(QStringLiteral("userinfo")).toObject();
        if (userinfo.value(QStringLiteral("wireguard")).isArray()) {
            QJsonArray identities;
            for (const auto& item : userinfo.value(QStringLiteral("wireguard")).toArray()) {
                QJsonObject identity = item.toObject();
                if (item.isObject() && identity.contains(QStringLiteral("privatekey"))) {
                    identity.insert(QStringLiteral("privatekey"), kMask);
                    identities.append(identity);
                } else {
                    identities.append(item);
                }
            }
            userinfo.insert(QStringLiteral("wireguard"), identities);
        }
        masked.insert(QStringLiteral("userinfo"), userinfo);
    }
    return masked;
}

// ---- node trace

QString HttpBackendRepository::traceFilePath() const {
    QString directory = options_.traceDirectory;
    if (directory.isEmpty()) {
        directory = QCoreApplication::applicationDirPath();
        // Installed programs usually sit in a directory the user cannot write to.
        if (!QFileInfo(directory).isWritable()) {
            directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
            QDir().mkpath(directory);
        }
    }
    return directory + QStringLiteral("/node-trace.log");
}

void HttpBackendRepository::traceNodes(const QJsonObject& descriptor) {
    const auto nodes = descriptor.value(QStringLiteral("nodes"));
    if (!nodes.isArray()) return;
    QFile trace(traceFilePath());
    const bool writable = trace.open(QIODevice::Append | QIODevice::Text);
    for (const auto& item : nodes.toArray()) {
        if (!item.isObject()) continue;
        const QString line = QStringLiteral("_parseNode raw: ") + compact(maskedNode(item.toObject()));
        diagnostic(QString::fromLatin1(kSource), line);
        if (writable) {
            trace.write(QStringLiteral("[%1] %2\n")
                            .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), line)
                            .toUtf8());
        }
    }
}

LiInfo HttpBackendRepository::parseLiInfo(const QString& address, const QJsonObject& object) {
    traceNodes(object);
    return LiInfo::fromJson(address, object);
}

// ---- operations

QCoro::Task<std::optional<LiInfo>> HttpBackendRepository::fetchLiInfo(QString address) {
    try {
        QNetworkRequest request(QUrl(normalizedServiceAddress(address) + QStringLiteral("/api/v1/li/info")));
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Accept", "application/json");
        QNetworkReply* reply = probeClient_->get(request);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
        if (!co_await qCoro(reply).waitForFinished(options_.probeTimeout)) {
            reply->abort();
            co_return std::nullopt;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) co_return std::nullopt;
        const QString text = decodeBody(reply->readAll());
        if (text.isEmpty()) co_return std::nullopt;
        const auto value = parseJsonValue(text);
        if (!value || !value->isObject()) co_return std::nullopt;
        auto info = parseProbeAnswer(address, value->toObject());
        if (info) {
            const QJsonObject object = value->toObject();
            traceNodes(object.contains(QStringLiteral("code")) ? object.value(QStringLiteral("data")).toObject() : object);
        }
        co_return info;
    } catch (const std::exception& e) {
        diagnostic(QString::fromLatin1(kSource), QStringLiteral("fetchLiInfo failed: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<LoginSession> HttpBackendRepository::loginAndCreateSession(QString address, QString password,
                                                                       QString username) {
    // Arguments are built before each co_await: GCC 12 cannot keep string-literal temporaries
    // alive across a suspension.
    const QString infoPath = QStringLiteral("/api/v1/li/info");
    const ApiClient::Headers domain{{QByteArray("X-Li-Domain"), address.toUtf8()}};
    const QJsonObject descriptor = co_await api_.getJson(infoPath, domain);
    LoginSession session;
    session.liInfo = parseLiInfo(address, descriptor);

    const QString loginPath = QStringLiteral("/api/v1/auth/login");
    QJsonObject credentials;
    credentials.insert(QStringLiteral("username"), username);
    credentials.insert(QStringLiteral("password"), password);
    credentials.insert(QStringLiteral("client_nonce"), newUuid());
    const QJsonObject answer = co_await api_.postJson(loginPath, credentials);
    const QJsonObject login = unwrapData(answer, QStringLiteral("用户认证"));
    session.token = json::optionalText(login, QStringLiteral("access_token"))
                        .value_or(json::textOr(login, QStringLiteral("token")));
    const QString sessionId = json::textOr(login, QStringLiteral("session_id"));
    session.sessionId = sessionId.isEmpty() ? newUuid() : sessionId;
    json::numberOrAbsent(login, QStringLiteral("expire"));  // checked, not used

    // The user's configuration is a bonus: without it the sign-in still stands.
    try {
        const QString configPath = QStringLiteral("/api/v1/user/config");
        const auto authorization = bearer(session.token);
        const QJsonObject raw = co_await api_.getJson(configPath, authorization);
        const QJsonObject config = unwrapData(raw, QStringLiteral("用户配置"));
        session.userConfig.forcedRouteTableUrl = json::optionalText(config, QStringLiteral("forced_route_table_url"));
        session.userConfig.wireguard = WireGuardUserConfig::fromJson(config.value(QStringLiteral("wireguard")));
    } catch (const std::exception& e) {
        diagnostic(QString::fromLatin1(kSource), QStringLiteral("userConfig failed: ") + QString::fromUtf8(e.what()));
        session.userConfig = UserConfig{};
    }
    co_return session;
}

QCoro::Task<NetworkConfig> HttpBackendRepository::fetchNetworkConfig(QString token) {
    const QString path = QStringLiteral("/api/v1/vpn/network-config");
    const auto authorization = bearer(token);
    const QJsonObject raw = co_await api_.getJson(path, authorization);
    co_return parseNetworkConfig(raw.contains(QStringLiteral("code")) ? unwrapData(raw, QStringLiteral("网络配置")) : raw);
}

QCoro::Task<QStringList> HttpBackendRepository::downloadRouteTable(QString token, Progress onProgress, QString url) {
    auto report = [&onProgress](double fraction) {
        if (onProgress) onProgress(fraction);
    };
    report(0.0);
    if (!url.startsWith(QLatin1String("http"))) url = api_.baseUrl() + url;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", ("Bearer " + token).toUtf8());
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = api_.sendStreaming(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });

    // The header must come within the limit; the body may then take as long as it takes.
    if (!reply->isFinished()) {
        const bool answered = co_await qCoro(reply).waitForReadyRead(options_.routeTableHeaderTimeout);
        if (!answered && !reply->isFinished()) {
            reply->abort();
            throw ApiException(QStringLiteral("请求超时，请检查网络"), std::nullopt, true);
        }
    }
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    QByteArray bytes;
    for (;;) {
        if (reply->bytesAvailable() == 0 && !reply->isFinished()) {
            co_await qCoro(reply).waitForReadyRead(std::chrono::milliseconds(-1));
        }
        const QByteArray chunk = reply->readAll();
        if (!chunk.isEmpty()) {
            bytes += chunk;
            report(declared < 1 ? 0.5 : std::clamp(double(bytes.size()) / double(declared), 0.0, 1.0));
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0) break;
    }
    if (reply->error() != QNetworkReply::NoError &&
        !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        throw TransportError(TransportError::Kind::Other, reply->errorString());
    }
    report(1.0);
    QStringDecoder decoder(QStringDecoder::Utf8);
    co_return parseRouteList(decoder.decode(bytes));
}

QCoro::Task<HeartbeatResponse> HttpBackendRepository::sendHeartbeat(QString token, QString deviceInfo,
                                                                    QString sessionId) {
    const QString path = QStringLiteral("/api/v1/vpn/heartbeat");
    QJsonObject body;
    body.insert(QStringLiteral("session_id"), sessionId);
    body.insert(QStringLiteral("device_info"), deviceInfo);
    const auto authorization = bearer(token);
    const QJsonObject raw = co_await api_.postJson(path, body, authorization);
    co_return parseHeartbeat(raw);
}

QCoro::Task<LiInfo> HttpBackendRepository::refreshLiInfo(QString token, QString address) {
    auto headers = bearer(token);
    headers.insert("X-Li-Domain", address.toUtf8());
    const QString path = QStringLiteral("/api/v1/li/info");
    const QJsonObject raw = co_await api_.getJson(path, headers);
    co_return parseLiInfo(address, raw);
}

QCoro::Task<void> HttpBackendRepository::uploadLog(QString token, QString liUrl, QString log, QString username) {
    auto headers = bearer(token);
    if (!liUrl.isEmpty()) headers.insert("X-Li-Domain", liUrl.toUtf8());
    try {
        const QString path = QStringLiteral("/api/v1/client/log/upload");
        QJsonObject body;
        body.insert(QStringLiteral("username"), username);
        body.insert(QStringLiteral("log"), log);
        co_await api_.postJson(path, body, headers);
    } catch (const ApiException& e) {
        if (e.statusCode() != 404) throw;  // a backend without log collection accepts nothing
    }
}

QCoro::Task<std::optional<VersionInfo>> HttpBackendRepository::checkVersion(QString /*version*/) {
    const QString path = QStringLiteral("/api/v1/client/version/check?version=%1&apps_type=%2")
                             .arg(QLatin1String(kAppVersion), options_.platformWord);
    const QJsonObject raw = co_await api_.getJson(path);
    co_return parseVersion(raw);
}

}  // namespace talvoren
