#!/usr/bin/env python3
"""Makes the MP3 fixtures of the audio tests and their reference decodes.

For every fixture a tone is synthesised (standard library only), encoded to a
LAME-tagged constant-bitrate MP3 with the `lame` tool, and decoded again with
`lame --decode`; that decode is the reference the restorer's 16-bit output is
compared with.

    make_fixtures.py LAME OUTPUT_DIR
"""
import math
import os
import struct
import subprocess
import sys
import wave

# name, sample rate, channels, seconds, bitrate (kbit/s)
FIXTURES = [
    ("mono_44100", 44100, 1, 1.0, 64),
    ("stereo_44100", 44100, 2, 1.0, 128),
    ("mono_32000", 32000, 1, 1.0, 48),
    ("stereo_32000", 32000, 2, 1.0, 96),
    ("mono_22050", 22050, 1, 1.0, 64),
    ("stereo_22050", 22050, 2, 1.0, 64),
    # Long enough for a run to be stopped in the middle.
    ("stereo_44100_long", 44100, 2, 6.0, 128),
]


def tone(rate, channels, seconds):
    """Left: 440 Hz at half scale; right: 660 Hz at a quarter, opposite sign."""
    frames = int(rate * seconds)
    out = bytearray()
    for i in range(frames):
        t = i / rate
        left = int(16000 * math.sin(2 * math.pi * 440 * t))
        out += struct.pack("<h", left)
        if channels == 2:
            right = int(-8000 * math.sin(2 * math.pi * 660 * t))
            out += struct.pack("<h", right)
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    lame, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    for name, rate, channels, seconds, bitrate in FIXTURES:
        source = os.path.join(outdir, name + ".source.wav")
        mp3 = os.path.join(outdir, name + ".mp3")
        decoded = os.path.join(outdir, name + ".decoded.wav")
        with wave.open(source, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(tone(rate, channels, seconds))
        mode = "m" if channels == 1 else "j"
        subprocess.run([lame, "--quiet", "--cbr", "-b", str(bitrate), "-m", mode,
                        "--resample", str(rate / 1000), source, mp3], check=True)
        subprocess.run([lame, "--quiet", "--decode", mp3, decoded], check=True)
        os.remove(source)


if __name__ == "__main__":
    main()
