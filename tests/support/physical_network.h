#pragma once

#include "support/netns_setup.h"

namespace testsupport {

// A stand-in for the machine's network inside the test's namespace: "phy0" with
// 192.168.77.2/24 and the default route via 192.168.77.1, and "tun0" as a tunnel-side link.
// Both are veth pairs whose other ends stay up in the same namespace. Idempotent.
inline void ensurePhysicalNetwork() {
    sh("ip link show phy0 >/dev/null 2>&1 || ip link add phy0 type veth peer name phy0p");
    sh("ip link show tun0 >/dev/null 2>&1 || ip link add tun0 type veth peer name tun0p");
    sh("ip link set phy0p up && ip link set phy0 up && ip link set tun0p up && ip link set tun0 up");
    sh("ip addr replace 192.168.77.2/24 dev phy0");
    sh("ip route replace default via 192.168.77.1 dev phy0");
}

}  // namespace testsupport
