#!/usr/bin/env bash
# Installs with apt-get what the machine lacks: with "demo", only what building quorp and
# running scripts/demo.sh need; without an argument, also everything the tests use (the
# Windows cross compiler and Wine included).
# Usage: scripts/install-deps.sh [demo]
set -euo pipefail
mode=${1:-all}
case $mode in
  demo | all) ;;
  *) echo "usage: $0 [demo]" >&2; exit 2 ;;
esac

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The build and the demo: a C++20 compiler, CMake, Ninja, OpenSSL's headers, Python.
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_pkg libssl-dev || need+=(libssl-dev)
have_cmd python3 || need+=(python3)

if [ "$mode" = all ]; then
  have_cmd make || need+=(make)
  have_cmd clang++ || need+=(clang)
  have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
  have_pkg libgtest-dev || need+=(libgtest-dev)
  have_pkg libgmock-dev || need+=(libgmock-dev)
  have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
  have_cmd openssl || need+=(openssl)
  have_cmd node || need+=(nodejs)
  have_cmd nginx || need+=(nginx-light)
  have_pkg apache2 || need+=(apache2)
  have_cmd tinyproxy || need+=(tinyproxy)  # the real proxy of the routing tests
  have_cmd valgrind || need+=(valgrind)
  have_cmd mandoc || need+=(mandoc)
  have_cmd groff || need+=(groff-base)
  have_cmd man || need+=(man-db)
  # The packages: the .deb's library dependencies, and a look into the Windows ZIP.
  have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
  have_cmd unzip || need+=(unzip)
  # The Windows build and its tests under Wine (scripts/windows.sh); libgnutls30 is what
  # Wine's Schannel runs on, only a recommendation of its package.
  for p in g++-mingw-w64-x86-64-posix wine64 wine libgnutls30 googletest; do have_pkg "$p" || need+=("$p"); done
fi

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
