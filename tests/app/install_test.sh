#!/usr/bin/env bash
# install_test.sh - installs a built tree into a temporary prefix, runs the installed binary
# and renders the installed manual page (compressed where gzip is, as Debian keeps them),
# which must come out without a single warning; the bash completion and the copyright file
# are there too.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [BINDIR [MANDIR]]   (exit 77: skipped)
set -euo pipefail

build=${1:?build directory}
source=${2:?source directory}
bindir=${3:-bin}
mandir=${4:-share/man}

for dir in "$bindir" "$mandir"; do
  case $dir in
    /*) echo "SKIP: install directory $dir is absolute, so no temporary prefix can hold it"; exit 77 ;;
  esac
done
missing=()
for tool in mandoc groff man gzip; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: cannot render the manual page without: ${missing[*]} (scripts/install-deps.sh installs them)"
  exit 77
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# DESTDIR would move the installation out of the prefix.
if ! env -u DESTDIR cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1; then
  cat "$prefix/install.log"
  echo "FAIL: cmake --install $build"
  exit 1
fi

binary="$prefix/$bindir/quorp"
page="$prefix/$mandir/man1/quorp.1.gz"

# The installed binary runs on its own: --help prints the usage first, then reports the
# missing URL; it does not pause, and the exit status is 0.
if [ ! -x "$binary" ]; then
  fail "no executable at $bindir/quorp"
else
  status=0
  timeout 20 "$binary" --help </dev/null >"$prefix/help.out" 2>"$prefix/help.err" || status=$?
  [ "$status" -eq 0 ] || fail "quorp --help exited with $status"
  [ "$(head -n 1 "$prefix/help.out")" = $'NAME\r' ] || fail "quorp --help does not start with NAME: $(head -c 60 "$prefix/help.out" | od -c | head -3)"
  grep -q $'^Error: No URL specified\.\r$' "$prefix/help.out" || fail "quorp --help without a URL does not report the missing URL"
  [ ! -s "$prefix/help.err" ] || fail "quorp --help wrote to standard error: $(cat "$prefix/help.err")"
fi

if [ ! -f "$page" ]; then
  fail "no manual page at $mandir/man1/quorp.1.gz"
else
  gzip -dc "$page" | cmp -s - "$source/man/quorp.1" || fail "the installed page differs from man/quorp.1"

  lint=$(mandoc -T lint -W warning "$page" 2>&1) || true
  [ -z "$lint" ] || fail "mandoc lint: $lint"

  warnings=$(gzip -dc "$page" | groff -ww -man -z 2>&1) || true
  [ -z "$warnings" ] || fail "groff: $warnings"

  # What "man quorp" shows once the prefix's manual directory is searched.
  found=$(MANPATH="$prefix/$mandir" man -w quorp 2>&1) || true
  [ "$found" = "$page" ] || fail "man does not find the page in the prefix: $found"

  rendered=$(MANPAGER=cat MANWIDTH=80 man --warnings -l "$page" 2>"$prefix/man.err") || fail "man -l failed"
  [ ! -s "$prefix/man.err" ] || fail "man -l: $(cat "$prefix/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION DIAGNOSTICS "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" <<<"$rendered" || fail "the rendered page has no $section section"
  done
fi

# The completion and the copyright file beside the manual pages' share directory.
share=$(dirname "$prefix/$mandir")
completion="$share/bash-completion/completions/quorp"
if [ ! -f "$completion" ]; then
  fail "no bash completion at ${completion#"$prefix"/}"
elif ! bash -c 'source "$1" && complete -p quorp' bash "$completion" >/dev/null 2>&1; then
  fail "the installed completion does not register itself for quorp"
fi
[ -s "$share/doc/quorp/copyright" ] || fail "no copyright file at ${share#"$prefix"/}/doc/quorp/copyright"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed, ran and rendered cleanly from $prefix"
