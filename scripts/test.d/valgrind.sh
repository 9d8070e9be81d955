#!/usr/bin/env bash
# Runs the end-to-end cases with the binary under valgrind memcheck, and the in-process
# driver cases with the whole test program under it, from a build without sanitizers.
# Any memory error or leak fails the step. "build" as the argument builds and runs nothing.
# QUORP_JOBS (default: the core count) sets the build's jobs and the number of shards.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/valgrind
valgrind=$(command -v valgrind) || { echo "valgrind is not installed" >&2; exit 1; }
jobs=${QUORP_JOBS:-$(nproc)}
checks="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORP_SANITIZE=OFF -DQUORP_WERROR=ON \
  -DQUORP_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target quorp test_app
[ "${1:-}" = build ] && exit 0

# Every child run of the binary goes through valgrind (the runner reads QUORP_CHILD_PREFIX);
# a report makes the child exit with 1, which fails its test.
echo "-- the binary under valgrind, every end-to-end case"
# One shard a core: each case is mostly valgrind's own work.
in_process='DownloadRun.*:*Silence*:*HostileInProcess*:DualStack.*'
shards=$jobs
pids=()
for ((i = 0; i < shards; i++)); do
  QUORP_CHILD_PREFIX="$valgrind -q $checks" GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    timeout 600 "$build/test_app" --gtest_brief=1 --gtest_filter="-$in_process" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || { echo "valgrind: end-to-end cases failed" >&2; exit 1; }

echo "-- the in-process driver cases under valgrind"
timeout 300 "$valgrind" -q $checks "$build/test_app" --gtest_brief=1 \
  --gtest_filter="$in_process"

# The address-space limit case needs the binary without a checker, which this build has.
echo "-- the cases that need a binary without sanitizers"
timeout 300 "$build/test_app" --gtest_brief=1 --gtest_filter='SavingRun.BodyLargerThanTheAddressSpaceLimit'
