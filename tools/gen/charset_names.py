"""Writes the charset name table: the 39 CharsetDescriptor rows as a folded
KeywordTable (32 buckets, mask 31) and the aliases tried after it.

argv[1]: the output path (build/engine/generated/charset_names.inc).
Inputs: tools/gen/charset_names/charsets.txt (one charset a line, in id
order, with its descriptor columns) and aliases.txt.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

FLAGS = {'s': 'CHARSET_STATEFUL', 'n': 'CHARSET_NOT_ASCII'}


def main():
    charsets = keywords.read_rows(os.path.join(HERE, 'charset_names', 'charsets.txt'))
    rows = []
    for index, (name, ident, family, fixed, max_bytes, unit, flags, lead, trail) in enumerate(charsets):
        if ident != index:
            sys.exit('charsets.txt: %s has id %d on row %d' % (name, ident, index))
        flag_expr = ' | '.join(FLAGS[c] for c in flags if c != '-') or '0'
        rows.append((name, ident, int(family), int(fixed), int(max_bytes), int(unit),
                     flag_expr, lead, trail))
    table = keywords.emit_table('charset', rows, folded=True, bucket_count=32,
                                row_type='CharsetDescriptor', define_row=False,
                                columns=[('int32_t', 'family'), ('uint8_t', 'fixed_size'),
                                         ('uint8_t', 'max_bytes'), ('uint8_t', 'code_unit'),
                                         ('uint8_t', 'flags'), ('uint32_t', 'lead_class'),
                                         ('uint32_t', 'trail_class')])
    names = [r[0] for r in rows]
    aliases = keywords.read_rows(os.path.join(HERE, 'charset_names', 'aliases.txt'))
    out = ['struct CharsetAlias {', '    const char *name;', '    int32_t length;',
           '    CharsetId id;', '};',
           'static const CharsetAlias charset_aliases[%d] = {' % len(aliases)]
    for alias, _, target in aliases:
        out.append('    {"%s", %d, %d},  // %s' % (alias, len(alias), names.index(target), target))
    out.append('};')
    keywords.write_output(sys.argv[1], [table, '\n'.join(out) + '\n'], 'tools/gen/charset_names.py',
                          ['tools/gen/charset_names/charsets.txt',
                           'tools/gen/charset_names/aliases.txt'])


if __name__ == '__main__':
    main()
