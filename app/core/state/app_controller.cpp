/*
 * Central client state and workflow. It keeps saved services in preferences with their passwords
 * in the secure store, signs in through the backend repository, and drives the tunnel through
 * PlatformVpnService. Workflows share busy_ as a guard, share lastError_, and call notify after
 * each state change. A connect runs probe, network config, route table download, the connect
 * request and status polling, then network config and default route. A watchdog, a disconnect
 * suppress timer and a heartbeat timer react to the service's statusChanged stream. Every
 * coroutine copies alive_ and stops after an await once the controller is destroyed.
 * AppDependencies::build creates and owns the concrete objects.
 */
#include "core/state/app_controller.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <functional>

#include "core/api/api_client.h"
#include "core/app_settings.h"
#include "core/coro_timeout.h"
#include "core/diagnostics.h"
#include "core/i18n/app_strings.h"
#include "core/models/json_rules.h"
#include "core/repositories/backend_repository.h"
#include "core/repositories/http_backend_repository.h"
#include "core/repositories/preference_store.h"
#include "core/repositories/secure_store.h"
#include "core/services/daemon_bridge.h"
#include "core/services/platform_vpn_service.h"

namespace talvoren {

namespace {

const QString kSource = QStringLiteral("AppController");
// Preference key holding the saved services as a compact JSON array.
const QString kSavedServices = QStringLiteral("saved_services");
const QString kSplitKey = QStringLiteral("split_routing_enabled");
const QString kExternalKey = QStringLiteral("external_control_enabled");

// The controller's messages always come from the Chinese column.
QString text(const char* key) { return AppStrings::zh().text(QString::fromLatin1(key)); }

// Every line is tagged with the controller's source name.
void log(const QString& line) { diagnostic(kSource, line); }

QString errorText(const std::exception& e) {
    // Backend errors contribute their message text rather than what().
    if (const auto* api = dynamic_cast<const ApiException*>(&e)) return api->message();
    return QString::fromUtf8(e.what());
}

// A channel error as one text: code, ": ", message, a blank, details; trimmed.
QString channelText(const ChannelError& e) {
    return (e.code() + QStringLiteral(": ") + e.message() + QStringLiteral(" ") + e.details().toString()).trimmed();
}

// Some bridges answer a call that took effect with a reply their codec cannot read. Such an
// answer is noted and the workflow goes on (nullopt); every other failure passes on.
template <typename T>
QCoro::Task<std::optional<T>> pastUnreadableReply(QCoro::Task<T> call, QString decodeNote, QString codecNote,
                                                  std::function<void(const QString&)> note) {
    // T is whatever the wrapped call yields. For a timed call that may be a flag, so nullopt from
    // here means "unreadable but went on", as distinct from a false value.
    try {
        co_return co_await std::move(call);
    } catch (const json::FormatError& e) {
        note(decodeNote + errorText(e));
    } catch (const ChannelError& e) {
        // Only channel errors whose text contains the codec marker are tolerated; all others go
        // back to the caller.
        if (!channelText(e).contains(QLatin1String("Missing extension byte"))) throw;
        note(codecNote + channelText(e));
    }
    co_return std::nullopt;
}

// Gives a void call a value, so pastUnreadableReply can tell a finished call (true) from an
// unreadable one (nullopt).
QCoro::Task<bool> completed(QCoro::Task<void> call) {
    co_await std::move(call);
    co_return true;
}

// A distinct type lets connect give a request timeout its own message.
class RequestTimeout : public std::runtime_error {
public:
    RequestTimeout() : std::runtime_error("VPN connect timeout") {}
};

QString statusName(VpnStatus status) {
    // Names are indexed by the enum's numeric value, so this order must follow the VpnStatus
    // declaration.
    static const char* const kNames[] = {"disconnected", "connecting", "connected", "disconnecting", "error"};
    return QString::fromLatin1(kNames[static_cast<int>(status)]);
}

// The secure-store key of a saved service's password.
QString passwordKey(const QString& id) { return QStringLiteral("svc_pwd_") + id; }

// Parses one address part with an optional sign, as hex after "0x" or as ASCII decimal digits.
bool isIntegerText(QString part, int& value) {
    part = part.trimmed();
    bool negative = false;
    if (part.startsWith(QLatin1Char('+')) || part.startsWith(QLatin1Char('-'))) {
        negative = part.startsWith(QLatin1Char('-'));
        part.remove(0, 1);
    }
    if (part.isEmpty()) return false;
    bool ok = false;
    qlonglong number = 0;
    if (part.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        if (part.size() == 2) return false;
        number = part.mid(2).toLongLong(&ok, 16);
    } else {
        for (QChar c : part) {
            // isDigit also accepts non-ASCII digits, and the extra check keeps only '0' to '9'.
            if (!c.isDigit() || c.unicode() > '9') return false;
        }
        number = part.toLongLong(&ok, 10);
    }
    if (!ok) return false;
    // Clamping to -1..256 keeps any out-of-range value out of 0..255 for the caller's test: "300"
    // becomes 256 and "-5" becomes -1, so both fail. "0x1F" gives 31.
    value = static_cast<int>(std::clamp<qlonglong>(negative ? -number : number, -1, 256));
    return true;
}

}  // namespace

AppController::AppController(Dependencies d, QObject* parent)
    : QObject(parent),
      repository_(d.repository),
      vpn_(d.vpnService),
      preferences_(d.preferences),
      secure_(d.secureStore),
      probeHost_(std::move(d.probeHost)),
      platformWord_(std::move(d.platformWord)),
      probe_(std::move(d.probe)),
      timing_(d.timing) {
    // Every tunnel status change from the service goes through onStatus.
    QObject::connect(&vpn_, &PlatformVpnService::statusChanged, this, &AppController::onStatus);
    connectWatchdog_.setSingleShot(true);
    QObject::connect(&connectWatchdog_, &QTimer::timeout, this, [this] { onWatchdog(); });
    QObject::connect(&heartbeatTimer_, &QTimer::timeout, this, [this] { doHeartbeat(); });
    suppressTimer_.setSingleShot(true);
    // When the suppress window ends, "connected" reports count again.
    QObject::connect(&suppressTimer_, &QTimer::timeout, this, [this] { suppressConnected_ = false; });
}

AppController::~AppController() {
    *alive_ = false;
    // Clearing alive_ before dispose stops suspended coroutines from touching members when they
    // resume.
    dispose();
}

void AppController::dispose() {
    connectWatchdog_.stop();
    heartbeatTimer_.stop();
    // Cuts the status stream, so late reports cannot reach a disposed controller.
    QObject::disconnect(&vpn_, nullptr, this, nullptr);
}

void AppController::setError(std::optional<QString> message) { lastError_ = std::move(message); }

// ---------------------------------------------------------------- services and sign-in

// The toggles come first: the shell judges the link that started the app by the external-control
// setting while the automatic sign-in may still be running.
QCoro::Task<void> AppController::startup() {
    loadToggles();
    co_await loadServices();
}

QCoro::Task<void> AppController::loadServices() {
    try {
        // With nothing stored, the list stays empty and tryAutoLogin below returns at once.
        const auto stored = preferences_.text(kSavedServices);
        if (stored && !stored->isEmpty()) {
            QJsonParseError error{};
            const auto document = QJsonDocument::fromJson(stored->toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !document.isArray()) {
                throw json::FormatError("saved services are not a JSON array");
            }
            QList<ServiceEntry> entries;
            for (const auto& item : document.array()) {
                if (!item.isObject()) throw json::FormatError("a saved service is not an object");
                entries.append(ServiceEntry::fromJson(item.toObject()));
            }
            // services_ is replaced only after every entry has parsed, so a bad entry leaves the
            // previous list in place.
            services_ = entries;
            notify();
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("loadServices failed: ") + errorText(e));
        co_return;  // a broken list is no ground for signing in
    }
    co_await tryAutoLogin();
}

QCoro::Task<void> AppController::tryAutoLogin() {
    // Nothing happens when a session exists or no service is saved.
    if (!token_.isEmpty() || services_.isEmpty()) co_return;
    auto active = std::find_if(services_.begin(), services_.end(), [](const auto& s) { return s.isActive; });
    // The active entry is preferred; otherwise the first one is used.
    const ServiceEntry entry = active != services_.end() ? *active : services_.first();
    if (entry.liUrl.isEmpty() || entry.username.isEmpty()) co_return;
    const auto password = co_await getSavedPassword(entry.id);
    // A sign-in needs a saved, non-empty password; without one the user signs in by hand.
    if (password && !password->isEmpty()) co_await login(entry.liUrl, *password, entry.username);
}

QCoro::Task<void> AppController::login(QString liUrl, QString password, QString username) {
    // A second sign-in or connect while one runs is ignored.
    if (busy_) co_return;
    busy_ = true;
    setError(std::nullopt);
    notify();
    // Only the password is checked untrimmed, so a password made of spaces passes.
    if (liUrl.trimmed().isEmpty() || username.trimmed().isEmpty() || password.isEmpty()) {
        setError(text("err_field_empty"));
        busy_ = false;
        notify();
        co_return;
    }
    liUrl_ = liUrl.trimmed();
    username_ = username.trimmed();
    password_ = password;
    auto alive = alive_;
    const QString address = liUrl_, user = username_;
    // signIn receives copies, so later writes to the members during the await do not change its
    // arguments.
    co_await signIn(address, password, user, false);
    if (!*alive) co_return;
    busy_ = false;
    notify();
}

QCoro::Task<void> AppController::signIn(QString liUrl, QString password, QString username, bool newAccount) {
    auto alive = alive_;
    try {
        // State changes only after the repository succeeds; a failure leaves the previous session
        // untouched and sets the error text.
        const LoginSession session = co_await repository_.loginAndCreateSession(liUrl, password, username);
        if (!*alive) co_return;
        liUrl_ = liUrl;
        username_ = username;
        password_ = password;
        // A new account starts with no node, protocol, config, messages or split rules from the
        // old one.
        if (newAccount) clearConnectionState();
        applySession(session);
        co_await loadPostLoginNetworkConfig();
        // Saving runs after the config load, so the entry records the service name from the
        // session's info.
        co_await saveCurrentAsService();
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        setError(text("err_login_failed") + QStringLiteral(": ") + errorText(e));
    }
}

void AppController::applySession(const LoginSession& session) {
    token_ = session.token;
    sessionId_ = session.sessionId;
    liInfo_ = session.liInfo;
    userConfig_ = session.userConfig;
    // Runs after liInfo_ is set, because the node list may come from it.
    autoSelectSingleNode();
}

void AppController::autoSelectSingleNode() {
    const auto nodes = availableNodes();
    // A single node is picked only when none is selected yet.
    if (!selectedNode_ && nodes.size() == 1) selectedNode_ = nodes.first();
}

QList<LiNode> AppController::availableNodes() const {
    // Nodes from the network config win when there are any; the session's info is the fallback.
    if (networkConfig_ && !networkConfig_->nodes.isEmpty()) return networkConfig_->nodes;
    if (liInfo_) return liInfo_->nodes;
    return {};
}

QList<VpnProtocol> AppController::availableProtocolsForNode() const {
    std::optional<LiNode> node = selectedNode_;
    if (!node) {
        const auto nodes = availableNodes();
        if (nodes.isEmpty()) return {};
        node = nodes.first();
    }
    // A node set to Auto offers both protocols.
    if (node->protocol == VpnProtocol::Auto) return {VpnProtocol::Ssl, VpnProtocol::Wireguard};
    return {node->protocol};
}

void AppController::selectNode(const LiNode& node) {
    selectedNode_ = node;
    notify();
}

void AppController::selectProtocol(VpnProtocol protocol) {
    selectedProtocol_ = protocol;
    notify();
}

QCoro::Task<void> AppController::loadPostLoginNetworkConfig() {
    if (token_.isEmpty() || sessionId_.isEmpty()) co_return;
    try {
        const NetworkConfig config = co_await repository_.fetchNetworkConfig(token_);
        networkConfig_ = config;
        // The config's route table URL is copied only when the session info has none or an empty
        // one.
        if (config.routeTableUrl && !config.routeTableUrl->isEmpty() && liInfo_ &&
            (!liInfo_->routeTableUrl || liInfo_->routeTableUrl->isEmpty())) {
            liInfo_->routeTableUrl = config.routeTableUrl;
        }
        autoSelectSingleNode();
    } catch (const std::exception& e) {
        // A failure here is only logged, and the sign-in still succeeds.
        log(QStringLiteral("post-login network-config failed: ") + errorText(e));
    }
}

QCoro::Task<void> AppController::saveCurrentAsService() {
    if (liUrl_.isEmpty() || username_.isEmpty()) co_return;
    auto found = std::find_if(services_.begin(), services_.end(),
                              [&](const auto& s) { return s.liUrl == liUrl_ && s.username == username_; });
    ServiceEntry entry;
    // A match on URL and username keeps its id, so the password key stays the same; a new pair
    // gets a fresh UUID.
    entry.id = found != services_.end() ? found->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.liUrl = liUrl_;
    entry.username = username_;
    entry.serverName = liInfo_ ? liInfo_->name : QString();
    entry.lastConnected = QDateTime::currentDateTime();
    entry.isActive = true;
    // Every other entry is set inactive, so after this save the current entry is the only active
    // one.
    for (auto& other : services_) {
        if (other.isActive) other = other.copyWith(false);
    }
    if (found != services_.end()) {
        *found = entry;
    } else {
        services_.append(entry);
    }
    // A failed password write is only logged; the list is saved anyway.
    if (!password_.isEmpty()) {
        try {
            const QString key = passwordKey(entry.id);
            co_await secure_.write(key, password_);
        } catch (const std::exception& e) {
            log(QStringLiteral("saveServicePassword failed: ") + errorText(e));
        }
    }
    saveServiceList();
    notify();
}

void AppController::saveServiceList() {
    QJsonArray array;
    for (const auto& entry : services_) array.append(entry.toJson());
    try {
        // loadServices reads this same compact JSON array back.
        preferences_.setText(kSavedServices, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& e) {
        log(QStringLiteral("saveServices failed: ") + errorText(e));
    }
}

QCoro::Task<std::optional<QString>> AppController::getSavedPassword(QString id) {
    try {
        const QString key = passwordKey(id);
        co_return co_await secure_.read(key);
    } catch (const std::exception& e) {
        log(QStringLiteral("getSavedPassword failed: ") + errorText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<void> AppController::setSavedPassword(QString id, QString password) {
    try {
        const QString key = passwordKey(id);
        co_await secure_.write(key, password);
    } catch (const std::exception& e) {
        log(QStringLiteral("setSavedPassword failed: ") + errorText(e));
    }
}

void AppController::updateServiceUsername(const QString& id, const QString& username) {
    // An unknown id changes nothing and saves nothing.
    auto found = std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return s.id == id; });
    if (found == services_.end()) return;
    *found = found->copyWith(std::nullopt, username);
    saveServiceList();
    notify();
}

void AppController::removeService(const QString& id) {
    services_.removeIf([&](const ServiceEntry& s) { return s.id == id; });
    saveServiceList();
    notify();
}

std::optional<ServiceEntry> AppController::findServiceByUrl(const QString& url) const {
    // Entries with no last-connected time count as a fixed early time, so any dated entry beats
    // them. Among equal times the first one stays.
    static const QDateTime kNever(QDate(2000, 1, 1), QTime(0, 0));
    std::optional<ServiceEntry> best;
    for (const auto& entry : services_) {
        if (entry.liUrl != url) continue;
        if (!best || entry.lastConnected.value_or(kNever) > best->lastConnected.value_or(kNever)) best = entry;
    }
    return best;
}

void AppController::clearConnectionState() {
    selectedNode_.reset();
    selectedProtocol_ = VpnProtocol::Auto;
    networkConfig_.reset();
    routeProgress_ = 0;
    messages_.clear();
    splitRoutes_.clear();
}

QCoro::Task<void> AppController::switchService(QString id) {
    // Ignored while busy or with no saved services.
    if (busy_ || services_.isEmpty()) co_return;
    auto found = std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return s.id == id; });
    // An unknown id falls back to the first entry, yet the flags below follow the requested id, so
    // only an entry with that id ends up active.
    const ServiceEntry target = found != services_.end() ? *found : services_.first();
    for (auto& entry : services_) entry = entry.copyWith(entry.id == id);
    saveServiceList();

    auto alive = alive_;
    try {
        co_await withTimeout(vpn_.disconnect(), timing_.switchDisconnect);
    } catch (const std::exception&) {
        // The old tunnel goes down by itself or not at all; the switch goes on.
    }
    if (!*alive) co_return;

    QString password = password_;
    // The password already held in memory is tried first; the saved one for the target is read
    // only when none is held.
    if (password.isEmpty()) password = (co_await getSavedPassword(target.id)).value_or(QString());
    if (!*alive) co_return;

    if (!password.isEmpty() && !target.liUrl.isEmpty() && !target.username.isEmpty()) {
        busy_ = true;
        setError(std::nullopt);
        notify();
        // newAccount is true, so the old service's node, config and rules are cleared before the
        // new session applies.
        co_await signIn(target.liUrl, password, target.username, true);
        if (!*alive) co_return;
        busy_ = false;
    } else {
        // Nothing to sign in with: sign out here and leave the target selected.
        token_.clear();
        sessionId_.clear();
        password_.clear();
        liInfo_.reset();
        userConfig_.reset();
        clearConnectionState();
        liUrl_ = target.liUrl;
        username_ = target.username;
    }
    notify();
}

// Returns an error text, or nullopt when the address names a usable service.
QCoro::Task<std::optional<QString>> AppController::resolveServiceAddress(QString address) {
    address = address.trimmed();
    if (address.isEmpty()) co_return text("err_field_empty");
    try {
        // Anything other than Reachable, or an exception, reports the network as unavailable
        // before the backend is asked.
        if (co_await probe_(probeHost_, timing_.probe) != ProbeResult::Reachable) {
            co_return text("err_network_unavailable");
        }
    } catch (const std::exception&) {
        co_return text("err_network_unavailable");
    }
    try {
        const auto info = co_await repository_.fetchLiInfo(address);
        // Info counts as a service only when it has a license key or at least one node.
        if (info && (!info->licenseKey.isEmpty() || !info->nodes.isEmpty())) co_return std::nullopt;
        co_return text("err_service_not_found");
    } catch (const ApiException& e) {
        // A disabled service is recognised by its message text in either language.
        if (e.message().contains(QLatin1String("disabled")) || e.message().contains(QStringLiteral("禁用"))) {
            co_return text("err_service_disabled");
        }
        co_return text("err_service_not_found");
    } catch (const std::exception&) {
        co_return text("err_service_not_found");
    }
}

QString AppController::buildAuthUrl(const QString& url) const {
    if (!liInfo_) return url;
    const bool trusted = liInfo_->isUrlInWhitelist(url) ||
                         (liInfo_->morvicUrl && !liInfo_->morvicUrl->isEmpty() && url.startsWith(*liInfo_->morvicUrl)) ||
                         (liInfo_->serviceUrl && !liInfo_->serviceUrl->isEmpty() && url.startsWith(*liInfo_->serviceUrl));
    // Credentials are added only to URLs on the whitelist or starting with one of the two known
    // base URLs; any other URL is returned as it came.
    if (!trusted) return url;
    QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) return url;
    QUrlQuery query(parsed);
    // Existing parameters of the same name are removed first, so "?token=old" ends as a single
    // current token.
    for (const auto& [name, value] : {std::pair{QStringLiteral("username"), username_},
                                      std::pair{QStringLiteral("token"), token_},
                                      std::pair{QStringLiteral("session_id"), sessionId_}}) {
        query.removeAllQueryItems(name);
        query.addQueryItem(name, value);
    }
    parsed.setQuery(query);
    return parsed.toString();
}

// ---------------------------------------------------------------- connection

NetworkConfig AppController::buildEffectiveNetworkConfig(const LiNode& node, const NetworkConfig& config) {
    NetworkConfig effective = config;
    QStringList dns{QStringLiteral("8.8.8.8"), QStringLiteral("1.1.1.1")};
    for (const auto& server : config.dnsServers.isEmpty() ? node.dnsServers : config.dnsServers) {
        if (!dns.contains(server)) dns.append(server);
    }
    effective.dnsServers = dns;
    return effective;
}

QCoro::Task<void> AppController::connect() {
    if (busy_) co_return;
    const auto nodes = availableNodes();
    // Without a selection the first available node is used.
    std::optional<LiNode> node = selectedNode_ ? selectedNode_ : (nodes.isEmpty() ? std::nullopt : std::optional(nodes.first()));
    if (!node) {
        setError(text("err_no_node"));
        notify();
        co_return;
    }
    if (node->url.trimmed().isEmpty()) {
        setError(text("err_connect_failed") + QStringLiteral(": 节点地址为空"));
        notify();
        co_return;
    }
    VpnProtocol protocol = node->protocol;
    if (protocol == VpnProtocol::Auto) protocol = selectedProtocol_;
    // Protocol order: the node's fixed protocol, then the user's choice, then Ssl.
    if (protocol == VpnProtocol::Auto) protocol = VpnProtocol::Ssl;
    // WireGuard needs both a private key and an address from the user config before anything
    // starts.
    if (protocol == VpnProtocol::Wireguard &&
        (!userConfig_ || !userConfig_->wireguard || userConfig_->wireguard->privatekey.isEmpty() ||
         userConfig_->wireguard->ipaddress.isEmpty())) {
        setError(text("err_connect_failed") + QStringLiteral(": WireGuard 客户端配置缺失（私钥或地址为空）"));
        notify();
        co_return;
    }

    busy_ = true;
    setError(std::nullopt);
    // A new connect supersedes the guard of an earlier disconnect: its "connected" is real.
    suppressConnected_ = false;
    suppressTimer_.stop();
    status_ = VpnStatus::Connecting;
    routeProgress_ = 0;
    notify();
    auto alive = alive_;

    try {
        // Only NoNetwork aborts; any other result goes on.
        if (co_await probe_(probeHost_, timing_.probe) == ProbeResult::NoNetwork) {
            if (!*alive) co_return;
            busy_ = false;
            status_ = VpnStatus::Disconnected;
            setError(text("err_network_unavailable"));
            notify();
            co_return;
        }
    } catch (const std::exception&) {
        // An inconclusive probe is no reason to stop.
    }
    if (!*alive) co_return;

    LiNode connectNode = *node;
    bool failed = false;
    try {
        // The config is fetched again on each connect. On failure a minimal one keeps the node's
        // DNS and the current node list.
        networkConfig_ = co_await repository_.fetchNetworkConfig(token_);
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        log(QStringLiteral("fetchNetworkConfig failed, fallback to minimal config: ") + errorText(e));
        NetworkConfig minimal;
        minimal.dnsServers = node->dnsServers;
        minimal.nodes = availableNodes();
        networkConfig_ = minimal;
    }
    if (!*alive) co_return;

    try {
        // The route table: a forced address first; an empty one counts and stops the search.
        std::optional<QString> tableUrl;
        if (userConfig_ && userConfig_->forcedRouteTableUrl) {
            tableUrl = userConfig_->forcedRouteTableUrl;
        } else if (liInfo_ && liInfo_->routeTableUrl) {
            tableUrl = liInfo_->routeTableUrl;
        } else if (networkConfig_->routeTableUrl) {
            tableUrl = networkConfig_->routeTableUrl;
        }
        if (tableUrl && !tableUrl->isEmpty()) {
            try {
                std::weak_ptr<bool> watch = alive;
                // The callback holds a weak reference, so progress that arrives after destruction
                // does nothing.
                auto onProgress = [this, watch](double fraction) {
                    if (auto live = watch.lock(); live && *live) {
                        routeProgress_ = fraction;
                        notify();
                    }
                };
                // GCC 12 destroys capturing temporaries of a co_await expression twice;
                // the task is therefore made before the suspension point.
                auto download = repository_.downloadRouteTable(token_, onProgress, *tableUrl);
                const QStringList routes = co_await std::move(download);
                if (!*alive) co_return;
                networkConfig_->routes = routes;
                // The URL is cleared once its routes have been loaded.
                networkConfig_->routeTableUrl.reset();
            } catch (const std::exception& e) {
                if (!*alive) co_return;
                log(QStringLiteral("downloadRouteTable failed, continue without routes: ") + errorText(e));
            }
        }

        if (protocol == VpnProtocol::Wireguard && userConfig_ && userConfig_->wireguard) {
            const auto& wg = *userConfig_->wireguard;
            // User-config values override the node's address and key when they are set.
            connectNode = node->copyWith(wg.ipaddress.isEmpty() ? node->clientIpAddress : wg.ipaddress,
                                         wg.privatekey.isEmpty() ? node->clientPrivateKey : wg.privatekey);
        }
        // Armed before the request, so a daemon that never answers still ends the connect.
        armConnectWatchdog();
        const QStringList routes = networkConfig_ ? networkConfig_->routes : QStringList{};
        const QStringList excluded = excludedRanges(splitRoutes_);

        const std::function<void(const QString&)> note = [this](const QString& line) { log(line); };
        auto request = withTimeout(
            vpn_.connect(connectNode, password_, protocol, routes, splitRoutingEnabled_, username_, excluded),
            timing_.connectRequest);
        const std::optional<bool> answered = co_await pastUnreadableReply(
            std::move(request), QStringLiteral("platform connect response decode failed, continue waiting status: "),
            QStringLiteral("platform connect codec issue, continue waiting status: "), note);
        // A false value means the timed request did not finish in time. An unreadable reply
        // (nullopt) goes on to status polling.
        if (answered && !*answered) throw RequestTimeout();
        if (!*alive) co_return;

        const VpnStatus result = co_await waitForTerminalStatus();
        if (!*alive) co_return;
        // Disconnected counts as a failed connect here, the same as Error.
        if (result == VpnStatus::Error || result == VpnStatus::Disconnected) {
            std::optional<QString> reason;
            try {
                reason = co_await vpn_.getLastError();
            } catch (const std::exception&) {
            }
            if (!*alive) co_return;
            setError(reason ? text("err_connect_failed") + QStringLiteral(": ") + *reason : text("err_connect_failed"));
            // The reset acts only while the status is still in transition; otherwise it leaves it
            // alone.
            co_await resetStuckConnectingState();
        } else {
            // The status stream reports changes only: when the previous tunnel's "connected" was
            // its last word, this tunnel's would never arrive. The answer just read is the same
            // report.
            if (status_ != VpnStatus::Connected) onStatus(VpnStatus::Connected);
            selectedNode_ = connectNode;
            selectedProtocol_ = protocol;
            if (networkConfig_) {
                const NetworkConfig effective = buildEffectiveNetworkConfig(connectNode, *networkConfig_);
                log(QStringLiteral("applyNetworkConfig: protocol=VpnProtocol.%1 dnsServers=[%2] routes=%3条 mtu=%4 "
                                   "splitRoutingEnabled=%5 nodeDns=[%6] nodeDoh=[%7]")
                        .arg(vpnProtocolWord(protocol), effective.dnsServers.join(QStringLiteral(", ")))
                        .arg(effective.routes.size())
                        .arg(effective.mtu ? QString::number(*effective.mtu) : QStringLiteral("null"),
                             splitRoutingEnabled_ ? "true" : "false", connectNode.dnsServers.join(QStringLiteral(", ")),
                             connectNode.doh.join(QStringLiteral(", "))));
                // Rules may have changed while the tunnel came up.
                const QStringList excludedNow = excludedRanges(splitRoutes_);
                // Failures other than the tolerated codec case propagate to the catch chain below.
                auto apply = completed(vpn_.applyNetworkConfig(effective, excludedNow));
                co_await pastUnreadableReply(std::move(apply),
                                             QStringLiteral("applyNetworkConfig response decode failed, continue: "),
                                             QStringLiteral("applyNetworkConfig codec issue, continue: "), note);
            }
            if (!*alive) co_return;
            const bool routesEmpty = !networkConfig_ || networkConfig_->routes.isEmpty();
            // The default route is added when split routing is off or when there are no routes to
            // split by; a failure is only logged.
            if (!splitRoutingEnabled_ || routesEmpty) {
                try {
                    co_await vpn_.applyDefaultRoute();
                    log(QStringLiteral("applyDefaultRoute: added (split=%1 routesEmpty=%2)")
                            .arg(splitRoutingEnabled_ ? "true" : "false", routesEmpty ? "true" : "false"));
                } catch (const ChannelError& e) {
                    log(QStringLiteral("applyDefaultRoute failed: ") + QString::fromUtf8(e.what()));
                }
            }
        }
    } catch (const ApiException& e) {
        if (!*alive) co_return;
        setError(text("err_connect_failed") + QStringLiteral(": ") + e.message());
        failed = true;
    } catch (const RequestTimeout&) {
        if (!*alive) co_return;
        setError(text("err_connect_failed") + QStringLiteral(": 连接超时（原生插件未及时返回）"));
        failed = true;
    } catch (const ChannelError& e) {
        if (!*alive) co_return;
        const QString detail = channelText(e);
        setError(detail.contains(QLatin1String("Missing extension byte"))
                     ? text("err_connect_failed") + QStringLiteral(": 原生返回编码异常（请检查节点地址/原生插件编码）")
                     : text("err_connect_failed") + QStringLiteral(": ") + detail);
        failed = true;
    } catch (const json::FormatError& e) {
        if (!*alive) co_return;
        setError(text("err_connect_failed") + QStringLiteral(": 接口返回编码异常（请检查服务端/插件返回编码）: ") +
                 QString::fromUtf8(e.what()));
        failed = true;
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        setError(text("err_connect_failed") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        failed = true;
    }
    // Awaiting is not allowed inside a handler: the reset runs after it.
    if (failed && *alive) co_await resetStuckConnectingState();
    if (!*alive) co_return;
    // Every path that reaches here stops the watchdog and clears busy_.
    stopConnectWatchdog();
    busy_ = false;
    notify();
}

QCoro::Task<VpnStatus> AppController::waitForTerminalStatus() {
    QElapsedTimer clock;
    clock.start();
    auto alive = alive_;
    // Polls until the status is terminal or terminalWait has passed. A status call slower than
    // statusCall counts as Connecting and polling goes on, while a thrown error ends the wait with
    // Error.
    while (clock.elapsed() < timing_.terminalWait.count()) {
        VpnStatus status = VpnStatus::Connecting;
        try {
            status = (co_await withTimeout(vpn_.getStatus(), timing_.statusCall)).value_or(VpnStatus::Connecting);
        } catch (const std::exception&) {
            status = VpnStatus::Error;
        }
        if (!*alive) co_return VpnStatus::Error;
        if (status == VpnStatus::Connected || status == VpnStatus::Error || status == VpnStatus::Disconnected) {
            co_return status;
        }
        co_await QCoro::sleepFor(timing_.statusPause);
        if (!*alive) co_return VpnStatus::Error;
    }
    // Running out of time counts as Error.
    co_return VpnStatus::Error;
}

QCoro::Task<void> AppController::resetStuckConnectingState() {
    // Only a status stuck in Connecting or Disconnecting is reset.
    if (status_ != VpnStatus::Connecting && status_ != VpnStatus::Disconnecting) co_return;
    log(QStringLiteral("_resetStuckConnectingState: status=VpnStatus.%1, forcing disconnect").arg(statusName(status_)));
    auto alive = alive_;
    try {
        // The disconnect result is ignored; the forced status below is what counts.
        co_await withTimeout(vpn_.disconnect(), timing_.stuckDisconnect);
    } catch (const std::exception&) {
    }
    if (!*alive) co_return;
    // A status report during the disconnect may already have moved the status on; only a status
    // still in transition becomes Error.
    if (status_ == VpnStatus::Connecting || status_ == VpnStatus::Disconnecting) status_ = VpnStatus::Error;
}

void AppController::armConnectWatchdog() {
    // Stopping first restarts the full interval on each call.
    connectWatchdog_.stop();
    connectWatchdog_.setInterval(timing_.watchdog);
    connectWatchdog_.start();
}

void AppController::stopConnectWatchdog() { connectWatchdog_.stop(); }

QCoro::Task<void> AppController::onWatchdog() {
    // Does nothing once the workflow has finished.
    if (!busy_) co_return;
    // An error already set is kept.
    if (!lastError_) setError(text("err_connect_failed") + QStringLiteral(": 连接超时（状态回调未返回）"));
    auto alive = alive_;
    co_await resetStuckConnectingState();
    if (!*alive) co_return;
    // Anything other than Connected or Error, Disconnected included, ends as Error.
    if (status_ == VpnStatus::Connecting || status_ == VpnStatus::Disconnecting || status_ == VpnStatus::Disconnected) {
        status_ = VpnStatus::Error;
    }
    busy_ = false;
    notify();
}

void AppController::onStatus(VpnStatus status) {
    // Shortly after a user disconnect, "connected" reports are dropped, so a late one cannot bring
    // the tunnel back on screen.
    if (suppressConnected_ && status == VpnStatus::Connected) return;
    status_ = status;
    // A transition arms the watchdog; any settled state stops it.
    if (status == VpnStatus::Connecting || status == VpnStatus::Disconnecting) {
        armConnectWatchdog();
    } else {
        stopConnectWatchdog();
    }
    if (status == VpnStatus::Connected) {
        heartbeatFailures_ = 0;
        startHeartbeat();
    }
    if (status == VpnStatus::Disconnected) {
        suppressConnected_ = false;
        heartbeatFailures_ = 0;
        stopHeartbeat();
    }
    notify();
}

QCoro::Task<void> AppController::disconnect() {
    log(QStringLiteral("disconnect() called"));
    // Proceeds when a workflow is busy even if the status already reads Disconnected, so a stuck
    // connect can be cut off.
    if (status_ == VpnStatus::Disconnected && !busy_) co_return;
    suppressConnected_ = true;
    status_ = VpnStatus::Disconnecting;
    busy_ = true;
    notify();
    auto alive = alive_;
    try {
        // Failures and timeouts are logged and ignored; the status becomes Disconnected either
        // way.
        co_await withTimeout(vpn_.disconnect(), timing_.userDisconnect);
    } catch (const std::exception& e) {
        if (*alive) log(QStringLiteral("disconnect() error (ignored): ") + QString::fromUtf8(e.what()));
    }
    if (!*alive) co_return;
    status_ = VpnStatus::Disconnected;
    busy_ = false;
    heartbeatFailures_ = 0;
    stopHeartbeat();
    // Opens the suppress window; onStatus drops "connected" until it fires.
    suppressTimer_.start(timing_.userDisconnect);
    notify();
}

// ---------------------------------------------------------------- heartbeat

void AppController::startHeartbeat() {
    heartbeatTimer_.stop();
    // The backend interval is kept within 30 to 3600 seconds, and 30 is used without session info.
    // 10 becomes 30 and 7200 becomes 3600. heartbeatSecond sets the length of one second.
    const int seconds = std::clamp(liInfo_ ? liInfo_->heartbeatInterval : 30, 30, 3600);
    heartbeatTimer_.setInterval(timing_.heartbeatSecond * seconds);
    heartbeatTimer_.start();
}

void AppController::stopHeartbeat() { heartbeatTimer_.stop(); }

QString AppController::deviceInfo() const {
    const QString version = QSysInfo::productVersion();
    // An unknown OS version sends the platform word with "/unknown".
    if (version.isEmpty() || version == QLatin1String("unknown")) {
        log(QStringLiteral("deviceInfo failed: the operating system version is unknown"));
        return platformWord_ + QStringLiteral("/unknown");
    }
    return platformWord_ + QStringLiteral("/") + QSysInfo::prettyProductName();
}

QCoro::Task<void> AppController::doHeartbeat() {
    // No session means no heartbeat.
    if (token_.isEmpty() || sessionId_.isEmpty()) co_return;
    auto alive = alive_;
    try {
        const HeartbeatResponse response = co_await repository_.sendHeartbeat(token_, deviceInfo(), sessionId_);
        if (!*alive) co_return;
        heartbeatFailures_ = 0;
        handleHeartbeatResponse(response);
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        ++heartbeatFailures_;
        log(QStringLiteral("heartbeat failed (#%1): %2").arg(heartbeatFailures_).arg(errorText(e)));
        // After the third failure in a row the counter restarts at zero, and the tunnel stays up.
        if (heartbeatFailures_ > 2) {
            log(QStringLiteral("heartbeat unreachable after 3 attempts, keeping connection alive"));
            heartbeatFailures_ = 0;
        }
    }
}

void AppController::handleHeartbeatResponse(const HeartbeatResponse& response) {
    switch (response.type) {
        case HeartbeatReturnType::Confirm:
            break;
        case HeartbeatReturnType::Notification:
            if (response.message) {
                messages_.prepend(*response.message);
                notify();
            }
            break;
        case HeartbeatReturnType::LiUpdate:
            // Started without waiting, so the heartbeat handler returns at once.
            refreshLi();
            break;
        case HeartbeatReturnType::ForceDisconnect:
            log(QStringLiteral("heartbeat returned forceDisconnect, disconnecting"));
            setError(text("err_force_disconnect"));
            // The disconnect runs on its own; this handler does not wait for it.
            disconnect();
            notify();
            break;
    }
}

QCoro::Task<void> AppController::refreshLi() {
    // The current address is tried first, then each backup domain in order. The first one that
    // answers becomes liUrl_.
    QStringList candidates{liUrl_};
    if (liInfo_) candidates += liInfo_->backupDomains;
    auto alive = alive_;
    for (const auto& candidate : candidates) {
        try {
            const LiInfo info = co_await repository_.refreshLiInfo(token_, candidate);
            if (!*alive) co_return;
            liInfo_ = info;
            liUrl_ = candidate;
            notify();
            co_return;
        } catch (const std::exception& e) {
            if (!*alive) co_return;
            log(QStringLiteral("refreshLi failed for %1: %2").arg(candidate, errorText(e)));
        }
    }
    log(QStringLiteral("all backup domains failed"));
}

// ---------------------------------------------------------------- split routing

bool AppController::isValidSplitTarget(const QString& target) {
    const QStringList parts = target.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (i == 3 && parts[i] == QLatin1String("*")) return true;
        int value = -1;
        if (!isIntegerText(parts[i], value) || value < 0 || value > 255) return false;
    }
    return true;
}

std::optional<QString> AppController::addSplitRoute(const QString& target, const QString& name) {
    if (!isValidSplitTarget(target)) return text("err_split_invalid");
    if (std::any_of(splitRoutes_.begin(), splitRoutes_.end(), [&](const auto& r) { return r.target == target; })) {
        return text("err_split_duplicate");
    }
    splitRoutes_.append(SplitRoute{name, target, QStringLiteral("bypass"), true});
    notify();
    // While connected, the new range is pushed to the tunnel at once, without waiting.
    if (status_ == VpnStatus::Connected) pushExcludedRanges();
    return std::nullopt;
}

void AppController::removeSplitRoute(const QString& target) {
    const auto removed = splitRoutes_.removeIf([&](const SplitRoute& r) { return r.target == target; });
    notify();
    // Pushes only when a rule was actually removed and the tunnel is up.
    if (removed > 0 && status_ == VpnStatus::Connected) pushExcludedRanges();
}

QStringList AppController::excludedRanges(const QList<SplitRoute>& rules) {
    QStringList ranges;
    for (const auto& rule : rules) {
        // Disabled and invalid rules are skipped.
        if (!rule.enabled || !isValidSplitTarget(rule.target)) continue;
        const QStringList parts = rule.target.split(QLatin1Char('.'));
        int octets[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4 && parts[i] != QLatin1String("*"); ++i) isIntegerText(parts[i], octets[i]);
        const bool wholeBlock = parts[3] == QLatin1String("*");
        ranges << QStringLiteral("%1.%2.%3.%4/%5")
                      .arg(octets[0])
                      .arg(octets[1])
                      .arg(octets[2])
                      .arg(octets[3])
                      .arg(wholeBlock ? 24 : 32);
    }
    return ranges;
}

QCoro::Task<void> AppController::pushExcludedRanges() {
    const QStringList ranges = excludedRanges(splitRoutes_);
    auto alive = alive_;
    try {
        co_await vpn_.applyExcludedRanges(ranges);
        if (!*alive) co_return;
        log(QStringLiteral("applyExcludedRanges: %1").arg(ranges.size()));
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        // A failed push is only logged; the rule list keeps the change.
        log(QStringLiteral("applyExcludedRanges failed: ") + errorText(e));
    }
}

QCoro::Task<void> AppController::setSplitRoutingEnabled(bool enabled) {
    const bool previous = splitRoutingEnabled_;
    splitRoutingEnabled_ = enabled;
    notify();
    try {
        // The toggle takes effect even if saving it fails.
        preferences_.setFlag(kSplitKey, enabled);
    } catch (const std::exception& e) {
        log(QStringLiteral("saveSplitToggle failed: ") + errorText(e));
    }
    // Only turning split routing off while connected adds the default route; turning it on does
    // not remove one.
    if (previous == enabled || status_ != VpnStatus::Connected || enabled) co_return;
    log(QStringLiteral("setSplitRoutingEnabled: split OFF, adding default route"));
    try {
        co_await vpn_.applyDefaultRoute();
        log(QStringLiteral("applyDefaultRoute: OK"));
    } catch (const ChannelError& e) {
        log(QStringLiteral("applyDefaultRoute failed: ") + QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- switches, logs, version

void AppController::loadToggles() {
    try {
        // With nothing stored, split routing is on and external control is off.
        splitRoutingEnabled_ = preferences_.flag(kSplitKey).value_or(true);
        externalControlEnabled_ = preferences_.flag(kExternalKey).value_or(false);
        notify();
    } catch (const std::exception& e) {
        log(QStringLiteral("loadToggles failed: ") + errorText(e));
    }
}

void AppController::setExternalControlEnabled(bool enabled) {
    externalControlEnabled_ = enabled;
    notify();
    try {
        preferences_.setFlag(kExternalKey, enabled);
    } catch (const std::exception& e) {
        log(QStringLiteral("saveExternalControl failed: ") + errorText(e));
    }
}

void AppController::setPendingLiUrl(const QString& address) {
    pendingLiUrl_ = address.trimmed();
    notify();
}

void AppController::setLocale(AppLocale locale) {
    locale_ = locale;
    notify();
}

QCoro::Task<void> AppController::checkVersion() {
    if (versionCheckBusy_) co_return;
    // The flag stays set after a success, so there is at most one successful check per controller.
    versionCheckBusy_ = true;
    auto alive = alive_;
    try {
        const auto info = co_await repository_.checkVersion(QString::fromLatin1(kAppVersion));
        if (!*alive) co_return;
        versionInfo_ = info;
        notify();
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        versionCheckBusy_ = false;  // the next change while signed in tries again
        log(QStringLiteral("checkVersion failed: ") + errorText(e));
    }
}

QString AppController::collectLogContent(const QDateTime& now) const {
    // The summary holds the user, service address, status, node, last error and counts; the
    // password and token are not included.
    QStringList lines;
    lines << QStringLiteral("=== Talvoren 日志 ===");
    lines << QStringLiteral("时间: ") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    lines << QStringLiteral("用户: ") + username_;
    lines << QStringLiteral("服务器: ") + liUrl_;
    lines << QStringLiteral("VPN 状态: ") + statusName(status_);
    if (selectedNode_) {
        lines << QStringLiteral("节点: %1 (%2:%3)").arg(selectedNode_->name, selectedNode_->url).arg(selectedNode_->port);
    }
    if (lastError_) lines << QStringLiteral("最后错误: ") + *lastError_;
    lines << QStringLiteral("消息数: %1").arg(messages_.size());
    lines << QStringLiteral("分流规则数: %1").arg(splitRoutes_.size());
    lines << QStringLiteral("设备信息: ") + deviceInfo();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QCoro::Task<void> AppController::uploadLog(std::optional<QString> address) {
    // Needs a session and no upload in progress.
    if (logUploadBusy_ || !loggedIn()) co_return;
    logUploadBusy_ = true;
    logUploadResult_.reset();
    notify();
    const QString content = collectLogContent(QDateTime::currentDateTime());
    auto alive = alive_;
    try {
        // Without an address, the log goes to the current service address.
        co_await repository_.uploadLog(token_, address.value_or(liUrl_), content, username_);
        if (!*alive) co_return;
        logUploadResult_ = QStringLiteral("success");
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        log(QStringLiteral("uploadLog failed: ") + errorText(e));
        logUploadResult_ = QStringLiteral("fail");
    }
    logUploadBusy_ = false;
    notify();
}

// Unlike clearLog, this does not notify.
void AppController::forgetLogUploadResult() { logUploadResult_.reset(); }

void AppController::clearLog() {
    logUploadResult_.reset();
    notify();
}

// ---------------------------------------------------------------- composition root

struct AppDependencies::Owned {
    // Owns the concrete objects. As members they are destroyed in reverse order, so the repository
    // and the VPN service go before the API client and the bridge they use.
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<DaemonBridge> bridge;
    std::unique_ptr<SettingsPreferenceStore> preferences;
    std::unique_ptr<KeychainSecureStore> secure;
    std::unique_ptr<PlatformVpnService> vpn;
    std::unique_ptr<HttpBackendRepository> repository;
};

std::unique_ptr<AppDependencies> AppDependencies::build(const AppSettings& settings) {
    std::unique_ptr<AppDependencies> deps(new AppDependencies());
    deps->owned_ = std::make_unique<Owned>();
    auto& o = *deps->owned_;
    // Creation order follows the dependencies: the bridge and secure store before the VPN service,
    // and the API client before the repository.
    o.api = std::make_unique<ApiClient>(settings.apiBaseUrl);
    o.bridge = std::make_unique<DaemonBridge>(settings.daemonSocket);
    o.preferences = std::make_unique<SettingsPreferenceStore>(QStringLiteral("Talvoren"), QStringLiteral("talvoren-client"));
    o.secure = std::make_unique<KeychainSecureStore>(QStringLiteral("talvoren-client"));
    o.vpn = std::make_unique<PlatformVpnService>(*o.bridge, *o.secure, PlatformVpnService::Options{});
    o.repository = std::make_unique<HttpBackendRepository>(*o.api, HttpBackendRepository::Options{settings.platformWord, std::chrono::seconds(10), std::chrono::seconds(30), QString()});
    // The public fields are non-owning views of the objects owned above.
    deps->apiClient = o.api.get();
    deps->channel = o.bridge.get();
    deps->preferences = o.preferences.get();
    deps->secureStore = o.secure.get();
    deps->vpnService = o.vpn.get();
    deps->repository = o.repository.get();
    return deps;
}

AppDependencies::~AppDependencies() { dispose(); }

void AppDependencies::dispose() {
    // Dependencies not created through build have nothing to dispose.
    if (!owned_) return;
    owned_->vpn->dispose();
    owned_->api->dispose();
}

}  // namespace talvoren
