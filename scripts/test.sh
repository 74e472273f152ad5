#!/usr/bin/env bash
# Installs what is missing, builds the `ci` configuration (debug, built as unity sources with
# lighter debug info: the same code and checks, a fraction of the compile time), runs every test
# with CTest and the Windows program's tests under Wine, then fuzzes the text readers for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh ci
(cd build/ci && ctest -j"$(nproc)" --output-on-failure --timeout 300)
scripts/test-windows.sh
scripts/fuzz.sh "${QUORVEL_FUZZ_SECONDS:-60}"
