"""The scenario table of raw_server.py: what the server sends for each path,
and what a client that handles it soundly ends with.

Each Scenario holds the steps the server plays for its path (see
raw_server.py) and, for the table-driven test, how to fetch it and what to
expect:
  fetch        the paths fetched in one qvfetch run (default: the path);
               a whole URL instead of a path is fetched as it stands, with
               "{port}" replaced by the server's port
  args         extra qvfetch arguments
  body         the bytes qvfetch writes (bodies of the fetched paths in order)
  error        the load error qvfetch reports instead (None: none)
  connections  how many connections carried the scenario's requests
               (None: not checked); a reused connection after an unread
               remainder shows here as one connection too few
  requests     "METHOD target" of every request the scenario's paths got,
               in order (None: not checked)
  listed       False: left out of the table (a scenario for another test)
A scenario's paths all start with its own path, so that the log lines of
one scenario can be told from the others'.

Later scenarios are added here; the server picks them up by path.
"""
import gzip
import zlib


class Pause:
    def __init__(self, seconds):
        self.seconds = seconds


class Repeat:
    """The bytes sent `count` times: a large body without holding it."""
    def __init__(self, data, count):
        self.data = data
        self.count = count


CLOSE = object()
STALL = object()


class Scenario:
    def __init__(self, steps, fetch=None, args=(), body=b"", error=None, connections=None,
                 requests=None, listed=True):
        self.steps = steps
        self.listed = listed
        self.fetch = fetch
        self.args = list(args)
        self.body = body
        self.error = error
        self.connections = connections
        self.requests = requests


def answer(status, headers=(), body=b"", version="HTTP/1.1"):
    lines = ["%s %s" % (version, status)] + list(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def sized(status, body, headers=(), version="HTTP/1.1"):
    return answer(status, ["Content-Length: %d" % len(body)] + list(headers), body, version)


def chunked(*pieces):
    return b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"


NOT_FOUND = sized("404 Not Found", b"no such scenario\n")

TEXT = b"The body a sound client delivers.\n" * 20
TARGET = b"the redirect's target\n"
# A whole second answer, inside the first one's framing after its coded end.
POISON = sized("200 OK", b"POISONED\n")


def deflate(data):
    return zlib.compress(data)


def redirect_with_coded_remainder(path, coding, encode):
    """The coded body, then (once the client had time to decode it) the rest
    of the declared length: a whole answer that a reused connection would
    give the next request."""
    coded = encode(TEXT)
    head = answer("302 Found", ["Content-Length: %d" % (len(coded) + len(POISON)),
                                "Location: %s/target" % path, "Content-Encoding: " + coding])
    return [head + coded, Pause(0.3), POISON]


SCENARIOS = {}


def add(path, scenario, target=None):
    SCENARIOS[path] = scenario
    if target is not None:
        SCENARIOS[path + "/target"] = Scenario([target])


# -- A coded body that ends before its framing: the rest must not be read as
#    the next answer on a reused connection.
for name, coding, encode in (("gzip", "gzip", gzip.compress), ("deflate", "deflate", deflate)):
    path = "/coded-remainder-" + name
    add(path, Scenario(redirect_with_coded_remainder(path, coding, encode), body=TARGET,
                       connections=2), sized("200 OK", TARGET))
CODED = gzip.compress(TEXT)
add("/coded-remainder-chunked",
    Scenario([answer("302 Found", ["Location: /coded-remainder-chunked/target",
                                   "Content-Encoding: gzip", "Transfer-Encoding: chunked"],
                     b"%x\r\n%s\r\n" % (len(CODED), CODED)),
              Pause(0.3), chunked(POISON)],
             body=TARGET, connections=2),
    sized("200 OK", TARGET))
# The same with the remainder sent at once: the client may read it with the
# coded body (and then reuse the connection) or leave it (and not).
add("/coded-remainder-at-once",
    Scenario([sized("302 Found", CODED + POISON, ["Location: /coded-remainder-at-once/target",
                                                  "Content-Encoding: gzip"])],
             body=TARGET),
    sized("200 OK", TARGET))

# -- A body with no framing (no length, no chunked framing) ends only with the
#    connection, which never carries another request: not when a content
#    coding ends before the server closes, nor after the server closed.
add("/unframed-coded",
    Scenario([answer("302 Found", ["Location: /unframed-coded/target", "Content-Encoding: gzip"],
                     CODED)],
             body=TARGET, connections=2),
    sized("200 OK", TARGET))
add("/unframed-coded-closed",
    Scenario([answer("302 Found", ["Location: /unframed-coded-closed/target",
                                   "Content-Encoding: gzip"], CODED), CLOSE],
             body=TARGET, connections=2),
    sized("200 OK", TARGET))
add("/unframed-closed",
    Scenario([answer("302 Found", ["Location: /unframed-closed/target"], b"moved"), CLOSE],
             body=TARGET, connections=2),
    sized("200 OK", TARGET))

# -- Interim answers: every 1xx but 101 is skipped; 101 unasked fails.
add("/interim", Scenario([answer("102 Processing"),
                          answer("103 Early Hints", ["Link: </style.css>; rel=preload"]),
                          sized("200 OK", b"after the interim answers\n")],
                         body=b"after the interim answers\n"))
add("/interim-split", Scenario([b"HTTP/1.1 103 Early", Pause(0.05), b" Hints\r\nLink: </a>\r\n\r\n",
                                Pause(0.05), sized("200 OK", b"split interim\n")],
                               body=b"split interim\n"))
add("/switching", Scenario([answer("101 Switching Protocols",
                                   ["Upgrade: websocket", "Connection: Upgrade"]),
                            b"\x81\x05hello", STALL], error=-1))

# -- 308 is followed as 307: same method, same body.
add("/permanent", Scenario([sized("308 Permanent Redirect", b"moved",
                                  ["Location: /permanent/target"])],
                           args=["-d", "a=1"], body=b"posted again\n",
                           requests=["POST /permanent", "POST /permanent/target"]),
    sized("200 OK", b"posted again\n"))

# -- Framing: transfer codings in order, repeated Content-Length values.
add("/gzip-then-chunked", Scenario([answer("200 OK", ["Transfer-Encoding: gzip, chunked"],
                                           chunked(gzip.compress(TEXT)[:40],
                                                   gzip.compress(TEXT)[40:]))],
                                   body=TEXT))
add("/length-repeated", Scenario([answer("200 OK", ["Content-Length: 5, 5"], b"hello")],
                                 body=b"hello"))
add("/length-lines-repeated", Scenario([answer("200 OK", ["Content-Length: 5",
                                                          "Content-Length: 5"], b"hello")],
                                       body=b"hello"))
add("/length-differs", Scenario([answer("200 OK", ["Content-Length: 5, 6"], b"hello!"), CLOSE],
                                error=-1))
add("/length-lines-differ", Scenario([answer("200 OK", ["Content-Length: 5", "Content-Length: 6"],
                                             b"hello!"), CLOSE], error=-1))
# A malformed value beside a valid one leaves the length unknown in either
# order: the body ends with the connection.
add("/length-malformed-first", Scenario([answer("200 OK", ["Content-Length: 5x", "Content-Length: 5"],
                                                b"hello world"), CLOSE], body=b"hello world"))
add("/length-malformed-last", Scenario([answer("200 OK", ["Content-Length: 5", "Content-Length: 5x"],
                                               b"hello world"), CLOSE], body=b"hello world"))
# A second content coding the engine does not offer (it asks for deflate
# and gzip only): the gzip decoder meets bytes that are not gzip and the
# load fails, so no coded bytes pass for the content.
add("/coded-gzip-then-br", Scenario([sized("200 OK", b"\x8b\x0b\x80not gzip at all",
                                           ["Content-Encoding: gzip, br"])], error=-1))
# A length past 32 bits: not cut to 5 (which would end the body here).
add("/length-past-4g", Scenario([answer("200 OK", ["Content-Length: 4294967301"], b"hello"),
                                 CLOSE], error=-194))
add("/length-largest", Scenario([answer("200 OK", ["Content-Length: 9223372036854775807"],
                                        b"hello"), CLOSE], error=-194))
# A chunk size past 32 bits is no 5-byte chunk either.
add("/chunk-size-past-4g", Scenario([answer("200 OK", ["Transfer-Encoding: chunked"],
                                            b"100000005\r\nhello\r\n0\r\n\r\n"), CLOSE],
                                    error=-194))
# Nor is one past 64 bits, which would wrap to 5.
add("/chunk-size-past-64-bits", Scenario([answer("200 OK", ["Transfer-Encoding: chunked"],
                                                 b"10000000000000005\r\nhello\r\n0\r\n\r\n"),
                                          CLOSE], error=-1))

# -- Persistence: an answer that says the connection ends is not followed by
#    another request on it, even when the server keeps it open (and would
#    answer that request wrongly).
WRONG = sized("200 OK", b"WRONG CONNECTION\n")
for name, version, headers in (("connection-close", "HTTP/1.1", ["Connection: close"]),
                               ("http10", "HTTP/1.0", [])):
    path = "/" + name
    add(path, Scenario([sized("302 Found", b"", ["Location: %s/target" % path] + headers,
                              version), WRONG],
                       body=TARGET, connections=2),
        sized("200 OK", TARGET))
add("/http10-keep-alive", Scenario([sized("302 Found", b"", ["Location: /http10-keep-alive/target",
                                                             "Connection: Keep-Alive"],
                                          "HTTP/1.0")],
                                   body=TARGET, connections=1),
    sized("200 OK", TARGET))

# -- Header blocks and trailers are bounded (256 KB).
def filler(lines):
    return b"".join(b"X-Filler-%d: %s\r\n" % (i, b"f" * 100) for i in range(lines))


FILLER = filler(3000)  # 350 KB
add("/header-huge", Scenario([b"HTTP/1.1 200 OK\r\n", FILLER, b"Content-Length: 2\r\n\r\nok"],
                             error=-175))
add("/header-large", Scenario([b"HTTP/1.1 200 OK\r\n", filler(1800),
                               b"Content-Length: 2\r\n\r\nok"], body=b"ok"))
add("/trailer-huge", Scenario([answer("200 OK", ["Transfer-Encoding: chunked"],
                                      b"2\r\nok\r\n0\r\n" + FILLER + b"\r\n")],
                              error=-175))
add("/trailer-small", Scenario([answer("200 OK", ["Transfer-Encoding: chunked"],
                                       b"2\r\nok\r\n0\r\nX-Trailer: 1\r\n\r\n")], body=b"ok"))

# -- Header lines with a NUL, a control byte and a backslash in their values,
#    for the test of qvfetch's header printout.
add("/header-nul", Scenario([sized("200 OK", b"nul header\n", ["X-Nul: a\x00b", "X-Control: \x01\\",
                                                                "X-After: c"])],
                            listed=False))

# -- A body past 2 GiB, for a test of the stream alone (the loader's buffer
#    counts in 32 bits).
BLOCK = bytes(range(256)) * 4096  # 1 MB
add("/body-past-2g", Scenario([answer("200 OK", ["Content-Length: %d" % (2049 * len(BLOCK))]),
                               Repeat(BLOCK, 2049)], listed=False))

# -- Failures before any request: the texts name the cause.
add("/tls-to-plain-server", Scenario([NOT_FOUND], fetch=["https://127.0.0.1:{port}/tls-to-plain-server"],
                                 error=-1004, connections=0))
add("/unknown-host", Scenario([NOT_FOUND], fetch=["http://qv-unknown-host.invalid/unknown-host"],
                              error=-197))

# -- URLs a server names that must not reach a socket or a request line as
#    they stand: a port past 16 bits (not cut to 18080), a port with letters,
#    a raw space (escaped) and a control byte (left out) in a redirect's query,
#    a host made of numeric labels (not resolved to an address behind the
#    host rules).
add("/redirect-port-past-16-bits",
    Scenario([sized("302 Found", b"", ["Location: http://127.0.0.1:83616/redirect-port-past-16-bits/x"])],
             error=-180, requests=["GET /redirect-port-past-16-bits"]))
add("/redirect-port-letters",
    Scenario([sized("302 Found", b"", ["Location: http://127.0.0.1:18080abc/redirect-port-letters/x"])],
             error=-180, requests=["GET /redirect-port-letters"]))
add("/redirect-raw-query",
    Scenario([sized("302 Found", b"", [b"Location: /redirect-raw-query/target?a b\x01c".decode("latin-1")])],
             body=TARGET,
             requests=["GET /redirect-raw-query", "GET /redirect-raw-query/target?a%20bc"]),
    sized("200 OK", TARGET))
add("/numeric-host", Scenario([NOT_FOUND], fetch=["http://127.1:{port}/numeric-host"],
                              error=-200, connections=0))

# -- A server that stalls after its status line: the response time-out.
add("/stall-after-status", Scenario([b"HTTP/1.1 200 OK\r\n", STALL], args=["--response-timeout", "1"],
                                    error=-187))

# -- Downloads the browser saves: a body cut short by a closed connection,
# and one that stops halfway and stays open (a download that keeps running).
DOWNLOAD_HEAD = ["Content-Length: 20000", "Content-Type: application/pdf"]
add("/download-cut/report.pdf",
    Scenario([answer("200 OK", DOWNLOAD_HEAD, b"%PDF" + b"c" * 4996), CLOSE], listed=False))
add("/download-stall/report.pdf",
    Scenario([answer("200 OK", DOWNLOAD_HEAD, b"%PDF" + b"s" * 996), STALL], listed=False))


def describe():
    """The table for the test, one line per fetchable scenario, fields
    separated by TAB: name, fetched paths (","), qvfetch arguments (" "),
    body in hex, error, connections, requests (","); "-" for none."""
    out = []
    for path, s in SCENARIOS.items():
        if path.endswith("/target") or not s.listed:
            continue
        fields = [path, ",".join(s.fetch or [path]), " ".join(s.args) or "-",
                  s.body.hex() or "-",
                  "-" if s.error is None else str(s.error),
                  "-" if s.connections is None else str(s.connections),
                  ",".join(s.requests) if s.requests else "-"]
        out.append("\t".join(fields))
    return out
