#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each from its committed seeds
# (tests/fixtures/fuzz/<target>), sharing a bounded total time (default 120 s) between them: the
# desktop's text readers, and what the backend reads from strangers (its HTTP read loop from raw
# bytes, its JSON reader, its REST query language, storage's names and multipart bodies, the
# functions' and the offline-sync actions' bodies), and the scheduler's model (the sequence of
# requests, waits, ends, leaving clients and stops its steps are picked by). Each target has one share of the time, the read
# loop two: it opens a connection per input, and runs a few hundred inputs a second where the others
# run thousands. A crash, a hang (an input over 5 s), a sanitizer report or a broken invariant fails
# the run. An input that takes a second or more (QUORVEL_FUZZ_SLOW_SECONDS) does not, but is shown
# and kept in build/fuzz/artifacts: a parser of a stranger's bytes should take time in proportion
# to them, and a slow input is where it does not. Prints each target's run count.
set -euo pipefail
cd "$(dirname "$0")/.."
total="${1:-120}"
slow="${QUORVEL_FUZZ_SLOW_SECONDS:-1}"
artifacts=build/fuzz/artifacts
targets=(reference_ranges dot_env iso_date_time backup_manifest
  http_read_loop:2 outside_json rest_query storage_names storage_multipart function_bodies offline_sync_bodies
  scheduler_model)
shares=0
for entry in "${targets[@]}"; do
  [[ "$entry" == *:* ]] && shares=$(( shares + ${entry#*:} )) || shares=$(( shares + 1 ))
done
if [ ! -f build/fuzz/build.ninja ]; then
  cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz -- -j"${QUORVEL_FUZZ_JOBS:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for entry in "${targets[@]}"; do
  target="${entry%%:*}"
  share=1
  [[ "$entry" == *:* ]] && share="${entry#*:}"
  seconds=$(( total * share / shares ))
  [ "$seconds" -ge 1 ] || seconds=1
  mkdir -p "$work/$target" "$work/artifacts"
  cp tests/fixtures/fuzz/"$target"/* "$work/$target"/
  failed=0
  build/fuzz/tools/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=5 -report_slow_units="$slow" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" "$work/$target" \
    >"$work/$target.log" 2>&1 || failed=1
  # The inputs that were slow, whatever the end: each is kept with the time libFuzzer gave it.
  for unit in "$work/artifacts/$target"-slow-unit-*; do
    [ -e "$unit" ] || continue
    mkdir -p "$artifacts" && cp "$unit" "$artifacts/"
    echo "fuzz_$target: slow input kept in $artifacts/$(basename "$unit")"
  done
  sed -n 's/^Slowest unit: \([0-9]*\) s:.*/fuzz_'"$target"': the slowest input took \1 s/p' "$work/$target.log" | tail -n 1
  if [ "$failed" -ne 0 ]; then
    tail -n 40 "$work/$target.log"
    mkdir -p "$artifacts"
    cp "$work/artifacts/$target"-crash-* "$work/artifacts/$target"-timeout-* "$work/artifacts/$target"-oom-* \
      "$work/artifacts/$target"-leak-* "$artifacts/" 2>/dev/null || true
    echo "fuzz_$target: FAILED (inputs kept in $artifacts)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$target.log" | tail -n 1)
  echo "fuzz_$target: ${runs:-?} runs in ${seconds} s (${rate:-?} per second), no failure"
done
