"""Writes the multipart fixtures and what Python's email parser makes of them.

Usage: python3 make_fixtures.py [OUTPUT_FOLDER]   (default: this folder)

For each fixture NAME it writes NAME.eml (the message) and NAME.expected:
Python's view of it as one event a line, in document order:
    H <name hex> <value hex>   a header field (value stripped)
    PRE <hex>                  the preamble of a multipart (when not empty)
    PART                       a part begins
    BODY <hex>                 the body of a part without parts (when not empty)
    END                        the close delimiter of a multipart
    EPI <hex>                  the epilogue of a multipart (when not empty)
Standard library only.
"""
import email
import email.policy
import os
import sys
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText


def crlf(text):
    return text.replace('\n', '\r\n').encode('ascii')


NESTED = crlf('''\
From: a@example.com
Subject: nested
 multiparts
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=outer

This is the preamble.
It has two lines.
--outer
Content-Type: text/plain

first part
--outerx is not a delimiter
--outer
Content-Type: multipart/alternative;
 boundary="=_inner boundary_="

inner preamble
--=_inner boundary_=
Content-Type: text/plain

plain

--=_inner boundary_=
Content-Type: text/html
X-Folded: one
\ttwo

<p>html</p>
--=_inner boundary_=--
inner epilogue
--outer
Content-Type: application/octet-stream
Content-Disposition: attachment; filename="data.bin"

0123456789
--outer--
The epilogue.
''')

QUOTED = crlf('''\
Content-Type: multipart/related;
  type="text/html";
  boundary="----=_NextPart_000_0000_01C0.2B3C";
  start="<root>"

------=_NextPart_000_0000_01C0.2B3C
Content-Type: text/html; charset="us-ascii"
Content-Location: http://example.com/
Content-ID: <root>

<html><body><img src="cid:img"></body></html>
------=_NextPart_000_0000_01C0.2B3C
Content-Type: image/gif
Content-Transfer-Encoding: base64
Content-ID: <img>

R0lGODlhAQABAAAAACw=
------=_NextPart_000_0000_01C0.2B3C--
''')

LF_ONLY = b'''Content-Type: multipart/mixed; boundary="lf"

preamble line
--lf
A: 1

body one
line two
--lf
B: 2

body two
--lf--
'''

PLAIN = crlf('''\
Content-Type: text/plain
X-Note: no parts here

--not-a-boundary
just text
''')


def deep(levels):
    lines = ['Content-Type: multipart/mixed; boundary=b0', '']
    for level in range(1, levels):
        lines += ['--b%d' % (level - 1),
                  'Content-Type: multipart/mixed; boundary=b%d' % level, '']
    lines += ['--b%d' % (levels - 1), 'Content-Type: text/plain', '', 'innermost']
    for level in range(levels - 1, -1, -1):
        lines += ['--b%d--' % level, 'after %d' % level]
    return crlf('\n'.join(lines) + '\n')


def generated():
    message = MIMEMultipart('mixed', boundary='===============1234567890==')
    message['Subject'] = 'built by email.mime'
    message.preamble = 'This is a multi-part message in MIME format.'
    message.attach(MIMEText('Hello,\nthis is the text.\n', 'plain'))
    alternative = MIMEMultipart('alternative', boundary='===============0987654321==')
    alternative.attach(MIMEText('plain alternative\n', 'plain'))
    alternative.attach(MIMEText('<b>html alternative</b>\n', 'html'))
    message.attach(alternative)
    message.attach(MIMEApplication(bytes(range(256)), Name='bytes.bin'))
    message.epilogue = 'epilogue text'
    return message.as_bytes(policy=email.policy.SMTP)


FIXTURES = {
    'nested': NESTED,
    'quoted': QUOTED,
    'lf_only': LF_ONLY,
    'plain': PLAIN,
    'deep': deep(7),
    'generated': generated(),
}


def events(message, out):
    for name, value in message.items():
        out.append('H %s %s' % (name.encode('ascii').hex(), value.strip().encode('ascii', 'surrogateescape').hex()))
    if message.is_multipart():
        if message.preamble:
            out.append('PRE ' + message.preamble.encode('ascii', 'surrogateescape').hex())
        for part in message.get_payload():
            out.append('PART')
            events(part, out)
        out.append('END')
        if message.epilogue:
            out.append('EPI ' + message.epilogue.encode('ascii', 'surrogateescape').hex())
    else:
        body = message.get_payload()
        if body:
            out.append('BODY ' + body.encode('ascii', 'surrogateescape').hex())


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, data in FIXTURES.items():
        message = email.message_from_bytes(data)
        assert not message.defects, (name, message.defects)
        out = []
        events(message, out)
        with open(os.path.join(folder, name + '.eml'), 'wb') as f:
            f.write(data)
        with open(os.path.join(folder, name + '.expected'), 'w') as f:
            f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
