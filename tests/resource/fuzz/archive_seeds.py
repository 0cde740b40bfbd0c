#!/usr/bin/env python3
"""Seeds of the archive index and manifest fuzz targets: three small folders
packed and signed by tnpack (mixed storage modes, empty, SHA-1 and LZ4).

    archive_seeds.py --tnpack PATH --openssl PATH --sign-key PEM --work DIR
                     --index-out DIR --manifest-out DIR

An index seed is a mode byte (bit 0: index in memory), the index size as two
big-endian bytes, the index and the data; a manifest seed is the manifest.
"""
import argparse
import os
import shutil
import struct
import subprocess

FOLDERS = {
    "mixed": {"main/a.scriptc": b"stored bytes", "main/b.goc": b"enciphered bytes",
              "main/c.texturec": b"tile " * 400 + b"\n"},
    "empty": {},
    "text": {"long.luac": b"line of text\n" * 200 + b"\n"},
}
PACK_ARGS = {
    "mixed": ["--file-mode", "/main/a.scriptc=stored", "--file-mode", "/main/b.goc=xtea",
              "--file-mode", "/main/c.texturec=lz4+xtea"],
    "empty": [],
    "text": ["--resource-hash", "sha1", "--mode", "lz4"],
}

def main():
    parser = argparse.ArgumentParser()
    for name in ("--tnpack", "--openssl", "--sign-key", "--work", "--index-out", "--manifest-out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    for folder in (args.index_out, args.manifest_out):
        os.makedirs(folder, exist_ok=True)
    for name, files in FOLDERS.items():
        source = os.path.join(args.work, "src", name)
        os.makedirs(source, exist_ok=True)
        for path, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
            with open(os.path.join(source, path), "wb") as f:
                f.write(data)
        base = os.path.join(args.work, name)
        subprocess.run([args.tnpack, "--sign-key", args.sign_key, "--openssl", args.openssl] + PACK_ARGS[name] +
                       [source, base], check=True)
        arci = open(base + ".arci", "rb").read()
        arcd = open(base + ".arcd", "rb").read()
        for mode in (0, 1):
            with open(os.path.join(args.index_out, "%s_%d" % (name, mode)), "wb") as f:
                f.write(bytes([mode]) + struct.pack(">H", len(arci)) + arci + arcd)
        shutil.copyfile(base + ".tmanifest", os.path.join(args.manifest_out, name))

if __name__ == "__main__":
    main()
