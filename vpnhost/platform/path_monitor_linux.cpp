/*
 * Watches the Linux network through an rtnetlink socket and, after each burst of events, rebuilds
 * a PathUpdate from getifaddrs, sysfs and /proc/net/route. start opens the socket and a wake pipe,
 * then starts a thread that reports the first reading and afterwards only readings that differ
 * from the last one. cancel writes to the pipe so the thread's polls return, joins it and closes
 * all three descriptors. If the netlink socket cannot be opened or bound, the thread rereads every
 * two seconds instead.
 */
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/path_monitor.h"
#include "platform/thread_name.h"

namespace vpnhost {

namespace {

// Milliseconds the loop keeps waiting for further events after one arrives before it rereads the
// network.
constexpr int kCoalesceMs = 50;

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string readSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Kind of interface from the link type and, where sysfs knows the device, its devtype.
InterfaceType classify(const std::string& name, unsigned flags, int linkType) {
    // Loopback is decided by the flag alone, before sysfs is consulted.
    if (flags & IFF_LOOPBACK) return InterfaceType::Loopback;
    const std::string sys = "/sys/class/net/" + name;
    if (exists(sys)) {
        const std::string uevent = readSmallFile(sys + "/uevent");
        // Any one of three wireless markers suffices: the uevent devtype, or a wireless or
        // phy80211 entry.
        if (uevent.find("DEVTYPE=wlan") != std::string::npos || exists(sys + "/wireless") ||
            exists(sys + "/phy80211")) {
            return InterfaceType::Wifi;
        }
        if (uevent.find("DEVTYPE=wwan") != std::string::npos) return InterfaceType::Cellular;
        // Tunnels, WireGuard and bridges never carry the physical network.
        if (exists(sys + "/tun_flags") || exists(sys + "/bridge") ||
            uevent.find("DEVTYPE=wireguard") != std::string::npos) {
            return InterfaceType::Other;
        }
    }
    // Without a sysfs verdict only an Ethernet link type counts as wired; an interface that had no
    // AF_PACKET entry arrives with -1 and becomes Other.
    return linkType == ARPHRD_ETHER ? InterfaceType::Wired : InterfaceType::Other;
}

// The main table's default route from /proc/net/route: "gateway dev", empty when none.
std::string readDefaultRoute() {
    std::istringstream lines(readSmallFile("/proc/net/route"));
    std::string line;
    // Skips the column header line.
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask;
        // A default route has all-zero destination and mask; the first such line in the file wins.
        if (destination == "00000000" && mask == "00000000") {
            // The lowest byte becomes the first octet, e.g. gateway field 0101A8C0 prints as
            // 192.168.1.1.
            unsigned long raw = std::stoul(gateway, nullptr, 16);
            char text[32];
            std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", raw & 0xFF, (raw >> 8) & 0xFF,
                          (raw >> 16) & 0xFF, (raw >> 24) & 0xFF);
            return std::string(text) + " " + iface;
        }
    }
    return "";
}

PathUpdate readPath() {
    struct Seen {
        unsigned flags = 0;
        int linkType = -1;
        bool hasIPv4 = false;
    };
    // Keyed by name, the map merges the separate getifaddrs entries of one interface, one per
    // address, and iterates names in sorted order.
    std::map<std::string, Seen> seen;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_name) continue;
            auto& entry = seen[a->ifa_name];
            entry.flags = a->ifa_flags;
            if (!a->ifa_addr) continue;
            if (a->ifa_addr->sa_family == AF_INET) entry.hasIPv4 = true;
            if (a->ifa_addr->sa_family == AF_PACKET) {
                // The packet entry carries the hardware type, such as ARPHRD_ETHER, which classify
                // falls back on.
                entry.linkType = reinterpret_cast<sockaddr_ll*>(a->ifa_addr)->sll_hatype;
            }
        }
        ::freeifaddrs(list);
    }

    PathUpdate update;
    update.defaultRoute = readDefaultRoute();
    // The device is the text after the space in "gateway dev"; empty when there is no default
    // route.
    const std::string defaultDevice =
        update.defaultRoute.empty() ? "" : update.defaultRoute.substr(update.defaultRoute.find(' ') + 1);

    std::vector<std::pair<unsigned, NetworkInterface>> ordered;
    for (const auto& [name, entry] : seen) {
        // Only interfaces both up and running are listed.
        if (!(entry.flags & IFF_UP) || !(entry.flags & IFF_RUNNING)) continue;
        auto type = classify(name, entry.flags, entry.linkType);
        ordered.push_back({::if_nametoindex(name.c_str()), {name, type}});
        // satisfied needs the default route's device to be listed, hold an IPv4 address and be
        // Wi-Fi, cellular or wired.
        if (name == defaultDevice && entry.hasIPv4 && type != InterfaceType::Loopback &&
            type != InterfaceType::Other) {
            update.satisfied = true;
        }
    }
    // The interface carrying the default route comes first, like the system's preferred
    // interface; the rest follow in index order.
    std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
        bool aDefault = a.second.name == defaultDevice, bDefault = b.second.name == defaultDevice;
        // Example: eth0 at index 2 and wlan0 at index 3 with the default route via wlan0 sort as
        // wlan0, eth0.
        if (aDefault != bDefault) return aDefault;
        return a.first < b.first;
    });
    for (auto& [index, iface] : ordered) update.interfaces.push_back(std::move(iface));
    return update;
}

// rtnetlink: link, IPv4 address and IPv4 route groups wake the monitor.
class LinuxPathMonitor final : public PathMonitor {
public:
    ~LinuxPathMonitor() override { cancel(); }

    void start(Handler handler, const std::string& queueLabel) override {
        std::lock_guard lock(mutex_);
        // A second start while the thread exists does nothing; after cancel has taken the thread,
        // start works again.
        if (thread_.joinable()) return;
        netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        // A socket that will not bind is closed, leaving the thread on its two-second rereading.
        if (netlink_ >= 0 && ::bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(netlink_);
            netlink_ = -1;
        }
        int wake[2];
        // Without the wake pipe the thread could never be stopped, so start returns without one
        // and no handler runs.
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        // Every handler call happens on this thread, one at a time, named after queueLabel.
        thread_ = std::thread([this, handler = std::move(handler), queueLabel] {
            setCurrentThreadName(queueLabel);
            run(handler);
        });
    }

    void cancel() override {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            // One byte on the pipe makes both polls in run return; the write is skipped when start
            // never opened the pipe.
            if (wakeWrite_ >= 0) {
                char stop = 1;
                (void)::write(wakeWrite_, &stop, 1);
            }
            thread = std::move(thread_);
        }
        if (thread.joinable()) {
            // Joining from the thread itself would never return, so it is detached and nothing is
            // closed, since the loop still polls the descriptors.
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
                return;  // cancelled from its own handler; the loop sees the wake and ends
            }
            thread.join();
        }
        std::lock_guard lock(mutex_);
        // Closed only once the thread is gone, so the loop never polls a closed or reused
        // descriptor.
        for (int* fd : {&netlink_, &wakeRead_, &wakeWrite_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

private:
    // Reads whatever the kernel queued; true when anything came.
    bool drainNetlink() {
        char buffer[16384];
        bool any = false;
        while (::recv(netlink_, buffer, sizeof buffer, 0) > 0) any = true;
        return any;
    }

    void run(const Handler& handler) {
        // The first reading is always reported, even before any event.
        PathUpdate last = readPath();
        handler(last);
        for (;;) {
            pollfd fds[2] = {{netlink_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            // Without netlink, poll times out every 2000 ms and each timeout leads to a reread.
            int ready = ::poll(fds, 2, netlink_ >= 0 ? -1 : 2000);
            if (ready < 0 && errno == EINTR) continue;
            // A poll error or a byte on the wake pipe ends the thread.
            if (ready < 0 || (fds[1].revents & POLLIN)) return;
            if (netlink_ >= 0) {
                if (!(fds[0].revents & POLLIN)) continue;
                drainNetlink();
                // Let the rest of a burst (link, then address, then routes) arrive first.
                for (;;) {
                    pollfd more[2] = {{netlink_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
                    // A 50 ms pause without events ends the burst; a steady stream keeps it open.
                    if (::poll(more, 2, kCoalesceMs) <= 0) break;
                    if (more[1].revents & POLLIN) return;
                    drainNetlink();
                }
            }
            PathUpdate now = readPath();
            // Events that leave the reading unchanged report nothing.
            if (now == last) continue;
            last = now;
            handler(last);
        }
    }

    std::mutex mutex_;
    std::thread thread_;
    int netlink_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

}  // namespace

std::unique_ptr<PathMonitor> makeSystemPathMonitor() { return std::make_unique<LinuxPathMonitor>(); }

}  // namespace vpnhost
