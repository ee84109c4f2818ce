#include "tunnel/tunnel_controller.h"

#include "platform/daemon_log.h"
#include "platform/one_shot.h"

namespace vpnhost {

namespace {
constexpr const char* kDisconnected = "disconnected";
constexpr const char* kConnecting = "connecting";
}  // namespace

std::shared_ptr<TunnelController> TunnelController::create() {
    return std::shared_ptr<TunnelController>(new TunnelController());
}

TunnelController::TunnelController() = default;
TunnelController::~TunnelController() = default;

nlohmann::json TunnelController::statusDict() const {
    std::lock_guard lock(fieldsMutex_);
    return {{"ok", true},
            {"status", status_},
            {"protocol", proto_},
            {"iface", iface_},
            {"error", lastError_.value_or("")}};
}

nlohmann::json TunnelController::statsDict() const {
    std::lock_guard lock(fieldsMutex_);
    return {{"ok", true}, {"txBytes", int64_t{0}}, {"rxBytes", int64_t{0}}, {"status", status_}};
}

std::optional<std::string> TunnelController::lastError() const {
    std::lock_guard lock(fieldsMutex_);
    return lastError_;
}

std::string TunnelController::status() const {
    std::lock_guard lock(fieldsMutex_);
    return status_;
}

void TunnelController::setStatus(const std::string& status) {
    std::lock_guard lock(fieldsMutex_);
    status_ = status;
}

void TunnelController::setLastError(std::optional<std::string> error) {
    std::lock_guard lock(fieldsMutex_);
    lastError_ = std::move(error);
}

void TunnelController::connect(const ConnectParams& params, Completion completion) {
    queue_.async([self = shared_from_this(), params, completion = std::move(completion)] {
        self->disconnectLocked();
        {
            std::lock_guard lock(self->fieldsMutex_);
            self->lastError_.reset();
            self->status_ = kConnecting;
            self->proto_ = params.protocolOr("wireguard");
        }
        const std::string error = "TUNNEL_UNAVAILABLE: this build has no tunnel engines";
        self->fail(error);
        self->disconnectLocked();
        completion(error);
    });
}

void TunnelController::disconnect() {
    setStatus(kDisconnected);
    auto finished = std::make_shared<OneShot<bool>>();
    queue_.async([self = shared_from_this(), finished] {
        self->disconnectLocked();
        finished->set(true);
    });
    if (finished->waitFor(kDisconnectWait)) return;
    logLine("disconnect: tunnel queue stuck — forcing cleanup");
    forceCleanupFromCaller();
    setLastError("DISCONNECT_TIMEOUT");
}

void TunnelController::applyNetworkConfig(std::vector<std::string> dns,
                                          std::vector<std::string> routes, int64_t mtu) {
    (void)mtu;
    queue_.async([self = shared_from_this(), dns = std::move(dns), routes = std::move(routes)] {
        (void)self;
        (void)dns;
        (void)routes;
    });
}

void TunnelController::applyDefaultRoute() {
    queue_.async([self = shared_from_this()] { (void)self; });
}

void TunnelController::disconnectLocked() {
    std::lock_guard lock(fieldsMutex_);
    iface_.clear();
    status_ = kDisconnected;
    proto_.clear();
}

void TunnelController::forceCleanupFromCaller() {}

void TunnelController::fail(const std::string& message) {
    setLastError(message);
    log_.error("tunnel error: " + message);
}

}  // namespace vpnhost
