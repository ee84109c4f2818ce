#!/usr/bin/env bash
# Builds talvoren-vpnhost and talvoren-ctl, starts the daemon as a detached root daemon inside
# private mount and PID namespaces (its socket and log live on a private tmpfs, so nothing of
# the machine's own /var/run or /tmp changes) and talks to it with talvoren-ctl. On a terminal
# it then opens a shell next to the daemon; leaving the shell stops everything.
#   sudo scripts/try-daemon.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${TALVOREN_TRY_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "run as root (the daemon is a root daemon): sudo $0"; exit 1; }
    bash "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build" --target talvoren-vpnhost talvoren-ctl
    exec env TALVOREN_TRY_INSIDE=1 unshare --mount --pid --fork --mount-proc --propagation private "$0"
fi

# The programs move to the private /run before /tmp is replaced: the checkout may live in /tmp.
mount -t tmpfs tmpfs /run
install -d /run/talvoren-bin
install -m 0755 "$root/build/vpnhost/talvoren-vpnhost" "$root/build/tools/talvoren-ctl" /run/talvoren-bin/
mount -t tmpfs tmpfs /tmp
export PATH="/run/talvoren-bin:$PATH"

talvoren-vpnhost daemon
for _ in $(seq 60); do [ -S /var/run/talvoren-vpn.sock ] && break; sleep 0.05; done

echo "\$ talvoren-ctl ping";   talvoren-ctl ping
echo "\$ talvoren-ctl status"; talvoren-ctl status
echo "\$ cat /tmp/talvoren-vpn-daemon.log"; cat /tmp/talvoren-vpn-daemon.log

if [ -t 0 ]; then
    echo
    echo "A shell next to the daemon: try 'talvoren-ctl --help', 'talvoren-ctl stats',"
    echo "'tail /tmp/talvoren-vpn-daemon.log'. Leave it with 'exit' to stop the daemon."
    PS1='talvoren$ ' bash --norc -i || true
fi
talvoren-vpnhost stop >/dev/null
