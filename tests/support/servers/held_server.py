"""Serves the files of a folder, holding chosen paths until released.

held_server.py FOLDER [PATH ...]: a GET of a listed PATH is answered only
after the test sends "release"; every other path at once: the file as
text/css, or 404 when the folder has none. Each request is recorded as
"GET PATH". Built on loopback.run (standard input commands: "log", "wait N",
"release").
"""

import os
import sys

import loopback

folder = sys.argv[1]
held = set(sys.argv[2:])
gate = loopback.Gate()


def serve(sock):
    try:
        path = loopback.read_path(sock)
        if path is None:
            return
        if path in held:
            gate.wait()
        file = os.path.join(folder, path.lstrip("/"))
        if os.path.isfile(file):
            with open(file, "rb") as f:
                body = f.read()
            head = "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n"
        else:
            body = b"not found\n"
            head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
        head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
        sock.sendall(head.encode("latin-1") + body)
    finally:
        loopback.close_connection(sock)


loopback.run(serve, commands={"release": gate.release})
