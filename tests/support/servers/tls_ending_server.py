"""Serves a body without Content-Length and ends it in a chosen way.

    tls_ending_server.py MODE CERT.pem KEY.pem

Each connection reads a request head and answers "HTTP/1.1 200 OK" with
Connection: close and no Content-Length, so the end of the connection ends
the body (BODY_BYTES of it are due). The mode says how it ends:

  cut           TLS; CUT_BYTES of the body, then the TCP connection is
                closed without a close_notify (what an attacker on the path
                can do at any point)
  whole         TLS; the whole body, then the TCP close without close_notify
  notified      TLS; the whole body, then a close_notify, then the close
  plain-cut     no TLS; CUT_BYTES of the body, then the close (the ordinary
                end of an HTTP/1.0-style body)
  http-answer   no TLS: a plain HTTP server's "400 Bad Request" answer to
                the first bytes, whatever they are, then the close

Each connection is recorded as "MODE served". Built on loopback.run.
"""

import socket
import ssl
import sys

import loopback

BODY_BYTES = 100001
CUT_BYTES = 32723
MODES = ("cut", "whole", "notified", "plain-cut", "http-answer")


def body(n):
    line = b"0123456789abcdefghijklmnopqrstuvwxyz\n"
    return (line * (n // len(line) + 1))[:n]


HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"


def serve(mode, context):
    def one(sock):
        stream = sock
        try:
            if mode == "http-answer":
                sock.recv(4096)
                sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
                             b"Bad Request")
                loopback.record(mode + " served")
                return
            stream = context.wrap_socket(sock, server_side=True) if context else sock
            if loopback.read_head(stream) is None:
                return
            size = CUT_BYTES if mode in ("cut", "plain-cut") else BODY_BYTES
            stream.sendall(HEAD + body(size))
            if mode == "notified":
                stream = stream.unwrap()
            loopback.record(mode + " served")
        except (OSError, ssl.SSLError):
            loopback.record(mode + " failed")
        finally:
            # Closing a TLS socket sends no close_notify: only unwrap() does.
            loopback.close_connection(stream)

    return one


def main():
    mode = sys.argv[1]
    if mode not in MODES:
        sys.exit("unknown mode " + mode)
    context = None
    if mode in ("cut", "whole", "notified"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    loopback.run(serve(mode, context))


main()
