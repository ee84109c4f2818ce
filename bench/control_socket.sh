#!/usr/bin/env bash
# Status round trips per second through the real daemon over one and over 32 connections, and
# the daemon's resident memory when idle. The daemon runs in private mount and PID namespaces.
#   bench/control_socket.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
if [ "${INSIDE:-}" != 1 ]; then
    exec env INSIDE=1 unshare --mount --pid --fork --mount-proc --propagation private "$0" "$build"
fi
mount -t tmpfs tmpfs /run
install -d /run/bench-bin
install -m 0755 "$build/vpnhost/talvoren-vpnhost" "$build/bench/control_roundtrip" /run/bench-bin/
mount -t tmpfs tmpfs /tmp
/run/bench-bin/talvoren-vpnhost daemon
for _ in $(seq 60); do [ -S /var/run/talvoren-vpn.sock ] && break; sleep 0.05; done
pid=$(pgrep -f 'talvoren-vpnhost daemon --child')
sleep 0.5
echo "idle daemon: $(grep VmRSS /proc/"$pid"/status)"
/run/bench-bin/control_roundtrip /var/run/talvoren-vpn.sock 1 3
/run/bench-bin/control_roundtrip /var/run/talvoren-vpn.sock 32 3
echo "after load: $(grep VmRSS /proc/"$pid"/status)"
