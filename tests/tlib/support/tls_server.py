#!/usr/bin/env python3
"""Loopback test server for the TLS and connection-pool tests.

Listens on --host (127.0.0.1 or ::1 only) and a free port, prints the port on
its own line on stdout, and serves until its stdin is closed. With --cert and
--key every connection starts with a TLS handshake; without them it is plain
TCP. After the handshake each connection is served by --mode:

  http    answer every request head ("...\\r\\n\\r\\n") with
          "HTTP/1.1 200 OK\\r\\nContent-Length: N\\r\\n\\r\\n" and --body;
          then, by --after: keep (wait for the next request), notify (send
          the TLS close-notify and close) or abort (close without it)
  silent  read and drop everything, never answer

--tls1_1 limits the server to TLS 1.1.
"""
import argparse
import os
import ssl
import sys
import warnings

from loopback_listener import LOOPBACK, serve_connections


def serve_http(conn, body, after):
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
        while b"\r\n\r\n" in data:
            _, data = data.split(b"\r\n\r\n", 1)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            if after == "notify" and isinstance(conn, ssl.SSLSocket):
                conn.unwrap()
                return
            if after in ("notify", "abort"):
                return


def serve_silent(conn):
    while conn.recv(65536):
        pass


def handle(raw, context, args):
    conn = raw
    try:
        raw.settimeout(60)
        if context is not None:
            conn = context.wrap_socket(raw, server_side=True)
        if args.mode == "http":
            serve_http(conn, args.body.encode(), args.after)
        else:
            serve_silent(conn)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1", choices=LOOPBACK)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tls1_1", action="store_true")
    parser.add_argument("--mode", default="http", choices=("http", "silent"))
    parser.add_argument("--after", default="keep", choices=("keep", "notify", "abort"))
    parser.add_argument("--body", default="hello over tls")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.tls1_1:
            warnings.filterwarnings("ignore", category=DeprecationWarning)
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            context.minimum_version = ssl.TLSVersion.TLSv1_1
            context.maximum_version = ssl.TLSVersion.TLSv1_1

    serve_connections(args.host, lambda raw: handle(raw, context, args))
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
