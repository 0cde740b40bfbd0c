#!/usr/bin/env python3
"""Seeds of fuzz_basis: each small Basis test file after a byte that picks a
target format, with and without the bit that signs the CRCs again.

  basis_seeds.py --fixtures DIR --out SEEDS

Without the test files (the reference encoder missing) the seeds are a bare
header of an empty file only.
"""
import argparse
import os
import struct

FILES = ["gradient", "edges", "alpha_ramp", "one", "odd", "flipped", "uastc"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for index, name in enumerate(FILES):
        path = os.path.join(args.fixtures, name + ".basis")
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        # Two targets per file, spread over the target table of the target.
        for target in (index, index + 7):
            for resign in (0, 0x80):
                with open(os.path.join(args.out, "%s_%d_%d" % (name, target, resign)), "wb") as out:
                    out.write(bytes([target | resign]) + data)
    # The 77-byte header of a file without slices, its CRCs left for the
    # target to sign.
    header = struct.pack("<HHHHIH", 0x4273, 0x13, 77, 0, 0, 0) + bytes(77 - 14)
    with open(os.path.join(args.out, "empty"), "wb") as out:
        out.write(bytes([0x80]) + header)


if __name__ == "__main__":
    main()
