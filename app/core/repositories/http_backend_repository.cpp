/*
 * Implements the backend calls over HTTP and leaves the answer rules to backend_answers. Most
 * calls go through the shared ApiClient, authorised with a bearer token. The probe in fetchLiInfo
 * uses its own QNetworkAccessManager with a timeout and turns every failure into none. The route
 * table is streamed through ApiClient::sendStreaming so progress can be reported. Service
 * descriptors have their nodes, with private keys masked, written to diagnostics and appended to a
 * node-trace file.
 */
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
#include "core/repositories/backend_answers.h"

namespace talvoren {

using namespace backend_answers;

namespace {

// Source tag for this class's diagnostic lines.
constexpr const char* kSource = "HttpBackendRepository";

ApiClient::Headers bearer(const QString& token) { return {{"Authorization", ("Bearer " + token).toUtf8()}}; }





QString normalizedServiceAddress(const QString& address) {
    QString url = address.trimmed();
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        url.prepend(QLatin1String("https://"));
    }
    if (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}


}  // namespace

// probeClient_ has no Qt parent, so the destructor deletes it.
HttpBackendRepository::HttpBackendRepository(ApiClient& api, Options options)
    : api_(api), options_(std::move(options)), probeClient_(new QNetworkAccessManager()) {}

HttpBackendRepository::~HttpBackendRepository() { delete probeClient_; }

// ---- node trace

QString HttpBackendRepository::traceFilePath() const {
    // A configured trace directory takes precedence over the locations chosen below.
    QString directory = options_.traceDirectory;
    if (directory.isEmpty()) {
        directory = QCoreApplication::applicationDirPath();
        // Installed programs usually sit in a directory the user cannot write to.
        if (!QFileInfo(directory).isWritable()) {
            directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
            // The AppData directory may not exist yet. If creating it fails, the open in
            // traceNodes fails, and that case is tolerated there.
            QDir().mkpath(directory);
        }
    }
    return directory + QStringLiteral("/node-trace.log");
}

void HttpBackendRepository::traceNodes(const QJsonObject& descriptor) {
    const auto nodes = descriptor.value(QStringLiteral("nodes"));
    if (!nodes.isArray()) return;
    QFile trace(traceFilePath());
    // When the file cannot be opened, lines still go to diagnostics.
    const bool writable = trace.open(QIODevice::Append | QIODevice::Text);
    for (const auto& item : nodes.toArray()) {
        if (!item.isObject()) continue;
        const QString line = QStringLiteral("_parseNode raw: ") + json::compactText(maskedNode(item.toObject()));
        diagnostic(QString::fromLatin1(kSource), line);
        if (writable) {
            trace.write(QStringLiteral("[%1] %2\n")
                            .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), line)
                            .toUtf8());
        }
    }
}

// Nodes are traced before parsing, so the raw nodes are logged even when LiInfo::fromJson throws
// FormatError.
LiInfo HttpBackendRepository::parseLiInfo(const QString& address, const QJsonObject& object) {
    traceNodes(object);
    return LiInfo::fromJson(address, object);
}

// ---- operations

QCoro::Task<std::optional<LiInfo>> HttpBackendRepository::fetchLiInfo(QString address) {
    try {
        // The address is normalised into the request URL here, whereas the login and refresh calls
        // pass it unchanged in X-Li-Domain.
        QNetworkRequest request(QUrl(normalizedServiceAddress(address) + QStringLiteral("/api/v1/li/info")));
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Accept", "application/json");
        QNetworkReply* reply = probeClient_->get(request);
        // deleteLater frees the reply once control returns to the event loop, on every exit path,
        // exceptions included.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
        // waitForFinished returns false when the probe timeout passes, and the request is then
        // aborted.
        if (!co_await qCoro(reply).waitForFinished(options_.probeTimeout)) {
            reply->abort();
            co_return std::nullopt;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply without an HTTP status, such as one that failed before any answer, reads as 0
        // and is rejected here.
        if (status < 200 || status > 299) co_return std::nullopt;
        const QString text = decodeBody(reply->readAll());
        if (text.isEmpty()) co_return std::nullopt;
        const auto value = parseJsonValue(text);
        if (!value || !value->isObject()) co_return std::nullopt;
        auto info = parseProbeAnswer(address, value->toObject());
        if (info) {
            const QJsonObject object = value->toObject();
            // Nodes are traced only for an accepted descriptor. For an envelope, the "data" object
            // is what gets traced.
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
    // A failure here, or a FormatError in parseLiInfo, propagates and fails the whole sign-in
    // before any credentials are sent.
    const QJsonObject descriptor = co_await api_.getJson(infoPath, domain);
    LoginSession session;
    session.liInfo = parseLiInfo(address, descriptor);

    const QString loginPath = QStringLiteral("/api/v1/auth/login");
    QJsonObject credentials;
    credentials.insert(QStringLiteral("username"), username);
    credentials.insert(QStringLiteral("password"), password);
    // A fresh nonce is generated for every login request.
    credentials.insert(QStringLiteral("client_nonce"), newUuid());
    const QJsonObject answer = co_await api_.postJson(loginPath, credentials);
    const QJsonObject login = unwrapData(answer, QStringLiteral("用户认证"));
    // "access_token" is preferred, then "token", then an empty string.
    session.token = json::optionalText(login, QStringLiteral("access_token"))
                        .value_or(json::textOr(login, QStringLiteral("token")));
    const QString sessionId = json::textOr(login, QStringLiteral("session_id"));
    // When the backend gives no session id, a client-made UUID stands in its place.
    session.sessionId = sessionId.isEmpty() ? newUuid() : sessionId;
    // A present, non-numeric "expire" throws FormatError and fails the sign-in.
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
        // Reset so that fields filled before the failure do not leave a half-set config.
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
    // The reference capture is safe because onProgress is a coroutine parameter and lives in the
    // frame as long as report does.
    auto report = [&onProgress](double fraction) {
        if (onProgress) onProgress(fraction);
    };
    report(0.0);
    // A relative path is joined to the API base URL.
    if (!url.startsWith(QLatin1String("http"))) url = api_.baseUrl() + url;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", ("Bearer " + token).toUtf8());
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = api_.sendStreaming(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });

    // The header must come within the limit; the body may then take as long as it takes.
    if (!reply->isFinished()) {
        // A reply that has already finished, for instance with an error, skips the time limit;
        // only silence until the limit counts as a timeout.
        const bool answered = co_await qCoro(reply).waitForReadyRead(options_.routeTableHeaderTimeout);
        if (!answered && !reply->isFinished()) {
            reply->abort();
            throw ApiException(QStringLiteral("请求超时，请检查网络"), std::nullopt, true);
        }
    }
    // A missing Content-Length reads as 0 and is treated as an unknown length.
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    QByteArray bytes;
    for (;;) {
        if (reply->bytesAvailable() == 0 && !reply->isFinished()) {
            // A timeout of -1 waits without a limit.
            co_await qCoro(reply).waitForReadyRead(std::chrono::milliseconds(-1));
        }
        const QByteArray chunk = reply->readAll();
        if (!chunk.isEmpty()) {
            bytes += chunk;
            // With an unknown length, progress stays at 0.5. For example, 3 MB received of a
            // declared 6 MB reports 0.5.
            report(declared < 1 ? 0.5 : std::clamp(double(bytes.size()) / double(declared), 0.0, 1.0));
        }
        // The loop stops only when the reply has finished and is drained, so bytes that arrive
        // together with the finish are still read.
        if (reply->isFinished() && reply->bytesAvailable() == 0) break;
    }
    // Only transport failures without an HTTP status throw here. An HTTP error status falls
    // through to parseRouteList, where an envelope with a non-200 code throws ApiException.
    if (reply->error() != QNetworkReply::NoError &&
        !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        throw TransportError(TransportError::Kind::Other, reply->errorString());
    }
    report(1.0);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The whole body is decoded at once, so a multi-byte character split across chunks is still
    // decoded correctly.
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
    // parseHeartbeat itself handles both the envelope and the bare form.
    co_return parseHeartbeat(raw);
}

QCoro::Task<LiInfo> HttpBackendRepository::refreshLiInfo(QString token, QString address) {
    auto headers = bearer(token);
    headers.insert("X-Li-Domain", address.toUtf8());
    const QString path = QStringLiteral("/api/v1/li/info");
    const QJsonObject raw = co_await api_.getJson(path, headers);
    // Unlike fetchLiInfo, network and format errors propagate to the caller.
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
        // Only a 404 is swallowed. Other ApiExceptions and every other exception type reach the
        // caller.
        if (e.statusCode() != 404) throw;  // a backend without log collection accepts nothing
    }
}

QCoro::Task<std::optional<VersionInfo>> HttpBackendRepository::checkVersion(QString /*version*/) {
    // apps_type comes from the platformWord option.
    const QString path = QStringLiteral("/api/v1/client/version/check?version=%1&apps_type=%2")
                             .arg(QLatin1String(kAppVersion), options_.platformWord);
    const QJsonObject raw = co_await api_.getJson(path);
    co_return parseVersion(raw);
}

}  // namespace talvoren
