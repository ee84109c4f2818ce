#!/usr/bin/env bash
# The daemon as users start it: the real binary as root in private mount and PID namespaces,
# with tmpfs on /run and /tmp so the real socket and log paths never touch the machine's own.
# The namespaces (and every process in them) vanish when this script's inner shell ends.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
require_root
: "${VPNHOST:?path of talvoren-vpnhost}" "${CTL:?path of talvoren-ctl}"

if [ "${1:-}" != "--inside" ]; then
    exec unshare --mount --pid --fork --mount-proc --propagation private "$0" --inside
fi

# Copies on the private /run, taken before /tmp is replaced (the checkout may live under /tmp),
# so users other than root can run them whatever the checkout's permissions.
mount -t tmpfs tmpfs /run
bin=/run/talvoren-e2e-bin
install -d -m 0755 "$bin"
install -m 0755 "$VPNHOST" "$bin/talvoren-vpnhost"
install -m 0755 "$CTL" "$bin/talvoren-ctl"
mount -t tmpfs tmpfs /tmp
vpnhost=$bin/talvoren-vpnhost
ctl=$bin/talvoren-ctl
log=/tmp/talvoren-vpn-daemon.log
sock=/var/run/talvoren-vpn.sock
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

# A group "talvoren" only inside this namespace.
gid=4343
cp /etc/group /tmp/group
echo "talvoren:x:$gid:" >> /tmp/group
mount --bind /tmp/group /etc/group

note "command line"
check "version prints 11" equals "$("$vpnhost" version extra)" "11"
set +e
"$vpnhost" 2>/tmp/err; rc=$?
set -e
check "no mode exits 2" equals "$rc" 2
check "usage text" equals "$(cat /tmp/err)" "usage: talvoren-vpnhost version|install-check|daemon|stop"
check "install-check as nobody says missing" equals "$(as_nobody "$vpnhost" install-check || echo "rc=$?")" "$(printf 'missing\nrc=1')"
check "daemon as nobody refused" equals "$(as_nobody "$vpnhost" daemon 2>&1 || echo "rc=$?")" "$(printf 'error: daemon must run as root\nrc=1')"
check "stop as nobody refused" equals "$(as_nobody "$vpnhost" stop 2>&1 || echo "rc=$?")" "$(printf 'error: stop must run as root\nrc=1')"

note "a symbolic link at the log path stops the launch"
ln -s /tmp/redirected "$log"
set +e
"$vpnhost" daemon 2>/tmp/err; rc=$?
set -e
check "launch fails" equals "$rc" 1
check "errno of the refused link" file_contains /tmp/err "error: posix_spawn daemon child failed errno=40"
check "link target not created" test ! -e /tmp/redirected
rm "$log"

note "detached daemon"
check "launch exits 0" "$vpnhost" daemon
check "socket appears" wait_for 3 test -S "$sock"
pid=$(pgrep -f "^$bin/talvoren-vpnhost daemon --child$")
check "daemon child runs" test -n "$pid"
check "own session" equals "$(ps -o sid= -p "$pid" | tr -d ' ')" "$pid"
check "own process group" equals "$(ps -o pgid= -p "$pid" | tr -d ' ')" "$pid"
check "stdin on /dev/null" equals "$(readlink /proc/"$pid"/fd/0)" /dev/null
check "stdout to the log" equals "$(readlink /proc/"$pid"/fd/1)" "$log"
check "stderr to the log" equals "$(readlink /proc/"$pid"/fd/2)" "$log"
check "socket owned root:talvoren" equals "$(stat -c '%U:%g %a' "$sock")" "root:$gid 660"
check "start line" file_contains "$log" "daemon start pid=$pid version=11"
check "access rule line" file_contains "$log" "control access: root and members of group talvoren (gid $gid)"
check "listening line" file_contains "$log" "daemon listening on /var/run/talvoren-vpn.sock"

check "root is served" equals "$("$ctl" ping)" "version: 11"
check "group member is served" equals "$(setpriv --reuid=65534 --regid=65534 --groups=$gid "$ctl" ping)" "version: 11"
set +e
as_nobody "$ctl" ping 2>/tmp/err; rc=$?
set -e
check "non-member cannot reach the daemon" equals "$rc" 3
check "status while idle" equals "$("$ctl" --json status)" '{"error":"","iface":"","ok":true,"protocol":"","status":"disconnected"}'
set +e
"$ctl" --json connect --protocol bogus >/tmp/out 2>&1; rc=$?
set -e
check "failed connect exits 1" equals "$rc" 1
check "connect transcript" file_contains "$log" "op=connect protocol=bogus"

# A stand-in wireguard-go so stop has one to end.
cp /bin/sleep /tmp/wireguard-go
/tmp/wireguard-go 300 &
wg=$!

note "stop"
check "stop prints ok" equals "$("$vpnhost" stop 2>/dev/null)" "ok"
check "socket removed" test ! -e "$sock"
check "daemon ended" wait_for 2 bash -c "! kill -0 $pid 2>/dev/null"
check "wireguard-go ended" wait_for 2 bash -c "! kill -0 $wg 2>/dev/null || [ \"\$(ps -o stat= -p $wg)\" = Z ]"
wait "$wg" 2>/dev/null || true

note "a daemon started through PATH finds its own executable"
check "launch by bare name" env PATH="$bin:$PATH" talvoren-vpnhost daemon
check "socket appears" wait_for 3 test -S "$sock"
check "stop again" equals "$("$vpnhost" stop 2>/dev/null)" "ok"
check "daemon ended" wait_for 2 bash -c "! pgrep -f '^$bin/talvoren-vpnhost daemon --child$' >/dev/null"

note "daemon --child runs in the foreground, marker anywhere after the mode"
"$vpnhost" daemon other --child &
fg=$!
check "foreground daemon serves" wait_for 3 test -S "$sock"
check "it is the process we started" equals "$(pgrep -f "^$bin/talvoren-vpnhost daemon other --child$")" "$fg"
kill "$fg"

finish
