"""Pictures as text for the build's fixtures and games: an .image text
becomes RGBA bytes, written as a PNG and compiled with texturec.

  size: W H                  the picture's size
  args: <texturec options>   optional
  fill: RRGGBBAA             every pixel, or
  pixels:                    followed by W x H RRGGBBAA words, row by row, top row first
"""
import os
import struct
import subprocess
import sys
import zlib

from tnencode import read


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


def compile_image(texturec, path, png_path, texture_path):
    """Writes the picture of the .image text as png_path and compiles it to texture_path."""
    width, height, pixels, args = image(path)
    with open(png_path, "wb") as f:
        f.write(png(width, height, pixels))
    subprocess.run([texturec] + args + [png_path, texture_path], check=True)


def compile_atlas(texturesetc, path, out_dir, stem, texture_set_path):
    """Copies the texture-set description beside the PNGs it names and compiles it."""
    description = os.path.join(out_dir, stem + ".atlas")
    with open(description, "wb") as f:
        f.write(read(path))
    subprocess.run([texturesetc, description, texture_set_path], check=True)
