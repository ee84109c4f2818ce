#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vpnhost {

// Who is on the other end of an accepted control connection, as the kernel reports it.
struct PeerCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> supplementaryGroups;
};

// Reads the peer's credentials from a connected Unix socket (one file per platform).
std::optional<PeerCredentials> readPeerCredentials(int fd);

// The control socket leads into a root process that rewrites routes and DNS, so only root and
// the members of one group (primary or supplementary) are served.
struct PeerAccessPolicy {
    static constexpr const char* kGroupName = "talvoren";

    std::optional<gid_t> group;
    std::string groupName;

    // The policy for the named group, or root only when the group does not exist.
    static PeerAccessPolicy forGroup(const std::string& name = kGroupName);

    bool allows(const PeerCredentials& peer) const;
    // The log line stating which rule is in force.
    std::string describe() const;
};

}  // namespace vpnhost
