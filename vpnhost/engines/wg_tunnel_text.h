#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_commands.h"

// The text side of the WireGuard engine: key conversion, the UAPI request and answers, and the
// interface commands of each platform. Pure functions, so they are tested with tables.
namespace vpnhost::wg_text {

// Standard-alphabet base64 with "=" padding, nothing else tolerated (no line breaks, no
// spaces, no URL alphabet), to lower-case hex; nullopt when the text does not decode.
std::optional<std::string> base64ToHex(std::string_view base64);

// The lines of a UAPI set operation, each ending in a line feed, without the "set=1" line and
// the blank line that frame the request.
std::string uapiSetBody(const std::string& privateKeyHex, const std::string& publicKeyHex,
                        const std::string& endpoint, const std::vector<std::string>& allowedIPs);

// The number of the answer's "errno=" line; nullopt when there is none.
std::optional<int64_t> uapiErrno(std::string_view answer);

struct TransferCounters {
    int64_t txBytes = 0;
    int64_t rxBytes = 0;
};
// Sums the per-peer counters of a "get=1" answer; nullopt unless the answer ends in errno=0.
std::optional<TransferCounters> parseTransferCounters(std::string_view answer);

// What the probe of an interface name printed: the name is free when the output says so, is
// empty, or does not mention the name at all.
bool interfaceIsFree(std::string_view probeOutput, const std::string& name);

// The probe of a name and the address and MTU commands for a configured interface.
ProgramCall probeCall(const std::string& name);
std::vector<ProgramCall> configureCalls(const std::string& iface, const std::string& address,
                                        int mtu);

namespace linux_wg {
ProgramCall probeCall(const std::string& name);
std::vector<ProgramCall> configureCalls(const std::string& iface, const std::string& address,
                                        int mtu);
}  // namespace linux_wg

namespace macos {
ProgramCall probeCall(const std::string& name);
std::vector<ProgramCall> configureCalls(const std::string& iface, const std::string& address,
                                        int mtu);
}  // namespace macos

}  // namespace vpnhost::wg_text
