#!/usr/bin/env bash
# Installs the Debian packages Quorvel needs. Idempotent and quick when everything is present;
# refreshes the package lists only when something is missing.
#
#   install-deps.sh run   what building and running the program and the local backend needs
#   install-deps.sh       everything: the run set plus what developing and testing needs (test
#                         libraries, fuzzing, the Windows cross-compiler and Wine, ...)
set -euo pipefail

set_name="${1:-all}"

run_packages=(
  # build
  cmake ninja-build g++ ccache pkg-config
  # application
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-image-formats-plugins qt6-svg-dev qcoro-qt6-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libqrencode-dev qtkeychain-qt6-dev
  fontconfig fonts-dejavu-core
  # backend service
  libcpp-httplib-dev libboost-dev libpq-dev libssl-dev postgresql-15 postgresql-contrib
  # a virtual display, and a session bus with a keyring of the run's own, where the desktop has none
  xvfb xauth gnome-keyring dbus
)

dev_packages=(
  # a faster linker than the default one
  lld
  # fuzzing (libFuzzer comes with clang)
  clang-14 libclang-rt-14-dev
  # source checks (scripts/check-coroutines.sh)
  python3
  # tests, benchmarks and looking at what we build
  libgtest-dev libgmock-dev googletest libbenchmark-dev poppler-utils zbar-tools zlib1g-dev
  # the Windows program: cross-built with mingw-w64 and tested under Wine
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
)

case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${dev_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [run]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
