#pragma once

#include <string>
#include <vector>

namespace vpnhost {

struct ProgramCall {
    std::string path;
    std::vector<std::string> arguments;
};

// Lists the process ids of every running talvoren-vpnhost, one per line.
ProgramCall listDaemonProcessesCall();

// Ends every running wireguard-go.
ProgramCall stopWireGuardProcessesCall();

}  // namespace vpnhost
