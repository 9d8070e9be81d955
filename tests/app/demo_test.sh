#!/usr/bin/env bash
# demo_test.sh - the demo on a port that is taken, by a listener and by a socket only bound:
# it must say so, naming QUORP_DEMO_PORT and the ports it takes, and end non-zero before it
# downloads anything; and so for a QUORP_DEMO_PORT that is no port.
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
  # A file of its own: the shell truncates it only once the background job has started, and
  # the loop below must not read the last holder's port from it meanwhile.
  held=$work/holder-$mode.out
  python3 -u - "$mode" >"$held" 2>&1 <<'PY' &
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
    [ -s "$held" ] && break
    sleep 0.05
  done
  port=$(head -n 1 "$held")
  case $port in
    '' | *[!0-9]*) fail "$mode: no port held ($port)"; break ;;
  esac

  status=0
  QUORP_DEMO_PORT=$port timeout 60 bash "$source/scripts/demo.sh" >"$work/out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
    fail "$mode: the demo ended with $status on a taken port"
  fi
  grep -qx "Port $port on 127.0.0.1 is in use: set QUORP_DEMO_PORT to a free port (1 to 65535)." "$work/out" ||
    fail "$mode: no line says that port $port is in use: $(cat "$work/out")"
  if grep -q "Request\]\|Saved\|Connecting" "$work/out"; then
    fail "$mode: the demo downloaded: $(cat "$work/out")"
  fi
  if grep -q "accepted" "$held"; then
    fail "$mode: the demo connected to the port's holder"
  fi
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=""
done

# Port 0 would be any free port; the others are no ports at all.
for value in 0 65536 -1 " 80" 8x 99999999999999999999; do
  status=0
  QUORP_DEMO_PORT=$value timeout 60 bash "$source/scripts/demo.sh" >"$work/out" 2>&1 || status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "'$value': the demo ended with $status"
  grep -qxF "QUORP_DEMO_PORT is no port number (1 to 65535): $value" "$work/out" ||
    fail "'$value': no line says it is no port number: $(cat "$work/out")"
  if grep -q "Request\]\|Saved\|Connecting" "$work/out"; then
    fail "'$value': the demo downloaded: $(cat "$work/out")"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the demo refuses both taken ports and values that are no ports"
