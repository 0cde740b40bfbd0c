#!/usr/bin/env python3
"""Seeds of the physics shape fuzz target: the test collision objects and
convex shapes encoded by protoc, behind the target's option byte (bit 0:
convex shape, bit 1: 3D), each in 2D and in 3D.

    physics_shape_seeds.py --protoc PATH --proto-root SRC_DIR --out DIR TEXT...
"""
import argparse
import os
import subprocess

MESSAGES = {".collisionobject": (0, "tnGameSystemTDF.collision_object_desc"),
            ".convexshape": (1, "tnGameSystemTDF.convex_shape")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("texts", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for text in args.texts:
        stem, ext = os.path.splitext(os.path.basename(text))
        kind, message = MESSAGES[ext]
        with open(text, "rb") as f:
            encoded = subprocess.run([args.protoc, "-I" + args.proto_root, "--encode=" + message, "gamesys/physics.proto"],
                                     stdin=f, check=True, stdout=subprocess.PIPE, cwd=args.proto_root).stdout
        for dimensions in (0, 2):
            with open(os.path.join(args.out, "%s_%d" % (stem, kind | dimensions)), "wb") as f:
                f.write(bytes([kind | dimensions]) + encoded)


if __name__ == "__main__":
    main()
