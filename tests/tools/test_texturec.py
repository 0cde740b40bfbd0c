#!/usr/bin/env python3
"""texturec over PNGs made at test time at the engine's texture limits: the
tool takes any side up to the engine's maximum of 16384, whatever the pixel
count (the decoder's cap for the engine's own images does not apply), and
refuses a side beyond it, which the engine would replace by the blank texture.

    test_texturec.py --texturec PATH
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ARGS = None


def grey_png(width, height):
    """An 8-bit grey PNG of zeros."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\0" * (1 + width)  # filter byte, then the pixels
    pixels = zlib.compress(row * height, 1)
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


class TexturecTest(unittest.TestCase):
    def test_sides_up_to_the_engines_maximum(self):
        cases = [
            # width, height, exit code, text on stderr
            (16384, 1, 0, ""),
            (1, 16384, 0, ""),
            # more pixels than the engine decodes for scripts (8192 x 8192)
            (16384, 4097, 0, ""),
            (16385, 1, 1, "is 16385x1 pixels; textures have at most 16384 on a side"),
            (1, 16385, 1, "is 1x16385 pixels; textures have at most 16384 on a side"),
        ]
        with tempfile.TemporaryDirectory() as work:
            for width, height, code, text in cases:
                with self.subTest("%dx%d" % (width, height)):
                    image = os.path.join(work, "image.png")
                    out = os.path.join(work, "image.texturec")
                    with open(image, "wb") as f:
                        f.write(grey_png(width, height))
                    if os.path.exists(out):
                        os.remove(out)
                    run = subprocess.run([ARGS.texturec, "--format", "luminance", image, out], capture_output=True, text=True)
                    self.assertEqual(code, run.returncode, run.stderr)
                    self.assertIn(text, run.stderr)
                    # The single level holds every pixel.
                    self.assertEqual(code == 0, os.path.exists(out) and os.path.getsize(out) > width * height)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--texturec", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
