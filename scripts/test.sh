#!/usr/bin/env bash
# The test command: installs what is missing, builds under the sanitizers and
# runs every test (unit, fuzz corpora, GUI and end-to-end).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build-test}
KEPORA_SANITIZE=ON "$top/scripts/build.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
cd "$BUILD_DIR"
# Tests that run side by side claim their ports (tests/support/testports.h),
# so a failure is a failure: nothing is run twice.
ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 600 "$@"
