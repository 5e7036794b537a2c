#!/usr/bin/python3
"""A scripted TLS 1.2 server for hostile-peer rows that a relay cannot play
(its own keys let it send protected handshake messages):

    tls_server_peer.py CERT.pem KEY.pem SCENARIO -- CLIENT ARGS...

It serves one connection on an ephemeral port of 127.0.0.1 with the suite
ECDHE-ECDSA-AES128-GCM-SHA256 over X25519 and without renegotiation_info,
runs the client command with "{port}" in its arguments replaced by that
port, then prints what it saw, one note a line, after the client's output,
and exits with the client's exit status.

Scenarios:
  hello-request  after the handshake a HelloRequest; the client's warning
                 no_renegotiation gives the note "refused"; then one line
                 of application data comes back reversed ("echoed") and a
                 close_notify ends the connection
  session        two connections, each a full handshake under a new
                 session id and without extended_master_secret; each
                 notes the session id its hello offered ("offered none",
                 "offered cached" for the one the peer gave before, or
                 "offered other") and "closed" at the client's close_notify
  session-ems    the same with extended_master_secret (RFC 7627)
"""
import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from scripted_peer import load_identity, run_peer

SUITE = 0xC02B  # TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256
SCENARIOS = ("hello-request", "session", "session-ems")



def prf(secret, label, seed, n):
    seed = label + seed
    out, a = b"", seed
    while len(out) < n:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + seed, hashlib.sha256).digest()
    return out[:n]


def read_exact(s, n):
    data = b""
    while len(data) < n:
        piece = s.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.transcript = b""
        self.read_key = self.write_key = None
        self.read_seq = self.write_seq = 0
        self.pending = b""

    def record(self):
        head = read_exact(self.sock, 5)
        body = read_exact(self.sock, head[3] << 8 | head[4])
        if self.read_key and head[0] != 20:
            key, salt = self.read_key
            aad = self.read_seq.to_bytes(8, "big") + head[:3] + (len(body) - 24).to_bytes(2, "big")
            body = AESGCM(key).decrypt(salt + body[:8], body[8:], aad)
            self.read_seq += 1
        return head[0], body

    def send(self, kind, body):
        if self.write_key:
            key, salt = self.write_key
            explicit = self.write_seq.to_bytes(8, "big")
            aad = explicit + bytes([kind, 3, 3]) + len(body).to_bytes(2, "big")
            body = explicit + AESGCM(key).encrypt(salt + explicit, body, aad)
            self.write_seq += 1
        self.sock.sendall(bytes([kind, 3, 3]) + len(body).to_bytes(2, "big") + body)

    def message(self):
        while len(self.pending) < 4 or len(self.pending) < 4 + int.from_bytes(self.pending[1:4], "big"):
            kind, body = self.record()
            if kind != 22:
                raise ValueError("record type %d in the handshake" % kind)
            self.pending += body
        n = 4 + int.from_bytes(self.pending[1:4], "big")
        m, self.pending = self.pending[:n], self.pending[n:]
        self.transcript += m
        return m[0], m[4:]

    def send_message(self, kind, body, keep=True):
        m = bytes([kind]) + len(body).to_bytes(3, "big") + body
        if keep:
            self.transcript += m
        self.send(22, m)


def u16(n):
    return n.to_bytes(2, "big")


def serve(conn, chain, key, scenario, notes, issued):
    kind, hello = conn.message()
    assert kind == 1
    client_random = hello[2:34]
    server_random = os.urandom(32)
    offered = hello[35:35 + hello[34]]
    session_id = b""
    extensions = b""
    if scenario.startswith("session"):
        notes.append("offered " + ("none" if not offered else "cached" if offered in issued else "other"))
        session_id = os.urandom(32)
        issued.append(session_id)
    ems = scenario == "session-ems"
    if ems:
        extensions = u16(4) + u16(23) + u16(0)
    conn.send_message(2, b"\x03\x03" + server_random + bytes([len(session_id)]) + session_id + u16(SUITE) + b"\x00" +
                      extensions)
    certs = b"".join(len(c).to_bytes(3, "big") + c for c in chain)
    conn.send_message(11, len(certs).to_bytes(3, "big") + certs)
    ephemeral = x25519.X25519PrivateKey.generate()
    point = ephemeral.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    params = b"\x03" + u16(29) + bytes([len(point)]) + point
    signature = key.sign(client_random + server_random + params, ec.ECDSA(hashes.SHA256()))
    conn.send_message(12, params + b"\x04\x03" + u16(len(signature)) + signature)
    conn.send_message(14, b"")
    kind, exchange = conn.message()
    assert kind == 16
    shared = ephemeral.exchange(x25519.X25519PublicKey.from_public_bytes(exchange[1:1 + exchange[0]]))
    if ems:
        master = prf(shared, b"extended master secret", hashlib.sha256(conn.transcript).digest(), 48)
    else:
        master = prf(shared, b"master secret", client_random + server_random, 48)
    block = prf(master, b"key expansion", server_random + client_random, 40)
    kind, _ = conn.record()
    assert kind == 20
    conn.read_key = (block[0:16], block[32:36])
    expected = prf(master, b"client finished", hashlib.sha256(conn.transcript).digest(), 12)
    kind, finished = conn.message()
    assert kind == 20 and finished == expected
    conn.send(20, b"\x01")
    conn.write_key = (block[16:32], block[36:40])
    conn.send_message(20, prf(master, b"server finished", hashlib.sha256(conn.transcript).digest(), 12))
    line = b""
    if scenario == "hello-request":
        conn.send_message(0, b"", keep=False)
        # The client may have sent its line, and its close_notify, before
        # the request reached it: they are kept until its answer comes.
        while True:
            kind, data = conn.record()
            if kind == 21 and data == b"\x01\x64":
                notes.append("refused")
                break
            if kind == 23 or (kind == 21 and data == b"\x01\x00"):
                line += data if kind == 23 else b""
                continue
            notes.append("record %d %s" % (kind, data.hex()))
            return
    while not line.endswith(b"\n"):
        kind, data = conn.record()
        if kind == 21 and data == b"\x01\x00":
            notes.append("closed")
            return
        if kind != 23:
            notes.append("record %d %s" % (kind, data.hex()))
            return
        line += data
    conn.send(23, line[:-1][::-1] + b"\n")
    notes.append("echoed")
    conn.send(21, b"\x01\x00")


def main():
    if len(sys.argv) < 6 or sys.argv[3] not in SCENARIOS or sys.argv[4] != "--":
        sys.stderr.write("usage: tls_server_peer.py CERT.pem KEY.pem %s -- CLIENT ARGS...\n" % "|".join(SCENARIOS))
        return 2
    cert_der, key = load_identity(sys.argv[1], sys.argv[2])
    scenario, issued = sys.argv[3], []
    return run_peer(2 if scenario.startswith("session") else 1,
                    lambda sock, notes: serve(Conn(sock), [cert_der], key, scenario, notes, issued), sys.argv[5:])


if __name__ == "__main__":
    sys.exit(main())
