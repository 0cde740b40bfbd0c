#!/usr/bin/env python3
"""Writes a lua_source message (a compiled render script) in protobuf text form
and encodes it with protoc; the bytecode file, when given, is luajit -b output."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from tnencode import encode, escape, read  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--filename", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--bytecode-64")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    fields = ["script: " + escape(read(args.script)), "filename: " + escape(args.filename.encode())]
    if args.bytecode_64:
        fields.append("bytecode_64: " + escape(read(args.bytecode_64)))
    proto = os.path.join(args.proto_root, "script", "lua.proto")
    encode(args.protoc, args.proto_root, "tnLuaTDF.lua_source", proto, "\n".join(fields) + "\n", args.out)


if __name__ == "__main__":
    main()
