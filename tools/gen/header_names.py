"""Writes the table of HTTP header names the engine knows.

argv[1]: the output path (build/engine/generated/header_names.inc).
Input: tools/gen/header_names/header_names.txt (name with its colon, index,
class; rows in index order, hashed folded into 64 buckets).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

NAMES = os.path.join(HERE, 'header_names', 'header_names.txt')


def main():
    rows = []
    for index, (name, ident, header_class) in enumerate(keywords.read_rows(NAMES)):
        if ident != index or not name.endswith(':'):
            raise ValueError('%s: bad row %s %d' % (NAMES, name, ident))
        rows.append((name, ident, int(header_class)))
    text = keywords.emit_table('header_name', rows, folded=True, bucket_count=64,
                               row_type='HeaderNameRow', columns=[('uint8_t', 'header_class')],
                               define_row=False)
    keywords.write_output(sys.argv[1], [text], 'tools/gen/header_names.py',
                          ['tools/gen/header_names/header_names.txt'])


if __name__ == '__main__':
    main()
