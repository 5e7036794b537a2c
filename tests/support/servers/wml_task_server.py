#!/usr/bin/env python3
"""A loopback HTTP server that records what WML tasks send.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n". Every
request is answered 200 with a small WML deck and recorded. Standard
input is the control channel: the line "log" prints each request as
"request METHOD PATH", then "referer R" (or "referer -"), "type T" (the
Content-Type without parameters, or "type -"), one line "query NAME=VALUE"
per query field and one line "field NAME=VALUE" per body field, read back
with urllib.parse for URL-encoded bodies and with the email package for
multipart ones (values as UTF-8 when they decode, else as hex with a
leading "hex:"), then "END". End of input stops the server.
"""
import email.parser
import email.policy
import http.server
import sys
import threading
import urllib.parse

records = []
lock = threading.Lock()


def shown(value):
    if isinstance(value, str):
        return value
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return "hex:" + value.hex()


def body_fields(content_type, body):
    kind = content_type.split(";")[0].strip().lower()
    if kind == "application/x-www-form-urlencoded":
        pairs = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True, encoding="latin-1")
        return [(shown(n.encode("latin-1")), shown(v.encode("latin-1"))) for n, v in pairs]
    if kind == "multipart/form-data":
        head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % content_type).encode("latin-1")
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        fields = []
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            fields.append((name, shown(part.get_payload(decode=True))))
        return fields
    return []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        content_type = self.headers.get("Content-Type") or ""
        url = urllib.parse.urlsplit(self.path)
        entry = ["request %s %s" % (self.command, url.path),
                 "referer %s" % (self.headers.get("Referer") or "-"),
                 "type %s" % (content_type.split(";")[0].strip() or "-")]
        for n, v in urllib.parse.parse_qsl(url.query, keep_blank_values=True, encoding="latin-1"):
            entry.append("query %s=%s" % (shown(n.encode("latin-1")), shown(v.encode("latin-1"))))
        for n, v in body_fields(content_type, body):
            entry.append("field %s=%s" % (n, v))
        with lock:
            records.append(entry)
        deck = b'<?xml version="1.0"?><wml><card id="c"><p>ok</p></card></wml>'
        self.send_response(200)
        self.send_header("Content-Type", "text/vnd.wap.wml")
        self.send_header("Content-Length", str(len(deck)))
        self.end_headers()
        self.wfile.write(deck)

    do_GET = handle_any
    do_POST = handle_any

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        if line.strip() == "log":
            with lock:
                for entry in records:
                    for text in entry:
                        print(text)
            print("END", flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
