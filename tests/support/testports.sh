# Sourced by shell tests: claim_port sets $claimed_port to a loopback port
# free for UDP and TCP, claimed as tests/support/testports.h claims ports (a
# locked file in /tmp/kepora-test-ports, held by this shell until it ends),
# so no test running beside it is given it; the port after it is claimed
# with it (peers take it for TLS or RTCP). Call it directly, not in $(...):
# a subshell would let the claim go when it ends.
claim_port() {
    local dir=/tmp/kepora-test-ports span=4500 i p fd fd2
    mkdir -p "$dir" && chmod 1777 "$dir" 2>/dev/null || true
    for ((i = 0; i < span; i++)); do
        p=$((61000 + (($$ * 131 + RANDOM + i) % span & ~1)))
        exec {fd}>>"$dir/$p" || continue
        exec {fd2}>>"$dir/$((p + 1))" || { exec {fd}>&-; continue; }
        if flock -n "$fd" && flock -n "$fd2" && /usr/bin/python3 -c '
import socket, sys
for port in (int(sys.argv[1]), int(sys.argv[1]) + 1):
    for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
        s = socket.socket(socket.AF_INET, kind)
        s.bind(("127.0.0.1", port))
        s.close()' "$p" 2>/dev/null; then
            claimed_port=$p
            return 0
        fi
        exec {fd}>&- {fd2}>&-
    done
    echo "no free port" >&2
    return 1
}
