#!/usr/bin/env python3
"""Compiles a folder of text game sources into a folder of compiled game files.

  <name>.collection  collection_desc in protobuf text form -> <name>.collectionc
  <name>.go          prototype_desc in protobuf text form  -> <name>.goc
  <name>.script      Lua text -> <name>.scriptc (a lua_module)
  <name>.lua         Lua text -> <name>.luac (a lua_module)
  <file>.fields      the other lua_module fields of <file>, in text form
Any other file is copied; test.txt is left out. In the text forms HASH("text")
stands for the engine's 64-bit hash of the text. A lua_module's file name is
the source's path relative to the folder.
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from tnencode import encode, escape, read, substitute_hashes  # noqa: E402

MESSAGES = {".collection": ("collectionc", "tnGameObjectTDF.collection_desc", "gameobject/gameobject_desc.proto"),
            ".go": ("goc", "tnGameObjectTDF.prototype_desc", "gameobject/gameobject_desc.proto")}
MODULES = {".script": "scriptc", ".lua": "luac"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--src", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--stamp", required=True)
    args = parser.parse_args()

    for root, _, files in os.walk(args.src):
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, args.src)
            stem, ext = os.path.splitext(rel)
            if rel == "test.txt" or ext == ".fields":
                continue
            os.makedirs(os.path.join(args.out, os.path.dirname(rel)), exist_ok=True)
            data = read(path)
            if ext in MESSAGES:
                out_ext, message, proto = MESSAGES[ext]
                out = os.path.join(args.out, stem + "." + out_ext)
                encode(args.protoc, args.proto_root, message, proto, substitute_hashes(data.decode()), out,
                       failure="protoc failed on %s" % out)
            elif ext in MODULES:
                text = "source {\n  script: %s\n  filename: %s\n}\n" % (escape(data), escape(rel.encode()))
                if os.path.exists(path + ".fields"):
                    text += substitute_hashes(read(path + ".fields").decode())
                out = os.path.join(args.out, stem + "." + MODULES[ext])
                encode(args.protoc, args.proto_root, "tnLuaTDF.lua_module", "gameobject/lua.proto", text, out,
                       failure="protoc failed on %s" % out)
            else:
                shutil.copyfile(path, os.path.join(args.out, rel))
    with open(args.stamp, "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
