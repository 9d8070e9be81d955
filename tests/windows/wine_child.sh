#!/usr/bin/env bash
# wine_child.sh QUORP_EXE LINUX_BINARY ARGS... - the Linux test programs' child runner puts
# this before the binary it runs (QUORP_CHILD_PREFIX): quorp.exe runs under Wine in its place,
# with the same arguments, directory and standard streams. When the test trusts an authority
# through SSL_CERT_FILE, that authority goes into the Windows store first, where the Windows
# build looks for it. QUORP_WINE and QUORP_TRUST name the loader and trust_authority.exe.
set -eu
exe=$1
shift 2
if [ -n "${SSL_CERT_FILE:-}" ]; then
  "$QUORP_WINE" "$QUORP_TRUST" "$SSL_CERT_FILE" >&2 || {
    echo "wine_child.sh: trust_authority.exe failed ($?); quorp.exe was not run" >&2
    exit 1
  }
fi
exec "$QUORP_WINE" "$exe" "$@"
