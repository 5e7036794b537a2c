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
        head = loopback.read_head(sock)
        if head is None:
            return
        path = head.split("\r\n", 1)[0].split(" ")[1]
        loopback.record("GET " + path)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")
        released.wait(120)
    finally:
        loopback.close_connection(sock)


loopback.run(serve, commands={"release": release})
