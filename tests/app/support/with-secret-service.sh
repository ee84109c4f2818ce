#!/usr/bin/env bash
# Runs a program against a real Secret Service: a private D-Bus session with an unlocked
# gnome-keyring in a throw-away HOME, all removed afterwards.
set -euo pipefail
home=$(mktemp -d /tmp/talvoren-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c '
    echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$@"' _ "$@"
