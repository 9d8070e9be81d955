#!/usr/bin/env bash
# quorp.exe built with mingw-w64 and tested under Wine ("build": only built).
set -euo pipefail
exec "$(dirname "$0")/../windows.sh" "$@"
