#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run its demo.
# Idempotent: packages already present are left alone. Needs root (or sudo).
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # runtime libraries
  qt6-base-dev libxcb1-dev libssl-dev libasound2-dev openssl ca-certificates libmosquitto-dev
  libsqlite3-dev
  # integration tests: real SMTP server, curl as the SMTP baseline, namespaces, display
  python3 python3-aiosmtpd curl iproute2 xvfb xauth fonts-liberation fonts-dejavu-core
  # Debian packages: debhelper, lintian, a fresh root for the install test, unit and desktop
  # entry checks, manual pages
  debhelper dpkg-dev lintian mmdebstrap systemd systemd-container desktop-file-utils man-db
  # the kernel driver: its DKMS package, and its boot test (tests/kernel/: the headers of the
  # kernel linux-image-amd64 names, which the test boots under qemu; the image itself is
  # fetched by apt-get download into the build folder, never installed here)
  dh-dkms dkms linux-headers-amd64 qemu-system-x86 busybox-static cpio
  # the desktop program: Arial's metric twin with the Vietnamese glyphs, a small CJK font for
  # the about item, and the desktop end-to-end tests' tray, window tools and screenshots
  fonts-liberation2 fonts-wqy-microhei trayer xdotool x11-utils imagemagick
  # desktop notifications: a private session bus for their test
  dbus-daemon
  # fleet link tests: a real MQTT broker on loopback; the fleet benchmark's baseline
  # (mosquitto_sub)
  mosquitto mosquitto-clients
  # sanitizer and fuzzer runtimes
  libclang-rt-14-dev
  # the libFuzzer targets are built with clang
  clang
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
