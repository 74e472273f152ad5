#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quorvel needs.
# Idempotent and quick when everything is present; refreshes the package lists only when
# something is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config
  # fuzzing (libFuzzer comes with clang)
  clang-14 libclang-rt-14-dev
  # application
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-image-formats-plugins qt6-svg-dev qcoro-qt6-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libqrencode-dev qtkeychain-qt6-dev
  fontconfig fonts-dejavu-core
  # backend service
  libcpp-httplib-dev libpq-dev libssl-dev postgresql-15 postgresql-contrib
  # tests, benchmarks and looking at what we build
  libgtest-dev libgmock-dev googletest libbenchmark-dev poppler-utils zbar-tools xvfb xauth zlib1g-dev
  # the Windows program: cross-built with mingw-w64 and tested under Wine
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  # the secure store's test against a real Secret Service (a private keyring per run)
  gnome-keyring dbus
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

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
