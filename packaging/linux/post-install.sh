#!/usr/bin/env bash
# After `cmake --install`: the group whose members may use the daemon's control socket, the
# desktop user in it, and the daemon started at boot and now.
#   sudo post-install.sh [USER]      (USER: the desktop user; default: the one who ran sudo)
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "run as root: sudo $0 [USER]" >&2; exit 1; }
user=${1:-${SUDO_USER:-}}

getent group talvoren >/dev/null || groupadd --system talvoren
if [ -n "$user" ] && [ "$user" != root ]; then
    usermod -aG talvoren "$user"
    echo "added $user to the group talvoren (takes effect at the next login)"
else
    echo "no desktop user given: add one with 'usermod -aG talvoren USER'"
fi

if [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl enable --now talvoren-vpnhost.service
    systemctl --no-pager --lines=0 status talvoren-vpnhost.service || true
else
    echo "no systemd: start the daemon with 'talvoren-vpnhost daemon'"
fi
command -v update-desktop-database >/dev/null && update-desktop-database -q || true
