"""Answers the codec tests from Python's standard library.

Usage: python3 oracle.py MODE INPUT_FILE
INPUT_FILE holds one hexadecimal byte string a line; the answer is one
line per input on standard output:
  b64       base64.b64encode of the bytes, as hex
  b64lines  base64.encodebytes (76-character lines ended by LF), as hex
  b64dec    base64.b64decode of the bytes (validating), as hex; "-" when invalid
  qp        quopri.encodestring of the bytes, as hex
  qpdec     quopri.decodestring of the bytes, as hex
  ipv4      ipaddress.IPv4Address of the text: its 4 bytes as hex, "-" when invalid
  inet_aton socket.inet_aton of the text (the C library's reading, which its
            name resolver applies too): its 4 bytes as hex, "-" when refused
"""
import base64
import binascii
import ipaddress
import quopri
import socket
import sys


def answer(mode, data):
    if mode == 'b64':
        return base64.b64encode(data).hex()
    if mode == 'b64lines':
        return base64.encodebytes(data).hex()
    if mode == 'b64dec':
        try:
            return base64.b64decode(data, validate=True).hex()
        except binascii.Error:
            return '-'
    if mode == 'qp':
        return quopri.encodestring(data).hex()
    if mode == 'qpdec':
        return quopri.decodestring(data).hex()
    if mode == 'ipv4':
        try:
            return ipaddress.IPv4Address(data.decode('latin-1')).packed.hex()
        except ValueError:
            return '-'
    if mode == 'inet_aton':
        try:
            return socket.inet_aton(data.decode('latin-1')).hex()
        except (OSError, ValueError):
            return '-'
    raise SystemExit('unknown mode ' + mode)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path) as f:
        for line in f:
            print(answer(mode, bytes.fromhex(line.strip())))


if __name__ == '__main__':
    main()
