#!/usr/bin/python3
"""Selector matching and a reference cascade by outside CSS libraries.

  css_oracle.py select PAGE SELECTORS
      for each line of SELECTORS: "N: id id ..." with the ids of the
      elements that cssselect (through lxml.html) selects on PAGE, in
      document order
  css_oracle.py cascade PAGE SHEET...
      the winning declaration per element with an id and property, as
      "id property value" lines: sheets read by tinycss2, selectors matched
      by cssselect, then importance, the author and inline levels,
      specificity and source order decide

Both leave the document element out of :first-child, :last-child and
:only-child, as the engine does (it is never a child of an element).
"""
import sys

import cssselect
import lxml.html
import tinycss2

ROOT_EXCLUDED = (':first-child', ':last-child', ':only-child')


def load(path):
    with open(path, 'rb') as f:
        return lxml.html.document_fromstring(f.read())


def select(document, selector):
    translator = cssselect.HTMLTranslator()
    root = document.getroottree().getroot()
    found = set(document.xpath(translator.css_to_xpath(selector)))
    chosen = []
    for part in selector.split(','):
        part_found = set(document.xpath(translator.css_to_xpath(part)))
        if any(p in part for p in ROOT_EXCLUDED):
            part_found.discard(root)
        chosen.append(part_found)
    found = set().union(*chosen) if chosen else found
    return [e for e in document.iter() if e in found]


def run_select(page, selectors):
    document = load(page)
    with open(selectors) as f:
        lines = [line.strip() for line in f if line.strip()]
    for n, selector in enumerate(lines):
        ids = [e.get('id') for e in select(document, selector) if e.get('id')]
        print('%d: %s' % (n, ' '.join(ids)))


def declarations(tokens):
    out = []
    for item in tinycss2.parse_declaration_list(tokens, skip_comments=True, skip_whitespace=True):
        if item.type == 'declaration':
            out.append((item.lower_name, tinycss2.serialize(item.value).strip(), item.important))
    return out


def run_cascade(page, sheets):
    document = load(page)
    winners = {}   # (element, property) -> (key, value)
    order = 0

    def offer(element, name, value, key):
        current = winners.get((element, name))
        if current is None or key >= current[0]:
            winners[(element, name)] = (key, value)

    for sheet in sheets:
        with open(sheet) as f:
            rules = tinycss2.parse_stylesheet(f.read(), skip_comments=True, skip_whitespace=True)
        for rule in rules:
            if rule.type != 'qualified-rule':
                continue
            prelude = tinycss2.serialize(rule.prelude).strip()
            for selector in cssselect.parse(prelude):
                specificity = selector.specificity()
                text = selector.canonical()
                matched = select(document, text)
                for name, value, important in declarations(rule.content):
                    order += 1
                    key = (important, 2, specificity, order)
                    for element in matched:
                        offer(element, name, value, key)
    for element in document.iter():
        style = element.get('style') if isinstance(element.tag, str) else None
        if style:
            for name, value, important in declarations(style):
                order += 1
                offer(element, name, value, (important, 3, (0, 0, 0), order))
    lines = []
    for (element, name), (key, value) in winners.items():
        if element.get('id'):
            lines.append('%s %s %s' % (element.get('id'), name, value))
    print('\n'.join(sorted(lines)))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == 'select':
        run_select(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == 'cascade':
        run_cascade(sys.argv[2], sys.argv[3:])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == '__main__':
    main()
