#!/usr/bin/env python3
"""Small ETC1S .basis files for tests and fuzz seeds, written without the
reference encoder: every image is one level of one solid colour.

  basis_make.py SPEC OUT

SPEC is "<2d|cube> <W>x<H> <RRGGBB> ..." (one colour per image; a cube map
has six), or "claim <W>x<H>": a file whose one slice claims that size over
a few bytes of codebooks, as a damaged or hostile file would.

A colour decodes to each channel's top 5 bits widened to 8, plus 2 (the +a
modifier of intensity table 0, clamped): 0 reads 2, 255 reads 255.
"""
import struct
import sys

HEADER_SIZE = 77
SLICE_DESC_SIZE = 23
FLAG_ETC1S = 1
TEX_TYPE_2D = 0
TEX_TYPE_CUBEMAP_ARRAY = 2
# The code lengths' own code: symbols in this order get 3-bit sizes.
CL_ORDER = [17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16]
ENDPOINT_PRED_SYMBOLS = 257


class Bits:
    """LSB-first bits, as the decoder reads them."""

    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count):
            self.bits.append((value >> i) & 1)

    def code(self, code, length):
        """A Huffman code: its first bit is its most significant."""
        for i in reversed(range(length)):
            self.bits.append((code >> i) & 1)

    def bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            out[i >> 3] |= b << (i & 7)
        return bytes(out)


class Table:
    """A canonical table over total symbols where the used ones share one length."""

    def __init__(self, total, used):
        self.total = total
        self.used = sorted(set(used))
        self.length = max(1, (len(self.used) - 1).bit_length())
        self.codes = {s: i for i, s in enumerate(self.used)}

    def write(self, bits):
        bits.put(self.total, 14)
        bits.put(len(CL_ORDER), 5)
        # Code lengths 0 to 16 get 5-bit codes, the run symbols none.
        for symbol in CL_ORDER:
            bits.put(5 if symbol <= 16 else 0, 3)
        for s in range(self.total):
            bits.code(self.length if s in self.codes else 0, 5)

    def put(self, bits, symbol):
        bits.code(self.codes[symbol], self.length)


def crc16(data, crc=0):
    crc = ~crc & 0xFFFF
    for byte in data:
        q = byte ^ (crc >> 8)
        k = (q >> 4) ^ q
        crc = ((crc << 8) ^ k ^ (k << 5) ^ (k << 12)) & 0xFFFF
    return ~crc & 0xFFFF


def endpoints_section(colors):
    """The endpoint codebook: colour and intensity deltas in complete tables."""
    deltas = [Table(32, range(32)) for _ in range(3)]
    inten = Table(8, range(8))
    bits = Bits()
    for t in deltas:
        t.write(bits)
    inten.write(bits)
    bits.put(0, 1)  # not grayscale
    prev = [16, 16, 16]
    for rgb in colors:
        inten.put(bits, 0)  # intensity table 0, as the previous one
        for c in range(3):
            value = rgb[c] >> 3
            model = 0 if prev[c] <= 9 else 1 if prev[c] <= 21 else 2
            deltas[model].put(bits, (value - prev[c]) & 31)
            prev[c] = value
    return bits.bytes()


def selectors_section():
    """One raw selector: every pixel +a."""
    bits = Bits()
    bits.put(0, 1)  # no global codebook
    bits.put(0, 1)  # no hybrid codebook
    bits.put(1, 1)  # raw
    for _ in range(4):
        bits.put(0xAA, 8)
    return bits.bytes()


def tables_section(endpoint_count):
    bits = Bits()
    # Every block is a delta from the one before it.
    Table(ENDPOINT_PRED_SYMBOLS, [0xFF]).write(bits)
    Table(endpoint_count, range(endpoint_count)).write(bits)
    Table(2, [0]).write(bits)
    Table(64, [0]).write(bits)
    bits.put(0, 13)  # no selector history
    return bits.bytes()


def slice_data(endpoint, endpoint_count, blocks_x, blocks_y):
    pred = Table(ENDPOINT_PRED_SYMBOLS, [0xFF])
    delta = Table(endpoint_count, range(endpoint_count))
    selector = Table(2, [0])
    bits = Bits()
    for y in range(blocks_y):
        for x in range(blocks_x):
            if x % 2 == 0 and y % 2 == 0:
                pred.put(bits, 0xFF)
            delta.put(bits, endpoint if x == 0 and y == 0 else 0)
            selector.put(bits, 0)
    return bits.bytes()


def assemble(tex_type, sections, slices, total_images, endpoint_count, selector_count):
    """sections: endpoints, selectors, tables; slices: (image, w, h, data)."""
    body = bytearray()
    offsets = []
    for section in sections:
        offsets.append(HEADER_SIZE + len(body))
        body += section
    slice_offset = HEADER_SIZE + len(body)
    body += bytes(SLICE_DESC_SIZE * len(slices))
    descs = []
    for image, w, h, data in slices:
        descs.append((image, w, h, HEADER_SIZE + len(body), len(data)))
        body += data
    for i, (image, w, h, offset, size) in enumerate(descs):
        desc = struct.pack("<I", image)[:3] + struct.pack("<BBHHHHIIH", 0, 0, w, h, (w + 3) // 4, (h + 3) // 4, offset, size, 0)
        at = slice_offset - HEADER_SIZE + i * SLICE_DESC_SIZE
        body[at:at + SLICE_DESC_SIZE] = desc
    u24 = lambda v: struct.pack("<I", v)[:3]
    header = bytearray(HEADER_SIZE)
    struct.pack_into("<HHH", header, 0, 0x4273, 0x13, HEADER_SIZE)
    struct.pack_into("<I", header, 8, len(body))
    header[14:17] = u24(len(slices))
    header[17:20] = u24(total_images)
    header[20] = 0  # ETC1S
    struct.pack_into("<H", header, 21, FLAG_ETC1S)
    header[23] = tex_type
    struct.pack_into("<H", header, 39, endpoint_count)
    struct.pack_into("<I", header, 41, offsets[0])
    header[45:48] = u24(len(sections[0]))
    struct.pack_into("<H", header, 48, selector_count)
    struct.pack_into("<I", header, 50, offsets[1])
    header[54:57] = u24(len(sections[1]))
    struct.pack_into("<II", header, 57, offsets[2], len(sections[2]))
    struct.pack_into("<I", header, 65, slice_offset)
    struct.pack_into("<H", header, 12, crc16(body))
    struct.pack_into("<H", header, 6, crc16(header[8:]))
    return bytes(header) + bytes(body)


def solid(tex_type, width, height, colors):
    """One level per image, image k of colour k."""
    count = len(colors)
    blocks_x, blocks_y = (width + 3) // 4, (height + 3) // 4
    slices = [(k, width, height, slice_data(k, count, blocks_x, blocks_y)) for k in range(count)]
    sections = [endpoints_section(colors), selectors_section(), tables_section(count)]
    return assemble(tex_type, sections, slices, count, count, 1)


def claim(width, height):
    """One slice of the size over one byte of data and a grey codebook."""
    sections = [endpoints_section([(128, 128, 128)]), selectors_section(), tables_section(1)]
    return assemble(TEX_TYPE_2D, sections, [(0, width, height, b"\0")], 1, 1, 1)


def make(spec):
    words = spec.split()
    width, height = (int(v) for v in words[1].split("x"))
    if words[0] == "claim":
        return claim(width, height)
    colors = [tuple(bytes.fromhex(w)) for w in words[2:]]
    if words[0] == "cube":
        if len(colors) != 6:
            raise ValueError("a cube map has six colours: %s" % spec)
        return solid(TEX_TYPE_CUBEMAP_ARRAY, width, height, colors)
    if words[0] == "2d":
        return solid(TEX_TYPE_2D, width, height, colors)
    raise ValueError("unknown kind of Basis file: %s" % spec)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[2], "wb") as f:
        f.write(make(sys.argv[1]))


if __name__ == "__main__":
    main()
