#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need.
# Sourced by ./test.sh and ./run.sh; does nothing when all are present.
VV_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-5compat-dev libqcustomplot-dev libqcustomplot2.1-qt6
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libusb-1.0-0-dev libbluetooth-dev libudev-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  clang iproute2
  xvfb xauth fonts-dejavu-core poppler-utils imagemagick ccache
)

vv_install_deps() {
  local missing=()
  local p
  for p in "${VV_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}
