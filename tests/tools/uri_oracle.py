#!/usr/bin/env python3
"""Writes tests/data/script/uri/cases.txt: escape, unescape, encodeURI,
encodeURIComponent, decodeURI and decodeURIComponent over random texts in
UTF-8, Shift_JIS and EUC-JP realms, with node as the oracle.

Texts are drawn as Unicode, turned into realm bytes with iconv, and node
computes each function on the Unicode text. Node's answer is turned back
into realm bytes with iconv, character by character, the way the engine
writes characters a realm cannot hold:
  - decodeURIComponent writes '?', decodeURI writes '?' too unless that
    '?' is reserved for it (it is), when the escape text stays as it was;
  - unescape writes nothing for it (nor for a lone surrogate).
Each line: FUNCTION CHARSET INPUT-HEX RESULT, RESULT being =HEX (the result
bytes) or !URIError.

Run: tests/tools/uri_oracle.py [OUTPUT] (needs node and iconv); the output
is committed so that the test needs neither.
"""
import json
import os
import random
import subprocess
import sys

CHARSETS = ["UTF-8", "SHIFT_JIS", "EUC-JP"]
CASES_PER_FUNCTION = 60
SEED = 80122
MAX_TOKENS = 12

# Code points the texts are drawn from: ASCII, Latin-1 and other European
# letters, Greek and Cyrillic (in JIS X 0208), kana, kanji, full-width
# forms, and characters no Japanese realm holds (euro sign, Hangul, Thai,
# characters above U+FFFF).
POOLS = [
    list(range(0x20, 0x7F)),
    [0xE9, 0xFC, 0xDF, 0xC5, 0xF1, 0xA7, 0xB0, 0xD7, 0xF7, 0x152, 0x161],
    list(range(0x391, 0x3A2)) + list(range(0x3B1, 0x3C2)) + list(range(0x410, 0x450)),
    list(range(0x3041, 0x3094)) + list(range(0x30A1, 0x30F7)),
    [0x4E00, 0x4E8C, 0x4E09, 0x65E5, 0x672C, 0x8A9E, 0x6F22, 0x5B57, 0x5C71, 0x5DDD, 0x6771,
     0x4EAC, 0x9053, 0x99C5, 0x96FB, 0x8ECA, 0x6F84, 0x9DD7],
    list(range(0xFF10, 0xFF1A)) + list(range(0xFF21, 0xFF3B)) + list(range(0xFF61, 0xFFA0)),
    [0x20AC, 0xD55C, 0xAE00, 0x0E01, 0x0E44, 0x1F600, 0x2000B, 0x10348, 0x2028, 0xFFFD],
]

# Bytes whose meaning differs between the engine's Japanese tables and
# glibc's SHIFT_JIS (yen sign and overline at 0x5C and 0x7E): kept out of
# realm texts so that the comparison is about the URI functions.
AMBIGUOUS_ASCII = {"SHIFT_JIS": {0x5C, 0x7E}}


def realm_bytes(text, charset):
    """The text in the realm charset, or None when iconv cannot write it."""
    try:
        return subprocess.run(["iconv", "-f", "UTF-8", "-t", charset], input=text.encode("utf-8"),
                              capture_output=True, check=True).stdout
    except subprocess.CalledProcessError:
        return None


_CHAR_CACHE = {}


def char_in_realm(ch, charset):
    key = (ch, charset)
    if key not in _CHAR_CACHE:
        if 0xD800 <= ord(ch) <= 0xDFFF:
            _CHAR_CACHE[key] = None  # a lone surrogate: no realm holds it
        elif ord(ch) < 0x80:
            _CHAR_CACHE[key] = ch.encode()
        else:
            b = realm_bytes(ch, charset)
            # Only characters that come back the same way.
            if b is not None and realm_text(b, charset) != ch:
                b = None
            # The engine's EUC-JP has no JIS X 0212 (three bytes after 0x8F)
            # and no C1 controls (single bytes 0x80-0x9F).
            if b is not None and charset == "EUC-JP" and (b[0] == 0x8F or 0x80 <= ord(ch) <= 0x9F):
                b = None
            _CHAR_CACHE[key] = b
    return _CHAR_CACHE[key]


def realm_text(b, charset):
    r = subprocess.run(["iconv", "-f", charset, "-t", "UTF-8"], input=b, capture_output=True)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


def node(calls):
    """[(function, text)] -> [result text or None for a URIError]."""
    program = r"""
const calls = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = calls.map(([f, t]) => {
  try { return [true, globalThis[f](t)]; }
  catch (e) { if (e instanceof URIError) return [false, null]; throw e; }
});
process.stdout.write(JSON.stringify(out));
"""
    r = subprocess.run(["node", "-e", program], input=json.dumps(calls).encode(), capture_output=True,
                       check=True)
    return [text if ok else None for ok, text in json.loads(r.stdout)]


def random_char(rng, charset, holdable=True):
    while True:
        ch = chr(rng.choice(rng.choice(POOLS)))
        if not holdable:
            return ch
        if ord(ch) not in AMBIGUOUS_ASCII.get(charset, ()) and char_in_realm(ch, charset) is not None:
            return ch


def random_realm_text(rng, charset):
    return "".join(random_char(rng, charset) for _ in range(rng.randint(0, MAX_TOKENS)))


def hex_case(rng, text):
    return "".join(c.lower() if rng.random() < 0.3 else c for c in text)


def utf8_escape(ch):
    return "".join("%%%02X" % b for b in ch.encode("utf-8"))


# Escapes decodeURI must refuse or that end malformed.
BAD_ESCAPES = ["%", "%Z1", "%4", "%C0%AF", "%C1%81", "%E0%80%AF", "%ED%A0%80", "%ED%BF%BF",
               "%F4%90%80%80", "%F5%80%80%80", "%F8%88%80%80%80", "%E9", "%C3%28", "%80", "%BF",
               "%E2%82", "%E2%82%2C", "%F0%9F%98"]
DECODE_LITERALS = "abcXYZ019-_.!~*'() ;/?:@&=+$,#"


def decode_tokens(rng, charset):
    """A decode input as tokens: literal bytes and escape texts."""
    tokens = []
    for _ in range(rng.randint(0, MAX_TOKENS)):
        r = rng.random()
        if r < 0.3:
            tokens.append(("literal", rng.choice(DECODE_LITERALS)))
        elif r < 0.45:
            tokens.append(("escape", hex_case(rng, "%%%02X" % ord(rng.choice(DECODE_LITERALS)))))
        else:
            tokens.append(("escape", hex_case(rng, utf8_escape(random_char(rng, charset, False)))))
    if rng.random() < 0.25:
        tokens.insert(rng.randint(0, len(tokens)), ("escape", hex_case(rng, rng.choice(BAD_ESCAPES))))
    return tokens


def unescape_input(rng, charset):
    parts = []
    for _ in range(rng.randint(0, MAX_TOKENS)):
        r = rng.random()
        if r < 0.3:
            parts.append(random_char(rng, charset))
        elif r < 0.55:
            parts.append(hex_case(rng, "%%%02X" % rng.randint(0, 255)))
        elif r < 0.8:
            code = ord(random_char(rng, charset, False))
            if code < 0x10000:
                parts.append(hex_case(rng, "%%u%04X" % code))
            else:
                units = [0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)]
                if rng.random() < 0.2:
                    units = [rng.choice(units)]  # a lone surrogate
                parts.append(hex_case(rng, "".join("%%u%04X" % u for u in units)))
        else:
            parts.append(rng.choice(["%", "%ZZ", "%u12", "%U0041", "%u00e9", "%2", "%uZZZZ"]))
    return "".join(parts)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "data", "script", "uri", "cases.txt")
    rng = random.Random(SEED)
    lines = []
    for charset in CHARSETS:
        # escape and the two encoders: realm texts in, ASCII out.
        for function in ["escape", "encodeURI", "encodeURIComponent"]:
            texts = [random_realm_text(rng, charset) for _ in range(CASES_PER_FUNCTION)]
            for text, result in zip(texts, node([(function, t) for t in texts])):
                src = b"".join(char_in_realm(c, charset) for c in text)
                want = "!URIError" if result is None else "=" + result.encode("ascii").hex()
                lines.append(f"{function} {charset} {src.hex()} {want}")
        # unescape: ASCII and realm characters in, realm characters out.
        texts = [unescape_input(rng, charset) for _ in range(CASES_PER_FUNCTION)]
        for text, result in zip(texts, node([("unescape", t) for t in texts])):
            src = b"".join(char_in_realm(c, charset) for c in text)
            want = b"".join(char_in_realm(c, charset) or b"" for c in result)
            lines.append(f"unescape {charset} {src.hex()} ={want.hex()}")
        # The decoders, token by token (each escape decodes on its own).
        for function in ["decodeURI", "decodeURIComponent"]:
            inputs = [decode_tokens(rng, charset) for _ in range(CASES_PER_FUNCTION)]
            calls = [(function, "".join(t for _, t in tokens)) for tokens in inputs]
            calls += [(function, t) for tokens in inputs for _, t in tokens]
            results = node(calls)
            wholes, pieces = results[:len(inputs)], iter(results[len(inputs):])
            for tokens, (_, text), whole in zip(inputs, calls, wholes):
                want = b""
                for kind, t in tokens:
                    piece = next(pieces)
                    if want is None or piece is None:
                        want = None
                        continue
                    if kind == "literal" or piece == t:
                        want += t.encode()
                        continue
                    b = char_in_realm(piece, charset)
                    if b is None:
                        b = t.encode() if function == "decodeURI" else b"?"
                    want += b
                assert (want is None) == (whole is None), text
                result = "!URIError" if want is None else "=" + want.hex()
                lines.append(f"{function} {charset} {text.encode().hex()} {result}")
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(out_path, "w") as f:
        f.write("# generated by tests/tools/uri_oracle.py (node and iconv), do not edit\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
