// wml_wbxml.h: WML's WBXML tokens (code page 0) behind the WbxmlVocabulary contract.
//
// The hooks turn tag, attribute-start and attribute-value tokens into the
// names and value texts a textual deck has, write variable extensions back
// as "$(name:conv)" text, and double every literal "$" of strings and
// entities so that variable substitution reads it as one dollar sign.
// Tokens of other code pages name ">UNKNOWN<"; reserved tokens name nothing.
#pragma once

#include <cstdint>

#include "engine/markup/wbxml_vocabulary.h"

struct WmlWbxmlHooks {
    WbxmlVocabulary vocabulary;     // first: the provider the event layer gets
    uint32_t options;               // the builder's option bits (1: any public identifier)
    CharsetId charset;              // the parse's internal charset (entities), -1 the document's
};

void WmlWbxmlHooks_Init(WmlWbxmlHooks *hooks, uint32_t options);

enum : int32_t {
    WML_VAR_ESCAPE = 0, WML_VAR_UNESCAPE = 1, WML_VAR_NOESCAPE = 2,   // extension numbers
    WML_WBXML_BAD = -8, WML_WBXML_NO_MEMORY = -6,
};

// A variable reference as text: "$(" name ":esc)" / ":unesc)" / ":noesc)"
// for conversions 0, 1, 2 ("$()" for an empty name). 0 with *out an owned
// text (Heap_Alloc; the caller frees it), -8 another code page, a negative
// length or another conversion, -6 out of memory.
int32_t Wml_WriteVarRef(int32_t page, int32_t conversion, const char *name, int32_t length, WbxmlText *out);

// The token tables, for tests: the name of tag (page, code); the name and
// value prefix of an attribute start; the text of an attribute value.
// ">UNKNOWN<" outside code page 0 and the token ranges, "" for reserved codes.
const char *Wml_WbxmlTagName(int32_t page, int32_t code);
const char *Wml_WbxmlAttributeStart(int32_t page, int32_t code, const char **prefix);
const char *Wml_WbxmlAttributeValue(int32_t page, int32_t code);
