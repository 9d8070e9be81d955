#!/usr/bin/env bash
# Runs the end-to-end cases with the binary under valgrind memcheck, and the in-process
# driver cases with the whole test program under it, from a build without sanitizers.
# Any memory error or leak fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/valgrind
valgrind=$(command -v valgrind) || { echo "valgrind is not installed" >&2; exit 1; }
checks="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORP_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target quorp test_app

# Every child run of the binary goes through valgrind (the runner reads QUORP_CHILD_PREFIX);
# a report makes the child exit with 1, which fails its test.
echo "-- the binary under valgrind, every end-to-end case"
in_process='DownloadRun.*:*Silence*:*HostileInProcess*'
QUORP_CHILD_PREFIX="$valgrind -q $checks" timeout 600 "$build/test_app" --gtest_brief=1 \
  --gtest_filter="-$in_process"

echo "-- the in-process driver cases under valgrind"
timeout 300 "$valgrind" -q $checks "$build/test_app" --gtest_brief=1 \
  --gtest_filter="$in_process"
