#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The destinations a user keeps on the local network while a tunnel is up. They are installed
// through the physical gateway, and tunnel routes inside them give way, so the promise holds
// whatever the service pushes.
namespace vpnhost::bypass {

struct Ipv4Range {
    uint32_t network = 0;  // host bits cleared
    int prefix = 32;

    // "a.b.c.d" or "a.b.c.d/n": plain decimal pieces, nothing else.
    static std::optional<Ipv4Range> parse(std::string_view text);
    // Always "a.b.c.d/n", the form the route commands get.
    std::string text() const;
    bool covers(const Ipv4Range& inner) const;
    bool operator==(const Ipv4Range&) const = default;
};

// Shorter prefixes would take the place of the machine's default route or of the tunnel's own
// two halves of the address space.
inline constexpr int kShortestPrefix = 2;

struct Plan {
    std::vector<Ipv4Range> ranges;   // in the order asked, duplicates dropped
    std::vector<std::string> refused;  // entries that are no usable range, for the log
};
Plan planFrom(const std::vector<std::string>& asked);

// True when the route text lies inside one of the ranges; unreadable text never does.
bool insideAny(const std::string& route, const std::vector<Ipv4Range>& ranges);

std::vector<std::string> texts(const std::vector<Ipv4Range>& ranges);

}  // namespace vpnhost::bypass
