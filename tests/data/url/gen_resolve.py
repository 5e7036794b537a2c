"""Writes resolve_urljoin.txt: random relative references resolved against a
few base URLs by Python's urllib.parse.urljoin (RFC 3986 section 5.2).

References avoid what urljoin reads differently from RFC 3986 or from the
engine's stated choices: empty segments (urljoin drops them), an empty "?"
or "#", escaped dots, network-path references ("//host") and bases whose
path is empty.

Each line: base, TAB, reference, TAB, result. Run:
    python3 gen_resolve.py > resolve_urljoin.txt
"""
import random
from urllib.parse import urljoin

BASES = ['http://a/b/c/d;p?q', 'http://a/', 'http://a/b/c/', 'https://x.y/p/q/r/s?t#u',
         'file:///usr/share/doc/index.html']
SEGMENTS = ['g', 'h', '.', '..', 'g;x', 'x=1', 'a.b', '..g', 'g..', '.g', 'g.', '...']


def random_reference(rng):
    ref = '/' if rng.random() < 0.15 else ''
    ref += '/'.join(rng.choice(SEGMENTS) for _ in range(rng.randint(0, 5)))
    if rng.random() < 0.25:
        ref += '/'
    if rng.random() < 0.25:
        ref += '?' + rng.choice(['y', 'y/./x', 'y/../x', 'a=b;c'])
    if rng.random() < 0.2:
        ref += '#' + rng.choice(['s', 's/../x', 'f.g'])
    return ref


def main():
    rng = random.Random(3986)
    seen = set()
    while len(seen) < 500:
        base = rng.choice(BASES)
        ref = random_reference(rng)
        if not ref or ref.startswith('//') or (base, ref) in seen:
            continue
        seen.add((base, ref))
        print('%s\t%s\t%s' % (base, ref, urljoin(base, ref)))


if __name__ == '__main__':
    main()
