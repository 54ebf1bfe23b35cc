#!/usr/bin/env bash
# The run command: installs what is missing, builds what running needs (the
# program, kepora-tool, the prompts and greetings, the manual: not the tests
# and benchmarks), installs the program into
# its program directory ($XDG_DATA_HOME/kepora, default ~/.local/share/kepora)
# and starts the attendant there on its embedded default (one local line at
# sip:kepora@127.0.0.1:5062): with its window when a display can be reached,
# headless otherwise (or with --headless). Arguments go to the attendant.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build}
BUILD_TYPE=Release "$top/scripts/build.sh" orukepora kepora-tool assets manual
prog=${XDG_DATA_HOME:-$HOME/.local/share}/kepora
"$top/scripts/install.sh" "$BUILD_DIR" "$prog"
exec "$prog/orukepora" "$@"
