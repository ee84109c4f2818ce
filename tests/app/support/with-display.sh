#!/usr/bin/env bash
# Runs a program on a private X display (Xvfb) so that windows really render, with the Qt
# platform set to match.
set -euo pipefail
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
