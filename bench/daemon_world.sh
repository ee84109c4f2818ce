#!/usr/bin/env bash
# Whole-daemon figures in the end-to-end world (tests/e2e/world.sh): tunnel throughput with
# iperf3 against the bare veth and wireguard-go as anchors, CPU per gigabyte of the daemon and
# of ocserv's worker, connect and disconnect latency, and time until routes are in place.
#   sudo bench/daemon_world.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "${INSIDE:-}" != 1 ]; then
    exec env INSIDE=1 unshare --mount --pid --fork --mount-proc --propagation private "$0" "$build"
fi
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/world.sh"

mount -t tmpfs tmpfs /run
bin=/run/bench-bin
install -d "$bin"
install -m 0755 "$build/vpnhost/talvoren-vpnhost" "$build/tools/talvoren-ctl/talvoren-ctl" "$bin/"
mount -t tmpfs tmpfs /tmp
log=/tmp/talvoren-vpn-daemon.log
ctl() { "$bin/talvoren-ctl" "$@"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }

world_up >/dev/null
ip netns exec client env SSL_CERT_FILE="$WORLD/ca.pem" "$bin/talvoren-vpnhost" daemon
wait_for 5 test -S /var/run/talvoren-vpn.sock
daemon=$(pgrep -f 'talvoren-vpnhost daemon --child')
ip netns exec gw iperf3 -s -D -I "$WORLD/iperf3.pid" >/dev/null
sleep 0.3

# Prints "Mbit/s bytes" for a 5-second TCP run from the client namespace.
iperf() {
    ip netns exec client iperf3 -c "$1" -t 5 -J | python3 -c '
import json, sys
end = json.load(sys.stdin)["end"]["sum_received"]
print("%.0f %d" % (end["bits_per_second"] / 1e6, end["bytes"]))'
}
disconnect_and_wait() {
    local before
    before=$(grep -c -F 'clearDNS service=' "$log" || true)
    ctl disconnect >/dev/null
    wait_for 10 bash -c "[ \$(grep -c -F 'clearDNS service=' $log) -gt $before ]"
}

echo "== throughput (iperf3 TCP, 5 s)"
read -r veth _ < <(iperf 10.77.0.1)
echo "bare veth:               $veth Mbit/s"

ctl connect --params - >/dev/null <<<"$(world_ssl_params "$(world_login)" ',"routes":["10.99.0.0/24"]')"
wait_for 10 grep -qF "applyRoutes done" "$log"
sleep 1  # the login's short-lived workers go first
worker=$(pgrep -n -f '^/usr/sbin/ocserv-worker')
d0=$(cpu_seconds "$daemon"); w0=$(cpu_seconds "$worker")
read -r cstp cstpBytes < <(iperf 10.99.0.1)
if [ -n "${DEBUG:-}" ]; then tail -20 "$log"; tail -30 "$WORLD/ocserv.log"; fi
d1=$(cpu_seconds "$daemon"); w1=$(cpu_seconds "$worker")
disconnect_and_wait
gb=$(python3 -c "print($cstpBytes / 1e9)")
echo "CSTP tunnel:             $cstp Mbit/s"
python3 -c "print('  daemon CPU            %.2f s/GB' % (($d1 - $d0) / $gb))"
python3 -c "print('  ocserv worker CPU     %.2f s/GB' % (($w1 - $w0) / $gb))"

ctl connect --params - >/dev/null <<<"$(world_wg_params ',"routes":["10.66.0.0/24"]')"
wait_for 10 bash -c "[ \$(grep -c -F 'applyRoutes done' $log) -ge 2 ]"
ip netns exec gw iperf3 -s -D -B 10.66.0.1 -p 5202 >/dev/null 2>&1 || true
read -r wgRate _ < <(iperf 10.66.0.1)
disconnect_and_wait
echo "WireGuard (wireguard-go): $wgRate Mbit/s"
python3 -c "print('ratios: CSTP/veth %.3f  CSTP/wireguard-go %.2f' % ($cstp / $veth, $cstp / $wgRate))"

echo "== latency (median of 5)"
ssl=(); wg=(); routes3=(); routes128=(); down=()
route_list() { for i in $(seq 1 "$1"); do printf '"10.%d.%d.0/24",' $((i / 200 + 100)) $((i % 200)); done; }
for _ in 1 2 3 4 5; do
    cookie=$(world_login)
    t0=$(now_ms); ctl connect --params - >/dev/null <<<"$(world_ssl_params "$cookie" ",\"routes\":[$(route_list 3 | sed 's/,$//')]")"; t1=$(now_ms)
    ssl+=($((t1 - t0)))
    wait_for 10 bash -c "ip -n client route | grep -q '^10.100.3.0/24'"; routes3+=($(( $(now_ms) - t1 )))
    t0=$(now_ms); disconnect_and_wait; down+=($(( $(now_ms) - t0 )))

    cookie=$(world_login)
    ctl connect --params - >/dev/null <<<"$(world_ssl_params "$cookie" ",\"routes\":[$(route_list 128 | sed 's/,$//')]")"; t1=$(now_ms)
    wait_for 10 bash -c "ip -n client route | grep -q '^10.100.128.0/24'"; routes128+=($(( $(now_ms) - t1 )))
    disconnect_and_wait

    t0=$(now_ms); ctl connect --params - >/dev/null <<<"$(world_wg_params ',"routes":["10.66.0.0/24"]')"; t1=$(now_ms)
    wg+=($((t1 - t0)))
    disconnect_and_wait
done
echo "SSL-VPN connect:            $(printf '%s\n' "${ssl[@]}" | median) ms"
echo "WireGuard connect:          $(printf '%s\n' "${wg[@]}" | median) ms"
echo "routes in place, 3:         $(printf '%s\n' "${routes3[@]}" | median) ms after the reply"
echo "routes in place, 128:       $(printf '%s\n' "${routes128[@]}" | median) ms after the reply"
echo "disconnect until restored:  $(printf '%s\n' "${down[@]}" | median) ms"
"$bin/talvoren-vpnhost" stop >/dev/null
