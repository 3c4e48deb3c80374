#!/usr/bin/env bash
# Installs the Debian 12 packages a job needs; packages already present are not
# fetched again, so it is safe to run every time.
#
#   scripts/install-deps.sh            building and running the receiver and its tools
#                                      (scripts/run.sh)
#   scripts/install-deps.sh --package  that, and what packing the Debian package needs
#                                      (scripts/package.sh)
#   scripts/install-deps.sh --test     everything: that, and the tests' sound servers,
#                                      desktop, checkers and the benchmarks
#                                      (scripts/test.sh, scripts/bench.sh, scripts/live-cost.sh)
#   scripts/install-deps.sh --list [--package | --test]
#                                      prints the packages of that job, one a line,
#                                      and installs nothing
set -euo pipefail

# Building and running: the compiler and CMake, Qt, libpulse, libxcb (the
# window calls off a window manager's move), libsndfile and libsoxr (the
# analyzer), nlohmann-json, civetweb, libmosquitto and libsystemd (the monitor's
# JSON lines, HTTP server, broker and service notifications), the SVG plug-in
# that draws the icon, and the fonts the window's
# texts are drawn in.
run_packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6opengl6-dev libpulse-dev libxcb1-dev
  libqt6svg6
  libsndfile1-dev libsoxr-dev
  nlohmann-json3-dev libcivetweb-dev libmosquitto-dev libsystemd-dev
  fonts-ipafont-gothic fonts-ipaexfont-gothic fonts-dejavu-core
)

# Packing: dpkg-shlibdeps works out the package's Depends, and reads the
# programs' type with file.
package_packages=(
  dpkg-dev file
)

# The tests and the measurements: GoogleTest, Google Benchmark and FFTW (the
# benchmarks), clang (the second compiler), the private PulseAudio and PipeWire
# servers and their command-line clients, the private X desktop and the tools
# that drive and photograph it, sox and NumPy (recordings, the NumPy chain),
# socat (the network senders and servers of the monitor's tests),
# and the checkers of the package, the menu entry, the metadata, the manual
# pages and the systemd unit.
test_packages=(
  clang
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber dbus-daemon
  xvfb xauth x11-apps x11-utils imagemagick
  openbox xdotool wmctrl desktop-file-utils
  sox libsox-fmt-base socat
  python3 python3-numpy python3-prometheus-client
  mosquitto mosquitto-clients
  lintian appstream man-db groff-base
  systemd
)

list=0
job=run
for argument in "$@"; do
  case "$argument" in
    --list) list=1 ;;
    --package) job=package ;;
    --test) job=test ;;
    -h | --help)
      sed -n '2,14s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "install-deps: unknown option $argument (--package, --test, --list)" >&2
      exit 2
      ;;
  esac
done

packages=("${run_packages[@]}")
case "$job" in
  package) packages+=("${package_packages[@]}") ;;
  test) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
esac

if [ "$list" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
