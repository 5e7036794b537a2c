"""Hangs up on a TLS client right after its ClientHello.

hello_closing_server.py: each connection's first bytes are read and the
connection is closed without an answer; each is recorded as
"hello FIRST-BYTE" (22 for a TLS handshake record). Built on loopback.run.
"""

import loopback


def serve(sock):
    try:
        data = sock.recv(16384)
        loopback.record("hello %d" % (data[0] if data else -1))
    finally:
        loopback.close_connection(sock)


loopback.run(serve)
