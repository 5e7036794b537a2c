#!/usr/bin/env python3
"""Reads one raw HTTP request (request line, header lines, blank line, body)
from the file named on the command line, or from standard input, and prints
it as JSON: method, target, content type and the form fields in order.

Each field is {"name": HEX, "value": HEX}; a multipart file part is
{"name": HEX, "filename": HEX, "type": TEXT, "sha256": HEX, "size": N}.
Names and values stay bytes (hex), so that any charset survives.

  GET (or no body)                    the target's query
  application/x-www-form-urlencoded   urllib.parse.parse_qsl, latin-1
  multipart/form-data                 email.parser.BytesParser, HTTP policy
  text/plain                          name=value lines ended by CR LF

Standard library only.
"""
import email.parser
import email.policy
import hashlib
import json
import sys
import urllib.parse


def split_request(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = headers.get("content-length")
    if length is not None and length.isdigit():
        body = body[:int(length)]
    return parts[0], parts[1] if len(parts) > 1 else "", headers, body


def urlencoded(text):
    pairs = urllib.parse.parse_qsl(text, keep_blank_values=True, encoding="latin-1")
    return [{"name": n.encode("latin-1").hex(), "value": v.encode("latin-1").hex()} for n, v in pairs]


def multipart(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    fields = []
    for part in message.iter_parts():
        disposition = part.get("Content-Disposition", "")
        params = dict(part["Content-Disposition"].params) if disposition else {}
        name = params.get("name", "").encode("utf-8", "surrogateescape")
        data = part.get_payload(decode=True) or b""
        if "filename" in params:
            fields.append({"name": name.hex(),
                           "filename": params["filename"].encode("utf-8", "surrogateescape").hex(),
                           "type": part.get_content_type(), "sha256": hashlib.sha256(data).hexdigest(),
                           "size": len(data)})
        else:
            fields.append({"name": name.hex(), "value": data.hex()})
    return fields


def plain(body):
    fields = []
    for line in body.split(b"\r\n"):
        if not line:
            continue
        name, _, value = line.partition(b"=")
        fields.append({"name": name.hex(), "value": value.hex()})
    return fields


def main():
    raw = open(sys.argv[1], "rb").read() if len(sys.argv) > 1 else sys.stdin.buffer.read()
    method, target, headers, body = split_request(raw)
    content_type = headers.get("content-type", "")
    kind = content_type.split(";")[0].strip().lower()
    if method == "GET" or not body and not kind:
        fields = urlencoded(urllib.parse.urlsplit(target).query)
    elif kind == "application/x-www-form-urlencoded":
        fields = urlencoded(body.decode("latin-1"))
    elif kind == "multipart/form-data":
        fields = multipart(content_type, body)
    elif kind == "text/plain":
        fields = plain(body)
    else:
        fields = []
    json.dump({"method": method, "target": target, "content_type": kind, "fields": fields}, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
