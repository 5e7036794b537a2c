#!/usr/bin/env python3
"""A loopback HTTP/1.1 server that records connections and requests.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n". Every
connection gets a number (1, 2, ...); every request is recorded in arrival
order. A request is answered by its path (the query carries options):

  /close               the response says "Connection: close" and the server closes
  /keep?timeout=T&maxreq=M  keep-alive response with "Keep-Alive: timeout=T, maxreq=M"
                       (each part only when given)
  /drop?after=S        keep-alive response, then the server closes after S seconds
  /stray?delay=S       keep-alive response followed (S seconds later) by the stray bytes "JUNK"
  /pipe?expect=N       waits (at most 3 s) until N requests are buffered on the
                       connection before answering; the batch size is recorded
  /pages/NAME          the file NAME of the page folder (the first argument,
                       when given) as text/html; a name holding "/" or
                       starting with "." is not found (404)
  anything else        keep-alive response

On any path, each query value setcookie=C adds the header "Set-Cookie: C".
The body names the connection and the request: "conn=C req=K path=P"; a
query size=N makes it N bytes long (that text repeated).

Standard input is the control channel: the line "log" prints the record as
lines "open C", "request C K PATH BATCH", "close C", then "END"; the line
"headers" prints every request's header lines as they arrived, each as
"header C K NAME: VALUE", then "END"; the line "raw" prints every request
whole as it arrived (request line, headers, blank line and the body its
Content-Length or chunked framing gave, at most BODY_LIMIT bytes), each
as "raw C K HEX", then "END"; "save DIR" writes each whole request into
the folder DIR as the file C-K.raw and prints "saved C K PATH" for each,
then "END" (for large bodies). End of input (the test is gone) stops the
server. The server also stops by itself after 300 seconds without a
control line.
"""
import os
import select
import sys
import time
import urllib.parse

from loopback import close_connection, events, lock, new_connection_id, record, run

header_lines = []
raw_requests = []            # (C, K, bytes) of each request
BODY_LIMIT = 64 << 20        # bytes of a request body kept
PAGES = sys.argv[1] if len(sys.argv) > 1 else None


def body_end(buffer, start, lines):
    """Where the body that starts at buffer[start] ends, from the head's
    framing (0 bytes without any); None while it has not all arrived, -1
    when it is malformed or past BODY_LIMIT."""
    fields = {}
    for line in lines:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    if "chunked" in fields.get("transfer-encoding", "").lower():
        at = start
        while True:
            eol = buffer.find(b"\r\n", at)
            if eol < 0:
                return None
            try:
                size = int(buffer[at:eol].split(b";")[0], 16)
            except ValueError:
                return -1
            if size < 0 or eol - start > BODY_LIMIT:
                return -1
            if size == 0:
                trailer = buffer.find(b"\r\n\r\n", eol)
                if buffer[eol:eol + 4] == b"\r\n\r\n":
                    return eol + 4
                return None if trailer < 0 else trailer + 4
            at = eol + 2 + size + 2
            if at > len(buffer):
                return None
    length = fields.get("content-length", "0")
    if not length.isdigit() or int(length) > BODY_LIMIT:
        return -1
    end = start + int(length)
    return end if end <= len(buffer) else None


def parse_requests(buffer):
    """Splits complete requests (head and body) off the buffer: (list of
    (path, header lines, raw bytes), rest). A malformed body framing takes
    the rest of the buffer."""
    requests = []
    while True:
        end = buffer.find(b"\r\n\r\n")
        if end < 0:
            return requests, buffer
        lines = buffer[:end].decode("latin-1").split("\r\n")
        stop = body_end(buffer, end + 4, lines[1:])
        if stop is None:
            return requests, buffer
        if stop < 0:
            stop = len(buffer)
        raw, buffer = buffer[:stop], buffer[stop:]
        parts = lines[0].split(" ")
        requests.append((parts[1] if len(parts) > 1 else "", lines[1:], raw))


def list_raw():
    with lock:
        return ["raw %d %d %s" % (c, k, raw.hex()) for c, k, raw in raw_requests]


def save_raw(folder):
    with lock:
        kept = list(raw_requests)
    lines = []
    for c, k, raw in kept:
        path = os.path.join(folder, "%d-%d.raw" % (c, k))
        with open(path, "wb") as f:
            f.write(raw)
        lines.append("saved %d %d %s" % (c, k, path))
    return lines


def page(path):
    """The bytes of /pages/NAME from the page folder, or None."""
    name = path[len("/pages/"):]
    if not PAGES or not name or "/" in name or name.startswith("."):
        return None
    try:
        with open(os.path.join(PAGES, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def list_headers():
    with lock:
        return list(header_lines)


def respond(conn_id, number, path, sock):
    url = urllib.parse.urlsplit(path)
    query = urllib.parse.parse_qs(url.query)
    body = ("conn=%d req=%d path=%s" % (conn_id, number, path)).encode()
    if "size" in query:
        size = int(query["size"][0])
        body = (body + b" ") * (size // (len(body) + 1) + 1)
        body = body[:size]
    status, kind = "200 OK", "text/plain"
    if url.path.startswith("/pages/"):
        served = page(url.path)
        status, kind = ("200 OK", "text/html") if served is not None else ("404 Not Found", "text/plain")
        body = served if served is not None else body
    headers = ["HTTP/1.1 " + status, "Content-Type: " + kind, "Content-Length: %d" % len(body)]
    headers += ["Set-Cookie: " + cookie for cookie in query.get("setcookie", [])]
    close = url.path == "/close"
    if close:
        headers.append("Connection: close")
    else:
        headers.append("Connection: keep-alive")
        params = []
        if "timeout" in query:
            params.append("timeout=" + query["timeout"][0])
        if "maxreq" in query:
            params.append("maxreq=" + query["maxreq"][0])
        if params:
            headers.append("Keep-Alive: " + ", ".join(params))
    data = ("\r\n".join(headers) + "\r\n\r\n").encode() + body
    sock.sendall(data)
    if url.path == "/stray":
        time.sleep(float(query.get("delay", ["0"])[0]))
        sock.sendall(b"JUNK")
    if url.path == "/drop":
        return float(query.get("after", ["0"])[0])
    return -1.0 if close else None


def serve(sock):
    conn_id = new_connection_id()
    record("open %d" % conn_id)
    buffer = b""
    count = 0
    try:
        while True:
            paths, buffer = parse_requests(buffer)
            if not paths:
                ready, _, _ = select.select([sock], [], [], 60)
                if not ready:
                    break
                data = sock.recv(65536)
                if not data:
                    break
                buffer += data
                continue
            first = urllib.parse.urlsplit(paths[0][0])
            expect = urllib.parse.parse_qs(first.query).get("expect")
            if first.path == "/pipe" and expect:
                deadline = time.time() + 3
                while len(paths) < int(expect[0]) and time.time() < deadline:
                    ready, _, _ = select.select([sock], [], [], 0.05)
                    if ready:
                        data = sock.recv(65536)
                        if not data:
                            break
                        more, buffer = parse_requests(buffer + data)
                        paths += more
            batch = len(paths)
            stop = None
            for path, lines, raw in paths:
                count += 1
                record("request %d %d %s %d" % (conn_id, count, path, batch))
                with lock:
                    header_lines.extend("header %d %d %s" % (conn_id, count, line) for line in lines)
                    raw_requests.append((conn_id, count, raw))
                stop = respond(conn_id, count, path, sock)
                if stop is not None:
                    break
            if stop is not None:
                if stop > 0:
                    time.sleep(stop)
                break
    except OSError:
        pass
    finally:
        record("close %d" % conn_id)
        close_connection(sock)


def main():
    run(serve, commands={"headers": list_headers, "raw": list_raw}, arg_commands={"save": save_raw})


if __name__ == "__main__":
    main()
