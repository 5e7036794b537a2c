"""Writes the WML element and attribute name tables: two exact KeywordTables
of 32 buckets (mask 31) whose row index is the name's id.

argv[1]: the output path (build/engine/generated/wml_vocab.inc).
Inputs: tools/gen/wml_vocab/elements.txt and attributes.txt (name, id).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

LISTS = [('wml_element', 'elements.txt'), ('wml_attribute', 'attributes.txt')]


def main():
    parts = []
    counts = []
    for prefix, name in LISTS:
        rows = keywords.read_rows(os.path.join(HERE, 'wml_vocab', name))
        for index, row in enumerate(rows):
            if row[1] != index:
                sys.exit('%s: %s has id %d on row %d' % (name, row[0], row[1], index))
        parts.append(keywords.emit_table(prefix, rows, bucket_count=32))
        counts.append((prefix, len(rows)))
    parts.append('enum : int32_t {\n' + ''.join(
        '    %s_COUNT = %d,\n' % (prefix.upper(), n) for prefix, n in counts) + '};\n')
    keywords.write_output(sys.argv[1], parts, 'tools/gen/wml_vocab.py',
                          ['tools/gen/wml_vocab/%s' % n for _, n in LISTS])


if __name__ == '__main__':
    main()
