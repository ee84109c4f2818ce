#!/usr/bin/env bash
# The app core end to end: talvoren-devservice serves the sign-in, the real daemon runs in the
# client namespace, and the app's driver signs in, connects to the WireGuard peer of the world,
# keeps one host local with a custom rule, and disconnects. The client namespace must be back
# as it was afterwards.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/world.sh"
source "$here/app_world.sh"
require_root
: "${VPNHOST:?path of talvoren-vpnhost}" "${DEVSERVICE:?path of talvoren-devservice}" \
  "${DRIVER:?path of app_tunnel_e2e_driver}"

if [ "${1:-}" != "--inside" ]; then
    exec unshare --mount --pid --fork --mount-proc --propagation private "$0" --inside
fi

mount -t tmpfs tmpfs /run
bin=/run/e2e-bin
install -d "$bin"
install -m 0755 "$VPNHOST" "$DEVSERVICE" "$DRIVER" "$here/../app/support/with-secret-service.sh" "$bin/"
install -m 0644 "$here/../../tools/devservice/sample-world.json" "$bin/sample-world.json"
# The build may live under /tmp, which is about to be covered.
cd /
mount -t tmpfs tmpfs /tmp
state() { ip -n client -4 route show; echo "--- resolv.conf"; cat /etc/netns/client/resolv.conf; }

note "building the world"
world_up
ip netns exec client env SSL_CERT_FILE="$WORLD/ca.pem" "$bin/talvoren-vpnhost" daemon
check "daemon serves" wait_for 5 test -S /var/run/talvoren-vpn.sock
pristine=$(state)

app_world_file "$bin/sample-world.json" "$WORLD/app-world.json"
ip netns exec client "$bin/talvoren-devservice" --world "$WORLD/app-world.json" --listen 127.0.0.1:0 \
    2>"$WORLD/devservice.log" &
check "devservice listens" wait_for 10 grep -q "listening on " "$WORLD/devservice.log"
url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$WORLD/devservice.log" | head -n1)

note "the app signs in, connects, keeps a host local and disconnects"
check "driver" ip netns exec client env \
    QT_QPA_PLATFORM=offscreen \
    TALVOREN_API_BASE_URL="$url" TALVOREN_PROBE_HOST=localhost \
    TALVOREN_DAEMON_SOCKET=/var/run/talvoren-vpn.sock \
    E2E_SERVICE=demo E2E_USER="$WORLD_USER" E2E_PASSWORD="$WORLD_PASSWORD" \
    E2E_HOST_BEHIND_PEER=10.99.0.1 E2E_PHYSICAL_GATEWAY=10.77.0.1 \
    bash "$bin/with-secret-service.sh" "$bin/$(basename "$DRIVER")"
check "the daemon saw the excluded range" file_contains /tmp/talvoren-vpn-daemon.log "bypass add via 10.77.0.1"
check "routes and DNS restored" wait_for 5 bash -c "[ \"\$(ip -n client -4 route show; echo '--- resolv.conf'; cat /etc/netns/client/resolv.conf)\" = \"\$0\" ]" "$pristine"

"$bin/talvoren-vpnhost" stop >/dev/null
finish
