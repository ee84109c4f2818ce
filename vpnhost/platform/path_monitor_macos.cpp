/*
 * Wraps the Network framework's path monitor. start creates a serial dispatch queue and a monitor
 * reporting on it; each path is converted into a PathUpdate with its status and the framework's
 * interface list, then passed to the handler. defaultRoute is left empty here. cancel stops the
 * monitor, drains the queue and releases both.
 */
#include <Network/Network.h>
#include <dispatch/dispatch.h>

#include <mutex>

#include "platform/path_monitor.h"

namespace vpnhost {

namespace {

InterfaceType typeOf(nw_interface_t iface) {
    // Any kind beyond the four named maps to Other.
    switch (nw_interface_get_type(iface)) {
        case nw_interface_type_wifi: return InterfaceType::Wifi;
        case nw_interface_type_cellular: return InterfaceType::Cellular;
        case nw_interface_type_wired: return InterfaceType::Wired;
        case nw_interface_type_loopback: return InterfaceType::Loopback;
        default: return InterfaceType::Other;
    }
}

// The Network framework's path monitor, reporting on a serial dispatch queue.
class MacPathMonitor final : public PathMonitor {
public:
    ~MacPathMonitor() override { cancel(); }

    void start(Handler handler, const std::string& queueLabel) override {
        std::lock_guard lock(mutex_);
        // A second start on a running monitor does nothing.
        if (monitor_) return;
        queue_ = dispatch_queue_create(queueLabel.c_str(), DISPATCH_QUEUE_SERIAL);
        monitor_ = nw_path_monitor_create();
        nw_path_monitor_set_queue(monitor_, queue_);
        nw_path_monitor_set_update_handler(monitor_, ^(nw_path_t path) {
          PathUpdate update;
          update.satisfied = nw_path_get_status(path) == nw_path_status_satisfied;
          nw_path_enumerate_interfaces(path, ^bool(nw_interface_t iface) {
            // Interfaces keep the framework's order; returning true continues the enumeration.
            update.interfaces.push_back({nw_interface_get_name(iface), typeOf(iface)});
            return true;
          });
          handler(update);
        });
        nw_path_monitor_start(monitor_);
    }

    void cancel() override {
        std::lock_guard lock(mutex_);
        if (!monitor_) return;
        // The dispatch_sync below would deadlock if cancel ran on this queue, so cancel must not
        // be called from the handler.
        nw_path_monitor_cancel(monitor_);
        // Wait for a handler that may be running, so none runs after cancel returns.
        dispatch_sync(queue_, ^{});
        nw_release(monitor_);
        dispatch_release(queue_);
        // Clearing the handles makes a later cancel, or the destructor, do nothing and lets start
        // create a fresh pair.
        monitor_ = nullptr;
        queue_ = nullptr;
    }

private:
    std::mutex mutex_;
    nw_path_monitor_t monitor_ = nullptr;
    dispatch_queue_t queue_ = nullptr;
};

}  // namespace

std::unique_ptr<PathMonitor> makeSystemPathMonitor() { return std::make_unique<MacPathMonitor>(); }

}  // namespace vpnhost
