#!/usr/bin/env python3
"""js_image.py LISTING OUT: writes a precompiled script image ("0010") from a
text listing. Standard library only.

Listing, one item a line, '#' starts a comment, words split like a shell:

    names a b c            the name table (indexes 0, 1, 2), once, first
    function FLAGS KIND NAME
                           starts a function record: flags byte, kind byte,
                           NAME a table name, an index, or '-' (no name)
    params a b             parameter names (or numeric indexes)
    vars x                 variable names (or numeric indexes)
    OPCODE OPERANDS...     an instruction: a mnemonic below (endcode is 130)
                           or a number;
                           operands as the opcode's layout needs
    function ...           as an instruction (opcode 32): a nested record
                           follows on the next lines, ended by 'end'
    nested                 the declared nested functions follow, each a
                           'function ... end' record
    end                    ends the current record
    raw HEX                bytes written as they stand at this point
    count N                instruction count written instead of the real one

A name operand is a table name or a number (written as it stands, so an
index outside the table can be written). Counts of lists are computed.
"""
import shlex
import struct
import sys

MNEMONICS = {
    'nan': 0, 'inf': 1, 'neginf': 2, 'double': 3, 'int': 4, 'zero': 5, 'undefined': 6,
    'null': 7, 'bool': 8, 'string': 9, 'object': 11, 'dotid': 12, 'id': 16, 'leftid': 17,
    'case': 22, 'catch': 23, 'delete': 26, 'finally': 30, 'for': 31, 'new': 36,
    'return': 38, 'this': 40, 'throw': 41, 'try': 43, 'typeof': 44, 'var': 46, 'void': 47,
    'with': 49, 'not': 50, 'ne': 51, 'strictne': 52, 'mod': 53, 'and': 56, 'mul': 60,
    'plus': 62, 'preinc': 63, 'comma': 65, 'neg': 66, 'predec': 67, 'dot': 69, 'div': 70,
    'colon': 74, 'less': 76, 'assign': 81, 'eq': 82, 'stricteq': 83, 'greater': 84,
    'question': 90, 'or': 98, 'bitnot': 100, 'add': 101, 'postinc': 102, 'sub': 103,
    'postdec': 104, 'propref': 105, 'call': 108, 'define': 114, 'jmp': 123, 'jt': 124,
    'jf': 125, 'popwith': 126, 'popfinally': 127, 'forin': 128, 'getprop': 129, 'endcode': 130,
}

ONE = {4, 5, 8, 22, 26, 44, 60, 61, 63, 64, 65, 67, 68, 70, 73, 74, 76, 93, 94, 96, 97, 98,
       101, 102, 103, 104} | set(range(51, 58)) | set(range(78, 91))
NAME_VALUE = {12, 16, 17}
NAME = {23, 46}
OP1_OP3 = {36, 108}
OP1_OP2 = {43, 123, 124, 125, 129}


class ListingError(Exception):
    pass


def u32(n):
    return struct.pack('<I', int(n) & 0xFFFFFFFF)


class Writer:
    def __init__(self, lines):
        self.lines = lines
        self.at = 0
        self.names = []

    def next_line(self):
        while self.at < len(self.lines):
            words = shlex.split(self.lines[self.at], comments=True)
            self.at += 1
            if words:
                return words
        return None

    def name_index(self, word):
        if word in self.names:
            return self.names.index(word)
        try:
            return int(word, 0)
        except ValueError:
            raise ListingError('line %d: unknown name %r' % (self.at, word))

    def image(self):
        out = bytearray(b'0010')
        words = self.next_line()
        if words and words[0] == 'names':
            self.names = words[1:]
            words = self.next_line()
        out += u32(0) + u32(len(self.names))
        for name in self.names:
            data = name.encode('utf-8')
            out += u32(len(data)) + data
        out += u32(0xFFFFFFFF)
        while words and words[0] == 'raw':
            out += bytes.fromhex(''.join(words[1:]))
            words = self.next_line()
        if words and words[0] == 'function':
            out += self.function(words)
            words = self.next_line()
        while words and words[0] == 'raw':
            out += bytes.fromhex(''.join(words[1:]))
            words = self.next_line()
        if words:
            raise ListingError('line %d: unexpected %r' % (self.at, words[0]))
        return bytes(out)

    def function(self, head):
        if len(head) != 4:
            raise ListingError('line %d: function FLAGS KIND NAME' % self.at)
        flags, kind = int(head[1], 0), int(head[2], 0)
        name = -1 if head[3] == '-' else self.name_index(head[3])
        params, variables, code, nested = [], [], bytearray(), bytearray()
        count, nested_count, forced = 0, 0, None
        in_nested = False
        while True:
            words = self.next_line()
            if words is None:
                raise ListingError('missing end')
            op = words[0]
            if op == 'end':
                break
            if op == 'params':
                params = [self.name_index(w) for w in words[1:]]
            elif op == 'vars':
                variables = [self.name_index(w) for w in words[1:]]
            elif op == 'count':
                forced = int(words[1], 0)
            elif op == 'raw':
                (nested if in_nested else code).extend(bytes.fromhex(''.join(words[1:])))
            elif op == 'nested':
                in_nested = True
            elif in_nested:
                if op != 'function':
                    raise ListingError('line %d: a nested record starts with function' % self.at)
                nested += self.function(words)
                nested_count += 1
            else:
                code += self.instruction(words)
                count += 1
        out = bytearray(b'00') + bytes([flags & 0xFF, kind & 0xFF]) + u32(name)
        out += u32(len(params)) + b''.join(u32(i) for i in params)
        out += u32(len(variables)) + b''.join(u32(i) for i in variables)
        out += u32(count if forced is None else forced) + code
        out += u32(nested_count) + nested
        return bytes(out)

    def instruction(self, words):
        op = words[0]
        if op == 'function' and len(words) == 4:
            return bytes([32]) + self.function(words)
        code = MNEMONICS[op] if op in MNEMONICS else int(op, 0)
        if not 0 <= code <= 255:
            raise ListingError('line %d: opcode %d is no byte' % (self.at, code))
        args = words[1:]
        out = bytearray([code])

        def need(n):
            if len(args) != n:
                raise ListingError('line %d: %s takes %d operands' % (self.at, op, n))

        if code == 9:
            need(1)
            data = args[0].encode('utf-8')
            out += u32(len(data)) + data
        elif code in NAME_VALUE:
            need(2)
            out += u32(self.name_index(args[0])) + u32(int(args[1], 0))
        elif code in NAME:
            need(1)
            out += u32(self.name_index(args[0]))
        elif code in OP1_OP3 or code in OP1_OP2:
            need(2)
            out += u32(int(args[0], 0)) + u32(int(args[1], 0))
        elif code in ONE:
            need(1)
            out += u32(int(args[0], 0))
        elif code in (3, 11):
            # Not carried by the format: written with eight bytes of operand
            # so that a reader that skips it would misread what follows.
            out += bytes(8)
        else:
            need(0)
        return bytes(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: js_image.py LISTING OUT\n')
        return 2
    with open(argv[1], encoding='utf-8') as f:
        lines = f.read().splitlines()
    try:
        data = Writer(lines).image()
    except (ListingError, ValueError, KeyError) as e:
        sys.stderr.write('js_image.py: %s\n' % e)
        return 1
    with open(argv[2], 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
