"""Answers with a status line and then nothing more.

stalled_server.py: every request gets "HTTP/1.1 200 OK" and one header
line, then the connection stays open and silent until the test sends
"release" (or the server ends). Each request is recorded as "GET PATH".
Built on loopback.run.
"""

import threading

import loopback

released = threading.Event()


def release():
    released.set()
    return ["released"]


def serve(sock):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                return
            data += chunk
        path = data.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
        loopback.record("GET " + path)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")
        released.wait(120)
    finally:
        loopback.close_connection(sock)


loopback.run(serve, commands={"release": release})
