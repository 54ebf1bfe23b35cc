#!/usr/bin/env bash
# The desktop's start on a bare X session (no D-Bus session bus, no window
# manager): the window maps without the sound card's libraries (PortAudio,
# ALSA and the plugins' PulseAudio) and without libavcodec, which load at
# their first use, and no D-Bus launcher is started for the attendant.
# Arguments: the attendant program, kepora-tool.
set -uo pipefail
prog=$1
build=$(cd "$(dirname "$prog")/.." && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kepora-windowstart-XXXXXX")
pids=()
display=
earlier=" "
# D-Bus launchers (and their buses) started for our display since the X
# server came up (a display number can be one an earlier server had).
launchers() {
    [ -n "$display" ] || return 0
    for p in $(pgrep -x dbus-launch; pgrep -x dbus-daemon); do
        [[ $earlier == *" $p "* ]] && continue
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "DISPLAY=$display" && echo "$p"
    done
}
cleanup() {
    for p in $(launchers); do kill "$p" 2>/dev/null; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    for p in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/att.log" ] && cat "$work/att.log" >&2; exit 1; }

mkdir -p "$work/cfg/kepora" "$work/run" && chmod 700 "$work/run"
# (its systemd user unit goes into the test's own configuration folder)
XDG_CONFIG_HOME="$work/cfg" bash "$top/scripts/install.sh" "$build" "$work/prog" >/dev/null 2>&1 ||
    fail "install"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[device0]\nname=test line\nbind=127.0.0.1:%s\n' "$port" >"$work/cfg/kepora/telephony.ini"
chmod 600 "$work/cfg/kepora/telephony.ini"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(tr -d '\n' <"$work/display")"
earlier=" $(launchers | tr '\n' ' ') "

# Leaks in Qt's and libdbus's own start-up outside a session are not ours.
(cd "$work/prog" && exec env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    DISPLAY="$display" XDG_CONFIG_HOME="$work/cfg" XDG_RUNTIME_DIR="$work/run" \
    XDG_DATA_HOME="$work/data" ASAN_OPTIONS=detect_leaks=0 ./orukepora >"$work/att.log" 2>&1) &
att=$!
pids+=($att)
for _ in $(seq 300); do
    DISPLAY="$display" xdotool search --onlyvisible --pid "$att" >/dev/null 2>&1 && break
    kill -0 "$att" 2>/dev/null || fail "the attendant ended"
    sleep 0.1
done
DISPLAY="$display" xdotool search --onlyvisible --pid "$att" >/dev/null 2>&1 ||
    fail "no window mapped"
grep -q "ready in" "$work/att.log" || sleep 1
grep -q "ready in" "$work/att.log" || fail "the attendant did not get ready"

loaded=$(grep -oE '/[^ ]+\.so[^ ]*' "/proc/$att/maps" | sort -u)
if grep -E 'libportaudio|libasound|libpulse|libsndfile|libav(codec|util)' <<<"$loaded"; then
    fail "the window's start loaded the sound card's or the codec's libraries"
fi
[ -z "$(launchers)" ] || fail "a D-Bus launcher was started: $(launchers | tr '\n' ' ')"
echo "ok"
