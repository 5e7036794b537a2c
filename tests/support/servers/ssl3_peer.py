#!/usr/bin/python3
"""A scripted SSL 3.0 server (RSA key exchange) that computes every key,
MAC and Finished itself:

    ssl3_peer.py CERT.pem KEY.pem SCENARIO [-- CLIENT ARGS...]

It serves one connection on an ephemeral port of 127.0.0.1. With a client
command, "{port}" in its arguments is replaced by the port, the command
runs, and the peer's notes follow the client's output; the exit status is
the client's. Without one it prints "port N" first and exits 0 after its
notes. Notes, one a line:

  hello 3.N           the ClientHello's version
  pre-master 03NN     the first two bytes of the decrypted pre-master secret
  master HEX          the master secret it derived
  no certificate      the client's no_certificate warning arrived
  certificate N       the client sent a Certificate of N entries
  verify ok|bad       the CertificateVerify checked against the client's key
  finished ok|bad     the client's Finished against its own computation
  echoed              a line of application data came back reversed
  alert L D           an alert the client sent (level, description)
  failed ...          the exchange broke off

Scenarios (SCENARIOS): the suite chosen and whether a client certificate
is asked for.
"""
import hashlib
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import padding
from Cryptodome.Cipher import AES, DES3

from scripted_peer import load_identity, run_peer

# name: (suite number, cipher, key bytes, block bytes, ask for a client certificate)
SCENARIOS = {
    "aes128": (0x002F, "aes", 16, 16, False),
    "aes256": (0x0035, "aes", 32, 16, False),
    "3des": (0x000A, "3des", 24, 8, False),
    "client-cert": (0x002F, "aes", 16, 16, True),
}

PAD1 = b"\x36" * 40
PAD2 = b"\x5c" * 40



def u16(n):
    return n.to_bytes(2, "big")


def ssl3_mix(secret, seed, n):
    """The SSL 3.0 key expansion: MD5(secret + SHA1("A" + secret + seed)) ..."""
    out = b""
    k = 1
    while len(out) < n:
        label = bytes([0x40 + k]) * k
        out += hashlib.md5(secret + hashlib.sha1(label + secret + seed).digest()).digest()
        k += 1
    return out[:n]


def ssl3_finished(master, transcript, sender):
    """Finished (sender CLNT or SRVR) or CertificateVerify (no sender): MD5
    with 48-byte pads, then SHA-1 with 40-byte pads."""
    md5 = hashlib.md5(master + b"\x5c" * 48 + hashlib.md5(transcript + sender + master + b"\x36" * 48).digest())
    sha = hashlib.sha1(master + PAD2 + hashlib.sha1(transcript + sender + master + PAD1).digest())
    return md5.digest() + sha.digest()


def ssl3_mac(secret, seq, kind, data):
    inner = hashlib.sha1(secret + PAD1 + seq.to_bytes(8, "big") + bytes([kind]) + u16(len(data)) + data).digest()
    return hashlib.sha1(secret + PAD2 + inner).digest()


def read_exact(s, n):
    data = b""
    while len(data) < n:
        piece = s.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


class Direction:
    """One direction's SSL 3.0 CBC state: MAC secret, cipher, sequence."""

    def __init__(self, mac_secret, cipher, key, iv, block):
        self.mac_secret = mac_secret
        self.block = block
        self.seq = 0
        self.cipher_name, self.key, self.iv = cipher, key, iv

    def _cipher(self):
        if self.cipher_name == "aes":
            return AES.new(self.key, AES.MODE_CBC, self.iv)
        return DES3.new(self.key, DES3.MODE_CBC, self.iv)

    def seal(self, kind, data):
        body = data + ssl3_mac(self.mac_secret, self.seq, kind, data)
        pad = self.block - 1 - len(body) % self.block
        body += bytes(pad) + bytes([pad])
        out = self._cipher().encrypt(body)
        self.iv = out[-self.block:]
        self.seq += 1
        return out

    def open(self, kind, body):
        if len(body) % self.block or not body:
            raise ValueError("record of %d bytes" % len(body))
        plain = self._cipher().decrypt(body)
        self.iv = body[-self.block:]
        pad = plain[-1]
        if pad >= self.block:
            raise ValueError("padding of %d bytes" % pad)
        plain = plain[:-1 - pad]
        data, mac = plain[:-20], plain[-20:]
        if mac != ssl3_mac(self.mac_secret, self.seq, kind, data):
            raise ValueError("bad MAC")
        self.seq += 1
        return data


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.transcript = b""
        self.reader = self.writer = None
        self.pending = b""
        self.held = None            # records kept to go out in one send

    def hold(self):
        self.held = b""

    def flush(self):
        held, self.held = self.held, None
        self.sock.sendall(held)

    def record(self):
        head = read_exact(self.sock, 5)
        body = read_exact(self.sock, head[3] << 8 | head[4])
        if self.reader and head[0] != 20:
            body = self.reader.open(head[0], body)
        return head[0], head[1:3], body

    def send(self, kind, body):
        if self.writer:
            body = self.writer.seal(kind, body)
        record = bytes([kind, 3, 0]) + u16(len(body)) + body
        if self.held is not None:
            self.held += record
        else:
            self.sock.sendall(record)

    def message(self, notes):
        while len(self.pending) < 4 or len(self.pending) < 4 + int.from_bytes(self.pending[1:4], "big"):
            kind, _, body = self.record()
            if kind == 21:
                notes.append("alert %d %d" % (body[0], body[1]))
                if body == b"\x01\x29":
                    notes.append("no certificate")
                    continue
                raise EOFError
            if kind != 22:
                raise ValueError("record type %d in the handshake" % kind)
            self.pending += body
        n = 4 + int.from_bytes(self.pending[1:4], "big")
        m, self.pending = self.pending[:n], self.pending[n:]
        before = self.transcript
        self.transcript += m
        return m[0], m[4:], before

    def send_message(self, kind, body):
        m = bytes([kind]) + len(body).to_bytes(3, "big") + body
        self.transcript += m
        self.send(22, m)


def serve(conn, cert_der, key, scenario, notes):
    suite, cipher, key_bytes, block, ask = SCENARIOS[scenario]
    kind, hello, _ = conn.message(notes)
    assert kind == 1
    notes.append("hello %d.%d" % (hello[0], hello[1]))
    client_random = hello[2:34]
    server_random = os.urandom(32)
    session_id = os.urandom(32)
    # The whole flight in one send: a client that refuses the ServerHello
    # and hangs up then finds every byte already sent.
    conn.hold()
    conn.send_message(2, b"\x03\x00" + server_random + bytes([32]) + session_id + u16(suite) + b"\x00")
    conn.send_message(11, (len(cert_der) + 3).to_bytes(3, "big") + len(cert_der).to_bytes(3, "big") + cert_der)
    if ask:
        conn.send_message(13, b"\x01\x01" + u16(0))
    conn.send_message(14, b"")
    conn.flush()
    client_key = None
    kind, body, _ = conn.message(notes)
    if kind == 11:
        certs, at = [], 3
        while at < len(body):
            n = int.from_bytes(body[at:at + 3], "big")
            certs.append(body[at + 3:at + 3 + n])
            at += 3 + n
        notes.append("certificate %d" % len(certs))
        if certs:
            client_key = x509.load_der_x509_certificate(certs[0]).public_key()
        kind, body, _ = conn.message(notes)
    assert kind == 16
    pre_master = key.decrypt(body, padding.PKCS1v15())
    notes.append("pre-master " + pre_master[:2].hex())
    master = ssl3_mix(pre_master, client_random + server_random, 48)
    notes.append("master " + master.hex())
    if client_key:
        kind, body, before = conn.message(notes)
        assert kind == 15
        expected = ssl3_finished(master, before, b"")
        try:
            got = client_key.recover_data_from_signature(body[2:2 + int.from_bytes(body[:2], "big")],
                                                         padding.PKCS1v15(), None)
            notes.append("verify " + ("ok" if got == expected else "bad"))
        except Exception:
            notes.append("verify bad")
    material = ssl3_mix(master, server_random + client_random, 2 * (20 + key_bytes + block))
    at = 0
    parts = []
    for n in (20, 20, key_bytes, key_bytes, block, block):
        parts.append(material[at:at + n])
        at += n
    client_mac, server_mac, client_key_bytes, server_key_bytes, client_iv, server_iv = parts
    kind, _, body = conn.record()
    assert kind == 20 and body == b"\x01"
    conn.reader = Direction(client_mac, cipher, client_key_bytes, client_iv, block)
    expected = ssl3_finished(master, conn.transcript, b"CLNT")
    kind, finished, _ = conn.message(notes)
    assert kind == 20
    notes.append("finished " + ("ok" if finished == expected else "bad"))
    conn.send(20, b"\x01")
    conn.writer = Direction(server_mac, cipher, server_key_bytes, server_iv, block)
    conn.send_message(20, ssl3_finished(master, conn.transcript, b"SRVR"))
    line = b""
    while not line.endswith(b"\n"):
        kind, _, data = conn.record()
        if kind == 21:
            notes.append("alert %d %d" % (data[0], data[1]))
            return
        if kind != 23:
            notes.append("record %d" % kind)
            return
        line += data
    conn.send(23, line[:-1][::-1] + b"\n")
    notes.append("echoed")
    conn.send(21, b"\x01\x00")


def main():
    if len(sys.argv) < 5 or sys.argv[3] not in SCENARIOS or sys.argv[4] != "--":
        sys.stderr.write("usage: ssl3_peer.py CERT.pem KEY.pem %s -- [CLIENT ARGS...]\n" % "|".join(SCENARIOS))
        return 2
    cert_der, key = load_identity(sys.argv[1], sys.argv[2])
    scenario = sys.argv[3]
    return run_peer(1, lambda sock, notes: serve(Conn(sock), cert_der, key, scenario, notes), sys.argv[5:])


if __name__ == "__main__":
    sys.exit(main())
