#!/usr/bin/env bash
# Downloads the same files with quorp, curl, wget and limit.c (the least a client can do)
# from nginx (Content-Length), from a Node.js server (chunked, 16 KiB chunks) and, for
# 100 MiB and 1 GiB, from nginx over TLS, and for 100 MiB from the Node.js server over TLS;
# checks every saved file against its source and prints one table of wall time, CPU and
# peak memory.
#
#   bench/compare/run.sh [--quick] [--runs N] [--raw FILE]
#
# Sizes 1 KiB, 100 MiB, 1 GiB and 4 GiB (plain only). --quick: 1 KiB and 100 MiB only, fewer
# runs. --runs N: counted runs for every size (after one warm-up). --raw FILE: keep the raw figures of every run. Ports: QUORP_BENCH_PORT (nginx,
# default 18481), the next (Node.js), the one after (nginx over TLS) and the fourth (Node.js
# over TLS). QUORP_BENCH_BINARY: measure that quorp instead of building one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

quick=0
runs_override=""
raw_copy=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --runs) runs_override=${2:?--runs needs a number}; shift ;;
    --raw) raw_copy=${2:?--raw needs a file name}; shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "unknown argument: $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

KIB=1024
MIB=$((1024 * KIB))
GIB=$((1024 * MIB))
if [ "$quick" = 1 ]; then
  sizes=("$KIB" $((100 * MIB)))
  declare -A counted=([$KIB]=10 [$((100 * MIB))]=3)
else
  sizes=("$KIB" $((100 * MIB)) "$GIB" $((4 * GIB)))
  declare -A counted=([$KIB]=30 [$((100 * MIB))]=10 [$GIB]=5 [$((4 * GIB))]=2)
fi
if [ -n "$runs_override" ]; then
  [[ "$runs_override" =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a number of 1 or more" >&2; exit 2; }
  for s in "${sizes[@]}"; do counted[$s]=$runs_override; done
fi

nginx_port=${QUORP_BENCH_PORT:-18481}
node_port=$((nginx_port + 1))
tls_port=$((nginx_port + 2))  # nginx over TLS, for the https cases
tls_chunked_port=$((nginx_port + 3))  # Node.js over TLS, for the https-chunked case
if [ "$nginx_port" -lt 1024 ] || [ "$tls_chunked_port" -gt 32767 ]; then
  echo "QUORP_BENCH_PORT must leave four ports from 1024 to 32767" >&2
  exit 2
fi

# --- tools -------------------------------------------------------------------------------
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_cmd nginx || need+=(nginx)
have_cmd curl || need+=(curl)
have_cmd wget || need+=(wget)
have_cmd node || need+=(nodejs)
have_cmd python3 || need+=(python3)
have_cmd openssl || need+=(openssl)
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd cc || need+=(gcc)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q >/dev/null || true
  $sudo_cmd apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi
# nginx lives in /usr/sbin, which a plain user's PATH may lack.
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ -n "${QUORP_BENCH_BINARY:-}" ]; then
  quorp=$(cd "$(dirname "$QUORP_BENCH_BINARY")" && pwd)/$(basename "$QUORP_BENCH_BINARY")
  echo "Using $quorp"
else
  echo "Building quorp (Release) in build/bench"
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORP_TESTS=OFF >/dev/null
  cmake --build "$root/build/bench" --target quorp >/dev/null
  quorp="$root/build/bench/quorp"
fi

# --- work folder, on tmpfs when it has room for the sources and one saved copy -------------
total=0
for s in "${sizes[@]}"; do total=$((total + s)); done
need_bytes=$((total + ${sizes[-1]} + 256 * MIB))
shm_free=$(df -B1 --output=avail /dev/shm 2>/dev/null | tail -1 | tr -d ' ' || echo 0)
if [ -n "$shm_free" ] && [ "$shm_free" -gt "$need_bytes" ] 2>/dev/null; then
  work=$(mktemp -d /dev/shm/quorp-bench.XXXXXX)
else
  work=$(mktemp -d)
  echo "note: /dev/shm lacks room; files go to $work, so the disk may blur the figures"
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/files" "$work/out" "$work/nginx"
cc -O2 -o "$work/measure" "$here/measure.c"
# The floor beside the tools: what a bare client of the least work takes.
cc -O2 -o "$work/limit" "$here/limit.c" -lssl -lcrypto

name_of() {
  local s=$1
  if [ "$s" -ge "$GIB" ]; then echo "$((s / GIB))g.bin"
  elif [ "$s" -ge "$MIB" ]; then echo "$((s / MIB))m.bin"
  else echo "$((s / KIB))k.bin"; fi
}
echo "Making the files in $work"
for s in "${sizes[@]}"; do
  head -c "$s" /dev/urandom > "$work/files/$(name_of "$s")"
done

# --- servers -----------------------------------------------------------------------------
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for p in "$nginx_port" "$node_port" "$tls_port" "$tls_chunked_port"; do
  if port_busy "$p"; then
    echo "port $p is in use; choose others with QUORP_BENCH_PORT" >&2
    exit 1
  fi
done

# A throw-away authority and a certificate for localhost; the clients trust only it.
ca="$work/nginx/ca.pem"
(
  cd "$work/nginx"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
    -subj "/CN=quorp bench authority" -days 2
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
    -subj "/CN=localhost"
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }
sed -e "s|@WORK@|$work/nginx|g" -e "s|@ROOT@|$work/files|g" -e "s|@PORT@|$nginx_port|g" \
  -e "s|@TLS_PORT@|$tls_port|g" "$here/nginx.conf.in" > "$work/nginx/nginx.conf"
"$nginx_bin" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
pids+=($!)
node "$here/chunked_server.js" "$node_port" "$work/files" &
pids+=($!)
node "$here/chunked_server.js" "$tls_chunked_port" "$work/files" "$work/nginx/server.key" "$work/nginx/server.pem" &
pids+=($!)

probe="$work/files/$(name_of "$KIB")"
for base in "http://127.0.0.1:$nginx_port" "http://127.0.0.1:$node_port" "https://localhost:$tls_port" \
  "https://localhost:$tls_chunked_port"; do
  ready=0
  for _ in $(seq 100); do
    if curl -s --cacert "$ca" -o "$work/out/probe" "$base/$(name_of "$KIB")" && cmp -s "$work/out/probe" "$probe"; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if [ "$ready" = 0 ]; then
    echo "the server at $base did not come up" >&2
    cat "$work/nginx/error.log" >&2 2>/dev/null || true
    exit 1
  fi
done
rm -f "$work/out/probe"

# --- runs --------------------------------------------------------------------------------
raw="$work/raw.txt"
: > "$raw"
tools=(quorp curl wget limit)

run_tool() {  # tool url out result_file; each trusts the bench authority for https
  case "$1" in
    quorp) SSL_CERT_FILE="$ca" "$work/measure" "$4" "$quorp" -f "$3" "$2" ;;
    curl) "$work/measure" "$4" curl -s --cacert "$ca" -o "$3" "$2" ;;
    wget) "$work/measure" "$4" wget -q --ca-certificate="$ca" -O "$3" "$2" ;;
    limit) SSL_CERT_FILE="$ca" "$work/measure" "$4" "$work/limit" "$2" "$3" ;;
  esac
}

echo "Nproc $(nproc); runs after one warm-up: $(for s in "${sizes[@]}"; do printf '%s=%s ' "$(name_of "$s")" "${counted[$s]}"; done)"
for s in "${sizes[@]}"; do
  file=$(name_of "$s")
  framings=(plain chunked)
  [ "$s" -eq $((100 * MIB)) ] && framings+=(https https-chunked)
  [ "$s" -eq "$GIB" ] && framings+=(https)
  [ "$s" -gt "$GIB" ] && framings=(plain)  # with its Content-Length: the size alone is the point
  for framing in "${framings[@]}"; do
    case "$framing" in
      plain) url="http://127.0.0.1:$nginx_port/$file" ;;
      chunked) url="http://127.0.0.1:$node_port/$file" ;;
      https) url="https://localhost:$tls_port/$file" ;;
      https-chunked) url="https://localhost:$tls_chunked_port/$file" ;;
    esac
    printf '  %-12s %-14s' "$file" "$framing"
    for ((i = 0; i <= counted[$s]; i++)); do
      # Each run starts with another tool, so that none always follows the same one.
      for ((k = 0; k < ${#tools[@]}; k++)); do
        tool=${tools[$(((i + k) % ${#tools[@]}))]}
        out="$work/out/$tool.bin"
        rm -f "$out" "$work/one"
        if ! run_tool "$tool" "$url" "$out" "$work/one" </dev/null >/dev/null 2>"$work/stderr"; then
          echo; echo "$tool failed on $url:" >&2; cat "$work/stderr" >&2; exit 1
        fi
        if ! cmp -s "$out" "$work/files/$file"; then
          echo; echo "$tool saved a file that differs from $file ($url)" >&2; exit 1
        fi
        rm -f "$out"
        [ "$i" -gt 0 ] && echo "$s $framing $tool $(cut -d' ' -f1-4 "$work/one")" >> "$raw"
      done
      printf '.'
    done
    echo
  done
done

[ -n "$raw_copy" ] && cp "$raw" "$raw_copy"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr); every saved file matched its source"
echo
python3 "$here/report.py" "$raw"
