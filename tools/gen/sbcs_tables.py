#!/usr/bin/env python3
"""Writes the decoding and encoding tables of the single-byte charsets.

Usage: sbcs_tables.py OUTPUT

The base mappings come from Python's standard-library codecs (the ISO 8859
parts, the Windows code pages and KOI8-R as published; they agree byte for
byte with glibc's iconv). The engine departs from them in a few places,
listed below with their reasons; the output is the mapping with those
departures applied.

Output, for each table NAME:
  kNAMEDecode[128]   the code point of each byte 0x80-0xFF, 0 = no character
  kNAMEEncode[]      {code point, byte} pairs sorted by code point, for the
                     code points from 0x80 up that the encoder writes (the
                     reverse of the decoding plus the one-way entries)
Bytes and code points below 0x80 are ASCII and handled in code, as are NUL
and the Latin-1 encoder (every U+0000-U+00FF to the byte of the same value).
"""

import sys

# Table name -> Python codec. ISO-8859-8 and ISO-8859-8-i share one table;
# ISO-8859-9 decodes with the windows-1254 table (see below) but has its own
# encoder. Latin-1 (US-ASCII and ISO-8859-1) needs no table.
CODECS = {
    "Iso8859_15": "iso8859_15",
    "Cp1252": "cp1252",
    "Iso8859_4": "iso8859_4",
    "Cp1257": "cp1257",
    "Iso8859_2": "iso8859_2",
    "Cp1250": "cp1250",
    "Iso8859_5": "iso8859_5",
    "Cp1251": "cp1251",
    "Koi8r": "koi8_r",
    "Iso8859_7": "iso8859_7",    # the 2003 edition: 0xA4 euro, 0xA5 drachma, 0xAA ypogegrammeni
    "Cp1253": "cp1253",
    "Iso8859_10": "iso8859_10",
    "Iso8859_3": "iso8859_3",
    "Cp874": "cp874",
    "Iso8859_9": "iso8859_9",
    "Cp1254": "cp1254",
    "Iso8859_6": "iso8859_6",
    "Cp1256": "cp1256",
    "Iso8859_8": "iso8859_8",
    "Cp1255": "cp1255",
}

C1 = range(0x80, 0xA0)


def r(first, last):
    """The inclusive range first..last."""
    return range(first, last + 1)


def published(codec):
    """Byte 0x80-0xFF -> code point of the published table (None: unassigned)."""
    table = {}
    for byte in range(0x80, 0x100):
        try:
            text = bytes([byte]).decode(codec)
        except UnicodeDecodeError:
            continue
        assert len(text) == 1
        table[byte] = ord(text)
    return table


# ---------------------------------------------------------------------------
# Decoding departures.
#
# The ISO 8859 parts other than 1, 9 and 15 give the C1 bytes 0x80-0x9F no
# character: text labelled with them that holds such bytes is nearly always
# mislabelled Windows text, and passing C1 controls on only hides that.
# ISO-8859-1 and ISO-8859-15 keep U+0080-U+009F. (NUL, which every charset
# but ISO-8859-15 leaves unmapped, is handled in code.)
DECODE_DROP = {
    "Iso8859_4": C1, "Iso8859_2": C1, "Iso8859_5": C1, "Iso8859_7": C1,
    "Iso8859_10": C1, "Iso8859_3": C1, "Iso8859_6": C1, "Iso8859_8": C1,
}

# ISO-8859-9 shares its decoding with windows-1254: its bytes 0x80-0x9F read
# as the Windows characters there (Turkish pages labelled ISO-8859-9 use
# them), 0x81, 0x8D-0x90, 0x9D and 0x9E as nothing. The bytes 0xA0-0xFF of
# the two are the same, so one table serves both.
DECODE_AS = {"Iso8859_9": "Cp1254"}

# ---------------------------------------------------------------------------
# Encoding: the reverse of the decoding, then one-way entries that the
# encoder writes although the byte decodes to something else (or nothing).
# Most are a Latin-1 pass: U+00xx goes to the byte of the same value where
# the charset has no better place for it.
#
# Each entry: (first code point, last code point, first byte); the code
# points map onto consecutive bytes.


def latin1_pass(*byte_ranges):
    """One-way U+00xx -> byte xx for the given bytes."""
    entries = []
    for rng in byte_ranges:
        entries.append((rng[0], rng[-1], rng[0]))
    return entries


ONE_WAY_C1 = [(0x80, 0x9F, 0x80)]        # U+0080-U+009F -> 0x80-0x9F

ONE_WAY = {
    "Iso8859_15": latin1_pass([0xA4], [0xA6], [0xA8], [0xB4], [0xB8], r(0xBC, 0xBE)),
    "Cp1252": [],
    "Iso8859_4": latin1_pass(
        r(0xA1, 0xA3), [0xA5], [0xA6], r(0xA9, 0xAC), [0xAE], r(0xB1, 0xB3),
        r(0xB5, 0xB7), r(0xB9, 0xC0), [0xC7], [0xC8], [0xCA], [0xCC], r(0xCF, 0xD3),
        [0xD9], [0xDD], [0xDE], [0xE0], [0xE7], [0xE8], [0xEA], [0xEC],
        r(0xEF, 0xF3), [0xF9], r(0xFD, 0xFF)),
    "Cp1257": ONE_WAY_C1 + latin1_pass(
        [0xA1], [0xA5], [0xAA], [0xBA], r(0xBF, 0xC3), [0xC7], [0xC8], r(0xCA, 0xD2),
        [0xD4], r(0xD9, 0xDB), [0xDD], [0xDE], r(0xE0, 0xE3), [0xE7], [0xE8],
        r(0xEA, 0xF2), [0xF4], r(0xF9, 0xFB), r(0xFD, 0xFF)),
    "Iso8859_2": ONE_WAY_C1 + latin1_pass(
        r(0xA1, 0xA3), [0xA5], [0xA6], r(0xA9, 0xAC), [0xAE], [0xAF], r(0xB1, 0xB3),
        r(0xB5, 0xB7), r(0xB9, 0xC0), [0xC3], [0xC5], [0xC6], [0xC8], [0xCA], [0xCC],
        r(0xCF, 0xD2), [0xD5], [0xD8], [0xD9], [0xDB], [0xDE], [0xE0], [0xE3], [0xE5],
        [0xE6], [0xE8], [0xEA], [0xEC], r(0xEF, 0xF2), [0xF5], [0xF8], [0xF9], [0xFB],
        [0xFE], [0xFF]),
    "Cp1250": ONE_WAY_C1 + latin1_pass(
        r(0xA1, 0xA3), [0xA5], [0xAA], [0xAF], [0xB2], [0xB3], [0xB9], [0xBA],
        r(0xBC, 0xC0), [0xC3], [0xC5], [0xC6], [0xC8], [0xCA], [0xCC], r(0xCF, 0xD2),
        [0xD5], [0xD8], [0xD9], [0xDB], [0xDE], [0xE0], [0xE3], [0xE5], [0xE6], [0xE8],
        [0xEA], [0xEC], r(0xEF, 0xF2), [0xF5], [0xF8], [0xF9], [0xFB], [0xFE], [0xFF]),
    # Cyrillic: two Macedonian/Serbian letters of later Unicode editions
    # written where ISO-8859-5 holds the numero sign and the section sign.
    "Iso8859_5": [(0x0450, 0x0450, 0xF0), (0x045D, 0x045D, 0xFD)],
    "Cp1251": [],
    # KOI8-R: the Serbian, Macedonian and Belarusian capitals of windows-1251
    # written on box-drawing positions (the KOI8-U/RU neighbourhood).
    "Koi8r": [(0x040A, 0x040A, 0x9C), (0x040B, 0x040B, 0x9E), (0x040C, 0x040C, 0x9D),
              (0x040E, 0x040E, 0xA2), (0x040F, 0x040F, 0x9F)],
    # Greek: the Latin-1 pass, and three unassigned Greek code points onto
    # the bytes at the same offset from the Greek block.
    "Iso8859_7": ONE_WAY_C1 + latin1_pass(
        [0xA1], [0xA2], [0xA4], [0xA5], [0xAA], [0xAE], [0xAF], r(0xB4, 0xB6),
        r(0xB8, 0xBA), [0xBC], r(0xBE, 0xFF))
        + [(0x038B, 0x038B, 0xBB), (0x038D, 0x038D, 0xBD), (0x03A2, 0x03A2, 0xD2)],
    "Cp1253": ONE_WAY_C1 + latin1_pass(
        [0xA1], [0xA2], [0xAA], [0xAF], [0xB4], r(0xB8, 0xBA), [0xBC], r(0xBE, 0xFF))
        + [(0x038B, 0x038B, 0xBB), (0x038D, 0x038D, 0xBD), (0x03A2, 0x03A2, 0xD2)],
    "Iso8859_10": latin1_pass([0xE0]),
    "Iso8859_3": latin1_pass([0xB6], [0xD0], [0xF0]),
    "Cp874": [],
    "Iso8859_9": ONE_WAY_C1 + latin1_pass([0xD0], [0xDD], [0xDE], [0xF0], [0xFD], [0xFE]),
    "Cp1254": ONE_WAY_C1 + latin1_pass([0xD0], [0xDD], [0xDE], [0xF0], [0xFD], [0xFE]),
    "Iso8859_6": ONE_WAY_C1 + latin1_pass(r(0xA1, 0xA3), r(0xA5, 0xAC), r(0xAE, 0xFF))
        + [(0x0620, 0x0620, 0xC0)],
    "Cp1256": ONE_WAY_C1 + latin1_pass(
        [0xA1], [0xAA], [0xBA], r(0xBF, 0xD6), r(0xD8, 0xDF), [0xE1], r(0xE3, 0xE6),
        [0xEC], [0xED], r(0xF0, 0xF3), [0xF5], [0xF6], [0xF8], [0xFA], r(0xFD, 0xFF)),
    # Hebrew: ISO-8859-8 text is commonly written by Windows software, so the
    # encoder also writes the windows-1255 characters at their Windows
    # positions (punctuation 0x80-0x9B, the new sheqel sign, the points and
    # the Yiddish ligatures).
    "Iso8859_8": ONE_WAY_C1 + latin1_pass(
        [0xA1], [0xAA], [0xBA], r(0xBF, 0xD6), r(0xD8, 0xF6), r(0xF8, 0xFF))
        + [(0x20AA, 0x20AA, 0xA4), (0x05B0, 0x05C3, 0xC0), (0x05F0, 0x05F4, 0xD4)],
        # (+ the windows-1255 punctuation 0x80-0x9B, added in main())
    "Cp1255": ONE_WAY_C1 + latin1_pass(
        [0xA4], [0xAA], [0xBA], r(0xC0, 0xD6), r(0xD8, 0xF6), r(0xF8, 0xFF))
        + [(0x05BA, 0x05BA, 0xCA), (0x2017, 0x2017, 0xDF)],
}

# Characters that ISO-8859-9 decodes (from the windows-1254 bytes 0x80-0x9F)
# but does not encode: its encoder writes only ISO 8859-9's own repertoire.
ENCODE_SKIP_BYTES = {"Iso8859_9": C1}

# ISO-8859-15 decodes 0x80-0x9F as U+0080-U+009F but does not encode them.
ENCODE_SKIP_CODES = {"Iso8859_15": C1}


def decode_table(name):
    table = published(CODECS[DECODE_AS.get(name, name)])
    for byte in DECODE_DROP.get(name, ()):
        table.pop(byte, None)
    return table


def encode_table(name, decoding):
    """Code point -> byte: the reverse of the decoding plus the one-way entries."""
    enc = {}
    for byte, code in decoding.items():
        if byte in ENCODE_SKIP_BYTES.get(name, ()) or code in ENCODE_SKIP_CODES.get(name, ()):
            continue
        assert code not in enc, (name, hex(code))       # decodings are one-to-one
        enc[code] = byte
    one_way = list(ONE_WAY[name])
    if name == "Iso8859_8":
        cp1255 = published("cp1255")
        one_way += [(code, code, byte) for byte, code in cp1255.items() if byte < 0xA0]
    for first, last, first_byte in one_way:
        for code in r(first, last):
            byte = first_byte + code - first
            # A one-way entry adds a character the charset lacks; it never
            # replaces a character's own byte.
            assert code not in decoding.values(), (name, hex(code))
            assert code not in enc, (name, hex(code))
            enc[code] = byte
    return enc


def c_array(ctype, name, values, per_line):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + " ".join(v + "," for v in values[i:i + per_line]))
    return "static const %s %s[] = {\n%s\n};\n" % (ctype, name, "\n".join(lines))


def main():
    out = ["// generated by tools/gen/sbcs_tables.py from Python's codecs, do not edit.\n"]
    for name in CODECS:
        decoding = decode_table(name)
        if name != "Iso8859_9":      # decodes with the windows-1254 table
            values = ["0x%04X" % decoding.get(b, 0) for b in range(0x80, 0x100)]
            out.append("// %s: code point of bytes 0x80-0xFF (0: no character)\n" % name
                       + c_array("uint16_t", "k%sDecode" % name, values, 8))
        enc = encode_table(name, decoding)
        pairs = ["{0x%04X, 0x%02X}" % (code, enc[code]) for code in sorted(enc)]
        out.append("// %s: encoder, %d pairs sorted by code point\n" % (name, len(pairs))
                   + c_array("SbcsEncodePair", "k%sEncode" % name, pairs, 4))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
