#!/usr/bin/env bash
# libavcodec is not part of the attendant's or kepora-tool's start: neither
# program needs it to be loaded, and kepora-tool loads it only for a
# compressed WAV. Nor are Qt Gui and Widgets part of the attendant's start:
# they come with the desktop module, loaded only to show the windows. libcurl
# is loaded at the first mail, PortAudio and ALSA when the sound card is
# first used.
# Arguments: the attendant program, kepora-tool.
set -euo pipefail
prog=$1
tool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

for p in "$prog" "$tool"; do
    needed=$(LD_TRACE_LOADED_OBJECTS=1 "$p") || fail "cannot list the libraries of $p"
    if grep -E 'libav(codec|util)' <<<"$needed"; then
        fail "$(basename "$p") loads libavcodec or libavutil at start"
    fi
    if grep -E 'libQt6(Gui|Widgets)' <<<"$needed"; then
        fail "$(basename "$p") loads Qt Gui or Widgets at start"
    fi
    if grep -E 'libcurl' <<<"$needed"; then
        fail "$(basename "$p") loads libcurl at start"
    fi
    if grep -E 'libportaudio|libasound' <<<"$needed"; then
        fail "$(basename "$p") loads PortAudio or ALSA at start"
    fi
done

sox -V1 -r 8000 -c 1 -n -b 16 -e signed-integer "$dir/m16.wav" synth 800s sine 440
sox -V1 -r 8000 -c 1 -n -e mu-law "$dir/mulaw.wav" synth 800s sine 440
loaded() { # file: the libraries the dynamic loader opened for `info` on it
    LD_DEBUG=files "$tool" info "$1" 2>&1 >/dev/null | grep -oE 'file=[^ ]+' | sort -u
}
if loaded "$dir/m16.wav" | grep -E 'libav(codec|util)'; then
    fail "info on a PCM file loaded libavcodec"
fi
loaded "$dir/mulaw.wav" | grep -q 'libavcodec\.so\.[0-9]' ||
    fail "info on a mu-law file did not load the versioned libavcodec"
echo "ok"
