#!/usr/bin/env bash
# The gateway's web sign-in front end to end: talvoren-gateway-front on 10.77.0.1:443 in the
# gateway namespace with ocserv behind it on 4443. The sign-in form is driven with curl from the
# client namespace as the client drives it; then the daemon carries an SSL-VPN session through
# the front with the cookie the form gave, and the client namespace is restored afterwards.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/world.sh"
require_root
: "${VPNHOST:?path of talvoren-vpnhost}" "${CTL:?path of talvoren-ctl}" "${FRONT:?path of talvoren-gateway-front}"

if [ "${1:-}" != "--inside" ]; then
    exec unshare --mount --pid --fork --mount-proc --propagation private "$0" --inside
fi

mount -t tmpfs tmpfs /run
bin=/run/e2e-bin
install -d "$bin"
install -m 0755 "$VPNHOST" "$CTL" "$FRONT" "$bin/"
mount -t tmpfs tmpfs /tmp
export OCSERV_PORT=4443
log=/tmp/talvoren-vpn-daemon.log
ctl() { "$bin/talvoren-ctl" "$@"; }
state() { ip -n client -4 route show; echo "--- resolv.conf"; cat /etc/netns/client/resolv.conf; }
pings() { ip netns exec client ping -q -c3 -W3 "$1" >/dev/null; }

front=https://10.77.0.1
web() { ip netns exec client curl -s --cacert "$WORLD/ca.pem" "$@"; }
# The token as the client finds it in the page.
page_token() { sed -nE 's/.*name="csrf_token"[[:space:]]+[^>]*value="([^"]*)".*/\1/p'; }
fresh_token() { web "$front/+CSCOE+/logon.html" | page_token; }
# Posts the sign-in form with the fields and cookies the client sends; prints the answer's head
# and page. FORM_TOKEN and COOKIE_TOKEN may differ, or be empty to leave them out.
post_form() {  # FORM_TOKEN COOKIE_TOKEN USER PASSWORD
    local cookie="webvpnlogin=1${2:+; CSRFtoken=$2}"
    web -D - -H "Cookie: $cookie" -H 'Content-Type: application/x-www-form-urlencoded' \
        --data-raw "tgroup=&next=&tgcookieset=${1:+&csrf_token=$1}" \
        --data-urlencode "username=$3" --data-urlencode "password=$4" --data-raw "Login=Login" \
        "$front/+webvpn+/index.html" | tr -d '\r'
}
status_of() { head -n1 <<<"$1" | cut -d' ' -f2; }
session_of() { sed -n 's/^[Ss]et-[Cc]ookie: \(webvpn=[^;]*\).*/\1/p' <<<"$1"; }

note "building the world, ocserv on 4443 and the front on 443"
world_up
ip netns exec gw "$bin/talvoren-gateway-front" --listen 10.77.0.1:443 --cert "$WORLD/server.pem" \
    --key "$WORLD/server.key" --upstream 10.77.0.1:4443 --upstream-ca "$WORLD/ca.pem" 2>"$WORLD/front.log" &
check "the front is ready" wait_for 5 grep -qF "talvoren-gateway-front: listening on 10.77.0.1:443" "$WORLD/front.log"

note "the sign-in form"
page=$(web -D - "$front/+CSCOE+/logon.html" | tr -d '\r')
token=$(page_token <<<"$page")
check "the login page is HTML in UTF-8" grep -qi '^Content-Type: text/html; charset=utf-8$' <<<"$page"
check "it holds a 32-byte token where the client looks" bash -c "[[ '$token' =~ ^[0-9a-f]{64}$ ]]"
check "it posts to the form path" grep -qF 'action="/+webvpn+/index.html"' <<<"$page"

reply=$(post_form "$token" "$token" "$WORLD_USER" "$WORLD_PASSWORD")
cookie=$(session_of "$reply")
check "the right password signs in" equals "$(status_of "$reply")" 200
check "and sets a session cookie with a value" bash -c "[[ '$cookie' =~ ^webvpn=[A-Za-z0-9+/=]+$ ]]"
check "which is secure and HTTP-only" grep -q '^Set-Cookie: webvpn=[^;]*; Secure; HttpOnly$' <<<"$reply"

# Each case: description, form token, cookie token, user, password, expected status, expected page text.
second=$(fresh_token)
cases=(
    "a used token"                  "$token"  "$token"  "$WORLD_USER" "$WORLD_PASSWORD" 403 "expired or was used"
    "no token"                      ""        ""        "$WORLD_USER" "$WORLD_PASSWORD" 403 "expired or was used"
    "a token unlike its cookie"     "$second" "$token"  "$WORLD_USER" "$WORLD_PASSWORD" 403 "expired or was used"
    "that token after the refusal"  "$second" "$second" "$WORLD_USER" "$WORLD_PASSWORD" 403 "expired or was used"
    "a wrong password"              "@fresh"  "@same"   "$WORLD_USER" "not-it"          200 "Login denied"
    "an unknown user"               "@fresh"  "@same"   "mallory"     "x"               200 "Login denied"
    "a form token without a cookie" "@fresh"  ""        "$WORLD_USER" "not-it"          200 "Login denied"
)
for ((i = 0; i < ${#cases[@]}; i += 7)); do
    what=${cases[i]} form=${cases[i + 1]} jar=${cases[i + 2]}
    [ "$form" = "@fresh" ] && form=$(fresh_token)
    [ "$jar" = "@same" ] && jar=$form
    reply=$(post_form "$form" "$jar" "${cases[i + 3]}" "${cases[i + 4]}")
    check "$what: status ${cases[i + 5]}" equals "$(status_of "$reply")" "${cases[i + 5]}"
    check "$what: says so" grep -qF "${cases[i + 6]}" <<<"$reply"
    check "$what: no session cookie" equals "$(session_of "$reply")" ""
done

# Characters that break a form body unless both hops encode them.
odd_password='p@ss wörd+%&=;'
printf '%s\n%s\n' "$odd_password" "$odd_password" | ocpasswd -c "$WORLD/ocpasswd" 'bob smith'
reply=$(post_form "$(fresh_token)" "" "bob smith" "$odd_password")
check "a user and password full of form characters sign in" test -n "$(session_of "$reply")"

check "the front logs each request" file_contains "$WORLD/front.log" "POST /+webvpn+/index.html 200 signed in"
check "and the refusals" file_contains "$WORLD/front.log" "POST /+webvpn+/index.html 403 form token unlike its cookie"
secrets=("the password" "$WORLD_PASSWORD" "part of the other password" "wörd"
         "the session cookie" "${cookie#webvpn=}" "a used token" "$token" "a refused token" "$second")
for ((i = 0; i < ${#secrets[@]}; i += 2)); do
    check "not in the front's log: ${secrets[i]}" bash -c "! grep -qF -- '${secrets[i + 1]}' '$WORLD/front.log'"
done

note "broken requests are refused and the front keeps serving"
filler=$(head -c 17000 /dev/zero | tr '\0' a)
check "a request head over 16 KiB gets 431" \
    equals "$(web -o /dev/null -w '%{http_code}' -H "X-Filler: $filler" "$front/+CSCOE+/logon.html")" 431
check "a form over 64 KiB gets 413" equals "$(web -o /dev/null -w '%{http_code}' \
    --data-raw "csrf_token=$(fresh_token)&username=$filler$filler$filler$filler" "$front/+webvpn+/index.html")" 413
ip netns exec client timeout 10 bash -c 'exec 3<>/dev/tcp/10.77.0.1/443; printf "GET / HTTP/1.1\r\n\r\n" >&3; cat <&3' >/dev/null || true
check "plain HTTP on the TLS port is logged" wait_for 5 grep -qF "TLS handshake failed" "$WORLD/front.log"
check "and the front still serves" test -n "$(fresh_token)"

note "a request the front does not serve itself goes to ocserv unchanged"
check "ocserv's own XML sign-in answers through the front" \
    grep -qF "<auth id=" <<<"$(web -X POST -H X-Aggregate-Auth:1 -H X-Transcend-Version:1 \
        --data '<?xml version="1.0" encoding="UTF-8"?><config-auth client="vpn" type="init" aggregate-auth-version="2"><version who="vpn">v1</version></config-auth>' \
        "$front/")"

note "a front that does not trust ocserv's certificate passes nothing on"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Another CA' \
    -keyout "$WORLD/other-ca.key" -out "$WORLD/other-ca.pem" 2>/dev/null
ip netns exec gw "$bin/talvoren-gateway-front" --listen 10.77.0.1:8443 --cert "$WORLD/server.pem" \
    --key "$WORLD/server.key" --upstream 10.77.0.1:4443 --upstream-ca "$WORLD/other-ca.pem" 2>"$WORLD/front-8443.log" &
check "the second front is ready" wait_for 5 grep -qF "listening on 10.77.0.1:8443" "$WORLD/front-8443.log"
reply=$(front=https://10.77.0.1:8443 && post_form "$(fresh_token)" "" "$WORLD_USER" "$WORLD_PASSWORD")
check "the sign-in answers 502" equals "$(status_of "$reply")" 502
check "without a session cookie" equals "$(session_of "$reply")" ""
check "a tunnel request answers 502" \
    equals "$(web -o /dev/null -w '%{http_code}' -X CONNECT https://10.77.0.1:8443/CSCOSSLC/tunnel)" 502
check "the certificate is named as the reason" file_contains "$WORLD/front-8443.log" "certificate of 10.77.0.1:4443:"

note "an SSL-VPN session through the front with the form's cookie"
ip netns exec client env SSL_CERT_FILE="$WORLD/ca.pem" "$bin/talvoren-vpnhost" daemon
check "daemon serves" wait_for 5 test -S /var/run/talvoren-vpn.sock
pristine=$(state)
cookie=$(session_of "$(post_form "$(fresh_token)" "" "$WORLD_USER" "$WORLD_PASSWORD")")
# The client hands over its whole jar; the daemon picks the session cookie out of it.
check "connect answers connected" equals \
    "$(ctl --json connect --params - <<<"$(world_ssl_params "webvpnlogin=1; $cookie" ',"routes":["10.99.0.0/24"]')")" \
    '{"ok":true,"status":"connected"}'
check "routes in place" wait_for 10 grep -qF "applyRoutes done" "$log"
check "the tunnel came from ocserv" file_contains "$log" "CSTP OK ip=10.88.0."
check "the front relays it" file_contains "$WORLD/front.log" "CONNECT /CSCOSSLC/tunnel relayed to 10.77.0.1:4443"
check "ping crosses the tunnel" pings 10.99.0.1
head -c 4000000 /dev/urandom >"$WORLD/blob"
(cd "$WORLD" && exec ip netns exec gw python3 -m http.server --bind 10.99.0.1 8080 >/dev/null 2>&1) &
check "a web server behind the gateway" wait_for 10 bash -c "ip netns exec gw ss -ltn | grep -q '10.99.0.1:8080'"
check "4 MB of random bytes cross the tunnel intact" \
    equals "$(ip netns exec client curl -s http://10.99.0.1:8080/blob | sha256sum)" "$(sha256sum <"$WORLD/blob")"
ctl disconnect >/dev/null
check "disconnected" wait_for 10 bash -c "'$bin/talvoren-ctl' --json status | grep -q '\"status\":\"disconnected\"'"
check "routes and DNS restored" wait_for 10 bash -c "[ \"\$(ip -n client -4 route show; echo '--- resolv.conf'; cat /etc/netns/client/resolv.conf)\" = \"\$0\" ]" "$pristine"
check "the relay ends with the session" wait_for 10 grep -qE "CONNECT /CSCOSSLC/tunnel relay ended, .*: [0-9]+ bytes up, [0-9]+ bytes down" "$WORLD/front.log"

"$bin/talvoren-vpnhost" stop >/dev/null
finish
