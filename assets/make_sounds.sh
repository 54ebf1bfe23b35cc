#!/usr/bin/env bash
# Makes the prompts and the default greetings, reproducibly, into OUTDIR:
# speech from espeak-ng, the tone from sox, all 8000 Hz mono 16-bit PCM.
# Usage: make_sounds.sh OUTDIR
#
# Debian's espeak-ng has no Australian English voice; the "Australian"
# greeting uses its British English voice, the nearest it has.
set -euo pipefail
out=${1:?usage: make_sounds.sh OUTDIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# say VOICE TEXT FILE: speech at 8000 Hz, normalised to -3 dBFS, with 0.2 s of
# silence at each end so nothing is clipped by the line.
say() {
    espeak-ng -v "$1" -s 150 -w "$tmp/raw.wav" "$2"
    sox -q "$tmp/raw.wav" -r 8000 -c 1 -b 16 -e signed-integer "$out/$3" \
        norm -3 pad 0.2 0.2
}

# The record tone: 0.5 s of 1000 Hz with short fades.
sox -q -n -r 8000 -c 1 -b 16 -e signed-integer "$out/sysTone.wav" \
    synth 0.5 sine 1000 fade 0.01 0.5 0.01 vol 0.5

say en-gb "Thank you for calling. Goodbye." sysDrop.wav
say en-gb "Sorry, that key is not valid." sysInKey.wav
say en-gb "Please hold while your call is transferred." sysTnf.wav
say en-gb "You have a call. Press 1 to accept it." sysTnfQu.wav
say en-gb "Sorry, the transfer was refused." sysTnfRj.wav
say en-gb "Invalid password." sysInv.wav
say en-gb "There are no more messages." sysNMM.wav

say en-gb "Hello. Thanks for calling. There is no one here to take your call right now. Please leave your name, number and a message after the tone." "ogmDefault Australian.wav"
say en-us "Hello. Thank you for calling. No one is available to take your call right now. Please leave your name, number and a message after the tone." "ogmDefault USA.wav"
say de "Guten Tag. Vielen Dank für Ihren Anruf. Im Moment ist leider niemand erreichbar. Bitte hinterlassen Sie Ihren Namen, Ihre Nummer und eine Nachricht nach dem Signalton." "ogmDefault German.wav"
