#!/usr/bin/env python3
"""Makes qrndec's icon: one 32 x 32 image with 16 colours (4 bits per pixel)
in the .ico form that resource compilers take: a disc with a note on it.

Usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys

SIZE = 32
PALETTE = [
    (0, 0, 0),        # 0 black (also what transparent pixels hold)
    (128, 0, 0),      # 1 maroon
    (0, 128, 0),      # 2 green
    (128, 128, 0),    # 3 olive
    (0, 0, 128),      # 4 navy
    (128, 0, 128),    # 5 purple
    (0, 128, 128),    # 6 teal
    (192, 192, 192),  # 7 silver
    (128, 128, 128),  # 8 grey
    (255, 0, 0),      # 9 red
    (0, 255, 0),      # 10 lime
    (255, 255, 0),    # 11 yellow
    (0, 0, 255),      # 12 blue
    (255, 0, 255),    # 13 fuchsia
    (0, 255, 255),    # 14 aqua
    (255, 255, 255),  # 15 white
]
TRANSPARENT = None


def render():
    pixels = [[TRANSPARENT] * SIZE for _ in range(SIZE)]
    cx = cy = 15.5
    for y in range(SIZE):
        for x in range(SIZE):
            r = math.hypot(x - cx, y - cy)
            if r > 15.5 or r < 2.5:
                continue
            angle = math.atan2(y - cy, x - cx)
            if r > 14.6:
                colour = 8
            elif r < 4.5:
                colour = 8
            elif r < 8:
                colour = 12
            elif -2.4 < angle < -1.6 or 0.8 < angle < 1.5:
                colour = 15
            else:
                colour = 7
            pixels[y][x] = colour
    # An eighth note over the lower right of the disc.
    hx, hy = 19, 24
    for y in range(SIZE):
        for x in range(SIZE):
            if ((x - hx) / 3.6) ** 2 + ((y - hy) / 2.6) ** 2 <= 1.0:
                pixels[y][x] = 4
    for y in range(9, 24):
        pixels[y][22] = 4
        pixels[y][21] = 4
    for i in range(7):
        pixels[9 + i][23 + i // 2] = 9
        pixels[9 + i][24 + i // 2] = 9
    return pixels


def build():
    pixels = render()
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):  # bottom-up
        for x in range(0, SIZE, 2):
            hi = row[x] or 0
            lo = row[x + 1] or 0
            xor.append((hi << 4) | lo)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is TRANSPARENT else 0)
        mask += struct.pack(">I", bits)  # rows of 32 bits, padded to 4 bytes
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    # The image's height counts the colour bitmap and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(build())


if __name__ == "__main__":
    main()
