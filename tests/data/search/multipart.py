#!/usr/bin/env python3
"""Parses a multipart/form-data request with Python's email parser.

Argument: a file holding the request whole (request line, headers, blank
line, body). Prints "NAME=VALUE" per part (value as hex), or "error".
"""
import email.parser
import email.policy
import sys

raw = open(sys.argv[1], "rb").read()
head, _, body = raw.partition(b"\r\n\r\n")
content_type = None
for line in head.split(b"\r\n")[1:]:
    name, _, value = line.partition(b":")
    if name.strip().lower() == b"content-type":
        content_type = value.strip().decode("latin-1")
if not content_type or not content_type.startswith("multipart/form-data"):
    print("error")
    sys.exit(0)
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
if not message.is_multipart():
    print("error")
    sys.exit(0)
for part in message.iter_parts():
    name = part.get_param("name", header="content-disposition")
    print("%s=%s" % (name, part.get_payload(decode=True).hex()))
