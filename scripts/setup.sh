#!/usr/bin/env bash
# Installs the distribution packages the project needs (Debian 12). Safe to run again:
# apt-get is skipped when every package is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcap-dev libcap2-bin
  clang libclang-rt-14-dev
  ffmpeg rtmpdump librtmp-dev nginx libnginx-mod-rtmp curl
  xvfb xauth xdotool dbus dbus-x11 util-linux procps
  python3 openbox iproute2
  trayer x11-utils xclip
  chromium firefox-esr openssl ca-certificates strace
  aria2 tinyproxy
  weston qt6-wayland
  dpkg-dev fakeroot lintian file
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
