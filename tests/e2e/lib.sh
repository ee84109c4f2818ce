# Shared helpers for the end-to-end scripts. Source it; it sets -euo pipefail.
set -euo pipefail

failures=0

note() { echo "# $*"; }

check() {  # check "description" command...
    local what=$1
    shift
    if "$@"; then
        echo "ok   - $what"
    else
        echo "FAIL - $what"
        failures=$((failures + 1))
    fi
}

equals() { [ "$1" = "$2" ] || { echo "     expected [$2], got [$1]" >&2; return 1; }; }

file_contains() { grep -qF -- "$2" "$1" || { echo "     [$2] not in $1" >&2; return 1; }; }

wait_for() {  # wait_for SECONDS command...: polls every 50 ms
    local deadline=$(( $(date +%s%N) + $1 * 1000000000 ))
    shift
    until "$@"; do
        [ "$(date +%s%N)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}

require_root() {
    [ "$(id -u)" -eq 0 ] || { echo "this test needs root (namespaces)"; exit 1; }
}
