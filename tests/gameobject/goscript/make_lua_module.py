#!/usr/bin/env python3
"""Writes a lua_module message in protobuf text form and encodes it with protoc.

The optional --fields file holds the other fields of the message in text form;
HASH("text") in it stands for the engine's 64-bit hash of the text.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from tdfgen import hash_string64  # noqa: E402


def escape(data):
    out = []
    for b in data:
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7f:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def read(path):
    with open(path, "rb") as f:
        return f.read()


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
        fields = read(args.fields).decode()
        text += re.sub(r'HASH\("([^"]*)"\)', lambda m: str(hash_string64(m.group(1))), fields)

    result = subprocess.run([args.protoc, "-I" + args.proto_root, "--encode=tnLuaTDF.lua_module", args.proto],
                            input=text.encode(), stdout=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit(result.returncode)
    with open(args.out, "wb") as f:
        f.write(result.stdout)


if __name__ == "__main__":
    main()
