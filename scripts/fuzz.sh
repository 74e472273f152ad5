#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time (default 30 s) from the
# committed seeds. A crash, a hang, a sanitizer report or a broken invariant fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
if [ ! -f build/fuzz/build.ninja ]; then
  cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz -- -j"$(nproc)"
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp tests/fixtures/fuzz/reference_ranges/* "$corpus"/
build/fuzz/tools/fuzz/fuzz_reference_ranges -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
echo "fuzz_reference_ranges: no failure in ${seconds} s"
