#!/usr/bin/env python3
"""Writes a script over a fixture of mixed text in a charset, and what it
must print, worked out from the decoded text by Python and from iconv.

    string_charset_oracle.py CHARSET SCRIPT_OUT EXPECTED_OUT

CHARSET is a Python codec name (utf_8, shift_jis, euc_jp). The script (bytes
in that charset) prints one line per check; EXPECTED_OUT gets the lines the
script must print, in the same charset. Lengths, indexes, characters,
searches, slices and case changes come from Python's string operations on
the decoded text; character codes come from `iconv -t UCS-2BE`, and the
fromCharCode line must give the fixture back from those codes. The search
needles include byte sequences cut from inside characters and across two
characters: read as text of the charset they must be found only where they
occur as whole characters.
"""

import subprocess
import sys

# Mixed text every charset under test can hold: ASCII, kanji and kana (with
# Shift_JIS trail bytes 0x5C and 0x40), half-width katakana, Greek, Cyrillic
# and full-width letters.
COMMON = 'ab 日本語テキスト表示ソ ｶﾀｶﾅ ΩαβЖж ＡＢｃ xyz あい @ 予'
EXTRA = {'utf_8': ' é ü Ā'}
# Codec names as the engine's charset table spells them.
ENGINE_NAMES = {'utf_8': 'UTF-8', 'shift_jis': 'Shift_JIS', 'euc_jp': 'EUC-JP'}
ICONV_NAMES = {'utf_8': 'UTF-8', 'shift_jis': 'SHIFT_JIS', 'euc_jp': 'EUC-JP'}


def ucs2_code(ch, codec):
    raw = subprocess.run(['iconv', '-f', ICONV_NAMES[codec], '-t', 'UCS-2BE'], input=ch.encode(codec),
                         capture_output=True, check=True).stdout
    return int.from_bytes(raw, 'big')


def literal(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def needles(text, codec):
    """Whole substrings, then every byte run cut from inside a character or
    across a boundary that decodes to text of the charset."""
    found = ['日本', 'テ', 'ｶﾀ', 'xyz', 'ab', '', 'ж', 'あい', '示ソ', 'q']
    data = [ch.encode(codec) for ch in text]
    for i, b in enumerate(data):
        pieces = [b[k:] for k in range(1, len(b))] + [b[:k] for k in range(1, len(b))]
        if i + 1 < len(data):
            pieces.append(b[-1:] + data[i + 1][:1])
        for piece in pieces:
            try:
                s = piece.decode(codec)
            except UnicodeDecodeError:
                continue
            if s and s not in found and '\n' not in s and '\r' not in s:
                found.append(s)
    return found


def main():
    codec, script_path, expected_path = sys.argv[1:4]
    text = COMMON + EXTRA.get(codec, '')
    script, expected = [], []

    def check(js, value):
        script.append('print(' + js + ');')
        expected.append(value)

    script.append('var t = ' + literal(text) + ';')
    check('t.length', str(len(text)))
    codes = [ucs2_code(ch, codec) for ch in text]
    for i in range(-1, len(text) + 1):
        inside = 0 <= i < len(text)
        check('t.charAt(%d) + "|" + t.charCodeAt(%d) + "|" + new String(t)[%d]' % (i, i, i),
              (text[i] if inside else '') + '|' + (str(codes[i]) if inside else 'NaN') + '|' +
              (text[i] if inside else ('%d' % len(text) if i == -1 else 'undefined')))
    check('String.fromCharCode(' + ', '.join(str(c) for c in codes) + ') === t', 'true')
    for n in needles(text, codec):
        lit = literal(n)
        check('t.indexOf(%s) + " " + t.lastIndexOf(%s) + " " + t.indexOf(%s, 7) + " " + t.lastIndexOf(%s, 7)'
              % (lit, lit, lit, lit),
              '%d %d %d %d' % (text.find(n), text.rfind(n), text.find(n, 7),
                               text.rfind(n, 0, 7 + len(n)) if n else min(7, len(text))))
    for a, b in ((3, 9), (9, 3), (-5, -1), (0, 100), (12, 12)):
        check('t.slice(%d, %d)' % (a, b), text[a:b] if a < b or a < 0 else '')
        lo, hi = sorted((max(a, 0), max(b, 0)))
        check('t.substring(%d, %d)' % (a, b), text[lo:hi])
    check('t.substr(-5, 3)', text[-5:][:3])
    check('t.substr(4)', text[4:])
    check('t.toUpperCase()', text.upper())
    check('t.toLowerCase()', text.lower())
    check('t.concat(t).length', str(2 * len(text)))
    with open(script_path, 'wb') as f:
        f.write(('\n'.join(script) + '\n').encode(codec))
    with open(expected_path, 'wb') as f:
        f.write(('\n'.join(expected) + '\n').encode(codec))
    print(ENGINE_NAMES[codec])


if __name__ == '__main__':
    main()
