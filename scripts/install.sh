#!/usr/bin/env bash
# Installs the attendant into its program directory: the program, its desktop
# module (loaded from beside it when it shows its windows), kepora-tool, the
# manual, the prompts and the default greetings. The program directory is
# where the attendant keeps its greetings, key menus, messages and call logs, so it is
# never the source or the build tree.
#
# Usage: install.sh [--enable-service] BUILD_DIR [PROGRAM_DIR]
#   PROGRAM_DIR defaults to $XDG_DATA_HOME/kepora (~/.local/share/kepora).
#
# It also writes the systemd user unit kepora.service into the user's unit
# folder ($XDG_CONFIG_HOME/systemd/user, default ~/.config/systemd/user): the
# installed attendant, headless, restarted when it fails, stopped by SIGTERM
# (calls hung up, messages filed). The unit is enabled (started at each
# login) only with --enable-service.
#
# The prompts (sys*.wav) are always refreshed; a default greeting is copied
# only when the directory has no file of that name, so a greeting the owner
# recorded over it is kept. Messages, logs and settings are never touched.
# Files are replaced by rename, so a running copy is not disturbed.
set -euo pipefail
enable=no
if [ "${1:-}" = --enable-service ]; then
    enable=yes
    shift
fi
build=${1:?usage: install.sh [--enable-service] BUILD_DIR [PROGRAM_DIR]}
prog=${2:-${XDG_DATA_HOME:-$HOME/.local/share}/kepora}

for f in "$build/src/orukepora" "$build/src/orukepora-desktop.so" "$build/tools/kepora-tool"; do
    [ -f "$f" ] || { echo "install: $f is missing; build first" >&2; exit 1; }
done
shopt -s nullglob
sounds=("$build"/assets/sys*.wav)
greetings=("$build"/assets/ogm*.wav)
[ ${#sounds[@]} -eq 8 ] && [ ${#greetings[@]} -ge 1 ] ||
    { echo "install: the prompts and greetings are missing from $build/assets" >&2; exit 1; }
[ -f "$build/assets/orukepora.hlp" ] ||
    { echo "install: the manual is missing from $build/assets" >&2; exit 1; }

mkdir -p "$prog"
chmod 700 "$prog"
prog=$(cd "$prog" && pwd) # the unit needs it absolute

# put SOURCE MODE: copies SOURCE into the program directory under its name.
put() {
    local name tmp
    name=$(basename "$1")
    tmp=$(mktemp "$prog/.tmp-install-XXXXXX")
    cp "$1" "$tmp"
    chmod "$2" "$tmp"
    mv -f "$tmp" "$prog/$name"
}

put "$build/src/orukepora" 755
put "$build/src/orukepora-desktop.so" 644
put "$build/tools/kepora-tool" 755
put "$build/assets/orukepora.hlp" 644
for s in "${sounds[@]}"; do
    put "$s" 644
done
for g in "${greetings[@]}"; do
    [ -e "$prog/$(basename "$g")" ] || put "$g" 644
done
echo "install: Kepora is in $prog" >&2

units=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user
mkdir -p "$units"
tmp=$(mktemp "$units/.kepora.service.XXXXXX")
exe=${prog//%/%%} # '%' starts a specifier in unit files
cat >"$tmp" <<EOF
[Unit]
Description=Kepora telephone answering attendant

[Service]
Type=simple
WorkingDirectory=$exe
ExecStart="$exe/orukepora" --headless
Restart=on-failure
RestartSec=10
KillSignal=SIGTERM
TimeoutStopSec=30

[Install]
WantedBy=default.target
EOF
chmod 644 "$tmp"
mv -f "$tmp" "$units/kepora.service"
echo "install: the systemd user unit is $units/kepora.service" >&2
# A user manager that runs learns of the new unit now.
if command -v systemctl >/dev/null && systemctl --user show-environment >/dev/null 2>&1; then
    systemctl --user daemon-reload
    if [ $enable = yes ]; then
        systemctl --user enable kepora.service
    fi
elif [ $enable = yes ]; then
    echo "install: no systemd user manager answers; enable it later with" \
        "'systemctl --user enable --now kepora.service'" >&2
fi
