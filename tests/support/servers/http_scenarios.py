#!/usr/bin/env python3
"""A loopback HTTP server that records requests byte for byte and answers by scenario.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n". Connections
are numbered 1, 2, ...; every request is recorded with the exact bytes of
its head and body as they arrived. The path of the request target (also of
an absolute target sent to a proxy) picks the answer; the query carries
options:

  /echo               200, Content-Length, keep-alive; body "conn=C req=K"
  /big?size=N&pieces=K&chunk=C  200 with N bytes of a repeating pattern (byte i
                      is (7 i + 3) mod 251), keep-alive; with C, chunked in
                      chunks of C bytes; with K, written K bytes at a time
  /ten?order=ka|tok   HTTP/1.0 200 with "Connection: Keep-Alive" and
                      "Keep-Alive: timeout=5, maxreq=10" (the Keep-Alive line
                      first with order=ka); then the connection stays
  /close              HTTP/1.1 200 without a length; the body ends with the connection
  /http09             no status line: the body alone, then close
  /chunked?pieces=N   chunked body "hello world" with a chunk extension and a
                      trailer line, written N bytes at a time
  /badchunk           chunked body whose size line is not hexadecimal
  /gzip               the gzip of a known text with Content-Encoding: gzip
  /lengthjunk         "Content-Length: 12abc"; the body ends with the connection
  /continue?count=N   N interim "100 Continue" answers after the head, then the
                      body is read and the answer is "got B" (B body bytes)
  /early401           401 right after the head (Connection: close); the body
                      is then read and dropped until the client leaves
  /cut                Content-Length 1000, 100 bytes, then close
  /stall              Content-Length 1000, 10 bytes, then nothing more
  /drop               keep-alive answer; the next request on that connection
                      is read whole and the connection is closed unanswered
  /garble             keep-alive answer; the next request on that connection
                      is answered with bytes that are no status line, then close
  /blanklines         empty lines before the status line, a folded header line
  /304chunked?delay=S after S seconds a 304 carrying an empty chunked body
  /status?code=N      status N, no body, keep-alive
  CONNECT any         407 with a Proxy-Authenticate challenge and a body

Standard input: "log" prints "request C HEX" per request (HEX: the bytes
received), then "END"; end of input stops the server (as do 300 seconds).
"""
import gzip
import time
import urllib.parse

from loopback import close_connection, events, lock, new_connection_id, run

GZIP_TEXT = b"The quick brown fox jumps over the lazy dog. " * 40


def record(conn_id, data):
    with lock:
        events.append("request %d %s" % (conn_id, data.hex()))


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buffer += data

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            self.fill()
        end = self.buffer.index(b"\r\n\r\n") + 4
        head, self.buffer = self.buffer[:end], self.buffer[end:]
        return head

    def read_body(self, length):
        while len(self.buffer) < length:
            self.fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return body

    def drain(self, seconds):
        self.sock.settimeout(seconds)
        try:
            while self.sock.recv(65536):
                pass
        except OSError:
            pass

    def send(self, data, pieces=0):
        if pieces <= 0:
            self.sock.sendall(data)
            return
        for i in range(0, len(data), pieces):
            self.sock.sendall(data[i:i + pieces])
            time.sleep(0.003)


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def response(status, headers, body=b"", version="HTTP/1.1"):
    lines = ["%s %s" % (version, status)] + headers
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def keep_alive(status, body, extra=()):
    return response(status, ["Content-Length: %d" % len(body), "Connection: keep-alive"] +
                     list(extra), body)


def answer(c, conn_id, number, head, target, query):
    """Answers one request; returns "close" to end the connection, "drop" to
    swallow the next request, "stay" to stop answering but keep reading."""
    path = target.path
    if path == "/early401":
        record(conn_id, head)
        c.send(response("401 Unauthorized", ["Content-Length: 6", "Connection: close",
                                             "WWW-Authenticate: Basic realm=\"r\""], b"denied"))
        c.drain(5)
        return "close"
    if path == "/continue":
        for _ in range(int(query.get("count", ["1"])[0])):
            c.send(b"HTTP/1.1 100 Continue\r\n\r\n")
    body = c.read_body(content_length(head))
    record(conn_id, head + body)
    if path == "/continue":
        c.send(keep_alive("200 OK", b"got %d" % len(body)))
    elif path == "/big":
        size = int(query.get("size", ["1000"])[0])
        period = bytes((i * 7 + 3) % 251 for i in range(251))
        body = (period * (size // 251 + 1))[:size]
        chunk = int(query.get("chunk", ["0"])[0])
        if chunk > 0:
            framed = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + chunk]), body[i:i + chunk])
                              for i in range(0, size, chunk))
            data = response("200 OK", ["Transfer-Encoding: chunked"], framed + b"0\r\n\r\n")
        else:
            data = keep_alive("200 OK", body)
        c.send(data, int(query.get("pieces", ["0"])[0]))
    elif path == "/ten":
        lines = ["Connection: Keep-Alive", "Keep-Alive: timeout=5, maxreq=10"]
        if query.get("order", ["tok"])[0] == "ka":
            lines.reverse()
        body = b"ten"
        c.send(response("200 OK", ["Content-Length: 3"] + lines, body, "HTTP/1.0"))
    elif path == "/close":
        c.send(response("200 OK", ["Content-Type: text/plain"], b"until the end"))
        return "close"
    elif path == "/http09":
        c.send(b"<html>zero-nine</html>\n")
        return "close"
    elif path == "/chunked":
        data = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n"
                b"Expires: Thu, 01 Jan 2037 00:00:00 GMT\r\n\r\n")
        c.send(data, int(query.get("pieces", ["0"])[0]))
    elif path == "/badchunk":
        c.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
    elif path == "/gzip":
        body = gzip.compress(GZIP_TEXT)
        c.send(keep_alive("200 OK", body, ["Content-Encoding: gzip"]))
    elif path == "/lengthjunk":
        c.send(response("200 OK", ["Content-Length: 12abc"], b"junk length body"))
        return "close"
    elif path == "/cut":
        c.send(response("200 OK", ["Content-Length: 1000"], b"x" * 100))
        return "close"
    elif path == "/stall":
        c.send(response("200 OK", ["Content-Length: 1000"], b"y" * 10))
        return "stay"
    elif path == "/drop":
        c.send(keep_alive("200 OK", b"dropping next"))
        return "drop"
    elif path == "/garble":
        c.send(keep_alive("200 OK", b"garbling next"))
        return "garble"
    elif path == "/blanklines":
        c.send(b"\r\n\r\n  HTTP/1.1 200 OK\r\nContent-Type: text/plain;\r\n\t charset=utf-8\r\n"
               b"Content-Length: 5\r\n\r\nblank")
    elif path == "/304chunked":
        time.sleep(float(query.get("delay", ["0"])[0]))
        c.send(b"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
    elif path == "/status":
        code = int(query.get("code", ["204"])[0])
        c.send(response("%d Status" % code, ["Connection: keep-alive"]))
    else:
        c.send(keep_alive("200 OK", b"conn=%d req=%d" % (conn_id, number)))
    return None


def serve(sock):
    conn_id = new_connection_id()
    c = Conn(sock)
    number = 0
    drop_next = garble_next = False
    try:
        while True:
            head = c.read_head()
            number += 1
            line = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
            if line[0] == "CONNECT":
                record(conn_id, head)
                body = b"proxy credentials wanted"
                c.send(response("407 Proxy Authentication Required",
                                ["Proxy-Authenticate: Basic realm=\"proxy\"",
                                 "Content-Length: %d" % len(body)], body))
                continue
            if drop_next or garble_next:
                record(conn_id, head + c.read_body(content_length(head)))
                if garble_next:
                    c.send(b"this is not a status line\n")
                break
            target = urllib.parse.urlsplit(line[1] if len(line) > 1 else "/")
            outcome = answer(c, conn_id, number, head, target,
                             urllib.parse.parse_qs(target.query))
            if outcome == "close":
                break
            if outcome == "stay":
                c.drain(60)
                break
            drop_next = outcome == "drop"
            garble_next = outcome == "garble"
    except (EOFError, OSError):
        pass
    finally:
        close_connection(sock)


def main():
    # A small receive window holds an uploading client back until the
    # server reads, so that an early answer always arrives mid-body.
    run(serve, backlog=32, receive_buffer=16384)


if __name__ == "__main__":
    main()
