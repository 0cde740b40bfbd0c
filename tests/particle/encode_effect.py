#!/usr/bin/env python3
"""Encodes a particle-effect fixture from its protobuf text form with protoc.

A first line "# message: <name>" picks the message (tnParticleTDF.<name>);
without it the fixture is a particle_fx.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from tnencode import encode, read  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    text = read(args.text).decode()
    match = re.match(r"#\s*message:\s*(\S+)", text)
    message = "tnParticleTDF." + (match.group(1) if match else "particle_fx")
    encode(args.protoc, args.proto_root, message, "particle/particle.proto", text, args.out)


if __name__ == "__main__":
    main()
