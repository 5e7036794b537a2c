// wbxml_events.h: switches a SaxParser to WBXML input.
//
// A WBXML parse: Sax_Init with the WBXML dialect, Wbxml_Enable with the
// client's vocabulary, then the dialect's step until the document ends,
// its finish slot and Sax_Free. The events are those of XML text; names
// and value pieces come from the vocabulary (wbxml_vocabulary.h), and
// elements and attributes have no namespace. Events are delivered in the
// document charset (the header's, unless the tokenizer's was fixed before).
#pragma once

#include <cstdint>

#include "engine/markup/sax_parser.h"
#include "engine/markup/wbxml_vocabulary.h"

// Switches the parser: buffers made, the dialect's token table attached,
// the WBXML sink filled, the "wbxml" feature on. 1, or 0 when memory ran
// out; the parser is then freed whole (Sax_Free).
[[nodiscard]] int Wbxml_Enable(SaxParser *parser, const XmlDialect *dialect, WbxmlVocabulary *vocabulary);
// The WBXML sink's dispatch, and its error callback (rule 43 for a scanner error stop).
int32_t Wbxml_DispatchToken(SaxTokenSink *sink, const void *token, MarkupScannerDriver *driver);
int32_t Wbxml_TokenError(SaxTokenSink *sink);
// The document charset of an enabled parser (-1 none yet).
CharsetId Wbxml_DocumentCharset(const SaxParser *parser);
