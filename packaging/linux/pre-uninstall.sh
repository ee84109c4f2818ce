#!/usr/bin/env bash
# Before removing the installed files: stop the daemon (which restores routes and DNS) and
# take it out of the boot sequence. The group talvoren is left for the administrator.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "run as root: sudo $0" >&2; exit 1; }
if [ -d /run/systemd/system ] && systemctl list-unit-files talvoren-vpnhost.service >/dev/null 2>&1; then
    systemctl disable --now talvoren-vpnhost.service || true
fi
for vpnhost in "$(dirname "$0")/../../libexec/talvoren/talvoren-vpnhost" /usr/local/libexec/talvoren/talvoren-vpnhost; do
    [ -x "$vpnhost" ] && { "$vpnhost" stop || true; break; }
done
