#!/usr/bin/python3
"""A scripted SSL 2.0 server that computes the key material, MACs and
client-certificate response itself:

    ssl2_peer.py CERT.pem KEY.pem SCENARIO [CONNECTIONS] -- [CLIENT ARGS...]

It serves CONNECTIONS connections (default 1), one after the other, on an
ephemeral port of 127.0.0.1, and keeps the sessions it gave out for later
connections. With a client command, "{port}" in its arguments is replaced
by the port, the command runs, and the peer's notes follow the client's
output; the exit status is the client's. Without one it prints "port N"
first and exits 0 after its notes. Notes, one a line:

  hello 2 KINDS        an SSL 2.0 CLIENT-HELLO and its cipher kinds (hex, 3 bytes each)
  hello 3.N KINDS      an SSL 2.0-compatible hello of version 3.N
  hello tls 3.N        a TLS ClientHello of version 3.N came instead
  offered cached       the hello offered a session the peer gave out
  cipher HEX           the cipher kind the CLIENT-MASTER-KEY names
  master HEX           the master key it decrypted (or the cached one)
  finished ok|bad      CLIENT-FINISHED against the connection id
  certificate ok|bad   the CLIENT-CERTIFICATE response against the client's key
  error N              an ERROR message with code N arrived
  echoed               a line of application data came back reversed
  received HEX         the first bytes of an unexpected answer
  failed ...           the exchange broke off

The scenarios are in SCENARIOS: the server's cipher kinds in its order, and
changes to its messages.
"""
import hashlib
import os
import socket
import sys

from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import padding
from Cryptodome.Cipher import ARC2, ARC4, DES, DES3

from scripted_peer import load_identity, run_peer

# spec: (name, final key bytes, key material bytes, IV bytes, block bytes)
SPECS = {
    bytes.fromhex("010080"): ("rc4", 16, 16, 0, 1),
    bytes.fromhex("020080"): ("rc4-export", 16, 5, 0, 1),
    bytes.fromhex("030080"): ("rc2", 16, 16, 8, 8),
    bytes.fromhex("040080"): ("rc2-export", 16, 5, 8, 8),
    bytes.fromhex("060040"): ("des", 8, 8, 8, 8),
    bytes.fromhex("0700c0"): ("3des", 24, 24, 8, 8),
}
RC4 = bytes.fromhex("010080")
RC2 = bytes.fromhex("030080")
DES_SPEC = bytes.fromhex("060040")
TRIPLE_DES = bytes.fromhex("0700c0")
UNKNOWN = bytes.fromhex("080080")
ECHO_RECORD = 32000  # data bytes per echoed record: with the MAC, whole blocks of 8 under 32767
MD5_DIGEST_INFO = bytes.fromhex("3020300c06082a864886f70d020505000410")

# name: server specs in its order, then changes:
#   ask        send REQUEST-CERTIFICATE (auth type 1, or the given type)
#   verify     bytes of the challenge echoed in SERVER-VERIFY (16 right)
#   hello      "error" sends ERROR 1 instead of SERVER-HELLO; "long" announces
#              a certificate one byte longer than the record holds
#   refuse     the ERROR code sent after the client's certificate answer
#   spoil      SERVER-VERIFY changed after sealing: "mac" flips its last
#              byte, "block" drops it (the body no longer whole blocks)
SCENARIOS = {
    "rc4": {"specs": [RC4]},
    "rc2": {"specs": [RC2]},
    "des": {"specs": [DES_SPEC]},
    "3des": {"specs": [TRIPLE_DES]},
    "second-spec": {"specs": [UNKNOWN, DES_SPEC]},
    "export-only": {"specs": [bytes.fromhex("020080")]},
    "client-cert": {"specs": [RC4], "ask": 1},
    "client-cert-3des": {"specs": [TRIPLE_DES], "ask": 1},
    "refused-cert": {"specs": [RC4], "ask": 1, "refuse": 4},
    "auth-type-2": {"specs": [RC4], "ask": 2},
    "short-verify": {"specs": [RC4], "verify": 15},
    "hello-error": {"specs": [RC4], "hello": "error"},
    "hello-long": {"specs": [RC4], "hello": "long"},
    "bad-mac": {"specs": [RC4], "spoil": "mac"},
    "odd-block": {"specs": [DES_SPEC], "spoil": "block"},
}



def u16(n):
    return n.to_bytes(2, "big")


def read_exact(s, n):
    data = b""
    while len(data) < n:
        piece = s.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


class Direction:
    def __init__(self, spec, key, iv, encrypt):
        name, f, _, _, block = SPECS[spec]
        self.key, self.block, self.seq = key, block, 0
        if name.startswith("rc4"):
            self.cipher = ARC4.new(key)
        elif name.startswith("rc2"):
            self.cipher = ARC2.new(key, ARC2.MODE_CBC, iv, effective_keylen=8 * len(key))
        elif name == "des":
            self.cipher = DES.new(key, DES.MODE_CBC, iv)
        else:
            self.cipher = DES3.new(key, DES3.MODE_CBC, iv)
        self.encrypt = encrypt

    def mac(self, data):
        return hashlib.md5(self.key + data + (self.seq & 0xffffffff).to_bytes(4, "big")).digest()


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.reader = self.writer = None
        self.read_seq = self.write_seq = 0

    def record(self):
        head = read_exact(self.sock, 2)
        if head[0] & 0x80:
            length, pad = (head[0] & 0x7f) << 8 | head[1], 0
        else:
            length = (head[0] & 0x3f) << 8 | head[1]
            pad = read_exact(self.sock, 1)[0]
        body = read_exact(self.sock, length)
        if self.reader:
            body = self.reader.cipher.decrypt(body)
            mac, rest = body[:16], body[16:]
            self.reader.seq = self.read_seq
            if mac != self.reader.mac(rest):
                raise ValueError("bad MAC")
            body = rest
        self.read_seq += 1
        return body[:len(body) - pad]

    def send(self, data, spoil=None):
        pad = 0
        if self.writer:
            block = self.writer.block
            pad = (block - (16 + len(data)) % block) % block if block > 1 else 0
            self.writer.seq = self.write_seq
            plain = data + bytes(pad)
            body = self.writer.cipher.encrypt(self.writer.mac(plain) + plain)
        else:
            body = data
        self.write_seq += 1
        if spoil == "mac":
            body = body[:-1] + bytes([body[-1] ^ 1])
        elif spoil == "block":
            body = body[:-1]
        if pad:
            head = bytes([len(body) >> 8, len(body) & 0xff, pad])
        else:
            head = bytes([0x80 | len(body) >> 8, len(body) & 0xff])
        self.sock.sendall(head + body)


def serve(conn, cert_der, key, scenario, notes, sessions):
    plan = SCENARIOS[scenario]
    first = conn.sock.recv(1, socket.MSG_PEEK)
    if first and first[0] in (0x16, 0x15):
        head = read_exact(conn.sock, 5)
        body = read_exact(conn.sock, head[3] << 8 | head[4])
        notes.append("hello tls %d.%d" % (body[4], body[5]))
        # An SSL 2.0 answer all the same; the client's answer to it is one record.
        conn.send(b"\x04\x00\x01\x00\x02" + u16(len(cert_der)) + u16(3) + u16(16) + cert_der + RC4 + os.urandom(16))
        head = read_exact(conn.sock, 5)
        notes.append("received " + (head + read_exact(conn.sock, head[3] << 8 | head[4])).hex())
        return
    hello = conn.record()
    assert hello[0] == 1
    version = hello[1] << 8 | hello[2]
    specs_length, sid_length, challenge_length = (int.from_bytes(hello[k:k + 2], "big") for k in (3, 5, 7))
    specs = hello[9:9 + specs_length]
    sid = hello[9 + specs_length:9 + specs_length + sid_length]
    challenge = hello[9 + specs_length + sid_length:9 + specs_length + sid_length + challenge_length]
    if version == 2:
        notes.append("hello 2 " + specs.hex())
    else:
        notes.append("hello 3.%d %s" % (version & 0xff, specs.hex()))
    connection_id = os.urandom(16)
    if plan.get("hello") == "error":
        conn.send(b"\x00\x00\x01")
        return
    session = sessions.get(sid) if sid else None
    if session:
        notes.append("offered cached")
        spec, master, key_arg = session
        conn.send(b"\x04\x01\x00\x00\x02" + u16(0) + u16(0) + u16(16) + connection_id)
    else:
        server_specs = b"".join(plan["specs"])
        cert_length = len(cert_der) + (1 if plan.get("hello") == "long" else 0)
        conn.send(b"\x04\x00\x01\x00\x02" + u16(cert_length) + u16(len(server_specs)) + u16(16) + cert_der +
                  server_specs + connection_id)
        body = conn.record()
        if body[0] == 0:
            notes.append("error %d" % int.from_bytes(body[1:3], "big"))
            return
        assert body[0] == 2
        spec = body[1:4]
        clear_length, encrypted_length, arg_length = (int.from_bytes(body[k:k + 2], "big") for k in (4, 6, 8))
        at = 10
        clear = body[at:at + clear_length]
        encrypted = body[at + clear_length:at + clear_length + encrypted_length]
        key_arg = body[at + clear_length + encrypted_length:at + clear_length + encrypted_length + arg_length]
        master = clear + key.decrypt(encrypted, padding.PKCS1v15())
    notes.append("cipher " + spec.hex())
    notes.append("master " + master.hex())
    _, f, _, _, _ = SPECS[spec]
    material = b""
    i = 0
    while len(material) < 2 * f:
        material += hashlib.md5(master + bytes([0x30 + i]) + challenge + connection_id).digest()
        i += 1
    client_read, client_write = material[:f], material[f:2 * f]
    conn.reader = Direction(spec, client_write, key_arg, False)
    conn.writer = Direction(spec, client_read, key_arg, True)
    finished = conn.record()
    notes.append("finished " + ("ok" if finished == b"\x03" + connection_id else "bad"))
    conn.send(b"\x05" + challenge[:plan.get("verify", 16)], plan.get("spoil"))
    if plan.get("ask"):
        cert_challenge = os.urandom(16)
        conn.send(bytes([7, plan["ask"]]) + cert_challenge)
        body = conn.record()
        if body[0] == 0:
            notes.append("error %d" % int.from_bytes(body[1:3], "big"))
            if plan["ask"] != 1:
                return
        else:
            assert body[0] == 8
            cert_length, response_length = int.from_bytes(body[2:4], "big"), int.from_bytes(body[4:6], "big")
            client_cert = x509.load_der_x509_certificate(body[6:6 + cert_length])
            response = body[6 + cert_length:6 + cert_length + response_length]
            digest = hashlib.md5(client_read + client_write + cert_challenge + cert_der).digest()
            try:
                signed = client_cert.public_key().recover_data_from_signature(response, padding.PKCS1v15(), None)
                notes.append("certificate " + ("ok" if signed == MD5_DIGEST_INFO + digest else "bad"))
            except Exception:
                notes.append("certificate bad")
        if plan.get("refuse"):
            conn.send(b"\x00" + u16(plan["refuse"]))
    session_id = os.urandom(16)
    sessions[session_id] = (spec, master, key_arg)
    conn.send(b"\x06" + session_id)
    line = b""
    while not line.endswith(b"\n"):
        line += conn.record()
    back = line[:-1][::-1] + b"\n"
    for at in range(0, len(back), ECHO_RECORD):
        conn.send(back[at:at + ECHO_RECORD])
    notes.append("echoed")


def main():
    args = sys.argv[1:]
    count = 1
    if len(args) >= 4 and args[3] != "--":
        count = int(args.pop(3))
    if len(args) < 4 or args[2] not in SCENARIOS or args[3] != "--":
        sys.stderr.write("usage: ssl2_peer.py CERT.pem KEY.pem %s [CONNECTIONS] -- [CLIENT ARGS...]\n" %
                         "|".join(SCENARIOS))
        return 2
    cert_der, key = load_identity(args[0], args[1])
    scenario, sessions = args[2], {}
    return run_peer(count, lambda sock, notes: serve(Conn(sock), cert_der, key, scenario, notes, sessions), args[4:])


if __name__ == "__main__":
    sys.exit(main())
