/*
 * Turns the AppController's state into flat values for QML and passes the pages' actions on to it.
 * Every getter reads the controller again on each call, so the only state held here is the
 * controller reference and the website text. The constructor relays the controller's changed() as
 * this object's changed(), the single NOTIFY of every property. Derived flags build on one
 * another: working() feeds nodeChoiceOpen(), and connected() feeds the inUse field of services().
 * Operations return at once, and their outcome shows up later as property changes.
 */
#include "core/state/controller_model.h"

#include "core/i18n/app_strings.h"

namespace talvoren {

namespace {

// The fixed lowercase word for each status, apart from the localized statusLabel; the return after
// the switch covers a value outside the listed enumerators, which reads as disconnected.
const char* statusWord(VpnStatus status) {
    switch (status) {
        case VpnStatus::Disconnected: return "disconnected";
        case VpnStatus::Connecting: return "connecting";
        case VpnStatus::Connected: return "connected";
        case VpnStatus::Disconnecting: return "disconnecting";
        case VpnStatus::Error: return "error";
    }
    return "disconnected";
}

// An absent value becomes an empty QString, which is how every optional text property here is
// exposed.
QString nonEmpty(const std::optional<QString>& value) { return value.value_or(QString()); }

}  // namespace

ControllerModel::ControllerModel(AppController& controller, QString website, QObject* parent)
    : QObject(parent), controller_(controller), website_(std::move(website)) {
    // Relaying the signal is what makes each property refresh, because none of them keeps a copy
    // of the controller's state.
    connect(&controller_, &AppController::changed, this, &ControllerModel::changed);
}

QString ControllerModel::status() const { return QString::fromLatin1(statusWord(controller_.status())); }

QString ControllerModel::statusLabel() const { return vpnStatusLabel(controller_.status(), controller_.locale()); }

// True during either transition state or while the controller runs any operation; Error, Connected
// and Disconnected with busy false all give false.
bool ControllerModel::working() const {
    const auto status = controller_.status();
    return status == VpnStatus::Connecting || status == VpnStatus::Disconnecting || controller_.busy();
}

// Address and user name must both match, so two accounts on the same service are told apart.
bool ControllerModel::isCurrent(const ServiceEntry& entry) const {
    return entry.liUrl == controller_.liUrl() && entry.username == controller_.username();
}

// inUse needs both conditions: the entry is the signed-in account and the tunnel is Connected. The
// title falls back to the address when no server name was saved.
QVariantList ControllerModel::services() const {
    QVariantList list;
    for (const auto& entry : controller_.services()) {
        const bool current = isCurrent(entry);
        list << QVariantMap{{"id", entry.id},
                            {"liUrl", entry.liUrl},
                            {"username", entry.username},
                            {"serverName", entry.serverName},
                            {"title", entry.serverName.isEmpty() ? entry.liUrl : entry.serverName},
                            {"isActive", entry.isActive},
                            {"isCurrent", current},
                            {"inUse", current && connected()}};
    }
    return list;
}

// With no descriptor the address itself is the name, which is why serviceAddressHint() then stays
// empty and the address is not shown twice.
QString ControllerModel::serviceName() const {
    const auto& info = controller_.liInfo();
    return info ? info->name : controller_.liUrl();
}

// The address goes beneath the name only when a descriptor gave the name.
QString ControllerModel::serviceAddressHint() const {
    return controller_.liInfo() ? controller_.liUrl() : QString();
}

// The return after the switch covers an out-of-range value and gives an empty label.
QString ControllerModel::protocolLabel(VpnProtocol protocol) {
    switch (protocol) {
        case VpnProtocol::Ssl: return QStringLiteral("SSL VPN");
        case VpnProtocol::Wireguard: return QStringLiteral("WireGuard");
        case VpnProtocol::Auto: return QStringLiteral("自动");
    }
    return QString();
}

// Selection is found by value equality with the controller's chosen node, not by position in the
// list.
QVariantList ControllerModel::nodes() const {
    QVariantList list;
    const auto& selected = controller_.selectedNode();
    for (const auto& node : controller_.availableNodes()) {
        list << QVariantMap{{"name", node.name},
                            {"protocolLabel", protocolLabel(node.protocol)},
                            {"selected", selected && *selected == node}};
    }
    return list;
}

QVariantMap ControllerModel::selectedNode() const {
    const auto& node = controller_.selectedNode();
    // With no selection the map is empty; with one it carries the same name and protocolLabel keys
    // as a nodes() entry.
    if (!node) return {};
    return {{"name", node->name}, {"protocolLabel", protocolLabel(node->protocol)}};
}

// The picker opens only with a descriptor, at least one node, nothing running and no live tunnel;
// an Error status with busy false leaves it open.
bool ControllerModel::nodeChoiceOpen() const {
    return hasDescriptor() && !controller_.availableNodes().isEmpty() && !working() && !connected();
}

bool ControllerModel::showRouteProgress() const {
    const double progress = controller_.routeProgress();
    // Both ends are excluded: for example, 0.4 while busy shows the block, while 0, 1.0, or 0.4
    // when not busy hide it.
    return controller_.busy() && progress > 0.0 && progress < 1.0;
}

QString ControllerModel::serviceUrl() const {
    const auto& info = controller_.liInfo();
    return info ? nonEmpty(info->serviceUrl) : QString();
}

// morvicUrl wins whenever it is set, even to an empty text; otherwise customServiceUrl is used,
// and with neither the result is an empty string.
QString ControllerModel::productUrl() const {
    const auto& info = controller_.liInfo();
    if (!info) return {};
    return info->morvicUrl ? *info->morvicUrl : nonEmpty(info->customServiceUrl);
}

QString ControllerModel::morvicUrl() const {
    const auto& info = controller_.liInfo();
    return info ? nonEmpty(info->morvicUrl) : QString();
}

QVariantMap ControllerModel::versionInfo() const {
    const auto& info = controller_.versionInfo();
    if (!info) return {};
    return {{"latestVersion", info->latestVersion},
            {"downloadUrl", info->downloadUrl},
            {"isRequired", info->isRequired},
            {"description", nonEmpty(info->description)}};
}

QVariantList ControllerModel::splitRoutes() const {
    QVariantList list;
    for (const auto& rule : controller_.splitRoutes()) {
        list << QVariantMap{{"name", rule.name},
                            {"target", rule.target},
                            {"title", rule.name.isEmpty() ? rule.target : rule.name + QStringLiteral("  ") + rule.target}};
    }
    return list;
}

QVariantMap ControllerModel::about() const {
    const AppStrings& strings = AppStrings::of(controller_.locale());
    const auto& info = controller_.liInfo();
    // pick takes a pointer to one optional member of LiInfo and returns its text when the
    // descriptor exists and that field is set, even if empty, else the fallback. Only website
    // falls back to the address given at construction; the others fall back to localized strings.
    auto pick = [&](const std::optional<QString> LiInfo::*field, const QString& fallback) {
        return info && (*info.*field) ? *(*info.*field) : fallback;
    };
    return {{"description", pick(&LiInfo::aboutDescription, strings.text("about_morvic_desc"))},
            {"team", pick(&LiInfo::aboutTeam, strings.text("about_morvic_team"))},
            {"email", pick(&LiInfo::aboutEmail, strings.text("about_morvic_email"))},
            {"website", pick(&LiInfo::aboutWebsite, website_)}};
}

// The returned task is dropped; the page learns the result from status, busy and lastError after
// changed().
void ControllerModel::connectVpn() { controller_.connect(); }

void ControllerModel::disconnectVpn() { controller_.disconnect(); }

void ControllerModel::switchService(const QString& id) { controller_.switchService(id); }

void ControllerModel::selectNode(int index) {
    const auto nodes = controller_.availableNodes();
    // The index counts into the current availableNodes(), the same list nodes() shows; an index
    // outside it is ignored without any message.
    if (index >= 0 && index < nodes.size()) controller_.selectNode(nodes.at(index));
}

void ControllerModel::setSplitRoutingEnabled(bool enabled) { controller_.setSplitRoutingEnabled(enabled); }

QString ControllerModel::addSplitRoute(const QString& target, const QString& name) {
    return controller_.addSplitRoute(target.trimmed(), name.trimmed()).value_or(QString());
}

void ControllerModel::updateService(const QString& id, const QString& username, const QString& password) {
    const QString name = username.trimmed();
    // An empty trimmed name returns before the password is looked at, so a typed password is not
    // saved either. The password is not trimmed.
    if (name.isEmpty()) return;
    controller_.updateServiceUsername(id, name);
    if (!password.isEmpty()) controller_.setSavedPassword(id, password);
}

QString ControllerModel::logContent() const { return controller_.collectLogContent(QDateTime::currentDateTime()); }

QString ControllerModel::defaultLogServiceId() const {
    const auto& services = controller_.services();
    // An active entry wins wherever it stands: with A and B(active) the result is B, and with A
    // and B where neither is active it is A.
    for (const auto& entry : services) {
        if (entry.isActive) return entry.id;
    }
    return services.isEmpty() ? QString() : services.first().id;
}

void ControllerModel::uploadLogFor(const QString& serviceId) {
    std::optional<QString> address;
    // Every entry is scanned, so with a repeated id the last one's address is used; an unknown id
    // leaves the address as nullopt.
    for (const auto& entry : controller_.services()) {
        if (entry.id == serviceId) address = entry.liUrl;
    }
    controller_.uploadLog(address);
}

}  // namespace talvoren
