#!/usr/bin/env python3
"""Checks Digest "Authorization:" values as a server would, with hashlib.

Each input line is TAB-separated: password, method, the request body in
hex (empty for none), the header value. The value's own fields (username,
realm, nonce, uri, qop, nc, cnonce, algorithm) are read with urllib's
header parser and the response is computed as RFC 2617 says. Each line is
answered with "ok" or "bad EXPECTED".
"""
import hashlib
import sys
import urllib.request


def md5(data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return hashlib.md5(data).hexdigest()


def expected(password, method, body, value):
    assert value.startswith("Digest ")
    f = urllib.request.parse_keqv_list(urllib.request.parse_http_list(value[7:]))
    ha1 = md5("%s:%s:%s" % (f["username"], f["realm"], password))
    if f.get("algorithm", "MD5").lower() == "md5-sess":
        ha1 = md5("%s:%s:%s" % (ha1, f["nonce"], f.get("cnonce", "")))
    a2 = "%s:%s" % (method, f["uri"])
    if f.get("qop") == "auth-int":
        a2 += ":" + md5(body)
    if "qop" in f:
        return f["response"], md5("%s:%s:%s:%s:%s:%s" % (
            ha1, f["nonce"], f["nc"], f["cnonce"], f["qop"], md5(a2)))
    return f["response"], md5("%s:%s:%s" % (ha1, f["nonce"], md5(a2)))


for line in sys.stdin:
    password, method, body, value = line.rstrip("\n").split("\t", 3)
    got, want = expected(password, method, bytes.fromhex(body), value)
    print("ok" if got == want else "bad " + want, flush=True)
