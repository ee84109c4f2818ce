#!/usr/bin/env bash
# The whole product on this machine, without touching its own routes or DNS:
#   - a gateway namespace with ocserv behind the web-login front (SSL-VPN, 10.77.0.1:443) and a
#     wireguard-go peer (10.77.0.1:51820), and a host behind both (10.99.0.1);
#   - a client namespace with the daemon, talvoren-devservice (the backend, 127.0.0.1:8600) and
#     the desktop app.
# Everything runs in private mount and PID namespaces and ends with the script (Ctrl-C).
#   sudo scripts/demo.sh            the app on this display (under Xvfb when there is none)
#   sudo scripts/demo.sh --check    headless: signs in, connects over each protocol, pings the
#                                   host, disconnects, and exits 0 when all of it worked
# TALVOREN_DEMO_BUILD=DIR uses an existing build instead of installing and building.
# TALVOREN_DEMO_LOGS=DIR keeps the logs (daemon, gateway, backend) there when the demo ends;
# otherwise they end with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=run
case "${1:-}" in
    --check) mode=check ;;
    "") ;;
    *) echo "usage: sudo $0 [--check]" >&2; exit 2 ;;
esac

if [ "${TALVOREN_DEMO_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "run as root (namespaces and the root daemon): sudo $0 $*"; exit 1; }
    build=${TALVOREN_DEMO_BUILD:-}
    if [ -z "$build" ]; then
        bash "$root/scripts/install-deps.sh"
        build="$root/build"
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        targets=(talvoren-vpnhost talvoren-ctl talvoren-devservice talvoren-gateway-front)
        if [ "$mode" = check ]; then targets+=(demo_driver); else targets+=(talvoren-client); fi
        cmake --build "$build" --target "${targets[@]}"
    fi
    exec env TALVOREN_DEMO_INSIDE=1 TALVOREN_DEMO_BUILD="$(cd "$build" && pwd)" \
        unshare --mount --pid --fork --kill-child=SIGTERM --mount-proc --propagation private "$0" "$@"
fi

# ---- inside: PID 1 of a private PID namespace, with private mounts
build=$TALVOREN_DEMO_BUILD
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/world.sh"
source "$root/tests/e2e/app_world.sh"

# Private /run (daemon socket, namespaces, the world) and /tmp (daemon log), keeping the X
# server's socket directory reachable for the app's window.
# Where kept logs go, reachable from outside: a directory made before the private mounts.
if [ -n "${TALVOREN_DEMO_LOGS:-}" ]; then
    mkdir -p "$TALVOREN_DEMO_LOGS"
    TALVOREN_DEMO_LOGS=$(cd "$TALVOREN_DEMO_LOGS" && pwd)
    logs_dir=/run/talvoren-demo-logs
fi
mount -t tmpfs tmpfs /run
demo=/run/talvoren-demo
mkdir -p "$demo/bin" "$demo/x11"
[ -d /tmp/.X11-unix ] && mount --bind /tmp/.X11-unix "$demo/x11"
programs=("$build/vpnhost/talvoren-vpnhost" "$build/tools/talvoren-ctl/talvoren-ctl"
          "$build/tools/devservice/talvoren-devservice" "$build/tools/gateway-front/talvoren-gateway-front")
if [ "$mode" = check ]; then programs+=("$build/tests/app/demo_driver"); else programs+=("$build/app/talvoren-client"); fi
install -m 0755 "${programs[@]}" "$root/tests/app/support/with-secret-service.sh" "$demo/bin/"
install -m 0644 "$root/tools/devservice/sample-world.json" "$demo/sample-world.json"
cd /
if [ -n "${TALVOREN_DEMO_LOGS:-}" ]; then
    mkdir -p "$logs_dir"
    mount --bind "$TALVOREN_DEMO_LOGS" "$logs_dir"
fi
mount -t tmpfs tmpfs /tmp
mkdir -p /tmp/.X11-unix
mountpoint -q "$demo/x11" && mount --bind "$demo/x11" /tmp/.X11-unix
export PATH="$demo/bin:$PATH"

stop_all() {
    trap - INT TERM EXIT
    note "stopping"
    talvoren-vpnhost stop >/dev/null 2>&1 || true
    if [ -n "${TALVOREN_DEMO_LOGS:-}" ]; then
        cp /tmp/talvoren-vpn-daemon.log "$WORLD"/*.log "$logs_dir/" 2>/dev/null || true
        note "logs kept in $TALVOREN_DEMO_LOGS"
    fi
    # Everything else dies with this PID namespace when the script ends.
}
trap stop_all EXIT
trap 'exit 130' INT TERM

note "building the world: gateway and client namespaces, ocserv, wireguard-go"
export WORLD="$demo/world" OCSERV_PORT=4443
world_up
ip netns exec gw talvoren-gateway-front --listen 10.77.0.1:443 --cert "$WORLD/server.pem" \
    --key "$WORLD/server.key" --upstream "10.77.0.1:$OCSERV_PORT" --upstream-ca "$WORLD/ca.pem" \
    2>"$WORLD/front.log" &
wait_for 5 grep -q "listening on" "$WORLD/front.log" || { cat "$WORLD/front.log"; exit 1; }

app_world_file "$demo/sample-world.json" "$WORLD/demo-world.json"
ip netns exec client talvoren-devservice --world "$WORLD/demo-world.json" --listen 127.0.0.1:8600 \
    --log-dir "$WORLD/uploaded-logs" 2>"$WORLD/devservice.log" &
wait_for 5 grep -q "listening on" "$WORLD/devservice.log" || { cat "$WORLD/devservice.log"; exit 1; }

ip netns exec client env SSL_CERT_FILE="$WORLD/ca.pem" talvoren-vpnhost daemon
wait_for 5 test -S /var/run/talvoren-vpn.sock || { echo "the daemon did not start"; exit 1; }

app_env=(TALVOREN_API_BASE_URL=http://127.0.0.1:8600 TALVOREN_PROBE_HOST=localhost
         TALVOREN_CA_FILE="$WORLD/ca.pem")

if [ "$mode" = check ]; then
    note "checking: sign in, SSL-VPN and WireGuard, ping 10.99.0.1, disconnect"
    ip netns exec client env "${app_env[@]}" QT_QPA_PLATFORM=offscreen \
        DEMO_SERVICE=http://127.0.0.1:8600 DEMO_USER=alice DEMO_PASSWORD=wonderland \
        DEMO_HOST_BEHIND_GATEWAY=10.99.0.1 DEMO_CTL="$demo/bin/talvoren-ctl" \
        with-secret-service.sh demo_driver
    exit $?
fi

cat <<TEXT

  Talvoren demo is running.
    Service address:  http://127.0.0.1:8600
    Accounts:         alice / wonderland      bob / builder (gets a pushed message)
    Nodes:            Demo SSL-VPN (web login, then ocserv)   Demo WireGuard (wireguard-go)
    Behind the nodes: 10.99.0.1 (try the connect, then the service page)
  The daemon, the backend and the app live in the namespace "client"; this machine's own
  routes and DNS stay as they are. Ctrl-C stops everything.

TEXT

# A local X display whose socket is reachable here; its cookie file comes along.
has_display() {
    [ -n "${DISPLAY:-}" ] || return 1
    local number=${DISPLAY#*:}
    [ -S "/tmp/.X11-unix/X${number%%.*}" ]
}
display_args=()
if has_display; then
    note "the app opens on $DISPLAY"
    [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-/root}/.Xauthority" ] && export XAUTHORITY="${HOME:-/root}/.Xauthority"
else
    note "no display: the app runs on a private X server (Xvfb); use talvoren-ctl to follow it"
    display_args=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp")
fi

ip netns exec client env "${app_env[@]}" TALVOREN_TRACE_STARTUP=1 \
    "${display_args[@]}" with-secret-service.sh talvoren-client &
app=$!

if [ -t 0 ]; then
    echo "A shell next to the demo: 'talvoren-ctl status', 'tail -f /tmp/talvoren-vpn-daemon.log',"
    echo "'ip netns exec client ping 10.99.0.1'. Leaving it (exit or Ctrl-D) stops the demo."
    PS1='talvoren-demo$ ' bash --norc -i || true
else
    wait "$app" || true
fi
