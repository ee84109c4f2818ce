/*
 * Supplies the per-platform details of the tunnel device: the four-byte header written before each
 * packet, and the external commands that set address, mask or prefix, MTU and link state. The
 * Linux and macOS variants live in their own namespaces, and the unqualified functions at the end
 * pick one at compile time. failOpen closes a half-opened descriptor before throwing.
 */
#include <unistd.h>

#include <algorithm>

#include "engines/engine_error.h"

#include "engines/utun_platform.h"
#include "tunnel/net_text.h"

namespace vpnhost::utun_platform {

void failOpen(int fd, int code, const std::string& what, int error) {
    // A negative descriptor means nothing was opened yet.
    if (fd >= 0) ::close(fd);
    // The errno value comes in as a parameter, since ::close above may overwrite errno.
    throw EngineError("Utun", code, what + " failed errno=" + std::to_string(error));
}

namespace linux_tun {

// The tun driver's packet information: two flag bytes, then the ethertype.
std::array<uint8_t, 4> familyHeader(bool ipv6) {
    return ipv6 ? std::array<uint8_t, 4>{0x00, 0x00, 0x86, 0xDD}
                : std::array<uint8_t, 4>{0x00, 0x00, 0x08, 0x00};
}

std::vector<ProgramCall> configureCalls(const std::string& name, const std::string& address,
                                        int prefix, int mtu) {
    // Held to the IPv4 range: 40 becomes 32, -1 becomes 0.
    const int clamped = std::clamp(prefix, 0, 32);
    return {
        {"/sbin/ip", {"addr", "replace", address + "/" + std::to_string(clamped), "dev", name}},
        {"/sbin/ip", {"link", "set", "dev", name, "mtu", std::to_string(mtu), "up"}},
    };
}

}  // namespace linux_tun

namespace macos {

// utun's header is the protocol family in network byte order.
std::array<uint8_t, 4> familyHeader(bool ipv6) {
    return ipv6 ? std::array<uint8_t, 4>{0x00, 0x00, 0x00, 0x1E}
                : std::array<uint8_t, 4>{0x00, 0x00, 0x00, 0x02};
}

std::vector<ProgramCall> configureCalls(const std::string& name, const std::string& address,
                                        int prefix, int mtu) {
    // ifconfig takes a dotted netmask here, not a prefix length.
    const std::string mask = net_text::maskString(std::clamp(prefix, 0, 32));
    return {
        // The address twice: local and destination of the point-to-point interface.
        {"/sbin/ifconfig", {name, "inet", address, address, "netmask", mask, "up"}},
        {"/sbin/ifconfig", {name, "mtu", std::to_string(mtu)}},
    };
}

}  // namespace macos

#if defined(__APPLE__)
// On Apple builds the unqualified functions forward to the macOS variants.
std::array<uint8_t, 4> familyHeader(bool ipv6) { return macos::familyHeader(ipv6); }
std::vector<ProgramCall> configureCalls(const std::string& name, const std::string& address,
                                        int prefix, int mtu) {
    return macos::configureCalls(name, address, prefix, mtu);
}
#else
// Every non-Apple build uses the Linux variants.
std::array<uint8_t, 4> familyHeader(bool ipv6) { return linux_tun::familyHeader(ipv6); }
std::vector<ProgramCall> configureCalls(const std::string& name, const std::string& address,
                                        int prefix, int mtu) {
    return linux_tun::configureCalls(name, address, prefix, mtu);
}
#endif

}  // namespace vpnhost::utun_platform
