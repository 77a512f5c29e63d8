#!/usr/bin/env python3
"""Makes qrndec's animation clip: a RIFF AVI with one video stream of 34
frames, 272 x 60 pixels, 10 frames a second, 8 bits per pixel run-length
encoded (BI_RLE8) with a 16-colour palette, no sound, and an idx1 index, the
simple form the Windows animation control plays.

The picture: a disc spins on the left, sound waves travel from it to the
right and a note circles above them. Every motion completes a whole number of
cycles in 34 frames, so the clip loops without a jump.

Usage: make_clip.py OUTPUT.avi
"""
import math
import struct
import sys

WIDTH, HEIGHT, FRAMES = 272, 60, 34
MICROSECONDS_PER_FRAME = 100000

# Colour 0 is the background; the animation control makes the colour of the
# first pixel transparent, and it is the dialog's grey elsewhere.
PALETTE = [
    (192, 192, 192),  # 0 background
    (0, 0, 0),        # 1 black
    (96, 96, 96),     # 2 dark grey
    (255, 255, 255),  # 3 white
    (0, 0, 128),      # 4 navy
    (0, 64, 192),     # 5 blue
    (64, 128, 255),   # 6 light blue
    (96, 200, 255),   # 7 sky
    (0, 128, 128),    # 8 teal
    (0, 160, 64),     # 9 green
    (255, 220, 0),    # 10 yellow
    (255, 140, 0),    # 11 orange
    (220, 0, 0),      # 12 red
    (160, 0, 160),    # 13 purple
    (224, 224, 224),  # 14 light grey
    (150, 160, 176),  # 15 steel
]

DISC_X, DISC_Y, DISC_R = 30, 30, 26
WAVE_COLOURS = [5, 6, 7, 8]


def new_frame():
    return [[0] * WIDTH for _ in range(HEIGHT)]


def put(frame, x, y, colour):
    if 0 <= x < WIDTH and 0 <= y < HEIGHT:
        frame[y][x] = colour


def draw_disc(frame, turn):
    """The disc, with a bright wedge that turns once per loop."""
    for y in range(DISC_Y - DISC_R, DISC_Y + DISC_R + 1):
        for x in range(DISC_X - DISC_R, DISC_X + DISC_R + 1):
            dx, dy = x - DISC_X, y - DISC_Y
            r = math.hypot(dx, dy)
            if r > DISC_R + 0.5:
                continue
            if r < 3.5:
                continue  # the hole
            if r < 6:
                colour = 2
            elif r < 11:
                colour = 5
            elif r > DISC_R - 1.2:
                colour = 2
            else:
                angle = (math.atan2(dy, dx) - turn) % (2 * math.pi)
                colour = 3 if angle < 0.55 else (14 if angle < 1.1 or angle > math.pi + 0.2 and angle < math.pi + 0.75 else 15)
            put(frame, x, y, colour)


def draw_waves(frame, phase):
    """Arcs centred on the disc that move outward by two spacings a loop."""
    spacing = 24
    shift = phase * 2 * spacing
    for k in range(-2, 12):
        radius = 34 + k * spacing + shift
        if radius < 34 or radius > 240:
            continue
        colour = WAVE_COLOURS[min(3, int((radius - 34) / 52))]
        steps = int(radius * 1.4) + 8
        for i in range(steps + 1):
            a = -0.62 + 1.24 * i / steps
            x = DISC_X + radius * math.cos(a)
            y = DISC_Y + radius * math.sin(a)
            for t in (0, 1):
                put(frame, int(round(x)) + t, int(round(y)), colour)


def draw_note(frame, cx, cy):
    """An eighth note whose head sits at (cx, cy)."""
    for y in range(cy - 3, cy + 4):
        for x in range(cx - 5, cx + 6):
            if ((x - cx) / 4.6) ** 2 + ((y - cy) / 3.2) ** 2 <= 1.0:
                put(frame, x, y, 4)
    stem_x = cx + 4
    for y in range(cy - 16, cy + 1):
        put(frame, stem_x, y, 4)
        put(frame, stem_x - 1, y, 4)
    for i in range(8):
        put(frame, stem_x + 1 + i // 2, cy - 16 + i, 12)
        put(frame, stem_x + 2 + i // 2, cy - 16 + i, 12)


def render(index):
    phase = index / FRAMES
    frame = new_frame()
    draw_waves(frame, phase)
    draw_disc(frame, 2 * math.pi * phase)
    angle = 2 * math.pi * phase
    draw_note(frame, int(round(160 + 72 * math.cos(angle))), int(round(32 + 12 * math.sin(angle))))
    return frame


def encode_rle8(frame):
    """BI_RLE8: rows bottom-up. A run of three or more equal pixels is an
    encoded pair (count, colour); other stretches go in absolute mode
    (0, count >= 3, the pixels, padded to a 16-bit boundary) when that is
    shorter. Each row ends with the end-of-line escape (0, 0), the last one
    with end-of-bitmap (0, 1)."""
    out = bytearray()
    for row in reversed(frame):
        runs = []  # (count, colour)
        x = 0
        while x < WIDTH:
            run = 1
            while x + run < WIDTH and run < 255 and row[x + run] == row[x]:
                run += 1
            runs.append((run, row[x]))
            x += run
        literal = []  # short runs gathered for absolute mode

        def flush_literal():
            pixels = [colour for count, colour in literal for _ in range(count)]
            absolute_cost = 2 + len(pixels) + len(pixels) % 2
            if len(pixels) < 3 or len(pixels) > 254 or absolute_cost >= 2 * len(literal):
                for count, colour in literal:
                    out.extend((count, colour))
            else:
                out.extend((0, len(pixels)))
                out.extend(pixels)
                if len(pixels) % 2:
                    out.append(0)
            literal.clear()

        for count, colour in runs:
            if count >= 3:
                flush_literal()
                out.extend((count, colour))
            else:
                literal.append((count, colour))
        flush_literal()
        out += b"\x00\x00"
    out[-2:] = b"\x00\x01"
    return bytes(out)


def decode_rle8(data):
    """The inverse of encode_rle8, used to check the encoder."""
    rows, row, i = [], [], 0
    while True:
        count, value = data[i], data[i + 1]
        i += 2
        if count:
            row.extend([value] * count)
        elif value == 0 or value == 1:
            rows.append(row)
            row = []
            if value == 1:
                break
        elif value == 2:
            raise ValueError("delta escape not used")
        else:
            row.extend(data[i:i + value])
            i += value + (value % 2)
    return list(reversed(rows))


def chunk(fourcc, data):
    body = fourcc + struct.pack("<I", len(data)) + data
    return body + (b"\x00" if len(data) % 2 else b"")


def riff_list(kind, fourcc, data):
    return kind + struct.pack("<I", len(data) + 4) + fourcc + data


def build():
    frames = []
    for i in range(FRAMES):
        picture = render(i)
        data = encode_rle8(picture)
        assert decode_rle8(data) == picture, "RLE8 round trip failed"
        frames.append(data)
    largest = max(len(f) for f in frames)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)

    avih = struct.pack(
        "<10I4I",
        MICROSECONDS_PER_FRAME,
        largest * 10,  # max bytes per second
        0,  # padding granularity
        0x10,  # AVIF_HASINDEX
        FRAMES,
        0,  # initial frames
        1,  # streams
        largest,
        WIDTH,
        HEIGHT,
        0, 0, 0, 0,
    )
    strh = struct.pack(
        "<4s4sIHHIIIIIIiI4h",
        b"vids",
        b"mrle",
        0,  # flags
        0,  # priority
        0,  # language
        0,  # initial frames
        1,  # scale
        1000000 // MICROSECONDS_PER_FRAME,  # rate: frames per second
        0,  # start
        FRAMES,  # length
        largest,
        -1,  # quality
        0,  # sample size
        0, 0, WIDTH, HEIGHT,
    )
    strf = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 1, largest, 0, 0, 16, 16) + palette
    strl = riff_list(b"LIST", b"strl", chunk(b"strh", strh) + chunk(b"strf", strf))
    hdrl = riff_list(b"LIST", b"hdrl", chunk(b"avih", avih) + strl)

    movi_data = bytearray()
    index = bytearray()
    for data in frames:
        offset = 4 + len(movi_data)  # from the 'movi' identifier
        movi_data += chunk(b"00dc", data)
        index += struct.pack("<4sIII", b"00dc", 0x10, offset, len(data))  # AVIIF_KEYFRAME
    movi = riff_list(b"LIST", b"movi", bytes(movi_data))
    return riff_list(b"RIFF", b"AVI ", hdrl + movi + chunk(b"idx1", bytes(index)))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(build())


if __name__ == "__main__":
    main()
