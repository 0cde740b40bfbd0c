#!/usr/bin/env python3
"""Compiles the text sources of the game-system test resources into a folder.

  <name>.<kind>        protobuf text form of the kind's message -> <name>.<kind>c
                       (kinds: material, texture, font, render, display_profiles,
                       camera, light, input_binding, gamepads)
  <name>.vp, <name>.fp GLSL text -> a shader_desc with one GLSL entry (vpc, fpc)
  <name>.render_script Lua text -> a lua_module (render_scriptc)
  <name>.image         a picture as text -> <name>.png -> texturec -> <name>.texturec
                       lines: "size: W H", "args: <texturec options>", then
                       "fill: RRGGBBAA" or "pixels:" followed by W x H RRGGBBAA words
                       row by row, top row first
"""
import argparse
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from tnencode import encode, escape, read, substitute_hashes  # noqa: E402

MESSAGES = {
    ".material": ("tnMaterialTDF.material_desc", "render/material.proto"),
    ".texture": ("tnGraphicsTDF.texture_image", "graphics/graphics.proto"),
    ".font": ("tnRenderTDF.font_map", "render/font.proto"),
    ".render": ("tnRenderTDF.render_prototype_desc", "render/render.proto"),
    ".display_profiles": ("tnRenderTDF.display_profiles", "render/render.proto"),
    ".camera": ("tnGameSystemTDF.camera_desc", "gamesys/camera.proto"),
    ".light": ("tnGameSystemTDF.light_desc", "gamesys/gamesys.proto"),
    ".input_binding": ("tnInputTDF.input_binding", "input/input.proto"),
    ".gamepads": ("tnInputTDF.gamepad_maps", "input/input.proto"),
}


def png(width, height, pixels):
    """RGBA bytes as a PNG file."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + pixels[y * width * 4:(y + 1) * width * 4] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def image(path):
    """(width, height, RGBA bytes, texturec arguments) of an .image text."""
    width = height = 0
    args = []
    words = []
    fill = None
    in_pixels = False
    for line in read(path).decode().splitlines():
        line = line.split("#")[0].strip()
        if not line:
            continue
        if in_pixels:
            words += line.split()
        elif line.startswith("size:"):
            width, height = (int(v) for v in line[5:].split())
        elif line.startswith("args:"):
            args = line[5:].split()
        elif line.startswith("fill:"):
            fill = line[5:].strip()
        elif line == "pixels:":
            in_pixels = True
    if fill:
        words = [fill] * (width * height)
    if len(words) != width * height:
        sys.exit("%s: %d pixels for %d x %d" % (path, len(words), width, height))
    return width, height, b"".join(bytes.fromhex(w) for w in words), args


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--texturec", required=True)
    parser.add_argument("--src", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--stamp", required=True)
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    for name in sorted(os.listdir(args.src)):
        path = os.path.join(args.src, name)
        stem, ext = os.path.splitext(name)
        failure = "protoc failed on %s" % name
        if ext in MESSAGES:
            message, proto = MESSAGES[ext]
            out = os.path.join(args.out, stem + ext + "c")
            encode(args.protoc, args.proto_root, message, proto, substitute_hashes(read(path).decode()), out, failure=failure)
        elif ext in (".vp", ".fp"):
            text = "shaders {\n  language: LANGUAGE_GLSL\n  source: %s\n}\n" % escape(read(path))
            encode(args.protoc, args.proto_root, "tnGraphicsTDF.shader_desc", "graphics/graphics.proto", text,
                   os.path.join(args.out, stem + ext + "c"), failure=failure)
        elif ext == ".render_script":
            text = "source {\n  script: %s\n  filename: %s\n}\n" % (escape(read(path)), escape(name.encode()))
            encode(args.protoc, args.proto_root, "tnLuaTDF.lua_module", "gameobject/lua.proto", text,
                   os.path.join(args.out, stem + ".render_scriptc"), failure=failure)
        elif ext == ".image":
            width, height, pixels, texturec_args = image(path)
            png_path = os.path.join(args.out, stem + ".png")
            with open(png_path, "wb") as f:
                f.write(png(width, height, pixels))
            subprocess.run([args.texturec] + texturec_args + [png_path, os.path.join(args.out, stem + ".texturec")], check=True)
        else:
            sys.exit("%s: unknown kind of test resource" % name)
    with open(args.stamp, "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
