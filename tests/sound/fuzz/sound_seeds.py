#!/usr/bin/env python3
"""Writes the seeds of fuzz_sound: every small sound test fixture (WAV, Ogg
Vorbis and the crafted Ogg Vorbis headers) under a few control bytes.

Each seed is: control byte (bit 0 Ogg Vorbis, bit 1 looping, bit 2 muted,
bits 3-5 speed), pan byte, sound data."""
import argparse
import os

MAX_SEED = 8192


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True, help="folder of the generated sound fixtures")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    def write(name, control, data):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(bytes([control, 128]) + data)

    for name in sorted(os.listdir(args.fixtures)):
        if not name.endswith((".wav", ".ogg")):
            continue
        path = os.path.join(args.fixtures, name)
        with open(path, "rb") as f:
            data = f.read()
        if len(data) + 2 > MAX_SEED:
            continue
        ogg = 1 if name.endswith(".ogg") else 0
        stem = os.path.splitext(name)[0]
        write(stem, ogg, data)
        # looping at double speed, and muted (skipping) at half speed
        write(stem + "_loop_fast", ogg | 2 | (2 << 3), data)
        write(stem + "_muted_slow", ogg | 4 | (1 << 3), data)


if __name__ == "__main__":
    main()
