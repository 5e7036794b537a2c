"""Answers with a status line and then nothing more.

stalled_server.py: every request gets "HTTP/1.1 200 OK" and one header
line, then the connection stays open and silent until the test sends
"release" (or the server ends). Each request is recorded as "GET PATH".
Built on loopback.run.
"""

import loopback

gate = loopback.Gate()


def serve(sock):
    try:
        if loopback.read_path(sock) is None:
            return
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")
        gate.wait()
    finally:
        loopback.close_connection(sock)


loopback.run(serve, commands={"release": gate.release})
