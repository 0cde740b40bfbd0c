#!/usr/bin/env python3
"""Seeds of the HTTP cache index fuzz target: mode byte 0 (checksum kept as
written) followed by an index with zero, one and two records, fresh and six
days old.

    http_cache_index_seeds.py OUT_DIR
"""
import os
import struct
import sys
import time

M64 = 0xc6a4a7935bd1e995
MASK = (1 << 64) - 1

def mix(h, k):
    k = (k * M64) & MASK
    k ^= k >> 47
    k = (k * M64) & MASK
    h = (h * M64) & MASK
    return h ^ k

def hash64(data):
    # MurmurHash2A, 64-bit, seed 0: the engine's tnHashBuffer64.
    h = 0
    n = len(data)
    i = 0
    while n - i >= 8:
        h = mix(h, struct.unpack_from("<Q", data, i)[0])
        i += 8
    tail = 0
    for j, b in enumerate(data[i:]):
        tail |= b << (8 * j)
    h = mix(h, tail)
    h = mix(h, n)
    h ^= h >> 47
    h = (h * M64) & MASK
    h ^= h >> 47
    return h

def record(url, etag, last_access, expiry):
    r = bytearray(2232)
    struct.pack_into("<Q", r, 0, hash64(url))
    r[8:8 + len(etag)] = etag
    r[72:72 + len(url)] = url
    struct.pack_into("<QQQQ", r, 2200, hash64(url + etag), last_access, expiry, hash64(b""))
    return bytes(r)

def index(records):
    body = b"".join(records)
    return struct.pack("<IIQII", 0xCAAAAAAC, 7, hash64(body), 120, 2232) + body

os.makedirs(sys.argv[1], exist_ok=True)
now = int(time.time() * 1000000)
day = 24 * 3600 * 1000000
seeds = {
    "empty": index([]),
    "one": index([record(b"http://localhost:8080/a.txt", b'"v1"', now, 0)]),
    "two": index([record(b"http://localhost:8080/a.txt", b'"v1"', now, now + day),
                  record(b"http://localhost:8080/old", b"", now - 6 * day, now)]),
}
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(b"\x00" + data)
