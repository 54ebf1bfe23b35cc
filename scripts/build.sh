#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build/) with Ninja.
# KEPORA_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer.
# Arguments name the targets to build (default: everything).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DKEPORA_SANITIZE="${KEPORA_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" ${1:+--target "$@"}
