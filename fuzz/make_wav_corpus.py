#!/usr/bin/env python3
"""Writes the seed corpus of the WAV reader's fuzz target (fuzz/corpus/wavsource/).

Small files of every layout the reader accepts (PCM in the six formats, the
extensible form, µ-law, A-law, float, and IMA ADPCM, MS ADPCM and GSM 6.10
made by sox) and of the malformations it must survive: odd, empty and huge
chunk sizes, fmt chunks too short and too long, truncated files, data sizes
that promise more than is there, chunks after the data. Run it from anywhere;
it needs sox only for the ADPCM and GSM seeds.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "wavsource")


def chunk(cid, body, size=None):
    c = cid + struct.pack("<I", len(body) if size is None else size) + body
    return c + (b"\0" if len(body) % 2 else b"")


def riff(body, size=None):
    return b"RIFF" + struct.pack("<I", 4 + len(body) if size is None else size) + b"WAVE" + body


def fmt(tag, channels, rate, align, bits, extra=None):
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extra is not None:
        body += struct.pack("<H", len(extra)) + extra
    return chunk(b"fmt ", body)


def tone16(frames, channels=1):
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            out += struct.pack("<h", int(12000 * math.sin(2 * math.pi * (400 + 300 * c) * i / 8000)))
    return bytes(out)


PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")
MULAW_GUID = bytes.fromhex("0700000000001000800000aa00389b71")


def seeds():
    s16 = tone16(200)
    yield "pcm_m16", riff(fmt(1, 1, 8000, 2, 16) + chunk(b"data", s16))
    yield "pcm_s16", riff(fmt(1, 2, 22050, 4, 16) + chunk(b"data", tone16(100, 2)))
    yield "pcm_m8", riff(fmt(1, 1, 8000, 1, 8) + chunk(b"data", bytes(range(0, 256, 2))))
    yield "pcm_s8_odd", riff(fmt(1, 2, 11025, 2, 8) + chunk(b"data", bytes(range(101))))
    yield "pcm_m32", riff(fmt(1, 1, 16000, 4, 32) + chunk(b"data", struct.pack("<8i", *range(-4, 4))))
    yield "pcm_s32", riff(fmt(1, 2, 44100, 8, 32) + chunk(b"data", struct.pack("<8i", *range(8))))
    yield "pcm_12bit", riff(fmt(1, 1, 8000, 2, 12) + chunk(b"data", s16[:64]))
    yield "pcm_24packed", riff(fmt(1, 1, 8000, 3, 24) + chunk(b"data", bytes(30)))
    yield "pcm_fmt14", riff(chunk(b"fmt ", struct.pack("<HHIIH", 1, 1, 8000, 16000, 2)) + chunk(b"data", s16[:40]))
    yield "pcm_fmt18", riff(fmt(1, 1, 8000, 2, 16, b"") + chunk(b"data", s16[:40]))
    yield "pcm_fmt_odd", riff(chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16) + b"\0") + chunk(b"data", s16[:40]))
    yield "pcm_extensible", riff(fmt(0xFFFE, 1, 8000, 2, 16, struct.pack("<HI", 16, 4) + PCM_GUID) + chunk(b"data", s16[:80]))
    yield "mulaw_extensible", riff(fmt(0xFFFE, 1, 8000, 1, 8, struct.pack("<HI", 8, 4) + MULAW_GUID) + chunk(b"data", bytes(range(256))))
    yield "mulaw", riff(fmt(7, 1, 8000, 1, 8, b"") + chunk(b"fact", struct.pack("<I", 300)) + chunk(b"data", bytes(range(256)) * 2))
    yield "alaw_stereo", riff(fmt(6, 2, 8000, 2, 8, b"") + chunk(b"data", bytes(range(255))))
    yield "float32", riff(fmt(3, 1, 8000, 4, 32) + chunk(b"data", struct.pack("<6f", 0, 0.5, -1, 2, -3, float("nan"))))
    yield "float64", riff(fmt(3, 2, 8000, 16, 64) + chunk(b"data", struct.pack("<4d", 0.25, -0.25, 1e300, -1e300)))

    # Chunk walking.
    yield "later_riff", chunk(b"JUNK", b"WAVEabcdef") + riff(fmt(1, 1, 8000, 2, 16) + chunk(b"data", s16[:20]))
    yield "list_between", riff(fmt(1, 1, 8000, 2, 16) + chunk(b"LIST", b"INFOabc") + chunk(b"data", s16[:20]))
    yield "data_before_fmt", riff(chunk(b"data", b"zz") + fmt(1, 1, 8000, 2, 16) + chunk(b"data", s16[:20]))
    yield "chunk_after_data", riff(fmt(7, 1, 8000, 1, 8) + chunk(b"data", bytes(50)) + chunk(b"LIST", b"tail"))
    yield "empty_chunk", riff(fmt(1, 1, 8000, 2, 16) + chunk(b"LIST", b"") + chunk(b"data", s16[:20]))
    yield "no_data", riff(fmt(1, 1, 8000, 2, 16) + chunk(b"LIST", b"ab"))
    yield "not_wave", chunk(b"RIFF", b"AVI abcd")
    yield "tiny_top_chunk", b"RIFX" + struct.pack("<I", 4) + b"WAVE"

    # Sizes that lie.
    yield "data_size_huge", riff(fmt(1, 1, 8000, 2, 16) + b"data" + struct.pack("<I", 0xFFFFFFFF) + s16[:64])
    yield "data_size_huge_m8", riff(fmt(1, 1, 8000, 1, 8) + b"data" + struct.pack("<I", 0xFFFFFFFF) + bytes(9))
    yield "data_size_huge_mulaw", riff(fmt(7, 1, 8000, 1, 8) + b"data" + struct.pack("<I", 0xFFFFFFFF) + bytes(99))
    yield "chunk_size_huge", riff(fmt(1, 1, 8000, 2, 16) + b"LIST" + struct.pack("<I", 0xFFFFFFFE) + b"ab")
    yield "chunk_size_odd_max", riff(fmt(1, 1, 8000, 2, 16) + b"LIST" + struct.pack("<I", 0x7FFFFFFF) + b"ab")
    yield "top_size_huge", b"JUNK" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + bytes(8)
    yield "fmt_size_13", riff(chunk(b"fmt ", bytes(13)) + chunk(b"data", bytes(4)))
    yield "fmt_size_2048", riff(chunk(b"fmt ", struct.pack("<HHIIHHH", 1, 1, 8000, 16000, 2, 16, 2030) + bytes(2030)) + chunk(b"data", s16[:8]))
    yield "fmt_size_2049", riff(chunk(b"fmt ", bytes(2049)) + chunk(b"data", bytes(4)))
    yield "fmt_extra_lies", riff(fmt(2, 1, 8000, 256, 4, b"\x20\x00") + chunk(b"data", bytes(300)))
    yield "fmt_truncated", riff(b"fmt " + struct.pack("<I", 16) + bytes(6))
    yield "zero_rate", riff(fmt(1, 1, 0, 2, 16) + chunk(b"data", s16[:8]))
    yield "three_channels", riff(fmt(1, 3, 8000, 6, 16) + chunk(b"data", bytes(12)))
    yield "ima_bad_align", riff(fmt(0x11, 1, 8000, 3, 4, b"\x01\x00") + chunk(b"data", bytes(30)))
    yield "ima_huge_align", riff(fmt(0x11, 2, 8000, 0xFFF8, 4, b"\x01\x00") + chunk(b"data", bytes(30)))
    yield "gsm_stereo", riff(fmt(0x31, 2, 8000, 65, 0, b"\x40\x01") + chunk(b"data", bytes(130)))
    yield "unknown_tag", riff(fmt(0x55, 1, 8000, 1, 0) + chunk(b"data", bytes(10)))
    full = riff(fmt(1, 1, 8000, 2, 16) + chunk(b"data", s16[:100]))
    for cut in (3, 11, 19, 30, 45, 47):
        yield "truncated_%d" % cut, full[:cut]
    yield "empty", b""


def sox_seeds(tmp):
    if shutil.which("sox") is None:
        print("make_wav_corpus: sox not found, ADPCM and GSM seeds left out", file=sys.stderr)
        return
    src = os.path.join(tmp, "src.wav")
    with open(src, "wb") as f:
        f.write(riff(fmt(1, 1, 8000, 2, 16) + chunk(b"data", tone16(1200))))
    src2 = os.path.join(tmp, "src2.wav")
    with open(src2, "wb") as f:
        f.write(riff(fmt(1, 2, 8000, 4, 16) + chunk(b"data", tone16(700, 2))))
    for name, inp, enc in (("ima", src, "ima-adpcm"), ("ima_stereo", src2, "ima-adpcm"),
                           ("msadpcm", src, "ms-adpcm"), ("msadpcm_stereo", src2, "ms-adpcm"),
                           ("gsm", src, "gsm-full-rate")):
        out = os.path.join(tmp, name + ".wav")
        subprocess.run(["sox", inp, "-e", enc, out], check=True)
        with open(out, "rb") as f:
            data = f.read()
        yield name, data
        yield name + "_truncated", data[: len(data) * 2 // 3]


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in list(seeds()) + list(sox_seeds(tmp)):
            with open(os.path.join(OUT, name + ".wav"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
