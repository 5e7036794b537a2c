// qvparse_xml.h: standalone XML documents for tests and qvparse --type text/xml.
//
// XmlDocs_Parse loads a body as a standalone document of an XML parse
// context (engine/markup/xml_document.h): a memory load of the media type,
// handed over chunk bytes at a time (0: all at once) with the document
// stepped after each, then ended and stepped until the document finishes.
// The tree prints in the html5lib tree form of support/markup_trees.h,
// converted to UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/charset.h"

struct EngineContext;
struct PageDocument;
struct XmlParseContext;

// The context's document, or null when none could be opened or it did not finish.
PageDocument *XmlDocs_Parse(XmlParseContext *context, const std::string &body, size_t chunk = 0,
                            int32_t media_type = 13, CharsetId charset = -1,
                            const char *url = "http://a.test/doc.xml");
std::string XmlDocs_Dump(PageDocument *pd);

// qvparse --type text/xml or application/xml: prints the tree of the body
// read through the engine's XML parse context; 0 parsed, 1 a failed parse
// (the tree built so far is printed), 2 the engine did not start.
int QvParse_Xml(int32_t media_type, const std::string &body, CharsetId charset, long chunk, long budget);
