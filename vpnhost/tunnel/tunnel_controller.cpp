/*
 * Runs the daemon's tunnel: the public calls post work to the serial queue, where the Locked
 * members start an SSL or WireGuard engine and then apply routes, bypass ranges, the server host
 * pin and DNS, and finally watch the network path. Every connect first tears down whatever is up,
 * so at most one engine is held at a time. Fields that status readers or the forced clean-up also
 * touch are copied in or out under fieldsMutex_ in short blocks, and the slow work (engine start
 * and stop, route commands) runs outside the lock. Teardown undoes things in a fixed order: path
 * watch, engines, host network state, then the device.
 */
#include "tunnel/tunnel_controller.h"

#include <algorithm>

#include "platform/daemon_log.h"
#include "platform/one_shot.h"
#include "tunnel/net_text.h"
#include "tunnel/system_net.h"

namespace vpnhost {

namespace {

// isConnected in the header compares against the literal "connected", so kConnected must keep that
// exact text.
constexpr const char* kDisconnected = "disconnected";
constexpr const char* kConnecting = "connecting";
constexpr const char* kConnected = "connected";
// Its presence in appliedRoutes_ is how the code tells that the default route currently points
// into the tunnel.
constexpr const char* kFullTunnelRoute = "0.0.0.0/0";
// Dropped from every split route list, so only IPv4 routes are installed.
constexpr const char* kIpv6DefaultRoute = "::/0";
// Appended after the configured DNS servers when they are not already listed, and each one also
// gets a /32 route through the tunnel.
const std::vector<std::string> kExtraDns = {"8.8.8.8", "223.5.5.5"};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string boolWord(bool value) { return value ? "true" : "false"; }

// Strips only trailing CR and LF characters, so "ok\r\n" becomes "ok" while leading and inner
// whitespace stays.
std::string trimmedOutput(const std::string& output) {
    size_t end = output.size();
    while (end > 0 && (output[end - 1] == '\n' || output[end - 1] == '\r')) --end;
    return output.substr(0, end);
}

}  // namespace

// Uses the default Timing, which waits 45 seconds for an SSL start and 3 seconds for a disconnect.
std::shared_ptr<TunnelController> TunnelController::create() {
    auto& net = SystemNet::shared();
    return create(net, systemTunnelEnvironment(net), Timing{});
}

std::shared_ptr<TunnelController> TunnelController::create(SystemNet& net, TunnelEnvironment environment,
                                                           Timing timing) {
    // Uses new because the constructor is private, and the result must be owned by a shared_ptr
    // because the queued tasks call shared_from_this.
    return std::shared_ptr<TunnelController>(new TunnelController(net, std::move(environment), timing));
}

TunnelController::TunnelController(SystemNet& net, TunnelEnvironment environment, Timing timing)
    : net_(net), env_(std::move(environment)), timing_(timing) {}

TunnelController::~TunnelController() = default;

// ---- readers outside the queue

nlohmann::json TunnelController::statusDict() const {
    // A missing last error is reported as an empty string, so the "error" key is always present.
    std::lock_guard lock(fieldsMutex_);
    return {{"ok", true}, {"status", status_}, {"protocol", proto_}, {"iface", iface_},
            {"error", lastError_.value_or("")}};
}

nlohmann::json TunnelController::statsDict() const {
    std::shared_ptr<SslEngine> ssl;
    std::shared_ptr<WgEngine> wg;
    std::string status;
    {
        std::lock_guard lock(fieldsMutex_);
        ssl = ssl_;
        wg = wg_;
        status = status_;
    }
    // The WireGuard counters come from its child, so they are asked outside the lock.
    int64_t tx = 0, rx = 0;
    // When both engine handles are set, the SSL counters win; with neither engine, both counters
    // stay 0.
    if (ssl) {
        tx = ssl->txBytes();
        rx = ssl->rxBytes();
    } else if (wg) {
        tx = wg->txBytes();
        rx = wg->rxBytes();
    }
    return {{"ok", true}, {"txBytes", tx}, {"rxBytes", rx}, {"status", status}};
}

std::optional<std::string> TunnelController::lastError() const {
    std::lock_guard lock(fieldsMutex_);
    return lastError_;
}

std::string TunnelController::status() const {
    std::lock_guard lock(fieldsMutex_);
    return status_;
}

// Lets disconnect mark the status from the caller's thread before its queued teardown runs.
void TunnelController::setStatus(const std::string& status) {
    std::lock_guard lock(fieldsMutex_);
    status_ = status;
}

void TunnelController::setLastError(std::optional<std::string> error) {
    std::lock_guard lock(fieldsMutex_);
    lastError_ = std::move(error);
}

// Records and logs the message only; the status is left as it is, and callers tear down
// separately.
void TunnelController::fail(const std::string& message) {
    setLastError(message);
    log_.error("tunnel error: " + message);
}

// ---- connect

void TunnelController::connect(const ConnectParams& params, Completion completion) {
    // The captured shared_ptr keeps the controller alive until the task runs, and params is copied
    // into the task.
    queue_.async([self = shared_from_this(), params, completion = std::move(completion)] {
        self->connectLocked(params, completion);
    });
}

void TunnelController::connectLocked(const ConnectParams& params, const Completion& completion) {
    // Tearing down first means a second connect replaces the first, and the new attempt starts
    // from no routes, pin or DNS change.
    disconnectLocked();
    const std::string server = params.server.value_or("");
    // When resolution fails, serverIp_ keeps the raw text, and the later isDottedQuad checks then
    // skip the pin and the bypass exclusion for it.
    auto resolved = SystemNet::resolveIPv4(server);
    {
        std::lock_guard lock(fieldsMutex_);
        lastError_.reset();
        status_ = kConnecting;
        proto_ = params.protocolOr("wireguard");
        serverIp_ = resolved.value_or(server);
    }
    // splitRouting defaults to true, so a request that leaves it out asks for a split tunnel.
    fullTunnel_ = !params.splitRouting.value_or(true);
    dns_ = params.dnsServers.value_or(std::vector<std::string>{});
    setBypassLocked(params.excludeRoutes.value_or(std::vector<std::string>{}));
    auto routes = params.routes.value_or(std::vector<std::string>{});

    // A split tunnel carries 1 to 128 routes; none, or more, means everything goes through it.
    if (!fullTunnel_ && (routes.empty() || routes.size() > kSplitRouteLimit)) {
        logLine("connect: routes=" + std::to_string(routes.size()) + " split=" +
                boolWord(params.splitRouting.value_or(true)) + " → full tunnel (helper limit " +
                std::to_string(kSplitRouteLimit) + ")");
        // Clearing the list means a WireGuard engine gets no split routes and the SSL path later
        // installs only the default route.
        fullTunnel_ = true;
        routes.clear();
    }
    // The server is pinned through the physical gateway before any engine contacts it, and pinned
    // again once the routes go in.
    pinServerHostLocked();

    // WireGuard is started for every protocol value other than "ssl", including a missing one.
    if (params.protocol && *params.protocol == "ssl") {
        connectSslLocked(params, std::move(routes), completion);
    } else {
        connectWireGuardLocked(params, std::move(routes), completion);
    }
}

void TunnelController::connectSslLocked(const ConnectParams& params, std::vector<std::string> routes,
                                        const Completion& completion) {
    auto device = env_.makeDevice();
    try {
        device->open();
    } catch (const std::exception& e) {
        // failConnectLocked tears down again and completes with the exception text, so the device
        // opened so far is closed.
        return failConnectLocked(e.what(), completion);
    }
    auto engine = env_.makeSsl(device);
    // The death handler is set before start, so a failure during start still reaches the queue.
    engine->setOnDead(engineDeathHandler());
    std::string serverIp;
    {
        std::lock_guard lock(fieldsMutex_);
        // The handles are published before the long wait, so forceCleanupFromCaller on another
        // thread can stop this engine and end the wait early.
        utun_ = device;
        iface_ = device->name();
        ssl_ = engine;
        serverIp = serverIp_;
    }

    // Held by shared_ptr because the engine's callback may fire after this frame has returned on a
    // time-out.
    auto report = std::make_shared<OneShot<std::optional<std::string>>>();
    engine->start(params, serverIp, [report](std::optional<std::string> error) { report->set(std::move(error)); });
    // An empty outer result means a time-out; a present result holding nullopt means success; a
    // held string is the engine's error.
    auto outcome = report->waitFor(timing_.sslStartWait);
    if (!outcome) {
        // A report that slipped in just after the wait still says more than a time-out.
        auto late = report->peek();
        // A late success (nullopt inside) still counts as a time-out, so only a late error message
        // replaces "CSTP_CONNECT_TIMEOUT".
        return failConnectLocked(late && *late ? **late : "CSTP_CONNECT_TIMEOUT", completion);
    }
    if (*outcome) return failConnectLocked(**outcome, completion);

    auto session = engine->session();
    if (!session.dns.empty()) dns_ = session.dns;  // the gateway's DNS servers win
    {
        std::lock_guard lock(fieldsMutex_);
        status_ = kConnected;
        iface_ = device->name();
    }
    // The request is answered before the routes go in.
    completion(std::nullopt);
    // The session's prefix only reaches the log, because applyRoutesLocked always configures a
    // /32.
    applyRoutesLocked(routes, session.tunnelIp, session.tunnelPrefix, session.mtu);
    installBypassLocked();
    startPathWatchLocked();
}

void TunnelController::connectWireGuardLocked(const ConnectParams& params, std::vector<std::string> routes,
                                              const Completion& completion) {
    auto engine = env_.makeWg();
    engine->setOnDead(engineDeathHandler());
    std::string serverIp;
    {
        std::lock_guard lock(fieldsMutex_);
        wg_ = engine;
        serverIp = serverIp_;
    }
    try {
        // In full tunnel the engine gets an empty route list; the default route is handled
        // afterwards by applyRoutesLocked.
        engine->start(params, serverIp, dns_, fullTunnel_ ? std::vector<std::string>{} : routes);
    } catch (const std::exception& e) {
        return failConnectLocked(e.what(), completion);
    }
    {
        std::lock_guard lock(fieldsMutex_);
        // The WireGuard interface name is only known once start has returned, and iface_ must be
        // set before any routes use it.
        iface_ = engine->iface();
        status_ = kConnected;
    }
    completion(std::nullopt);
    // Full tunnel passes the single default route; both branches use the fixed WireGuard prefix
    // (32) and MTU (1420).
    applyRoutesLocked(fullTunnel_ ? std::vector<std::string>{kFullTunnelRoute} : routes, engine->tunnelIp(),
                      kWireGuardPrefix, kWireGuardMtu);
    installBypassLocked();
    startPathWatchLocked();
}

// The error is recorded before teardown and completion runs last, so the caller is answered only
// after everything is undone; teardown leaves lastError_ as set.
void TunnelController::failConnectLocked(const std::string& error, const Completion& completion) {
    fail(error);
    disconnectLocked();
    completion(error);
}

std::function<void(const std::string&)> TunnelController::engineDeathHandler() {
    std::weak_ptr<TunnelController> weak = shared_from_this();
    // The engine may report from its own thread; the report is moved onto the queue so teardown
    // runs in order with other tunnel work.
    return [weak](const std::string& reason) {
        if (auto self = weak.lock()) {
            self->queue_.async([weak, reason] {
                if (auto controller = weak.lock()) controller->handleEngineDeadLocked(reason);
            });
        }
    };
}

void TunnelController::handleEngineDeadLocked(const std::string& reason) {
    const auto current = status();
    // A death queued after a disconnect finds the status "disconnected" and is dropped.
    if (current != kConnected && current != kConnecting) return;  // already torn down
    logLine("engine dead: " + reason);
    fail(reason);
    teardownLocked();
}

// ---- disconnect

void TunnelController::disconnectLocked() { teardownLocked(); }

// Path watch stops first, so no network change re-pins or reinstalls bypass ranges while things
// are being removed.
void TunnelController::teardownLocked() {
    stopPathWatchLocked();
    std::shared_ptr<SslEngine> ssl;
    std::shared_ptr<WgEngine> wg;
    {
        std::lock_guard lock(fieldsMutex_);
        ssl = std::move(ssl_);
        wg = std::move(wg_);
        ssl_.reset();
        wg_.reset();
    }
    // Engines are stopped outside the lock, so status readers are not held while an engine shuts
    // down.
    if (ssl) ssl->stop();
    if (wg) wg->stop();
    // Routes, pin and DNS are undone while the interface still exists; the device is closed
    // afterwards.
    networkTeardownLocked();
    std::shared_ptr<TunnelDevice> device;
    {
        std::lock_guard lock(fieldsMutex_);
        device = std::move(utun_);
        utun_.reset();
    }
    if (device) device->closeDevice();
    // The final state is written in one locked block; fullTunnel_ is reset here and nowhere else
    // outside connect.
    std::lock_guard lock(fieldsMutex_);
    iface_.clear();
    status_ = kDisconnected;
    proto_.clear();
    fullTunnel_ = false;
}

void TunnelController::disconnect() {
    // Marked at once, so readers see "disconnected" and queued tasks that check isConnected do
    // nothing even if the queue is stuck.
    setStatus(kDisconnected);
    // Shared so the queued task can still set it after this call has timed out and returned.
    auto finished = std::make_shared<OneShot<bool>>();
    queue_.async([self = shared_from_this(), finished] {
        self->disconnectLocked();
        finished->set(true);
    });
    if (finished->waitFor(timing_.disconnectWait)) return;
    logLine("disconnect: tunnel queue stuck — forcing cleanup");
    forceCleanupFromCaller();
    setLastError("DISCONNECT_TIMEOUT");
}

// Runs beside a tunnel queue that is stuck (a connect waiting for its engine): stop the engines
// so the connect ends, and undo what this process changed on the host. The queued teardown
// still runs afterwards.
void TunnelController::forceCleanupFromCaller() {
    std::shared_ptr<SslEngine> ssl;
    std::shared_ptr<WgEngine> wg;
    bool takenOver;
    {
        std::lock_guard lock(fieldsMutex_);
        ssl = ssl_;
        wg = wg_;
        takenOver = defaultRouteTakenOver_;
        // Cleared under the lock, so the queued teardown does not restore the default route a
        // second time.
        defaultRouteTakenOver_ = false;
    }
    if (ssl) ssl->stop();
    if (wg) wg->stop();
    // Only a default route this process took over is given back; the machine's own is never
    // touched.
    if (takenOver) net_.restoreDefaultRoute();
    // deleteServerPin clears pinnedServerHost_ under the lock, so only one of this call and the
    // queued teardown deletes the route.
    deleteServerPin();
    net_.clearDNS();
}

// ---- routes and DNS

void TunnelController::deleteServerPin() {
    std::string serverIp;
    {
        std::lock_guard lock(fieldsMutex_);
        // Returns early when no pin was added or when the server text is not an IPv4 address.
        if (!pinnedServerHost_ || !SystemNet::isDottedQuad(serverIp_)) return;
        pinnedServerHost_ = false;
        serverIp = serverIp_;
    }
    net_.deleteServerRoute(serverIp);
}

void TunnelController::pinServerHostLocked() {
    std::string serverIp;
    {
        std::lock_guard lock(fieldsMutex_);
        // Cleared first, so if the server is not an IPv4 address, no gateway is found or the add
        // fails, teardown deletes nothing.
        pinnedServerHost_ = false;
        serverIp = serverIp_;
    }
    if (!SystemNet::isDottedQuad(serverIp)) {
        logLine("pin skip server=" + serverIp);
        return;
    }
    auto gateway = net_.physicalGateway();
    if (!gateway) {
        logLine("pin skip server=" + serverIp);
        return;
    }
    net_.deleteServerRoute(serverIp);  // an earlier pin, perhaps through another network
    auto added = net_.addServerRoute(serverIp, *gateway);
    {
        std::lock_guard lock(fieldsMutex_);
        // Only an exit status of 0 counts as pinned.
        pinnedServerHost_ = added.status == 0;
    }
    logLine("pin server=" + serverIp + " via " + *gateway + " ok=" + boolWord(added.status == 0) + " " +
            trimmedOutput(added.output));
}

void TunnelController::applyRoutesLocked(const std::vector<std::string>& routes, const std::string& tunnelIp,
                                         int prefix, int mtu) {
    std::string iface;
    std::shared_ptr<TunnelDevice> device;
    {
        std::lock_guard lock(fieldsMutex_);
        iface = iface_;
        device = utun_;
    }
    logLine("applyRoutes iface=" + iface + " ip=" + tunnelIp + "/" + std::to_string(prefix) +
            " full=" + boolWord(fullTunnel_) + " routes=" + std::to_string(routes.size()));
    // The interface always gets a host address; the prefix only informs the log.
    if (device) device->configure(tunnelIp, 32, mtu);
    pinServerHostLocked();

    std::vector<std::string> routeList;
    if (!fullTunnel_ && !contains(routes, kFullTunnelRoute)) {
        for (const auto& route : routes) {
            if (route == kIpv6DefaultRoute) continue;
            if (routeList.size() == kSplitRouteLimit) break;
            routeList.push_back(route);
        }
    } else {
        routeList = {kFullTunnelRoute};
    }

    auto dnsList = dns_;
    for (const auto& extra : kExtraDns) {
        if (!contains(dnsList, extra)) dnsList.push_back(extra);
    }
    if (!dnsList.empty()) net_.setDNS(dnsList);
    // Runs before the DNS routes are added, because it overwrites appliedRoutes_ and
    // wantedRoutes_, and the DNS /32 routes are then appended to both.
    reapplyRoutesLocked(routeList);

    // DNS servers go through the tunnel, for split and full tunnels alike.
    std::vector<std::string> dnsRoutes;
    for (const auto& server : dnsList) {
        // Only IPv4 servers get a host route; any other text is skipped.
        if (SystemNet::isDottedQuad(server)) dnsRoutes.push_back(server + "/32");
    }
    // The DNS routes enter wantedRoutes_ before the bypass filter, so refitTunnelRoutesLocked can
    // bring them back when a range is removed.
    wantedRoutes_.insert(wantedRoutes_.end(), dnsRoutes.begin(), dnsRoutes.end());
    dnsRoutes = withoutBypassed(dnsRoutes);
    net_.addRoutes(dnsRoutes, iface);
    appliedRoutes_.insert(appliedRoutes_.end(), dnsRoutes.begin(), dnsRoutes.end());
    logLine("applyRoutes done applied=" + std::to_string(appliedRoutes_.size()) + " full=" + boolWord(fullTunnel_));
}

void TunnelController::reapplyRoutesLocked(const std::vector<std::string>& routes) {
    std::string iface;
    {
        std::lock_guard lock(fieldsMutex_);
        iface = iface_;
    }
    // Checks the bookkeeping list, not the system, for an existing default route into the tunnel.
    const bool hadFull = contains(appliedRoutes_, kFullTunnelRoute);
    if (contains(routes, kFullTunnelRoute) || fullTunnel_) {
        if (!hadFull) {
            // The default route comes first, so nothing leaves the tunnel while the split
            // routes go.
            net_.addDefaultVia(iface);
            {
                std::lock_guard lock(fieldsMutex_);
                defaultRouteTakenOver_ = true;
            }
            // Removes everything listed, DNS host routes included; in full tunnel the list then
            // holds only the default route.
            net_.deleteRoutes(appliedRoutes_, iface);
        }
        appliedRoutes_ = {kFullTunnelRoute};
        wantedRoutes_ = appliedRoutes_;
        return;
    }
    std::vector<std::string> install;
    for (const auto& route : routes) {
        if (route != kIpv6DefaultRoute) install.push_back(route);
    }
    wantedRoutes_ = install;
    install = withoutBypassed(install);
    // Make before break: the wanted routes are put in place (replaced) before the others go, so
    // traffic for a route that stays never falls out of the tunnel in between. Failed commands
    // keep neither the others out nor the route out of the list.
    net_.addRoutes(install, iface);
    if (hadFull) {
        // The machine's default route comes back only after the split routes are in, and the flag
        // is cleared so teardown does not restore it again.
        net_.restoreDefaultRoute();
        std::lock_guard lock(fieldsMutex_);
        defaultRouteTakenOver_ = false;
    } else {
        std::vector<std::string> leaving;
        for (const auto& route : appliedRoutes_) {
            // Example: applied [A, B] and install [B, C] add B and C, then delete only A.
            if (!contains(install, route)) leaving.push_back(route);
        }
        net_.deleteRoutes(leaving, iface);
    }
    appliedRoutes_ = install;
}

void TunnelController::networkTeardownLocked() {
    // Bypass ranges go first, through the gateway they were installed with.
    removeBypassLocked();
    wantedRoutes_.clear();
    std::string iface;
    bool takenOver;
    {
        std::lock_guard lock(fieldsMutex_);
        iface = iface_;
        takenOver = defaultRouteTakenOver_;
    }
    if (contains(appliedRoutes_, kFullTunnelRoute)) {
        // The DNS host routes go with the interface; the default route comes back.
        if (takenOver) net_.restoreDefaultRoute();
    } else {
        // A connect that failed before its routes went in, or a default_route asked while no
        // tunnel was up, took nothing over: the machine's default route stays untouched.
        std::vector<std::string> installed(
            appliedRoutes_.begin(),
            appliedRoutes_.begin() + static_cast<std::ptrdiff_t>(std::min(appliedRoutes_.size(), kSplitRouteLimit)));
        net_.deleteRoutes(installed, iface);
    }
    appliedRoutes_.clear();
    {
        std::lock_guard lock(fieldsMutex_);
        // Cleared whichever branch ran, so a later teardown never restores the default route
        // twice.
        defaultRouteTakenOver_ = false;
    }
    deleteServerPin();
    net_.clearDNS();
}

void TunnelController::applyNetworkConfig(std::vector<std::string> dns, std::vector<std::string> routes,
                                          int64_t /*mtu: the interface keeps the gateway's*/,
                                          std::optional<std::vector<std::string>> bypass, bool onlyBypass) {
    queue_.async([self = shared_from_this(), dns = std::move(dns), routes = std::move(routes),
                  bypass = std::move(bypass), onlyBypass]() mutable {
        // The bypass ranges are replaced even when no tunnel is up, so the next connect... uses
        // the ranges from its own request instead, because connectLocked calls setBypassLocked
        // again.
        if (bypass) self->setBypassLocked(*bypass);
        if (!onlyBypass) {
            if (!dns.empty()) self->dns_ = dns;  // kept for the next route application too
            if (!self->isConnected()) return;
            if (!self->fullTunnel_ && routes.size() > kSplitRouteLimit) {
                logLine("applyNetworkConfig: routes=" + std::to_string(routes.size()) + " → keep full tunnel");
                self->fullTunnel_ = true;
                routes = {kFullTunnelRoute};
            }
            // The WireGuard peer is updated before the system routes change; in full tunnel it is
            // given an empty route list.
            self->updateWireGuardPeerLocked(self->fullTunnel_ ? std::vector<std::string>{} : routes,
                                            "applyNetworkConfig");
            if (self->fullTunnel_) {
                self->reapplyRoutesLocked({kFullTunnelRoute});
            } else if (!routes.empty()) {
                if (routes.size() > kSplitRouteLimit) routes.resize(kSplitRouteLimit);
                self->reapplyRoutesLocked(routes);
            }
            // Sets only the servers given here, without the two fixed servers that
            // applyRoutesLocked adds.
            if (!dns.empty()) self->net_.setDNS(dns);
        }
        // With onlyBypass, this is the only step that touches the host network, and only while
        // connected.
        if (bypass && self->isConnected()) {
            self->refitTunnelRoutesLocked();
            self->installBypassLocked();
        }
    });
}

void TunnelController::applyDefaultRoute() {
    queue_.async([self = shared_from_this()] {
        self->fullTunnel_ = true;  // also when no tunnel is up, until the next teardown
        if (!self->isConnected()) return;
        // Re-pins first, so the server keeps its physical route once the default route points into
        // the tunnel.
        self->pinServerHostLocked();
        self->updateWireGuardPeerLocked({}, "default_route");
        self->reapplyRoutesLocked({kFullTunnelRoute});
    });
}

// ---- ranges kept on the physical network

void TunnelController::setBypassLocked(const std::vector<std::string>& asked) {
    // Refused entries are only logged; the accepted ranges replace bypass_ entirely, so an empty
    // request clears it.
    auto plan = bypass::planFrom(asked);
    if (!plan.refused.empty()) logLine("bypass: refused " + net_text::quotedList(plan.refused));
    bypass_ = std::move(plan.ranges);
}

std::vector<std::string> TunnelController::withoutBypassed(const std::vector<std::string>& routes) const {
    std::vector<std::string> kept;
    for (const auto& route : routes) {
        // A route is dropped when bypass::insideAny reports it inside one of the current ranges;
        // the order of the rest is kept.
        if (!bypass::insideAny(route, bypass_)) kept.push_back(route);
    }
    if (kept.size() != routes.size()) {
        logLine("bypass: " + std::to_string(routes.size() - kept.size()) + " tunnel routes give way");
    }
    return kept;
}

// Routes that fell inside a new range leave the tunnel; routes a removed range held back return.
void TunnelController::refitTunnelRoutesLocked() {
    std::string iface;
    {
        std::lock_guard lock(fieldsMutex_);
        iface = iface_;
    }
    std::vector<std::string> leaving, returning;
    for (const auto& route : appliedRoutes_) {
        if (bypass::insideAny(route, bypass_)) leaving.push_back(route);
    }
    for (const auto& route : wantedRoutes_) {
        if (!bypass::insideAny(route, bypass_) && !contains(appliedRoutes_, route)) returning.push_back(route);
    }
    net_.deleteRoutes(leaving, iface);
    net_.addRoutes(returning, iface);
    // Bookkeeping follows the intent even if a delete or add command failed, because neither call
    // reports a result here.
    std::erase_if(appliedRoutes_, [&](const std::string& route) { return contains(leaving, route); });
    appliedRoutes_.insert(appliedRoutes_.end(), returning.begin(), returning.end());
}

// (Re)installs the ranges through the current physical gateway, which a network change may
// have moved.
void TunnelController::installBypassLocked() {
    // Always removes first, so a range installed through an old gateway is not left behind.
    removeBypassLocked();
    if (bypass_.empty() || !isConnected()) return;
    auto gateway = net_.physicalGateway();
    if (!gateway) {
        logLine("bypass skip: no physical gateway");
        return;
    }
    std::string serverRoute;
    {
        std::lock_guard lock(fieldsMutex_);
        serverRoute = serverIp_ + "/32";
    }
    std::vector<std::string> ranges;
    for (const auto& text : bypass::texts(bypass_)) {
        // The server's pin is the same route already; removing the range must not remove it.
        if (text != serverRoute) ranges.push_back(text);
    }
    net_.addBypassRoutes(ranges, *gateway);
    // Recorded even if some additions failed, so removal later uses the same list and gateway.
    bypassInstalled_ = std::move(ranges);
    bypassGateway_ = *gateway;
}

void TunnelController::removeBypassLocked() {
    net_.deleteBypassRoutes(bypassInstalled_, bypassGateway_);
    bypassInstalled_.clear();
    bypassGateway_.clear();
}

// A WireGuard peer only accepts traffic for its allowed ranges, so they follow the routes.
void TunnelController::updateWireGuardPeerLocked(const std::vector<std::string>& routes,
                                                 const std::string& operation) {
    std::shared_ptr<WgEngine> wg;
    std::string proto;
    {
        std::lock_guard lock(fieldsMutex_);
        wg = wg_;
        proto = proto_;
    }
    // Skipped for SSL tunnels and when no WireGuard engine is held; the check uses proto_, not the
    // engine type.
    if (proto != "wireguard" || !wg) return;
    try {
        // The allowed ranges are built from the given routes plus the current dns_, and a failure
        // is only logged, leaving the peer as it was.
        wg->applyUAPI(wg->allowedIPs(routes, dns_));
    } catch (const std::exception& e) {
        logLine(operation + ": wireguard update failed: " + e.what());
    }
}

// ---- network path watch

void TunnelController::startPathWatchLocked() {
    stopPathWatchLocked();
    // Without a monitor factory in the environment, no path watch runs.
    if (!env_.pathMonitors) return;
    pathMonitor_ = env_.pathMonitors();
    std::weak_ptr<TunnelController> weak = shared_from_this();
    // On another network the server's host route and the bypass ranges must go through the new
    // gateway; the tunnel's own routes point at the tunnel interface and stay.
    pathMonitor_->start(
        [weak](const PathUpdate& update) {
            // Updates for a path that is not satisfied are ignored, so a network drop changes
            // nothing until a new network is up.
            if (!update.satisfied) return;
            auto self = weak.lock();
            if (!self) return;
            self->queue_.async([weak] {
                auto controller = weak.lock();
                if (controller && controller->isConnected()) {
                    controller->pinServerHostLocked();
                    controller->installBypassLocked();
                }
            });
        },
        "vpn.path");
}

void TunnelController::stopPathWatchLocked() {
    // Cancelled before it is released, so no further updates arrive from the old monitor.
    if (pathMonitor_) pathMonitor_->cancel();
    pathMonitor_.reset();
}

}  // namespace vpnhost
