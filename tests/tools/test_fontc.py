#!/usr/bin/env python3
"""fontc over broken fonts made from DejaVu Sans at test time (truncations and
a few flipped bytes where the compiler reads), and over options beyond their
bounds: each run either compiles or fails with a "fontc:" message, never
with a signal or a sanitizer report.

    test_fontc.py --fontc PATH --font DejaVuSans.ttf
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
FLIPPED_FONTS = 150


def tables(font):
    """Offset and length of each table, by tag."""
    count = struct.unpack(">H", font[4:6])[0]
    out = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        out[tag.decode("latin-1")] = (offset, length)
    return out


def read_regions(font):
    """Byte ranges the compiler makes the reader look at for printable ASCII:
    the directory, the small tables, the character map, the glyph offsets
    and the first glyphs (DejaVu Sans keeps ASCII at the front)."""
    t = tables(font)
    regions = [(0, 12 + 16 * len(t))]
    for tag in ("head", "hhea", "maxp", "cmap"):
        regions.append(t[tag])
    regions.append((t["hmtx"][0], 4 * 128))
    regions.append((t["loca"][0], 4 * 128))
    regions.append((t["glyf"][0], 40000))
    return regions


def flipped(font, seed):
    rng = random.Random(seed)
    data = bytearray(font)
    regions = read_regions(font)
    for _ in range(3):
        offset, length = rng.choice(regions)
        at = offset + rng.randrange(length)
        data[at] ^= 1 << rng.randrange(8)
    return bytes(data)


def broken_fonts(font):
    t = tables(font)
    cases = [
        ("empty", b"", "shorter than a font header"),
        ("12-byte header", font[:12], "runs past the end of the file"),
        ("100 bytes", font[:100], "runs past the end of the file"),
        ("1000 bytes", font[:1000], "runs past the end of the file"),
        ("cut inside the character map", font[:t["cmap"][0] + t["cmap"][1] // 2], "runs past the end of the file"),
        ("cut inside the glyphs", font[:t["glyf"][0] + 5000], "runs past the end of the file"),
        ("one byte short", font[:-1], "runs past the end of the file"),
        ("no font", b"\x7fELF" + font[4:200], "no TrueType font"),
    ]
    for seed in range(FLIPPED_FONTS):
        cases.append(("flipped %d" % seed, flipped(font, seed), None))
    return cases


class FontcTest(unittest.TestCase):
    def setUp(self):
        with open(ARGS.font, "rb") as f:
            self.font = f.read()
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def run_fontc(self, font_bytes, *options):
        path = os.path.join(self.work.name, "font.ttf")
        with open(path, "wb") as f:
            f.write(font_bytes)
        out = os.path.join(self.work.name, "out.fontc")
        command = [os.fsencode(ARGS.fontc), b"--material", b"/font.materialc"]
        command += [o if isinstance(o, bytes) else o.encode() for o in options]
        command += [os.fsencode(path), os.fsencode(out)]
        return subprocess.run(command, capture_output=True)

    def assert_clean(self, run):
        stderr = run.stderr.decode("utf-8", "replace")
        self.assertGreaterEqual(run.returncode, 0, "ended by a signal: " + stderr)
        for report in ("Sanitizer", "runtime error"):
            self.assertNotIn(report, stderr)
        if run.returncode != 0:
            lines = stderr.strip().splitlines()
            self.assertTrue(lines and lines[0].startswith("fontc: "), stderr)
        return stderr

    def test_broken_fonts_fail_with_a_message(self):
        failures = 0
        for name, data, reason in broken_fonts(self.font):
            with self.subTest(name):
                run = self.run_fontc(data)
                stderr = self.assert_clean(run)
                if reason is not None:
                    self.assertEqual(1, run.returncode, stderr)
                    self.assertIn(reason, stderr)
                failures += run.returncode != 0
        # The flips land where the reader looks, so some of them break the font.
        self.assertGreater(failures, 8 + 5)

    def test_option_bounds(self):
        cases = [
            # options, exit code, text on stderr
            (["--size", "100000"], 2, "fontc: bad option --size"),
            (["--size", "0"], 2, "fontc: bad option --size"),
            (["--size", "2048", "--chars", "A"], 0, ""),
            (["--sdf", "--spread", "1e30"], 2, "fontc: bad option --spread"),
            (["--sdf", "--spread", "65"], 2, "fontc: bad option --spread"),
            (["--sdf", "--spread", "64", "--chars", "A"], 0, ""),
        ]
        for options, code, text in cases:
            with self.subTest(" ".join(options)):
                run = self.run_fontc(self.font, *options)
                stderr = self.assert_clean(run)
                self.assertEqual(code, run.returncode, stderr)
                self.assertIn(text, stderr)

    def test_characters_must_be_utf8(self):
        cases = [
            # --chars bytes, exit code
            ("A\u00e9\u20ac\U0001d11e".encode("utf-8"), 0),
            (b"A\xff", 2),               # no lead byte
            (b"\xc0\xaf", 2),            # overlong
            (b"\xed\xa0\x80", 2),        # a surrogate
            (b"\xe2\x82", 2),            # cut short
            (b"\xf4\x90\x80\x80", 2),    # past U+10FFFF
            (b"\x80", 2),                # a continuation alone
        ]
        for chars, code in cases:
            with self.subTest(repr(chars)):
                run = self.run_fontc(self.font, b"--chars", chars)
                stderr = self.assert_clean(run)
                self.assertEqual(code, run.returncode, stderr)
                if code:
                    self.assertIn("fontc: --chars is not valid UTF-8", stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--fontc", required=True)
    parser.add_argument("--font", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
