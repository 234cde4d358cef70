#!/usr/bin/python3
"""The frame readers of tools/compare against frames written here: PNGs whose
rows cycle through all five filters (8 and 16 bits, with and without sBIT)
must give the samples they were made from, as must PPMs of 8 and 16 bits
with comments in the header; damaged files must be refused.

  compare_readers_test.py TOOLS_COMPARE
"""

import importlib.machinery
import os
import struct
import sys
import types
import zlib

try:
    import numpy as np
except ImportError:
    if os.environ.get("CORVANE_REQUIRE_TOOLS") == "1":
        print("compare_readers_test: FAIL: numpy is missing", file=sys.stderr)
        sys.exit(1)
    print("compare_readers_test: SKIP: this python has no numpy (Debian: python3-numpy)")
    sys.exit(77)

# The tool has no .py name: load it as a module by hand.
tool = types.ModuleType("compare_tool")
tool.__file__ = sys.argv[1]
importlib.machinery.SourceFileLoader("compare_tool", sys.argv[1]).exec_module(tool)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body
            + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def encode_png(samples, depth, sbit=None):
    """An RGB PNG of the H x W x 3 samples; row y takes filter y % 5."""
    height, width, _ = samples.shape
    if depth == 8:
        rows = samples.astype(np.uint8).reshape(height, -1)
    else:
        rows = samples.astype(">u2").view(np.uint8).reshape(height, -1)
    bpp = 3 * depth // 8
    raw = bytearray()
    prev = [0] * rows.shape[1]
    for y in range(height):
        cur = [int(v) for v in rows[y]]
        kind = y % 5
        out = []
        for x, v in enumerate(cur):
            a = cur[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][kind]
            out.append((v - pred) & 0xFF)
        raw.append(kind)
        raw.extend(out)
        prev = cur
    header = struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, 0)
    body = chunk(b"IHDR", header)
    if sbit is not None:
        body += chunk(b"sBIT", bytes([sbit] * 3))
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def encode_ppm(samples, maxval, header_comment=False):
    height, width, _ = samples.shape
    data = samples.astype(np.uint8 if maxval < 256 else ">u2").tobytes()
    comment = b"# written by the test\n" if header_comment else b""
    return b"P6\n" + comment + f"{width} {height}\n{maxval}\n".encode() + data


rng = np.random.default_rng(7)

# PNG: every filter, both depths; sBIT b shifts a 16-bit file down to b bits.
for depth, sbit, maxval in [(8, None, 255), (16, None, 65535), (16, 12, 4095), (16, 10, 1023)]:
    frame = rng.integers(0, maxval + 1, size=(11, 7, 3))
    stored = frame << (16 - sbit) if sbit else frame
    got, got_max = tool.read_png(encode_png(stored, depth, sbit))
    check(got_max == maxval, f"PNG {depth}-bit sBIT {sbit}: maxval {got_max}, not {maxval}")
    check(got.shape == frame.shape and np.array_equal(got, frame),
          f"PNG {depth}-bit sBIT {sbit}: samples differ")

# PPM: 8 and 16 bits, odd maxvals, a header comment.
for maxval, comment in [(255, False), (255, True), (1023, True), (65535, False), (100, False)]:
    frame = rng.integers(0, maxval + 1, size=(5, 9, 3))
    got, got_max = tool.read_ppm(encode_ppm(frame, maxval, comment))
    check(got_max == maxval and np.array_equal(got, frame), f"PPM maxval {maxval}: samples differ")

# Refused: every one must raise the tool's ValueError, not crash elsewhere.
good_png = encode_png(rng.integers(0, 256, size=(4, 4, 3)), 8)
good_ppm = encode_ppm(rng.integers(0, 256, size=(4, 4, 3)), 255)
grey_header = struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0)
bad = {
    "PPM cut short": good_ppm[:-1],
    "PPM header cut": b"P6\n4 4\n",
    "PPM maxval 0": b"P6\n1 1\n0\n\0\0\0",
    "PNG cut in its data": good_png[:40] + good_png[-12:],
    "grayscale PNG": b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", grey_header) + chunk(b"IEND", b""),
    "PNG without IHDR": b"\x89PNG\r\n\x1a\n" + chunk(b"IEND", b""),
}
for what, data in bad.items():
    try:
        (tool.read_ppm if data[:2] == b"P6" else tool.read_png)(data)
        check(False, f"{what}: accepted")
    except (ValueError, zlib.error):
        pass

if failures:
    sys.exit(1)
print("compare_readers_test: PNG (all filters, 8/16 bits, sBIT) and PPM readers agree with the written samples")
