#!/usr/bin/env python3
"""A loopback HTTP/1.1 server for script requests.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n". Paths:

  /echo...         any method: 200 text/plain, the body "METHOD PATH", then a
                   line "NAME: VALUE" for each request header as it arrived,
                   a line "--" and the request body (its Content-Length bytes)
  /files/NAME      the file NAME of the folder (the first argument): .xml as
                   text/xml, .txt as text/plain (XML served as text), .html
                   as text/html; a name holding "/" or starting with "." is
                   not found (404)
  /noreason        a status line without reason text ("HTTP/1.1 200")
  /trickle/NAME    the file NAME sent one byte at a time
  /reset           headers announcing 100 bytes, 10 bytes, then a reset
  /header?n=V      200 with a response header "X-Test: V" and "X-Empty:"
  /auth            401 with a Basic challenge unless the request carries
                   "Authorization:"; then 200 with that header's value as body

Every request line and header block is also recorded; the control line
"log" prints each request as "request METHOD PATH" followed by its header
lines "header NAME: VALUE" and "body HEX", then "END"; "clear" empties
the record and prints "END". End of input stops the server.
"""
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1] if len(sys.argv) > 1 else "."
TYPES = {".xml": "text/xml", ".txt": "text/plain", ".html": "text/html; charset=utf-8",
         ".sjis": "text/html; charset=Shift_JIS"}
lock = threading.Lock()
log = []
BODY_LIMIT = 1 << 20


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(min(length, BODY_LIMIT)) if length > 0 else b""

    def record(self, body):
        with lock:
            log.append("request %s %s" % (self.command, self.path))
            for name, value in self.headers.raw_items():
                log.append("header %s: %s" % (name, value))
            log.append("body " + body.hex())

    def send(self, status, ctype, data, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        body = self.body()
        self.record(body)
        path = urllib.parse.urlsplit(self.path)
        if path.path.startswith("/echo"):
            lines = ["%s %s" % (self.command, self.path)]
            lines += ["%s: %s" % (n, v) for n, v in self.headers.raw_items()]
            data = ("\n".join(lines) + "\n--\n").encode("latin-1") + body
            self.send(200, "text/plain", data)
        elif path.path.startswith("/files/") or path.path.startswith("/trickle/"):
            name = path.path.split("/", 2)[2]
            full = os.path.join(ROOT, name)
            if "/" in name or name.startswith(".") or not os.path.isfile(full):
                self.send(404, "text/plain", b"missing")
                return
            with open(full, "rb") as f:
                data = f.read()
            ctype = TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
            if path.path.startswith("/files/"):
                self.send(200, ctype, data)
                return
            self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                              "Cache-Control: no-store\r\n\r\n" % (ctype, len(data))).encode())
            self.wfile.flush()
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(0.002)
        elif path.path == "/noreason":
            data = b"<r>no reason</r>"
            self.wfile.write(b"HTTP/1.1 200\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n" % len(data)
                             + data)
        elif path.path == "/reset":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100\r\n\r\n<r>123456")
            self.wfile.flush()
            time.sleep(0.05)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif path.path == "/auth":
            given = self.headers.get("Authorization")
            if given:
                self.send(200, "text/plain", given.encode("latin-1"))
            else:
                self.send(401, "text/plain", b"denied", [("WWW-Authenticate", 'Basic realm="xhr"')])
        elif path.path == "/header":
            value = urllib.parse.parse_qs(path.query).get("n", [""])[0]
            self.send(200, "text/xml", b"<h/>", [("X-Test", value), ("X-Empty", "")])
        else:
            self.send(404, "text/plain", b"missing")

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = do_FOO = handle_any


def control():
    for line in sys.stdin:
        if line.strip() == "clear":
            with lock:
                del log[:]
            print("END", flush=True)
        elif line.strip() == "log":
            with lock:
                for entry in log:
                    print(entry)
            print("END", flush=True)
    os._exit(0)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
threading.Thread(target=control, daemon=True).start()
server.serve_forever()
