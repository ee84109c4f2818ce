#!/usr/bin/env bash
# Start-up time of talvoren-client to its first frame and its resident memory, on a private X
# display against a local talvoren-devservice:
#   - "wizard": a returning user who is not signed in (no web view is created);
#   - "web view": signed in through an orvanvpn:// link, with the service page loaded.
# Memory is the app's own VmRSS and the total of its process tree (the web engine's helpers).
# Usage: bench/app_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-3}
app="$build/app/talvoren-client"
devservice="$build/tools/devservice/talvoren-devservice"
[ -x "$app" ] && [ -x "$devservice" ] || { echo "build talvoren-client and talvoren-devservice first" >&2; exit 2; }

work=$(mktemp -d /tmp/talvoren-bench-app-XXXXXX)
cleanup() {
    pkill -P $$ >/dev/null 2>&1 || true
    [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$devservice" --world "$here/../tools/devservice/sample-world.json" --listen 127.0.0.1:0 2>"$work/devservice.log" &
service_pid=$!
for _ in $(seq 50); do grep -q "listening on " "$work/devservice.log" && break; sleep 0.1; done
url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/devservice.log" | head -n1)
[ -n "$url" ] || { echo "devservice did not start" >&2; exit 1; }

tree_rss_kb() {  # VmRSS of a process and all its descendants
    local total=0 pid
    for pid in $1 $(pgrep -P "$1" 2>/dev/null); do
        [ "$pid" = "$1" ] || { total=$((total + $(tree_rss_kb "$pid"))); continue; }
        total=$((total + $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
    done
    echo "$total"
}

# One run: prints "FIRST_FRAME_MS APP_RSS_KB TREE_RSS_KB".
run_once() {
    local mode=$1 config="$work/config-$RANDOM"
    mkdir -p "$config/Talvoren"
    printf '[General]\ntutorial_seen=true\nexternal_control_prompted=true\nexternal_control_enabled=true\n' \
        >"$config/Talvoren/talvoren-client.conf"
    local link=()
    [ "$mode" = web ] && link=("orvanvpn://import?li_url=$url&username=alice&password=wonderland")
    # A private D-Bus session with a throw-away keyring holds the saved password.
    HOME="$config" XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$config/data" XDG_RUNTIME_DIR="$config/run" \
        TALVOREN_API_BASE_URL="$url" TALVOREN_PROBE_HOST=localhost TALVOREN_TRACE_STARTUP=1 QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        dbus-run-session -- bash -c 'mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
            echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null
            exec "$@"' _ "$app" "${link[@]}" >"$work/app.log" 2>&1 &
    local runner=$! pid=""
    for _ in $(seq 100); do
        pid=$(pgrep -n -x talvoren-client || true)
        [ -n "$pid" ] && grep -q "first frame after" "$work/app.log" && break
        sleep 0.1
    done
    sleep 6  # sign-in, page load and the web engine's helpers settle
    local frame app_rss tree_rss
    frame=$(sed -n 's/.*first frame after \([0-9]*\) ms.*/\1/p' "$work/app.log" | head -n1)
    app_rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    tree_rss=$(tree_rss_kb "$pid")
    kill "$pid" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
    echo "$frame $app_rss $tree_rss"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

for mode in wizard web; do
    : >"$work/$mode.txt"
    for _ in $(seq "$runs"); do run_once "$mode" >>"$work/$mode.txt"; done
    frame=$(awk '{print $1}' "$work/$mode.txt" | median)
    app_rss=$(awk '{print $2}' "$work/$mode.txt" | median)
    tree_rss=$(awk '{print $3}' "$work/$mode.txt" | median)
    label=$([ "$mode" = web ] && echo "with web view   " || echo "without web view")
    printf '%s first frame %5s ms   app RSS %4d MB   with helpers %4d MB   (median of %d)\n' \
        "$label" "$frame" $((app_rss / 1024)) $((tree_rss / 1024)) "$runs"
done
