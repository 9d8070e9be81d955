#!/usr/bin/env bash
# Installs with apt-get whatever the build, the tests and the demo need and the machine lacks.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd clang++ || need+=(clang)
have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_pkg libgmock-dev || need+=(libgmock-dev)
have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
have_pkg libssl-dev || need+=(libssl-dev)
have_cmd openssl || need+=(openssl)
have_cmd python3 || need+=(python3)
have_cmd node || need+=(nodejs)
have_cmd nginx || need+=(nginx-light)
have_cmd valgrind || need+=(valgrind)
have_cmd mandoc || need+=(mandoc)
have_cmd groff || need+=(groff-base)
have_cmd man || need+=(man-db)

if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # Packages such as nginx would start their service on install; the tests start their own.
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee "$policy" >/dev/null
    $sudo_cmd chmod +x "$policy"
  fi
  $sudo_cmd apt-get update -q || true
  # Install one at a time so that a package the mirror lacks does not stop the others.
  for p in "${need[@]}"; do
    $sudo_cmd apt-get install -y -q --no-install-recommends "$p" || echo "warning: could not install $p"
  done
  if [ -n "$policy" ]; then $sudo_cmd rm -f "$policy"; fi
fi
