/*
 * Builds the program calls that find running daemons by exact process name and stop every
 * wireguard-go.
 */
#include "platform/process_commands.h"

namespace vpnhost {

ProgramCall listDaemonProcessesCall() { return {"/usr/bin/pgrep", {"-x", "talvoren-vpnhost"}}; }

ProgramCall stopWireGuardProcessesCall() { return {"/usr/bin/killall", {"wireguard-go"}}; }

}  // namespace vpnhost
