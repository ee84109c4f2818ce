/*
 * Creates a macOS utun interface through a kernel control socket: it looks up the utun control's
 * id, connects with unit 0 so the kernel creates the interface and picks its number, then reads
 * the interface name back. Each failing step calls failOpen with codes 1 to 4, which closes the
 * descriptor and throws.
 */
#include <fcntl.h>
#include <net/if_utun.h>
#include <sys/ioctl.h>
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engines/engine_error.h"
#include "engines/utun_platform.h"

namespace vpnhost::utun_platform {

OpenedTunnel openTunnel() {
    int fd = ::socket(PF_SYSTEM, SOCK_DGRAM, SYSPROTO_CONTROL);
    if (fd < 0) failOpen(-1, 1, "socket", errno);

    ctl_info info{};
    std::strncpy(info.ctl_name, UTUN_CONTROL_NAME, sizeof info.ctl_name);
    if (::ioctl(fd, CTLIOCGINFO, &info) != 0) failOpen(fd, 2, "CTLIOCGINFO", errno);

    sockaddr_ctl address{};
    address.sc_len = sizeof address;
    address.sc_family = AF_SYSTEM;
    address.ss_sysaddr = AF_SYS_CONTROL;
    address.sc_id = info.ctl_id;
    address.sc_unit = 0;  // the kernel chooses the first free utun unit
    // Connecting is what creates the interface.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        failOpen(fd, 3, "connect utun", errno);
    }

    char name[16] = {};
    socklen_t length = sizeof name;
    if (::getsockopt(fd, SYSPROTO_CONTROL, UTUN_OPT_IFNAME, name, &length) != 0) {
        failOpen(fd, 4, "UTUN_OPT_IFNAME", errno);
    }
    // Made non-blocking and close-on-exec only after the name is known, as the Linux open does in
    // one call; failures here are ignored.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return {fd, name};
}

}  // namespace vpnhost::utun_platform
