#!/usr/bin/env python3
"""Python's http.server with a small handler for the download tests.

Usage: download_server.py FOLDER. Listens on 127.0.0.1 on an ephemeral
port and prints "port N". Every request is logged on standard output as
"REQ METHOD PATH BODY-LENGTH BODY-HEX". The path is /KIND/NAME; NAME is a
file of FOLDER. The first GET of a path is always answered with the file
(200, Content-Length, application/octet-stream): it is the browser's own
load. Nothing is to be stored by a cache. What later requests of the same path get depends on KIND:

  file      the file again
  chunked   the file in chunks of 4096 bytes, without a length
  long      the file's length announced, 5000 bytes more sent after it
  status404, status500
            that status with a small error page
  silent    nothing: the connection stays open until the client leaves
  slow      the headers and the first 1000 bytes, then the rest once a
            file NAME.go exists in FOLDER
  post      (POST only) the file
  page      an HTML page: the file as text/html, every time
"""
import http.server
import os
import sys
import threading
import time

FOLDER = sys.argv[1]
SEEN = {}
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="application/octet-stream", length=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        print("REQ %s %s %d %s" % (method, self.path, len(body), body.hex()), flush=True)
        parts = self.path.split("/")
        if len(parts) != 3:
            self.answer(404, b"no")
            return
        kind, name = parts[1], parts[2]
        path = os.path.join(FOLDER, name)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.answer(404, b"no such file")
            return
        if kind == "page":
            self.answer(200, data, "text/html")
            return
        with LOCK:
            n = SEEN.get(self.path, 0)
            SEEN[self.path] = n + 1
        if method == "POST" or n == 0 or kind == "file":
            self.answer(200, data)
        elif kind == "chunked":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 4096):
                piece = data[i:i + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        elif kind == "long":
            self.answer(200, data + b"X" * 5000, length=len(data))
            self.close_connection = True
        elif kind.startswith("status"):
            self.answer(int(kind[6:]), b"<html><body>error page</body></html>", "text/html")
        elif kind == "silent":
            self.close_connection = True
            while self.connection.recv(1):
                pass
        elif kind == "slow":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:1000])
            self.wfile.flush()
            deadline = time.time() + 120
            while not os.path.exists(path + ".go") and time.time() < deadline:
                time.sleep(0.02)
            self.wfile.write(data[1000:])
            self.wfile.flush()
        else:
            self.answer(404, b"unknown kind")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
server.serve_forever()
