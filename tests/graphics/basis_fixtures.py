#!/usr/bin/env python3
"""Makes the Basis test files: source PNGs drawn here, encoded by the reference
encoder in ETC1S mode (one UASTC file besides), and its -unpack outputs as the
reference of every level and target.

  basis_fixtures.py --basisu PATH --out DIR

DIR/<name>.png, DIR/<name>.basis, and DIR/<name>/ with the unpacked levels
(<name>_unpacked_rgb_RGBA32_<level>_0000.png, <name>_transcoded_<FORMAT>_0000.ktx, ...).
"""
import argparse
import os
import struct
import subprocess
import sys
import zlib


def png(path, width, height, pixel, alpha):
    """Writes pixel(x, y) -> (r, g, b, a) as an 8-bit RGB or RGBA PNG."""
    channels = 4 if alpha else 3
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(pixel(x, y)[:channels])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def noise(seed):
    """A deterministic pixel function of uniform noise (a 32-bit LCG per pixel)."""
    def pixel(x, y):
        v = (x * 73856093) ^ (y * 19349663) ^ seed
        out = []
        for _ in range(4):
            v = (v * 1103515245 + 12345) & 0xFFFFFFFF
            out.append((v >> 16) & 255)
        return tuple(out)
    return pixel


def gradient(x, y):
    return (x * 4 & 255, y * 8 & 255, (x + y) * 2 & 255, 255)


# Saturated colour bars crossed by a checker: edges within and across blocks.
BARS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (255, 255, 0), (0, 255, 255), (255, 0, 255)]


def edges(x, y):
    r, g, b = BARS[(x // 3) % len(BARS)]
    if ((x // 5) + (y // 5)) % 2:
        r, g, b = 255 - r, 255 - g, 255 - b
    return (r, g, b, 255)


def alpha_ramp(x, y):
    return (200, 60 + y * 8, 255 - x * 7, min(255, x * 8 + 4))


def odd(x, y):
    return ((40, 220, 90, 255), (250, 30, 30, 128), (10, 10, 200, 0), (255, 255, 255, 200), (90, 90, 90, 60))[(x + y) % 5]


def quadrants(x, y):
    """The picture of tests/gamesys/fixtures/quadrants.image."""
    if y < 4:
        return (255, 0, 0, 255) if x < 4 else (0, 255, 0, 255)
    return (0, 0, 255, 255) if x < 4 else (255, 255, 255, 255)


def flipped(x, y):
    r, g, b, _ = edges(x, y)
    return (r, g, b, 255 if y < 10 else 40)


def large(x, y):
    n = noise(7)(x, y)
    return ((x >> 2) ^ n[0] >> 3, (y >> 2) ^ n[1] >> 3, ((x + y) >> 3) & 255, 255)


# name: (width, height, pixel function, alpha, encoder arguments); each is
# unpacked as the reference of the tests.
FIXTURES = {
    "gradient": (64, 32, gradient, False, ["-mipmap"]),
    "edges": (32, 32, edges, False, []),
    "alpha_ramp": (32, 16, alpha_ramp, True, ["-mipmap"]),
    "one": (1, 1, lambda x, y: (200, 40, 90, 255), False, []),
    "odd": (5, 3, odd, True, ["-mipmap"]),
    "noise": (256, 256, noise(1), False, ["-mipmap"]),
    "flipped": (24, 20, flipped, True, ["-mipmap", "-y_flip"]),
    "quadrants": (8, 8, quadrants, False, []),
}
# Encoded only: a UASTC file, and the benchmark's file (which the benchmark
# unpacks itself, timed).
ENCODED_ONLY = {
    "uastc": (8, 8, gradient, False, ["-uastc"]),
    "large": (1024, 1024, large, False, ["-mipmap"]),
}


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode(errors="replace"))
        sys.exit("basis_fixtures.py: %s failed" % " ".join(command))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--basisu", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--stamp", required=True)
    args = parser.parse_args()
    basisu = os.path.abspath(args.basisu)
    os.makedirs(args.out, exist_ok=True)

    for name, (width, height, pixel, alpha, options) in list(FIXTURES.items()) + list(ENCODED_ONLY.items()):
        png(os.path.join(args.out, name + ".png"), width, height, pixel, alpha)
        run([basisu, "-file", name + ".png", "-output_file", name + ".basis"] + options, args.out)
    for name in FIXTURES:
        unpacked = os.path.join(args.out, name)
        os.makedirs(unpacked, exist_ok=True)
        run([basisu, "-unpack", "-file", os.path.join("..", name + ".basis")], unpacked)
    with open(args.stamp, "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
