// wml_vocabulary.h: the WML vocabulary (descriptor 11) and its two document types.
//
// WML element and attribute names live in two static name tables (generated
// from tools/gen/wml_vocab/); a name's row id is the small number all WML
// code switches on. Document type 13 takes the strict WML names (exact
// case, without font, color, border and bgcolor); type 14 takes every name
// of the tables without regard to ASCII case. A few element ids above the
// tables name parts the presentation makes itself (tbody, caption...).
#pragma once

#include <cstdint>

#include "engine/core/content_registry.h"

enum : int32_t { WML_VOCABULARY = 11 };

// Element ids (row ids of the element table, then the made-up parts).
enum WmlElementId : int32_t {
    WML_A = 0, WML_ACCESS, WML_ANCHOR, WML_B, WML_BIG, WML_BR, WML_CARD, WML_DO, WML_EM,
    WML_FIELDSET, WML_GO, WML_HEAD, WML_I, WML_IMG, WML_INPUT, WML_META, WML_NOOP, WML_ONEVENT,
    WML_OPTGROUP, WML_OPTION, WML_P, WML_POSTFIELD, WML_PRE, WML_PREV, WML_REFRESH, WML_SELECT,
    WML_SETVAR, WML_SMALL, WML_STRONG, WML_TABLE, WML_TD, WML_TEMPLATE, WML_TIMER, WML_TR, WML_U,
    WML_WML, WML_HR, WML_FONT,
    WML_ELEMENT_ROWS = 38,
    WML_TBODY = 39, WML_CAPTION = 40, WML_COLGROUP = 41, WML_CDATA_SECTION = 42,
    WML_RADIO_SELECT = 43, WML_RADIO_OPTION = 44, WML_TEXT_PART = 45,
    WML_NO_ELEMENT = -1,
};

// Attribute ids (row ids of the attribute table).
enum WmlAttributeId : int32_t {
    WML_AT_ACCEPT_CHARSET = 0, WML_AT_ACCESSKEY, WML_AT_ALIGN, WML_AT_ALT, WML_AT_CACHE_CONTROL,
    WML_AT_CLASS, WML_AT_COLUMNS, WML_AT_CONTENT, WML_AT_DOMAIN, WML_AT_EMPTYOK, WML_AT_ENCTYPE,
    WML_AT_FORMAT, WML_AT_FORUA, WML_AT_HEIGHT, WML_AT_HREF, WML_AT_HSPACE, WML_AT_HTTP_EQUIV,
    WML_AT_ID, WML_AT_INAME, WML_AT_IVALUE, WML_AT_LABEL, WML_AT_LOCALSRC, WML_AT_MAXLENGTH,
    WML_AT_METHOD, WML_AT_MODE, WML_AT_MULTIPLE, WML_AT_NAME, WML_AT_NEWCONTEXT,
    WML_AT_ONENTERBACKWARD, WML_AT_ONENTERFORWARD, WML_AT_ONPICK, WML_AT_ONTIMER, WML_AT_OPTIONAL,
    WML_AT_ORDERED, WML_AT_PATH, WML_AT_SCHEME, WML_AT_SENDREFERER, WML_AT_SIZE, WML_AT_SRC,
    WML_AT_TABINDEX, WML_AT_TITLE, WML_AT_TYPE, WML_AT_VALUE, WML_AT_VSPACE, WML_AT_WIDTH,
    WML_AT_XML_LANG, WML_AT_XML_SPACE, WML_AT_ONTHROW, WML_AT_REL, WML_AT_ONEXIT, WML_AT_COLOR,
    WML_AT_BORDER, WML_AT_BGCOLOR,
    WML_ATTRIBUTE_ROWS = 53,
};

// Attribute class bits (attribute indexes) and value flags.
enum : uint32_t {
    WML_CLASS_ID = 1, WML_CLASS_CLASS = 4, WML_CLASS_LANG = 16, WML_CLASS_TITLE = 32,
    WML_CLASS_BASE = 64, WML_VALUE_NOCASE = 1,
};

// The names of an element or attribute id: the table name, a made-up
// part's name, or "<UNKNOWN>" (9) for anything else.
NameText Wml_ElementName(int32_t id);
NameText Wml_AttributeName(int32_t id);
// The table rows of ids (elements 0..37, attributes 0..52), and the default
// row (empty name, id -1); null outside the tables.
const KeywordRow *Wml_ElementRow(int32_t id);
const KeywordRow *Wml_AttributeRow(int32_t id);
const KeywordRow *Wml_DefaultRow();
// The rows of the made-up parts (ids 39..45), which no lookup gives; null otherwise.
const KeywordRow *Wml_MadeRow(int32_t id);
// Registers document types 13 and 14 and fills descriptor 11, as the
// engine's WAP set-up does through its hooks (for tools that parse decks
// without the rest of WAP). 1, or 0.
int Wml_RegisterVocabulary(NamespaceRegistry *registry);
// The id of a row (-1 for the default row).
inline int32_t Wml_RowId(const KeywordRow *row) { return row ? (int16_t)row->id : -1; }

// Descriptor callbacks.
const KeywordRow *Wml_QNameElementEntry(const VocabularyRecord *v, const void *const *name, NameText *out);
const KeywordRow *Wml_QNameAttributeEntry(const VocabularyRecord *v, const void *const *name, NameText *out);
int Wml_ElementNameText(const VocabularyRecord *v, const void *const *name, NameText *out);
int Wml_AttributeNameText(const VocabularyRecord *v, const void *const *name, NameText *out);
uint32_t Wml_AttributeClass(const VocabularyRecord *ev, const void *const *element, const VocabularyRecord *av,
                            const void *const *attribute, uint32_t *secondary);
uint32_t Wml_AttributeFlags(const VocabularyRecord *ev, const void *const *element, const VocabularyRecord *av,
                            const void *const *attribute, const char *value, int32_t length);
// Fills descriptor `index` with the callbacks above.
void Wml_FillVocabulary(VocabularyRecord *v, int32_t index, uint32_t flags, const DocumentTypeRecord *type);

// Lookups of the two document types: (name, length) -> row, or with a null
// name the row of id `number`; null when the type has no such name.
const KeywordRow *Wml_ElementLookup(const char *name, int32_t length, int32_t number);
const KeywordRow *Wml_AttributeLookup(const char *name, int32_t length, int32_t number);
const KeywordRow *Wml_ElementLookupExtended(const char *name, int32_t length, int32_t number);
const KeywordRow *Wml_AttributeLookupExtended(const char *name, int32_t length, int32_t number);

// 1 when the text is exactly one of the WML 1.0 to 1.3 public identifiers.
int Wml_IsWmlPublicId(const char *text, int32_t length);

// The element row of a tree node: an element of the WML vocabulary gives
// its row, every other node the default row (id -1).
const KeywordRow *Wml_NodeEntry(const void *node);
inline int32_t Wml_NodeId(const void *node) { return Wml_RowId(Wml_NodeEntry(node)); }

// Puts the vocabulary's descriptor filler and the four lookups into the
// engine's WML hooks (the slots Engine_RegisterWap registers them from).
struct EngineWmlHooksRecord;
void Wml_SetVocabularyHooks(EngineWmlHooksRecord *hooks);
