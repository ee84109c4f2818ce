/*
 * Converts base64 keys to hex and builds the body of a WireGuard UAPI set request. It reads errno
 * and transfer counters out of UAPI answers, and produces the program calls that probe an
 * interface name and give an interface its address and MTU. The platform-neutral probeCall and
 * configureCalls forward to the macOS variants when __APPLE__ is defined and to the Linux ones
 * otherwise; both variants are compiled on every platform. Nothing here runs a program or keeps
 * state between calls.
 */
#include "engines/wg_tunnel_text.h"

#include "tunnel/net_text.h"

namespace vpnhost::wg_text {

namespace {

// Maps one character of the standard base64 alphabet to its 6-bit value, e.g. 'a' gives 26 and '/'
// gives 63; anything else, including '=', '-' and '_', gives -1.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The number right after key at the start of line, e.g. "errno=0" with key "errno=" gives 0;
// nullopt when the line starts otherwise or parseInt64 rejects the rest.
std::optional<int64_t> valueAfter(std::string_view line, std::string_view key) {
    if (!net_text::startsWith(line, key)) return std::nullopt;
    return net_text::parseInt64(line.substr(key.size()));
}

}  // namespace

std::optional<std::string> base64ToHex(std::string_view base64) {
    // Base64 comes in groups of 4 symbols, so any other length cannot decode; the empty string
    // passes and yields an empty hex string.
    if (base64.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!base64.empty() && base64.back() == '=') {
        // The size check above guarantees at least 4 symbols here, so index size-2 exists; only
        // the last two symbols are looked at for padding.
        padding = base64[base64.size() - 2] == '=' ? 2 : 1;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Each 4-symbol group yields at most 3 bytes, i.e. 6 hex digits.
    hex.reserve(base64.size() / 4 * 6);
    uint32_t bits = 0;
    int pending = 0;
    // A "=" before the padding is not a symbol, so it fails here like any stray character.
    for (char c : base64.substr(0, base64.size() - padding)) {
        int value = base64Value(c);
        if (value < 0) return std::nullopt;
        // Bits accumulate 6 at a time and a byte is emitted whenever 8 are pending; older bits
        // shifted past 32 are lost harmlessly because only the low pending+8 bits are read.
        // Example: a 44-symbol key ending in one '=' feeds 43 symbols, 258 bits, giving 32 bytes
        // (64 hex digits) with 2 bits left over and dropped.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            const auto byte = static_cast<uint8_t>(bits >> pending);
            hex.push_back(kDigits[byte >> 4]);
            hex.push_back(kDigits[byte & 0x0F]);
        }
    }
    return hex;
}

std::string uapiSetBody(const std::string& privateKeyHex, const std::string& publicKeyHex,
                        const std::string& endpoint, const std::vector<std::string>& allowedIPs) {
    // Keys go in as hex, as base64ToHex produces; replace_peers=true drops peers from any earlier
    // set so the device ends with only this one.
    std::string body = "private_key=" + privateKeyHex + "\n";
    body += "replace_peers=true\n";
    body += "public_key=" + publicKeyHex + "\n";
    body += "endpoint=" + endpoint + "\n";
    body += "persistent_keepalive_interval=25\n";
    // One allowed_ip line per range in the given order; an empty list adds none.
    for (const auto& range : allowedIPs) body += "allowed_ip=" + range + "\n";
    return body;
}

std::optional<int64_t> uapiErrno(std::string_view answer) {
    for (const auto& line : net_text::splitLines(answer)) {
        // The first errno line wins; later ones are ignored.
        if (auto value = valueAfter(line, "errno=")) return value;
    }
    return std::nullopt;
}

std::optional<TransferCounters> parseTransferCounters(std::string_view answer) {
    // Also nullopt when there is no errno line at all, since an empty optional never compares
    // equal to 0.
    if (uapiErrno(answer) != 0) return std::nullopt;
    TransferCounters counters;
    for (const auto& line : net_text::splitLines(answer)) {
        // Every peer's tx_bytes and rx_bytes lines are added up; with no peer lines both totals
        // stay 0.
        if (auto tx = valueAfter(line, "tx_bytes=")) counters.txBytes += *tx;
        if (auto rx = valueAfter(line, "rx_bytes=")) counters.rxBytes += *rx;
    }
    return counters;
}

bool interfaceIsFree(std::string_view probeOutput, const std::string& name) {
    // The name test is a substring match, so output naming "wg10" also counts as mentioning "wg1"
    // and reports it taken.
    return net_text::contains(probeOutput, "does not exist") || probeOutput.empty() ||
           !net_text::contains(probeOutput, name);
}

namespace linux_wg {

ProgramCall probeCall(const std::string& name) {
    // The output of "ip link show" for an absent name carries the "does not exist" text that
    // interfaceIsFree looks for.
    return {"/sbin/ip", {"link", "show", name}};
}

std::vector<ProgramCall> configureCalls(const std::string& iface, const std::string& address,
                                        int mtu) {
    // The address goes on as a /32 host address, and "replace" lets the call succeed again on an
    // interface that already has it; the address is set before the link is brought up.
    return {
        {"/sbin/ip", {"addr", "replace", address + "/32", "dev", iface}},
        {"/sbin/ip", {"link", "set", "dev", iface, "mtu", std::to_string(mtu), "up"}},
    };
}

}  // namespace linux_wg

namespace macos {

ProgramCall probeCall(const std::string& name) {
    return {"/sbin/ifconfig", {name}};
}

// No netmask: the controller installs every route through the interface itself.
std::vector<ProgramCall> configureCalls(const std::string& iface, const std::string& address,
                                        int mtu) {
    // Point-to-point form: the same address is given as both local and destination.
    return {
        {"/sbin/ifconfig", {iface, "inet", address, address, "up"}},
        {"/sbin/ifconfig", {iface, "mtu", std::to_string(mtu)}},
    };
}

}  // namespace macos

#if defined(__APPLE__)
// Apple builds route the neutral entry points to the macOS commands.
ProgramCall probeCall(const std::string& name) {
    return macos::probeCall(name);
}
std::vector<ProgramCall> configureCalls(const std::string& iface, const std::string& address,
                                        int mtu) {
    return macos::configureCalls(iface, address, mtu);
}
#else
// Every other platform gets the Linux commands.
ProgramCall probeCall(const std::string& name) {
    return linux_wg::probeCall(name);
}
std::vector<ProgramCall> configureCalls(const std::string& iface, const std::string& address,
                                        int mtu) {
    return linux_wg::configureCalls(iface, address, mtu);
}
#endif

}  // namespace vpnhost::wg_text
