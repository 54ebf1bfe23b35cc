#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_setuptable into corpus/setuptable: a small
set-up file that is whole (thirteen files, the SHA-256 of them in hex, the
size table), the same with one byte of a file changed, and one whose table
gives a negative size."""
import hashlib
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "setuptable")
os.makedirs(out, exist_ok=True)
sizes = [40] + [3] * 12
payload = b"".join(bytes([65 + i]) * s for i, s in enumerate(sizes))
checksum = hashlib.sha256(payload).hexdigest().encode()
table = b"".join(struct.pack("<i", s) for s in sizes)
files = {
    "valid.bin": payload + checksum + table,
    "damaged.bin": payload[:-1] + b"Z" + checksum + table,
    "negative.bin": payload + b"0" * 64 + struct.pack("<i", -1) + table[4:],
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
