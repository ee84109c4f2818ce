#!/usr/bin/env bash
# Runs a test program in fresh network and mount namespaces of its own: a new sysfs so
# /sys/class/net shows this namespace, a private /run, loopback up. Everything the test
# changes (links, routes, bind mounts) goes away with the namespaces when it ends.
set -euo pipefail
if [ "${TALVOREN_IN_NETNS:-}" != 1 ]; then
    exec env TALVOREN_IN_NETNS=1 unshare --net --mount --propagation private "$0" "$@"
fi
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /run
ip link set lo up
exec "$@"
