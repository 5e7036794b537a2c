#!/usr/bin/env python3
"""Reads and writes the disk cache's files with the standard library only.

An independent reader of the index file "cache.fat" and its ".dcf" entry
files, written from the file layout (not from the engine's code), so that
tests can check what the engine wrote and feed it indexes it did not write.

    cache_reader.py read DIRECTORY      prints the index and its entry files as JSON
    cache_reader.py write JSON OUTPUT   writes an index from records given as JSON

Layout (all integers 32-bit little-endian):
  index: magic FF FF FF FF 00 02 00 00, MD5 of bytes 24.. , then the records
  record: 20 words (size, method, time days, time ms, body length, size hint,
          header length, media type, flag 0x10, flag 0x1, expiry days,
          expiry ms, expiry kind, file number, URL length, request body
          length, ETag length, Last-Modified length, name length,
          certificate length), then URL, request body ({mode, kind, item
          length} and the items), ETag, Last-Modified, file name, padding
          to a multiple of 4
  entry file: header text, body, certificate data

A record given to "write" names its fields as "read" prints them (texts as
strings, a request body as {mode, kind, items in hex}); "override" replaces
computed words to make faulty records, "bad_digest" spoils the digest and
"tail" (hex) follows the records.
"""
import hashlib
import json
import os
import struct
import sys

MAGIC = bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x00])
FIELDS = ["size", "method", "time_days", "time_ms", "body_length", "size_hint",
          "header_length", "media_type", "incomplete", "via_proxy", "expiry_days",
          "expiry_ms", "expiry_kind", "file_number", "url_length", "request_body_length",
          "etag_length", "last_modified_length", "name_length", "cert_length"]
TEXTS = ["url", "request_body", "etag", "last_modified", "name"]


def round4(n):
    return (n + 3) & ~3


def decode_records(data):
    """The records of the bytes after the header, and the first fault or None."""
    records, position = [], 0
    while position < len(data):
        left = len(data) - position
        if left < 80:
            return records, "fewer than 80 bytes at %d" % position
        words = struct.unpack_from("<20i", data, position)
        record = dict(zip(FIELDS, words))
        lengths = [record[t + "_length"] for t in TEXTS]
        if record["size"] < 0 or record["size"] > left or min(lengths) < 0:
            return records, "bad size or length at %d" % position
        if record["size"] != round4(80 + sum(lengths)):
            return records, "record size %d does not fit its texts" % record["size"]
        at = position + 80
        for name, length in zip(TEXTS, lengths):
            record[name] = data[at:at + length]
            at += length
        body = record.pop("request_body")
        if body:
            mode, kind, items = struct.unpack_from("<3i", body, 0)
            if items != len(body) - 12:
                return records, "request body length disagrees"
            record["request_body"] = {"mode": mode, "kind": kind, "items": body[12:].hex()}
        else:
            record["request_body"] = None
        record["padding"] = data[at:position + record["size"]].hex()
        for name in ("url", "etag", "last_modified", "name"):
            record[name] = record[name].decode("latin-1")
        records.append(record)
        position += record["size"]
    return records, None


def load(directory):
    """The index of the directory and its entry files, as "read" prints them."""
    path = os.path.join(directory, "cache.fat")
    with open(path, "rb") as f:
        data = f.read()
    out = {"length": len(data), "magic_ok": data[:8] == MAGIC,
           "digest_ok": data[8:24] == hashlib.md5(data[24:]).digest(),
           "digest": data[8:24].hex(), "mode": oct(os.stat(path).st_mode & 0o777)}
    records, fault = decode_records(data[24:])
    out["fault"] = fault
    for record in records:
        name = record["name"]
        entry = {"exists": os.path.exists(name)}
        if entry["exists"]:
            with open(name, "rb") as f:
                contents = f.read()
            header_end = record["header_length"]
            body_end = header_end + record["body_length"]
            entry["size"] = len(contents)
            entry["mode"] = oct(os.stat(name).st_mode & 0o777)
            entry["header"] = contents[:header_end].decode("latin-1")
            entry["body"] = contents[header_end:body_end].hex()
            entry["cert"] = contents[body_end:body_end + record["cert_length"]].hex()
        record["file"] = entry
    out["records"] = records
    return out


def read(directory):
    json.dump(load(directory), sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")


def encode_record(record):
    body = record.get("request_body")
    body_bytes = b""
    if body:
        items = bytes.fromhex(body["items"])
        body_bytes = struct.pack("<3i", body["mode"], body["kind"], len(items)) + items
    texts = [record["url"].encode("latin-1"), body_bytes, record.get("etag", "").encode("latin-1"),
             record.get("last_modified", "").encode("latin-1"), record["name"].encode("latin-1")]
    size = round4(80 + sum(len(t) for t in texts))
    values = dict(record)
    values.update({"size": size,
                   "url_length": len(texts[0]), "request_body_length": len(texts[1]),
                   "etag_length": len(texts[2]), "last_modified_length": len(texts[3]),
                   "name_length": len(texts[4])})
    values.update(record.get("override", {}))   # deliberate faults
    words = [values.get(field, 0) for field in FIELDS]
    out = struct.pack("<20i", *words) + b"".join(texts)
    return out + b"\xAA" * (size - len(out))


def write(json_path, output):
    with open(json_path) as f:
        description = json.load(f)
    records = b"".join(encode_record(r) for r in description["records"]) + bytes.fromhex(description.get("tail", ""))
    digest = hashlib.md5(records).digest()
    if description.get("bad_digest"):
        digest = bytes(16)
    with open(output, "wb") as f:
        f.write(MAGIC + digest + records)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
