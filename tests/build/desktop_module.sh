#!/usr/bin/env bash
# The desktop module loads into the program: every symbol it leaves undefined
# is defined by the program (which exports its core) or by a library the
# module or the program loads. A symbol missing would only show when a user
# starts the desktop (the loader refuses the module, the program runs
# headless).
# Usage: desktop_module.sh PROGRAM MODULE
set -euo pipefail
prog=$1
module=$2
defined() { nm -D --defined-only "$1" | awk '{print $3}' | sed 's/@.*//'; }
libs() { ldd "$1" | awk '/=>/ {print $3}'; }
have=$(mktemp)
trap 'rm -f "$have"' EXIT
{
    defined "$prog"
    for l in $(libs "$prog") $(libs "$module"); do defined "$l"; done
} | sort -u >"$have"
# Weak references (the run-time's optional hooks) may stay undefined.
missing=$(nm -D -u "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u |
    comm -23 - "$have")
if [ -n "$missing" ]; then
    echo "FAIL: the desktop module needs what neither the program nor a library defines:"
    c++filt <<<"$missing"
    exit 1
fi
echo "ok"
