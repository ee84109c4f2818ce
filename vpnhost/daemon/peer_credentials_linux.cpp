#include <sys/socket.h>

#include <cerrno>

#include "daemon/peer_access.h"

namespace vpnhost {

std::optional<PeerCredentials> readPeerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
    PeerCredentials peer;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    // SO_PEERGROUPS answers ERANGE with the size it needs when the buffer is too small.
    std::vector<gid_t> groups(32);
    for (int tries = 0; tries < 4; ++tries) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            peer.supplementaryGroups = std::move(groups);
            return peer;
        }
        if (errno != ERANGE) break;
        groups.resize(bytes / sizeof(gid_t) + 1);
    }
    return peer;  // primary group only
}

}  // namespace vpnhost
