#!/usr/bin/env bash
# kepora-tool info: the line it prints for files made by sox, and its exit
# status for files it cannot open and for wrong usage.
# Arguments: the attendant program (unused here), kepora-tool.
set -euo pipefail
tool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

expect_line() { # file, expected line
    local got
    got=$("$tool" info "$1") || fail "info $1 exited $?"
    [ "$got" = "$2" ] || fail "info $1: got '$got', want '$2'"
}

sox -V1 -r 8000 -c 1 -n -b 16 -e signed-integer "$dir/m16.wav" synth 12345s sine 440
sox -V1 -r 44100 -c 2 -n -b 16 -e signed-integer "$dir/s16.wav" synth 1000s sine 440
sox -V1 -r 11025 -c 1 -n -b 8 -e unsigned-integer "$dir/m8.wav" synth 77s sine 440
sox -V1 -r 8000 -c 1 -n -e mu-law "$dir/mulaw.wav" synth 10000s sine 440
sox -V1 -r 8000 -c 1 -n -e gsm-full-rate "$dir/gsm.wav" synth 8000s sine 440

expect_line "$dir/m16.wav" "format=M16 rate=8000 frames=12345"
expect_line "$dir/s16.wav" "format=S16 rate=44100 frames=1000"
expect_line "$dir/m8.wav" "format=M8 rate=11025 frames=77"
# Compressed input: the estimate after opening, whole input blocks of 4096
# frames (µ-law: 4096 bytes; GSM: 12 blocks of 65 bytes, 25 blocks in this file).
expect_line "$dir/mulaw.wav" "format=M16 rate=8000 frames=8192"
expect_line "$dir/gsm.wav" "format=M16 rate=8000 frames=8192"

printf 'not a wav file' >"$dir/bad.wav"
for f in "$dir/bad.wav" "$dir/missing.wav"; do
    set +e
    err=$("$tool" info "$f" 2>&1 >/dev/null)
    rc=$?
    set -e
    [ $rc -eq 1 ] || fail "info $f: exit $rc, want 1"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "info $f: want one line on stderr, got '$err'"
done

for args in "" "a b"; do
    set +e
    # shellcheck disable=SC2086
    "$tool" info $args >/dev/null 2>&1
    rc=$?
    set -e
    [ $rc -eq 2 ] || fail "info '$args': exit $rc, want 2"
done
echo "ok"
