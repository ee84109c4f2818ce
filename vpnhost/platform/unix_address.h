#pragma once

#include <sys/un.h>

#include <string_view>

namespace vpnhost {

// Copies at most sizeof(sun_path) - 1 bytes of the path into sun_path, so a zero-filled address
// stays terminated; a longer path is cut in the address only, never in file operations.
void setUnixPath(sockaddr_un& address, std::string_view path);

// A zero-filled AF_UNIX address for the path.
sockaddr_un makeUnixAddress(std::string_view path);

}  // namespace vpnhost
