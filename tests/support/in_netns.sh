#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with loopback and one
# veth pair holding 10.77.0.1/24: an address that is not loopback, for tests
# of how lines bind and register on a network, while every packet stays
# inside the namespace. Needs root (or unprivileged user namespaces).
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: in_netns.sh COMMAND [ARG...]" >&2; exit 2; }
userns=()
[ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
exec unshare "${userns[@]}" --net -- bash -c '
    set -e
    ip link set lo up
    ip link add ktest0 type veth peer name ktest1
    ip addr add 10.77.0.1/24 dev ktest0
    ip link set ktest1 up
    ip link set ktest0 up
    export KEPORA_TEST_NETNS=1
    exec "$@"' in_netns "$@"
