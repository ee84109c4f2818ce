/*
 * Resolves the executable's path through the /proc/self/exe link, returning the fallback when
 * readlink fails.
 */
#include <unistd.h>

#include <climits>

#include "platform/executable_path.h"

namespace vpnhost {

std::string currentExecutablePath(const std::string& fallback) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return fallback;
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace vpnhost
