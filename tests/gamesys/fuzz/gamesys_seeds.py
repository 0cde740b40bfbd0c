#!/usr/bin/env python3
"""Seeds of fuzz_gamesys_resources: every compiled game-system test resource
as a new resource and, for the first few of each type, as the recreate of
one (once alone, once followed by its own file), plus materials whose vertex
space and constant type lie outside their tables.

  gamesys_seeds.py --fixtures DIR --out SEEDS [--max-size BYTES]
"""
import argparse
import os

RECREATES_PER_TYPE = 3


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field(number, wire, payload):
    """A protobuf field: varint payloads are ints, length-delimited ones bytes."""
    key = varint(number << 3 | wire)
    if wire == 0:
        return key + varint(payload)
    return key + varint(len(payload)) + payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--max-size", type=int, default=16000)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    def write(name, extension, mode, data):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(extension.encode() + b":" + bytes([mode]) + data)

    recreates = {}
    for name in sorted(os.listdir(args.fixtures)):
        stem, dot, extension = name.rpartition(".")
        path = os.path.join(args.fixtures, name)
        if not dot or not extension.endswith("c") or not os.path.isfile(path) or os.path.getsize(path) > args.max_size:
            continue
        with open(path, "rb") as f:
            data = f.read()
        write("%s_new" % name, extension, 0, data)
        if recreates.get(extension, 0) < RECREATES_PER_TYPE:
            recreates[extension] = recreates.get(extension, 0) + 1
            write("%s_recreate" % name, extension, 1, data)
            write("%s_recreate_back" % name, extension, 3, data)

    # A later field wins: a vertex space of 7, and a constant of type 99.
    with open(os.path.join(args.fixtures, "samplers.materialc"), "rb") as f:
        material = f.read()
    bad_space = material + field(5, 0, 7)
    bad_constant = material + field(6, 2, field(1, 2, b"a") + field(2, 0, 99))
    for mode in (0, 1):
        write("fault_vertex_space_%d" % mode, "materialc", mode, bad_space)
        write("fault_constant_type_%d" % mode, "materialc", mode, bad_constant)


if __name__ == "__main__":
    main()
