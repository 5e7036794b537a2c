// html_vocabulary.h: the HTML element, attribute and entity tables and the HTML vocabulary's callbacks.
//
// Element and attribute ids are fixed (HtmlElementId, HtmlAttributeId from
// the generated table); the row id equals the row number. Rows outside the
// tables: element ids 107 to 111 (the engine's internal elements) and the
// unknown element (id -1, class HTML_CLASS_UNKNOWN); attribute id 148 and the unknown
// attribute (id -1). A row's id is read with Html_RowId (16 bits, signed).
#pragma once

#include <cstdint>

#include "engine/base/keyword_table.h"
#include "engine/core/content_registry.h"

// The tables and their row types: HtmlElementRow {KeywordRow key; u32
// element_class (HtmlElementClass, HTML_CLASS_UNKNOWN for the unknown row);
// u32 builder_flags (HtmlBuilderFlag bits); u32 dom_interface
// (HtmlInterfaceId)} and HtmlEntityRow {KeywordRow key (id: the code
// point); u8 no_semicolon (1: the name may stand without ";")}.
#include "generated/html_names.inc"

enum : int32_t {
    HTML_EL_REMOVED = 107,        // ">REMOVED<"
    HTML_EL_IGNORED = 108,        // ">IGNORED<"
    HTML_EL_VIEWER_ROOT = 109,
    HTML_EL_VIEWER_SYSTEM = 110,
    HTML_EL_VIEWER_USER = 111,
    HTML_EL_UNKNOWN = -1,
    HTML_AT_CONTENT_INDEX = 148,  // "VwrContentIdx"
    HTML_AT_UNKNOWN = -1,
    HTML_VOCABULARY = 0,
    XHTML_VOCABULARY = 1,
};

// Attribute classes (slot 8) and their secondary bits.
enum : uint32_t {
    ATTR_CLASS_ID = 1, ATTR_CLASS_NAME = 2, ATTR_CLASS_CLASS = 4, ATTR_CLASS_STYLE = 8,
    ATTR_CLASS_LANG = 16, ATTR_CLASS_TITLE = 32,
    ATTR_VALUE_CASELESS = 1, ATTR_VALUE_ID = 2,
};

inline int32_t Html_RowId(const KeywordRow *row) { return (int16_t)row->id; }

// Rows by id: 0..105 and 107..111 (elements), 0..146 and 148 (attributes);
// the unknown row for any other id.
const HtmlElementRow *Html_ElementRow(int32_t id);
const KeywordRow *Html_AttributeRow(int32_t id);
// Rows by name, without case; null when the name is not in the table.
const HtmlElementRow *Html_FindElement(const char *name, int32_t length);
const KeywordRow *Html_FindAttribute(const char *name, int32_t length);
// Named character reference (exact case); null when unknown.
const HtmlEntityRow *Html_FindEntity(const char *name, int32_t length);
void Html_ElementNameText(const KeywordRow *row, NameText *out);
void Html_AttributeNameText(const KeywordRow *row, NameText *out);
// The document-type lookups of HTML and XHTML (name, length; number used for a null name).
const KeywordRow *Html_LookupElement(const char *name, int32_t length, int32_t number);
const KeywordRow *Html_LookupAttribute(const char *name, int32_t length, int32_t number);

// Descriptor callbacks (slots 2 to 9).
const KeywordRow *Html_QNameElementEntry(const VocabularyRecord *v, const void *const *name, NameText *out);
int Html_ElementNameLock(const VocabularyRecord *v, const void *const *name, NameText *out);
void Html_NameUnlock(const VocabularyRecord *v, const void *const *name);
const KeywordRow *Html_QNameAttributeEntry(const VocabularyRecord *v, const void *const *name, NameText *out);
int Html_AttributeNameLock(const VocabularyRecord *v, const void *const *name, NameText *out);
uint32_t Html_AttributeClass(const VocabularyRecord *ev, const void *const *element,
                             const VocabularyRecord *av, const void *const *attribute,
                             uint32_t *secondary);
uint32_t Html_AttributeFlags(const VocabularyRecord *ev, const void *const *element,
                             const VocabularyRecord *av, const void *const *attribute,
                             const char *value, int32_t length);

// Installs the subsystem's part in the engine's start (EngineMarkupHooks)
// and the web archive as a saved-page format (PageStore_ArchiveFormat):
// the host calls it once before the first EngineContext_Init.
void Markup_Install();

// Fills a descriptor: the HTML callbacks (index 0 or 1), or those of the
// vocabulary of unknown names (index -1 with flags 3, or -2 with flags 0):
// dynamic texts, unknown rows, class and value flags 0.
void Html_FillVocabulary(VocabularyRecord *v, int32_t index, uint32_t flags,
                         const DocumentTypeRecord *type);
void Vocabulary_FillUnknown(VocabularyRecord *v, int32_t index, uint32_t flags,
                            const DocumentTypeRecord *type);

// The element row of an element node of vocabulary 0 or -1, the unknown row
// for every other node; its text to *out when out is not null.
const HtmlElementRow *Node_ElementEntry(const void *node, NameText *out);
struct AttributeRecord;
const KeywordRow *Node_AttributeEntry(const AttributeRecord *record);
// The page-event code of an event-handler attribute on an element, or -1.
int32_t Html_EventOfAttribute(const KeywordRow *element, const KeywordRow *attribute);
struct DocumentTree;
// 1 when the script element's type (or language) names a type the engine runs, or none is given.
int Html_ScriptTypeSupported(DocumentTree *tree, const void *element);
// 1 for a script type the engine runs; with_media_prefix: the value is a
// media type ("text/javascript"), else a language name ("JavaScript1.2").
int Script_IsSupportedType(const char *text, int32_t length, int with_media_prefix);
