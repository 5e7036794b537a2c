#!/usr/bin/python3
"""A hostile TLS peer: a relay between a client and a real TLS server
(openssl s_server) that plays a scenario on the server's records.

    tls_peer.py UPSTREAM_PORT SCENARIO -- CLIENT ARGS...

It listens on an ephemeral port of 127.0.0.1, runs the client command with
"{port}" in its arguments replaced by that port, relays the client's one
connection to 127.0.0.1:UPSTREAM_PORT, and exits with the client's exit
status (the client's output passes through). The client bytes go to the
server unchanged; the server's are cut into records and each scenario step
may change one of them:

  Flip(kind, nth, offset)  XOR 0x01 into byte `offset` of the body of the
                           nth record (1-based) of content type `kind`
                           after the server's ChangeCipherSpec (the
                           protected records); a negative offset counts
                           from the body's end

The scenarios are in SCENARIOS; a record that no step names passes as it
came.
"""
import socket
import subprocess
import sys
import threading

CHANGE_CIPHER_SPEC = 20
HANDSHAKE = 22
APPLICATION_DATA = 23


class Flip:
    def __init__(self, kind, nth, offset):
        self.kind = kind
        self.nth = nth
        self.offset = offset


SCENARIOS = {
    # Nothing changed: the relay alone.
    "clean": [],
    # In the server's Finished, the first byte after a TLS 1.2 GCM record's
    # explicit nonce: the ciphertext changes and its tag no longer fits.
    "bad-tag": [Flip(HANDSHAKE, 1, 8)],
    # In the server's Finished, the first byte after a TLS 1.2 CBC record's
    # explicit IV: the first plaintext block is garbled, the padding in the
    # last block is intact, the MAC over the plaintext no longer fits.
    "bad-mac": [Flip(HANDSHAKE, 1, 16)],
    # The same in the first application data record.
    "bad-tag-data": [Flip(APPLICATION_DATA, 1, 8)],
}

RECORD_MAX = 5 + (1 << 14) + 2048


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            return None
        data += piece
    return data


def pump_client(client, server):
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            server.sendall(data)
    except OSError:
        pass
    try:
        server.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def pump_server(server, client, steps):
    seen = {}
    protected = False
    try:
        while True:
            head = read_exact(server, 5)
            if head is None:
                break
            length = head[3] << 8 | head[4]
            if length > RECORD_MAX:
                break
            body = read_exact(server, length)
            if body is None:
                break
            kind = head[0]
            if kind == CHANGE_CIPHER_SPEC:
                protected = True
            elif protected:
                seen[kind] = seen.get(kind, 0) + 1
            body = bytearray(body)
            for step in steps:
                if protected and step.kind == kind and step.nth == seen.get(kind) and -len(body) <= step.offset < len(body):
                    body[step.offset] ^= 0x01
            client.sendall(head + bytes(body))
    except OSError:
        pass
    try:
        client.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def relay(listener, upstream, steps):
    try:
        client, _ = listener.accept()
    except OSError:
        return
    server = socket.create_connection(("127.0.0.1", upstream))
    threads = [threading.Thread(target=pump_client, args=(client, server), daemon=True),
               threading.Thread(target=pump_server, args=(server, client, steps), daemon=True)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    client.close()
    server.close()


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--" or sys.argv[2] not in SCENARIOS:
        sys.stderr.write("usage: tls_peer.py UPSTREAM_PORT SCENARIO -- CLIENT ARGS...\n")
        return 2
    upstream = int(sys.argv[1])
    steps = SCENARIOS[sys.argv[2]]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    thread = threading.Thread(target=relay, args=(listener, upstream, steps), daemon=True)
    thread.start()
    command = [a.replace("{port}", str(port)) for a in sys.argv[4:]]
    status = subprocess.call(command)
    listener.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
