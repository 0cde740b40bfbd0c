#!/usr/bin/env python3
"""Encodes a rig-data fixture from its protobuf text form with protoc.

The first line "# message: <name>" names the message (tnRigTDF.<name>).
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from tnencode import encode, read, substitute_hashes  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    text = read(args.text).decode()
    match = re.match(r"#\s*message:\s*(\S+)", text)
    if not match:
        sys.exit("%s: the first line must name the message" % args.text)
    encode(args.protoc, args.proto_root, "tnRigTDF." + match.group(1), "rig/rig.proto", substitute_hashes(text), args.out)


if __name__ == "__main__":
    main()
