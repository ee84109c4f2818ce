#pragma once

#include <string>
#include <string_view>

namespace gateway_front {

// One line on standard error, prefixed with the program's name, in a single write so lines
// from different connections never interleave.
void logLine(std::string_view text);

// Client-chosen text made safe for a log line: bytes outside printable ASCII become "?" and
// anything past `limit` characters is cut.
std::string printable(std::string_view text, size_t limit = 120);

}  // namespace gateway_front
