"""Writes the style property info table: one row per internal property id
with its initial value and the flags that say how a change of it disturbs
layout, and the enum of internal property ids.

argv[1]: the output path (build/engine/generated/style_properties.inc).
Inputs: tools/gen/style_properties/properties.txt (its head says its
columns) and tools/gen/css_names/keywords.txt for the keyword codes.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

LIST = os.path.join(HERE, 'style_properties', 'properties.txt')
KEYWORDS = os.path.join(HERE, 'css_names', 'keywords.txt')
VALUE_TYPES = {'keyword': 1, 'length': 2, 'bits': 4, 'colour': 6, 'text': 7, 'URL': 8,
               'pair': 9, 'rect': 10}
FLAGS = {'I': 0x1, 'L0': 0x10, 'L1': 0x0, 'L3': 0x4, 'L4': 0x8, 'M': 0x20, 'O': 0x40}
NO_INITIAL = 0x2
NO_KEYWORD = 207
ID_COUNT = 104


def fail(message):
    raise ValueError('tools/gen/style_properties/properties.txt: ' + message)


def main():
    codes = {row[0]: int(row[2]) for row in keywords.read_rows(KEYWORDS)}
    rows = keywords.read_rows(LIST)
    if len(rows) != ID_COUNT:
        fail('%d rows, expected %d' % (len(rows), ID_COUNT))
    enum = ['enum StylePropertyId : uint8_t {']
    table = ['static const StylePropertyInfo style_property_info[%d] = {' % ID_COUNT]
    for index, (name, ident, vtype, colour_kind, initial, flags) in enumerate(rows):
        if ident != index:
            fail('row %s has id %d, expected %d' % (name, ident, index))
        if vtype not in VALUE_TYPES:
            fail('%s: unknown value type %s' % (name, vtype))
        bits = 0
        levels = 0
        for flag in flags.split(','):
            if flag not in FLAGS:
                fail('%s: unknown flag %s' % (name, flag))
            bits |= FLAGS[flag]
            levels += flag.startswith('L')
        if levels != 1:
            fail('%s: give exactly one change level' % name)
        if initial == '-':
            bits |= NO_INITIAL
            keyword = NO_KEYWORD
        elif initial == '=':
            keyword = NO_KEYWORD
        elif initial in codes and codes[initial] != NO_KEYWORD:
            keyword = codes[initial]
        else:
            fail('%s: %s is no keyword with a code' % (name, initial))
        enum.append('    STYLE_ID_%s = %d,' % (re.sub(r'[^A-Za-z0-9]', '_', name.strip('-')).upper(),
                                               ident))
        table.append('    {%d, %d, %d, 0x%02x},  // %d %s' % (VALUE_TYPES[vtype], int(colour_kind),
                                                             keyword, bits, ident, name))
    enum.append('    STYLE_ID_COUNT = %d,' % ID_COUNT)
    enum.append('};')
    table.append('};')
    keywords.write_output(sys.argv[1], ['\n'.join(enum) + '\n', '\n'.join(table) + '\n'],
                          'tools/gen/style_properties.py',
                          ['tools/gen/style_properties/properties.txt',
                           'tools/gen/css_names/keywords.txt'])


if __name__ == '__main__':
    main()
