"""Writes punycode_random.txt: random code-point strings with their Punycode
as Python's punycode codec (RFC 3492) gives it.

Each line: the code points in hexadecimal separated by blanks, a TAB, the
Punycode text. Run: python3 gen_punycode.py > punycode_random.txt
"""
import random

RANGES = [
    (0x21, 0x7E), (0xA0, 0x24F), (0x370, 0x3FF), (0x400, 0x4FF), (0x3040, 0x30FF),
    (0x4E00, 0x9FFF), (0xAC00, 0xD7A3), (0xE000, 0xF8FF), (0xFF00, 0xFFEF),
    (0x10000, 0x1FFFF), (0x20000, 0x2FFFF), (0xE0000, 0x10FFFF),
]


def random_text(rng):
    size = rng.randint(1, 40)
    chosen = rng.sample(RANGES, rng.randint(1, 3))
    out = []
    for _ in range(size):
        lo, hi = rng.choice(chosen)
        out.append(rng.randint(lo, hi))
    return out


def main():
    rng = random.Random(3492)
    for _ in range(400):
        cps = random_text(rng)
        text = ''.join(chr(c) for c in cps)
        puny = text.encode('punycode').decode('ascii')
        print(' '.join('%X' % c for c in cps) + '\t' + puny)


if __name__ == '__main__':
    main()
