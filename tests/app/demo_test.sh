#!/usr/bin/env bash
# demo_test.sh - the demo on a port that is taken, by a listener and by a socket only bound:
# it must say so, naming QUORP_DEMO_PORT, and end non-zero before it downloads anything.
# Usage: demo_test.sh SOURCE_DIR   (exit 77: skipped)
set -euo pipefail
source=${1:?source directory}
command -v python3 >/dev/null 2>&1 || { echo "SKIP: no python3 to hold a port"; exit 77; }

work=$(mktemp -d)
holder=""
cleanup() {
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for mode in listening bound; do
  # Holds a free port from 23000 up (no SO_REUSEADDR, as a plain server binds) until
  # killed; prints the port, then, when listening, every connection it is offered.
  python3 -u - "$mode" >"$work/holder.out" 2>&1 <<'PY' &
import socket, sys, time
s = None
for port in range(23000, 24000):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        break
    except OSError:
        s.close()
        s = None
if s is None:
    print("no free port")
    sys.exit(1)
if sys.argv[1] == "listening":
    s.listen(8)
print(port)
if sys.argv[1] == "listening":
    while True:
        s.accept()
        print("accepted a connection")
time.sleep(600)
PY
  holder=$!
  for _ in $(seq 100); do
    [ -s "$work/holder.out" ] && break
    sleep 0.05
  done
  port=$(head -n 1 "$work/holder.out")
  case $port in
    '' | *[!0-9]*) fail "$mode: no port held ($port)"; break ;;
  esac

  status=0
  QUORP_DEMO_PORT=$port timeout 60 bash "$source/scripts/demo.sh" >"$work/out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
    fail "$mode: the demo ended with $status on a taken port"
  fi
  grep -q "^Port $port on 127.0.0.1 is in use: set QUORP_DEMO_PORT to a free port" "$work/out" ||
    fail "$mode: no line says that port $port is in use: $(cat "$work/out")"
  if grep -q "Request\]\|Saved\|Connecting" "$work/out"; then
    fail "$mode: the demo downloaded: $(cat "$work/out")"
  fi
  if grep -q "accepted" "$work/holder.out"; then
    fail "$mode: the demo connected to the port's holder"
  fi
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=""
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the demo refuses both taken ports"
