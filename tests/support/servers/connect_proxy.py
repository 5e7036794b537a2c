#!/usr/bin/env python3
"""A loopback proxy that opens CONNECT tunnels to 127.0.0.1 only.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n". A CONNECT
to 127.0.0.1:P or localhost:P is answered "200 Connection established" and
the bytes are relayed both ways. Other targets never leave the machine:
  auth.invalid:P     407 with a Proxy-Authenticate challenge (connection kept)
  broken.invalid:P   a reply whose first line has no space
  anything else      500, then the proxy closes
A plain request for an absolute http://127.0.0.1:P/ or http://localhost:P/
address is forwarded to 127.0.0.1:P in origin form with "Connection: close"
(the proxy's own header lines are dropped) and the answer relayed until
either side closes; it is logged as "forward METHOD URL".
Arguments NAME=PORT map a host name to 127.0.0.1:PORT for both (any port
the client names): the browser then reaches a.github.io or bank.co.uk on
loopback, with the name it asked for in its Host header and TLS handshake.
Standard input: "log" prints one line per request, "connect TARGET" or
"forward METHOD URL", then "END"; end of input stops the proxy (as do 300
seconds).
"""
import select
import socket
import sys
import urllib.parse

from loopback import events, lock, run

# NAME=PORT arguments: names the proxy maps to loopback ports.
NAMES = dict((a.split("=", 1)[0], int(a.split("=", 1)[1])) for a in sys.argv[1:] if "=" in a)


def relay(a, b):
    sockets = [a, b]
    try:
        while True:
            ready, _, _ = select.select(sockets, [], [], 60)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return


def forward(client, buffer, parts):
    with lock:
        events.append("forward %s %s" % (parts[0], parts[1]))
    url = urllib.parse.urlsplit(parts[1])
    port = NAMES.get(url.hostname) or (url.port if url.hostname in ("127.0.0.1", "localhost") else None)
    if not port:
        client.sendall(b"HTTP/1.1 500 Refused\r\nContent-Length: 0\r\n\r\n")
        return
    head, _, rest = buffer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")[1:]
    kept = [l for l in lines if l.split(b":", 1)[0].strip().lower()
            not in (b"connection", b"proxy-connection", b"keep-alive")]
    path = (url.path or "/") + ("?" + url.query if url.query else "")
    request = ("%s %s %s\r\n" % (parts[0], path, parts[2])).encode("latin-1")
    request += b"".join(l + b"\r\n" for l in kept) + b"Connection: close\r\n\r\n" + rest
    upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
    upstream.settimeout(None)
    upstream.sendall(request)
    relay(client, upstream)
    upstream.close()


def serve(client):
    try:
        buffer = b""
        while b"\r\n\r\n" not in buffer:
            data = client.recv(4096)
            if not data:
                return
            buffer += data
        line = buffer.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        if len(parts) == 3 and parts[0] != "CONNECT" and parts[1].startswith("http://"):
            forward(client, buffer, parts)
            return
        target = parts[1] if len(parts) > 2 and parts[0] == "CONNECT" else ""
        with lock:
            events.append("connect " + target)
        host, _, port = target.rpartition(":")
        if host in NAMES:
            port = str(NAMES[host])
        if (host in NAMES or host in ("127.0.0.1", "localhost")) and port.isdigit():
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
            upstream.settimeout(None)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            relay(client, upstream)
            upstream.close()
        elif host == "auth.invalid":
            body = b"proxy authentication required"
            client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                           b"Proxy-Authenticate: Basic realm=\"loopback\"\r\n"
                           b"Content-Length: %d\r\n\r\n" % len(body) + body)
            client.recv(4096)
        elif host == "broken.invalid":
            client.sendall(b"BROKEN\r\n\r\n")
        else:
            client.sendall(b"HTTP/1.1 500 Refused\r\nContent-Length: 0\r\n\r\n")
    except OSError:
        pass
    finally:
        client.close()


def main():
    run(serve)


if __name__ == "__main__":
    main()
