#!/usr/bin/env bash
# desktop_session.sh inside a network namespace of the test's own
# (tests/support/in_netns.sh: loopback and 10.77.0.1 on a veth), for a
# desktop test whose SIP peers use the machine's address. The X server's
# socket directory and the accessibility bus's runtime directory are private
# to it as well: an X server in another network namespace takes the display
# numbers the machine's servers use, and would otherwise replace their
# socket files (/tmp/.X11-unix/X0, the accessibility bus's bus_0).
#
# Usage: netns_session.sh COMMAND [ARG...]     exit code: the command's
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
support="$here/../../support"
userns=()
[ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
exec unshare "${userns[@]}" --mount --propagation private -- bash -c '
    set -e
    mount -t tmpfs -o mode=1777 kepora-x11 /tmp/.X11-unix
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kepora-netns-run-XXXXXX")
    export XDG_RUNTIME_DIR
    trap "rm -rf \"$XDG_RUNTIME_DIR\"" EXIT
    support=$1 here=$2
    shift 2
    "$support/in_netns.sh" bash "$here/desktop_session.sh" "$@"' netns_session "$support" "$here" "$@"
