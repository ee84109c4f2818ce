/*
 * Asks dyld for the executable path, then resolves links and relative parts with realpath. It
 * keeps the unresolved path when realpath fails and returns the fallback when the buffer is too
 * small.
 */
#include <mach-o/dyld.h>

#include <climits>
#include <cstdlib>

#include "platform/executable_path.h"

namespace vpnhost {

std::string currentExecutablePath(const std::string& fallback) {
    char buffer[PATH_MAX];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) != 0) return fallback;
    char resolved[PATH_MAX];
    return ::realpath(buffer, resolved) ? std::string(resolved) : std::string(buffer);
}

}  // namespace vpnhost
