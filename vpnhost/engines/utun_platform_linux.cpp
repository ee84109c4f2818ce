#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engines/engine_error.h"
#include "engines/utun_platform.h"

namespace vpnhost::utun_platform {

// The four steps keep the meaning of the codes everywhere: 1 the control device, 2 the driver's
// features, 3 creating the interface (refused without the right to), 4 reading its name.
OpenedTunnel openTunnel() {
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) failOpen(-1, 1, "open /dev/net/tun", errno);

    unsigned int features = 0;
    if (::ioctl(fd, TUNGETFEATURES, &features) != 0) failOpen(fd, 2, "TUNGETFEATURES", errno);

    ifreq request{};
    request.ifr_flags = IFF_TUN;  // with the 4-byte packet information header
    std::strncpy(request.ifr_name, "utun%d", IFNAMSIZ - 1);  // the kernel picks the unit
    if (::ioctl(fd, TUNSETIFF, &request) != 0) failOpen(fd, 3, "TUNSETIFF", errno);

    ifreq current{};
    if (::ioctl(fd, TUNGETIFF, &current) != 0) failOpen(fd, 4, "TUNGETIFF", errno);
    current.ifr_name[IFNAMSIZ - 1] = '\0';
    return {fd, current.ifr_name};
}

}  // namespace vpnhost::utun_platform
