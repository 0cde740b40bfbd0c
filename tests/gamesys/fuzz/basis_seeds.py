#!/usr/bin/env python3
"""Seeds of fuzz_basis: Basis files behind the target's choice byte and the
message's size (the file's own, so that they transcode): the reference
encoder's test files when it could be had, the small files basis_make.py
writes, and the inputs of the faults the target found.

  basis_seeds.py --fixtures DIR --out SEEDS
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "graphics"))
import basis_make  # noqa: E402

FILES = ["gradient", "edges", "alpha_ramp", "one", "odd", "flipped", "uastc"]
DEVICES = 18  # the target's table
CUBE, RESIGN = 0x20, 0x80


def level_zero(data):
    """The size of the first slice, or (0, 0) without one."""
    if len(data) < basis_make.HEADER_SIZE or struct.unpack_from("<I", data, 14)[0] & 0xFFFFFF == 0:
        return 0, 0
    slices = struct.unpack_from("<I", data, 65)[0]
    return struct.unpack_from("<HH", data, slices + 5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    def seed(name, choice, size, data):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(bytes([choice]) + struct.pack("<HH", *size) + data)

    files = []
    for name in FILES:
        path = os.path.join(args.fixtures, name + ".basis")
        if os.path.exists(path):
            with open(path, "rb") as f:
                files.append((name, f.read()))
    files.append(("solid", basis_make.make("2d 8x4 ff8000")))
    files.append(("pair", basis_make.make("2d 4x4 00ff00 0000ff")))
    # Every device's target over each file, once signed again, once not.
    for index, (name, data) in enumerate(files):
        for device in range(DEVICES):
            if (device + index) % 3 == 0:
                seed("%s_%d" % (name, device), device | (RESIGN if device & 1 else 0), level_zero(data), data)

    cube = basis_make.make("cube 4x4 ff0000 00ff00 0000ff ffff00 00ffff ff00ff")
    claim = basis_make.make("claim 65535x16384")
    # A cube map transcoded only its first face, which the device then read six times.
    seed("fault_cube", 1 | CUBE, (4, 4), cube)
    seed("fault_cube_rgba", CUBE, (4, 4), cube)
    seed("fault_cube_of_one_image", 1 | CUBE, (8, 4), basis_make.make("2d 8x4 ff8000"))
    # A cube map larger than the device got one blank texel for its six faces.
    seed("fault_cube_too_large", CUBE, (512, 512), cube)
    # An 8 x 8 file in a 256 x 256 message was uploaded at the message's size:
    # as RGBA the device read 256 KiB from 256 bytes.
    seed("fault_short", 0, (256, 256), basis_make.make("2d 8x8 ff0000"))
    seed("fault_short_bc7", 1, (256, 256), basis_make.make("2d 8x8 ff0000"))
    # A few hundred bytes asked for 4 GiB before any check: in a message of
    # their size (wider than the device), and in a small one.
    seed("fault_claim", 0, (65535, 16384), claim)
    seed("fault_claim_small", 0, (8, 8), claim)
    # The 77-byte header of a file without slices, its CRCs left for the
    # target to sign.
    header = struct.pack("<HHHHIH", 0x4273, 0x13, 77, 0, 0, 0) + bytes(77 - 14)
    seed("empty", RESIGN, (4, 4), header)


if __name__ == "__main__":
    main()
