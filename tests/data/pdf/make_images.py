#!/usr/bin/python3
"""Writes the PNG fixtures of the PDF writer tests: 2 x 2 pixels each, every
PNG colour type, row filters of every kind, and a few broken files.

halves.jpg (50 x 71, RGB: left half black, right half red above white) is a
page rendered by pdftoppm -jpeg -r 6."""
import struct
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prior, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prior[i] if prior else 0
        c = prior[i - bpp] if prior and i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - pred) & 0xFF)
    return bytes([kind]) + bytes(out)


def png(rows, depth, ctype, filters, bpp, extra=b"", interlace=0):
    raw = b""
    prior = None
    for row, kind in zip(rows, filters):
        raw += filter_row(kind, row, prior, bpp)
        prior = row
    ihdr = struct.pack(">IIBBBBB", 2, len(rows), depth, ctype, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)
PALETTE = chunk(b"PLTE", bytes(RED + GREEN + BLUE + WHITE))

files = {
    "gray8.png": png([bytes([0, 85]), bytes([170, 255])], 8, 0, [1, 2], 1),
    "gray1.png": png([bytes([0b01000000]), bytes([0b10000000])], 1, 0, [0, 0], 1),
    "rgb8.png": png([bytes(RED + GREEN), bytes(BLUE + WHITE)], 8, 2, [3, 4], 3),
    "palette2.png": png([bytes([0b00010000]), bytes([0b10110000])], 2, 3, [0, 2], 1, PALETTE),
    "palette_trns.png": png([bytes([0, 1]), bytes([2, 3])], 8, 3, [1, 0], 1,
                            PALETTE + chunk(b"tRNS", bytes([255, 0]))),
    "gray_alpha.png": png([bytes([0, 255, 0, 0]), bytes([255, 255, 0, 255])], 8, 4, [4, 1], 2),
    "rgba.png": png([bytes(RED + (255,) + GREEN + (0,)), bytes(BLUE + (255,) + BLACK + (255,))],
                    8, 6, [2, 3], 4),
    "rgb_trns.png": png([bytes(RED + GREEN), bytes(BLUE + WHITE)], 8, 2, [0, 0], 3,
                        chunk(b"tRNS", struct.pack(">HHH", 0, 255, 0))),
    "interlaced.png": png([bytes([0, 85]), bytes([170, 255])], 8, 0, [0, 0], 1, interlace=1),
    "gray16.png": png([bytes([0, 0, 255, 255]), bytes([0, 0, 255, 255])], 16, 0, [0, 0], 2),
}
good = files["rgb8.png"]
files["bad_crc.png"] = good[:40] + bytes([good[40] ^ 1]) + good[41:]
files["truncated.png"] = good[:len(good) - 14]
files["no_palette.png"] = png([bytes([0, 1]), bytes([2, 3])], 8, 3, [0, 0], 1)
# Claims 100000 x 100000 RGBA pixels (40 GB of rows) with a few bytes of data.
files["huge_rgba.png"] = (b"\x89PNG\r\n\x1a\n" +
                          chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)) +
                          chunk(b"IDAT", zlib.compress(bytes(4096))) + chunk(b"IEND", b""))

for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
