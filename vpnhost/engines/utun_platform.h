#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_commands.h"

// What differs between the kernels' tunnel devices. The command builders of both platforms are
// portable text and are tested everywhere; creating the device is one file per platform.
namespace vpnhost::utun_platform {

struct OpenedTunnel {
    int fd;
    std::string name;
};

// Creates a tunnel interface whose name the kernel picks; throws EngineError("Utun", 1..4).
OpenedTunnel openTunnel();

// Closes a half-opened descriptor and throws the device error "WHAT failed errno=N".
[[noreturn]] void failOpen(int fd, int code, const std::string& what, int error);

// The 4-byte packet header of this platform's device for an IPv4 or IPv6 packet.
std::array<uint8_t, 4> familyHeader(bool ipv6);

std::vector<ProgramCall> configureCalls(const std::string& name, const std::string& address,
                                        int prefix, int mtu);

namespace linux_tun {
std::array<uint8_t, 4> familyHeader(bool ipv6);
std::vector<ProgramCall> configureCalls(const std::string& name, const std::string& address,
                                        int prefix, int mtu);
}  // namespace linux_tun

namespace macos {
std::array<uint8_t, 4> familyHeader(bool ipv6);
std::vector<ProgramCall> configureCalls(const std::string& name, const std::string& address,
                                        int prefix, int mtu);
}  // namespace macos

}  // namespace vpnhost::utun_platform
