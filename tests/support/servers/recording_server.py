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
  anything else        keep-alive response

The body names the connection and the request: "conn=C req=K path=P"; a
query size=N makes it N bytes long (that text repeated).

Standard input is the control channel: the line "log" prints the record as
lines "open C", "request C K PATH BATCH", "close C", then "END"; the line
"headers" prints every request's header lines as they arrived, each as
"header C K NAME: VALUE", then "END". End of input (the test is gone)
stops the server. The server also stops by itself after 300 seconds.
"""
import select
import time
import urllib.parse

from loopback import close_connection, events, lock, new_connection_id, record, run

header_lines = []


def parse_requests(buffer):
    """Splits complete request heads off the buffer: (list of (path, header
    lines), rest)."""
    requests = []
    while True:
        end = buffer.find(b"\r\n\r\n")
        if end < 0:
            return requests, buffer
        head, buffer = buffer[:end], buffer[end + 4:]
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        requests.append((parts[1] if len(parts) > 1 else "", lines[1:]))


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
    headers = ["HTTP/1.1 200 OK", "Content-Type: text/plain", "Content-Length: %d" % len(body)]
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
            for path, lines in paths:
                count += 1
                record("request %d %d %s %d" % (conn_id, count, path, batch))
                with lock:
                    header_lines.extend("header %d %d %s" % (conn_id, count, line) for line in lines)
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
    run(serve, commands={"headers": list_headers})


if __name__ == "__main__":
    main()
