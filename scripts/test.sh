#!/usr/bin/env bash
# Installs what is missing, builds the `ci` configuration (debug, built as unity sources with
# lighter debug info: the same code and checks, a fraction of the compile time), checks that each
# source of a unity group also compiles on its own as the other presets build it, runs every test
# with CTest and the Windows program's tests under Wine, then fuzzes the text readers for a
# bounded time. Prints each stage's wall time and CPU time (user + system, its processes included).
set -euo pipefail
cd "$(dirname "$0")/.."

cpu_file=$(mktemp)
trap 'rm -f "$cpu_file" "$cpu_file".*' EXIT
# The CPU time of this shell's finished children so far, in seconds.
children_cpu() {
  times >"$cpu_file" # in this shell: a pipe or $(...) would ask a subshell, which has no children
  tail -n 1 "$cpu_file" | awk '{ t = 0; for (i = 1; i <= 2; ++i) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%.1f", t }'
}
stage() {
  local name="$1"
  shift
  local start_wall
  start_wall=$(date +%s.%N)
  children_cpu >"$cpu_file.start"
  "$@"
  children_cpu >"$cpu_file.end"
  awk -v n="$name" -v w0="$start_wall" -v w1="$(date +%s.%N)" -v c0="$(cat "$cpu_file.start")" -v c1="$(cat "$cpu_file.end")" \
    'BEGIN { printf "test: stage %s: %.0f s wall, %.0f CPU-seconds\n", n, w1 - w0, c1 - c0 }'
}
run_ctest() { (cd build/ci && ctest -j"$(nproc)" --output-on-failure --timeout 300); }
# Both source checks run, so one run shows every fault; the stage fails if either found one.
run_checks() {
  local failed=0
  scripts/check-layers.sh || failed=1
  scripts/check-coroutines.sh || failed=1
  return "$failed"
}

stage install scripts/install-deps.sh
stage checks run_checks
stage build scripts/build.sh ci
stage includes scripts/check-includes.sh
stage ctest run_ctest
stage windows scripts/test-windows.sh
stage fuzz scripts/fuzz.sh ${QUORVEL_FUZZ_SECONDS:+"$QUORVEL_FUZZ_SECONDS"}
