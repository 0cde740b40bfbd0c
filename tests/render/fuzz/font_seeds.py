#!/usr/bin/env python3
"""Seeds of fuzz_font_map: compiled fonts, and the font texts of font_seeds/
encoded by protoc, each behind the target's layout byte and a text.

  font_seeds.py --protoc PATH --proto-root SRC --out SEEDS --fonts FILE... --texts FILE...
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from tnencode import encode, read  # noqa: E402

# (layout byte, text): wrapped and not, each alignment, and every layout row.
TEXTS = [
    (0x00, b"AB"),
    (0x01 | 0x02 | 0x20, b"A B A\nB  A"),
    (0x04 | 0x08 | 0x40, b"BA~\xe2\x82\xac"),
    (0x01 | 0x10 | 0x80, b"AAAA BBBB AAAA"),
    (0x06 | 0x18 | 0xE0, b"\n\nA\n"),
    (0x01 | 0xA0, b"ABABABABABABABABABABABABABABABAB"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--fonts", nargs="*", default=[])
    parser.add_argument("--texts", nargs="*", default=[])
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    fonts = [(os.path.basename(path), read(path)) for path in args.fonts]
    for path in args.texts:
        out = os.path.join(args.out, "encoded.tmp")
        encode(args.protoc, args.proto_root, "tnRenderTDF.font_map", "render/font.proto", read(path), out,
               failure="protoc failed on %s" % path)
        fonts.append((os.path.basename(path), read(out)))
        os.remove(out)
    for name, font in fonts:
        for i, (layout, text) in enumerate(TEXTS):
            with open(os.path.join(args.out, "%s_%d" % (name, i)), "wb") as f:
                f.write(bytes([layout, len(text)]) + text + font)


if __name__ == "__main__":
    main()
