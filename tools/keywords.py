"""Build the engine's static name tables (KeywordTable) as C++ source.

Table generators under tools/gen/ import this module:

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..'))
    import keywords

    rows = keywords.read_rows(list_path)          # or build the rows yourself
    text = keywords.emit_table('charset', rows, folded=True,
                               row_type='CharsetRow',
                               columns=[('uint8_t', 'family'), ('uint8_t', 'max_bytes')])
    keywords.write_output(sys.argv[1], [text], 'tools/gen/charsets.py',
                          ['tools/gen/charsets/charsets.txt'])

emit_table writes four objects, PREFIX_table (the KeywordTable descriptor),
PREFIX_pool, PREFIX_rows and PREFIX_buckets, ready for KeywordTable_Find and
its siblings (engine/base/keyword_table.h). Rows keep the order given; the
row index is the position in the list. The hash is computed exactly as
Str_Hash / Str_HashNoCase compute it in the engine.

Run as a program it prints hashes, for checking the two agree:
    python3 tools/keywords.py hash [--fold] HEX...
where each HEX is a byte string in hexadecimal ("" is the empty string);
one decimal hash a line.
"""

import sys

HASH_MODULUS = 516595003
HASH_FACTOR = 314159
NONE = 32767          # empty bucket, end of chain (KEYWORD_NONE)
MAX_ROWS = NONE       # row indexes 0 .. 32766


def str_hash(data, fold=False):
    """The engine's Str_Hash (fold=False) or Str_HashNoCase (fold=True) of bytes."""
    if isinstance(data, str):
        data = data.encode('ascii')
    h = 0
    for b in data:
        if fold and 0x41 <= b <= 0x5A:
            b += 0x20
        h = (h + (h ^ (h >> 1)) + b * HASH_FACTOR) & 0xFFFFFFFF
        if h >= HASH_MODULUS:
            h %= HASH_MODULUS
    return h


def parse_int(text):
    """A decimal or 0x-prefixed hexadecimal number (leading zeros allowed)."""
    if text[:2].lower() == '0x':
        return int(text[2:], 16)
    return int(text, 10)


def read_rows(path):
    """Rows from a list file: one row a line, fields separated by blanks,
    "#" starts a comment. The first field is the name, the second the id
    (decimal or 0x hexadecimal); further fields are the table's own columns,
    returned as written (a generator converts them as it needs)."""
    rows = []
    with open(path, encoding='ascii') as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) < 2:
                raise ValueError('%s:%d: a row needs a name and an id' % (path, number))
            rows.append((fields[0], parse_int(fields[1])) + tuple(fields[2:]))
    return rows


def c_string(name):
    """A C string literal for an ASCII name, with its NUL written as "\\0"."""
    out = []
    for ch in name:
        code = ord(ch)
        if ch in '"\\?':
            out.append('\\' + ch)
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        else:
            out.append('\\%03o' % code)
    return '"' + ''.join(out) + '\\0"'


def c_value(value):
    """A C initializer for one extra column value: ints as numbers, strings
    as the C source they hold (an enum name, an expression...)."""
    if isinstance(value, bool):
        return '1' if value else '0'
    return str(value)


def bucket_of(h, bucket_count, mask):
    return h & mask if mask else h % bucket_count


def default_bucket_count(row_count):
    count = 1
    while count < row_count:
        count <<= 1
    return count


def emit_table(prefix, rows, folded=False, bucket_count=None, use_mask=True,
               row_type=None, columns=(), define_row=True):
    """C++ source of one KeywordTable.

    prefix:       names the four objects (PREFIX_table, _pool, _rows, _buckets)
    rows:         (name, id, column values...) tuples; names are ASCII
    folded:       False: exact hashes (Str_Hash); True: hashes of the
                  lower-cased name (Str_HashNoCase), names kept as written
    bucket_count: buckets (1..65535); default: the row count rounded up to a
                  power of two
    use_mask:     True: bucket = hash & (bucket_count - 1), which needs a
                  power of two; False: hash % bucket_count
    row_type:     the row struct; None means plain KeywordRow (no columns)
    columns:      (C type, field name) of the table's own columns, in order
    define_row:   True: emit the row struct here; False: it is declared in
                  a header the including module has already included
    """
    if row_type is None:
        if columns:
            raise ValueError('a table with its own columns needs a row_type')
        row_type = 'KeywordRow'
        define_row = False
    if len(rows) > MAX_ROWS:
        raise ValueError('%s: %d rows, at most %d' % (prefix, len(rows), MAX_ROWS))
    if bucket_count is None:
        bucket_count = default_bucket_count(len(rows))
    if not 1 <= bucket_count <= 0xFFFF:
        raise ValueError('%s: bucket count %d out of range' % (prefix, bucket_count))
    mask = 0
    if use_mask:
        if bucket_count & (bucket_count - 1):
            raise ValueError('%s: a mask needs a power-of-two bucket count' % prefix)
        mask = bucket_count - 1

    seen = set()
    hashes, offsets = [], []
    offset = 0
    for row in rows:
        name, ident = row[0], row[1]
        if len(row) - 2 != len(columns):
            raise ValueError('%s: row %r has %d columns, the table %d'
                             % (prefix, name, len(row) - 2, len(columns)))
        if name in seen:
            raise ValueError('%s: name %r listed twice' % (prefix, name))
        if not 0 <= ident <= 0xFFFF or len(name) > 0xFFFF:
            raise ValueError('%s: id or length of %r out of range' % (prefix, name))
        name.encode('ascii')
        seen.add(name)
        hashes.append(str_hash(name, folded))
        offsets.append(offset)
        offset += len(name) + 1

    # Chains keep the list order: the first row of a bucket is its head.
    heads = [NONE] * bucket_count
    nexts = [NONE] * len(rows)
    tails = {}
    for index, h in enumerate(hashes):
        bucket = bucket_of(h, bucket_count, mask)
        if heads[bucket] == NONE:
            heads[bucket] = index
        else:
            nexts[tails[bucket]] = index
        tails[bucket] = index

    out = []
    if define_row:
        out.append('struct %s {' % row_type)
        out.append('    KeywordRow key;')
        for ctype, field in columns:
            out.append('    %s %s;' % (ctype, field))
        out.append('};')
    out.append('// %d rows, %d buckets, %s hashes' % (len(rows), bucket_count,
                                                     'folded' if folded else 'exact'))
    out.append('static const KeywordTable %s_table = {sizeof(%s), %d, %d};'
               % (prefix, row_type, bucket_count, mask))
    out.append('static const char %s_pool[] =' % prefix)
    if rows:
        for row in rows:
            out.append('    ' + c_string(row[0]))
    else:
        out.append('    ""')
    out[-1] += ';'
    out.append('static const %s %s_rows[] = {' % (row_type, prefix))
    for index, row in enumerate(rows):
        head = '{%d, 0x%04x, %d, %d, %d}' % (offsets[index], hashes[index] & 0xFFFF,
                                           nexts[index], row[1], len(row[0]))
        if row_type == 'KeywordRow':
            out.append('    %s,  // %s' % (head, row[0]))
        else:
            extra = ''.join(', ' + c_value(v) for v in row[2:])
            out.append('    {%s%s},  // %s' % (head, extra, row[0]))
    if not rows:
        out.append('    {}')
    out.append('};')
    out.append('static const uint16_t %s_buckets[%d] = {' % (prefix, bucket_count))
    for start in range(0, bucket_count, 12):
        out.append('    ' + ', '.join(str(h) for h in heads[start:start + 12]) + ',')
    out.append('};')
    return '\n'.join(out) + '\n'


def write_output(path, parts, generator, inputs):
    """Writes the generated file: the stamp, then the parts in order."""
    stamp = '// generated by %s from %s, do not edit\n' % (generator, ', '.join(inputs))
    with open(path, 'w', encoding='ascii') as f:
        f.write(stamp)
        f.write('#pragma once\n')
        f.write('#include <cstdint>\n')
        f.write('#include "engine/base/keyword_table.h"\n\n')
        for part in parts:
            f.write(part)
            f.write('\n')


def main(argv):
    if len(argv) >= 2 and argv[1] == 'hash':
        names = argv[2:]
        fold = False
        if names and names[0] == '--fold':
            fold, names = True, names[1:]
        for name in names:
            print(str_hash(bytes.fromhex(name), fold))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
