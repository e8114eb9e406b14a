#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need.
# Sourced by ./test.sh and ./run.sh; does nothing when all are present.
#   vv_install_deps run    what building and running the program needs
#   vv_install_deps test   that, plus what only tests need
VV_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-5compat-dev libqcustomplot-dev libqcustomplot2.1-qt6
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  libusb-1.0-0-dev libbluetooth-dev libudev-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  clang iproute2
  xvfb xauth fonts-dejavu-core poppler-utils imagemagick ccache
)
# Only the login tests against a database server need it (they skip
# without it). Installing it starts a server on the machine, which the
# program never needs: it opens local files through the embedded engine.
VV_TEST_PACKAGES=(
  firebird3.0-server
)

# The packages for "run" or "test", one a line.
vv_package_list() {
  printf '%s\n' "${VV_PACKAGES[@]}"
  if [ "${1:-run}" = test ]; then
    printf '%s\n' "${VV_TEST_PACKAGES[@]}"
  fi
}

vv_install_deps() {
  local missing=()
  local p
  for p in $(vv_package_list "${1:-run}"); do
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
