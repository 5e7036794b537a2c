// wbxml_vocab_stand_in.h: a small WbxmlVocabulary for tests: WML 1.x code page 0.
//
// Knows the WML 1.0 to 1.3 public identifiers and, on code page 0, the tags,
// attribute starts and attribute values that the test decks under
// tests/data/wbxml/ use (the tokens wbxml2xml decodes them with). Names and
// value pieces are static ASCII texts (charset -1, not allocated). Every
// other slot is left empty, so the event layer's own behaviour applies.
#pragma once

#include <cstdint>

#include "engine/markup/wbxml_vocabulary.h"

struct WbxmlStandIn {
    WbxmlVocabulary vocabulary;   // first: the provider object the event layer gets
    int32_t selected;             // public identifiers seen by select_document
    int32_t accept_empty_id;      // 1: an empty public identifier is accepted too
};

// Ready to use: WML public identifiers accepted, an empty one refused.
void WbxmlStandIn_Init(WbxmlStandIn *stand_in);

// The tables themselves, for tests that check a code directly: the name of
// tag (page, code), of attribute start (page, code) with its value prefix,
// of attribute value (page, code); null when unknown.
const char *WbxmlStandIn_TagName(int32_t page, int32_t code);
const char *WbxmlStandIn_AttributeName(int32_t page, int32_t code, const char **prefix);
const char *WbxmlStandIn_AttributeValue(int32_t page, int32_t code);
