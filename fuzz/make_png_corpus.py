#!/usr/bin/env python3
"""Writes the PNG seeds under fuzz/corpus/png (committed; rerun after editing)."""
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(7)
SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
# Adam7 passes: first column, first row, column step, row step.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filtered(rows, bpp, kinds):
    """Each row behind its filter byte, the filter types taken in turn from kinds."""
    out, prior = b"", bytes(len(rows[0])) if rows else b""
    for n, row in enumerate(rows):
        kind = kinds[n % len(kinds)]
        line = bytearray([kind])
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            line.append((x - pred) & 0xFF)
        out += bytes(line)
        prior = row
    return out


def png(width, height, depth=8, colour=0, interlaced=False, kinds=(0,), extra=b"", idat_split=0):
    bpp = max(1, CHANNELS[colour] * depth // 8)
    bits = width * CHANNELS[colour] * depth
    pixels = [bytes(rng.randrange(256) for _ in range((bits + 7) // 8)) for _ in range(height)]
    if not interlaced:
        raw = filtered(pixels, bpp, kinds)
    else:
        # 8-bit kinds only: a pass takes whole pixels.
        size = CHANNELS[colour] * depth // 8
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            rows = [b"".join(pixels[y][x * size:(x + 1) * size] for x in range(x0, width, dx))
                    for y in range(y0, height, dy)]
            rows = [r for r in rows if r]
            if rows:
                raw += filtered(rows, bpp, kinds)
    data = zlib.compress(raw, 9)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1 if interlaced else 0)
    body = chunk(b"IHDR", ihdr) + extra
    if colour == 3:
        body += chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * (1 << depth))))
    if idat_split:
        for at in range(0, len(data), idat_split):
            body += chunk(b"IDAT", data[at:at + idat_split])
    else:
        body += chunk(b"IDAT", data)
    return SIGNATURE + body + chunk(b"IEND", b"")


seeds = {
    "gray_3x3": png(3, 3),
    "rgb_4x4": png(4, 4, colour=2),
    "rgb_6x5_filters": png(6, 5, colour=2, kinds=(0, 1, 2, 3, 4)),
    "gray_9x7_adam7": png(9, 7, interlaced=True, kinds=(1, 4)),
    "rgb_5x5_adam7": png(5, 5, colour=2, interlaced=True, kinds=(2, 3)),
    "rgb_8x4_split_idat": png(8, 4, colour=2, idat_split=7),
    "gray_4x2_chunks": png(4, 2, extra=chunk(b"tEXt", b"Comment\0seed") + chunk(b"prVt", b"x" * 5)),
    "palette_2x2": png(2, 2, colour=3),
    "gray_alpha_2x2": png(2, 2, colour=4),
    "rgba_2x2": png(2, 2, colour=6),
    "gray16_2x2": png(2, 2, depth=16),
    "gray1_8x2": png(8, 2, depth=1),
    "rgb_huge_header": SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", 0x7FFFFFFF, 0x7FFFFFFF, 8, 2, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(bytes(64))) + chunk(b"IEND", b""),
}
folder = os.path.join(HERE, "corpus", "png")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
