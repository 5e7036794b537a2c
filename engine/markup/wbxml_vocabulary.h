// wbxml_vocabulary.h: the contract between the WBXML event layer and a vocabulary provider.
//
// WBXML carries codes instead of names; the client that parses WBXML (the
// WML deck builder, or a test) supplies a WbxmlVocabulary that turns code
// pages and codes into names and value pieces. The provider is an object
// whose first word points to its table of operations. Every operation but
// select_document and content_extension gets one WbxmlRequest with its
// inputs filled and answers through the request's texts.
//
// A missing select_document, tag_name, attribute_start or attribute_value
// counts as a refusal; without attribute_extension or content_extension an
// extension adds nothing; without the four filters the event layer's own
// behaviour applies (strings copied, entities encoded by the decoder,
// opaque attribute data dropped).
#pragma once

#include <cstdint>

#include "engine/base/charset.h"

struct SaxParser;

// One text result. A text with allocated set is a Heap_Alloc block that the
// event layer frees with Heap_Free after use.
struct WbxmlText {
    CharsetId charset;        // the text's charset; -1: no conversion (already in the document charset)
    const char *text;
    int32_t length;
    int32_t allocated;
};

// The request record shared by all slots: inputs first, then the results.
struct WbxmlRequest {
    int32_t page;             // code page (tag page for tags, attribute page for attributes)
    int32_t code;             // tag code, attribute code, value code or extension number
    int32_t type;             // extensions: the WBXML token type (7 EXT_I, 8 EXT_T, 9 EXT_n)
    uint32_t value;           // EXT_T value; ENTITY code point
    const char *string;       // extension string, string to filter, opaque data; null none
    int32_t length;
    CharsetId charset;        // the string's charset
    CharsetId document_charset;
    int32_t tag;              // opaque data in an attribute value: the token's tag word
    WbxmlText text[2];        // results: text 1 and text 2 (zeroed before each call)
};

struct WbxmlVocabulary;
struct WbxmlVocabularyOps {
    // 1: non-zero when the document type of the public identifier is accepted.
    int (*select_document)(WbxmlVocabulary *v, const char *public_id, int32_t length);
    // 2: non-zero when the tag (page, code) is known; text[0] = its name.
    int (*tag_name)(WbxmlVocabulary *v, WbxmlRequest *request);
    // 3: non-zero when the attribute start (page, code) is known; text[0] =
    // the attribute name, text[1] = the value prefix the code stands for.
    int (*attribute_start)(WbxmlVocabulary *v, WbxmlRequest *request);
    // 4: non-zero when the attribute value (page, code) is known; text[0] = the piece.
    int (*attribute_value)(WbxmlVocabulary *v, WbxmlRequest *request);
    // 5: an extension inside an attribute value; 0 done with text[0] = the piece.
    int (*attribute_extension)(WbxmlVocabulary *v, WbxmlRequest *request);
    // 6: an extension in content; its answer is the event's (it may call
    // the parser's handlers itself).
    int (*content_extension)(WbxmlVocabulary *v, SaxParser *parser, WbxmlRequest *request);
    // 7: a content string; 0 done with text[0], -6 out of memory, other: refused.
    int (*content_string)(WbxmlVocabulary *v, WbxmlRequest *request);
    // 8: a string inside an attribute value; 0 done with text[0].
    int (*attribute_string)(WbxmlVocabulary *v, WbxmlRequest *request);
    // 9: the text of an entity (value = code point); 0 done with text[0].
    int (*entity)(WbxmlVocabulary *v, WbxmlRequest *request);
    // 10: opaque data inside an attribute value; 0 done with text[0].
    int (*attribute_opaque)(WbxmlVocabulary *v, WbxmlRequest *request);
};

struct WbxmlVocabulary {
    const WbxmlVocabularyOps *ops;
};
