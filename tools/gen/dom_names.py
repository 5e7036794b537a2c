"""Writes the DOM name and class tables: the interface records of the three
groups, their class-name lists, the six name tables with their owner sets,
the host method rows, the accessor tables and the style-name mapping.

argv[1]: the output path (build/engine/generated/dom_names.inc).
Inputs in tools/gen/dom_names/ (each file's head says its columns):
  interfaces.txt      the interfaces: name, InterfaceId, node type, parent
  dom_class.txt       browser-object properties (the class table after its interface rows)
  window_methods.txt  browser-object methods
  dom_properties.txt  DOM properties
  dom_methods.txt     DOM methods
  css_properties.txt  style-object properties
  style_methods.txt   style-object methods
  css_mapping.txt     how style property names reach CSS properties
  functions.txt       the functions behind method and accessor entries
The name lists group rows under "owners ..." lines: interface names,
"@Name" (Name and every interface whose parent chain reaches it) or "*"
(every interface of the table's group). Rows come out in ASCII order of
their names; a row's id is its index. The HTML element interfaces are
checked against tools/gen/html_names/interfaces.txt and the CSS names
against tools/gen/css_names/properties.txt.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

DIR = os.path.join(HERE, 'dom_names')
GROUPS = ('browser', 'dom', 'style')
GROUP_MEMBERS = (17, 76, 6)
HTML_ELEMENT_BASE = 0x114          # InterfaceId of html_names interface 0
KINDS = {0x01, 0x02, 0x09, 0x0a, 0x0c, 0x11, 0x12, 0x14, 0x21}
INTERFACE_KIND = 0x21
WORDS = 3                          # words of a group-1 set; groups 0 and 2 use one
# table key: (file, group, method table, C prefix, row type, rows, buckets, guard)
TABLES = {
    'class': ('dom_class', 0, False, 'dom_class', 'DomClassRow', 184, 79, None),
    'window_methods': ('window_methods', 0, True, 'window_method', 'WindowMethodRow', 53, 47,
                       'DomBind_CheckBrowserReceiver'),
    'dom_properties': ('dom_properties', 1, False, 'dom_property', 'DomPropertyRow', 218, 79, None),
    'dom_methods': ('dom_methods', 1, True, 'dom_method', 'DomMethodRow', 93, 67,
                    'DomBind_CheckDomReceiver'),
    'css_properties': ('css_properties', 2, False, 'css_script_property', 'CssScriptPropertyRow',
                       133, 79, None),
    'style_methods': ('style_methods', 2, True, 'style_method', 'StyleMethodRow', 5, 7,
                      'DomBind_CheckStyleReceiver'),
}
CSS_FOUR_SIDES, CSS_NO_SINGLE, CSS_NONE = -1, -2, -3
PLACEHOLDER_ACCESSOR = 'DomBind_PlaceholderAccessor'
PLACEHOLDER_METHOD = 'DomBind_PlaceholderMethod'


def fail(path, message):
    raise ValueError('tools/gen/dom_names/%s: %s' % (path, message))


def lines_of(name):
    """(line number, fields) of the non-empty lines of a list, comments cut."""
    with open(os.path.join(DIR, name), encoding='ascii') as f:
        for number, line in enumerate(f, 1):
            fields = line.split('#', 1)[0].split()
            if fields:
                yield number, fields


def read_interfaces():
    """[(name, iface, node type, parent name or None)] in file order, checked."""
    rows = []
    for number, fields in lines_of('interfaces.txt'):
        if len(fields) != 4:
            fail('interfaces.txt', 'line %d: name, id, node type, parent' % number)
        name, ident, node_type, parent = fields
        rows.append((name, keywords.parse_int(ident), int(node_type), None if parent == '-' else parent))
    names = [r[0] for r in rows]
    if len(set(names)) != len(names):
        fail('interfaces.txt', 'an interface is listed twice')
    by_name = {r[0]: r for r in rows}
    for group, members in enumerate(GROUP_MEMBERS):
        ids = [r[1] for r in rows if r[1] >> 8 == group]
        if ids != [(group << 8) | m for m in range(members)]:
            fail('interfaces.txt', 'group %d must hold members 0-%d in order' % (group, members - 1))
    if len(rows) != sum(GROUP_MEMBERS):
        fail('interfaces.txt', '%d interfaces, expected %d' % (len(rows), sum(GROUP_MEMBERS)))
    for name, ident, _, parent in rows:
        if parent is None:
            continue
        if parent not in by_name:
            fail('interfaces.txt', '%s has unknown parent %s' % (name, parent))
        if by_name[parent][1] >> 8 != ident >> 8:
            fail('interfaces.txt', '%s has a parent of another group' % name)
    # Parent chains end: no interface reaches itself.
    for name, *_ in rows:
        seen, at = set(), name
        while at is not None:
            if at in seen:
                fail('interfaces.txt', 'the parent chain of %s loops' % name)
            seen.add(at)
            at = by_name[at][3]
    html = keywords.read_rows(os.path.join(HERE, 'html_names', 'interfaces.txt'))
    for html_name, html_id in html:
        row = by_name.get(html_name)
        if row is None or row[1] != HTML_ELEMENT_BASE + html_id:
            fail('interfaces.txt', '%s must be 0x%x as html_names says'
                 % (html_name, HTML_ELEMENT_BASE + html_id))
    return rows


def descendants(interfaces):
    """Member bits per interface: itself and every interface whose parent chain reaches it."""
    by_name = {r[0]: r for r in interfaces}
    sets = {r[0]: 0 for r in interfaces}
    for name, ident, _, _ in interfaces:
        at = name
        while at is not None:
            sets[at] |= 1 << (ident & 0xff)
            at = by_name[at][3]
    return sets


def read_names(key, interfaces, sets):
    """The rows of a name list: (name, numbers..., owner bits)."""
    path = TABLES[key][0] + '.txt'
    group, method = TABLES[key][1], TABLES[key][2]
    members = {r[0]: r[1] & 0xff for r in interfaces if r[1] >> 8 == group}
    by_name = {r[0]: r for r in interfaces}
    owners = None
    rows = []
    for number, fields in lines_of(path):
        if fields[0] == 'owners':
            owners = 0
            for word in fields[1:]:
                if word == '*':
                    owners |= (1 << GROUP_MEMBERS[group]) - 1
                elif word.startswith('@') and word[1:] in members:
                    owners |= sets[word[1:]]
                elif word in members:
                    owners |= 1 << members[word]
                else:
                    fail(path, 'line %d: %s is no interface of group %d' % (number, word, group))
            if not owners:
                fail(path, 'line %d: an empty owner set' % number)
            continue
        if owners is None:
            fail(path, 'line %d: a row before the first owners line' % number)
        if not re.fullmatch(r'[A-Za-z][A-Za-z0-9]*', fields[0]):
            fail(path, 'line %d: bad name %r' % (number, fields[0]))
        if method:
            if len(fields) != 2:
                fail(path, 'line %d: name, arity' % number)
            arity = int(fields[1])
            if not 0 <= arity <= 0xffff:
                fail(path, 'line %d: bad arity' % number)
            rows.append((fields[0], arity, owners))
        else:
            if len(fields) not in (2, 3):
                fail(path, 'line %d: name, kind, value interface' % number)
            kind = keywords.parse_int(fields[1])
            if kind not in KINDS or kind == INTERFACE_KIND:
                fail(path, 'line %d: kind 0x%02x is not a property kind' % (number, kind))
            value = -1
            if len(fields) == 3:
                if fields[2] not in by_name:
                    fail(path, 'line %d: unknown value interface %s' % (number, fields[2]))
                value = by_name[fields[2]][1]
            rows.append((fields[0], kind, value, owners))
    names = [r[0] for r in rows]
    for name in names:
        if names.count(name) > 1:
            fail(path, '%s is listed twice' % name)
    return rows


def owner_words(bits, group):
    words = WORDS if group == 1 else 1
    return '{%s}' % ', '.join('0x%x' % ((bits >> (32 * w)) & 0xffffffff) for w in range(words))


def camel_to_css(name):
    return re.sub(r'([A-Z])', lambda m: '-' + m.group(1).lower(), name)


def read_css_mapping(style_names):
    """{name: (css property name or None, internal code or None)} for the style properties."""
    props = {}
    for name, ident, *rest in keywords.read_rows(os.path.join(HERE, 'css_names', 'properties.txt')):
        props[name] = rest[1]         # internal id, "none" when not stored
    listed = {}
    for number, fields in lines_of('css_mapping.txt'):
        if len(fields) != 2 or fields[0] not in style_names or fields[0] in listed:
            fail('css_mapping.txt', 'line %d: a style property listed once, then its mapping' % number)
        listed[fields[0]] = fields[1]
    out = {}
    for name in style_names:
        how = listed.get(name)
        if how == 'none':
            out[name] = (None, CSS_NONE)
            continue
        css = camel_to_css(name) if how in (None, 'four-sides', 'no-single') else how
        if css not in props:
            fail('css_mapping.txt', '%s: %s is no CSS property' % (name, css))
        stored = props[css] != 'none'
        if how in ('four-sides', 'no-single'):
            if stored:
                fail('css_mapping.txt', '%s: %s has an internal property of its own' % (name, css))
            out[name] = (css, CSS_FOUR_SIDES if how == 'four-sides' else CSS_NO_SINGLE)
        else:
            if not stored:
                fail('css_mapping.txt', '%s: %s has no internal property; list it' % (name, css))
            out[name] = (css, None)
    return out


def read_functions(tables):
    """{(table key, name): function}."""
    out = {}
    for number, fields in lines_of('functions.txt'):
        if len(fields) != 3 or fields[0] not in TABLES:
            fail('functions.txt', 'line %d: table, name, function' % number)
        key, name, function = fields
        names = [r[0] for r in tables[key]]
        targets = tables['interfaces'] if name == '@interfaces' and key == 'class' else [name]
        for target in targets:
            if target not in names:
                fail('functions.txt', 'line %d: %s is no row of %s' % (number, target, key))
            out[(key, target)] = function
    return out


def main():
    interfaces = read_interfaces()
    sets = descendants(interfaces)
    tables = {}
    for key in TABLES:
        tables[key] = read_names(key, interfaces, sets)
    # The class table opens with every interface (owner Window, value itself).
    window_bit = 1 << ({r[0]: r[1] for r in interfaces}['Window'] & 0xff)
    interface_rows = [(r[0], INTERFACE_KIND, r[1], window_bit) for r in interfaces]
    tables['class'] = interface_rows + tables['class']
    for key, spec in TABLES.items():
        rows = sorted(tables[key], key=lambda r: r[0].encode('ascii'))
        names = [r[0] for r in rows]
        if len(set(names)) != len(names):
            fail(spec[0] + '.txt', 'a name is listed twice')
        if len(rows) != spec[5]:
            fail(spec[0] + '.txt', '%d rows, expected %d' % (len(rows), spec[5]))
        tables[key] = rows
    if [r[0] for r in tables['class'][:len(interfaces)]] != sorted(r[0] for r in interfaces):
        fail('dom_class.txt', 'a property name sorts among the interface rows')
    tables['interfaces'] = [r[0] for r in interfaces]
    functions = read_functions(tables)

    parts = []
    # Interface records and class names, one array per group.
    for group, gname in enumerate(GROUPS):
        members = [r for r in interfaces if r[1] >> 8 == group]
        by_name = {r[0]: r for r in interfaces}
        lines = ['static const InterfaceRecord dom_interfaces_%s[%d] = {' % (gname, len(members))]
        for name, ident, node_type, parent in members:
            bits = sets[name]
            words = ', '.join('0x%x' % ((bits >> (32 * w)) & 0xffffffff) for w in range(WORDS))
            lines.append('    {%d, %s, {%s}},  // 0x%03x %s' % (
                node_type, '0x%03x' % by_name[parent][1] if parent else '-1', words, ident, name))
        lines.append('};')
        lines.append('static const char *const dom_class_names_%s[%d] = {' % (gname, len(members)))
        lines += ['    "%s",' % r[0] for r in members]
        lines.append('};')
        parts.append('\n'.join(lines) + '\n')

    for key, (path, group, method, prefix, row_type, _, buckets, guard) in TABLES.items():
        rows = tables[key]
        if method:
            zero = [] if row_type == 'DomMethodRow' else [0]
            krows = [(r[0], i, r[1], *zero, owner_words(r[2], group)) for i, r in enumerate(rows)]
        else:
            krows = [(r[0], i, '0x%02x' % r[1], '%d' % r[2] if r[2] < 0 else '0x%03x' % r[2],
                      owner_words(r[3], group)) for i, r in enumerate(rows)]
        ncols = len(krows[0]) - 2
        parts.append(keywords.emit_table(prefix, krows, folded=False, bucket_count=buckets,
                                         use_mask=False, row_type=row_type,
                                         columns=[('', '')] * ncols, define_row=False))
        if method:
            lines = ['static const HostMethodRow %s_functions[%d] = {' % (prefix, len(rows))]
            for r in rows:
                native = functions.get((key, r[0]), PLACEHOLDER_METHOD)
                lines.append('    {"%s", %s, %d, %s},' % (r[0], native, r[1], guard))
        else:
            lines = ['static const DomAccessor %s_accessors[%d] = {' % (prefix, len(rows))]
            for r in rows:
                lines.append('    %s,  // %s' % (functions.get((key, r[0]), PLACEHOLDER_ACCESSOR), r[0]))
        lines.append('};')
        parts.append('\n'.join(lines) + '\n')

    # The style-name mapping, by row of the style property table.
    style_names = [r[0] for r in tables['css_properties'] if r[3] == 0b11]
    mapping = read_css_mapping(style_names)
    if len(style_names) != 124:
        fail('css_properties.txt', '%d style properties, expected 124' % len(style_names))
    lines = ['// By style property row: the CSS property name (null: none) and the',
             '// internal code (0: the CSS property\'s own internal property).',
             'struct CssScriptMapping { const char *css_name; int8_t code; };',
             'static const CssScriptMapping css_script_mapping[%d] = {' % len(tables['css_properties'])]
    for name, *_ in tables['css_properties']:
        css, code = mapping.get(name, (None, CSS_NONE))
        text = 'nullptr' if css is None else '"%s"' % css
        code = {None: '0', CSS_FOUR_SIDES: 'CSS_ROW_FOUR_SIDES', CSS_NO_SINGLE: 'CSS_ROW_NO_SINGLE',
                CSS_NONE: 'CSS_ROW_NONE'}[code]
        lines.append('    {%s, %s},  // %s' % (text, code, name))
    lines.append('};')
    parts.append('\n'.join(lines) + '\n')

    inputs = ['tools/gen/dom_names/%s' % n for n in
              ('interfaces.txt', 'dom_class.txt', 'window_methods.txt', 'dom_properties.txt',
               'dom_methods.txt', 'css_properties.txt', 'style_methods.txt', 'css_mapping.txt',
               'functions.txt')]
    keywords.write_output(sys.argv[1], parts, 'tools/gen/dom_names.py', inputs)


if __name__ == '__main__':
    main()
