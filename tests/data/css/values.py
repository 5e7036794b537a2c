#!/usr/bin/python3
"""values.py FILE: how tinycss2 reads declaration lists, one list a line.

For each line of FILE prints one line: for every declaration tinycss2 finds,
"name[!]" (with "!" when important) then its value's parts, each one of
"n:THOUSANDTHS:UNIT" (numbers, dimensions and percentages, the unit "%" or
empty), "i:NAME" (identifiers), "f:NAME" (functions, whose arguments follow),
"u:URL", "s:STRING", "h:HASH", and "c:RRGGBBAA" when the whole value is a
CSS 3 colour; "error" for a declaration tinycss2 refuses. Declarations are
separated by " | ". Runs under /usr/bin/python3 (python3-tinycss2)."""
import sys

import tinycss2
import tinycss2.ast as ast
import tinycss2.color3


def parts(tokens, out):
    for t in tokens:
        if isinstance(t, (ast.WhitespaceToken, ast.Comment)):
            continue
        if isinstance(t, ast.LiteralToken) and t.value == ',':
            continue
        if isinstance(t, (ast.NumberToken, ast.DimensionToken, ast.PercentageToken)):
            unit = t.unit if isinstance(t, ast.DimensionToken) else (
                '%' if isinstance(t, ast.PercentageToken) else '')
            out.append('n:%d:%s' % (round(t.value * 1000), unit.lower()))
        elif isinstance(t, ast.IdentToken):
            out.append('i:' + t.value)
        elif isinstance(t, ast.FunctionBlock):
            out.append('f:' + t.lower_name)
            parts(t.arguments, out)
        elif isinstance(t, ast.URLToken):
            out.append('u:' + t.value)
        elif isinstance(t, ast.StringToken):
            out.append('s:' + t.value)
        elif isinstance(t, ast.HashToken):
            out.append('h:' + t.value)
        else:
            out.append('?:' + t.type)


def main():
    with open(sys.argv[1], encoding='latin-1') as f:
        for line in f:
            described = []
            for d in tinycss2.parse_declaration_list(line.rstrip('\n'), skip_whitespace=True,
                                                     skip_comments=True):
                if d.type != 'declaration':
                    described.append('error')
                    continue
                out = [d.lower_name + ('!' if d.important else '')]
                parts(d.value, out)
                tokens = [t for t in d.value if t.type not in ('whitespace', 'comment')]
                color = tinycss2.color3.parse_color(tokens[0]) if len(tokens) == 1 else None
                if color is not None and color != 'currentColor':
                    out.append('c:%02x%02x%02x%02x' % tuple(round(c * 255) for c in color))
                described.append(' '.join(out))
            print(' | '.join(described))


if __name__ == '__main__':
    main()
