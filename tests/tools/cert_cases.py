#!/usr/bin/python3
# cert_cases.py DIR: makes the certificates of the certificate-question tests in
# DIR: a root (DIR/trust/root.pem), server certificates for 127.0.0.1 that
# are good, expired, not valid yet, for another name, self-signed, or under an intermediate
# whose root nobody trusts (sent with the intermediate), and two client
# certificates under the root; each as STEM.pem, STEM.der, STEM.key and
# STEM.key.der (RSAPrivateKey).

import datetime, ipaddress, sys, os
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
out = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
def key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)
def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
def cert(cn, k, issuer_cn, issuer_key, ca, start, end, ip=None, client=False):
    b = (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(name(issuer_cn))
         .public_key(k.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
    else:
        b = b.add_extension(x509.KeyUsage(True, False, True, False, False, False, False, False, False), critical=True)
        b = b.add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.CLIENT_AUTH if client
                                                   else x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    if ip:
        b = b.add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address(ip))]), critical=False)
    return b.sign(issuer_key, hashes.SHA256())
def write(stem, c, k, chain=()):
    pem = c.public_bytes(serialization.Encoding.PEM)
    for extra in chain:
        pem += extra.public_bytes(serialization.Encoding.PEM)
    open(os.path.join(out, stem + ".pem"), "wb").write(pem)
    open(os.path.join(out, stem + ".der"), "wb").write(c.public_bytes(serialization.Encoding.DER))
    open(os.path.join(out, stem + ".key"), "wb").write(k.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()))
    open(os.path.join(out, stem + ".key.der"), "wb").write(k.private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()))
os.makedirs(os.path.join(out, "trust"), exist_ok=True)
rk = key()
root = cert("qv-root", rk, "qv-root", rk, True, now - day, now + 2 * day)
open(os.path.join(out, "trust", "root.pem"), "wb").write(root.public_bytes(serialization.Encoding.PEM))
k = key(); write("good", cert("127.0.0.1", k, "qv-root", rk, False, now - day, now + 2 * day, "127.0.0.1"), k)
k = key(); write("expired", cert("127.0.0.1", k, "qv-root", rk, False, now - 10 * day, now - 5 * day, "127.0.0.1"), k)
k = key(); write("notyet", cert("127.0.0.1", k, "qv-root", rk, False, now + 5 * day, now + 10 * day, "127.0.0.1"), k)
k = key(); write("wrongname", cert("other.example", k, "qv-root", rk, False, now - day, now + 2 * day, "127.0.0.2"), k)
k = key(); write("selfsigned", cert("127.0.0.1", k, "127.0.0.1", k, False, now - day, now + 2 * day, "127.0.0.1"), k)
# An intermediate under a root nobody trusts: the server sends leaf and intermediate.
ok_ = key(); other = cert("qv-other-root", ok_, "qv-other-root", ok_, True, now - day, now + 2 * day)
ik = key(); inter = cert("qv-inter", ik, "qv-other-root", ok_, True, now - day, now + 2 * day)
k = key(); write("noroot", cert("127.0.0.1", k, "qv-inter", ik, False, now - day, now + 2 * day, "127.0.0.1"), k, [inter])
open(os.path.join(out, "inter.pem"), "wb").write(inter.public_bytes(serialization.Encoding.PEM))
for n in ("client-one", "client-two"):
    k = key(); write(n, cert(n, k, "qv-root", rk, False, now - day, now + 2 * day, client=True), k)
