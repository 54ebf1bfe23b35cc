#!/usr/bin/env bash
# Makes the set-up file: the stripped program, carrying the stripped desktop
# module in its section .kepora_desktop, followed by the twelve product files,
# the SHA-256 of all of those in hexadecimal (64 characters) and a table of
# the thirteen sizes (signed 32-bit little-endian) at the end.
#
# Usage: make_setup.sh OUTPUT PROGRAM MODULE FILE... (the twelve files in the
# order of the table: the manual, the three default greetings, the prompts)
set -euo pipefail
out=$1 program=$2 module=$3
shift 3
[ $# -eq 12 ] || { echo "make_setup: expected 12 product files, got $#" >&2; exit 1; }
work=$(mktemp -d "${out%/*}/.make-setup-XXXXXX")
trap 'rm -rf "$work"' EXIT

strip -o "$work/program" "$program"
strip --strip-unneeded -o "$work/module" "$module"
objcopy --add-section .kepora_desktop="$work/module" "$work/program" "$work/exe"

le32() { # one size as four little-endian bytes
    local v=$1
    printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
    printf "\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"
}
files=("$work/exe" "$@")
cat "${files[@]}" >"$work/setup"
sum=$(sha256sum "$work/setup")
printf '%s' "${sum:0:64}" >>"$work/setup"
for f in "${files[@]}"; do
    size=$(stat -c %s "$f")
    [ "$size" -lt 2147483648 ] || { echo "make_setup: $f is too large" >&2; exit 1; }
    le32 "$size" >>"$work/setup"
done
chmod 755 "$work/setup"
mv -f "$work/setup" "$out"
