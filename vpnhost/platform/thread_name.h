#pragma once

#include <string>

namespace vpnhost {

// Names the calling thread after its queue label so `top -H` and gdb show "vpn.tunnel" and friends.
void setCurrentThreadName(const std::string& name);

}  // namespace vpnhost
