"""Writes the built-in media-type table and the built-in extension table.

argv[1]: the output path (build/engine/generated/media_types.inc).
Inputs: tools/gen/media_types/types.txt (name, id, class bits; rows in id
order, hashed folded into 32 buckets) and extensions.txt (extension, id).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

TYPES = os.path.join(HERE, 'media_types', 'types.txt')
EXTENSIONS = os.path.join(HERE, 'media_types', 'extensions.txt')


def main():
    types = []
    for index, (name, ident, class_bits) in enumerate(keywords.read_rows(TYPES)):
        if ident != index:
            raise ValueError('%s: %s has id %d in row %d' % (TYPES, name, ident, index))
        types.append((name, ident, '0x%02x' % keywords.parse_int(class_bits)))
    known = {ident for _, ident, _ in types}
    extensions = keywords.read_rows(EXTENSIONS)
    lines = ['static const MediaExtensionRow media_extension_rows[%d] = {' % len(extensions)]
    for name, ident in extensions:
        if ident not in known or name != name.lower():
            raise ValueError('%s: bad row %s %d' % (EXTENSIONS, name, ident))
        lines.append('    {"%s", %d, %d},' % (name, len(name), ident))
    lines.append('};')
    parts = [
        keywords.emit_table('media_type', types, folded=True, bucket_count=32,
                            row_type='MediaTypeRow', columns=[('uint32_t', 'class_bits')],
                            define_row=False),
        '\n'.join(lines) + '\n',
    ]
    keywords.write_output(sys.argv[1], parts, 'tools/gen/media_types.py',
                          ['tools/gen/media_types/types.txt',
                           'tools/gen/media_types/extensions.txt'])


if __name__ == '__main__':
    main()
