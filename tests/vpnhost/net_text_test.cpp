/*
 * Checks the text helpers used on command output and configuration. They cover line splitting on
 * every newline character, including Unicode ones, strict int32 parsing and dotted-quad checks.
 * They also cover netmask and prefix conversion, trimming and UTF-8 validation.
 */
#include "tunnel/net_text.h"

#include <gtest/gtest.h>

namespace vpnhost::net_text {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, EveryNewlineCharacterSeparatesAndEmptyLinesGo) {
    struct Case {
        std::string text;
        Lines want;
    } cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\vb\fc", {"a", "b", "c"}},
        {"a\xC2\x85" "b", {"a", "b"}},          // NEL
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", {"a", "b", "c"}},  // U+2028, U+2029
        {"\n\n\n", {}},
        {"", {}},
        {"x\xE2\x80\xAAy", {"x\xE2\x80\xAAy"}},  // U+202A is no newline
    };
    // Empty lines are dropped, so "\r\n" acts as one separator and text made only of newlines
    // yields no lines.
    for (const auto& c : cases) EXPECT_EQ(splitLines(c.text), c.want) << c.text;
}

// Only an optional sign and digits are accepted: no whitespace, no trailing text, no bare sign,
// and nothing outside the int32 range.
TEST(ParseInt32, AcceptsOnlySignedDecimalWithinRange) {
    struct Case {
        std::string text;
        std::optional<int32_t> want;
    } cases[] = {
        {"42", 42},         {"+7", 7},        {"-12", -12},
        {"2147483647", 2147483647},           {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},         {"", std::nullopt},
        {"+", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt},
        {"pgrep: warning", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInt32(c.text), c.want) << c.text;
}

TEST(DottedQuad, FourPiecesEachZeroTo255) {
    struct Case {
        std::string text;
        bool want;
    } cases[] = {
        {"10.0.0.1", true},   {"255.255.255.255", true}, {"1.2.3.256", false},
        {"1.2.3", false},     {"1.2.3.4.5", false},      {"1..2.3.4", true},  // empty pieces drop
        {"+1.2.3.4", true},   {"a.b.c.d", false},        {"", false},
        {"vpn.example.com", false},
    };
    // A leading plus sign is accepted in a piece, and empty pieces are skipped before the four
    // pieces are counted.
    for (const auto& c : cases) EXPECT_EQ(isDottedQuad(c.text), c.want) << c.text;
}

TEST(Netmask, PrefixAndMaskConversions) {
    EXPECT_EQ(netmaskToPrefix("255.255.255.0"), 24);
    EXPECT_EQ(netmaskToPrefix("255.0.255.0"), 8);
    EXPECT_EQ(netmaskToPrefix("0.0.0.0"), 0);
    EXPECT_EQ(netmaskToPrefix("255.255.255"), 32);
    EXPECT_EQ(netmaskToPrefix("255.255.x.0"), 16);
    // The prefix is clamped to 0 through 32, so 40 gives all ones and -1 gives all zeros.
    EXPECT_EQ(maskString(24), "255.255.255.0");
    EXPECT_EQ(maskString(40), "255.255.255.255");
    EXPECT_EQ(maskString(-1), "0.0.0.0");
    EXPECT_EQ(maskString(1), "128.0.0.0");
}

TEST(Trim, SpacesAndNewlines) {
    EXPECT_EQ(trimSpaces("\t a b \t"), "a b");
    EXPECT_EQ(trimSpacesAndNewlines("\r\n 10.0.0.1 \n"), "10.0.0.1");
    // Trimming also removes the multibyte line separators that splitLines recognises.
    EXPECT_EQ(trimSpacesAndNewlines("\xE2\x80\xA8x\xC2\x85"), "x");
}

TEST(Utf8, RejectsMalformedSequences) {
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("\xE4\xB8\xAD"));  // 中
    EXPECT_FALSE(isValidUtf8("\xC3"));         // cut short
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(isValidUtf8("\xFF"));
}

}  // namespace
}  // namespace vpnhost::net_text
