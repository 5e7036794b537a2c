#!/usr/bin/python3
"""tokens.py FILE: the token boundaries tinycss2 finds in a style sheet.

Prints one line per identifier, string, number, dimension, percentage,
hash and URL token whose end is known (the start of the token after it):
"kind start end" in byte offsets of the file. Runs under /usr/bin/python3
(python3-tinycss2)."""
import sys

import tinycss2
import tinycss2.ast as ast

KINDS = {
    ast.IdentToken: 'ident', ast.StringToken: 'string', ast.NumberToken: 'number',
    ast.DimensionToken: 'dimension', ast.PercentageToken: 'percentage',
    ast.HashToken: 'hash', ast.URLToken: 'url',
}


def flatten(nodes, out):
    for node in nodes:
        out.append(node)
        if isinstance(node, (ast.ParenthesesBlock, ast.SquareBracketsBlock,
                             ast.CurlyBracketsBlock, ast.FunctionBlock)):
            # The block's closing bracket has no position: mark the end of
            # what it holds as unknown.
            flatten(node.arguments if isinstance(node, ast.FunctionBlock) else node.content, out)
            out.append(None)


def main():
    data = open(sys.argv[1], 'rb').read()
    text = data.decode('utf-8')
    line_starts = [0]
    for i, ch in enumerate(text):
        if ch == '\n':
            line_starts.append(i + 1)

    def offset(node):
        chars = line_starts[node.source_line - 1] + node.source_column - 1
        return len(text[:chars].encode('utf-8'))

    nodes = []
    flatten(tinycss2.parse_component_value_list(text, skip_comments=False), nodes)
    for node, following in zip(nodes, nodes[1:]):
        kind = KINDS.get(type(node))
        if kind and following is not None:
            print(kind, offset(node), offset(following))


main()
