/*
 * Picks the first Wi-Fi, cellular or wired interface in a path update's order, skipping loopback
 * and other kinds; nullopt when there is none.
 */
#include "platform/path_monitor.h"

namespace vpnhost {

std::optional<std::string> firstPhysicalInterface(const PathUpdate& path) {
    for (const auto& iface : path.interfaces) {
        if (iface.type == InterfaceType::Wifi || iface.type == InterfaceType::Cellular ||
            iface.type == InterfaceType::Wired) {
            return iface.name;
        }
    }
    return std::nullopt;
}

}  // namespace vpnhost
