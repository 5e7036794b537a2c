"""What the scripted TLS and SSL server peers share (tls_server_peer.py,
ssl3_peer.py, ssl2_peer.py): their certificate and key, a listener on
loopback, serving a number of connections one after another, running the
client with the port put in its arguments, and printing what the server
noted once the client is done.
"""
import socket
import subprocess
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import serialization

# Safeguards against a client that never comes or stalls, not pacing.
WAIT_SECONDS = 60


def load_identity(cert_path, key_path):
    """(the certificate's DER, the private key) from two PEM files."""
    pem = open(cert_path, "rb").read()
    cert_der = x509.load_pem_x509_certificate(pem).public_bytes(serialization.Encoding.DER)
    return cert_der, serialization.load_pem_private_key(open(key_path, "rb").read(), None)


def serve_connections(listener, count, serve_one, notes):
    """Accepts up to count connections and calls serve_one(sock) on each; a
    failure is noted, and each connection is read to its end before it is
    closed (closing with unread bytes would reset it under the client)."""
    for _ in range(count):
        try:
            sock, _ = listener.accept()
        except OSError:
            return
        sock.settimeout(WAIT_SECONDS)
        try:
            serve_one(sock)
        except (EOFError, ValueError, AssertionError, OSError) as e:
            notes.append("failed %r" % (e,))
        try:
            sock.shutdown(socket.SHUT_WR)
            while sock.recv(65536):
                pass
        except OSError:
            pass
        sock.close()


def run_peer(count, serve_one, client_args):
    """Serves count connections with serve_one(sock, notes) while the client
    (its arguments, "{port}" replaced) runs; without a client, prints the
    port and serves whoever comes. Prints the notes; the client's status."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(WAIT_SECONDS)
    port = listener.getsockname()[1]
    notes = []
    thread = threading.Thread(target=serve_connections,
                              args=(listener, count, lambda sock: serve_one(sock, notes), notes), daemon=True)
    thread.start()
    status = 0
    if client_args:
        status = subprocess.call([a.replace("{port}", str(port)) for a in client_args])
        listener.close()
    else:
        print("port %d" % port, flush=True)
    thread.join()
    sys.stdout.flush()
    for note in notes:
        print(note)
    return status
