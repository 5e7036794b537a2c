"""Writes the HTML vocabulary: element, attribute and entity tables and the id enums.

argv[1]: the output path (build/engine/generated/html_names.inc).
Inputs in tools/gen/html_names/:
  element_classes.txt  class name, number (HtmlElementClass: HTML_CLASS_*)
  builder_flags.txt    flag name, bit (HTML_FLAG_*)
  elements.txt    name, id (= row), class name, flag names joined by "|" ("-"
                  none), DOM interface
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


def read_names(path, what):
    """The (name, number) rows of a list of names, checked for repeats."""
    rows = keywords.read_rows(path)
    names = [n for n, _ in rows]
    numbers = [v for _, v in rows]
    if len(set(names)) != len(names) or len(set(numbers)) != len(numbers):
        raise ValueError('%s: a %s name or number is listed twice' % (path, what))
    return dict(rows)


def flag_bits(element, text, flags):
    """The bits of a "|"-joined list of flag names ("-": none)."""
    if text == '-':
        return 0
    bits = 0
    for name in text.split('|'):
        if name not in flags:
            raise ValueError('elements.txt: %s has unknown builder flag %s' % (element, name))
        bits |= flags[name]
    return bits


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
    classes = read_names(path('element_classes.txt'), 'class')
    flags = read_names(path('builder_flags.txt'), 'flag')
    for name, bit in flags.items():
        if bit == 0 or bit & (bit - 1):
            raise ValueError('builder_flags.txt: %s is not one bit' % name)

    parts = []
    lines = ['enum HtmlElementId : int32_t {']
    lines += ['    %s = %d,' % (enum_name('HTML_EL_', n), i) for n, i, *_ in elements]
    lines.append('    HTML_ELEMENT_COUNT = %d,' % len(elements))
    lines.append('};')
    lines.append('enum HtmlAttributeId : int32_t {')
    lines += ['    %s = %d,' % (enum_name('HTML_AT_', n), i) for n, i, *_ in attributes]
    lines.append('    HTML_ATTRIBUTE_COUNT = %d,' % len(attributes))
    lines.append('};')
    lines.append('enum HtmlElementClass : uint32_t {')
    lines += ['    HTML_CLASS_%s = %d,' % (n, v) for n, v in classes.items()]
    lines.append('};')
    lines.append('enum HtmlBuilderFlag : uint32_t {')
    lines += ['    HTML_FLAG_%s = 0x%x,' % (n, v) for n, v in flags.items()]
    lines.append('};')
    lines.append('enum HtmlInterfaceId : int32_t {')
    lines += ['    %s = %d,' % (enum_name('DOM_', n), i) for n, i in interfaces]
    lines.append('};')
    parts.append('\n'.join(lines) + '\n')

    for n, _, c, *_ in elements:
        if c not in classes:
            raise ValueError('elements.txt: %s has unknown class %s' % (n, c))
    element_rows = [(n, i, classes[c], flag_bits(n, f, flags), enum_name('DOM_', dom))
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
              ('elements.txt', 'element_classes.txt', 'builder_flags.txt', 'attributes.txt',
               'entities.txt', 'interfaces.txt')]
    keywords.write_output(sys.argv[1], parts, 'tools/gen/html_names.py', inputs)


if __name__ == '__main__':
    main()
