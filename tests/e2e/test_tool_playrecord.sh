#!/usr/bin/env bash
# kepora-tool play and record on the file backend (a WAV file stands for the
# sound card): what reaches the device, where a recording starts and ends,
# Ctrl-C finishing the file, and the messages where no device exists.
# Arguments: the attendant program (unused here), kepora-tool.
set -euo pipefail
tool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

expect_exit() { # status, stderr pattern, command...
    local want=$1 pattern=$2 rc err
    shift 2
    set +e
    err=$("$@" 2>&1 >/dev/null)
    rc=$?
    set -e
    [ "$rc" -eq "$want" ] || fail "$*: exit $rc, want $want ($err)"
    [[ "$err" == *"$pattern"* ]] || fail "$*: stderr '$err' lacks '$pattern'"
}

# Playing: 0.5 s at 8000 Hz is five whole buffers, played as they are.
sox -V1 -r 8000 -c 1 -n -b 16 -e signed-integer "$dir/tone.wav" synth 4000s sine 440 vol 0.5
KEPORA_WAVE_OUT="$dir/played.wav" "$tool" play "$dir/tone.wav" >/dev/null ||
    fail "play exited $?"
sox -V1 "$dir/tone.wav" -t raw "$dir/tone.raw"
sox -V1 "$dir/played.wav" -t raw "$dir/played.raw"
cmp -s "$dir/tone.raw" "$dir/played.raw" || fail "played audio differs from the file"

# Recording: 0.3 s silence, 0.5 s tone, 1.5 s silence; stopped after 0.4 s of
# recording: the pre-roll buffer, then loud buffers until 0.4 s is passed.
sox -V1 -r 8000 -c 1 -n -b 16 -e signed-integer "$dir/quiet.wav" trim 0 2400s
sox -V1 -r 8000 -c 1 -n -b 16 -e signed-integer "$dir/long.wav" trim 0 12000s
sox -V1 "$dir/quiet.wav" "$dir/tone.wav" "$dir/long.wav" "$dir/input.wav"
KEPORA_WAVE_IN="$dir/input.wav" "$tool" record "$dir/rec.wav" --seconds 0.4 >/dev/null ||
    fail "record exited $?"
frames=$(soxi -s "$dir/rec.wav")
[ "$frames" -eq 4000 ] || fail "recorded $frames frames, want 4000"
[ "$(soxi -r "$dir/rec.wav")" -eq 8000 ] || fail "recording is not 8000 Hz"

# A file that cannot take the recording (a size limit standing for a full
# disk: the 46-byte header fits, the frames do not): an error, not "saved".
set +e
out=$( (trap '' XFSZ; ulimit -f 4; KEPORA_WAVE_IN="$dir/input.wav" \
    exec "$tool" record "$dir/full.wav" --seconds 0.4) 2>&1)
rc=$?
set -e
[ $rc -eq 1 ] || fail "record into a full file exited $rc ($out)"
[[ "$out" == *"writing $dir/full.wav failed"* ]] || fail "record into a full file said: $out"
[[ "$out" != *saved* ]] || fail "record into a full file said saved: $out"

# Ctrl-C while waiting for sound: the file is finished, header only.
set +e
KEPORA_WAVE_IN="$dir/long.wav" timeout --preserve-status -s INT 1 \
    "$tool" record "$dir/none.wav" >/dev/null 2>&1
rc=$?
set -e
[ $rc -eq 0 ] || fail "record stopped by Ctrl-C exited $rc"
[ "$(stat -c %s "$dir/none.wav")" -eq 46 ] || fail "silence left more than the 46-byte header"

# No device, no file, wrong usage.
expect_exit 1 "no sound output device" env KEPORA_WAVE=none "$tool" play "$dir/tone.wav"
expect_exit 1 "no sound input device" env KEPORA_WAVE=none "$tool" record "$dir/x.wav"
[ ! -e "$dir/x.wav" ] || fail "record without a device created its file"
expect_exit 1 "no output device 4" env KEPORA_WAVE_OUT="$dir/p.wav" "$tool" play "$dir/tone.wav" --device 4
expect_exit 1 "cannot open" env KEPORA_WAVE_OUT="$dir/p.wav" "$tool" play "$dir/missing.wav"
expect_exit 2 "which file" "$tool" play
expect_exit 2 "--seconds" "$tool" record "$dir/x.wav" --seconds -3
echo "ok"
