/*
 * Parses IPv4 address text into ranges with host bits cleared, filters a requested list into a
 * bypass plan, and tests tunnel route text against that plan. planFrom and insideAny both go
 * through Ipv4Range::parse, so text refused by one is unreadable to the other. covers compares
 * using the outer range's mask, and text writes a range back in the form that texts hands on.
 */
#include "tunnel/bypass_ranges.h"

#include <algorithm>

namespace vpnhost::bypass {

namespace {

// Accepts one to three ASCII digits only, so signs, spaces and overflow never get through; leading
// zeros are allowed, e.g. "010" gives 10.
std::optional<uint32_t> decimal(std::string_view text, uint32_t max) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// A prefix of 0 is special-cased because shifting a 32-bit value by 32 is undefined; e.g. 24 gives
// 0xFFFFFF00 and 32 gives all ones.
uint32_t maskFor(int prefix) { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }

}  // namespace

std::optional<Ipv4Range> Ipv4Range::parse(std::string_view text) {
    int prefix = 32;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        auto bits = decimal(text.substr(slash + 1), 32);
        if (!bits) return std::nullopt;
        prefix = static_cast<int>(*bits);
        text = text.substr(0, slash);
    }
    uint32_t address = 0;
    for (int piece = 0; piece < 4; ++piece) {
        auto dot = text.find('.');
        // Pieces 0 to 2 must end in a dot and piece 3 must not, so text with three or five pieces
        // fails.
        if ((piece == 3) != (dot == std::string_view::npos)) return std::nullopt;
        auto value = decimal(text.substr(0, dot), 255);
        if (!value) return std::nullopt;
        address = (address << 8) | *value;
        text = piece == 3 ? std::string_view{} : text.substr(dot + 1);
    }
    return Ipv4Range{address & maskFor(prefix), prefix};
}

std::string Ipv4Range::text() const {
    return std::to_string(network >> 24) + "." + std::to_string((network >> 16) & 255) + "." +
           std::to_string((network >> 8) & 255) + "." + std::to_string(network & 255) + "/" +
           std::to_string(prefix);
}

bool Ipv4Range::covers(const Ipv4Range& inner) const {
    return prefix <= inner.prefix && (inner.network & maskFor(prefix)) == network;
}

Plan planFrom(const std::vector<std::string>& asked) {
    Plan plan;
    for (const auto& entry : asked) {
        auto range = Ipv4Range::parse(entry);
        if (!range || range->prefix < kShortestPrefix) {
            plan.refused.push_back(entry);
            continue;
        }
        if (std::find(plan.ranges.begin(), plan.ranges.end(), *range) == plan.ranges.end()) {
            plan.ranges.push_back(*range);
        }
    }
    return plan;
}

bool insideAny(const std::string& route, const std::vector<Ipv4Range>& ranges) {
    auto range = Ipv4Range::parse(route);
    if (!range) return false;
    return std::any_of(ranges.begin(), ranges.end(), [&](const Ipv4Range& r) { return r.covers(*range); });
}

std::vector<std::string> texts(const std::vector<Ipv4Range>& ranges) {
    std::vector<std::string> out;
    out.reserve(ranges.size());
    for (const auto& range : ranges) out.push_back(range.text());
    return out;
}

}  // namespace vpnhost::bypass
