"""Holds COUNT idle keep-alive connections to 127.0.0.1:PORT for SECONDS.

Each connection sends one ping, reads the answer and then stays silent; a
connection the server closes (its idle time-out) is opened again, so COUNT
stay open all the time. Prints "ready" once all are open.
Usage: hold_idle.py PORT COUNT SECONDS
"""
import selectors
import socket
import sys
import time

PORT, COUNT, SECONDS = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
REQUEST = b"GET /api/ping HTTP/1.1\r\nHost: bench\r\n\r\n"
sel = selectors.DefaultSelector()


def open_one():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    s.sendall(REQUEST)
    s.recv(65536)  # the answer to the first ping
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)


for _ in range(COUNT):
    open_one()
print("ready", flush=True)
end = time.monotonic() + SECONDS
while time.monotonic() < end:
    for key, _ in sel.select(timeout=0.5):
        try:
            data = key.fileobj.recv(65536)
        except OSError:
            data = b""
        if not data:
            sel.unregister(key.fileobj)
            key.fileobj.close()
            try:
                open_one()
            except OSError:
                pass
