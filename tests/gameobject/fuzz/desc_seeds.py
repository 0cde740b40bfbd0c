#!/usr/bin/env python3
"""Seeds of the game-object description fuzz target: text descriptions
encoded by protoc, behind the target's option byte (bit 0: collection,
bit 1: relative pointers). Files named *.goc.txt are prototypes, the others
collections; a seed is named after the text's folder and file.

    desc_seeds.py --protoc PATH --proto-root SRC_DIR --out DIR TEXT...
"""
import argparse
import os
import subprocess

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("texts", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for text in args.texts:
        name = os.path.basename(text)[:-len(".txt")]
        folder = os.path.basename(os.path.dirname(os.path.abspath(text)))
        collection = not name.endswith(".goc")
        message = "tnGameObjectTDF.collection_desc" if collection else "tnGameObjectTDF.prototype_desc"
        with open(text, "rb") as f:
            encoded = subprocess.run([args.protoc, "-I" + args.proto_root, "--encode=" + message,
                                      "gameobject/gameobject_desc.proto"], stdin=f, check=True,
                                     stdout=subprocess.PIPE, cwd=args.proto_root).stdout
        for relative in (0, 2):
            with open(os.path.join(args.out, "%s_%s_%d" % (folder, name, relative)), "wb") as f:
                f.write(bytes([int(collection) | relative]) + encoded)

if __name__ == "__main__":
    main()
