/*
 * Checks the path monitor. Updates collects PathUpdate values from the monitor's callback thread
 * under a mutex and lets the test wait for the next one with a given satisfied flag. The Linux
 * test runs in a private network namespace, takes a physical interface down and up with ip
 * commands, and expects matching updates. firstPhysicalInterface is also checked on a hand-built
 * update.
 */
#include "platform/path_monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "support/physical_network.h"

namespace vpnhost {
namespace {

using namespace std::chrono_literals;

class Updates {
public:
    void push(const PathUpdate& update) {
        std::lock_guard lock(mutex_);
        updates_.push_back(update);
        // notify_all wakes a waitFor blocked in wait_until so it can rescan the queue.
        arrived_.notify_all();
    }
    // The next update whose satisfied flag matches, skipping others.
    std::optional<PathUpdate> waitFor(bool satisfied) {
        std::unique_lock lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            // Updates with the other flag are discarded rather than kept, so a later wait never
            // sees a stale one.
            while (!updates_.empty()) {
                auto next = updates_.front();
                updates_.pop_front();
                if (next.satisfied == satisfied) return next;
            }
            // A fixed deadline caps the whole wait at 5 seconds, however many wakeups bring only
            // unwanted updates.
            if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<PathUpdate> updates_;
};

TEST(LinuxPathMonitor, ReportsLinkLossAndReturn) {
    // The test changes links and routes, so it refuses to run outside a private namespace.
    ASSERT_TRUE(testsupport::inPrivateNetns());
    testsupport::ensurePhysicalNetwork();
    Updates updates;
    auto monitor = makeSystemPathMonitor();
    monitor->start([&](const PathUpdate& u) { updates.push(u); }, "vpn.path");

    // An update comes as soon as the monitor starts, so this wait needs no change to the network.
    auto first = updates.waitFor(true);
    ASSERT_TRUE(first) << "an update comes at start";
    ASSERT_FALSE(first->interfaces.empty());
    EXPECT_EQ(first->interfaces.front(), (NetworkInterface{"phy0", InterfaceType::Wired}))
        << "the default route's interface comes first";
    EXPECT_EQ(firstPhysicalInterface(*first), "phy0");
    for (const auto& iface : first->interfaces) {
        if (iface.name == "lo") {
            EXPECT_EQ(iface.type, InterfaceType::Loopback);
        }
    }

    testsupport::sh("ip link set phy0 down");
    auto down = updates.waitFor(false);
    ASSERT_TRUE(down) << "losing the link is reported";

    // Bringing the link back up does not restore the default route, so the route is added again.
    // The update reports it as "gateway interface".
    testsupport::sh("ip link set phy0 up && ip route replace default via 192.168.77.1 dev phy0");
    auto up = updates.waitFor(true);
    ASSERT_TRUE(up) << "the link's return is reported";
    EXPECT_EQ(up->defaultRoute, "192.168.77.1 phy0");

    monitor->cancel();
    monitor->cancel();  // twice is harmless
}

TEST(PathMonitor, PhysicalInterfaceSkipsTunnelsAndLoopback) {
    PathUpdate path;
    path.interfaces = {{"lo", InterfaceType::Loopback}, {"utun3", InterfaceType::Other},
                       {"wlan0", InterfaceType::Wifi}, {"eth0", InterfaceType::Wired}};
    // Loopback and the Other-type entry are skipped. The first remaining interface wins, so the
    // Wifi entry comes before the later Wired one.
    EXPECT_EQ(firstPhysicalInterface(path), "wlan0");
    path.interfaces.resize(2);
    EXPECT_EQ(firstPhysicalInterface(path), std::nullopt);
}

}  // namespace
}  // namespace vpnhost
