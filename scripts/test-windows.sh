#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 and runs its tests under Wine on a virtual
# display, in a throwaway Wine prefix. QUORVEL_JOBS limits the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/windows-runner
cmake -S runner/windows -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j"${QUORVEL_JOBS:-$(nproc)}"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The screen is larger than the biggest window the tests open (1920 x 1080 at 144 DPI): Wine
# keeps windows within the screen. The prefix is made first (the slow part of Wine's first start);
# the Wine server is waited for, so that it has left the prefix before it is removed.
timeout 600 xvfb-run -a -s "-screen 0 2560x1600x24" sh -c '
  wineboot --init >/dev/null 2>&1
  wineserver -w
  rc=0
  wine "$0" "$@" || rc=$?
  wineserver -w
  exit $rc' "$build/quorvel_windows_tests.exe" "$@"
