#!/usr/bin/env bash
# wine_child.sh QUORP_EXE LINUX_BINARY ARGS... - the Linux test programs' child runner puts
# this before the binary it runs (QUORP_CHILD_PREFIX): quorp.exe runs under Wine in its place,
# with the same arguments, directory, environment and standard streams. QUORP_WINE names
# the loader.
set -eu
exe=$1
shift 2
exec "$QUORP_WINE" "$exe" "$@"
