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
# The end-to-end tests pick free ports by binding and closing; under a full
# parallel run another test can take one in between. A test that fails is run
# once more on its own, and both outcomes stay in the output.
ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 600 --repeat until-pass:2 "$@"
