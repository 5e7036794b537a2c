"""Writes the HTTP header-name table (HeaderNameTable) of the HTTP client.

argv[1]: the output path (build/engine/generated/header_names.inc).
Input: tools/gen/header_names/header_names.txt (name with colon, index,
class). Folded hashes, so names are found without ASCII case; the row
number equals the index, which the generator checks.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402


def main():
    source = os.path.join(HERE, 'header_names', 'header_names.txt')
    rows = [(name, index, int(cls)) for name, index, cls in keywords.read_rows(source)]
    for number, row in enumerate(rows):
        if row[1] != number:
            raise ValueError('%s: %s has index %d in row %d' % (source, row[0], row[1], number))
        if not row[0].endswith(':') or not 0 <= row[2] <= 3:
            raise ValueError('%s: bad row %r' % (source, row))
    text = keywords.emit_table('header_name', rows, folded=True, bucket_count=64,
                               row_type='HeaderNameRow', define_row=False,
                               columns=[('uint8_t', 'header_class')])
    keywords.write_output(sys.argv[1], [text], 'tools/gen/header_names.py',
                          ['tools/gen/header_names/header_names.txt'])


if __name__ == '__main__':
    main()
