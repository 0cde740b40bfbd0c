#!/usr/bin/env python3
"""Scriptable HTTP/1.1 test server for the HTTP client tests and benchmarks.

Listens on --host (127.0.0.1 or ::1 only) and a free port, prints the port on
its own line on stdout, then takes commands, one JSON object per line on
stdin, and answers each with one JSON line on stdout. It ends when stdin
closes. With --cert and --key every connection starts with a TLS handshake.

Every request (a head up to "\\r\\n\\r\\n", then a body by Content-Length or
chunked transfer) takes the next scripted answer, or the default answer when
none is queued. The exact bytes received are recorded per connection.

Commands:
  {"cmd": "answer", "answers": [A, ...]}  queue answers
  {"cmd": "default", "answer": A}         answer used when the queue is empty
                                          (initially a 404 without body)
  {"cmd": "received"}                     {"connections": [base64, ...],
                                           "requests": n} in accept order
  {"cmd": "close_idle"}                   close connections waiting for a
                                          request ({"closed": n})
  {"cmd": "reset"}                        drop records, queue and default

An answer A:
  "data":     pieces sent one after the other: a string (each character one
              byte, code below 256) or {"fill": n, "char": "x"}
  "gap_ms":   pause between pieces (sockets use TCP_NODELAY)
  "delay_ms": pause before the first piece
  "silent":   true: never answer; read and drop until the peer closes
  "after":    "keep" (default, wait for the next request), "close" (TLS:
              close-notify first), "abort" (close without close-notify),
              "reset" (close with a TCP reset), "hang" (stop reading, hold
              the connection until the server ends)
"""
import argparse
import base64
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

from loopback_listener import LOOPBACK, serve_connections

DEFAULT_ANSWER = {"data": ["HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"]}


def build(answer):
    pieces = []
    for piece in answer.get("data", []):
        if isinstance(piece, str):
            pieces.append(piece.encode("latin-1"))
        else:
            pieces.append(piece.get("char", "a").encode("latin-1") * int(piece["fill"]))
    built = dict(answer)
    built["pieces"] = pieces
    return built


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.queue = []
        self.default = build(DEFAULT_ANSWER)
        self.connections = []  # [bytearray] in accept order
        self.requests = 0
        self.idle = set()      # sockets waiting for a request
        self.held = []         # sockets kept open by "hang"

    def next_answer(self):
        with self.lock:
            self.requests += 1
            if self.queue:
                return self.queue.pop(0)
            return self.default


class Reader:
    """Reads requests from one connection and records every byte."""

    def __init__(self, conn, record):
        self.conn = conn
        self.record = record
        self.data = b""

    def fill(self):
        chunk = self.conn.recv(65536)
        if not chunk:
            raise EOFError()
        self.record.extend(chunk)
        self.data += chunk

    def take_line(self):
        while b"\r\n" not in self.data:
            self.fill()
        line, self.data = self.data.split(b"\r\n", 1)
        return line

    def take(self, n):
        while len(self.data) < n:
            self.fill()
        out, self.data = self.data[:n], self.data[n:]
        return out

    def request(self, state, conn):
        with state.lock:
            state.idle.add(conn)
        try:
            while b"\r\n\r\n" not in self.data:
                self.fill()
        finally:
            with state.lock:
                state.idle.discard(conn)
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        length = 0
        chunked = False
        for line in head.split(b"\r\n")[1:]:
            key, _, value = line.partition(b":")
            key = key.strip().lower()
            value = value.strip().lower()
            if key == b"content-length":
                length = int(value)
            elif key == b"transfer-encoding" and value == b"chunked":
                chunked = True
        if chunked:
            while True:
                size = int(self.take_line().split(b";")[0], 16)
                self.take(size)
                self.take(2)
                if size == 0:
                    break
        else:
            self.take(length)


def close_quietly(conn):
    try:
        conn.close()
    except OSError:
        pass


def finish(conn, after, state):
    if after == "hang":
        with state.lock:
            state.held.append(conn)
        return False
    if after == "reset":
        try:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    if after == "close" and isinstance(conn, ssl.SSLSocket):
        try:
            conn.settimeout(0.2)
            conn.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
    close_quietly(conn)
    return False


def serve(conn, state, record):
    reader = Reader(conn, record)
    while True:
        reader.request(state, conn)
        answer = state.next_answer()
        if answer.get("silent"):
            while True:
                reader.fill()
        if answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000.0)
        gap = answer.get("gap_ms", 0) / 1000.0
        for i, piece in enumerate(answer["pieces"]):
            if i > 0 and gap:
                time.sleep(gap)
            conn.sendall(piece)
        after = answer.get("after", "keep")
        if after != "keep":
            return finish(conn, after, state)


def handle(raw, context, state):
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    record = bytearray()
    with state.lock:
        state.connections.append(record)
    conn = raw
    close = True
    try:
        raw.settimeout(120)
        if context is not None:
            conn = context.wrap_socket(raw, server_side=True)
        close = serve(conn, state, record)
    except (OSError, EOFError, ssl.SSLError, ValueError):
        pass
    finally:
        if close is not False:
            close_quietly(conn)


def command(state, line):
    request = json.loads(line)
    cmd = request.get("cmd")
    if cmd == "answer":
        built = [build(a) for a in request.get("answers", [])]
        with state.lock:
            state.queue.extend(built)
        return {"ok": True}
    if cmd == "default":
        built = build(request["answer"])
        with state.lock:
            state.default = built
        return {"ok": True}
    if cmd == "received":
        with state.lock:
            connections = [base64.b64encode(bytes(r)).decode("ascii") for r in state.connections]
            return {"connections": connections, "requests": state.requests}
    if cmd == "close_idle":
        with state.lock:
            idle = list(state.idle)
            state.idle.clear()
        for conn in idle:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return {"closed": len(idle)}
    if cmd == "reset":
        with state.lock:
            state.queue = []
            state.default = build(DEFAULT_ANSWER)
            state.connections = []
            state.requests = 0
        return {"ok": True}
    return {"error": "unknown command"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1", choices=LOOPBACK)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    state = State()
    serve_connections(args.host, lambda raw: handle(raw, context, state))
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = command(state, line)
        except (ValueError, KeyError) as error:
            reply = {"error": str(error)}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
