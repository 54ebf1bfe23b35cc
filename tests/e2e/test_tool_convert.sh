#!/usr/bin/env bash
# kepora-tool convert, line and level: lengths and formats of what they write,
# the levels they print for files of known amplitude, in-place conversion,
# and their exit status for files they cannot open or write and for wrong
# usage.
# Arguments: the attendant program (unused here), kepora-tool.
set -euo pipefail
tool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

expect_info() { # file, expected line
    local got
    got=$("$tool" info "$1") || fail "info $1 exited $?"
    [ "$got" = "$2" ] || fail "info $1: got '$got', want '$2'"
}

expect_status() { # status, command...
    local want=$1 rc err
    shift
    set +e
    err=$("$tool" "$@" 2>&1 >/dev/null)
    rc=$?
    set -e
    [ "$rc" -eq "$want" ] || fail "$*: exit $rc, want $want"
    [ "$(printf '%s\n' "$err" | grep -c '^kepora-tool')" -ge 1 ] || fail "$*: no message: '$err'"
}

# Sines of exact amplitude, written by Python's wave module (44-byte header).
python3 - "$dir" <<'EOF'
import math, struct, sys, wave
d = sys.argv[1]
def write(name, rate, channels, frames, amps):
    w = wave.open(f"{d}/{name}", "wb")
    w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
    data = bytearray()
    for i in range(frames):
        for a in amps:
            data += struct.pack("<h", round(a * math.sin(2 * math.pi * 1000 * i / rate)))
    w.writeframes(bytes(data))
    w.close()
write("m16.wav", 8000, 1, 4196, [8192])
write("s16.wav", 8000, 2, 2048, [16384, 0])
write("greeting.wav", 44100, 2, 44100, [12000, 12000])
EOF
sox -V1 -r 8000 -c 1 -n -e mu-law "$dir/mulaw.wav" synth 10000s sine 440

# line: 44100 frames at 44.1 kHz give (44100 / 215) * 39 + ((44100 mod 215) * 39) / 215.
"$tool" line "$dir/greeting.wav" "$dir/line.wav" >/dev/null
expect_info "$dir/line.wav" "format=M16 rate=8000 frames=7999"
[ "$(sox --i -s "$dir/line.wav")" = 7999 ] || fail "sox reads another length of line.wav"
# A 1000 Hz tone keeps its level through the telephone chain (within 1 dB).
rms=$(sox "$dir/line.wav" -n trim 0.1 0.8 stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
python3 -c "import math,sys; r=float(sys.argv[1]); d=20*math.log10(r/(12000/32768/math.sqrt(2))); sys.exit(0 if abs(d) < 1 else 1)" "$rms" ||
    fail "line.wav RMS amplitude $rms"

# convert, each step alone and all together.
"$tool" convert "$dir/m16.wav" "$dir/m8.wav" --format M8 >/dev/null
expect_info "$dir/m8.wav" "format=M8 rate=8000 frames=4196"
"$tool" convert --rate 16000 "$dir/m16.wav" "$dir/up.wav" >/dev/null
expect_info "$dir/up.wav" "format=M32 rate=16000 frames=8392"
"$tool" convert "$dir/s16.wav" "$dir/hp.wav" --highpass 350 >/dev/null
expect_info "$dir/hp.wav" "format=S32 rate=8000 frames=2048"
"$tool" convert "$dir/greeting.wav" "$dir/all.wav" --highpass 350 --rate 8000 --format M16 >/dev/null
cmp -s "$dir/all.wav" "$dir/line.wav" || fail "line differs from convert --highpass 350 --rate 8000 --format M16"
# Compressed input decodes to 16 bits before any step.
"$tool" convert "$dir/mulaw.wav" "$dir/mulaw8.wav" --format M8 >/dev/null
[ "$(sox --i -b "$dir/mulaw8.wav")" = 8 ] || fail "mulaw8.wav is not 8-bit"
# In place: the output replaces the input only once it is complete.
cp "$dir/m16.wav" "$dir/inplace.wav"
"$tool" convert "$dir/inplace.wav" "$dir/inplace.wav" --format S16 >/dev/null
expect_info "$dir/inplace.wav" "format=S16 rate=8000 frames=4196"

# level: a sine of amplitude 8192 peaks at 0 dB and reads 3 dB mean square;
# 16384 reads +6; silence -127; the last block counts its 100 valid frames.
got=$("$tool" level "$dir/m16.wav")
want=$'0 left=0 right=0 rms=3\n2048 left=0 right=0 rms=3\n4096 left=0 right=0 rms=3'
[ "$got" = "$want" ] || fail "level m16.wav: got '$got'"
got=$("$tool" level "$dir/s16.wav")
[ "$got" = "0 left=6 right=-127" ] || fail "level s16.wav: got '$got'"

# Files that cannot be opened or written, conversions that cannot be made.
printf 'not a wav file' >"$dir/bad.wav"
expect_status 1 convert "$dir/bad.wav" "$dir/x.wav"
expect_status 1 line "$dir/missing.wav" "$dir/x.wav"
expect_status 1 level "$dir/bad.wav"
expect_status 1 convert "$dir/m16.wav" "$dir/no/such/dir/x.wav" --format M8
cp "$dir/m8.wav" "$dir/keep.wav"
expect_status 1 convert "$dir/m16.wav" "$dir/keep.wav" --rate 1
cmp -s "$dir/m8.wav" "$dir/keep.wav" || fail "a failed conversion changed its output file"
[ -z "$(ls "$dir" | grep -F .tmp || true)" ] || fail "temporary files left behind"

# Wrong usage.
expect_status 2 convert "$dir/m16.wav"
expect_status 2 convert "$dir/m16.wav" "$dir/x.wav" --format M24
expect_status 2 convert "$dir/m16.wav" "$dir/x.wav" --rate 0
expect_status 2 convert "$dir/m16.wav" "$dir/x.wav" --rate 8k
expect_status 2 convert "$dir/m16.wav" "$dir/x.wav" --highpass
expect_status 2 convert "$dir/m16.wav" "$dir/x.wav" --gain 3
set +e
"$tool" line "$dir/m16.wav" >/dev/null 2>&1
rc1=$?
"$tool" level >/dev/null 2>&1
rc2=$?
set -e
[ $rc1 -eq 2 ] && [ $rc2 -eq 2 ] || fail "line/level usage: exit $rc1/$rc2, want 2"
echo "ok"
