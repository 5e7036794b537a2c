#!/usr/bin/env python3
"""Python's http.server over a folder, answering every GET with 200 and the
whole file (it reads no "Range:"), except that a GET with "?stall=N" and
no "Range:" sends the headers and the first N bytes, then holds the
connection open until the client closes it. Resuming clients see a server
that ignores ranges.

Arguments: the folder. Prints "port N" once listening.
"""
import http.server
import os
import socketserver
import sys

ROOT = sys.argv[1]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        path, _, query = self.path.partition("?")
        stall = None
        if query.startswith("stall=") and not self.headers.get("Range"):
            stall = int(query[6:])
        name = os.path.join(ROOT, path.lstrip("/"))
        try:
            with open(name, "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", self.date_time_string(int(os.path.getmtime(name))))
        self.end_headers()
        if stall is None:
            self.wfile.write(body)
            return
        self.wfile.write(body[:stall])
        self.wfile.flush()
        try:
            while self.rfile.read(1):
                pass
        except OSError:
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
