#!/usr/bin/env bash
# The run command: installs what is missing, builds, installs the program into
# its program directory and starts the attendant there on its embedded
# default (one local line at sip:kepora@127.0.0.1:5060).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build}
BUILD_TYPE=Release "$top/scripts/build.sh"
exec "$BUILD_DIR/orukepora" "$@"
