#!/usr/bin/env python3
"""Seeds of fuzz_rig: the encoded rig fixtures in the target's sections, with
mode bytes over the playbacks, and the inputs of the faults it found.

  rig_seeds.py --protoc PATH --proto-root SRC --fixtures DIR --out DIR
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from tnencode import encode  # noqa: E402

# (name, skeleton, mesh set, animation set): fixture names or None.
SCENES = [
    ("chain", "chain", "skins", "animations"),
    ("stretch", "stretch", "skins", "animations"),
    ("slots", None, "slots", None),
    ("bind", "bind", "skins", None),
    ("still", "chain", "skins", None),
]
# The animations of animations.txt in order; "blink" lasts 1e-10 s.
BLINK = 9
LOOP_FORWARD, LOOP_PINGPONG = 4, 6


def section(data):
    return struct.pack("<H", len(data)) + data


def seed(path, mode, choice, parts):
    with open(path, "wb") as f:
        f.write(bytes([mode, choice]) + b"".join(section(p) for p in parts))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    def fixture(name):
        if name is None:
            return b""
        with open(os.path.join(args.fixtures, name + ".rigdata"), "rb") as f:
            return f.read()

    for name, *parts in SCENES:
        data = [fixture(p) for p in parts]
        for playback in range(7):
            # Playback, a cross-fade on odd ones, the model format on even ones, a step by playback.
            mode = playback | ((playback & 1) << 3) | ((1 - (playback & 1)) << 4) | ((playback % 8) << 5)
            seed(os.path.join(args.out, "%s_%d" % (name, playback)), mode, playback, data)

    chain = [fixture("chain"), fixture("skins"), fixture("animations")]
    # A loop of 1e-10 s stepped by a frame: the cursor used to be wound back a cycle at a time.
    seed(os.path.join(args.out, "fault_blink_loop"), LOOP_FORWARD, BLINK, chain)
    seed(os.path.join(args.out, "fault_blink_pingpong"), LOOP_PINGPONG | (4 << 5), BLINK, chain)
    # A step of 1e9 s on a one-second loop.
    seed(os.path.join(args.out, "fault_far_step"), LOOP_FORWARD | (5 << 5), 0, chain)
    # A mesh set of a few bytes that counts 2^32 - 1 slots in no entry.
    slots = os.path.join(args.out, "slots.tmp")
    encode(args.protoc, args.proto_root, "tnRigTDF.mesh_set", "rig/rig.proto", "slot_count: 4294967295\n", slots)
    with open(slots, "rb") as f:
        mesh_set = f.read()
    os.remove(slots)
    seed(os.path.join(args.out, "fault_slot_count"), LOOP_FORWARD, 0, [b"", mesh_set, b""])


if __name__ == "__main__":
    main()
