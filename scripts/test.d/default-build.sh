#!/usr/bin/env bash
# Builds the default configuration as a newcomer types it, with no options at all, once with
# g++ and once with clang++; then once more as on a machine without GoogleTest. A failed
# configure or build, or a single compiler warning, fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QUORP_JOBS:-$(nproc)}  # the builds' jobs
status=0

# build DIR LOG [cmake arguments...]: a configure from scratch and a build, logged together.
build() {
  local dir=$1 log=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$(dirname "$log")"
  cmake -S . -B "$dir" "$@" >"$log" 2>&1 && cmake --build "$dir" -j "$jobs" >>"$log" 2>&1
}

check() {
  local name=$1 dir=$2 log=$3
  if grep -q "warning:" "$log"; then
    echo "$name: warnings (see $log)"
    grep -A3 "warning:" "$log" | head -n 20
    status=1
  elif [ "$("$dir/quorp" --help | sed -n 1p)" != $'NAME\r' ]; then
    echo "$name: the built quorp does not print its usage"
    status=1
  else
    echo "$name: built without a warning"
  fi
}

for compiler in g++ clang++; do
  dir=build/default-$compiler
  log=build/default-logs/$compiler.log
  if CXX=$compiler build "$dir" "$log"; then
    check "$compiler" "$dir" "$log"
  else
    echo "$compiler: the default build FAILED (see $log)"
    tail -n 30 "$log"
    status=1
  fi
done

# Without GoogleTest the configure says so in one line and builds quorp alone.
dir=build/default-no-gtest
log=build/default-logs/no-gtest.log
if build "$dir" "$log" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
  check "without GoogleTest" "$dir" "$log"
  if ! grep -q "GoogleTest not found: building quorp without its tests" "$log"; then
    echo "without GoogleTest: the configure does not say that the tests are left out"
    status=1
  fi
  if ls "$dir"/test_* >/dev/null 2>&1; then
    echo "without GoogleTest: test programs were built"
    status=1
  fi
else
  echo "without GoogleTest: the build FAILED (see $log)"
  tail -n 30 "$log"
  status=1
fi
exit "$status"
