#!/usr/bin/env bash
# The daemon end to end, as users run it: the real binary as root in its own network
# namespace, driven by talvoren-ctl, against a real CSTP gateway (ocserv) and a real WireGuard
# peer (wireguard-go) in a gateway namespace. Checks that tunnels carry packets, that routes and
# DNS go in as asked, and that the client namespace is restored byte for byte afterwards.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/world.sh"
require_root
: "${VPNHOST:?path of talvoren-vpnhost}" "${CTL:?path of talvoren-ctl}"

if [ "${1:-}" != "--inside" ]; then
    exec unshare --mount --pid --fork --mount-proc --propagation private "$0" --inside
fi

mount -t tmpfs tmpfs /run
bin=/run/e2e-bin
install -d "$bin"
install -m 0755 "$VPNHOST" "$CTL" "$bin/"
mount -t tmpfs tmpfs /tmp
log=/tmp/talvoren-vpn-daemon.log
ctl() { "$bin/talvoren-ctl" "$@"; }
state() { ip -n client -4 route show; echo "--- resolv.conf"; cat /etc/netns/client/resolv.conf; }
count() { grep -c -F -- "$1" "$log" 2>/dev/null || true; }
status_word() { ctl --json status | sed -n 's/.*"status":"\([a-z]*\)".*/\1/p'; }
iface_name() { ctl --json status | sed -n 's/.*"iface":"\([^"]*\)".*/\1/p'; }
connect_with() { ctl --json connect --params - <<<"$1"; }
nameservers() { awk '$1 == "nameserver" { printf "%s ", $2 }' /etc/netns/client/resolv.conf; }
pings() { ip netns exec client ping -q -c1 -W3 "$1" >/dev/null; }
# Disconnects and waits until the teardown has restored DNS.
disconnect_and_wait() {
    local before
    before=$(count "clearDNS service=")
    ctl disconnect >/dev/null
    wait_for 10 bash -c "[ \$(grep -c -F 'clearDNS service=' $log) -gt $before ]"
}
routes_in_place() { wait_for 10 bash -c "[ \$(grep -c -F 'applyRoutes done' $log) -ge $1 ]"; }

note "building the world"
world_up
ip netns exec client env SSL_CERT_FILE="$WORLD/ca.pem" "$bin/talvoren-vpnhost" daemon
check "daemon serves" wait_for 5 test -S /var/run/talvoren-vpn.sock
pristine=$(state)
applied=0

note "SSL-VPN, split tunnel"
cookie=$(world_login)
check "gateway login gives a cookie" test -n "$cookie"
check "connect answers connected" equals "$(connect_with "$(world_ssl_params "$cookie" ',"routes":["10.99.0.0/24"],"dnsServers":["1.1.1.1"]')")" \
    '{"ok":true,"status":"connected"}'
applied=$((applied + 1)); routes_in_place $applied
iface=$(iface_name)
check "status shows the tunnel interface" bash -c "[[ '$iface' == utun* ]]"
check "protocol ssl" bash -c "ctl() { '$bin/talvoren-ctl' \"\$@\"; }; ctl --json status | grep -q '\"protocol\":\"ssl\"'"
routes=$(ip -n client -4 route show)
check "requested route through the tunnel" grep -q "^10.99.0.0/24 dev $iface" <<<"$routes"
check "gateway DNS host route through the tunnel" grep -q "^10.88.0.53 dev $iface" <<<"$routes"
check "8.8.8.8 through the tunnel" grep -q "^8.8.8.8 dev $iface" <<<"$routes"
check "server pinned to the physical gateway" grep -q "^10.77.0.1 via 10.77.0.1 dev eth0" <<<"$routes"
check "the default route stays physical" grep -q "^default via 10.77.0.1 dev eth0" <<<"$routes"
check "resolv.conf holds the gateway's DNS then the extras" equals "$(nameservers)" "10.88.0.53 10.88.0.54 8.8.8.8 223.5.5.5 "
check "ping crosses the tunnel" pings 10.99.0.1
check "traffic counted" bash -c "'$bin/talvoren-ctl' --json stats | grep -qv '\"txBytes\":0,'"
check "transcript of the connect" file_contains "$log" "CSTP OK ip=10.88.0."
check "cookie not in the log" bash -c "! grep -qF '${cookie#webvpn=}' '$log'"
disconnect_and_wait
check "status disconnected" equals "$(status_word)" disconnected
check "routes and DNS restored byte for byte" equals "$(state)" "$pristine"

note "SSL-VPN, full tunnel"
cookie=$(world_login)
check "full tunnel connects" equals "$(connect_with "$(world_ssl_params "$cookie" ',"splitRouting":false')")" \
    '{"ok":true,"status":"connected"}'
applied=$((applied + 1)); routes_in_place $applied
iface=$(iface_name)
routes=$(ip -n client -4 route show)
check "default halves through the tunnel" grep -q "^0.0.0.0/1 dev $iface" <<<"$routes"
check "second half" grep -q "^128.0.0.0/1 dev $iface" <<<"$routes"
check "ping through the full tunnel" pings 10.99.0.1
disconnect_and_wait
check "full tunnel restored" equals "$(state)" "$pristine"

note "129 routes make a full tunnel"
many=$(for i in $(seq 1 129); do printf '"10.%d.0.0/16",' "$((i % 250))"; done)
cookie=$(world_login)
check "connects" equals "$(connect_with "$(world_ssl_params "$cookie" ",\"routes\":[${many%,}]")")" '{"ok":true,"status":"connected"}'
applied=$((applied + 1)); routes_in_place $applied
check "routing decision logged" file_contains "$log" "connect: routes=129 split=true → full tunnel (helper limit 128)"
check "default taken into the tunnel" grep -q "^0.0.0.0/1 dev" <<<"$(ip -n client -4 route show)"
disconnect_and_wait
check "restored" equals "$(state)" "$pristine"

note "WireGuard, split tunnel"
check "connects" equals "$(connect_with "$(world_wg_params ',"routes":["10.66.0.0/24"],"dnsServers":["10.66.0.53"]')")" \
    '{"ok":true,"status":"connected"}'
applied=$((applied + 1)); routes_in_place $applied
iface=$(iface_name)
check "utun name from the WireGuard range" bash -c "[[ '$iface' =~ ^utun(8[0-9]|9[0-9]|1[01][0-9])$ ]]"
check "tunnel address on the interface" grep -q "inet 10.66.0.2/32" <<<"$(ip -n client -4 addr show "$iface")"
check "mtu 1420" grep -q "mtu 1420" <<<"$(ip -n client link show "$iface")"
check "route through the tunnel" grep -q "^10.66.0.0/24 dev $iface" <<<"$(ip -n client -4 route show)"
check "resolv.conf" equals "$(nameservers)" "10.66.0.53 8.8.8.8 223.5.5.5 "
check "ping crosses the WireGuard tunnel" pings 10.66.0.1
check "counters from wireguard-go" bash -c "'$bin/talvoren-ctl' --json stats | grep -qv '\"rxBytes\":0,'"
disconnect_and_wait
check "restored" equals "$(state)" "$pristine"
check "no interface left" bash -c "! ip -n client link show '$iface' 2>/dev/null"

note "ranges kept on the local network, beside a full WireGuard tunnel"
check "connects" equals "$(connect_with "$(world_wg_params ',"splitRouting":false,"excludeRoutes":["10.99.0.0/24"]')")" \
    '{"ok":true,"status":"connected"}'
applied=$((applied + 1)); routes_in_place $applied
iface=$(iface_name)
check "the range goes through the physical gateway" wait_for 5 bash -c "ip -n client -4 route show | grep -q '^10.99.0.0/24 via 10.77.0.1 dev eth0'"
check "the kernel takes the local path for it" grep -q "via 10.77.0.1 dev eth0" <<<"$(ip -n client -4 route get 10.99.0.1)"
check "and the tunnel for everything else" grep -q "dev $iface" <<<"$(ip -n client -4 route get 10.66.0.1)"
check "ping on the local path" pings 10.99.0.1
ctl network-config --exclude 10.99.0.1 >/dev/null
check "a new list replaces the old one" wait_for 5 bash -c "r=\$(ip -n client -4 route show); grep -q '^10.99.0.1 via 10.77.0.1 dev eth0' <<<\"\$r\" && ! grep -q '^10.99.0.0/24' <<<\"\$r\""
check "the takeover stays" grep -q "^0.0.0.0/1 dev $iface" <<<"$(ip -n client -4 route show)"
disconnect_and_wait
check "restored" equals "$(state)" "$pristine"

note "faults"
cookie=$(world_login)
connect_with "$(world_ssl_params "$cookie" ',"routes":["10.99.0.0/24"]')" >/dev/null
applied=$((applied + 1)); routes_in_place $applied
# A worker that dies without a disconnect frame leaves the cookie valid: one reconnect brings
# the session back.
pkill -KILL -f '^/usr/sbin/ocserv-worker'
check "the engine reconnects with the same cookie" wait_for 10 grep -qF "CSTP auto-reconnect OK" "$log"
check "logged as the first attempt" file_contains "$log" "CSTP auto-reconnect after CSTP_INBOUND_CLOSED (attempt 1)"
check "still connected" equals "$(status_word)" connected
check "packets flow again" pings 10.99.0.1
disconnect_and_wait
cookie=$(world_login)
connect_with "$(world_ssl_params "$cookie" ',"routes":["10.99.0.0/24"]')" >/dev/null
applied=$((applied + 1)); routes_in_place $applied
occtl -s "$WORLD/occtl.sock" disconnect user "$WORLD_USER" >/dev/null
check "a session dropped for good ends the tunnel" wait_for 10 bash -c "[ \"\$('$bin/talvoren-ctl' --json status | sed -n 's/.*\"status\":\"\([a-z]*\)\".*/\1/p')\" = disconnected ]"
check "the engine's reason is the last error" bash -c "'$bin/talvoren-ctl' last-error 2>/dev/null | grep -q 'error: CSTP_'"
check "restored after the engine died" wait_for 5 bash -c "[ \"\$(ip -n client -4 route show; echo '--- resolv.conf'; cat /etc/netns/client/resolv.conf)\" = \"\$0\" ]" "$pristine"

connect_with "$(world_wg_params ',"routes":["10.66.0.0/24"]')" >/dev/null
applied=$((applied + 1)); routes_in_place $applied
pkill -KILL -f "^wireguard-go -f utun" || pkill -KILL -x wireguard-go -n
check "killed wireguard-go ends the tunnel" wait_for 10 bash -c "'$bin/talvoren-ctl' last-error | grep -q 'WIREGUARD_PROCESS_EXIT'"
check "restored after wireguard-go died" wait_for 5 bash -c "[ \"\$(ip -n client -4 route show; echo '--- resolv.conf'; cat /etc/netns/client/resolv.conf)\" = \"\$0\" ]" "$pristine"

# The cookie of the session the gateway ended above is no longer accepted.
set +e
reply=$(connect_with "$(world_ssl_params "$cookie")")
set -e
check "a wrong cookie is refused with the gateway's status line" grep -q '"error":"SSL_CSTP_CONNECT_REJECTED: HTTP/1.1 401' <<<"$reply"
check "nothing left after the refusal" equals "$(state)" "$pristine"

note "a gateway that accepts TCP and never speaks TLS"
ip netns exec gw /usr/bin/python3 -c '
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.77.0.1", 8443)); s.listen(4)
conns = []
while True:
    c, _ = s.accept(); conns.append(c)
' &
check "silent listener up" wait_for 5 bash -c "ip netns exec gw ss -ltn | grep -q '10.77.0.1:8443'"
started=$(date +%s)
set +e
reply=$(connect_with "$(world_ssl_params 'webvpn=x' ',"port":8443')")
set -e
elapsed=$(( $(date +%s) - started ))
check "CSTP_CONNECT_TIMEOUT after the 45-second wait" equals "$reply" '{"error":"CSTP_CONNECT_TIMEOUT","ok":false}'
check "waited about 45 seconds" bash -c "[ $elapsed -ge 44 ] && [ $elapsed -le 50 ]"
check "nothing left behind" equals "$(state)" "$pristine"
check "no tunnel interface left" bash -c "! ip -n client link show | grep -q utun"

"$bin/talvoren-vpnhost" stop >/dev/null
finish
