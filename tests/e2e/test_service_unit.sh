#!/usr/bin/env bash
# The systemd user unit the install step writes: in the user's unit folder,
# naming the installed attendant, not enabled unless asked, and accepted by
# systemd-analyze verify where that is available.
# Arguments: the attendant program, kepora-tool.
set -euo pipefail
build=$(cd "$(dirname "$1")/.." && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

export XDG_CONFIG_HOME=$dir/config
prog="$dir/program dir"
bash "$top/scripts/install.sh" "$build" "$prog" 2>"$dir/install.log" ||
    fail "install: $(cat "$dir/install.log")"
unit=$XDG_CONFIG_HOME/systemd/user/kepora.service
[ -f "$unit" ] || fail "no unit at $unit"
grep -qx "ExecStart=\"$prog/orukepora\" --headless" "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
grep -qx "Restart=on-failure" "$unit" || fail "no restart on failure"
grep -qx "KillSignal=SIGTERM" "$unit" || fail "not stopped by SIGTERM"
grep -qx "WantedBy=default.target" "$unit" || fail "no install section"
[ ! -e "$XDG_CONFIG_HOME/systemd/user/default.target.wants/kepora.service" ] ||
    fail "enabled without being asked"
ls -a "$XDG_CONFIG_HOME/systemd/user" | grep -q '^\.kepora' && fail "a temporary file was left"

if command -v systemd-analyze >/dev/null; then
    # Without a user manager to ask, verify checks the file on its own.
    out=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify says: $out"
else
    echo "systemd-analyze is not installed; the unit was checked by its lines only" >&2
fi
echo "ok"
