#!/usr/bin/env python3
"""Prints the SAX events of Python's xml.sax (expat, namespaces on) in qvparse --sax's line format.

    sax_oracle.py FILE

One event a line, arguments quoted as qvparse quotes them (tests/support/qvparse_sax.h);
qualified names come from expat's name triplets (xml.sax hands elements none), DOCTYPE and
comments from the lexical handler. A parse error ends the output with "fatalError" (no identifier: expat's
messages are not SAX identifiers) and "result 10"; a whole parse with "result 2".
"""
import sys
import xml.sax
import xml.sax.expatreader
import xml.sax.handler as h


def quote(text):
    out = ['"']
    for c in text or '':
        if c == '\n':
            out.append('\\n')
        elif c == '\r':
            out.append('\\r')
        elif c == '\t':
            out.append('\\t')
        elif c == '\\':
            out.append('\\\\')
        elif c == '"':
            out.append('\\"')
        elif ord(c) < 0x20:
            out.append('\\x%02x' % ord(c))
        else:
            out.append(c)
    out.append('"')
    return ''.join(out)


def ns(uri):
    return 'null' if uri is None else quote(uri)


class Recorder(h.ContentHandler, h.LexicalHandler if hasattr(h, 'LexicalHandler') else object):
    def __init__(self):
        super().__init__()
        self.lines = []

    def startDocument(self):
        self.lines.append('startDocument')

    def endDocument(self):
        self.lines.append('endDocument')

    def startPrefixMapping(self, prefix, uri):
        self.lines.append('startPrefixMapping %s %s' % (quote(prefix or ''), quote(uri or '')))

    def endPrefixMapping(self, prefix):
        self.lines.append('endPrefixMapping %s' % quote(prefix or ''))

    def startElementNS(self, name, qname, attrs):
        line = 'startElement %s %s %s' % (ns(name[0]), quote(name[1]), quote(qname))
        for key in attrs.getNames():
            line += ' @ %s %s %s %s' % (ns(key[0]), quote(key[1]), quote(attrs.getQNameByName(key)),
                                        quote(attrs.getValue(key)))
        self.lines.append(line)

    def endElementNS(self, name, qname):
        self.lines.append('endElement %s %s %s' % (ns(name[0]), quote(name[1]), quote(qname)))

    def characters(self, content):
        self.lines.append('characters ' + quote(content))

    def ignorableWhitespace(self, content):
        self.lines.append('ignorableWhitespace ' + quote(content))

    def processingInstruction(self, target, data):
        self.lines.append('processingInstruction %s %s' % (quote(target), quote(data)))

    def comment(self, content):
        self.lines.append('comment ' + quote(content))

    def startCDATA(self):
        self.lines.append('startCDATA')

    def endCDATA(self):
        self.lines.append('endCDATA')

    def startDTD(self, name, public_id, system_id):
        self.lines.append('startDTD %s %s %s' % (quote(name), quote(public_id), quote(system_id)))

    def endDTD(self):
        self.lines.append('endDTD')


def split(name):
    """(uri, local, qname) of an expat name triplet ("uri local prefix", "uri local" or "local")."""
    parts = name.split(' ')
    if len(parts) == 3:
        return parts[0], parts[1], '%s:%s' % (parts[2], parts[1])
    if len(parts) == 2:
        return parts[0], parts[1], parts[1]
    return None, name, name


class Parser(xml.sax.expatreader.ExpatParser):
    """xml.sax's expat reader, handing elements their qualified names."""

    def start_element_ns(self, name, attrs):
        uri, local, qname = split(name)
        names, qnames = {}, {}
        for aname, value in attrs.items():
            auri, alocal, aqname = split(aname)
            names[(auri, alocal)] = value
            qnames[(auri, alocal)] = aqname
        self._cont_handler.startElementNS((uri, local), qname,
                                          xml.sax.xmlreader.AttributesNSImpl(names, qnames))

    def end_element_ns(self, name):
        uri, local, qname = split(name)
        self._cont_handler.endElementNS((uri, local), qname)


def main():
    recorder = Recorder()
    parser = Parser()
    parser.setFeature(h.feature_namespaces, True)
    parser.setFeature(h.feature_external_ges, False)
    parser.setContentHandler(recorder)
    parser.setProperty(h.property_lexical_handler, recorder)
    result = 2
    try:
        with open(sys.argv[1], 'rb') as f:
            parser.parse(f)
    except xml.sax.SAXParseException:
        recorder.lines.append('fatalError')
        result = 10
    sys.stdout.write(''.join(line + '\n' for line in recorder.lines))
    sys.stdout.write('result %d\n' % result)


if __name__ == '__main__':
    main()
