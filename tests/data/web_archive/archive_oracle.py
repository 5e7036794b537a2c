#!/usr/bin/env python3
"""Web archives made and read by Python's email package, for the engine's tests.

  archive_oracle.py make DIR   writes the archives below into DIR as NAME.mht,
                               and the binary part's bytes as binary.original
  archive_oracle.py list FILE  parses FILE and prints one line per leaf part of
                               the archive's root, in document order:
                               key TAB type TAB charset TAB transfer-encoding TAB body hex

The root is the first multipart/related or multipart/mixed part, or the first
text/html child of a multipart/alternative met first, else the message. A
part's key is its Content-Location, else "cid:" + Content-ID, else "mid:" +
Message-ID, else its index among the leaves. Bodies are what
get_payload(decode=True) gives.
"""
import email
import email.policy
import os
import random
import sys
from email.encoders import encode_noop
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.nonmultipart import MIMENonMultipart
from email.mime.text import MIMEText

POLICY = email.policy.SMTP


def serialise(message):
    return message.as_bytes(policy=POLICY)


def text_part(text, subtype, charset, location):
    part = MIMEText(text, subtype, charset)
    part['Content-Location'] = location
    return part


def png_bytes():
    rng = random.Random(7)
    return b'\x89PNG\r\n\x1a\n' + bytes(rng.randrange(256) for _ in range(3000))


def binary_bytes():
    """Bytes that a line-based reader could spoil: lone CR and LF, CR LF
    pairs, a line that begins like a boundary, a CR LF at the very end."""
    rng = random.Random(11)
    body = bytes(rng.randrange(256) for _ in range(5000))
    return body + b'\r\n--\r\nx\ry\nz\r\r\n\n\r\n'


def make_base64():
    root = MIMEMultipart('related', boundary='=_base64_boundary')
    root.attach(text_part('<html><body><p>caf\u00e9</p><img src="i.png"></body></html>', 'html', 'utf-8',
                          'http://example.com/index.html'))
    image = MIMEImage(png_bytes(), 'png')
    image['Content-Location'] = 'http://example.com/i.png'
    image['Content-ID'] = '<image1@example.com>'
    root.attach(image)
    data = MIMEApplication(bytes(range(256)) * 3)
    data['Content-ID'] = '<data@example.com>'
    root.attach(data)
    return serialise(root)


def make_quoted(line_end):
    root = MIMEMultipart('related', boundary='=_qp_boundary')
    text = 'd\u00e9j\u00e0 vu = d\u00e9j\u00e0 vu\n' * 20 + 'x' * 200 + '\nlast line \u00e9'
    root.attach(text_part(text, 'plain', 'iso-8859-1', 'http://example.com/qp.txt'))
    root.attach(text_part('<p>\u00e9t\u00e9</p>\n', 'html', 'iso-8859-1', 'http://example.com/qp.html'))
    data = serialise(root)
    if line_end == b'\r\n':
        return data
    # The bodies' lines end in LF alone; headers and boundaries keep CR LF.
    head, rest = data.split(b'\r\n\r\n', 1)
    pieces = rest.split(b'--=_qp_boundary')
    fixed = [pieces[0]]
    for piece in pieces[1:]:
        if piece.startswith(b'--'):
            fixed.append(piece)
            continue
        headers, sep, body = piece.partition(b'\r\n\r\n')
        body_lines = body[:-2].replace(b'\r\n', b'\n')
        fixed.append(headers + sep + body_lines + b'\r\n')
    return head + b'\r\n\r\n' + b'--=_qp_boundary'.join(fixed)


def make_8bit():
    root = MIMEMultipart('related', boundary='=_8bit_boundary')
    text = MIMENonMultipart('text', 'html', charset='utf-8')
    text.set_payload('<p>na\u00efve r\u00e9sum\u00e9</p>\n<p>two</p>\n'.encode('utf-8'))
    text['Content-Transfer-Encoding'] = '8bit'
    text['Content-Location'] = 'http://example.com/8bit.html'
    root.attach(text)
    return serialise(root)


def make_binary():
    placeholder = b'BINARY-PLACEHOLDER'
    root = MIMEMultipart('related', boundary='=_binary_boundary')
    root.attach(text_part('<p>page</p>', 'html', 'us-ascii', 'http://example.com/b.html'))
    for subtype, location in (('octet-stream', 'http://example.com/data.bin'),):
        part = MIMEApplication(placeholder, subtype, _encoder=encode_noop)
        part['Content-Transfer-Encoding'] = 'binary'
        part['Content-Location'] = location
        root.attach(part)
    eight = MIMEApplication(placeholder, 'x-thing', _encoder=encode_noop)
    eight['Content-Transfer-Encoding'] = '8bit'
    eight['Content-Location'] = 'http://example.com/data.8bit'
    root.attach(eight)
    return serialise(root).replace(placeholder, binary_bytes())


def make_nested():
    outer = MIMEMultipart('mixed', boundary='=_outer')
    outer.attach(text_part('a note before', 'plain', 'us-ascii', 'http://example.com/note.txt'))
    related = MIMEMultipart('related', boundary='=_inner')
    alternative = MIMEMultipart('alternative', boundary='=_alt')
    alternative.attach(text_part('plain version\n', 'plain', 'us-ascii', 'http://example.com/plain'))
    alternative.attach(text_part('<p>html version</p>\n', 'html', 'us-ascii', 'http://example.com/html'))
    related.attach(alternative)
    image = MIMEImage(png_bytes(), 'png')
    image['Content-ID'] = '<nested-image@example.com>'
    related.attach(image)
    outer.attach(related)
    outer.attach(text_part('after', 'plain', 'us-ascii', 'http://example.com/after.txt'))
    return serialise(outer)


def make_alternative():
    alternative = MIMEMultipart('alternative', boundary='=_only_alt')
    alternative.attach(text_part('plain', 'plain', 'us-ascii', 'http://example.com/p'))
    alternative.attach(text_part('<p>html</p>', 'html', 'us-ascii', 'http://example.com/h'))
    return serialise(alternative)


def make_prefixed():
    """Body lines that begin with "--" and the boundary but are not its
    delimiter lines: the boundary followed by more text, or by "--" and
    more text."""
    root = MIMEMultipart('related', boundary='abc')
    root.attach(text_part('<p>prefixed</p>', 'html', 'utf-8', 'http://example.com/p.html'))
    lines = b'--abcd\r\n--abc--more\r\n--abc x\r\n--abcabc\r\nend'
    placeholder = b'PREFIXED-PLACEHOLDER'
    part = MIMEApplication(placeholder, 'octet-stream', _encoder=encode_noop)
    part['Content-Transfer-Encoding'] = 'binary'
    part['Content-Location'] = 'http://example.com/lines.bin'
    root.attach(part)
    image = MIMEImage(png_bytes(), 'png')
    image['Content-Location'] = 'http://example.com/after.png'
    root.attach(image)
    return serialise(root).replace(placeholder, lines)


ARCHIVES = {
    'base64': make_base64,
    'qp_crlf': lambda: make_quoted(b'\r\n'),
    'qp_lf': lambda: make_quoted(b'\n'),
    '8bit': make_8bit,
    'binary': make_binary,
    'nested': make_nested,
    'alternative': make_alternative,
    'prefixed': make_prefixed,
}


def select_root(message):
    for part in message.walk():
        kind = part.get_content_type()
        if kind in ('multipart/related', 'multipart/mixed'):
            return part
        if kind == 'multipart/alternative':
            for child in part.get_payload():
                if child.get_content_type() == 'text/html':
                    return child
    return message


def leaves(part):
    if not part.is_multipart():
        return [part]
    out = []
    for child in part.get_payload():
        out.extend(leaves(child))
    return out


def listing(data):
    message = email.message_from_bytes(data, policy=POLICY)
    lines = []
    for index, part in enumerate(leaves(select_root(message))):
        if part['Content-Location'] is not None:
            key = str(part['Content-Location'])
        elif part['Content-ID'] is not None:
            key = 'cid:' + str(part['Content-ID'])
        elif part['Message-ID'] is not None:
            key = 'mid:' + str(part['Message-ID'])
        else:
            key = str(index)
        body = part.get_payload(decode=True) or b''
        lines.append('\t'.join([key, part.get_content_type(), part.get_param('charset') or '-',
                                (part['Content-Transfer-Encoding'] or '7bit').lower(), body.hex()]))
    return lines


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'make':
        for name, make in ARCHIVES.items():
            data = make()
            with open(os.path.join(sys.argv[2], name + '.mht'), 'wb') as out:
                out.write(data)
        with open(os.path.join(sys.argv[2], 'binary.original'), 'wb') as out:
            out.write(binary_bytes())
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == 'list':
        with open(sys.argv[2], 'rb') as source:
            print('\n'.join(listing(source.read())))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
