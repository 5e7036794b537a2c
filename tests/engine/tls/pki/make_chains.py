#!/usr/bin/python3
# make_chains.py OUT: writes test certificate chains into OUT, made fresh
# with Debian's Python cryptography (keys never leave OUT).
#
# OUT/time.txt: "EPOCH YYYYMMDDHHMMSSZ", the moment every chain is judged at.
# OUT/FAMILY/CASE/ for FAMILY in rsa, p256, p384, pss holds
#   chain.pem      the server's chain, end entity first
#   leaf.pem       the end entity
#   untrusted.pem  the intermediates (may be empty)
#   roots.pem      the store roots, in store order
#   trust.pem      the roots as openssl's -CAfile (trust settings included)
#   crls.pem       CRLs for the store (absent when the case has none)
#   host.txt       the host name the chain is checked for
#
# Certificates are built with cryptography's builder, then their signed
# part is re-encoded where the builder cannot say what a case needs (a
# version 1 certificate, an MD5 or RSA-PSS signature) and signed again.
import datetime
import os
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, ObjectIdentifier

HOST = "www.example.test"
NOW = datetime.datetime.utcnow().replace(microsecond=0)
DAY = datetime.timedelta(days=1)


# ---- DER ------------------------------------------------------------------

def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def elements(der):
    """The top-level elements of a SEQUENCE's content, as whole TLVs."""
    out, at = [], 0
    while at < len(der):
        first = der[at + 1]
        if first < 0x80:
            hlen, clen = 2, first
        else:
            k = first & 0x7F
            hlen, clen = 2 + k, int.from_bytes(der[at + 2:at + 2 + k], "big")
        out.append(der[at:at + hlen + clen])
        at += hlen + clen
    return out


def _content(tlv_bytes):
    first = tlv_bytes[1]
    hlen = 2 if first < 0x80 else 2 + (first & 0x7F)
    return tlv_bytes[hlen:]


OID_SHA256 = bytes.fromhex("0609608648016503040201")
ALG_SHA256_RSA = bytes.fromhex("300d06092a864886f70d01010b0500")
ALG_MD5_RSA = bytes.fromhex("300d06092a864886f70d0101040500")
ALG_ECDSA_SHA256 = bytes.fromhex("300a06082a8648ce3d040302")
ALG_ECDSA_SHA384 = bytes.fromhex("300a06082a8648ce3d040303")
SHA256_ID = tlv(0x30, OID_SHA256 + b"\x05\x00")
ALG_PSS_SHA256 = tlv(0x30, bytes.fromhex("06092a864886f70d01010a") + tlv(0x30,
    tlv(0xA0, SHA256_ID) +
    tlv(0xA1, tlv(0x30, bytes.fromhex("06092a864886f70d010108") + SHA256_ID)) +
    tlv(0xA2, bytes.fromhex("020120"))))


def sign_with(key, data, how):
    if how == "md5":
        return ALG_MD5_RSA, key.sign(data, padding.PKCS1v15(), hashes.MD5())
    if how == "pss":
        return ALG_PSS_SHA256, key.sign(data, padding.PSS(padding.MGF1(hashes.SHA256()), 32), hashes.SHA256())
    if isinstance(key, ec.EllipticCurvePrivateKey):
        if key.curve.name == "secp384r1":
            return ALG_ECDSA_SHA384, key.sign(data, ec.ECDSA(hashes.SHA384()))
        return ALG_ECDSA_SHA256, key.sign(data, ec.ECDSA(hashes.SHA256()))
    return ALG_SHA256_RSA, key.sign(data, padding.PKCS1v15(), hashes.SHA256())


def resign(cert, key, how, v1=False):
    """The certificate's signed part re-encoded (version 1: no version and
    no extensions) and signed by key in the given way."""
    parts = elements(_content(cert.tbs_certificate_bytes))
    if v1:
        parts = [p for p in parts if p[0] not in (0xA0, 0xA3)]
    alg_index = 2 if not v1 else 1
    parts[alg_index] = sign_with(key, b"", how)[0]
    tbs = tlv(0x30, b"".join(parts))
    alg, sig = sign_with(key, tbs, how)
    der = tlv(0x30, tbs + alg + tlv(0x03, b"\x00" + sig))
    return x509.load_der_x509_certificate(der)


# ---- Keys and certificates ------------------------------------------------

def new_key(family):
    if family == "p256":
        return ec.generate_private_key(ec.SECP256R1())
    if family == "p384":
        return ec.generate_private_key(ec.SECP384R1())
    return rsa.generate_private_key(65537, 2048)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Chain Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


serial_counter = [0x1000]


def make(subject, issuer_name, key, issuer_key, *, ca, pathlen=None, not_before=None, not_after=None,
         key_usage=None, eku=None, san=True, extra=None, issuer_cert=None, how=None, v1=False):
    serial_counter[0] += 1
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
         .public_key(key.public_key()).serial_number(serial_counter[0])
         .not_valid_before(not_before or NOW - 365 * DAY)
         .not_valid_after(not_after or NOW + 3650 * DAY))
    if ca is not None:
        b = b.add_extension(x509.BasicConstraints(ca=ca, path_length=pathlen), critical=True)
    if key_usage:
        flags = {k: (k in key_usage) for k in (
            "digital_signature", "content_commitment", "key_encipherment", "data_encipherment",
            "key_agreement", "key_cert_sign", "crl_sign")}
        b = b.add_extension(x509.KeyUsage(encipher_only=False, decipher_only=False, **flags), critical=True)
    if eku:
        b = b.add_extension(x509.ExtendedKeyUsage(eku), critical=False)
    if san and not ca:
        b = b.add_extension(x509.SubjectAlternativeName([x509.DNSName(HOST)]), critical=False)
    b = b.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    if issuer_cert is not None or issuer_key is not key:
        b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                            critical=False)
    if extra:
        b = b.add_extension(extra, critical=True)
    sign_hash = hashes.SHA384() if isinstance(issuer_key, ec.EllipticCurvePrivateKey) and \
        issuer_key.curve.name == "secp384r1" else hashes.SHA256()
    cert = b.sign(issuer_key, sign_hash)
    if how or v1:
        cert = resign(cert, issuer_key, how or "default", v1=v1)
    return cert


def leaf_usage(family):
    return ["digital_signature"] if family in ("p256", "p384") else ["digital_signature", "key_encipherment"]


def pem(*certs):
    return b"".join(c.public_bytes(serialization.Encoding.PEM) for c in certs)


def crl(issuer_cert, issuer_key, revoked, this_update, next_update, how):
    b = (x509.CertificateRevocationListBuilder().issuer_name(issuer_cert.subject)
         .last_update(this_update).next_update(next_update))
    for serial in revoked:
        b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(serial)
                                      .revocation_date(this_update).build())
    sign_hash = hashes.SHA384() if isinstance(issuer_key, ec.EllipticCurvePrivateKey) and \
        issuer_key.curve.name == "secp384r1" else hashes.SHA256()
    c = b.sign(issuer_key, sign_hash)
    if how == "pss":
        parts = elements(_content(c.tbs_certlist_bytes))
        parts[1] = ALG_PSS_SHA256  # version, signature, ...
        tbs = tlv(0x30, b"".join(parts))
        alg, sig = sign_with(issuer_key, tbs, how)
        c = x509.load_der_x509_crl(tlv(0x30, tbs + alg + tlv(0x03, b"\x00" + sig)))
    return c.public_bytes(serialization.Encoding.PEM)


def write(folder, files):
    os.makedirs(folder, exist_ok=True)
    for file, data in files.items():
        with open(os.path.join(folder, file), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())


def family_cases(out, family):
    how = "pss" if family == "pss" else None
    root_key, int_key, leaf_key, other_key = (new_key(family) for _ in range(4))
    root_name, int_name = name("Chain Test Root"), name("Chain Test Intermediate")
    ca_usage = ["key_cert_sign", "crl_sign"]
    root = make(root_name, root_name, root_key, root_key, ca=True, key_usage=ca_usage, how=how)
    inter = make(int_name, root_name, int_key, root_key, ca=True, key_usage=ca_usage, how=how)

    def leaf(issuer=inter, key_of_issuer=int_key, **kw):
        kw.setdefault("key_usage", leaf_usage(family))
        kw.setdefault("eku", [ExtendedKeyUsageOID.SERVER_AUTH])
        return make(name(HOST), issuer.subject, leaf_key, key_of_issuer, ca=False, how=how, **kw)

    def case(case_name, chain, roots=(root,), trust=None, crls=b"", host=HOST):
        files = {"chain.pem": pem(*chain), "leaf.pem": pem(chain[0]), "untrusted.pem": pem(*chain[1:]),
                 "roots.pem": pem(*roots), "trust.pem": trust or pem(*roots), "host.txt": host}
        if crls:
            files["crls.pem"] = crls
        write(os.path.join(out, family, case_name), files)

    good = leaf()
    case("good", [good, inter])
    case("expired", [leaf(not_before=NOW - 30 * DAY, not_after=NOW - DAY), inter])
    case("not_yet_valid", [leaf(not_before=NOW + DAY, not_after=NOW + 30 * DAY), inter])
    case("wrong_host", [good, inter], host="other.example.test")
    self_signed = make(name(HOST), name(HOST), leaf_key, leaf_key, ca=False, key_usage=leaf_usage(family),
                       eku=[ExtendedKeyUsageOID.SERVER_AUTH], how=how)
    case("self_signed_leaf", [self_signed])
    # Without key usage and with cA FALSE: a self-signed server certificate
    # that a user put among the roots.
    server_root = make(name(HOST), name(HOST), leaf_key, leaf_key, ca=False, how=how)
    case("self_signed_root", [server_root], roots=(server_root,))
    int0 = make(name("Chain Test Pathlen 0"), root_name, other_key, root_key, ca=True, pathlen=0,
                key_usage=ca_usage, how=how)
    case("pathlen0_depth1", [leaf(issuer=int0, key_of_issuer=other_key), int0])
    int_under0 = make(int_name, int0.subject, int_key, other_key, ca=True, key_usage=ca_usage, how=how)
    case("pathlen0_depth2", [leaf(), int_under0, int0])
    int_v1 = make(int_name, root_name, int_key, root_key, ca=None, how=how or "default", v1=True)
    case("v1_intermediate", [good, int_v1])
    case("ku_digital_only", [leaf(key_usage=["digital_signature"]), inter])
    case("eku_client_only", [leaf(eku=[ExtendedKeyUsageOID.CLIENT_AUTH]), inter])
    unknown = x509.UnrecognizedExtension(ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00")
    case("unknown_critical", [leaf(extra=unknown), inter])
    if family in ("rsa", "pss"):
        case("md5_intermediate", [good, make(int_name, root_name, int_key, root_key, ca=True,
                                             key_usage=ca_usage, how="md5")])
        md5_root = make(root_name, root_name, root_key, root_key, ca=True, key_usage=ca_usage, how="md5")
        case("md5_root", [good, inter], roots=(md5_root,))
    root_crl = crl(root, root_key, [], NOW - DAY, NOW + 7 * DAY, how)
    case("crl_clean", [good, inter], crls=crl(inter, int_key, [], NOW - DAY, NOW + 7 * DAY, how) + root_crl)
    case("revoked", [good, inter],
         crls=crl(inter, int_key, [good.serial_number], NOW - DAY, NOW + 7 * DAY, how) + root_crl)
    case("crl_stale", [good, inter],
         crls=crl(inter, int_key, [good.serial_number], NOW - 8 * DAY, NOW - DAY, how) + root_crl)
    case("crl_forged", [good, inter],
         crls=crl(inter, other_key, [], NOW - DAY, NOW + 7 * DAY, how) + root_crl)
    # openssl is told the same through a trust setting on the root.
    rejecting = subprocess.run(["openssl", "x509", "-addreject", "serverAuth", "-trustout"],
                               input=pem(root), capture_output=True, check=True).stdout
    case("root_not_for_servers", [good, inter], trust=rejecting)
    renewed = make(root_name, root_name, other_key, other_key, ca=True, key_usage=ca_usage, how=how)
    case("two_roots", [good, inter], roots=(renewed, root))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for family in ("rsa", "p256", "p384", "pss"):
        family_cases(out, family)
    epoch = int(NOW.replace(tzinfo=datetime.timezone.utc).timestamp())
    write(out, {"time.txt": "%d %s\n" % (epoch, NOW.strftime("%Y%m%d%H%M%SZ"))})


if __name__ == "__main__":
    main()
