#!/usr/bin/python3
# make_server_chains.py OUT [HOST]: server chains with their keys, for a TLS
# server on loopback, made fresh with the certificate builder of
# make_chains.py (P-256 keys, and P-384 for the case p384; keys never leave
# OUT).
#
# OUT/trust.pem: the test roots (P-256 and P-384). OUT/CASE/ for each case holds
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
    if len(sys.argv) > 2:  # another server name than make_chains.py's
        mc.HOST = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    root_key, int_key, int2_key, leaf_key, other_key = (mc.new_key("p256") for _ in range(5))
    root_name, int_name = mc.name("Server Test Root"), mc.name("Server Test Intermediate")
    int2_name = mc.name("Server Test Second Intermediate")
    ca_usage = ["key_cert_sign", "crl_sign"]
    root = mc.make(root_name, root_name, root_key, root_key, ca=True, key_usage=ca_usage)
    inter = mc.make(int_name, root_name, int_key, root_key, ca=True, key_usage=ca_usage)
    inter2 = mc.make(int2_name, int_name, int2_key, int_key, ca=True, key_usage=ca_usage)
    unrelated_name = mc.name("Unrelated CA")
    unrelated = mc.make(unrelated_name, unrelated_name, other_key, other_key, ca=True, key_usage=ca_usage)
    # A P-384 family of its own: root, intermediate and leaf keys on P-384.
    root384_key, int384_key, leaf384_key = (mc.new_key("p384") for _ in range(3))
    root384_name, int384_name = mc.name("Server Test Root P-384"), mc.name("Server Test Intermediate P-384")
    root384 = mc.make(root384_name, root384_name, root384_key, root384_key, ca=True, key_usage=ca_usage)
    inter384 = mc.make(int384_name, root384_name, int384_key, root384_key, ca=True, key_usage=ca_usage)

    def leaf(issuer_name=int_name, issuer_key=int_key, key=leaf_key, **kw):
        return mc.make(mc.name(mc.HOST), issuer_name, key, issuer_key, ca=False, key_usage=["digital_signature"],
                       eku=[ExtendedKeyUsageOID.SERVER_AUTH], **kw)

    def key_pem(key):
        return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption())

    self_signed = mc.make(mc.name(mc.HOST), mc.name(mc.HOST), leaf_key, leaf_key, ca=False,
                          key_usage=["digital_signature"], eku=[ExtendedKeyUsageOID.SERVER_AUTH])
    cases = {
        "intermediate": [leaf(), inter],
        "expired": [leaf(not_before=mc.NOW - 30 * mc.DAY, not_after=mc.NOW - mc.DAY), inter],
        "self_signed": [self_signed],
        # Below a second intermediate, the two intermediates sent root side first.
        "out_of_order": [leaf(int2_name, int2_key), inter, inter2],
        # An unrelated CA certificate sent between the leaf and its issuer.
        "extra": [leaf(), unrelated, inter],
        "p384": [leaf(int384_name, int384_key, leaf384_key), inter384],
    }
    for case, chain in cases.items():
        key = key_pem(leaf384_key if case == "p384" else leaf_key)
        mc.write(os.path.join(out, case), {"chain.pem": mc.pem(*chain), "key.pem": key,
                                           "leaf.pem": mc.pem(chain[0]), "untrusted.pem": mc.pem(*chain[1:])})
    mc.write(out, {"trust.pem": mc.pem(root, root384), "host.txt": mc.HOST})


if __name__ == "__main__":
    main()
