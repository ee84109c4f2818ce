#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text rules shared by the daemon's command parsers and route decisions.
namespace vpnhost::net_text {

// Splits at every newline character (LF, CR, VT, FF, NEL, U+2028, U+2029); empty lines dropped.
std::vector<std::string> splitLines(std::string_view text);

// Splits at a separator character; empty pieces dropped.
std::vector<std::string> splitNonEmpty(std::string_view text, char separator);

// Splits at runs of spaces and tabs.
std::vector<std::string> splitTokens(std::string_view text);

std::string trimSpaces(std::string_view text);            // spaces and tabs
std::string trimSpacesAndNewlines(std::string_view text);  // plus the newline characters above

// A decimal integer with an optional leading "+" or "-"; nothing else, no overflow.
std::optional<int32_t> parseInt32(std::string_view text);
std::optional<int64_t> parseInt64(std::string_view text);

// The daemon's one test for an IPv4 address text: four pieces between dots (empty pieces
// dropped), each a decimal integer from 0 to 255 with an optional sign.
bool isDottedQuad(std::string_view text);

// 255.255.255.0 -> 24; counts leading one bits; anything but four pieces gives 32.
int netmaskToPrefix(std::string_view mask);

// 24 -> 255.255.255.0; clamps to 0..32.
std::string maskString(int prefix);

// ["a", "b"] as the daemon writes lists in its log lines.
std::string quotedList(const std::vector<std::string>& items);

bool contains(std::string_view text, std::string_view part);
bool startsWith(std::string_view text, std::string_view prefix);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace vpnhost::net_text
