#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vpnhost {

enum class InterfaceType { Wifi, Cellular, Wired, Loopback, Other };

struct NetworkInterface {
    std::string name;
    InterfaceType type;
    bool operator==(const NetworkInterface&) const = default;
};

// The host's network as the daemon cares about it.
struct PathUpdate {
    // An up interface other than a tunnel with an IPv4 address carries the default route.
    bool satisfied = false;
    // Interfaces that are up, in the system's order.
    std::vector<NetworkInterface> interfaces;
    // The default route's gateway and device, so a move to another network is a change.
    std::string defaultRoute;
    bool operator==(const PathUpdate&) const = default;
};

// The first Wi-Fi, cellular or wired interface: the one a tunnel's own traffic must use.
std::optional<std::string> firstPhysicalInterface(const PathUpdate& path);

// Watches the host's network and reports an update at start and after every change, on a
// serial queue of its own. A burst of kernel events gives one update.
class PathMonitor {
public:
    using Handler = std::function<void(const PathUpdate& update)>;

    virtual ~PathMonitor() = default;
    virtual void start(Handler handler, const std::string& queueLabel) = 0;
    // After cancel returns no handler call is running or will run.
    virtual void cancel() = 0;
};

using PathMonitorFactory = std::function<std::unique_ptr<PathMonitor>()>;

// This platform's monitor.
std::unique_ptr<PathMonitor> makeSystemPathMonitor();

}  // namespace vpnhost
