#!/usr/bin/env python3
"""A loopback proxy that opens CONNECT tunnels to 127.0.0.1 only.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n". A CONNECT
to 127.0.0.1:P or localhost:P is answered "200 Connection established" and
the bytes are relayed both ways. Other targets never leave the machine:
  auth.invalid:P     407 with a Proxy-Authenticate challenge (connection kept)
  broken.invalid:P   a reply whose first line has no space
  anything else      500, then the proxy closes
Standard input: "log" prints one line "connect TARGET" per request, then
"END"; end of input stops the proxy (as do 300 seconds).
"""
import select
import socket

from loopback import events, lock, run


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
        target = parts[1] if len(parts) > 2 and parts[0] == "CONNECT" else ""
        with lock:
            events.append("connect " + target)
        host, _, port = target.rpartition(":")
        if host in ("127.0.0.1", "localhost") and port.isdigit():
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
