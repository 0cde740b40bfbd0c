#!/usr/bin/env python3
"""Writes Ogg Vorbis streams whose headers ask for more than their bytes hold
(vendor and comment lengths, codebook sizes) or that end inside the setup
header, one crafted_<name>.ogg each, into the given folder. A decoder must
refuse each of them quickly and without large allocations."""
import os
import struct
import sys


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def ogg_page(packets, sequence, flags, granule=0, serial=1):
    """One page holding whole packets (each below 255 * 255 bytes)."""
    lacing = b""
    body = b""
    for packet in packets:
        n = len(packet)
        lacing += b"\xff" * (n // 255) + bytes([n % 255])
        body += packet
    header = struct.pack("<4sBBqIIIB", b"OggS", 0, flags, granule, serial, sequence, 0, len(lacing))
    page = bytearray(header + lacing + body)
    struct.pack_into("<I", page, 22, ogg_crc(page))
    return bytes(page)


def ident_packet(channels=1, rate=44100, blocksizes=0xB8):
    return (b"\x01vorbis" + struct.pack("<IBIiiiB", 0, channels, rate, 0, 64000, 0, blocksizes) + b"\x01")


def comment_packet(vendor_length, vendor=b"", comments=()):
    """comments: (declared length, bytes) pairs; a declared count may exceed them."""
    packet = b"\x03vorbis" + struct.pack("<I", vendor_length) + vendor
    count, entries = comments if comments else (0, [])
    packet += struct.pack("<I", count)
    for length, text in entries:
        packet += struct.pack("<I", length) + text
    return packet + b"\x01"


class BitWriter:
    """Vorbis packs fields least significant bit first."""

    def __init__(self):
        self.bits = []

    def write(self, value, count):
        for i in range(count):
            self.bits.append((value >> i) & 1)

    def data(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, bit in enumerate(self.bits):
            out[i // 8] |= bit << (i % 8)
        return bytes(out)


def ilog(value):
    n = 0
    while value:
        n += 1
        value >>= 1
    return n


def ordered_codebook_setup(entries, dimensions=1, length=24):
    """A setup header whose one codebook gives every entry the same code length
    in a single run (a few bytes for millions of entries), then ends."""
    bits = BitWriter()
    bits.write(0, 8)           # one codebook
    bits.write(0x564342, 24)   # codebook sync
    bits.write(dimensions, 16)
    bits.write(entries, 24)
    bits.write(1, 1)           # ordered
    bits.write(length - 1, 5)  # first code length
    bits.write(entries, ilog(entries))
    bits.write(0, 4)           # no lookup table
    return b"\x05vorbis" + bits.data()


def stream(comment, setup=b"\x05vorbis"):
    """Identification page, then the comment and setup packets on a second page."""
    return ogg_page([ident_packet()], 0, 0x02) + ogg_page([comment, setup], 1, 0)


def crafted_streams():
    valid_comment = comment_packet(4, b"seed")
    return {
        # the vendor text claims 688 MB
        "vendor_688mb": stream(comment_packet(0x29000000)),
        # a length whose terminator lands before the vendor buffer
        "vendor_minus_one": stream(comment_packet(0xFFFFFFFF)),
        # a comment list of a gigabyte of pointers, none present
        "comment_count_huge": stream(comment_packet(4, b"seed", (0x08000000, []))),
        # one comment of 800 MB
        "comment_length_huge": stream(comment_packet(4, b"seed", (1, [(0x30000000, b"")]))),
        # two comments declared, one present
        "comment_missing": stream(comment_packet(4, b"seed", (2, [(3, b"a=b")]))),
        # a codebook of 8 million and one of 16 million entries in a few bytes
        "codebook_8m_entries": stream(valid_comment, ordered_codebook_setup(0x7FFFFF, length=23)),
        "codebook_16m_entries": stream(valid_comment, ordered_codebook_setup(0xFFFFFF)),
        # a setup header cut inside its first codebook
        "setup_truncated": stream(valid_comment, ordered_codebook_setup(255, length=8)[:12]),
        # no setup header at all
        "setup_missing": ogg_page([ident_packet()], 0, 0x02) + ogg_page([valid_comment], 1, 0x04),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in crafted_streams().items():
        with open(os.path.join(out, "crafted_" + name + ".ogg"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
