#!/usr/bin/env python3
"""Checks that a PNG screenshot of a qvsinfo picture is not blank: it must be
mostly white, yet hold text and axes, and a trace in each channel's colour.
Decodes the PNG with zlib alone (8-bit RGB or RGBA, not interlaced)."""
import struct
import sys
import zlib
from collections import Counter

CHANNEL_COLOURS = [(0x1F, 0x77, 0xB4), (0xD6, 0x27, 0x28), (0x2C, 0xA0, 0x2C), (0x94, 0x67, 0xBD)]


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if depth != 8 or colour_type not in (2, 6) or interlace != 0:
        sys.exit(f"{path}: unexpected PNG form (depth {depth}, colour type {colour_type})")
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    previous = bytearray(stride)
    pixels = []
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - bpp] if x >= bpp else 0
            up = previous[x]
            up_left = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[x] = (line[x] + predictor) & 0xFF
        pixels.extend(tuple(line[i:i + 3]) for i in range(0, stride, bpp))
        previous = line
    return width, height, pixels


def blends(colours, colour):
    """Pixels that are `colour` laid over white with some coverage: an
    anti-aliased line in that colour."""
    count = 0
    for pixel, n in colours.items():
        cover = [(255 - p) / (255 - c) for p, c in zip(pixel, colour)]
        if min(cover) > 0.3 and max(cover) - min(cover) < 0.08:
            count += n
    return count


def main():
    width, height, pixels = read_png(sys.argv[1])
    colours = Counter(pixels)
    white = colours[(255, 255, 255)]
    share = 1 - white / len(pixels)
    print(f"{width}x{height}, {len(colours)} colours, {share:.1%} not white")
    for i, c in enumerate(CHANNEL_COLOURS, 1):
        print(f"channel {i} colour #{c[0]:02x}{c[1]:02x}{c[2]:02x}: {blends(colours, c)} pixels")
    failures = []
    if len(colours) < 20:
        failures.append("too few colours: the picture looks blank")
    if not 0.02 <= share <= 0.6:
        failures.append("the share of drawn pixels is not that of a plot")
    for i, c in enumerate(CHANNEL_COLOURS, 1):
        if blends(colours, c) < 200:
            failures.append(f"no trace in channel {i}'s colour")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
