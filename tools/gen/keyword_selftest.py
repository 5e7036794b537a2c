"""Writes the two small name tables the name-table tests look names up in.

argv[1]: the output path (build/engine/generated/keyword_selftest.inc).
Inputs: tools/gen/keyword_selftest/charsets.txt (folded hashes, a mask, two
columns of its own) and schemes.txt (exact hashes, buckets by remainder).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402


def main():
    charsets = [(name, ident, int(family), int(max_bytes))
                for name, ident, family, max_bytes
                in keywords.read_rows(os.path.join(HERE, 'keyword_selftest', 'charsets.txt'))]
    schemes = keywords.read_rows(os.path.join(HERE, 'keyword_selftest', 'schemes.txt'))
    parts = [
        keywords.emit_table('selftest_charset', charsets, folded=True, bucket_count=8,
                            row_type='SelftestCharsetRow',
                            columns=[('uint8_t', 'family'), ('uint8_t', 'max_bytes')]),
        keywords.emit_table('selftest_scheme', schemes, folded=False, bucket_count=7,
                            use_mask=False),
    ]
    keywords.write_output(sys.argv[1], parts, 'tools/gen/keyword_selftest.py',
                          ['tools/gen/keyword_selftest/charsets.txt',
                           'tools/gen/keyword_selftest/schemes.txt'])


if __name__ == '__main__':
    main()
