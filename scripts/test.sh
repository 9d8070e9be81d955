#!/usr/bin/env bash
# Sets up a fresh machine, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test: the unit and end-to-end tests, then the steps in scripts/test.d. Steps
# that do not need each other run side by side; each one's output is printed whole when it
# ends, with its time. Exits non-zero on any failure.
#
# The cores are shared so that no timed case starves: the sanitizer build, which the tests
# wait for, and the tests run at normal priority, beside the other builds at a lower one
# and the fuzzers; valgrind and Wine, with a shard a core, come after the timed tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
export QUORP_JOBS=$jobs  # the steps' shards, and their build jobs where not set below
# Compile jobs: one a core for the sanitizer build, half that for each of the two builds at
# a lower priority beside it, and no more in all than the free memory holds (a compile of
# the largest test file with sanitizers takes most of 1 GiB, the others 400 MiB or less).
memory=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
budget=$((memory / 400))
first=$((budget < jobs ? budget : jobs))
first=$((first < 2 ? 2 : first))
half=$(((jobs + 1) / 2))
rest=$(((budget - first) / 2))
half=$((rest < half ? rest : half))
half=$((half < 1 ? 1 : half))
logs=$root/build/test-logs
begin=$SECONDS
echo "== $jobs cores, $memory MiB of free memory: $first compile jobs for the sanitizer build, $half for each other"

scripts/install-deps.sh
mkdir -p "$logs"
rm -f "$logs"/*

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step() { bash "$root/scripts/test.d/$1.sh" "${@:2}"; }

declare -A pids
failed=()
# start [--nice N] NAME COMMAND...: runs the command in the background, its output in
# $logs/NAME.log; with --nice at that lower priority, so that it takes what others leave.
start() {
  local nice=0
  if [ "$1" = --nice ]; then
    nice=$2
    shift 2
  fi
  local name=$1
  shift
  (
    [ "$nice" -eq 0 ] || renice -n "$nice" -p "$BASHPID" >/dev/null
    at=$SECONDS
    status=0
    "$@" >"$logs/$name.log" 2>&1 || status=$?
    # The processor time of everything it ran, from the shell's own account (a builtin in
    # this shell: in a pipe it would count only that pipe's subshell).
    times >"$logs/$name.times"
    cpu=$(tail -n 1 "$logs/$name.times" | awk '{ t = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%.0f", t }')
    echo "$((SECONDS - at)) s, $cpu s of processor time" >"$logs/$name.time"
    exit "$status"
  ) &
  pids[$name]=$!
}
# finish NAME: waits for it and prints its output; false when it failed.
finish() {
  local name=$1 status=0
  wait "${pids[$name]}" || status=$?
  unset "pids[$name]"
  if [ "$status" -eq 0 ]; then
    echo "== $name ($(cat "$logs/$name.time"))"
  else
    echo "== $name (FAILED, $(cat "$logs/$name.time"))"
    failed+=("$name")
  fi
  cat "$logs/$name.log"
  return "$status"
}
# run NAME COMMAND...: the same in the foreground.
run() {
  start "$@"
  finish "$1"
}
# Ends with the verdict once everything started has ended.
conclude() {
  for name in "${!pids[@]}"; do finish "$name" || true; done
  echo "== $(((SECONDS - begin) / 60)) min $(((SECONDS - begin) % 60)) s on $jobs cores"
  if [ ${#failed[@]} -gt 0 ]; then
    echo "== FAILED: ${failed[*]}"
    exit 1
  fi
  echo "== all tests passed"
  exit 0
}

sanitizer_build() {
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORP_SANITIZE=ON -DQUORP_WERROR=ON \
    -DQUORP_TESTS=ON >/dev/null &&
    cmake --build build/test -j "$first"
}
# The builds of the later steps, one after another. With the default builds (a step of
# their own) they take half the cores' worth of jobs each: memory for three builds at once.
other_builds() {
  local status=0
  QUORP_JOBS=$half step fuzz build || status=$?
  echo "$status" >"$logs/fuzz.built"
  [ "$status" -eq 0 ] && QUORP_JOBS=$half step valgrind build && QUORP_JOBS=$half step windows build
}
# The fuzzers once their build above is done (a second build in the same tree would race it).
fuzz() {
  while [ ! -s "$logs/fuzz.built" ]; do sleep 1; done
  [ "$(cat "$logs/fuzz.built")" -eq 0 ] || { echo "the fuzz targets were not built (see other-builds)"; return 1; }
  step fuzz
}

start build sanitizer_build
start --nice 5 other-builds other_builds
start --nice 15 default-build env QUORP_JOBS="$half" bash scripts/test.d/default-build.sh

finish build || conclude
# The fuzzers take three cores for their minute beside the tests, which leave most idle.
start fuzz fuzz
run tests ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300 || true
run dual-stack-hosts step dual-stack-hosts || true

finish other-builds || conclude
# The two checker steps side by side, each with a shard a core: their cases wait on their
# checker, not on time limits.
start valgrind step valgrind
start windows step windows
finish valgrind || true
finish windows || true
# A step added to scripts/test.d without a place above runs last.
for file in scripts/test.d/*.sh; do
  name=$(basename "$file" .sh)
  case $name in
    default-build | dual-stack-hosts | fuzz | valgrind | windows) ;;
    *) run "$name" step "$name" || true ;;
  esac
done
conclude
