#!/usr/bin/env bash
# kepora-tool play and record on the sound card backend (PortAudio over ALSA),
# against a PulseAudio server of the test's own with a null sink: what play
# sends reaches the sink's monitor, and record takes what is played into the
# sink. A sound server starts late and keeps its own pace, so only what was
# heard is checked, never how long it took.
# Arguments: the attendant program (unused here), kepora-tool.
set -euo pipefail
tool=$2
dir=$(mktemp -d)
chmod 700 "$dir"
server=""
capture=""
cleanup() {
    [ -n "$capture" ] && kill "$capture" 2>/dev/null || true
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    [ -n "$server" ] && wait "$server" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$dir/server.log" ] && tail -20 "$dir/server.log" >&2
    exit 1
}

# The server and every client find each other through this folder only.
export HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config"
unset PULSE_SERVER
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=kepora" \
    --log-target=stderr >"$dir/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$server" 2>/dev/null || fail "pulseaudio did not start"
    sleep 0.1
done
pactl info >/dev/null 2>&1 || fail "pulseaudio does not answer"

# RMS and length in seconds of a file, after trimming the silence at both ends.
trimmed() { # file -> "seconds rms"
    sox -V1 "$1" "$dir/trim.wav" silence 1 0.01 1% reverse silence 1 0.01 1% reverse
    echo "$(soxi -D "$dir/trim.wav") $(sox "$dir/trim.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')"
}
between() { # value low high
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'
}

# Playing: a 1 s tone at half scale is heard on the sink's monitor, whole.
sox -V1 -r 8000 -c 1 -n -b 16 -e signed-integer "$dir/tone.wav" synth 1 sine 1000 vol 0.5
parec -d kepora.monitor --format=s16le --rate=8000 --channels=1 >"$dir/heard.raw" &
capture=$!
sleep 0.5
out=$(timeout 60 "$tool" play "$dir/tone.wav") || fail "play exited $?"
[[ "$out" == *"playing"* ]] || fail "play said '$out'"
sleep 0.5
kill "$capture"
wait "$capture" 2>/dev/null || true
capture=""
sox -V1 -t raw -r 8000 -e signed-integer -b 16 -c 1 "$dir/heard.raw" "$dir/heard.wav"
read -r secs rms <<<"$(trimmed "$dir/heard.wav")"
between "$secs" 0.9 1.1 || fail "heard ${secs} s of the 1 s tone"
between "$rms" 0.3 0.42 || fail "heard the tone at RMS $rms, want about 0.354"

# Recording: the tone played into the sink starts the recording (at 8000 Hz
# mono, with the 0.1 s before it), which ends 0.5 s later.
(sleep 1 && paplay -d kepora "$dir/tone.wav") &
player=$!
timeout 60 "$tool" record "$dir/rec.wav" --seconds 0.5 >/dev/null || fail "record exited $?"
wait "$player" || true
[ "$(soxi -r "$dir/rec.wav")" -eq 8000 ] || fail "recording is not 8000 Hz"
[ "$(soxi -c "$dir/rec.wav")" -eq 1 ] || fail "recording is not mono"
frames=$(soxi -s "$dir/rec.wav")
[ "$frames" -ge 4800 ] && [ "$frames" -le 6400 ] || fail "recorded $frames frames"
read -r secs rms <<<"$(trimmed "$dir/rec.wav")"
between "$rms" 0.3 0.42 || fail "recorded the tone at RMS $rms, want about 0.354"
echo "ok"
