#!/usr/bin/env python3
"""Writes the input header fuzzer's seed corpus: small WAV, RF64, AIFF and AIFF-C files of every
layout the renderer reads, and the damaged forms it must refuse or read only in part."""
import math
import random
import struct
import sys
from pathlib import Path

FRAMES = 5
GUID_TAIL = bytes([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def samples(frames, channels, bits, is_float, big_endian=False, unsigned8=False):
    """Deterministic audio that is never silent, spanning the full range of each depth."""
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            x = math.sin(1.3 * i + 2.1 * c) * 0.9
            if is_float:
                out += struct.pack(">f" if big_endian else "<f", x)
                continue
            full = 1 << (bits - 1)
            v = max(-full, min(full - 1, int(round(x * full))))
            if bits == 8 and unsigned8:
                v += 128
            v &= (1 << bits) - 1
            raw = v.to_bytes(bits // 8, "little")
            out += raw[::-1] if big_endian else raw
    return bytes(out)


def chunk(name, body, big_endian=False, size=None):
    n = len(body) if size is None else size
    pad = b"\0" if len(body) % 2 else b""
    return name + struct.pack(">I" if big_endian else "<I", n) + body + pad


def fmt_body(channels=2, rate=44100, bits=16, tag=1, extensible_tag=None, block_align=None):
    align = channels * bits // 8 if block_align is None else block_align
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extensible_tag is not None:
        body += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", extensible_tag) + GUID_TAIL
    return body


def wav(channels=2, bits=16, is_float=False, frames=FRAMES, rate=44100, extensible=False,
        before_data=b"", after_data=b"", data_size=None, riff_size=None, fmt=None):
    tag = 3 if is_float else 1
    body = fmt if fmt is not None else (
        fmt_body(channels, rate, bits, 0xFFFE, tag) if extensible else fmt_body(channels, rate, bits, tag))
    audio = samples(frames, channels, bits, is_float, unsigned8=True)
    rest = b"WAVE" + chunk(b"fmt ", body) + before_data + chunk(b"data", audio, size=data_size) + after_data
    return b"RIFF" + struct.pack("<I", len(rest) if riff_size is None else riff_size) + rest


def rf64(channels=2, bits=16, frames=FRAMES, ds64_data=None, ds64_size=28):
    audio = samples(frames, channels, bits, False, unsigned8=True)
    data_bytes = len(audio) if ds64_data is None else ds64_data
    ds64 = struct.pack("<QQQI", 0, data_bytes, frames, 0)[:ds64_size]
    rest = (b"WAVE" + chunk(b"ds64", ds64, size=ds64_size) + chunk(b"fmt ", fmt_body(channels, 44100, bits))
            + chunk(b"data", audio, size=0xFFFFFFFF))
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + rest


def extended(rate):
    """An 80-bit IEEE extended number, as AIFF stores its sample rate."""
    if rate == 0:
        return bytes(10)
    exponent = math.frexp(rate)[1] - 1
    mantissa = int(rate * 2 ** (63 - exponent))
    return struct.pack(">HQ", 16383 + exponent, mantissa)


def aiff(channels=2, bits=16, frames=FRAMES, rate=44100, compression=None, declared=None,
         ssnd_offset=0, before_ssnd=b"", ssnd_size=None, rate_bytes=None, aifc=False, comm_extra=b""):
    little = compression == b"sowt"
    is_float = compression in (b"fl32", b"FL32")
    comm = struct.pack(">hIh", channels, frames if declared is None else declared, bits)
    comm += extended(rate) if rate_bytes is None else rate_bytes
    if compression is not None:
        comm += compression + b"\x00\x00"  # an empty Pascal-string name, padded
    comm += comm_extra
    audio = samples(frames, channels, bits, is_float, big_endian=not little)
    ssnd = struct.pack(">II", ssnd_offset, 0) + bytes(ssnd_offset) + audio
    kind = b"AIFC" if compression is not None or aifc else b"AIFF"
    rest = (kind + chunk(b"COMM", comm, True) + before_ssnd
            + chunk(b"SSND", ssnd, True, ssnd_size))
    return b"FORM" + struct.pack(">I", len(rest)) + rest


def edit(data, at, packed):
    return data[:at] + packed + data[at + len(packed):]


def cases():
    # Offsets in a canonical WAV: fmt size 16, tag 20, channels 22, rate 24, block align 32, bits 34,
    # data size 40, data 44. In an AIFF: channels 20, frames 22, bits 26, rate 28, SSND offset 46.
    good = wav()
    for bits in (8, 16, 24, 32):
        for channels in (1, 2):
            yield f"wav-{bits}-{channels}ch", wav(channels, bits)
    yield "wav-float", wav(2, 32, True)
    yield "wav-float-mono", wav(1, 32, True)
    yield "wav-extensible", wav(2, 16, extensible=True)
    yield "wav-extensible-24", wav(2, 24, extensible=True)
    yield "wav-extensible-float", wav(1, 32, True, extensible=True)
    yield "wav-odd-chunk-before-data", wav(before_data=chunk(b"junk", b"abc"))
    yield "wav-list-after-data", wav(after_data=chunk(b"LIST", b"INFOxxxx"))
    yield "wav-8bit-odd-data", wav(1, 8, frames=3, after_data=chunk(b"id3 ", b"x"))
    yield "wav-rate-1000", wav(rate=1000)
    yield "wav-rate-768000", wav(rate=768000)
    yield "rf64", rf64()
    yield "rf64-24", rf64(1, 24)
    yield "rf64-ds64-short", rf64(ds64_size=20)
    yield "rf64-ds64-huge", rf64(ds64_data=0xFFFFFFFFFFFFFFF0)
    for bits in (8, 16, 24, 32):
        yield f"aiff-{bits}", aiff(2, bits)
    yield "aiff-mono", aiff(1, 16)
    yield "aiff-rate-fraction", aiff(rate=44100.5)
    yield "aiff-rate-old-mac", aiff(rate=22254.545454)
    # A hair under 44225, which a double rounds up and the framework's reader takes as 44224.
    yield "aiff-rate-under-whole", aiff(rate_bytes=bytes.fromhex("400eacc0ffffffffffff"))
    yield "aiff-ssnd-offset", aiff(ssnd_offset=6)
    yield "aiff-comment-before-ssnd", aiff(before_ssnd=chunk(b"COMT", b"\x00\x00\x01", True))
    for kind in (b"NONE", b"twos", b"sowt", b"fl32", b"FL32"):
        yield f"aifc-{kind.decode()}", aiff(2, 32 if kind in (b"fl32", b"FL32") else 16, compression=kind)
    yield "aifc-sowt-24", aiff(1, 24, compression=b"sowt")
    yield "aifc-sowt-8", aiff(1, 8, compression=b"sowt")
    yield "aifc-ima4", aiff(compression=b"ima4")
    yield "aifc-without-compression", aiff(aifc=True)
    # A plain AIFF has no compression type, whatever follows its 18 bytes of COMM.
    yield "aiff-long-comm-sowt", aiff(comm_extra=b"sowt")
    yield "aiff-long-comm-fl32", aiff(2, 32, comm_extra=b"FL32\x00\x00")
    yield "aiff-long-comm-junk", aiff(1, 8, comm_extra=b"SSND" + bytes(28))
    yield "aifc-named-compression", aiff(compression=b"NONE", comm_extra=b"\x0enot compressed\x00")

    # Damaged WAV headers.
    yield "cut-riff-8", good[:8]
    yield "cut-riff-12", good[:12]
    yield "cut-in-fmt", good[:30]
    yield "cut-before-data", good[:36]
    yield "cut-mid-sample", good[:44 + 3 * 4 + 3]
    yield "fmt-past-end", edit(good, 16, struct.pack("<I", 0xFFFFFFF0))
    yield "fmt-too-small", edit(good, 16, struct.pack("<I", 8))
    yield "zero-channels", edit(good, 22, struct.pack("<H", 0))
    yield "many-channels", edit(good, 22, struct.pack("<H", 0xFFFF))
    yield "zero-rate", edit(good, 24, struct.pack("<I", 0))
    yield "absurd-rate", edit(good, 24, struct.pack("<I", 0xFFFFFFFF))
    yield "bits-12", edit(good, 34, struct.pack("<H", 12))
    yield "bits-65520", edit(good, 34, struct.pack("<H", 0xFFF0))
    yield "float-64", edit(edit(good, 20, struct.pack("<H", 3)), 34, struct.pack("<H", 64))
    yield "adpcm", edit(good, 20, struct.pack("<H", 2))
    yield "block-align-zero", edit(good, 32, struct.pack("<H", 0))
    yield "extensible-unknown-guid", edit(wav(extensible=True), 44 + 4, b"\x99")
    yield "extensible-short", wav(fmt=fmt_body(tag=0xFFFE))
    yield "list-past-end", wav(before_data=chunk(b"LIST", b"\xab" * 16, size=0xFFFFFFF0))
    yield "bext-2gb", wav(before_data=chunk(b"bext", b"\xab" * 16, size=0x7FFFFFFF))
    yield "data-before-fmt", b"RIFF" + struct.pack("<I", 40) + b"WAVE" + chunk(b"data", b"") + chunk(b"fmt ", fmt_body())
    yield "data-size-max", wav(data_size=0xFFFFFFFF)
    yield "riff-size-max", wav(riff_size=0xFFFFFFFF)
    yield "data-empty", wav(frames=0)
    yield "tail-past-end", wav(after_data=b"LIST\xf0\xff\xff\xff")
    rng = random.Random(11)
    yield "random-after-magic", b"RIFF\xff\xff\xff\x7fWAVE" + bytes(rng.randrange(256) for _ in range(200))
    yield "not-audio", b"not audio at all"

    # Damaged AIFF headers.
    a = aiff()
    yield "aiff-cut-8", a[:8]
    yield "aiff-cut-12", a[:12]
    yield "aiff-cut-in-comm", a[:30]
    yield "aiff-cut-mid-sample", a[:54 + 2 * 4 + 1]
    yield "aiff-zero-channels", edit(a, 20, struct.pack(">H", 0))
    yield "aiff-zero-rate", aiff(rate=0)
    yield "aiff-infinite-rate", aiff(rate_bytes=b"\x7f\xff" + bytes(8))
    yield "aiff-bits-7", edit(a, 26, struct.pack(">H", 7))
    yield "aiff-ssnd-offset-past", edit(a, 46, struct.pack(">I", 0xFFFFFF00))
    yield "aiff-audio-past-end", edit(aiff(ssnd_size=0xFFFFFFF0), 46, struct.pack(">I", 0x00FFFFFF))
    yield "aiff-frames-max", aiff(declared=0xFFFFFFFF, ssnd_size=0xFFFFFFF0)
    yield "aiff-zero-frames", aiff(frames=0)
    yield "aiff-more-declared", aiff(declared=1000)


def main(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    for name, data in cases():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent / "corpus" / "InputHeader")
