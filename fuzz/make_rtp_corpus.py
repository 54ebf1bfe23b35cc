#!/usr/bin/env python3
"""Writes the seed corpus of the RTP receive path's fuzz target (fuzz/corpus/rtp/).

Each seed is a stream of datagrams in the target's record form (see
fuzz_rtp.cpp): G.711 audio of both laws, telephone-events with our payload
type and the peer's, packets with CSRC lists, header extensions and padding,
and the malformations the parser must refuse (lists, extensions and padding
beyond the end, version 1, a padding count of 0), datagrams of 1501, 1600 and
1904 bytes and ones cut short by the socket, a key's tones and a fax
calling tone in the audio, a stranger and the caller's own
host on another port, and an SDP address that moves. Run it from anywhere;
the found-* files beside the seeds are inputs that fuzzing runs added
(libFuzzer -merge=1), which it leaves alone.
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "rtp")

SIGNALLED, NAT_PORT, STRANGER, NEIGHBOUR = 0, 1, 2, 3
CUT, TAKE, RESIGNAL, MOVE = 0x04, 0x08, 0x10, 0x20


def rtp(pt, seq, ts, payload, ssrc=0x1234ABCD, marker=False, csrc=0, ext=None, pad=0,
        version=2, padcount=None):
    b0 = (version << 6) | (csrc & 0x0F)
    if ext is not None:
        b0 |= 0x10
    if pad:
        b0 |= 0x20
    head = struct.pack(">BBHII", b0, (0x80 if marker else 0) | pt, seq & 0xFFFF,
                       ts & 0xFFFFFFFF, ssrc)
    head += b"".join(struct.pack(">I", 0x1000 + i) for i in range(csrc))
    if ext is not None:
        words, body = ext
        head += struct.pack(">HH", 0xBEDE, words) + body
    tail = b""
    if pad:
        tail = b"\0" * (pad - 1) + bytes([pad if padcount is None else padcount])
    return head + payload + tail


def record(data, source=SIGNALLED, flags=TAKE, length=None):
    n = len(data) if length is None else length
    return bytes([source | flags, (n >> 8) & 0xFF, n & 0xFF]) + data


def stream(peer_event_pt, *records):
    return bytes([peer_event_pt]) + b"".join(records)


def ulaw(sample):
    """G.711 mu-law of one 16-bit sample."""
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    v = min(abs(sample), clip) + bias
    exponent = 7
    mask = 0x4000
    while not v & mask and exponent > 0:
        mask >>= 1
        exponent -= 1
    mantissa = (v >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def tone_packets(freqs, seconds, first_seq=0):
    """PCMU packets of a tone (one or two frequencies), 20 ms each."""
    out = []
    for k in range(int(seconds * 50)):
        payload = bytes(ulaw(int(sum(6000 * math.sin(2 * math.pi * f * (160 * k + i) / 8000)
                                         for f in freqs)))
                        for i in range(160))
        out.append(record(rtp(0, first_seq + k, 160 * (first_seq + k), payload)))
    return out


def audio(pt, n, start=0):
    return bytes(((start + i) * 37) & 0xFF for i in range(n))


def event(code, end, duration):
    return struct.pack(">BBH", code, (0x80 if end else 0) | 10, duration)


def seeds():
    s = {}
    s["pcmu"] = stream(101, *[record(rtp(0, i, 160 * i, audio(0, 160, i))) for i in range(6)])
    s["pcma"] = stream(101, *[record(rtp(8, i, 160 * i, audio(8, 160, i))) for i in range(6)])
    s["large-packets"] = stream(
        101, record(rtp(0, 1, 0, audio(0, 1488))), record(rtp(8, 2, 1488, audio(8, 800))))
    presses = [record(rtp(101, i, 8000, event(5, False, 160 * (i + 1)), marker=i == 0))
               for i in range(5)]
    presses += [record(rtp(101, 5 + i, 8000, event(5, True, 800))) for i in range(3)]
    s["events-ours"] = stream(96, *presses)
    s["events-peers"] = stream(
        96, record(rtp(96, 1, 100, event(11, False, 160), marker=True)),
        record(rtp(96, 2, 100, event(11, True, 320))),
        record(rtp(96, 3, 900, event(16, True, 320))))  # event 16 is no key
    s["event-short"] = stream(101, record(rtp(101, 1, 0, b"\x05\x0a")))
    s["csrc-ext-pad"] = stream(
        101,
        record(rtp(0, 1, 0, audio(0, 160), csrc=3)),
        record(rtp(0, 2, 160, audio(0, 160), ext=(2, b"\1" * 8))),
        record(rtp(0, 3, 320, audio(0, 160), pad=4)),
        record(rtp(0, 4, 480, audio(0, 160), csrc=15, ext=(1, b"\2" * 4), pad=255)),
        record(rtp(0, 5, 640, b"", pad=1)))
    s["malformed"] = stream(
        101,
        record(rtp(0, 1, 0, b"", csrc=2)[:16]),            # CSRC list beyond the end
        record(rtp(0, 2, 0, b"", ext=(3, b""))),            # extension beyond the end
        record(rtp(0, 3, 0, b"", ext=(0, b""))[:14]),       # extension head cut
        record(rtp(0, 4, 0, audio(0, 4), pad=8)),           # padding beyond the payload
        record(rtp(0, 5, 0, audio(0, 4), pad=2, padcount=0)),
        record(rtp(0, 6, 0, audio(0, 4), version=1)),
        record(b"\x80\x00\x00"),
        record(b""))
    big = [record(rtp(0, i, 160 * i, audio(0, n - 12))) for i, n in
           enumerate((1500, 1501, 1513, 1600, 1904, 2047))]
    big.append(record(rtp(0, 9, 0, audio(0, 1488)), flags=CUT | TAKE))
    s["oversized"] = stream(101, *big)
    s["stranger-first"] = stream(
        101,
        record(rtp(0, 1, 0, audio(0, 160), ssrc=666), source=STRANGER),
        record(rtp(101, 2, 0, event(1, False, 160), ssrc=666), source=NEIGHBOUR),
        record(rtp(0, 1, 0, audio(0, 160))),
        record(rtp(0, 3, 160, audio(0, 160), ssrc=666), source=STRANGER))
    s["nat-port"] = stream(
        101,
        record(rtp(0, 1, 0, audio(0, 160)), source=NAT_PORT),
        record(rtp(0, 2, 160, audio(0, 160))),  # the signalled port, too late
        record(rtp(0, 3, 320, audio(0, 160)), source=NAT_PORT))
    s["moved"] = stream(
        101,
        record(rtp(0, 1, 0, audio(0, 160))),
        record(rtp(0, 2, 160, audio(0, 160)), flags=RESIGNAL | TAKE),  # same address again
        record(rtp(0, 3, 320, audio(0, 160)), source=NAT_PORT, flags=RESIGNAL | MOVE),
        record(rtp(0, 4, 480, audio(0, 160)), source=SIGNALLED))
    s["ssrc-and-jumps"] = stream(
        101,
        record(rtp(0, 1, 0, audio(0, 160))),
        record(rtp(0, 2, 0x7FFFFFFF, audio(0, 160))),
        record(rtp(0, 3, 0, audio(0, 160), ssrc=7)),
        record(rtp(8, 4, 0xFFFFFF60, audio(8, 320), ssrc=7)),
        record(rtp(13, 5, 0, b"\x40")))  # comfort noise: not taken
    # What the frames go on to: the in-band key detector ('5') and the fax
    # calling tone detector (1100 Hz).
    s["inband-key"] = stream(101, *tone_packets((770, 1336), 0.2), *tone_packets((), 0.2, 10))
    s["fax-tone"] = stream(101, *tone_packets((1100,), 0.6))
    s["rtcp-mux"] = stream(101, record(struct.pack(">BBHI", 0x81, 200, 6, 0x1234) + b"\0" * 20))
    return s


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
