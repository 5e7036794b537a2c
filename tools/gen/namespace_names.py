"""Writes the engine's namespace table: namespace URIs and their document types.

argv[1]: the output path (build/engine/generated/namespace_names.inc).
Input: tools/gen/namespace_names/namespaces.txt (URI, document type id). URIs
may hold "#", so only lines that begin with "#" are comments.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402


def read_rows(path):
    rows = []
    with open(path, encoding='ascii') as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith('#'):
                continue
            if len(fields) != 2:
                raise ValueError('%s:%d: a row is a URI and a type id' % (path, number))
            rows.append((fields[0], keywords.parse_int(fields[1])))
    return rows


def main():
    path = os.path.join(HERE, 'namespace_names', 'namespaces.txt')
    rows = read_rows(path)
    text = keywords.emit_table('namespace_name', rows, folded=False)
    count = 'enum : int32_t { NAMESPACE_NAME_COUNT = %d };\n' % len(rows)
    keywords.write_output(sys.argv[1], [text, count], 'tools/gen/namespace_names.py',
                          ['tools/gen/namespace_names/namespaces.txt'])


if __name__ == '__main__':
    main()
