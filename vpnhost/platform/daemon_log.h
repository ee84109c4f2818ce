#pragma once

#include <functional>
#include <string_view>

namespace vpnhost {

// The daemon's transcript: one plain line per event on standard error, which the daemon child
// has pointed at its log file. Each line leaves in a single write so concurrent threads never
// interleave within a line.
void logLine(std::string_view line);

// Tests capture the transcript instead of writing to standard error; an empty sink restores it.
using LogSink = std::function<void(std::string_view line)>;
void setLogSinkForTesting(LogSink sink);

}  // namespace vpnhost
