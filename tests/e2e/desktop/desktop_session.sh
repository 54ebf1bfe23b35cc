#!/usr/bin/env bash
# A desktop for one test: an X server (Xvfb, its display number chosen by
# the server itself), a window manager (openbox), a D-Bus session with the
# accessibility bus, and a tray host (trayer) on the bottom right. Runs the
# given command inside it with DISPLAY and DBUS_SESSION_BUS_ADDRESS set and
# Qt's accessibility bridge switched on, then stops each part by its process
# id (children of the accessibility launcher too), newest first.
#
# Usage: desktop_session.sh COMMAND [ARG...]     exit code: the command's
# With KEPORA_NO_TRAY=1 no tray host is started (the command may start one).
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kepora-desktop-XXXXXX")
pids=()

stop() {
    local i p c
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        p=${pids[i]}
        # what the accessibility launcher started (its bus, the registry)
        for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do
            kill "$c" 2>/dev/null
        done
        kill "$p" 2>/dev/null
    done
    for p in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null
    done
    rm -rf "$work"
}
trap stop EXIT

fail() { echo "desktop_session: $*" >&2; exit 1; }

# The X server writes its display number to fd 3 once it is ready.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

# The session bus: the accessibility launcher and the program run on it.
dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 \
    4>"$work/bus" 5>"$work/buspid" || fail "dbus-daemon did not start"
pids+=($(cat "$work/buspid"))
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
if [ "${KEPORA_NO_TRAY:-0}" = 1 ]; then
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done
    sleep 0.5
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    export NO_AT_BRIDGE=0
    "$@"
    exit $?
fi
trayer --edge bottom --align right --widthtype request --height 24 \
    --SetDockType true --transparent false >"$work/trayer.log" 2>&1 &
pids+=($!)

# Ready when the window manager and the tray host have mapped their windows.
for _ in $(seq 100); do
    xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.1
done
xdotool search --class trayer >/dev/null 2>&1 || fail "trayer did not start: $(cat "$work/trayer.log")"
sleep 0.5

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
"$@"
rc=$?
exit $rc
