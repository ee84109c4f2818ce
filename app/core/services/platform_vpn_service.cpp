/*
 * The app-side tunnel service. Each request is a method call over the VpnChannel to the helper
 * daemon. A timer calls poll, which turns the daemon's status word into a VpnStatus and emits
 * statusChanged only when it differs from the last one. connect resolves WireGuard endpoints and
 * obtains an SSL session cookie through replaceable Options hooks before building the daemon's
 * parameter map. The shared alive_ flag lets suspended coroutines notice that the object has been
 * destroyed.
 */
#include "core/services/platform_vpn_service.h"

#include <QUrl>

#include "core/coro_timeout.h"
#include "core/diagnostics.h"
#include "core/repositories/secure_store.h"
#include "core/services/cstp_web_login.h"
#include "core/services/endpoint_resolver.h"

namespace talvoren {

namespace {

const QString kSource = QStringLiteral("PlatformVpnService");
constexpr int kDefaultMtu = 1380;

// Formats a list for the log, so ["a","b"] becomes "[a, b]" and an empty list becomes "[]".
QString listText(const QVariant& value) { return QStringLiteral("[") + value.toStringList().join(QStringLiteral(", ")) + "]"; }

}  // namespace

PlatformVpnService::PlatformVpnService(VpnChannel& channel, SecureStore& secureStore, Options options, QObject* parent)
    : QObject(parent), channel_(channel), options_(std::move(options)) {
    if (!options_.resolver) {
        // Each call builds a fresh EndpointResolver or CstpWebLogin, so no state is carried
        // between connects.
        options_.resolver = [](QString host, QStringList doh, QStringList dns) -> QCoro::Task<std::optional<QString>> {
            EndpointResolver resolver;
            co_return co_await resolver.resolve(host, doh, dns);
        };
    }
    if (!options_.webLogin) {
        options_.webLogin = [](QString host, int port, QString username, QString password) -> QCoro::Task<std::optional<QString>> {
            CstpWebLogin login;
            co_return co_await login.authenticate(host, port, username, password);
        };
    }
    // Started here and not awaited. Until the store read completes, restoredPrivateKey_ stays
    // empty.
    restorePrivateKey(secureStore);
    pollTimer_.setInterval(options_.pollInterval);
    // The timer keeps running until dispose; poll itself skips ticks while a call is still in
    // progress.
    QObject::connect(&pollTimer_, &QTimer::timeout, this, [this] { poll(); });
    pollTimer_.start();
}

PlatformVpnService::~PlatformVpnService() {
    *alive_ = false;
    // alive_ is cleared first, so coroutines still suspended on channel calls return without
    // touching members once they resume.
    dispose();
}

void PlatformVpnService::dispose() {
    disposed_ = true;
    pollTimer_.stop();
}

QCoro::Task<void> PlatformVpnService::restorePrivateKey(SecureStore& store) {
    // The coroutine holds its own copy of the shared flag, so it can still read it after the
    // service is gone.
    auto alive = alive_;
    try {
        auto key = co_await store.read(QStringLiteral("wg_client_private_key"));
        // An absent or empty stored key leaves the member empty rather than set to "".
        if (*alive && key && !key->isEmpty()) restoredPrivateKey_ = key;
    } catch (const std::exception& e) {
        if (*alive) diagnostic(kSource, QStringLiteral("restorePrivateKey failed: ") + QString::fromUtf8(e.what()));
    }
}

VpnStatus PlatformVpnService::statusFromWord(const QVariant& word) {
    // A missing or null word reads as Disconnected, and any unrecognised word reads as Error.
    if (word.isNull() || !word.isValid()) return VpnStatus::Disconnected;
    const QString text = word.toString();
    if (text == QLatin1String("connected")) return VpnStatus::Connected;
    if (text == QLatin1String("connecting")) return VpnStatus::Connecting;
    if (text == QLatin1String("disconnected")) return VpnStatus::Disconnected;
    if (text == QLatin1String("disconnecting")) return VpnStatus::Disconnecting;
    return VpnStatus::Error;
}

void PlatformVpnService::emitStatus(VpnStatus status) {
    // Repeats are dropped, so listeners see only changes.
    if (lastStatus_ == status) return;
    lastStatus_ = status;
    emit statusChanged(status);
}

QCoro::Task<void> PlatformVpnService::poll() {
    // polling_ stops overlapping polls when a status call takes longer than the poll interval (for
    // example 2000 ms against 500 ms).
    if (polling_ || disposed_) co_return;
    polling_ = true;
    auto alive = alive_;
    std::optional<VpnStatus> status;
    try {
        auto word = co_await withTimeout(channel_.invoke(QStringLiteral("getStatus")), options_.statusHang);
        // A helper that takes this long is busy with the tunnel.
        status = word ? statusFromWord(*word) : VpnStatus::Connecting;
    } catch (const std::exception&) {
        status = VpnStatus::Error;  // reported once until the status changes
    }
    // After destruction the frame returns at once and leaves every member alone.
    if (!*alive) co_return;
    polling_ = false;
    if (!disposed_) emitStatus(*status);
}

QCoro::Task<VpnStatus> PlatformVpnService::getStatus() {
    // Unlike poll, there is no timeout here, and channel errors reach the caller.
    co_return statusFromWord(co_await channel_.invoke(QStringLiteral("getStatus")));
}

QCoro::Task<std::optional<QString>> PlatformVpnService::getLastError() {
    const QVariant value = co_await channel_.invoke(QStringLiteral("getLastError"));
    if (value.isNull() || !value.isValid()) co_return std::nullopt;
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) co_return std::nullopt;
    co_return text;
}

PlatformVpnService::Endpoint PlatformVpnService::normalizeEndpoint(const QString& url, int port) {
    const QUrl parsed(url, QUrl::StrictMode);
    // "host:port" without a scheme parses as a scheme and a path: it has no host part.
    if (!parsed.isValid() || parsed.host().isEmpty() || parsed.scheme().isEmpty() || !url.contains(QLatin1String("://"))) {
        return {url, port};
    }
    return {parsed.host(), parsed.port() > 0 ? parsed.port() : port};
}

QString PlatformVpnService::connectParamsLogLine(const QVariantMap& map, const LiNode& node) {
    const QString publicKey = map.value("serverPublicKey").toString();
    const QString privateKey = map.value("clientPrivateKey").toString();
    // A public key longer than 17 characters is shortened to 8 characters plus its length, so a
    // 44-character key shows as its first 8 then "...(44)".
    const QString shownPublic = publicKey.size() <= 17
                                    ? publicKey
                                    : publicKey.left(8) + QStringLiteral("...(%1)").arg(publicKey.size());
    // The private key itself is never shown: only whether it is empty (under 18 characters) or its
    // length.
    const QString shownPrivate = privateKey.size() < 18
                                     ? QStringLiteral("(empty=%1)").arg(privateKey.isEmpty() ? "true" : "false")
                                     : QStringLiteral("...(%1)").arg(privateKey.size());
    const QStringList routes = map.value("routes").toStringList();
    // The first arg call fills %1 to %9 and the second fills the remaining %10 to %16. The
    // password is in the map but not in this line.
    return QStringLiteral("connect params: server=%1 port=%2 protocol=%3 dnsServers=%4 doh=%5 dnsStrategy=%6 "
                          "dnsFallback=%7 routes=%8条=%9 splitRouting=%10 publicKey=%11 privateKey=%12 "
                          "clientIp=%13 nodeUrl=%14 nodeName=%15 nodePort=%16")
        .arg(map.value("server").toString(), map.value("port").toString(), map.value("protocol").toString(),
             listText(map.value("dnsServers")), listText(map.value("doh")), map.value("dnsStrategy").toString(),
             listText(map.value("dnsFallback")), QString::number(routes.size()), listText(routes))
        .arg(map.value("splitRouting").toBool() ? "true" : "false", shownPublic, shownPrivate,
             map.value("clientIpAddress").toString(), node.url, node.name, QString::number(node.port));
}

QCoro::Task<void> PlatformVpnService::connect(LiNode node, QString password, VpnProtocol protocol, QStringList routes,
                                              bool splitRouting, QString username, QStringList excludeRoutes) {
    const Endpoint endpoint = normalizeEndpoint(node.url, node.port);
    // Anything other than Ssl is sent as WireGuard.
    const bool wireguard = protocol != VpnProtocol::Ssl;
    QString server = endpoint.host;
    if (wireguard) {
        // Only WireGuard endpoints are resolved. When no source answers, the host name goes to the
        // daemon as it is.
        auto resolved = co_await options_.resolver(endpoint.host, node.doh, node.dnsServers);
        if (resolved && !resolved->trimmed().isEmpty()) server = resolved->trimmed();
    }
    // The node's own key wins, and the restored key is used only when the node has none.
    const QString privateKey = !node.clientPrivateKey.isEmpty() ? node.clientPrivateKey
                                                                 : restoredPrivateKey_.value_or(QString());
    QString cookie;
    if (!wireguard) {
        // An empty or missing cookie is logged and the connect goes on with an empty
        // sessionCookie.
        auto obtained = co_await options_.webLogin(endpoint.host, endpoint.port, username, password);
        if (!obtained || obtained->isEmpty()) {
            diagnostic(kSource, QStringLiteral("CSTP auth skipped: server does not support Cisco AnyConnect, using built-in AUTH"));
        } else {
            diagnostic(kSource, QStringLiteral("CSTP auth success, cookie obtained"));
            cookie = *obtained;
        }
    }
    // Keys in the order the daemon documents them.
    QVariantMap map;
    map.insert("server", server);
    map.insert("port", endpoint.port);
    map.insert("protocol", wireguard ? "wireguard" : "ssl");
    map.insert("username", username);
    map.insert("password", password);
    map.insert("serverPublicKey", node.serverPublicKey);
    map.insert("clientPrivateKey", privateKey);
    map.insert("clientIpAddress", node.clientIpAddress);
    map.insert("dnsServers", node.dnsServers);
    map.insert("doh", node.doh);
    // The fallback list repeats the node's DNS servers.
    map.insert("dnsFallback", node.dnsServers);
    map.insert("dnsStrategy", wireguard ? "doh_first" : "system");
    map.insert("sessionCookie", cookie);
    map.insert("routes", routes);
    map.insert("splitRouting", splitRouting);
    map.insert("excludeRoutes", excludeRoutes);
    diagnostic(kSource, connectParamsLogLine(map, node));
    co_await channel_.invoke(QStringLiteral("connect"), map);
}

QCoro::Task<void> PlatformVpnService::disconnect() { co_await channel_.invoke(QStringLiteral("disconnect")); }

QCoro::Task<void> PlatformVpnService::applyDefaultRoute() { co_await channel_.invoke(QStringLiteral("applyDefaultRoute")); }

QCoro::Task<void> PlatformVpnService::applyNetworkConfig(NetworkConfig config, QStringList excludeRoutes) {
    QVariantMap arguments{{"dnsServers", config.dnsServers},
                          {"routes", config.routes},
                          {"mtu", config.mtu.value_or(kDefaultMtu)},
                          {"excludeRoutes", excludeRoutes}};
    // A missing MTU is filled with kDefaultMtu.
    co_await channel_.invoke(QStringLiteral("applyNetworkConfig"), arguments);
}

QCoro::Task<void> PlatformVpnService::applyExcludedRanges(QStringList excludeRoutes) {
    QVariantMap arguments;
    arguments.insert("excludeRoutes", excludeRoutes);
    // Uses the same daemon method as applyNetworkConfig but sends only the excludeRoutes key.
    co_await channel_.invoke(QStringLiteral("applyNetworkConfig"), arguments);
}

}  // namespace talvoren
