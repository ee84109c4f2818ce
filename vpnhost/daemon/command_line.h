#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The talvoren-vpnhost command line: version | install-check | daemon | stop.
namespace vpnhost::cli {

enum class Mode { Version, InstallCheck, Stop, Daemon, Usage };

inline constexpr const char* kUsage = "usage: talvoren-vpnhost version|install-check|daemon|stop";
inline constexpr const char* kChildMarker = "--child";

// `arguments` excludes the program path. No argument means "help", which is not a mode.
Mode parseMode(const std::vector<std::string>& arguments);

// The child marker may stand anywhere after the mode.
bool hasChildMarker(const std::vector<std::string>& arguments);

// Process ids in a process listing, one per line; lines that are not a 32-bit decimal number
// (a warning, say) are skipped.
std::vector<int32_t> parseProcessIds(const std::string& output);

// Runs one mode and returns the process exit code (the daemon child never returns).
int runVpnhost(const std::vector<std::string>& argv);

}  // namespace vpnhost::cli
