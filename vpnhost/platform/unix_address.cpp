/*
 * Fills a Unix-domain socket address from a path, cutting the path to fit.
 */
#include "platform/unix_address.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace vpnhost {

void setUnixPath(sockaddr_un& address, std::string_view path) {
    // One byte is held back so the zeroed buffer still ends in a terminator; longer paths are cut
    // silently.
    constexpr size_t kMaxPathBytes = sizeof(address.sun_path) - 1;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), kMaxPathBytes));
}

sockaddr_un makeUnixAddress(std::string_view path) {
    sockaddr_un address;
    // Zeroing first supplies the terminator that setUnixPath relies on.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    setUnixPath(address, path);
    return address;
}

}  // namespace vpnhost
