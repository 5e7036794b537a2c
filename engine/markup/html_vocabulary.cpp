// html_vocabulary.cpp: lookups over the HTML tables and the callbacks of the HTML descriptors.
//
// Descriptors 0 (HTML, caseless) and 1 (XHTML, exact) name elements and
// attributes by rows of the generated tables; names outside the tables are
// dynamic names (Atoms) of descriptor -1 and are looked up by text when
// their row is asked for.
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/foreign_names.h"
#include "engine/markup/names.h"
#include "engine/markup/scanner.h"
#include "engine/markup/web_archive.h"
#include "engine/markup/xml_document.h"
#include "engine/markup/xml_sniff.h"
#include "engine/markup/xml_vocab.h"

// Stands in for a missing row, so lookups in this file can return a row pointer that is never
// null. Its id 0xFFFF lies outside both the table and the internal range, which makes the name
// functions answer with kUnknownText. The closing 9 is the length of that text.
static const HtmlElementRow kUnknownElement = {{0, 0, KEYWORD_NONE, 0xFFFF, 9}, HTML_CLASS_UNKNOWN, 0,
                                               DOM_HTMLELEMENT};
static const KeywordRow kUnknownAttribute = {0, 0, KEYWORD_NONE, 0xFFFF, 9};
static const char kUnknownText[] = ">UNKNOWN<";

// The internal elements 107..111 and attribute 148: rows outside the tables.
struct InternalName {
    // Matched against a row's id by Html_ElementNameText; the array is searched, so its order is
    // free, unlike that of kInternalElementRows.
    int32_t id;
    const char *text;
};
static const InternalName kInternalElements[] = {
    {HTML_EL_REMOVED, ">REMOVED<"}, {HTML_EL_IGNORED, ">IGNORED<"},
    {HTML_EL_VIEWER_ROOT, "ViewerRoot"}, {HTML_EL_VIEWER_SYSTEM, "ViewerSystem"},
    {HTML_EL_VIEWER_USER, "ViewerUser"},
};
// Indexed by id minus HTML_EL_REMOVED, so the rows must stay in id order without gaps: id 109
// takes row 2, the ViewerRoot one. The last number of each key is the length of the matching text
// in kInternalElements and must change with it.
static const HtmlElementRow kInternalElementRows[] = {
    {{0, 0, KEYWORD_NONE, HTML_EL_REMOVED, 9}, 0, 0, DOM_HTMLELEMENT},
    {{0, 0, KEYWORD_NONE, HTML_EL_IGNORED, 9}, 0, 0, DOM_HTMLELEMENT},
    {{0, 0, KEYWORD_NONE, HTML_EL_VIEWER_ROOT, 10}, 0, 0, DOM_HTMLELEMENT},
    {{0, 0, KEYWORD_NONE, HTML_EL_VIEWER_SYSTEM, 12}, 0, 0, DOM_HTMLELEMENT},
    {{0, 0, KEYWORD_NONE, HTML_EL_VIEWER_USER, 10}, 0, 0, DOM_HTMLELEMENT},
};
// The 13 is the length of kContentIndexText.
static const KeywordRow kContentIndexRow = {0, 0, KEYWORD_NONE, HTML_AT_CONTENT_INDEX, 13};
static const char kContentIndexText[] = "VwrContentIdx";

// ---- Rows --------------------------------------------------------------------------

const HtmlElementRow *Html_ElementRow(int32_t id)
{
    if (id >= 0 && id < HTML_ELEMENT_COUNT)
        return &html_element_rows[id];
    if (id >= HTML_EL_REMOVED && id <= HTML_EL_VIEWER_USER)
        return &kInternalElementRows[id - HTML_EL_REMOVED];
    return &kUnknownElement;
}

const KeywordRow *Html_AttributeRow(int32_t id)
{
    if (id >= 0 && id < HTML_ATTRIBUTE_COUNT)
        return &html_attribute_rows[id];
    return id == HTML_AT_CONTENT_INDEX ? &kContentIndexRow : &kUnknownAttribute;
}

// Returns null when the name is not in the table; Html_LookupElement and element_row turn that
// into the unknown row. The cast holds because the KeywordRow key is the first member of
// HtmlElementRow.
const HtmlElementRow *Html_FindElement(const char *name, int32_t length)
{
    return (const HtmlElementRow *)KeywordTable_FindNoCase(&html_element_table, html_element_pool,
                                                           html_element_rows, html_element_buckets,
                                                           name, length);
}

const KeywordRow *Html_FindAttribute(const char *name, int32_t length)
{
    return KeywordTable_FindNoCase(&html_attribute_table, html_attribute_pool, html_attribute_rows,
                                   html_attribute_buckets, name, length);
}

// Unlike element and attribute names, entity names are matched by case, since Aacute and aacute
// stand for different characters.
const HtmlEntityRow *Html_FindEntity(const char *name, int32_t length)
{
    return (const HtmlEntityRow *)KeywordTable_Find(&html_entity_table, html_entity_pool,
                                                    html_entity_rows, html_entity_buckets, name,
                                                    length);
}

void Html_ElementNameText(const KeywordRow *row, NameText *out)
{
    // The text is found through the row's id, not through the row passed in, because internal and
    // unknown rows have no text in the pool. Any row with a valid id will therefore do.
    int32_t id = Html_RowId(row);
    if (id >= 0 && id < HTML_ELEMENT_COUNT) {
        const KeywordRow *own = &html_element_rows[id].key;
        *out = NameText{KeywordTable_Name(html_element_pool, own), own->length};
        return;
    }
    for (const InternalName &n : kInternalElements)
        if (n.id == id) {
            *out = NameText{n.text, Str_Length(n.text)};
            return;
        }
    *out = NameText{kUnknownText, (int32_t)sizeof kUnknownText - 1};
}

void Html_AttributeNameText(const KeywordRow *row, NameText *out)
{
    // Same scheme as for elements, but with a single internal row there is no list to search.
    int32_t id = Html_RowId(row);
    if (id >= 0 && id < HTML_ATTRIBUTE_COUNT) {
        const KeywordRow *own = &html_attribute_rows[id];
        *out = NameText{KeywordTable_Name(html_attribute_pool, own), own->length};
    } else if (id == HTML_AT_CONTENT_INDEX) {
        *out = NameText{kContentIndexText, (int32_t)sizeof kContentIndexText - 1};
    } else {
        *out = NameText{kUnknownText, (int32_t)sizeof kUnknownText - 1};
    }
}

// A non-null name decides alone and number is ignored; number counts only when name is null. A
// miss either way gives the unknown key, so callers need no null test.
const KeywordRow *Html_LookupElement(const char *name, int32_t length, int32_t number)
{
    const HtmlElementRow *row = name ? Html_FindElement(name, length) : Html_ElementRow(number);
    return row ? &row->key : &kUnknownElement.key;
}

const KeywordRow *Html_LookupAttribute(const char *name, int32_t length, int32_t number)
{
    const KeywordRow *row = name ? Html_FindAttribute(name, length) : Html_AttributeRow(number);
    return row ? row : &kUnknownAttribute;
}

// ---- Descriptor callbacks ----------------------------------------------------------------

static int is_html_index(const VocabularyRecord *v)
{
    return v && (v->index == HTML_VOCABULARY || v->index == XHTML_VOCABULARY);
}

// A dynamic name's row, looked up by its Atom's text; null when none.
template <typename Find>
static auto find_by_atom(const void *name, Find find)
{
    // For a dynamic name the name slot holds an Atom, not a row pointer. The text is used only
    // between lock and unlock, while the row found lies in a static table and stays valid
    // afterwards.
    Atom atom = (Atom)name;
    Heap_Lock(atom);
    auto row = find(Atom_Text(atom), Atom_Length(atom));
    Heap_Unlock(atom);
    return row;
}

// On a return of 1 the Atom is still locked, because out points into its text; the caller must
// finish with Html_NameUnlock before dropping that text. On 0 nothing is locked and out is left
// untouched.
static int dynamic_text(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    if (!(v->flags & VOCABULARY_DYNAMIC) || !*name)
        return 0;
    Atom atom = (Atom)*name;
    Heap_Lock(atom);
    *out = NameText{Atom_Text(atom), Atom_Length(atom)};
    return 1;
}

// Tests the same two conditions as dynamic_text, so it undoes exactly the locks taken there. For
// static or null names it does nothing, and callers can pair it with a lock call without asking
// which kind of name they have.
void Html_NameUnlock(const VocabularyRecord *v, const void *const *name)
{
    if ((v->flags & VOCABULARY_DYNAMIC) && *name)
        Heap_Unlock((Atom)*name);
}

static const HtmlElementRow *element_row(const VocabularyRecord *v, const void *name)
{
    const HtmlElementRow *row = nullptr;
    if (!v || !name)
        return &kUnknownElement;
    // The flag must be tested before the pointer is used: reading an Atom as a row would give
    // garbage. A static name is taken as a row only under the HTML and XHTML indexes, since other
    // vocabularies need not point at HtmlElementRow.
    if (v->flags & VOCABULARY_DYNAMIC)
        row = find_by_atom(name, Html_FindElement);
    else if ((v->flags & VOCABULARY_STATIC) && is_html_index(v))
        row = (const HtmlElementRow *)name;
    return row ? row : &kUnknownElement;
}

// The attribute twin of element_row, with the same order of tests and the same promise of a
// non-null result.
static const KeywordRow *attribute_row(const VocabularyRecord *v, const void *name)
{
    const KeywordRow *row = nullptr;
    if (!v || !name)
        return &kUnknownAttribute;
    if (v->flags & VOCABULARY_DYNAMIC)
        row = find_by_atom(name, Html_FindAttribute);
    else if ((v->flags & VOCABULARY_STATIC) && is_html_index(v))
        row = (const KeywordRow *)name;
    return row ? row : &kUnknownAttribute;
}

// The name slot pointer itself must be valid, though the name in it may be null. The text in out
// comes from the row, so a dynamic name outside the tables yields the unknown text here;
// Html_ElementNameLock gives its real spelling.
const KeywordRow *Html_QNameElementEntry(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    const HtmlElementRow *row = element_row(v, *name);
    if (out)
        Html_ElementNameText(&row->key, out);
    return &row->key;
}

int Html_ElementNameLock(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    if (v->flags & VOCABULARY_DYNAMIC)
        return dynamic_text(v, name, out);
    if (!*name)
        return 0;
    // Static names need no lock, as their text lives in constant tables. The cast relies on key
    // being the first member of the element row.
    Html_ElementNameText((const KeywordRow *)*name, out);
    return 1;
}

const KeywordRow *Html_QNameAttributeEntry(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    const KeywordRow *row = attribute_row(v, *name);
    if (out)
        Html_AttributeNameText(row, out);
    return row;
}

int Html_AttributeNameLock(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    // A dynamic name leaves here locked, a static one does not; Html_NameUnlock handles both.
    if (v->flags & VOCABULARY_DYNAMIC)
        return dynamic_text(v, name, out);
    if (!*name)
        return 0;
    Html_AttributeNameText((const KeywordRow *)*name, out);
    return 1;
}

uint32_t Html_AttributeClass(const VocabularyRecord *ev, const void *const *element,
                             const VocabularyRecord *av, const void *const *attribute,
                             uint32_t *secondary)
{
    *secondary = 0;
    // Both names go through their row functions, so a dynamic name whose text is in the tables is
    // classed like the static one. An id attribute on an input element returns ATTR_CLASS_ID with
    // secondary 3, on a div with secondary 1; a name attribute sets secondary to 1 only on an a
    // element.
    int32_t id = Html_RowId(attribute_row(av, *attribute));
    int32_t element_id = Html_RowId(&element_row(ev, *element)->key);
    switch (id) {
    case HTML_AT_ID:
        *secondary = (element_id == HTML_EL_BUTTON || element_id == HTML_EL_INPUT ||
                      element_id == HTML_EL_SELECT || element_id == HTML_EL_TEXTAREA) ? 3 : 1;
        return ATTR_CLASS_ID;
    case HTML_AT_NAME:
        *secondary = element_id == HTML_EL_A ? 1 : 0;
        return ATTR_CLASS_NAME;
    case HTML_AT_CLASS: return ATTR_CLASS_CLASS;
    case HTML_AT_STYLE: return ATTR_CLASS_STYLE;
    case HTML_AT_LANG: return ATTR_CLASS_LANG;
    case HTML_AT_TITLE: return ATTR_CLASS_TITLE;
    default: return 0;
    }
}

uint32_t Html_AttributeFlags(const VocabularyRecord *ev, const void *const *element,
                             const VocabularyRecord *av, const void *const *attribute,
                             const char *, int32_t length)
{
    int32_t id = Html_RowId(attribute_row(av, *attribute));
    // The flags array runs parallel to the attribute table, so internal and unknown ids must be
    // turned away before it is indexed.
    if (id < 0 || id >= HTML_ATTRIBUTE_COUNT)
        return 0;
    // Only the length of the value is checked, not its letter: any one-character type on an li or
    // ol gives 0, while the same value on an input keeps the table's flags.
    if (id == HTML_AT_TYPE && length == 1) {   // list numbering: "a" and "A" differ
        int32_t e = Html_RowId(&element_row(ev, *element)->key);
        if (e == HTML_EL_DIR || e == HTML_EL_LI || e == HTML_EL_MENU || e == HTML_EL_OL || e == HTML_EL_UL)
            return 0;
    }
    return html_attribute_flags[id];
}

// The entry slots of the unknown vocabulary.
static const KeywordRow *unknown_element_entry(const VocabularyRecord *, const void *const *, NameText *out)
{
    if (out)
        *out = NameText{kUnknownText, (int32_t)sizeof kUnknownText - 1};
    return &kUnknownElement.key;
}

static const KeywordRow *unknown_attribute_entry(const VocabularyRecord *, const void *const *, NameText *out)
{
    if (out)
        *out = NameText{kUnknownText, (int32_t)sizeof kUnknownText - 1};
    return &kUnknownAttribute;
}

static uint32_t no_class(const VocabularyRecord *, const void *const *, const VocabularyRecord *,
                         const void *const *, uint32_t *secondary)
{
    *secondary = 0;
    return 0;
}

static uint32_t no_flags(const VocabularyRecord *, const void *const *, const VocabularyRecord *,
                         const void *const *, const char *, int32_t)
{
    return 0;
}

void Html_FillVocabulary(VocabularyRecord *v, int32_t index, uint32_t flags,
                         const DocumentTypeRecord *type)
{
    *v = VocabularyRecord{index, flags, Html_QNameElementEntry, Html_ElementNameLock, Html_NameUnlock,
                          Html_QNameAttributeEntry, Html_AttributeNameLock, Html_NameUnlock,
                          Html_AttributeClass, Html_AttributeFlags, type};
}

// The entry slots always report the unknown row, but the lock slots use dynamic_text, so a dynamic
// name can still be read by its own text. A static name under this record has no text and its lock
// returns 0.
void Vocabulary_FillUnknown(VocabularyRecord *v, int32_t index, uint32_t flags,
                            const DocumentTypeRecord *type)
{
    *v = VocabularyRecord{index, flags, unknown_element_entry, dynamic_text, Html_NameUnlock,
                          unknown_attribute_entry, dynamic_text, Html_NameUnlock, no_class,
                          no_flags, type};
}

static int init_tables(EngineContext *ctx) { return Markup_InitTables(&ctx->markup); }
static void term_tables(EngineContext *ctx) { Markup_FreeTables(&ctx->markup); }

// Code that goes through EngineMarkupHooks or PageStore_ArchiveFormat reaches these functions only
// after this has run. The record is filled by position, so the order here must follow its
// declaration. The table functions are merely stored, not called.
void Markup_Install()
{
    EngineMarkupHooks = EngineMarkupHooksRecord{init_tables, term_tables, Vocabulary_FillUnknown,
                                                Html_FillVocabulary, Html_LookupElement,
                                                Html_LookupAttribute, Markup_InitBuilders,
                                                Markup_TermBuilders, Markup_HolderPool,
                                                XmlVocab_FillVocabulary, XmlVocab_Lookup,
                                                Xml_SniffMediaType, Xml_SniffMetaCharset,
                                                Xml_InitEngineContext, Xml_TermEngineContext};
    PageDoc_Install();
    PageStore_ArchiveFormat = PageStoreArchiveFormat{WebArchive_Write, WebArchive_Read};
}

// ---- Nodes and attributes ---------------------------------------------------------------

// Whether an element is SVG's or MathML's: its name is no HTML element's
// even where the text is the same (title, a, script, style, font).
static int svg_or_math(const ElementNode *e)
{
    // An element without a namespace counts as neither, which leaves it open to the HTML lookup.
    if (!e->ns || !e->ns->uri)
        return 0;
    int32_t space = Foreign_SpaceOf(Atom_Text(e->ns->uri), Atom_Length(e->ns->uri));
    return space == FOREIGN_SVG || space == FOREIGN_MATHML;
}

const HtmlElementRow *Node_ElementEntry(const void *node, NameText *out)
{
    const HtmlElementRow *row = &kUnknownElement;
    if (node && Node_Type(node) == NODE_ELEMENT) {
        const ElementNode *e = (const ElementNode *)node;
        int32_t index = QName_Index(&e->name);
        // Without the namespace test, an SVG title held as a dynamic name would be found by its
        // text and get the row of HTML's title. Nodes that fail any test, null and non-elements
        // among them, keep the unknown row.
        if ((index == HTML_VOCABULARY || index == VOCABULARY_UNKNOWN) && !svg_or_math(e))
            row = element_row(e->name.vocabulary, e->name.name);
    }
    if (out)
        Html_ElementNameText(&row->key, out);
    return row;
}

const KeywordRow *Node_AttributeEntry(const AttributeRecord *record)
{
    int32_t index = QName_Index(&record->name);
    if (index == HTML_VOCABULARY || index == VOCABULARY_UNKNOWN)
        return attribute_row(record->name.vocabulary, record->name.name);
    return &kUnknownAttribute;
}

// Returns -1 when the attribute is no event attribute or does not count on this element. The table
// is indexed by distance from onblur, so its 21 entries must keep the order of the attribute ids:
// onunload, 96 - 76 = 20, gives the last entry, 13.
int32_t Html_EventOfAttribute(const KeywordRow *element, const KeywordRow *attribute)
{
    // Page-event codes of onblur (76) .. onunload (96); 0 marks onabort's place.
    static const int8_t kEvents[] = {
        21, 17, 3, 11, 4, 15, 20, 27, 26, 28, 12,   // onblur .. onload
        5, 8, 9, 7, 6, 10,                          // onmousedown .. onmousewheel
        19, 16, 18, 13,                             // onreset onselect onsubmit onunload
    };
    int32_t id = Html_RowId(attribute);
    if (id < HTML_AT_ONBLUR || id > HTML_AT_ONUNLOAD)
        return -1;
    int32_t e = Html_RowId(element);
    // These events are tied to one element: reset and submit to form, unload to body. The other
    // attributes in the range are accepted on any element.
    if ((id == HTML_AT_ONRESET || id == HTML_AT_ONSUBMIT) && e != HTML_EL_FORM)
        return -1;
    if (id == HTML_AT_ONUNLOAD && e != HTML_EL_BODY)
        return -1;
    return kEvents[id - HTML_AT_ONBLUR];
}

int Script_IsSupportedType(const char *text, int32_t length, int with_media_prefix)
{
    if (!text || length < 0)
        return 0;
    // Strips the media prefix so that bare language names remain: text/x-javascript loses five
    // characters, then two, and is judged as javascript. After application/ the x- is required,
    // after text/ it is optional.
    if (with_media_prefix) {
        if (Str_StartsWithNoCase(text, length, "text/", 5)) {
            text += 5, length -= 5;
            if (Str_StartsWithNoCase(text, length, "x-", 2))
                text += 2, length -= 2;
        } else if (Str_StartsWithNoCase(text, length, "application/x-", 14)) {
            text += 14, length -= 14;
        } else {
            return 0;
        }
    }
    // Only javascript is matched as a prefix, which lets javascript1.5 or a trailing parameter
    // through; the other names must match in full.
    return Str_StartsWithNoCase(text, length, "javascript", 10) ||
           Str_EqualNoCase(text, length, "jscript", 7) ||
           Str_EqualNoCase(text, length, "ecmascript", 10) ||
           Str_EqualNoCase(text, length, "livescript", 10);
}

// The value of attribute id on the element, judged by the script-type rule.
static int judge_attribute(DocumentTree *tree, const void *element, int32_t id, int with_prefix,
                           int *answer)
{
    // Returns 0, leaving answer alone, when the attribute is absent or empty, so the caller can
    // try the next one. The value is an offset into the document text, and the pointer built from
    // it is used only while that text is locked.
    int32_t offset, length;
    if (!Attr_FindOnElement(tree, element, nullptr, id, HTML_VOCABULARY, &offset, &length) ||
        offset < 0 || length <= 0)
        return 0;
    const char *base = Document_LockText(tree);
    *answer = Script_IsSupportedType(base + offset, length, with_prefix);
    Document_UnlockText(tree);
    return 1;
}

// The type attribute outranks language: with type text/vbscript and language javascript the answer
// is 0. An empty type counts as absent and lets language decide, and an element with neither is
// supported.
int Html_ScriptTypeSupported(DocumentTree *tree, const void *element)
{
    int answer = 1;
    if (judge_attribute(tree, element, HTML_AT_TYPE, 1, &answer))
        return answer;
    // Language holds a bare name, so no prefix is stripped here; a value of text/javascript would
    // be refused.
    if (judge_attribute(tree, element, HTML_AT_LANGUAGE, 0, &answer))
        return answer;
    return 1;
}
