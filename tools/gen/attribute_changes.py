"""Writes the attribute change table: for each HTML attribute id below
ATTRIBUTE_CHANGE_IDS, which elements take a script's change of it at once.

argv[1]: the output path (build/engine/generated/attribute_changes.inc).
Inputs: tools/gen/attribute_changes/changes.txt (its head says its
columns), tools/gen/html_names/attributes.txt and elements.txt for the ids.

The output holds attribute_change_elements (the element ids of every
listed set, one after another) and attribute_change_rows, indexed by
attribute id: {scope, first, count}, scope one of AttributeChangeScope
(declared by the including file), first and count the row's element ids
in attribute_change_elements.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

LIST = os.path.join(HERE, 'attribute_changes', 'changes.txt')
ATTRIBUTES = os.path.join(HERE, 'html_names', 'attributes.txt')
ELEMENTS = os.path.join(HERE, 'html_names', 'elements.txt')
# Attribute ids from here on (xmlns and the engine's own) are never
# changed at once.
ATTRIBUTE_CHANGE_IDS = 141
SCOPES = {'never': 'CHANGE_SCOPE_NEVER', 'all': 'CHANGE_SCOPE_ALL', 'only': 'CHANGE_SCOPE_ONLY',
          'except': 'CHANGE_SCOPE_EXCEPT'}


def fail(number, message):
    raise ValueError('tools/gen/attribute_changes/changes.txt:%d: %s' % (number, message))


def read_list():
    """(line number, attribute name, scope, element names) per row."""
    rows = []
    with open(LIST, encoding='ascii') as f:
        for number, line in enumerate(f, 1):
            fields = line.split('#', 1)[0].split()
            if not fields:
                continue
            name, rest = fields[0], fields[1:]
            if rest == ['*']:
                rows.append((number, name, 'all', []))
            elif rest[:1] == ['!'] and len(rest) > 1:
                rows.append((number, name, 'except', rest[1:]))
            elif rest and '*' not in rest and '!' not in rest:
                rows.append((number, name, 'only', rest))
            else:
                fail(number, 'give "*", element names, or "!" and element names')
    return rows


def main():
    attribute_ids = {row[0]: row[1] for row in keywords.read_rows(ATTRIBUTES)}
    element_ids = {row[0]: row[1] for row in keywords.read_rows(ELEMENTS)}
    table = [('never', 0, 0, None)] * ATTRIBUTE_CHANGE_IDS
    elements = []
    for number, name, scope, names in read_list():
        ident = attribute_ids.get(name)
        if ident is None:
            fail(number, 'no HTML attribute %s' % name)
        if ident >= ATTRIBUTE_CHANGE_IDS:
            fail(number, '%s has id %d; ids from %d on are never changed at once'
                 % (name, ident, ATTRIBUTE_CHANGE_IDS))
        if table[ident][0] != 'never':
            fail(number, '%s is listed twice' % name)
        ids = []
        for element in names:
            if element not in element_ids or element.startswith('_'):
                fail(number, 'no HTML element %s' % element)
            if element_ids[element] in ids:
                fail(number, '%s is named twice' % element)
            ids.append(element_ids[element])
        table[ident] = (scope, len(elements), len(ids), name)
        elements.extend(ids)
    names_of = {ident: name for name, ident in element_ids.items()}
    lines = ['enum : int32_t { ATTRIBUTE_CHANGE_IDS = %d };' % ATTRIBUTE_CHANGE_IDS,
             'static const int16_t attribute_change_elements[%d] = {' % max(len(elements), 1)]
    for ident in elements or [-1]:
        lines.append('    %d,  // %s' % (ident, names_of.get(ident, 'none')))
    lines.append('};')
    lines.append('static const AttributeChangeRow attribute_change_rows[ATTRIBUTE_CHANGE_IDS] = {')
    attribute_names = {ident: name for name, ident in attribute_ids.items()}
    for ident, (scope, first, count, _) in enumerate(table):
        lines.append('    {%s, %d, %d},  // %d %s' % (SCOPES[scope], first, count, ident,
                                                   attribute_names.get(ident, '?')))
    lines.append('};')
    keywords.write_output(sys.argv[1], ['\n'.join(lines) + '\n'], 'tools/gen/attribute_changes.py',
                          ['tools/gen/attribute_changes/changes.txt',
                           'tools/gen/html_names/attributes.txt',
                           'tools/gen/html_names/elements.txt'])


if __name__ == '__main__':
    main()
