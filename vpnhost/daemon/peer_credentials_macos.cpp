/*
 * Reads the peer's uid and primary gid with getpeereid, failing only when that call fails, then
 * adds the group list that LOCAL_PEERCRED carries.
 */
#include <sys/socket.h>
#include <sys/ucred.h>
#include <sys/un.h>
#include <unistd.h>

#include "daemon/peer_access.h"

namespace vpnhost {

std::optional<PeerCredentials> readPeerCredentials(int fd) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    PeerCredentials peer;
    peer.uid = uid;
    peer.gid = gid;
    // LOCAL_PEERCRED carries the peer's groups as well.
    xucred cred{};
    socklen_t length = sizeof cred;
    // A failed query or an unexpected structure version leaves the group list empty instead of
    // refusing the peer.
    if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERCRED, &cred, &length) == 0 &&
        cred.cr_version == XUCRED_VERSION) {
        for (short i = 0; i < cred.cr_ngroups; ++i) peer.supplementaryGroups.push_back(cred.cr_groups[i]);
    }
    return peer;
}

}  // namespace vpnhost
