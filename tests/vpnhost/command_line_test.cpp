/*
 * Checks the daemon's argument helpers. parseMode looks only at the first argument and matches it
 * case-sensitively. hasChildMarker looks for the marker after that first argument. parseProcessIds
 * turns listing text into ids line by line.
 */
#include "daemon/command_line.h"

#include <gtest/gtest.h>

namespace vpnhost::cli {
namespace {

TEST(CommandLine, ModeIsTheFirstArgument) {
    struct Case {
        std::vector<std::string> args;
        Mode want;
    } cases[] = {
        {{}, Mode::Usage},
        {{""}, Mode::Usage},
        {{"help"}, Mode::Usage},
        {{"VERSION"}, Mode::Usage},
        {{"version", "extra"}, Mode::Version},
        {{"install-check"}, Mode::InstallCheck},
        {{"stop"}, Mode::Stop},
        {{"daemon", "x", "--child"}, Mode::Daemon},
        {{"--child", "daemon"}, Mode::Usage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseMode(c.args), c.want) << (c.args.empty() ? "<none>" : c.args[0]);
    }
}

TEST(CommandLine, ChildMarkerAnywhereAfterTheMode) {
    EXPECT_TRUE(hasChildMarker({"daemon", "--child"}));
    EXPECT_TRUE(hasChildMarker({"daemon", "other", "--child"}));
    EXPECT_FALSE(hasChildMarker({"daemon"}));
    EXPECT_FALSE(hasChildMarker({"--child"}));  // the marker is not the mode
}

TEST(CommandLine, ProcessListingSkipsUnusableLines) {
    // Surrounding spaces are trimmed and signs are accepted. A warning line, a blank line and a
    // value beyond int32 range are dropped without failing the rest.
    EXPECT_EQ(parseProcessIds("123\n  456 \npgrep: warning\n\n+7\n99999999999\r\n-3\n"),
              (std::vector<int32_t>{123, 456, 7, -3}));
    EXPECT_TRUE(parseProcessIds("").empty());
}

}  // namespace
}  // namespace vpnhost::cli
