#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Quillora.
# Idempotent: only missing packages are installed, and apt-get update runs only then.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev clang-tidy
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libxcb1-dev
  qcoro-qt6-dev
  qt6-declarative-dev qt6-svg-dev libqt6svg6
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qtquick-dialogs qml6-module-qt-labs-platform
  xvfb xauth imagemagick fonts-dejavu-core
  # the desktop end-to-end test: the accessibility bus read from Python, keys typed into X
  at-spi2-core python3-gi gir1.2-atspi-2.0 xdotool
  # the Wayland platform plugin, and the Wayland end-to-end test: sway
  # headless with its bar as the tray, keys typed through wtype; grim takes
  # screenshots there
  qt6-wayland sway wtype grim
  libavahi-client-dev libavahi-core-dev libavahi-common-dev
  # the encrypted link between devices: keys, certificates and TLS 1.3
  libssl-dev openssl
  iproute2 dbus
  avahi-daemon avahi-utils python3-zeroconf
  socat time
  # the man pages, the Debian package and the checks Debian runs on it
  scdoc desktop-file-utils appstream libxml2-utils lintian dpkg-dev man-db zsh fish
  nftables iptables
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
# avahi-daemon is installed for the tests, which run it inside their own
# network namespaces only. It must not start on this machine's interfaces,
# so package scripts may not start services while we install.
guard=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  guard=/usr/sbin/policy-rc.d
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$guard" >/dev/null
  $SUDO chmod +x "$guard"
fi
trap '[ -n "$guard" ] && $SUDO rm -f "$guard"' EXIT
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
