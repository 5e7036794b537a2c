"""Writes the CSS name tables: properties, value keywords, functions, units,
at-rules, media, pseudo-classes, colour names, system colours and font-face
descriptors, with the enums of property rows and keyword codes.

argv[1]: the output path (build/engine/generated/css_names.inc).
Inputs: the lists in tools/gen/css_names/ (each file's head says its columns).
All tables are hashed folded: names are found without regard to ASCII case.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

DIR = os.path.join(HERE, 'css_names')
LISTS = ('properties', 'keywords', 'functions', 'units', 'at_rules', 'media', 'pseudos',
         'colors', 'system_colors', 'font_descriptors')

MEDIA_GROUPS = {'paged': 0, 'continuous': 1, 'visual': 2, 'aural': 3, 'tactile': 4, 'grid': 5,
                'bitmap': 6, 'interactive': 7, 'static': 8}
VALUE_TYPES = {'-': 0, 'keyword': 1, 'length': 2, 'bits': 4, 'colour': 6, 'text': 7, 'URL': 8,
               'pair': 9, 'rect': 10}
# Value kinds: numeric token types 0-6, then colour, identifier, string and the functions.
VALUE_KINDS = {'angle': 0, 'frequency': 1, 'integer': 2, 'length': 3, 'number': 4,
               'percentage': 5, 'time': 6, 'colour': 7, 'identifier': 8, 'string': 9}
COLOUR_EXTRA_BITS = (11, 12)
FUNCTION_BIT = 13
KEYWORD_BIT = 19
ACCEPT_WORDS = 10
NO_KEYWORD = 207
# The keyword name table: the name written for each keyword code. Codes that
# no keyword row carries either borrow a row's name or write nothing.
NAME_CODES = 208
NO_NAME = 248
BORROWED_NAMES = {11: 'all', 182: 'center', 184: 'left', 185: 'right'}
NAMELESS_CODES = {31, 54, 118, 173, 174, 183, 186, 187, 188}
KEYWORD_SETS = {
    'BS': 'none dashed dotted double groove hidden inset outset ridge solid',
    'BW': 'thick thin medium',
    'FZ': 'large larger small smaller x-large x-small xx-large xx-small medium',
    'LT': 'circle decimal disc hebrew square armenian cjk-ideographic decimal-leading-zero '
          'georgian hiragana hiragana-iroha katakana katakana-iroha lower-alpha lower-greek '
          'lower-latin lower-roman upper-alpha upper-latin upper-roman none',
}


def fail(name, message):
    raise ValueError('tools/gen/css_names/%s.txt: %s' % (name, message))


def read(name):
    rows = keywords.read_rows(os.path.join(DIR, name + '.txt'))
    for index, row in enumerate(rows):
        if row[1] != index:
            fail(name, 'row %s has id %d, expected %d' % (row[0], row[1], index))
    return rows


def group_mask(name, text):
    if text == 'all':
        return (1 << len(MEDIA_GROUPS)) - 1
    mask = 0
    for group in text.split(','):
        if group not in MEDIA_GROUPS:
            fail(name, 'unknown media group %r' % group)
        mask |= 1 << MEDIA_GROUPS[group]
    return mask


def enum_name(prefix, name):
    return prefix + re.sub(r'[^A-Za-z0-9]', '_', name.strip('-')).upper()


def property_rows(props, keyword_row, function_row):
    rows = []
    for name, ident, media, internal, vtype, flags, kinds, *words in props:
        accepts = [0] * ACCEPT_WORDS

        def set_bit(bit):
            accepts[bit // 32] |= 1 << (bit % 32)

        for kind in ([] if kinds == '-' else kinds.split(',')):
            if kind.endswith('()'):
                if kind[:-2] not in function_row:
                    fail('properties', '%s: unknown function %s' % (name, kind))
                set_bit(FUNCTION_BIT + function_row[kind[:-2]])
            elif kind in VALUE_KINDS:
                set_bit(VALUE_KINDS[kind])
                if kind == 'colour':
                    for bit in COLOUR_EXTRA_BITS:
                        set_bit(bit)
            else:
                fail('properties', '%s: unknown value kind %s' % (name, kind))
        if words == ['-']:
            words = []
        inherit = True
        if words and words[0] == 'noinherit':
            inherit, words = False, words[1:]
        if inherit:
            words = ['inherit'] + words
        for word in words:
            for keyword in KEYWORD_SETS.get(word, word).split():
                if keyword not in keyword_row:
                    fail('properties', '%s: unknown keyword %s' % (name, keyword))
                set_bit(KEYWORD_BIT + keyword_row[keyword])
        if vtype not in VALUE_TYPES:
            fail('properties', '%s: unknown value type %s' % (name, vtype))
        internal_id = 108 if internal == 'none' else int(internal)
        rows.append((name, ident, group_mask('properties', media), internal_id, 0,
                     VALUE_TYPES[vtype], 0 if flags == '-' else int(flags),
                     '{' + ', '.join('0x%08x' % w for w in accepts) + '}'))
    return rows


def keyword_name_table(kw_rows, keyword_row):
    """The inverse of the keyword rows' code column, with the borrowed names."""
    names = [NO_NAME] * NAME_CODES
    for name, ident, _, code in kw_rows:
        if code != NO_KEYWORD:
            names[code] = ident
    for code, name in BORROWED_NAMES.items():
        if names[code] != NO_NAME:
            fail('keywords', 'code %d has a row of its own and borrows %s' % (code, name))
        names[code] = keyword_row[name]
    missing = {code for code in range(NAME_CODES) if names[code] == NO_NAME} - {NO_KEYWORD}
    if missing != NAMELESS_CODES:
        fail('keywords', 'codes without a name %s, expected %s'
             % (sorted(missing), sorted(NAMELESS_CODES)))
    out = ['// The keyword row whose name is written for each keyword code; '
           '%d: none.' % NO_NAME,
           'static const uint8_t css_keyword_name_rows[%d] = {' % NAME_CODES]
    for start in range(0, NAME_CODES, 16):
        out.append('    ' + ', '.join(str(n) for n in names[start:start + 16]) + ',')
    out.append('};')
    return '\n'.join(out) + '\n'


def main():
    lists = {name: read(name) for name in LISTS}
    keyword_row = {row[0]: row[1] for row in lists['keywords']}
    function_row = {row[0]: row[1] for row in lists['functions']}
    if 19 + len(keyword_row) > 32 * (ACCEPT_WORDS - 1):
        fail('keywords', 'too many keywords for the accept bits')

    kw_rows = [(name, ident, int(groups), int(code))
               for name, ident, code, groups in lists['keywords']]
    codes = {}
    for name, _, _, code in kw_rows:
        if code != NO_KEYWORD and code in codes:
            fail('keywords', 'code %d given to %s and %s' % (code, codes[code], name))
        codes[code] = name

    enums = ['enum CssPropertyRowId : int32_t {']
    enums += ['    %s = %d,' % (enum_name('CSS_PROP_', n), i) for n, i, *_ in lists['properties']]
    enums.append('    CSS_PROPERTY_COUNT = %d,' % len(lists['properties']))
    enums.append('};')
    enums.append('// CssKeywordCode: the keyword byte of a style entry.')
    enums.append('enum CssKeywordCode : uint8_t {')
    enums += ['    %s = %d,' % (enum_name('CSS_KW_', n), c) for n, _, _, c in kw_rows
              if c != NO_KEYWORD]
    enums.append('    CSS_KW_NO_KEYWORD = %d,' % NO_KEYWORD)
    enums.append('};')
    enums.append('// CssMediaBit: 1 shifted by a medium\'s row id, the bit a media list and')
    enums.append('// a display\'s media bits hold for it.')
    enums.append('enum CssMediaBit : uint32_t {')
    enums += ['    %s = 1u << %s,' % (enum_name('CSS_MEDIA_', n), i) for n, i, _ in lists['media']]
    enums.append('};')
    parts = ['\n'.join(enums) + '\n']

    def table(prefix, rows, row_type=None, columns=()):
        parts.append(keywords.emit_table(prefix, rows, folded=True, row_type=row_type,
                                         columns=columns, define_row=False))

    table('css_property', property_rows(lists['properties'], keyword_row, function_row),
          'CssPropertyRow', [('uint32_t', 'media_groups'), ('uint8_t', 'internal_id'),
                             ('uint8_t', 'zero'), ('uint8_t', 'value_type'),
                             ('uint8_t', 'flags'), ('uint32_t', 'accepts[10]')])
    table('css_keyword', kw_rows, 'CssKeywordRow',
          [('uint32_t', 'groups'), ('uint32_t', 'code')])
    table('css_function', [(n, i, int(tag), int(usage)) for n, i, tag, usage
                           in lists['functions']],
          'CssFunctionRow', [('uint8_t', 'tag'), ('uint8_t', 'usage')])
    table('css_unit', [(n, i, int(t)) for n, i, t in lists['units']],
          'CssUnitRow', [('uint8_t', 'token_type')])
    table('css_at_rule', lists['at_rules'])
    table('css_medium', [(n, i, group_mask('media', g)) for n, i, g in lists['media']],
          'CssMediumRow', [('uint32_t', 'groups')])
    table('css_pseudo', [(n, i, int(k)) for n, i, k in lists['pseudos']],
          'CssPseudoRow', [('uint8_t', 'kind')])
    table('css_color', [(n, i, v) for n, i, v in lists['colors']],
          'CssColorRow', [('uint32_t', 'rgb')])
    table('css_system_color', [(n, i, v) for n, i, v in lists['system_colors']],
          'CssColorRow', [('uint32_t', 'rgb')])
    table('css_font_descriptor', lists['font_descriptors'])
    parts.append(keyword_name_table(kw_rows, keyword_row))
    keywords.write_output(sys.argv[1], parts, 'tools/gen/css_names.py',
                          ['tools/gen/css_names/%s.txt' % n for n in LISTS])


if __name__ == '__main__':
    main()
