"""Writes the table of built-in URL schemes: a folded KeywordTable of
UrlSchemeRow {key, flags, default port} (8 buckets, mask 7).

argv[1]: the output path (build/engine/generated/url_schemes.inc).
Input: tools/gen/url_schemes/schemes.txt (one scheme a line, in id order).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402


def main():
    schemes = keywords.read_rows(os.path.join(HERE, 'url_schemes', 'schemes.txt'))
    rows = []
    for index, (name, ident, flags, port) in enumerate(schemes):
        if ident != index:
            sys.exit('schemes.txt: %s has id %d on row %d' % (name, ident, index))
        if not name.endswith(':'):
            sys.exit('schemes.txt: %s lacks its colon' % name)
        rows.append((name, ident, '0x%x' % keywords.parse_int(flags), int(port)))
    table = keywords.emit_table('url_scheme', rows, folded=True, bucket_count=8,
                                row_type='UrlSchemeRow', define_row=False,
                                columns=[('uint32_t', 'flags'), ('int32_t', 'default_port')])
    keywords.write_output(sys.argv[1], [table], 'tools/gen/url_schemes.py',
                          ['tools/gen/url_schemes/schemes.txt'])


if __name__ == '__main__':
    main()
