#!/usr/bin/env python3
"""Writes a lua_source message in protobuf text form and encodes it with protoc."""
import argparse
import subprocess
import sys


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
    text = ("\n".join(lines) + "\n").encode()

    result = subprocess.run([args.protoc, "-I" + args.proto_root, "--encode=tnLuaTDF.lua_source", args.proto],
                            input=text, stdout=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit(result.returncode)
    with open(args.out, "wb") as f:
        f.write(result.stdout)


if __name__ == "__main__":
    main()
