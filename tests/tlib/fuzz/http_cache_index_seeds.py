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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from tdfgen import hash_buffer64 as hash64  # noqa: E402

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
