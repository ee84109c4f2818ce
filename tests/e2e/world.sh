# A small world for end-to-end tests and the demo, built inside the caller's private mount and
# PID namespaces (source lib.sh first):
#   gw      the gateway: ocserv (CSTP) on 10.77.0.1:443 (port $OCSERV_PORT when set) and a
#           wireguard-go peer wgs0 (10.66.0.1/24, UDP 51820); a host behind both at 10.99.0.1
#   client  the machine with the daemon: eth0 10.77.0.2/24, default route via 10.77.0.1,
#           its own /etc/resolv.conf (via /etc/netns/client/resolv.conf)
# Everything lives under $WORLD (a directory on a private tmpfs) and dies with the namespaces.

WORLD=${WORLD:-/tmp/world}
WORLD_USER=alice
WORLD_PASSWORD=wonderland

world_pki() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj '/CN=Talvoren World CA' -keyout "$WORLD/ca.key" -out "$WORLD/ca.pem" 2>/dev/null
    printf 'subjectAltName=DNS:vpn.world.test,IP:10.77.0.1\nextendedKeyUsage=serverAuth\n' >"$WORLD/server.ext"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=vpn.world.test' \
        -keyout "$WORLD/server.key" -out "$WORLD/server.csr" 2>/dev/null
    openssl x509 -req -in "$WORLD/server.csr" -CA "$WORLD/ca.pem" -CAkey "$WORLD/ca.key" \
        -CAcreateserial -days 2 -extfile "$WORLD/server.ext" -out "$WORLD/server.pem" 2>/dev/null
}

world_network() {
    ip netns add gw
    ip netns add client
    ip link add eth0 netns client type veth peer name gw0 netns gw
    ip -n gw addr add 10.77.0.1/24 dev gw0
    ip -n gw link set gw0 up
    ip -n gw link set lo up
    ip -n gw addr add 10.99.0.1/32 dev lo
    # Otherwise ocserv pushes router solicitations into the tunnel as soon as it opens.
    ip netns exec gw sysctl -qw net.ipv6.conf.all.disable_ipv6=1
    ip -n client addr add 10.77.0.2/24 dev eth0
    ip -n client link set eth0 up
    ip -n client link set lo up
    ip -n client route add default via 10.77.0.1
    mount -t tmpfs tmpfs /etc/netns 2>/dev/null || { mkdir -p /etc/netns && mount -t tmpfs tmpfs /etc/netns; }
    mkdir -p /etc/netns/client
    printf '# the client namespace before any tunnel\nnameserver 10.77.0.1\nsearch world.test\n' \
        >/etc/netns/client/resolv.conf
}

world_ocserv() {
    printf '%s\n%s\n' "$WORLD_PASSWORD" "$WORLD_PASSWORD" | ocpasswd -c "$WORLD/ocpasswd" "$WORLD_USER"
    cat >"$WORLD/ocserv.conf" <<CONF
auth = "plain[passwd=$WORLD/ocpasswd]"
listen-host = 10.77.0.1
tcp-port = ${OCSERV_PORT:-443}
run-as-user = nobody
run-as-group = nogroup
socket-file = $WORLD/ocserv.sock
use-occtl = true
occtl-socket-file = $WORLD/occtl.sock
pid-file = $WORLD/ocserv.pid
server-cert = $WORLD/server.pem
server-key = $WORLD/server.key
max-clients = 16
max-same-clients = 0
rate-limit-ms = 0
max-ban-score = 0
keepalive = 32400
dpd = 90
mobile-dpd = 1800
cookie-timeout = 300
device = vpns
predictable-ips = true
ipv4-network = 10.88.0.0
ipv4-netmask = 255.255.255.0
dns = 10.88.0.53
dns = 10.88.0.54
route = 10.99.0.0/255.255.255.0
cisco-client-compat = true
tls-priorities = "NORMAL:%SERVER_PRECEDENCE"
isolate-workers = true
CONF
    ip netns exec gw ocserv -f -d 1 -c "$WORLD/ocserv.conf" >"$WORLD/ocserv.log" 2>&1 &
    wait_for 5 bash -c "ip netns exec gw ss -ltn | grep -q '10.77.0.1:${OCSERV_PORT:-443}'"
}

world_wireguard() {
    wg genkey >"$WORLD/wg-server.key"
    wg pubkey <"$WORLD/wg-server.key" >"$WORLD/wg-server.pub"
    wg genkey >"$WORLD/wg-client.key"
    wg pubkey <"$WORLD/wg-client.key" >"$WORLD/wg-client.pub"
    mkdir -p /var/run/wireguard
    ip netns exec gw env WG_PROCESS_FOREGROUND=1 LOG_LEVEL=error wireguard-go -f wgs0 >"$WORLD/wgs0.log" 2>&1 &
    wait_for 5 test -S /var/run/wireguard/wgs0.sock
    ip netns exec gw wg set wgs0 private-key "$WORLD/wg-server.key" listen-port 51820 \
        peer "$(cat "$WORLD/wg-client.pub")" allowed-ips 10.66.0.2/32
    ip -n gw addr add 10.66.0.1/24 dev wgs0
    ip -n gw link set wgs0 mtu 1420 up
}

world_up() {
    mkdir -p "$WORLD"
    world_pki
    world_network
    world_ocserv
    world_wireguard
}

# Signs in at ocserv as the sample user from the client namespace; prints "webvpn=COOKIE".
world_login() {
    local user=${1:-$WORLD_USER} password=${2:-$WORLD_PASSWORD}
    local curl=(ip netns exec client curl -s --cacert "$WORLD/ca.pem" -H X-Transcend-Version:1 -H X-Aggregate-Auth:1)
    local ocserv=https://10.77.0.1${OCSERV_PORT:+:$OCSERV_PORT}
    "${curl[@]}" -o /dev/null -X POST "$ocserv/" \
        --data '<?xml version="1.0" encoding="UTF-8"?><config-auth client="vpn" type="init" aggregate-auth-version="2"><version who="vpn">v1</version></config-auth>'
    local context
    context=$("${curl[@]}" -o /dev/null -D - -X POST "$ocserv/auth" --data "username=$user" |
        tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: webvpncontext=\([^;]*\).*/\1/p')
    "${curl[@]}" -o /dev/null -D - -X POST "$ocserv/auth" -H "Cookie: webvpncontext=$context" \
        --data "password=$password" | tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: \(webvpn=[^;]*\).*/\1/p'
}

# Connect parameters for each protocol, as JSON.
world_ssl_params() {  # COOKIE [EXTRA_JSON_FIELDS]
    printf '{"protocol":"ssl","server":"10.77.0.1","port":443,"sessionCookie":"%s"%s}' "$1" "${2:-}"
}
world_wg_params() {  # [EXTRA_JSON_FIELDS]
    printf '{"protocol":"wireguard","server":"10.77.0.1","port":51820,"serverPublicKey":"%s","clientPrivateKey":"%s","clientIpAddress":"10.66.0.2/32"%s}' \
        "$(cat "$WORLD/wg-server.pub")" "$(cat "$WORLD/wg-client.key")" "${1:-}"
}
