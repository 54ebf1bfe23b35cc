#!/usr/bin/env bash
# The set-up file as a user gets it, installed into a temporary HOME with the
# windows offscreen: every file byte-equal to its source with its mode, valid
# menu entries, and the installed attendant started and listening on its
# line. Then a re-install over it while that attendant runs with answering
# on: it is closed first (leaving its start-at-log-on entry), the owner's
# recorded greeting and the existing removal entry stay, and the new
# attendant starts. A headless attendant is closed the same way.
# Arguments: the set-up file, the build's assets folder, the desktop module.
set -euo pipefail
setupfile=$1 assets=$2 module=$3
dir=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do
        for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The system's data folders are the test's own: a package installed on this
# machine (its menu entries) would make the installer refuse.
export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run QT_QPA_PLATFORM=offscreen XDG_DATA_DIRS=$dir/system
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME/.config/kepora" "$XDG_RUNTIME_DIR" "$dir/download"
chmod 700 "$XDG_RUNTIME_DIR"
. "$(dirname "$0")/../support/testports.sh"
claim_port
port=$claimed_port
printf '[device0]\nbind=127.0.0.1:%s\n' "$port" >"$HOME/.config/kepora/telephony.ini"
printf '[settings]\nmode=on\n' >"$HOME/.config/kepora/orukepora.ini"
prog=$HOME/.local/share/kepora
cp "$setupfile" "$dir/download/orukepora-setup"

# install LOG [ARGS]: runs the set-up file; prints the started attendant's process id.
install() {
    local log=$1
    shift
    # A message box would wait for ever offscreen: a failed run ends by timeout.
    (cd "$dir/download" && timeout 60 ./orukepora-setup "$@") >"$log" 2>&1 || fail "the installer failed: $(cat "$log")"
    local pid
    pid=$(sed -n 's/.*started the attendant .* (process \([0-9]*\)).*/\1/p' "$log")
    [ -n "$pid" ] || fail "no attendant was started: $(cat "$log")"
    echo "$pid"
}
listening() { # waits until the attendant answers for its line
    for _ in $(seq 100); do
        "$prog/orukepora" --status 2>/dev/null | grep -q "listens on 127.0.0.1:$port" && return 0
        sleep 0.1
    done
    fail "the attendant does not listen on its line: $("$prog/orukepora" --status 2>&1)"
}

first=$(install "$dir/install1.log")
pids+=("$first")
listening

# The attendant runs detached: a session of its own, its output in its log,
# nothing of it in the installer's output (which a caller may be reading).
[ "$(ps -o sid= -p "$first" | tr -d ' ')" = "$first" ] || fail "the attendant is not in a session of its own"
for fd in 1 2; do
    [ "$(readlink "/proc/$first/fd/$fd")" = "$prog/orukepora.log" ] ||
        fail "the attendant's descriptor $fd is $(readlink "/proc/$first/fd/$fd"), not its log"
done
grep -q "kepora: main: ready" "$prog/orukepora.log" || fail "the attendant's log: $(cat "$prog/orukepora.log")"
grep -q "kepora: main:" "$dir/install1.log" && fail "the attendant wrote to the installer's output"

# The files: index 0 is the set-up file's first S0 bytes.
s0=$(tail -c 52 "$setupfile" | od -An -tu4 -N4 | tr -d ' ')
head -c "$s0" "$setupfile" >"$dir/program"
cmp "$dir/program" "$prog/orukepora" || fail "orukepora differs from the set-up file's program"
cmp "$dir/program" "$prog/uninst" || fail "uninst differs from the set-up file's program"
for f in orukepora.hlp "ogmDefault Australian.wav" "ogmDefault German.wav" "ogmDefault USA.wav" \
    sysTone.wav sysInv.wav sysNMM.wav sysInKey.wav sysTnf.wav sysTnfQu.wav sysTnfRj.wav sysDrop.wav; do
    cmp "$assets/$f" "$prog/$f" || fail "$f differs from its source"
    [ "$(stat -c %a "$prog/$f")" = 644 ] || fail "$f has mode $(stat -c %a "$prog/$f")"
done
strip --strip-unneeded -o "$dir/module" "$module"
cmp "$dir/module" "$prog/orukepora-desktop.so" || fail "the desktop module differs"
for f in orukepora uninst; do
    [ "$(stat -c %a "$prog/$f")" = 755 ] || fail "$f has mode $(stat -c %a "$prog/$f")"
done
[ "$(stat -c %a "$prog")" = 700 ] || fail "the program directory has mode $(stat -c %a "$prog")"
ls -a "$prog" | grep -q '^\.tmp-' && fail "a temporary file was left"

apps=$HOME/.local/share/applications
entries=("$apps/oru-sorvane-kepora.desktop" "$apps/oru-sorvane-kepora-manual.desktop"
    "$apps/oru-sorvane-kepora-uninst.desktop" "$apps/orukepora-uninstall.desktop"
    "$HOME/.local/share/desktop-directories/oru-sorvane.directory")
for e in "${entries[@]}"; do
    [ -f "$e" ] || fail "no entry $e"
    desktop-file-validate --no-hints "$e" || fail "$e is not a valid desktop entry"
done
grep -q "<Name>Oru Sorvane</Name>" "$HOME/.config/menus/applications-merged/oru-sorvane.menu" ||
    fail "no menu group"

# Re-install while the attendant runs with answering on.
echo "recorded by the owner" >"$prog/ogmDefault USA.wav"
echo "# the owner's note" >>"$apps/orukepora-uninstall.desktop"
cp "$apps/orukepora-uninstall.desktop" "$dir/removal-entry"
second=$(install "$dir/install2.log")
pids+=("$second")
for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the running attendant was not closed"
[ "$second" != "$first" ] || fail "no new attendant"
grep -qx "Exec=\"$prog/orukepora\"" "$HOME/.config/autostart/kepora.desktop" ||
    fail "the closed attendant left no start-at-log-on entry"
listening
[ "$(cat "$prog/ogmDefault USA.wav")" = "recorded by the owner" ] || fail "the owner's greeting was replaced"
cmp "$dir/removal-entry" "$apps/orukepora-uninstall.desktop" || fail "the removal entry was rewritten"
cmp "$assets/sysTone.wav" "$prog/sysTone.wav" || fail "the prompts were not installed again"

# A headless attendant (the service's way) is closed by the installer too.
kill "$second"
for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
"$prog/orukepora" --headless >"$dir/headless.log" 2>&1 &
headless=$!
pids+=("$headless")
listening
# Options do not change the role the name gives: the installer installs.
third=$(install "$dir/install3.log" --help)
grep -q "^usage:" "$dir/install3.log" && fail "the installer printed the attendant's usage"
pids+=("$third")
for _ in $(seq 100); do kill -0 "$headless" 2>/dev/null || break; sleep 0.1; done
kill -0 "$headless" 2>/dev/null && fail "the headless attendant was not closed: $(cat "$dir/headless.log")"
listening
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done

echo "ok"
