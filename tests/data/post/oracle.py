"""Python's reading of request bodies, for the request-body tests.

urlencode FILE
    Each line of FILE holds one form as fields separated by blanks, each
    an "x" and its bytes in hex (name value name value ...); prints urllib.parse.urlencode of the pairs
    as bytes (quote_plus, with the safe characters given by the test on
    the command line after FILE, default none).
multipart FILE BOUNDARY
    Parses FILE as the body of a multipart/form-data message with the
    boundary, using the email package, and prints one line per part:
    name, file name ("-" when none), content type, payload length, sha256
    of the payload, and the payload in hex when it is at most 4096 bytes
    ("-" otherwise), then a line "DEFECTS n" with the parser's defect count.
sha256 FILE
    Prints the file's length and sha256.
"""
import email.parser
import email.policy
import hashlib
import sys
import urllib.parse


def urlencode(path, safe):
    with open(path) as f:
        for line in f:
            fields = [bytes.fromhex(word[1:]) for word in line.split()]
            pairs = list(zip(fields[0::2], fields[1::2]))
            print(urllib.parse.urlencode(pairs, safe=safe, quote_via=urllib.parse.quote_plus))


def multipart(path, boundary):
    with open(path, "rb") as f:
        body = f.read()
    head = b"Content-Type: multipart/form-data; boundary=" + boundary.encode() + b"\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    defects = len(message.defects)
    for part in message.iter_parts():
        defects += len(part.defects)
        disposition = part["Content-Disposition"]
        name = disposition.params.get("name")
        file_name = part.get_filename()
        payload = part.get_payload(decode=True) or b""
        print(name, "-" if file_name is None else file_name, part.get_content_type(),
              len(payload), hashlib.sha256(payload).hexdigest(),
              payload.hex() if len(payload) <= 4096 else "-", sep="\t")
    print("DEFECTS", defects)


def sha256(path):
    with open(path, "rb") as f:
        data = f.read()
    print(len(data), hashlib.sha256(data).hexdigest())


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "urlencode":
        urlencode(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "")
    elif mode == "multipart":
        multipart(sys.argv[2], sys.argv[3])
    elif mode == "sha256":
        sha256(sys.argv[2])
    else:
        sys.exit("unknown mode " + mode)
