#!/usr/bin/env python3
"""Writes a lua_source message in protobuf text form and encodes it with protoc."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from tnencode import encode, escape, read  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--proto", required=True)
    parser.add_argument("--filename", required=True)
    parser.add_argument("--script")
    parser.add_argument("--bytecode-text", help="literal text for the unused 'bytecode' field")
    parser.add_argument("--bytecode-64")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    lines = []
    if args.script:
        lines.append("script: " + escape(read(args.script)))
    lines.append("filename: " + escape(args.filename.encode()))
    if args.bytecode_text:
        lines.append("bytecode: " + escape(args.bytecode_text.encode()))
    if args.bytecode_64:
        lines.append("bytecode_64: " + escape(read(args.bytecode_64)))
    encode(args.protoc, args.proto_root, "tnLuaTDF.lua_source", args.proto, "\n".join(lines) + "\n", args.out)


if __name__ == "__main__":
    main()
