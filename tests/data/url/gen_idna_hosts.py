"""Writes idna_hosts.txt: host names with their IDNA 2003 ASCII form and the
Unicode form of that, as Python's encodings.idna gives them.

The labels are drawn only from characters on which the engine's reduced
preparation and full Nameprep agree: characters that Nameprep leaves alone
(NFKC-stable, no case mapping, assigned in Unicode 3.2, not prohibited, not
right-to-left, not combining), plus the mappings both make alike: ASCII and
fullwidth capitals, fullwidth digits and small letters, fullwidth hyphen,
halfwidth Katakana, the halfwidth voiced and semi-voiced marks after Kana
that compose in both (or in neither), characters mapped to nothing and
the zero-width space. Pure-ASCII labels are written in lower case, since
IDNA keeps the case of an ASCII label and the engine lowers it.

Each line: host (UTF-8), TAB, ASCII form or "!" when IDNA refuses it, TAB,
the ASCII form decoded again or "!". Run:
    python3 gen_idna_hosts.py > idna_hosts.txt
"""
import random
import stringprep
import unicodedata

UCD = unicodedata.ucd_3_2_0
SEPARATORS = ['.', '\u3002', '\uFF0E', '\uFF61']
# Kana that compose with U+3099 in full Nameprep but not in the engine.
NO_VOICED = {'\u30EF', '\u30F0', '\u30F1', '\u30F2', '\u3046', '\uFF9C', '\uFF66'}


def plain(c):
    """Nameprep leaves c as it is, alone and next to other plain characters."""
    return (not stringprep.in_table_a1(c) and not stringprep.in_table_b1(c)
            and stringprep.map_table_b2(c) == c and UCD.normalize('NFKC', c) == c
            and not stringprep.in_table_c12(c) and not stringprep.in_table_c22(c)
            and not stringprep.in_table_c3(c) and not stringprep.in_table_c4(c)
            and not stringprep.in_table_c5(c) and not stringprep.in_table_c6(c)
            and not stringprep.in_table_c7(c) and not stringprep.in_table_c8(c)
            and not stringprep.in_table_c9(c) and not stringprep.in_table_d1(c)
            and UCD.category(c)[0] != 'M' and UCD.combining(c) == 0)


def block(lo, hi):
    return [chr(c) for c in range(lo, hi + 1) if plain(chr(c))]


LETTERS = (block(0xE0, 0x17F) + block(0x3B1, 0x3CE) + block(0x430, 0x45F)
           + block(0x3041, 0x3096) + block(0x30A1, 0x30FA) + block(0x4E00, 0x4FFF)
           + block(0xAC00, 0xAD00))
KANA_FOR_MARKS = [c for c in block(0x3041, 0x3096) + block(0x30A1, 0x30FA)
                  if c not in NO_VOICED]
ASCII = 'abcdefghijklmnopqrstuvwxyz0123456789-'
FULLWIDTH = ([chr(c) for c in range(0xFF21, 0xFF3B)] + [chr(c) for c in range(0xFF41, 0xFF5B)]
             + [chr(c) for c in range(0xFF10, 0xFF1A)] + ['\uFF0D'])
HALFWIDTH_KANA = [chr(c) for c in range(0xFF65, 0xFF9E) if chr(c) not in NO_VOICED]
IGNORED = ['\u00AD', '\u034F', '\u1806', '\u180B', '\u2060', '\uFE00', '\uFEFF', '\u200B']


def random_piece(rng):
    kind = rng.random()
    if kind < 0.35:
        return rng.choice(LETTERS)
    if kind < 0.55:
        return rng.choice(ASCII + 'ABCXYZ')
    if kind < 0.7:
        return rng.choice(FULLWIDTH)
    if kind < 0.8:
        return rng.choice(HALFWIDTH_KANA) + rng.choice(['', '', '\uFF9E', '\uFF9F'])
    if kind < 0.9:
        return rng.choice(KANA_FOR_MARKS) + rng.choice(['\u3099', '\u309A'])
    return rng.choice(IGNORED)


def random_label(rng, long_label):
    if rng.random() < 0.2:
        return ''.join(rng.choice(ASCII) for _ in range(rng.randint(1, 12))).strip('-') or 'a'
    size = rng.randint(20, 70) if long_label else rng.randint(1, 12)
    label = ''.join(random_piece(rng) for _ in range(size))
    if label.lower().startswith('xn--'):
        label = 'y' + label
    if all(ord(c) < 128 for c in label):
        label = label.lower()
    return label


def main():
    rng = random.Random(3490)
    for n in range(600):
        labels = [random_label(rng, rng.random() < 0.08) for _ in range(rng.randint(1, 3))]
        host = labels[0]
        for label in labels[1:]:
            host += rng.choice(SEPARATORS) + label
        if rng.random() < 0.1:
            host += rng.choice(SEPARATORS)
        try:
            ascii_form = host.encode('idna').decode('ascii')
        except UnicodeError:
            print('%s\t!\t!' % host)
            continue
        try:
            back = ascii_form.encode('ascii').decode('idna')
        except UnicodeError:
            back = '!'
        print('%s\t%s\t%s' % (host, ascii_form, back))


if __name__ == '__main__':
    main()
