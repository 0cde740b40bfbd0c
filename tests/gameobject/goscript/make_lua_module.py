#!/usr/bin/env python3
"""Writes a lua_module message in protobuf text form and encodes it with protoc.

The optional --fields file holds the other fields of the message in text form;
HASH("text") in it stands for the engine's 64-bit hash of the text.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from tnencode import encode, escape, read, substitute_hashes  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--proto", required=True)
    parser.add_argument("--filename", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--bytecode-64")
    parser.add_argument("--fields")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    source = ["script: " + escape(read(args.script)), "filename: " + escape(args.filename.encode())]
    if args.bytecode_64:
        source.append("bytecode_64: " + escape(read(args.bytecode_64)))
    text = "source {\n  " + "\n  ".join(source) + "\n}\n"
    if args.fields:
        text += substitute_hashes(read(args.fields).decode())
    encode(args.protoc, args.proto_root, "tnLuaTDF.lua_module", args.proto, text, args.out)


if __name__ == "__main__":
    main()
