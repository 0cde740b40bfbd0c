#!/usr/bin/env python3
"""Makes the live-update inputs of the resource-module tests from a packed game:

    liveupdate_fixtures.py --file COMPILED --manifest GAME.tmanifest --out DIR

DIR/extra.blob    the compiled file as a live-update resource blob: a 16-byte
                  header (big-endian size, flags 0: stored as it is), then the bytes
DIR/extra.digest  the lowercase hexadecimal SHA-256 of those bytes, as the
                  manifest lists the file
DIR/archive.zip   a live-update zip: the manifest as "liveupdate.game.tmanifest"
                  and the blob under its digest
"""
import argparse
import hashlib
import os
import struct
import zipfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        payload = f.read()
    blob = struct.pack(">I", len(payload)) + bytes(12) + payload
    digest = hashlib.sha256(payload).hexdigest()
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "extra.blob"), "wb") as f:
        f.write(blob)
    with open(os.path.join(args.out, "extra.digest"), "w") as f:
        f.write(digest)
    with open(args.manifest, "rb") as f:
        manifest = f.read()
    with zipfile.ZipFile(os.path.join(args.out, "archive.zip"), "w") as archive:
        archive.writestr(zipfile.ZipInfo("liveupdate.game.tmanifest"), manifest, compress_type=zipfile.ZIP_DEFLATED)
        archive.writestr(zipfile.ZipInfo(digest), blob, compress_type=zipfile.ZIP_STORED)


if __name__ == "__main__":
    main()
