#!/usr/bin/env bash
# Runs a command in a network namespace of its own that stands for a computer
# on a network: loopback, and one veth interface holding 198.51.100.1/24.
# Behind it, in namespaces of their own, a home router and a phone:
#
#   this namespace            router                     phone
#   kwan0 198.51.100.1 ── kwan1 198.51.100.2 | klan0 192.168.77.1 ── klan1 192.168.77.2
#
# The router forwards between them and masquerades what leaves through kwan1;
# from outside it lets in only what belongs to connections started inside
# (ct state established,related), as home routers do. The phone reaches this
# namespace; this namespace cannot reach the phone but through what the phone
# opened. Every packet stays inside these namespaces. The command finds:
#   KEPORA_TEST_NETNS=1, KEPORA_TEST_ADDR  this namespace's interface address
#   KEPORA_TEST_PHONE_NETNS                the phone's namespace, for `ip netns exec`
# The namespace names live in a mount namespace of the command's own, so
# tests side by side never meet. Needs root (or unprivileged user namespaces)
# and nftables.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: in_nat.sh COMMAND [ARG...]" >&2; exit 2; }
userns=()
[ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
exec unshare "${userns[@]}" --net --mount -- bash -c '
    set -e
    mount --make-rprivate /
    mkdir -p /run/netns
    mount -t tmpfs -o mode=0755 ktest /run/netns
    ip link set lo up
    ip netns add krouter
    ip netns add kphone
    ip link add kwan0 type veth peer name kwan1 netns krouter
    ip addr add 198.51.100.1/24 dev kwan0
    ip link set kwan0 up
    ip -n krouter link set lo up
    ip -n krouter addr add 198.51.100.2/24 dev kwan1
    ip -n krouter link set kwan1 up
    ip -n krouter link add klan0 type veth peer name klan1 netns kphone
    ip -n krouter addr add 192.168.77.1/24 dev klan0
    ip -n krouter link set klan0 up
    ip -n kphone link set lo up
    ip -n kphone addr add 192.168.77.2/24 dev klan1
    ip -n kphone link set klan1 up
    ip -n kphone route add default via 192.168.77.1
    ip netns exec krouter sysctl -q -w net.ipv4.ip_forward=1
    ip netns exec krouter nft -f - <<NFT
table ip nat {
    chain postrouting {
        type nat hook postrouting priority srcnat; policy accept;
        oifname "kwan1" masquerade
    }
}
table inet filter {
    chain forward {
        type filter hook forward priority filter; policy drop;
        iifname "klan0" oifname "kwan1" accept
        iifname "kwan1" oifname "klan0" ct state established,related accept
    }
}
NFT
    export KEPORA_TEST_NETNS=1 KEPORA_TEST_ADDR=198.51.100.1 KEPORA_TEST_PHONE_NETNS=kphone
    exec "$@"' in_nat "$@"
