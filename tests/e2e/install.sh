#!/usr/bin/env bash
# `cmake --install` into the real prefix, inside a private mount namespace where the prefix is
# an empty tmpfs: the files land where a machine would have them, and the daemon's own
# install-check finds itself. Nothing of the machine's prefix changes.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
require_root
: "${INSTALL_BUILD:?the build directory}" "${INSTALL_PREFIX:?the configured prefix}"

if [ "${1:-}" != "--inside" ]; then
    exec unshare --mount --propagation private "$0" --inside
fi

mount -t tmpfs tmpfs "$INSTALL_PREFIX"
check "cmake --install" bash -c "cmake --install '$INSTALL_BUILD' >/dev/null"
p=$INSTALL_PREFIX
for file in bin/talvoren-client bin/talvoren-ctl bin/talvoren-devservice bin/talvoren-gateway-front \
            libexec/talvoren/talvoren-vpnhost lib/systemd/system/talvoren-vpnhost.service \
            share/applications/talvoren-client.desktop share/icons/hicolor/scalable/apps/talvoren-client.svg \
            share/talvoren/post-install.sh share/talvoren/pre-uninstall.sh share/talvoren/sample-world.json \
            share/doc/talvoren/operations.md share/doc/talvoren/troubleshooting.md; do
    check "installed $file" test -s "$p/$file"
done
check "install-check reports ok" equals "$("$p/libexec/talvoren/talvoren-vpnhost" install-check)" ok
check "the unit starts and stops the installed daemon" bash -c \
    "grep -qx 'ExecStart=$p/libexec/talvoren/talvoren-vpnhost daemon' '$p/lib/systemd/system/talvoren-vpnhost.service' &&
     grep -qx 'ExecStop=$p/libexec/talvoren/talvoren-vpnhost stop' '$p/lib/systemd/system/talvoren-vpnhost.service' &&
     grep -qx 'Restart=on-failure' '$p/lib/systemd/system/talvoren-vpnhost.service'"
check "the desktop entry handles orvanvpn links" bash -c \
    "grep -qx 'MimeType=x-scheme-handler/orvanvpn;' '$p/share/applications/talvoren-client.desktop' &&
     grep -qx 'Exec=talvoren-client %u' '$p/share/applications/talvoren-client.desktop'"
check "the installed app knows its options" bash -c "'$p/bin/talvoren-devservice' --help | grep -q -- --world"
finish
