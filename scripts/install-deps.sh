#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang
  qt6-base-dev libqt6opengl6-dev libpulse-dev libxcb1-dev
  libqt6svg6
  libsndfile1-dev libsoxr-dev
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber dbus-daemon
  xvfb xauth x11-apps x11-utils imagemagick
  openbox xdotool wmctrl desktop-file-utils
  fonts-ipafont-gothic fonts-ipaexfont-gothic fonts-dejavu-core
  sox libsox-fmt-base
  python3 python3-numpy
  dpkg-dev file lintian appstream man-db groff-base
  systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
