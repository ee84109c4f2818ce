/*
 * Checks the bypass-range helpers. Ipv4Range::parse turns text into network/prefix form or refuses
 * it. planFrom keeps unique, parsable ranges and lists refused entries separately. insideAny
 * decides whether a tunnel route falls within one of the kept ranges.
 */
#include "tunnel/bypass_ranges.h"

#include <gtest/gtest.h>

namespace vpnhost::bypass {
namespace {

TEST(BypassRanges, ParseGivesTheCanonicalRangeOrNothing) {
    struct Case {
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"192.168.9.7", "192.168.9.7/32"},
        {"192.168.9.0/24", "192.168.9.0/24"},
        {"192.168.9.77/24", "192.168.9.0/24"},  // host bits cleared
        {"10.0.0.0/8", "10.0.0.0/8"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"192.168.9.0/33", std::nullopt},
        {"192.168.9.0/", std::nullopt},
        {"192.168.9", std::nullopt},
        {"192.168.9.0.1", std::nullopt},
        {"192.168.9.256", std::nullopt},
        {"192.168.9.*", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.2.3.4 dev eth0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto range = Ipv4Range::parse(c.text);
        // Comparing two optionals lets one expectation cover both outcomes, since a refused text
        // gives nullopt on both sides; streaming c.text names the failing case.
        EXPECT_EQ(range ? std::optional(range->text()) : std::nullopt, c.want) << c.text;
    }
}

TEST(BypassRanges, PlanDropsDuplicatesAndRangesThatWouldReplaceTheDefaultRoute) {
    auto plan = planFrom({"192.168.9.0/24", "192.168.9.3/24", "0.0.0.0/0", "128.0.0.0/1", "nonsense", "8.8.8.8"});
    EXPECT_EQ(texts(plan.ranges), (std::vector<std::string>{"192.168.9.0/24", "8.8.8.8/32"}));
    EXPECT_EQ(plan.refused, (std::vector<std::string>{"0.0.0.0/0", "128.0.0.0/1", "nonsense"}));
}

TEST(BypassRanges, TunnelRoutesInsideARangeGiveWay) {
    auto ranges = planFrom({"10.1.0.0/16", "8.8.8.8"}).ranges;
    // Containment includes equality: a tunnel route identical to a kept range counts as inside it.
    EXPECT_TRUE(insideAny("10.1.0.0/16", ranges)) << "the same range";
    EXPECT_TRUE(insideAny("10.1.7.0/24", ranges));
    EXPECT_TRUE(insideAny("8.8.8.8/32", ranges));
    EXPECT_FALSE(insideAny("10.0.0.0/8", ranges)) << "a wider tunnel route stays; the range is more specific";
    EXPECT_FALSE(insideAny("10.2.0.0/16", ranges));
    EXPECT_FALSE(insideAny("0.0.0.0/0", ranges));
    // An IPv6 route is never inside an IPv4 range.
    EXPECT_FALSE(insideAny("::/0", ranges));
}

}  // namespace
}  // namespace vpnhost::bypass
