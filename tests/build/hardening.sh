#!/usr/bin/env bash
# Checks that each program named was built hardened (cmake/hardening.cmake):
#   - a position-independent executable (ELF type DYN, FLAGS_1 PIE; a shared
#     object named *.so: ELF type DYN)
#   - relocations resolved at start and then read-only: a GNU_RELRO segment
#     and BIND_NOW (FLAGS BIND_NOW or FLAGS_1 NOW)
#   - stack-protector code: the program imports __stack_chk_fail
#   - with --fortify: checked libc calls (it imports some __*_chk)
# and that each object named after --cet-objects carries the x86 CET property
# (IBT and SHSTK, -fcf-protection). The objects are checked rather than the
# programs: the linker keeps the property only when every input has it, and
# the C library's start files of some systems (Debian 12) have none.
# Stack-clash protection leaves no mark to check.
# Usage: hardening.sh [--fortify] PROGRAM... [--cet-objects OBJECT...]
set -uo pipefail
fortify=0
if [ "${1:-}" = --fortify ]; then
    fortify=1
    shift
fi
programs=()
objects=()
while [ $# -gt 0 ] && [ "$1" != --cet-objects ]; do
    programs+=("$1")
    shift
done
[ $# -gt 0 ] && shift && objects=("$@")
[ ${#programs[@]} -gt 0 ] || { echo "usage: $0 [--fortify] PROGRAM... [--cet-objects OBJECT...]" >&2; exit 2; }
command -v readelf >/dev/null || { echo "readelf not found (binutils)" >&2; exit 2; }

failed=0
bad=0
fail() {
    echo "FAIL $1: $2"
    failed=1
    bad=1
}
for p in "${programs[@]}"; do
    bad=0
    [ -f "$p" ] || { fail "$p" "no such file"; continue; }
    header=$(readelf -h -W "$p") || { fail "$p" "not an ELF file"; continue; }
    dynamic=$(readelf -d -W "$p")
    segments=$(readelf -l -W "$p")
    symbols=$(readelf --dyn-syms -W "$p")
    grep -qE 'Type:[[:space:]]+DYN' <<<"$header" || fail "$p" "not position-independent (ELF type)"
    # A shared object (*.so, a module the program loads) is position-independent
    # by nature; only executables carry PIE.
    if [[ "$p" != *.so ]]; then
        grep -E '\(FLAGS_1\)' <<<"$dynamic" | grep -qw PIE || fail "$p" "no PIE in FLAGS_1"
    fi
    grep -qw GNU_RELRO <<<"$segments" || fail "$p" "no GNU_RELRO segment (-z relro)"
    if ! grep -E '\(FLAGS\)' <<<"$dynamic" | grep -qw BIND_NOW &&
        ! grep -E '\(FLAGS_1\)' <<<"$dynamic" | grep -qw NOW; then
        fail "$p" "no BIND_NOW (-z now)"
    fi
    grep -qw '__stack_chk_fail' <<<"$symbols" || fail "$p" "no __stack_chk_fail (stack protector)"
    if [ "$fortify" = 1 ] && ! grep -qE '__[a-z_]+_chk(@|$|[[:space:]])' <<<"$symbols"; then
        fail "$p" "no checked __*_chk call (_FORTIFY_SOURCE)"
    fi
    [ "$bad" = 0 ] && echo "ok   $p"
done
for o in "${objects[@]}"; do
    features=$(readelf -n -W "$o" 2>/dev/null | grep 'x86 feature')
    if grep -qw IBT <<<"$features" && grep -qw SHSTK <<<"$features"; then
        echo "ok   $o"
    else
        fail "$o" "no x86 IBT and SHSTK property (-fcf-protection)"
    fi
done
exit "$failed"
