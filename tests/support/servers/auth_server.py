#!/usr/bin/env python3
"""A loopback HTTP server that demands Basic or Digest credentials.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n". Every
response closes the connection. Protection spaces, by the request path:

  /basic/...    Basic,  realm "basic@test"
  /auth/...     Digest, realm "digest@test", qop "auth,auth-int", MD5
  /authint/...  Digest, realm "int@test",    qop "auth-int",      MD5
  /sess/...     Digest, realm "sess@test",   qop "auth",          MD5-sess
  /plain/...    Digest, realm "plain@test",  no qop (RFC 2069)
  /sessplain/.. Digest, realm "sessplain@test", no qop, MD5-sess (cnonce needed)
  /quote/...    Digest, realm 'q"uo\\te@test' (sent with backslash escapes), qop "auth"
  /spaced/...   Digest, realm "spaced@test", qop "auth", blanks around every "="
  /nononce/...  Digest, realm "nononce@test", a challenge without a nonce
  /bnonce/...   Basic,  realm "bnonce@test", whose challenge also carries a nonce
  /open/...     no credentials needed

A request whose target is an absolute URL is a proxy request: it must
carry "Proxy-Authorization:" for realm "proxy@test" (Digest when the URL's
path begins with /dproxy, else Basic) before the server answers it as the
origin would. Users: Mufasa / "Circle Of Life" and 'q"uo\\te' / "x".

Digest responses are checked with hashlib as RFC 2617 computes them: the
nonce must be one this server gave, nc must grow for each nonce, opaque
and qop must match the challenge, uri must be the request target (for a
proxy request also its path and query). A correct answer with a nonce
made stale gets 401 with stale=true and a new nonce.

A granted request gets 200 and the body "ok USER QOP NC URI"; a refusal
401 or 407 with the challenge and the reason as body.

Standard input is the control channel, one command a line, each answered
by "END": "stale" makes every nonce given so far stale; "nextnonce on" /
"nextnonce off" adds "Authentication-Info: nextnonce=..." to granted
Digest answers; "log" prints one line per request ("STATUS METHOD TARGET
REASON"). End of input stops the server; so do 300 seconds.
"""
import base64
import hashlib
import http.server
import os
import sys
import threading
import urllib.parse
import urllib.request

USERS = {"Mufasa": "Circle Of Life", 'q"uo\\te': "x"}
OPAQUE = "5ccc069c403ebaf9f0171e9517f40e41"
SPACES = [
    ("/basic/", "Basic", "basic@test", None, "MD5"),
    ("/authint/", "Digest", "int@test", "auth-int", "MD5"),
    ("/auth/", "Digest", "digest@test", "auth,auth-int", "MD5"),
    ("/sessplain/", "Digest", "sessplain@test", None, "MD5-sess"),
    ("/sess/", "Digest", "sess@test", "auth", "MD5-sess"),
    ("/plain/", "Digest", "plain@test", None, "MD5"),
    ("/quote/", "Digest", 'q"uo\\te@test', "auth", "MD5"),
    ("/spaced/", "Digest", "spaced@test", "auth", "MD5"),
    ("/nononce/", "Digest", "nononce@test", "auth", "MD5"),
    ("/bnonce/", "Basic", "bnonce@test", None, "MD5"),
]

lock = threading.Lock()
nonces = {}          # nonce -> {"stale": bool, "nc": last nc seen}
options = {"nextnonce": False}
log = []


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def new_nonce():
    nonce = os.urandom(16).hex()
    with lock:
        nonces[nonce] = {"stale": False, "nc": 0}
    return nonce


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def challenge(scheme, realm, qop, algorithm, stale=False):
    if scheme == "Basic":
        extra = ', nonce="%s"' % os.urandom(8).hex() if realm == "bnonce@test" else ""
        return "Basic realm=%s%s" % (quoted(realm), extra)
    fields = [("realm", quoted(realm))]
    if realm != "nononce@test":
        fields.append(("nonce", quoted(new_nonce())))
    fields += [("opaque", quoted(OPAQUE)), ("algorithm", algorithm)]
    if qop:
        fields.append(("qop", quoted(qop)))
    if stale:
        fields.append(("stale", "TRUE"))
    equals = " = " if realm == "spaced@test" else "="
    return "Digest " + ", ".join(name + equals + value for name, value in fields)


def check_basic(value, realm):
    """(user, reason): user None when refused."""
    if not value.lower().startswith("basic "):
        return None, "no Basic credentials"
    try:
        user, _, password = base64.b64decode(value[6:].strip()).decode("latin-1").partition(":")
    except Exception:
        return None, "bad base64"
    if USERS.get(user) != password:
        return None, "wrong user or password"
    return user, "basic"


def check_digest(value, realm, qop_offered, algorithm, method, target, body):
    """(user, reason, fields): reason "stale" for a good answer to a stale nonce."""
    if value.lower().startswith("basic "):
        return None, "Basic credentials to a Digest challenge", {}
    if not value.lower().startswith("digest "):
        return None, "no Digest credentials", {}
    fields = urllib.request.parse_keqv_list(urllib.request.parse_http_list(value[7:]))
    user = fields.get("username")
    if user not in USERS:
        return None, "unknown user", fields
    if fields.get("realm") != realm:
        return None, "wrong realm", fields
    if fields.get("algorithm", "MD5") != algorithm:
        return None, "wrong algorithm", fields
    if fields.get("opaque") != OPAQUE:
        return None, "wrong opaque", fields
    uri = fields.get("uri", "")
    split = urllib.parse.urlsplit(target)
    path_query = split.path + ("?" + split.query if split.query else "")
    if uri != target and not (split.scheme and uri == path_query):
        return None, "uri differs from the request target", fields
    nonce = fields.get("nonce", "")
    with lock:
        state = nonces.get(nonce)
    if state is None:
        return None, "unknown nonce", fields
    qop = fields.get("qop")
    ha1 = md5("%s:%s:%s" % (user, realm, USERS[user]))
    if algorithm == "MD5-sess":
        ha1 = md5("%s:%s:%s" % (ha1, nonce, fields.get("cnonce", "")))
    a2 = "%s:%s" % (method, uri)
    if qop == "auth-int":
        a2 += ":" + hashlib.md5(body).hexdigest()
    if qop_offered:
        if qop not in qop_offered.split(","):
            return None, "qop not offered", fields
        nc = fields.get("nc", "")
        if len(nc) != 8:
            return None, "bad nc", fields
        expected = md5("%s:%s:%s:%s:%s:%s" % (ha1, nonce, nc, fields.get("cnonce", ""), qop, md5(a2)))
    else:
        # Without qop only MD5-sess has a cnonce: its HA1 covers it.
        if qop or "nc" in fields or (("cnonce" in fields) != (algorithm == "MD5-sess")):
            return None, "qop, cnonce or nc without qop offered", fields
        expected = md5("%s:%s:%s" % (ha1, nonce, md5(a2)))
    if fields.get("response") != expected:
        return None, "wrong response", fields
    if state["stale"]:
        return None, "stale", fields
    if qop_offered:
        count = int(fields["nc"], 16)
        with lock:
            if count <= state["nc"]:
                return None, "nc did not grow", fields
            state["nc"] = count
    return user, "digest", fields


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, status, headers, text, reason):
        # Logged before the answer leaves, so that a client that has read
        # it finds it in the log, in the order of the requests.
        with lock:
            log.append("%d %s %s %s" % (status, self.command, self.path, reason))
        data = text.encode("latin-1")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def check(self, header, space, body):
        scheme, realm, qop, algorithm = space
        value = self.headers.get(header, "")
        if scheme == "Basic":
            user, reason = check_basic(value, realm)
            return user, reason, {}
        return check_digest(value, realm, qop, algorithm, self.command, self.path, body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        target = self.path
        split = urllib.parse.urlsplit(target)
        path = split.path
        if split.scheme:
            space = ("Digest" if path.startswith("/dproxy") else "Basic", "proxy@test", "auth",
                     "MD5")
            user, reason, fields = self.check("Proxy-Authorization", space, body)
            if not user:
                self.answer(407, [("Proxy-Authenticate", challenge(*space, stale=reason == "stale"))],
                            reason, reason)
                return
        for prefix, scheme, realm, qop, algorithm in SPACES:
            if path.startswith(prefix):
                space = (scheme, realm, qop, algorithm)
                user, reason, fields = self.check("Authorization", space, body)
                if not user:
                    self.answer(401, [("WWW-Authenticate", challenge(*space, stale=reason == "stale"))],
                                reason, reason)
                    return
                headers = []
                if scheme == "Digest" and options["nextnonce"]:
                    headers.append(("Authentication-Info", 'nextnonce="%s"' % new_nonce()))
                self.answer(200, headers, "ok %s %s %s %s" % (
                    user, fields.get("qop", "-"), fields.get("nc", "-"), fields.get("uri", "-")),
                    "granted")
                return
        self.answer(200, [], "ok - - - -", "open")

    do_GET = handle_any
    do_POST = handle_any
    do_HEAD = handle_any


def control():
    for line in sys.stdin:
        command = line.split()
        with lock:
            if command == ["stale"]:
                for state in nonces.values():
                    state["stale"] = True
            elif command[:1] == ["nextnonce"]:
                options["nextnonce"] = command[1:] == ["on"]
            elif command == ["log"]:
                for entry in log:
                    print(entry)
        print("END", flush=True)
    os._exit(0)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=control, daemon=True).start()
    threading.Timer(300, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
