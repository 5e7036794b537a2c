#!/usr/bin/env python3
"""A loopback HTTP server that sends web archives in pieces the test releases.

Argument: a folder of archives (made by tests/data/web_archive/archive_oracle.py
or by the test).

  GET /NAME?piece=K&split=1&hold=1&nostore=1
      answers 200 with the file NAME of the folder:
      split=1    the archive's own header block becomes the response's
                 "Content-Type:" (unfolded, boundary included) and the body
                 is the rest; without it the whole file is the body and the
                 type is "multipart/related" without a boundary
      piece=K    the body goes out in pieces of K bytes (default: whole)
      hold=1     each piece after the first waits for the command "next"
      nostore=1  "Cache-Control: no-store"
      The response has no length: the connection closes at its end.

Each request is recorded as "GET TARGET" for the "log" command; the command
"next" lets one held piece go and answers "released", "sent N" counts the
pieces sent so far.
"""
import os
import sys
import threading
import urllib.parse

from loopback import close_connection, record, run
from loopback import read_head as read_request_head

FOLDER = sys.argv[1]
released = threading.Semaphore(0)
sent = [0]


def read_head(sock):
    head = read_request_head(sock)
    return head.split("\r\n")[0] if head is not None else None


def split_archive(data):
    """The unfolded Content-Type of the archive's own header block, and the rest."""
    head, _, body = data.partition(b"\r\n\r\n")
    unfolded = head.replace(b"\r\n ", b" ").replace(b"\r\n\t", b" ")
    for line in unfolded.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-type":
            return value.strip(), body
    return b"multipart/related", body


def serve(sock):
    try:
        line = read_head(sock)
        if not line:
            return
        target = line.split(" ")[1]
        record("GET " + target)
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query))
        with open(os.path.join(FOLDER, os.path.basename(url.path)), "rb") as f:
            data = f.read()
        content_type = b"multipart/related"
        if query.get("split") == "1":
            content_type, data = split_archive(data)
        head = b"HTTP/1.1 200 OK\r\nContent-Type: " + content_type + b"\r\nConnection: close\r\n"
        if query.get("nostore") == "1":
            head += b"Cache-Control: no-store\r\n"
        sock.sendall(head + b"\r\n")
        piece = int(query.get("piece", "0")) or len(data) or 1
        for at in range(0, len(data), piece):
            if at and query.get("hold") == "1":
                released.acquire()
            sock.sendall(data[at:at + piece])
            sent[0] += 1
    except OSError:
        pass
    finally:
        close_connection(sock)


def next_piece():
    released.release()
    return ["released"]


run(serve, commands={"next": next_piece, "sent": lambda: ["sent %d" % sent[0]]})
