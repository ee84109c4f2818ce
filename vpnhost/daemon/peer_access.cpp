/*
 * Decides which control-socket peers may send requests. forGroup resolves a group name to its gid.
 * allows admits root and any peer whose primary or supplementary groups include that gid. If the
 * group did not exist, only root is admitted, and describe reports which case holds.
 */
#include "daemon/peer_access.h"

#include <grp.h>

#include <algorithm>

namespace vpnhost {

PeerAccessPolicy PeerAccessPolicy::forGroup(const std::string& name) {
    PeerAccessPolicy policy;
    policy.groupName = name;
    // Resolved once, when the policy is built; a group created later is not seen.
    if (const struct group* g = ::getgrnam(name.c_str())) policy.group = g->gr_gid;
    return policy;
}

bool PeerAccessPolicy::allows(const PeerCredentials& peer) const {
    if (peer.uid == 0) return true;
    if (!group) return false;
    return peer.gid == *group || std::find(peer.supplementaryGroups.begin(),
                                           peer.supplementaryGroups.end(),
                                           *group) != peer.supplementaryGroups.end();
}

std::string PeerAccessPolicy::describe() const {
    if (group) {
        return "control access: root and members of group " + groupName + " (gid " +
               std::to_string(*group) + ")";
    }
    return "control access: root only (no group " + groupName + ")";
}

}  // namespace vpnhost
