#!/usr/bin/python3
# make_server_chains.py OUT: server chains with their keys, for a TLS
# server on loopback, made fresh with the certificate builder of
# make_chains.py (P-256 keys; keys never leave OUT).
#
# OUT/trust.pem: the test root. OUT/CASE/ for each case holds
#   chain.pem  the chain the server sends, end entity first
#   key.pem    the end entity's private key
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pki"))
import make_chains as mc  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.x509.oid import ExtendedKeyUsageOID  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    root_key, int_key, leaf_key = (mc.new_key("p256") for _ in range(3))
    root_name, int_name = mc.name("Server Test Root"), mc.name("Server Test Intermediate")
    ca_usage = ["key_cert_sign", "crl_sign"]
    root = mc.make(root_name, root_name, root_key, root_key, ca=True, key_usage=ca_usage)
    inter = mc.make(int_name, root_name, int_key, root_key, ca=True, key_usage=ca_usage)

    def leaf(**kw):
        return mc.make(mc.name(mc.HOST), int_name, leaf_key, int_key, ca=False, key_usage=["digital_signature"],
                       eku=[ExtendedKeyUsageOID.SERVER_AUTH], **kw)

    key = leaf_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption())
    self_signed = mc.make(mc.name(mc.HOST), mc.name(mc.HOST), leaf_key, leaf_key, ca=False,
                          key_usage=["digital_signature"], eku=[ExtendedKeyUsageOID.SERVER_AUTH])
    cases = {
        "intermediate": [leaf(), inter],
        "expired": [leaf(not_before=mc.NOW - 30 * mc.DAY, not_after=mc.NOW - mc.DAY), inter],
        "self_signed": [self_signed],
    }
    for case, chain in cases.items():
        mc.write(os.path.join(out, case), {"chain.pem": mc.pem(*chain), "key.pem": key,
                                           "leaf.pem": mc.pem(chain[0]), "untrusted.pem": mc.pem(*chain[1:])})
    mc.write(out, {"trust.pem": mc.pem(root), "host.txt": mc.HOST})


if __name__ == "__main__":
    main()
