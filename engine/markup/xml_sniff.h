// xml_sniff.h: what kind of XML (or HTML) document the first markup of a body is, and the charset it declares.
//
// The content classifier calls these two hooks (LoaderParams::markup_callbacks)
// with the bytes received so far. Both run the markup scanner with the HTML
// token table over the bytes and stop at the first decisive token:
//   - the media type: the root element's namespace, else the DOCTYPE, else
//     the root element's name (XHTML, HTML, RDF, RSS, Atom, WML, SMIL, SVG);
//   - the charset: the XML declaration's encoding, or a meta element with a
//     charset attribute, or with http-equiv and a content attribute naming a
//     charset.
// Malformed markup does not fail a scan: the HTML table turns it into text.
#pragma once

#include <cstdint>

#include "engine/markup/scanner.h"

struct ContentClassifier;

// The scan record both hooks fill; every word starts at -2 except progress
// and declaration (0).
struct XmlSniffRecord {
    ContentClassifier *classifier;
    int32_t doctype_kind;       // media type from the DOCTYPE
    int32_t namespace_kind;     // media type from the root's namespace (-1: a namespace outside the list)
    int32_t name_kind;          // media type from the root's (or a later html/head/body) name
    int32_t charset;            // CharsetId found
    int32_t progress;           // 0 nothing, 1 XML declaration, 2 DOCTYPE, 3 root element seen
    int32_t declaration;        // 1 once an XML declaration was read
};

// A media type id (10 text/html, 11 XHTML, 24 SMIL, 30 RDF, 31 RSS, 32
// Atom, 37 WML, 45 SVG); -1 when the scan failed or the root declares a
// namespace outside that list; -2 when more bytes are needed. An XML
// declaration naming a known charset fills the classifier's markup
// charset when it is still -1.
int32_t Xml_SniffMediaType(ContentClassifier *classifier, const char *bytes, int32_t length, int final);
// The CharsetId the markup declares; -2 none found; -1 when the classifier's
// type is neither HTML-like nor XML-like, or the scan failed.
int32_t Xml_SniffMetaCharset(ContentClassifier *classifier, const char *bytes, int32_t length, int final);
// The CharsetId a meta element's charset attribute names (blanks around
// the name ignored), or -1.
int32_t Xml_MetaCharset(const char *value, int32_t length);
// Runs the scanner over the bytes (HTML table, raw-text switch on, no time
// limit) with the handler and the record as its context; the Scanner_Run result.
int32_t Xml_ScanTokens(ContentClassifier *classifier, const char *bytes, int32_t length, int final,
                       MarkupTokenHandler *handler, XmlSniffRecord *record);
