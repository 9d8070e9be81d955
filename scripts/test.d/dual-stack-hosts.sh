#!/usr/bin/env bash
# Runs the test programs that resolve names (those of src/net and src/app; the text and
# http tests never do) once more as on a machine whose /etc/hosts lists "::1 localhost"
# before 127.0.0.1 (Debian's default), so that no test depends on this machine's localhost
# being IPv4 only. The hosts file is replaced in a private mount namespace; where one cannot
# be made (not root, no unshare), the step is skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/test
[ -x "$build/test_app" ] || { echo "no $build/test_app: run the sanitizer build first" >&2; exit 1; }
if ! unshare -m true 2>/dev/null; then
  echo "skipped: no private mount namespace here (needs root and unshare)"
  exit 0
fi
hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
printf '::1\tlocalhost ip6-localhost ip6-loopback\n127.0.0.1\tlocalhost\n' >"$hosts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every [::1] attempt against a server on 127.0.0.1 is refused at once; a server that
# listens on [::1] (the IPv6 cases) is reached there.
HOSTS="$hosts" BUILD="$build" JOBS="${QUORP_JOBS:-$(nproc)}" timeout 600 unshare -m sh -c '
  mount --bind "$HOSTS" /etc/hosts &&
  getent ahostsv6 localhost >/dev/null &&
  ctest --test-dir "$BUILD" -L "^(net|app)\$" -j "$JOBS" --timeout 300 --output-on-failure'
