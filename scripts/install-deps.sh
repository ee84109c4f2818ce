#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and demos with.
# Idempotent: packages already present are left alone, so a second run only checks.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format ccache git
  # daemon
  libasio-dev libssl-dev nlohmann-json3-dev
  # desktop app and reference backend
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-httpserver-dev qcoro-qt6-dev qtkeychain-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtquick-dialogs qml6-module-qtqml-workerscript qml6-module-qttest
  qml6-module-qtwebengine qml6-module-qtwebengine-controlsdelegates qml6-module-qtwebchannel qml6-module-qtcore
  fonts-noto-cjk fonts-material-design-icons-iconfont
  # tests, peers and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ocserv gnutls-bin openssl wireguard-go wireguard-tools iperf3 iproute2 iputils-ping procps psmisc util-linux curl python3
  xvfb xauth dbus gnome-keyring libsecret-tools
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# Recommends would pull a kernel image (wireguard-tools) and dnsmasq (ocserv).
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
