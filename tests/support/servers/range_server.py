#!/usr/bin/env python3
"""A loopback HTTP server for resuming cached bodies: validators and byte ranges.

Argument: the path of a data file, read anew for every request. Its ETag is
the quoted first 16 hex digits of its SHA-256. Every answer carries the
ETag, "Accept-Ranges: bytes" and "Cache-Control: max-age=0".

  GET /file?cut=N   without "Range:": 200 with the whole length announced,
                    but only the first N bytes are sent before the
                    connection closes (no cut: the whole file)
                    with "Range: bytes=S-" and an "If-Range:" equal to the
                    ETag (or none): 206 "Content-Range: bytes S-E/L" and the
                    rest; with another If-Range: 200 and the whole file

Each request is recorded as "METHOD TARGET range=R if-range=I -> STATUS"
(R and I "-" when absent) for the "log" command of loopback.run.
"""
import hashlib
import sys

from loopback import record, run
from loopback import read_head as read_request_head

DATA_PATH = sys.argv[1]


def read_head(sock):
    head = read_request_head(sock)
    if head is None:
        return None
    lines = head.split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    method, target, _ = lines[0].split(" ", 2)
    return method, target, headers


def answer(sock, method, target, headers):
    with open(DATA_PATH, "rb") as f:
        body = f.read()
    etag = '"%s"' % hashlib.sha256(body).hexdigest()[:16]
    rng = headers.get("range")
    if_range = headers.get("if-range")
    cut = None
    if "cut=" in target:
        cut = int(target.split("cut=", 1)[1].split("&", 1)[0])
    common = "ETag: %s\r\nAccept-Ranges: bytes\r\nCache-Control: max-age=0\r\n" % etag
    common += "Content-Type: application/octet-stream\r\n"
    status = 200
    if rng and rng.startswith("bytes=") and rng.endswith("-") and if_range in (None, etag):
        start = int(rng[6:-1])
        part = body[start:]
        status = 206
        head = ("HTTP/1.1 206 Partial Content\r\n%sContent-Range: bytes %d-%d/%d\r\n"
                "Content-Length: %d\r\n\r\n" % (common, start, len(body) - 1, len(body), len(part)))
        payload = part
    else:
        head = "HTTP/1.1 200 OK\r\n%sContent-Length: %d\r\n\r\n" % (common, len(body))
        payload = body if rng or cut is None else body[:cut]
    record("%s %s range=%s if-range=%s -> %d" % (method, target, rng or "-", if_range or "-", status))
    sock.sendall(head.encode("latin-1") + (payload if method != "HEAD" else b""))
    return len(payload) == len(body) or status == 206


def serve(sock):
    try:
        while True:
            request = read_head(sock)
            if request is None:
                return
            if not answer(sock, *request):
                return
    except OSError:
        pass
    finally:
        sock.close()


run(serve)
