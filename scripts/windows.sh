#!/usr/bin/env bash
# Builds quorp.exe for 64-bit Windows with mingw-w64 and tests it under Wine: the Windows
# unit test programs through CTest, then the end-to-end cases of the Linux test program with
# quorp.exe as its child. Installs the toolchain and Wine with apt-get when they are missing.
# "build" as the argument builds and runs nothing. QUORP_JOBS (default: the core count) sets
# the build's jobs and the number of shards. Exits non-zero on any failure.
set -euo pipefail
# Debian's Wine has no preloader to keep its fixed Windows addresses free. With address
# randomization the loader's C heap can lie on the page Wine maps at 0x7ffe0000, and the
# program then ends before its first line ("failed to map the shared user data"),
# about once in 2000 starts. Without randomization the layout is the same at every start.
if [ -z "${QUORP_FIXED_LAYOUT:-}" ]; then
  export QUORP_FIXED_LAYOUT=1
  exec setarch "$(uname -m)" -R "$0" "$@"
fi
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/windows
linux=${QUORP_LINUX_BUILD:-build/test}  # the Linux test program to borrow the cases from
jobs=${QUORP_JOBS:-$(nproc)}

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# libgnutls30 is what Wine's Schannel runs on, only a recommendation of its package.
for p in g++-mingw-w64-x86-64-posix wine64 wine libgnutls30 googletest; do have_pkg "$p" || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q || true
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${need[@]}"
fi

echo "-- build quorp.exe and the Windows test programs"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DQUORP_WERROR=ON -DQUORP_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
[ "${1:-}" = build ] && exit 0
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORP_WERROR=ON >/dev/null
fi
cmake --build "$linux" -j "$jobs" --target quorp test_app test_windows_e2e

# One Wine server for every run, started here and stopped by its id: without it each
# program would start and stop its own, about 2.7 s a time. It stays while the prefix's own
# Windows processes (services, devices, the desktop) run, and 5 s past the last of them; at
# the end wineboot -k ends those, the desktop follows by itself, then the server.
export WINEPREFIX="$root/$build/wineprefix" WINEDEBUG=-all
# No .NET or HTML engine in the prefix: making it then asks for no download.
export WINEDLLOVERRIDES="mscoree,mshtml="
export QUORP_WINE=/usr/lib/wine/wine64 QUORP_TRUST="$root/$build/trust_authority.exe"
export QUORP_HOLD="$root/$build/hold_file.exe"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -f -p5 &
server=$!
gone() {
  for ((i = 0; i < 100; i++)); do
    kill -0 "$server" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
stop() {
  timeout 60 "$QUORP_WINE" wineboot -k >/dev/null 2>&1 || true
  # Services still starting can outlive wineboot -k; the server then ends every process of
  # this prefix itself.
  gone || timeout 30 /usr/lib/wine/wineserver -k || true
  gone || kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop EXIT
timeout 120 "$QUORP_WINE" wineboot -i >/dev/null 2>&1

echo "-- the Windows unit tests under Wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# Every case of the Linux test program, so that new end-to-end cases come along; those that
# run the binary as a child get quorp.exe in its place (the in-process ones test the Linux
# code again, which costs little). Skipped, each for a difference of Wine from Windows:
# - ResetBeforeAnyByte, ResetBeforeTheLength, ResetInAChunk: under Wine a reset that arrives
#   before recv is called reads as an orderly close (Windows: 10054, as on Linux).
# - WriteFails: /dev/full exists only through Wine's mapping of the Linux file system, where
#   a short write flushed at fclose reports success.
# - FifoWithoutReaderIsNotWaitedFor: a Linux FIFO, which Windows has not, reached through
#   Wine's mapping of the Linux file system.
# - InterruptedDownload: a Windows program has no POSIX signals; Wine turns SIGINT into a
#   Ctrl+C event and the program ends with an exit status, not by the signal.
# - ReadOnlyDirectory: run as root, the case starts its child as nobody, and Wine runs only
#   for the owner of its prefix.
# - ProgressOnTerminal, ControlBytes...AreShownOnATerminal: a pseudo-terminal is no Windows
#   console; Wine draws its own console on it (in-process as well).
# - UnderAFileSizeLimitKeepsTheOldFile, FileSizeLimitDuringAResume: Windows has no file size
#   limit. Wine writes through to Linux under the case's RLIMIT_FSIZE, where a write that crosses the limit comes back
#   short but one that starts on it ends the process with SIGXFSZ, as the blocks happen to
#   fall (with 64 KiB blocks under a 1 MiB limit, mostly the latter).
# - StandardOutput: a private mount namespace with its own /dev and a child as nobody, for
#   /dev/stdout, which Windows has not (and Wine runs only for the owner of its prefix).
# - LinkOfTheName, ReplacedFileKeepsItsModeAndOwner: POSIX links, modes and owners, which a
#   Windows program does not see through Wine's mapping of the Linux file system.
# - Validator*, ControlBytesInAStoredETag: the validator is kept in a Linux extended
#   attribute, which the Windows build does not read or write (it sends no If-Range).
# - PlantedPart: POSIX owners and modes of a part, as for LinkOfTheName.
# - ControlBytesInAHost.EncodedControlsInTheResolvingLine: a pseudo-terminal, as above.
echo "-- the end-to-end cases with quorp.exe under Wine"
skips='Bodies/*:*ResetBeforeAnyByte:*ResetBeforeTheLength:*ResetInAChunk:*WriteFails'
skips+=':Cases/ReadOnlyDirectory.*'
skips+=':*FifoWithoutReaderIsNotWaitedFor:Signals/InterruptedDownload.*'
skips+=':Cases/ControlBytes.AreShownOnATerminal/*:ControlBytesInAHost.AreShownOnATerminal'
skips+=':*FailedWrite.UnderAFileSizeLimitKeepsTheOldFile/*:SavingRun.FileSizeLimitDuringAResume'
skips+=':Cases/StandardOutput.*:Cases/LinkOfTheName.*:*ReplacedFileKeepsItsModeAndOwner'
skips+=':Cases/Resume.*/Validator*:PartFile.ValidatorOfACutBodyGoesBackAsIfRange'
skips+=':ControlBytesInAStoredETag.*:Cases/PlantedPart.*:ControlBytesInAHost.EncodedControlsInTheResolvingLine'
shards=$jobs
pids=()
logs=()
child="$root/tests/windows/wine_child.sh $root/$build/quorp.exe"
for ((i = 0; i < shards; i++)); do
  logs+=("$root/$build/e2e-shard-$i.log")
  QUORP_CHILD_PREFIX="$child" GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    timeout 900 "$linux/test_app" --gtest_brief=1 --gtest_filter="-$skips" >"${logs[$i]}" 2>&1 &
  pids+=($!)
done
# The Windows step's own cases (names, temporaries, the TLS close, trust, refusals, long
# paths): first with the Linux binary, whose words are the reference, then with quorp.exe.
logs+=("$root/$build/e2e-windows.log")
{
  echo "with the Linux binary:"
  timeout 300 "$linux/test_windows_e2e" --gtest_brief=1 &&
    echo "with quorp.exe:" &&
    QUORP_CHILD_PREFIX="$child" timeout 600 "$linux/test_windows_e2e" --gtest_brief=1
} >"${logs[-1]}" 2>&1 &
pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
cat "${logs[@]}"
if [ "$failed" -ne 0 ]; then
  echo "windows: end-to-end cases failed under Wine" >&2
  exit 1
fi
