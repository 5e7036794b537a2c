#!/usr/bin/python3
"""A small site on loopback for auto-cruise runs.

    auto_cruise_site.py ROOT LOG

Serves the files of ROOT with http.server on an ephemeral port of
127.0.0.1 and prints the port on the first line of standard output. Each
request's path is appended to LOG, one line each. Two paths answer
otherwise: "/missing.html" is a 404 without a body, and "/slow.html"
sends its head and then stalls until the client goes away (at most 60 s).
Ends when standard input closes.
"""
import functools
import http.server
import os
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.server.log, "a") as log:
            log.write(self.path + "\n")
        if self.path == "/missing.html":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/slow.html":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                self.wfile.write(b"<p>slow")
                self.wfile.flush()
                for _ in range(600):
                    time.sleep(0.1)
                    self.wfile.write(b" ")
                    self.wfile.flush()
            except OSError:
                pass
            return
        super().do_GET()


def main():
    root, log = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    server.daemon_threads = True
    server.log = log
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
