#pragma once

#include <string>

namespace vpnhost {

// Absolute path of the running executable, or `fallback` when the system cannot tell.
// argv[0] alone is not enough: a program started through PATH sees only its bare name.
std::string currentExecutablePath(const std::string& fallback);

}  // namespace vpnhost
