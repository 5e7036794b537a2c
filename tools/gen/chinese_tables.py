#!/usr/bin/env python3
"""Writes the Chinese mapping tables: code page 936 (GB2312, GBK, GB18030),
the GB18030 four-byte ranges and Big5 (code page 950).

Usage: chinese_tables.py OUTPUT

Sources: Python's codecs gbk, gb18030 and cp950 (gbk agrees code for code
with glibc's GBK and CP936), with the engine's departures applied:

Code page 936 (one table for GB2312, GBK and GB18030):
  - The one-byte codes 0x80 (U+20AC) and 0xFF (U+F8F5) of Windows.
  - The user-defined areas (0xAAA1-0xAFFE, 0xF8A1-0xFEFE, 0xA140-0xA7A0) and
    the unassigned cells of 0xA1A1-0xA9FE and 0xFE50-0xFEA0 map to the
    private-use area U+E000-U+E864 in code order, as Windows maps them:
    2,149 codes. GB18030 gives 81 of those cells standard characters
    (0xA2E3 the euro sign, 0xA8BF, 0xA989-0xA995, most of 0xFE50-0xFEA0);
    here they keep the private-use value of their position, but for the
    euro sign, which the GB18030 registry functions map (charset_cn.cpp).
  - The encoder is the exact reverse of the table, plus one-way best-fit
    entries (bestfit.txt and the groups built below): characters without a
    code of their own written as the plain character they vary.

GB18030 four-byte sequences: the BMP characters without a two-byte code in
GB18030 follow each other in four-byte order; the table lists the runs
{first linear index, first code point} (linear index = the sequence
81 30 81 30 counted as 0, the last byte varying fastest). Characters from
U+10000 up follow from 90 30 81 30 by arithmetic, in code.

Big5: code page 950 for leads 0xA1-0xF9, with 0xA2CC -> U+3038,
0xA2CE -> U+303A, 0xC255 -> U+5F5E and the block 0xC6A1-0xC8FE of
big5_block.txt. Where two codes map to one character the encoder writes
the lower code; a few characters are given their code before the table
(ENCODE_FIRST), and U+3039 is written one way as 0xA2CD.
"""

import os
import sys
import unicodedata

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chinese_tables")

GBK_LEADS = range(0x81, 0xFF)
GBK_TRAILS = range(0x40, 0x100)          # 0x7F and 0xFF included in the layout, never mapped
BIG5_LEADS = range(0xA1, 0xFA)
BIG5_TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))


def r(first, last):
    return range(first, last + 1)


def decode1(codec, data):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return None
    assert len(text) == 1, data.hex()
    return ord(text)


# ---------------------------------------------------------------------------
# Code page 936


def private_use_regions(code):
    """Which run of the private-use assignment a two-byte code belongs to."""
    lead, trail = code >> 8, code & 0xFF
    if 0xAA <= lead <= 0xAF and trail >= 0xA1:
        return 0                              # U+E000-U+E233
    if 0xF8 <= lead <= 0xFE and trail >= 0xA1:
        return 1                              # U+E234-U+E4C5
    if 0xA1 <= lead <= 0xA7 and trail < 0xA1:
        return 2                              # U+E4C6-U+E765
    return 3                                  # U+E766-U+E864


def cp936_decoding():
    """Two-byte code -> code point."""
    table = {}
    extra = []                                # cells GBK leaves empty and GB18030 fills
    for lead in GBK_LEADS:
        for trail in GBK_TRAILS:
            code = lead << 8 | trail
            data = bytes([lead, trail])
            value = decode1("gbk", data)
            if value is not None:
                table[code] = value
                continue
            value = decode1("gb18030", data)
            if value is not None:
                extra.append((code, value))
    # GB18030 assigns the private-use area to these cells in code order
    # within each of four runs; the cells it gives standard characters take
    # the private-use values left over, which fit the runs exactly.
    used = {v for _, v in extra if 0xE000 <= v <= 0xE864}
    free = sorted(set(r(0xE000, 0xE864)) - used)
    standard = sorted(code for code, v in extra if not 0xE000 <= v <= 0xE864)
    assert len(free) == len(standard) == 81
    fill = dict(zip(standard, free))
    for code, value in extra:
        table[code] = fill.get(code, value)
    for run in range(4):
        values = [table[c] for c, _ in sorted(extra) if private_use_regions(c) == run]
        assert all(b == a + 1 for a, b in zip(values, values[1:])), run
    private = [c for c, v in table.items() if 0xE000 <= v <= 0xF8FF]
    assert len(private) == 2149
    assert sum(1 for c in private if (c >> 8) >= 0xA1 and (c & 0xFF) >= 0xA1) == 1358
    return table


def read_bestfit():
    entries = {}
    with open(os.path.join(HERE, "bestfit.txt")) as f:
        for line in f:
            line = line.split("#")[0].split()
            if not line:
                continue
            assert line[0].startswith("U+") and len(line) == 2, line
            entries[int(line[0][2:], 16)] = int(line[1], 16)
    return entries


def cp936_bestfit(table, reverse):
    """Code point -> code of the one-way entries (none has a code of its own)."""
    fit = read_bestfit()

    def add(code_point, target_char):
        if code_point in reverse or code_point in fit:
            return
        code = reverse.get(ord(target_char))
        if code is not None:
            fit[code_point] = code

    # Accented capitals whose small letter is a pinyin letter of row 0xA8.
    pinyin = {chr(v) for c, v in table.items() if c >> 8 == 0xA8 and 0xA1 <= (c & 0xFF) <= 0xC0}
    for cp in r(0x00C0, 0x024F):
        small = chr(cp).lower()
        if small != chr(cp) and small in pinyin:
            add(cp, small)
    # Latin-1 symbols written as their full-width forms.
    for wide in r(0xFFE0, 0xFFE6):
        decomposition = unicodedata.decomposition(chr(wide)).split()
        if decomposition[:1] == ["<wide>"]:
            add(int(decomposition[1], 16), chr(wide))
    # Kanbun marks and parenthesised ideographs: the ideograph itself.
    for cp in list(r(0x3192, 0x319F)) + list(r(0x322A, 0x3243)):
        add(cp, unicodedata.normalize("NFKC", chr(cp)).strip("()"))
    # CJK compatibility ideographs of Unicode 3.0: their unified form.
    for cp in r(0xF900, 0xFA2D):
        unified = unicodedata.normalize("NFC", chr(cp))
        if unified != chr(cp):
            add(cp, unified)
    return fit


def gb18030_ranges():
    runs = []
    previous = None
    for linear in range(39420):
        data = bytes([0x81 + linear // 12600, 0x30 + linear // 1260 % 10,
                      0x81 + linear // 10 % 126, 0x30 + linear % 10])
        value = decode1("gb18030", data)
        assert value is not None and not 0xD800 <= value <= 0xDFFF
        if previous is not None and value == previous + 1:
            pass
        else:
            runs.append((linear, value))
        previous = value
    # The encoder searches the runs by code point: they ascend in both.
    assert all(a[1] < b[1] for a, b in zip(runs, runs[1:]))
    assert decode1("gb18030", b"\x90\x30\x81\x30") == 0x10000
    assert decode1("gb18030", b"\xe3\x32\x9a\x35") == 0x10FFFF
    return runs


# ---------------------------------------------------------------------------
# Big5

ENCODE_FIRST = {
    0x014B: 0xC8FC, 0x0153: 0xC8FA, 0x2605: 0xA1B9, 0x2606: 0xA1B8, 0x2640: 0xA1F0,
    0x2642: 0xA1F1, 0x273D: 0xC6E6, 0x3231: 0xC8D1, 0x32A3: 0xA1C0, 0xF6EE: 0xC6DE,
    0xF6EF: 0xC6DF,
}
BIG5_ONE_WAY = {0x3039: 0xA2CD}


def big5_order():
    return [lead << 8 | trail for lead in BIG5_LEADS for trail in BIG5_TRAILS]


def read_block():
    order = [c for c in big5_order() if 0xC6A1 <= c <= 0xC8FE]
    table = {}
    with open(os.path.join(HERE, "big5_block.txt")) as f:
        for line in f:
            words = line.split("#")[0].split()
            if not words:
                continue
            first, _, last = words[0].partition("-")
            first = int(first, 16)
            last = int(last, 16) if last else first
            codes = order[order.index(first):order.index(last) + 1]
            if words[1:] == ["none"]:
                continue
            if len(words) == 2 and "-U+" in words[1]:
                a, b = (int(w[2:], 16) for w in words[1].split("-"))
                values = list(r(a, b))
            else:
                values = [int(w[2:], 16) for w in words[1:]]
            assert len(values) == len(codes), line
            for code, value in zip(codes, values):
                assert code not in table
                table[code] = value
    return table


def big5_decoding():
    table = {}
    for code in big5_order():
        if 0xC6A1 <= code <= 0xC8FE:
            continue
        value = decode1("cp950", bytes([code >> 8, code & 0xFF]))
        if value is not None:
            table[code] = value
    table[0xA2CC] = 0x3038
    table[0xA2CE] = 0x303A
    table[0xC255] = 0x5F5E
    table.update(read_block())
    assert not any(0xD800 <= v <= 0xDFFF for v in table.values())
    return table


def big5_encoding(table):
    enc = {}
    for code in sorted(table):
        enc.setdefault(table[code], code)     # the lower code where two share a character
    for cp, code in ENCODE_FIRST.items():
        assert table[code] == cp
        enc[cp] = code
    for cp, code in BIG5_ONE_WAY.items():
        assert cp not in enc
        enc[cp] = code
    return enc


# ---------------------------------------------------------------------------
# Output


def c_array(ctype, name, values, per_line, comment):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + " ".join(v + "," for v in values[i:i + per_line]))
    return "// %s\nstatic const %s %s[] = {\n%s\n};\n" % (comment, ctype, name, "\n".join(lines))


def two_level(prefix, enc):
    """Rows by high byte of the BMP code points: {start, first low, last low}."""
    rows, values = [], []
    for high in range(256):
        lows = [cp & 0xFF for cp in enc if cp >> 8 == high]
        if not lows:
            rows.append("{0, 1, 0}")
            continue
        first, last = min(lows), max(lows)
        rows.append("{%d, 0x%02X, 0x%02X}" % (len(values), first, last))
        values += ["0x%04X" % enc.get(high << 8 | low, 0) for low in r(first, last)]
    return [c_array("CodeRow", "k%sRows" % prefix, rows, 4,
                    "%s encoder rows by high byte: {start in k%sEncode, first low byte, last low byte}"
                    % (prefix, prefix)),
            c_array("uint16_t", "k%sEncode" % prefix, values, 12,
                    "%s encoder: the code of each code point of the rows, 0 = none (below 0x100: one byte)"
                    % prefix)]


def main():
    cp936 = cp936_decoding()
    cp936[0x80] = 0x20AC
    cp936[0xFF] = 0xF8F5
    reverse = {}
    for code in sorted(cp936):
        assert cp936[code] not in reverse, hex(code)
        reverse[cp936[code]] = code
    fit = cp936_bestfit(cp936, reverse)
    assert fit[0x00C0] == 0xA8A4 and fit[0x0100] == 0xA8A1 and fit[0x00A2] == 0xA1E9
    assert fit[0x00A5] == 0xA3A4 and fit[0x3192] == 0xD2BB and reverse[0x2312] == 0xA1D0
    assert sum(1 for cp in fit if 0xF900 <= cp <= 0xFA2D) == 281

    out = ["// generated by tools/gen/chinese_tables.py from Python's gbk, gb18030 and cp950"
           " codecs and tools/gen/chinese_tables/, do not edit.\n"]
    decode = ["0x%04X" % cp936.get(lead << 8 | trail, 0) for lead in GBK_LEADS for trail in GBK_TRAILS]
    out.append(c_array("uint16_t", "kChineseDecode", decode, 12,
                       "Code page 936: code point of lead 0x81-0xFE x trail 0x40-0xFF, 0 = none"))
    out += two_level("Chinese", {cp: code for cp, code in reverse.items()})
    out.append(c_array("CodePair", "kChineseBestFit",
                       ["{0x%04X, 0x%04X}" % (cp, fit[cp]) for cp in sorted(fit)], 4,
                       "Chinese one-way entries, %d, sorted by code point" % len(fit)))
    runs = gb18030_ranges()
    out.append(c_array("Gb18030Run", "kGb18030Runs",
                       ["{%d, 0x%04X}" % run for run in runs], 4,
                       "GB18030 four-byte BMP runs, %d: {first linear index, first code point}"
                       % len(runs)))

    big5 = big5_decoding()
    supplementary = sorted((cp, code) for code, cp in big5.items() if cp > 0xFFFF)
    marker = {cp: 0xD800 + i for i, (cp, _) in enumerate(supplementary)}
    decode = []
    for code in big5_order():
        value = big5.get(code, 0)
        decode.append("0x%04X" % marker.get(value, value))
    out.append(c_array("uint16_t", "kBig5Decode", decode, 12,
                       "Big5: code point of lead 0xA1-0xF9 x trails 0x40-0x7E, 0xA1-0xFE, 0 = none;"
                       " 0xD800 + i: kBig5Supplementary[i]"))
    enc = big5_encoding(big5)
    out += two_level("Big5", {cp: code for cp, code in enc.items() if cp <= 0xFFFF})
    out.append(c_array("CodePair", "kBig5Supplementary",
                       ["{0x%05X, 0x%04X}" % pair for pair in supplementary], 4,
                       "Big5 characters above U+FFFF: {code point, code}"))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
