#!/usr/bin/env bash
# Makes the Debian package: installs what is missing, builds what the package
# holds (the program, its desktop module, kepora-tool, prompts, greetings,
# manual, icon; not the tests and benchmarks) optimised into BUILD_DIR
# (default build-deb/) and runs cpack there. Prints the package's path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build=${BUILD_DIR:-$top/build-deb}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEPORA_SANITIZE=OFF \
    -DKEPORA_TESTS=OFF -DKEPORA_BENCH=OFF >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
(cd "$build" && cpack -G DEB >&2)
ls "$build"/kepora_*.deb
