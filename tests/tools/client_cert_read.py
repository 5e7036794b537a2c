#!/usr/bin/python3
# client_cert_read.py: the records of a deciphered client-certificate store
# file (as `qvcrypt store-dec` prints it), read on standard input.
#
# The image: u32 count, then per record a u32 length and the record: u32
# purposes, u32 class word, u32 provider, u32 label length, u32 DER length,
# u32 key length, then the label, the DER and the key bytes (padding may
# follow up to the length). Little-endian. Each DER must be a certificate
# Python's cryptography reads.
#
# Prints one line a record: "PURPOSES CLASS PROVIDER KEYLENGTH SHA256" with
# the class word's low byte and the certificate's SHA-256 fingerprint in
# lower-case hex. Exit status 1 when the image does not parse.
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes

data = sys.stdin.buffer.read()
if len(data) < 4:
    sys.exit('no count')
count, = struct.unpack_from('<I', data, 0)
at = 4
for _ in range(count):
    if at + 4 > len(data):
        sys.exit('a record is missing')
    length, = struct.unpack_from('<I', data, at)
    record = data[at + 4:at + 4 + length]
    if len(record) != length or length < 24:
        sys.exit('a record is cut short')
    purposes, cls, provider, a, b, c = struct.unpack_from('<6I', record, 0)
    if 24 + a + b + c > length:
        sys.exit('the blocks do not fit the record')
    der = record[24 + a:24 + a + b]
    cert = x509.load_der_x509_certificate(der)
    print('%d %d %d %d %s' % (purposes, cls & 0xFF, provider, c, cert.fingerprint(hashes.SHA256()).hex()))
    at += 4 + length
if at != len(data):
    sys.exit('bytes after the last record')
