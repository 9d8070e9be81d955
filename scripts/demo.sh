#!/usr/bin/env bash
# Builds quorp and shows it at work: it downloads a file from a web server that this
# script starts on loopback, and the saved file is compared with the original.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=${QUORP_DEMO_PORT:-18080}

scripts/install-deps.sh demo >/dev/null

# A port that is taken would have the download go to whatever holds it.
in_use() {
  echo "Port $port on 127.0.0.1 is in use: set QUORP_DEMO_PORT to a free port (1 to 65535)." >&2
  exit 1
}
# The server binds as this does (SO_REUSEADDR), so this fails where the server would.
status=0
python3 - "$port" <<'PY' || status=$?
import errno, socket, sys
try:
    # Digits only: int() would take " 80" or "-1", and port 0 would be any free port.
    if not sys.argv[1].isascii() or not sys.argv[1].isdigit() or not 1 <= int(sys.argv[1]) <= 65535:
        raise ValueError
    port = int(sys.argv[1])
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
except (ValueError, OverflowError):
    print("QUORP_DEMO_PORT is no port number (1 to 65535): %s" % sys.argv[1], file=sys.stderr)
    sys.exit(2)
except OSError as e:
    if e.errno == errno.EADDRINUSE:
        sys.exit(1)
    print("Cannot use port %s: %s" % (sys.argv[1], e.strerror), file=sys.stderr)
    sys.exit(2)
PY
[ "$status" -ne 1 ] || in_use
[ "$status" -eq 0 ] || exit 1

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
# The server says "Serving HTTP on" once it holds the port; one that ends before has not.
python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q "^Serving HTTP on" "$work/server.log" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
    grep -q "Address already in use" "$work/server.log" && in_use
    echo "The web server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q "^Serving HTTP on" "$work/server.log" || { echo "The web server did not start within 10 s." >&2; exit 1; }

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
