"""Writes the name tables of the feed and XML-namespace vocabularies.

argv[1]: the output path (build/engine/generated/xml_vocab.inc).
Inputs in tools/gen/xml_vocab/ (name, id = row; the RSS lists add the
version bits of the dialects a name exists in):
  xml_attributes.txt  rdf.txt  dublin_core.txt  syndication.txt  content.txt
  atom_elements.txt  atom_attributes.txt  rss_elements.txt  rss_attributes.txt
  feed_kinds.txt (name, kind id: not the row)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

DIR = os.path.join(HERE, 'xml_vocab')
PLAIN = [('xml_attribute', 'xml_attributes.txt'), ('rdf_name', 'rdf.txt'),
         ('dublin_core', 'dublin_core.txt'), ('syndication', 'syndication.txt'),
         ('content_module', 'content.txt'), ('atom_element', 'atom_elements.txt'),
         ('atom_attribute', 'atom_attributes.txt')]
VERSIONED = [('rss_element', 'rss_elements.txt'), ('rss_attribute', 'rss_attributes.txt')]


def read(name, ids_are_rows=True):
    path = os.path.join(DIR, name)
    rows = keywords.read_rows(path)
    if ids_are_rows:
        for index, row in enumerate(rows):
            if row[1] != index:
                raise ValueError('%s: %s has id %d, expected %d' % (name, row[0], row[1], index))
    return rows


def main():
    parts = ['struct RssNameRow {\n    KeywordRow key;\n    uint8_t versions;  // RSS dialect bits 0-6\n};\n']
    counts = []
    for prefix, name in PLAIN:
        rows = read(name)
        parts.append(keywords.emit_table(prefix, rows))
        counts.append((prefix, len(rows)))
    for prefix, name in VERSIONED:
        rows = [(n, i, '0x%02X' % keywords.parse_int(bits)) for n, i, bits in read(name)]
        parts.append(keywords.emit_table(prefix, rows, row_type='RssNameRow',
                                         columns=[('uint8_t', 'versions')], define_row=False))
        counts.append((prefix, len(rows)))
    kinds = read('feed_kinds.txt', ids_are_rows=False)
    parts.append(keywords.emit_table('feed_kind', kinds))
    counts.append(('feed_kind', len(kinds)))
    parts.append('enum : int32_t {\n' + ''.join(
        '    %s_COUNT = %d,\n' % (prefix.upper(), n) for prefix, n in counts) + '};\n')
    inputs = ['tools/gen/xml_vocab/%s' % n for _, n in PLAIN + VERSIONED] + \
             ['tools/gen/xml_vocab/feed_kinds.txt']
    keywords.write_output(sys.argv[1], parts, 'tools/gen/xml_vocab.py', inputs)


if __name__ == '__main__':
    main()
