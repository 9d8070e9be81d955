#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded time from its
# seed corpus. Any finding (a crash, a sanitizer report, a failed check, a leak, a time-out)
# fails the step; the input that caused it is kept in build/fuzz/findings/. "build" as the
# argument builds and runs nothing; QUORP_JOBS (default: the core count) sets the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${QUORP_FUZZ_SECONDS:-60}
build=build/fuzz

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORP_WERROR=ON >/dev/null
cmake --build "$build" -j "${QUORP_JOBS:-$(nproc)}"
[ "${1:-}" = build ] && exit 0

mkdir -p "$build/findings"
# The targets run side by side, each for the same seconds: the step takes one target's time.
targets=(header_fields url message certificate parser)
pids=()
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  work="$build/corpus/$target"
  mkdir -p "$work"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/${target}_fuzzer" -max_total_time="$seconds" -seed=1 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "$work" "fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$build/$target.log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "$target: ${runs:-?} executions (${rate:-?} a second), no finding"
  else
    echo "$target: FINDING (see $log)"
    grep -E "ERROR|check failed|SUMMARY|Test unit written" "$log" | head -n 20 || true
    status=1
  fi
done
exit "$status"
