"""The listening side of the loopback test servers."""
import socket
import sys
import threading

LOOPBACK = ("127.0.0.1", "::1")


def serve_connections(host, handle):
    """Listens on host (one of LOOPBACK) and a free port, runs handle(raw) on
    a thread of its own for every connection accepted, and prints the port on
    its own line on stdout."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    listener.bind((host, 0))
    listener.listen(256)

    def accept_loop():
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(raw,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdout.write("%d\n" % listener.getsockname()[1])
    sys.stdout.flush()
