#!/usr/bin/python3
"""A SIP registrar of the test's own on a UDP socket: REGISTER without
credentials gets 401 with a digest challenge (MD5, no qop); with credentials
it gets 200 when they match USER and PASSWORD, else 401 again. Prints
"PORT n" once it listens, then one line per answer ("401 user" / "200 user")
with the time it was sent.

Usage: digestregistrar.py ADDRESS USER PASSWORD
"""
import hashlib
import re
import secrets
import socket
import sys
import time

REALM = "kepora-test"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def header(msg, name):
    m = re.search(r"^" + name + r"\s*:\s*(.*)$", msg, re.I | re.M)
    return m.group(1).strip() if m else None


def reply(msg, code, reason, extra=""):
    lines = [f"SIP/2.0 {code} {reason}"]
    for name in ("Via", "From", "To", "Call-ID", "CSeq"):
        for m in re.finditer(r"^(" + name + r")\s*:\s*(.*)$", msg, re.I | re.M):
            value = m.group(2).strip()
            if name == "To" and "tag=" not in value:
                value += ";tag=" + secrets.token_hex(4)
            lines.append(f"{name}: {value}")
    lines.append(extra.rstrip("\r\n")) if extra else None
    lines.append("Content-Length: 0")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def main():
    address, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 0))
    print("PORT", sock.getsockname()[1], flush=True)
    nonces = set()
    while True:
        data, peer = sock.recvfrom(65535)
        msg = data.decode(errors="replace")
        if not msg.startswith("REGISTER "):
            continue
        auth = header(msg, "Authorization")
        ok = False
        who = "?"
        if auth and auth.lower().startswith("digest "):
            fields = dict(re.findall(r'(\w+)="?([^",]*)"?', auth[7:]))
            who = fields.get("username", "?")
            ha1 = md5(f"{user}:{REALM}:{password}")
            ha2 = md5(f"REGISTER:{fields.get('uri', '')}")
            ok = (fields.get("nonce") in nonces and who == user and
                  fields.get("response") == md5(f"{ha1}:{fields.get('nonce')}:{ha2}"))
        if ok:
            contact = header(msg, "Contact") or ""
            out = reply(msg, 200, "OK", f"Contact: {contact};expires=60\r\n")
            code = 200
        else:
            nonce = secrets.token_hex(8)
            nonces.add(nonce)
            out = reply(msg, 401, "Unauthorized",
                        f'WWW-Authenticate: Digest realm="{REALM}", nonce="{nonce}", algorithm=MD5\r\n')
            code = 401
        sock.sendto(out, peer)
        print(f"{code} {who} {time.time():.3f}", flush=True)


if __name__ == "__main__":
    main()
