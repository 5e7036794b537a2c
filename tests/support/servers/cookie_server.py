#!/usr/bin/env python3
"""A loopback http.server for the stores' tests.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n".

  /set    sets the lasting cookie "kept=yes" (expires in a year) and the
          session cookie "gone=yes"; the body is "set"
  /echo   the body is the request's Cookie header ("none" without one)

Each page is HTML with a title. End of input stops the server; so do 300
seconds.
"""
import email.utils
import http.server
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        headers = []
        if self.path == "/set":
            expires = email.utils.formatdate(time.time() + 365 * 86400, usegmt=True)
            headers.append(("Set-Cookie", "kept=yes; Path=/; Expires=" + expires))
            headers.append(("Set-Cookie", "gone=yes; Path=/"))
            text = "set"
        elif self.path == "/echo":
            text = self.headers.get("Cookie") or "none"
        else:
            self.send_error(404)
            return
        body = ("<html><head><title>%s</title></head><body>%s</body></html>" % (self.path[1:], text)).encode()
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the test's input, or after 300 seconds.
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(300)
    server.shutdown()


if __name__ == "__main__":
    main()
