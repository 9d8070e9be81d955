#!/usr/bin/env bash
# quorp.exe built with mingw-w64 and tested under Wine.
set -euo pipefail
exec "$(dirname "$0")/../windows.sh"
