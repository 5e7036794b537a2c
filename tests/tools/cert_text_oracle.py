#!/usr/bin/python3
# cert_text_oracle.py DER-FILE: what Python's cryptography reads of a
# certificate, one item a line, for the certificate text tests:
#   S <oid> <value>   each subject attribute in the certificate's order
#   I <oid> <value>   each issuer attribute
#   F <date>          notBefore, local time (the TZ of the environment)
#   T <date>          notAfter
# Dates as "%a %b %d %H:%M:%S <zone abbreviation> %Y" through datetime.
import datetime
import sys

from cryptography import x509

cert = x509.load_der_x509_certificate(open(sys.argv[1], 'rb').read())
out = []
for tag, name in (('S', cert.subject), ('I', cert.issuer)):
    for rdn in name.rdns:
        for a in rdn:
            out.append('%s %s %s' % (tag, a.oid.dotted_string, a.value))
for tag, when in (('F', cert.not_valid_before), ('T', cert.not_valid_after)):
    utc = when.replace(tzinfo=datetime.timezone.utc)
    local = utc.astimezone()
    out.append('%s %s' % (tag, local.strftime('%a %b %d %H:%M:%S %Z %Y')))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
