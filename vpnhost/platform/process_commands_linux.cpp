#include "platform/process_commands.h"

namespace vpnhost {

ProgramCall listDaemonProcessesCall() {
    // Linux keeps only 15 bytes of a process name, one short of "talvoren-vpnhost", so an exact
    // name match finds nothing; match the program (first word of the command line) instead.
    return {"/usr/bin/pgrep", {"-f", "^([^ ]*/)?talvoren-vpnhost( |$)"}};
}

ProgramCall stopWireGuardProcessesCall() { return {"/usr/bin/killall", {"wireguard-go"}}; }

}  // namespace vpnhost
