#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/corpus (committed; rerun after editing)."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(6)


def samples(n):
    return bytes(rng.randrange(256) for _ in range(n))


def put(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


pnm = {
    "p5_multi_line": b"P5\n4 3\n255\n" + samples(12),
    "p5_one_line": b"P5 4 3 255\n" + samples(12),
    "p6_comments": b"# a\nP6\n# b\n2 2\n# c\n255\n" + samples(12),
    "p6_written": b"P6\n 2 1\n255\n" + samples(6),
    "p7": b"P7\n2 1\n255\n" + samples(8),
    "maxval_65535": b"P5\n2 2\n65535\n" + samples(8),
    "crlf_magic": b"P5\r\n2 2\r\n255\r\n" + samples(4),
    "one_byte_short": b"P5\n3 3\n255\n" + samples(8),
    "long_comment": b"#" + b"x" * 299 + b"\nP5\n3 3\n255\n" + samples(9),
    "blank_line": b"P5\n\n3 3\n255\n" + samples(9),
    "negative": b"P5\n-3 3\n255\n",
    "int_max": b"P5\n2147483647 3\n255\n" + samples(16),
    "numbers_on_second_line": b"P5\n3 3 255\n" + samples(9),
    "no_samples": b"P5\n3 3\n255\n",
}
for name, data in pnm.items():
    put("pnm", name, data)

names = {
    "plain": (1, b"cfa_%03d.pgm"),
    "percent": (-5, b"%%d_%i%%"),
    "flags": (42, b"%-+ 05.3d"),
    "string": (1, b"%s"),
    "two": (1, b"%d%d"),
    "wide": (7, b"%200d"),
    "precise": (7, b"%.199d"),
    "lone": (7, b"abc%"),
    "int_min": (-2147483648, b"  -2147483648"),
    "beyond_int": (0, b"2147483648"),
    "atoi": (0, b"+1xyz"),
}
for name, (number, text) in names.items():
    put("names", name, struct.pack("<i", number) + text)

run = {
    "p5_3x3": b"P5\n3 3\n255\n" + samples(9),
    "p5_6x6": b"P5\n6 6\n255\n" + samples(36),
    "p5_8x7": b"P5 8 7 255\n" + samples(56),
    "p5_11x11": b"P5\n11 11\n255\n" + samples(121),
    "p5_24x24": b"P5\n24 24\n255\n" + samples(576),
    "p6_4x4": b"P6\n4 4\n255\n" + samples(48),
    "p5_2x9": b"P5\n2 9\n255\n" + samples(18),
}
for name, data in run.items():
    put("run", name, data)
