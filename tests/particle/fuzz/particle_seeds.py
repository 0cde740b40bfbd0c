#!/usr/bin/env python3
"""Writes the seeds of fuzz_particle: every encoded particle-effect fixture
under a few control bytes (bit 0 vertex format, bit 1 flipbook, bit 2 reload
halfway, bits 3-5 time step), each seed the control byte and the effect."""
import argparse
import os

CONTROLS = {
    "": 0,
    "_gui_flipbook": 1 | 2,
    "_reload_half_second": 4 | (2 << 3),
    "_flipbook_long_steps": 2 | (7 << 3),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True, help="folder of the encoded particle fixtures")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in sorted(os.listdir(args.fixtures)):
        if not name.endswith(".particlefxc"):
            continue
        with open(os.path.join(args.fixtures, name), "rb") as f:
            effect = f.read()
        stem = name[: -len(".particlefxc")]
        for suffix, control in CONTROLS.items():
            with open(os.path.join(args.out, stem + suffix), "wb") as f:
                f.write(bytes([control]) + effect)


if __name__ == "__main__":
    main()
