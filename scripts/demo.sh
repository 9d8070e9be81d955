#!/usr/bin/env bash
# Builds quorp and shows it at work: it downloads a file from a web server that this
# script starts on loopback, and the saved file is compared with the original.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=${QUORP_DEMO_PORT:-18080}

scripts/install-deps.sh demo >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORP_TESTS=OFF >/dev/null
cmake --build build/release >/dev/null

work=$(mktemp -d)
server_pid=""
# The demo's own status stays the script's: the killed server's status (143) is not it.
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

mkdir -p "$work/site/files" "$work/out"
printf 'Hello from the loopback server.\nThis file was saved by quorp.\n' > "$work/site/files/hello.txt"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

cd "$work/out"
"$root/build/release/quorp" "http://127.0.0.1:$port/files/hello.txt"
echo
if [ -f hello.txt ] && cmp -s hello.txt "$work/site/files/hello.txt"; then
  echo "Saved hello.txt, identical to the server's file:"
  cat hello.txt
else
  echo "No file was saved."
  exit 1
fi
