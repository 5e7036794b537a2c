"""Writes the HTML vocabulary: element, attribute and entity tables and the id enums.

argv[1]: the output path (build/engine/generated/html_names.inc).
Inputs in tools/gen/html_names/:
  elements.txt    name, id (= row), element class, builder flags, DOM interface
  attributes.txt  name, id (= row), value flags
  entities.txt    name, code point, 1 when allowed without ";"
  interfaces.txt  DOM interface name, id
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

DIR = os.path.join(HERE, 'html_names')


def enum_name(prefix, name):
    return prefix + re.sub(r'[^A-Za-z0-9]', '_', name.strip('_')).upper()


def check_ids(path, rows):
    for index, row in enumerate(rows):
        if row[1] != index:
            raise ValueError('%s: row %s has id %d, expected %d' % (path, row[0], row[1], index))


def main():
    path = lambda name: os.path.join(DIR, name)
    interfaces = keywords.read_rows(path('interfaces.txt'))
    check_ids('interfaces.txt', interfaces)
    interface_id = {name: ident for name, ident in interfaces}
    elements = keywords.read_rows(path('elements.txt'))
    check_ids('elements.txt', elements)
    attributes = keywords.read_rows(path('attributes.txt'))
    check_ids('attributes.txt', attributes)
    entities = keywords.read_rows(path('entities.txt'))

    parts = []
    lines = ['enum HtmlElementId : int32_t {']
    lines += ['    %s = %d,' % (enum_name('HTML_EL_', n), i) for n, i, *_ in elements]
    lines.append('    HTML_ELEMENT_COUNT = %d,' % len(elements))
    lines.append('};')
    lines.append('enum HtmlAttributeId : int32_t {')
    lines += ['    %s = %d,' % (enum_name('HTML_AT_', n), i) for n, i, *_ in attributes]
    lines.append('    HTML_ATTRIBUTE_COUNT = %d,' % len(attributes))
    lines.append('};')
    lines.append('enum HtmlInterfaceId : int32_t {')
    lines += ['    %s = %d,' % (enum_name('DOM_', n), i) for n, i in interfaces]
    lines.append('};')
    parts.append('\n'.join(lines) + '\n')

    element_rows = [(n, i, int(c), keywords.parse_int(f), enum_name('DOM_', dom))
                    for n, i, c, f, dom in elements]
    for row in element_rows:
        if row[4][len('DOM_'):] not in [enum_name('', n) for n in interface_id]:
            raise ValueError('unknown interface of %s' % row[0])
    parts.append(keywords.emit_table(
        'html_element', element_rows, folded=True, bucket_count=128, row_type='HtmlElementRow',
        columns=[('uint32_t', 'element_class'), ('uint32_t', 'builder_flags'),
                 ('uint32_t', 'dom_interface')], define_row=True))
    parts.append(keywords.emit_table('html_attribute', [(n, i) for n, i, _ in attributes],
                                     folded=True, bucket_count=128))
    flags = ['static const uint32_t html_attribute_flags[%d] = {' % len(attributes)]
    flags += ['    %s,  // %s' % (f, n) for n, _, f in attributes]
    flags.append('};')
    parts.append('\n'.join(flags) + '\n')
    entity_rows = [(n, i, int(semi)) for n, i, semi in entities]
    parts.append(keywords.emit_table('html_entity', entity_rows, folded=False,
                                     row_type='HtmlEntityRow',
                                     columns=[('uint8_t', 'no_semicolon')], define_row=True))
    inputs = ['tools/gen/html_names/%s' % n for n in
              ('elements.txt', 'attributes.txt', 'entities.txt', 'interfaces.txt')]
    keywords.write_output(sys.argv[1], parts, 'tools/gen/html_names.py', inputs)


if __name__ == '__main__':
    main()
