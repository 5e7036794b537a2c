#!/usr/bin/env python3
"""A loopback HTTP/1.1 server whose answers the test paces.

Usage: throttled_server.py ROOT. Serves the files under ROOT (GET and
HEAD; a missing file is 404) on 127.0.0.1, prints "PORT n", one request a
connection (every answer closes). The query steers the answer:

  trickle=N     the body goes out N bytes at a time, 5 ms apart
  nolength=1    no Content-Length: the body ends with the connection
  cut=N         only the first N bytes of the body go out before the
                connection closes (the head still gives the whole length)
  pause=N       after the first N bytes of the body the answer waits
                (logged "paused PATH") until "release PATH", unless PATH
                was released already
  type=T        Content-Type T (else by extension: .css text/css,
                .html text/html, .js application/javascript, .png
                image/png, anything else text/plain)

Standard input is the control channel (see loopback.py):
  hold PATH     requests for PATH (without query) wait after their head
                arrived, until released; answers "held PATH". A held
                request whose client closes the connection is dropped
                (logged "closed PATH")
  release PATH  lets every waiting and later request and pause of PATH
                go (until PATH is held again)
  log           the record: "request PATH" on arrival, "answer PATH STATUS"
                when the answer starts, "done PATH" when it was sent,
                "closed PATH" for a held request its client gave up
"""
import os
import select
import socket
import sys
import threading
import time
import urllib.parse

from loopback import close_connection, events, lock, record, run
from loopback import read_head as read_request_head

ROOT = sys.argv[1] if len(sys.argv) > 1 else "."
TYPES = {".css": "text/css", ".html": "text/html", ".js": "application/javascript",
         ".png": "image/png", ".gif": "image/gif"}
held = {}     # path -> threading.Event of the requests held at their head
paused = {}   # path -> threading.Event of the answers paused in their body
released = set()


def client_gone(sock):
    """Whether the client closed its end (nothing more is sent after the head)."""
    try:
        return select.select([sock], [], [], 0)[0] != [] and sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def gate(path, sock):
    """Waits while PATH is held; False (logged "closed PATH") when the
    client closed the connection meanwhile."""
    with lock:
        event = held.get(path)
    if not event:
        return True
    deadline = time.monotonic() + 300
    while not event.wait(0.05) and time.monotonic() < deadline:
        if client_gone(sock):
            record("closed " + path)
            return False
    return True


def hold(path):
    with lock:
        held[path] = threading.Event()
        released.discard(path)
    return ["held " + path]


def release(path):
    with lock:
        released.add(path)
        events_of_path = [held.pop(path, None), paused.pop(path, None)]
    for event in events_of_path:
        if event:
            event.set()
    return ["released " + path]


def pause_point(path):
    with lock:
        if path in released:
            return
        event = paused.setdefault(path, threading.Event())
    record("paused " + path)
    event.wait(300)


def read_head(sock):
    head = read_request_head(sock)
    return head.split("\r\n", 1)[0] if head is not None else None


def serve(sock):
    try:
        line = read_head(sock)
        if not line:
            return
        parts = line.split(" ")
        method, target = parts[0], parts[1] if len(parts) > 1 else "/"
        url = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        record("request " + path)
        if not gate(path, sock):
            return
        local = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        inside = local.startswith(os.path.realpath(ROOT) + os.sep)
        if inside and os.path.isfile(local):
            status, body = "200 OK", open(local, "rb").read()
        else:
            status, body = "404 Not Found", b"not found"
        kind = query.get("type", [TYPES.get(os.path.splitext(path)[1], "text/plain")])[0]
        headers = ["HTTP/1.1 " + status, "Content-Type: " + kind, "Connection: close"]
        if "nolength" not in query:
            headers.append("Content-Length: %d" % len(body))
        record("answer %s %s" % (path, status.split(" ")[0]))
        sock.sendall(("\r\n".join(headers) + "\r\n\r\n").encode())
        if "cut" in query:
            body = body[:int(query["cut"][0])]
        if method != "HEAD":
            step = int(query.get("trickle", ["0"])[0])
            pause = int(query.get("pause", ["-1"])[0])
            parts = [body] if pause < 0 else [body[:pause], body[pause:]]
            for n, part in enumerate(parts):
                if n > 0:
                    pause_point(path)
                if step > 0:
                    for i in range(0, len(part), step):
                        sock.sendall(part[i:i + step])
                        time.sleep(0.005)
                else:
                    sock.sendall(part)
        record("done " + path)
    except OSError:
        pass
    finally:
        close_connection(sock)


if __name__ == "__main__":
    run(serve, arg_commands={"hold": hold, "release": release})
