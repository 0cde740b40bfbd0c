#!/usr/bin/env python3
"""Seeds of the HTTP response fuzz target: three control bytes (method, sizes
of the receives) and a well-formed response each.

    http_response_seeds.py OUT_DIR
"""
import os
import sys

SEEDS = {
    "sized": b"\0\0\0HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"v1\"\r\n\r\nhello",
    "sized_split": b"\0\x07\x01HTTP/1.1 200 OK\r\ncontent-length: 5\r\nCache-Control: max-age=60\r\n\r\nhello",
    "chunked": b"\0\0\0HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n",
    "chunked_bytes": b"\0\x01\x01HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n",
    "to_close": b"\0\x03\0HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil the end",
    "no_content": b"\0\0\0HTTP/1.1 204 No Content\r\nServer: x\r\n",
    "not_modified": b"\0\0\0HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n",
    "head": b"\x01\0\0HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
}

def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

if __name__ == "__main__":
    main()
