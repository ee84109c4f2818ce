#!/usr/bin/env bash
# The README's demo, headless: scripts/demo.sh --check builds its world, signs in through the
# app's core, connects over SSL-VPN and WireGuard, pings the host behind the gateway and
# disconnects. Afterwards nothing it started may be left, and this machine's routes, DNS and
# namespaces must be as they were.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
require_root
: "${DEMO_BUILD:?the build directory}"

programs='talvoren-vpnhost|talvoren-devservice|talvoren-gateway-front|ocserv|wireguard-go|demo_driver|Xvfb'
host_state() {
    ip -4 route show
    ip -6 route show
    ip netns list
    ip link show | sed -n 's/^[0-9]*: \([^:@]*\).*/\1/p'
    sha256sum /etc/resolv.conf
    pgrep -c -x -f "(.*/)?($programs)( .*)?" || true
}
export programs
export -f host_state
before=$(host_state)

check "demo --check passes" env TALVOREN_DEMO_BUILD="$DEMO_BUILD" bash "$here/../../scripts/demo.sh" --check
check "routes, DNS, namespaces and links as before, nothing left running" \
    wait_for 5 bash -c '[ "$(host_state)" = "$0" ]' "$before"
finish
