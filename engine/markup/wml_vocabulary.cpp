// wml_vocabulary.cpp: WML name tables, descriptor callbacks and document-type lookups.
#include "engine/markup/wml_vocabulary.h"

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "engine/core/wap_registration.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/xml_vocab.h"
#include "generated/wml_vocab.inc"

namespace {

// Ids double as row indexes into the generated tables, so a count mismatch would make names and
// ids drift apart. Only the counts are compared here; the order of the entries has to be kept by
// hand.
static_assert((int32_t)WML_ELEMENT_COUNT == (int32_t)WML_ELEMENT_ROWS, "element list and ids disagree");
static_assert((int32_t)WML_ATTRIBUTE_COUNT == (int32_t)WML_ATTRIBUTE_ROWS, "attribute list and ids disagree");

// Shared answer for "no such name", which lets the entry functions below return a usable row
// instead of null. Its id 0xFFFF is outside both the table and the made parts, so its name comes
// out as <UNKNOWN>.
const KeywordRow kDefaultRow = {0, 0, KEYWORD_NONE, 0xFFFF, 0};
const char kUnknown[] = "<UNKNOWN>";
// Names longer than this are in neither table (the longest is 15).
constexpr int32_t kLongestName = 16;

// Names of the parts the presentation makes itself, ids 39 to 45.
const char *const kMadeParts[] = {"tbody", "<caption>", "colgroup", "<CDSELCT>", "radiosel", "radioopt",
                                  "<text_node>"};

// Rows of the made-up parts, so that trees can name them (not in the tables).
const KeywordRow kMadeRows[] = {
    {0, 0, KEYWORD_NONE, WML_TBODY, 5},           {0, 0, KEYWORD_NONE, WML_CAPTION, 9},
    {0, 0, KEYWORD_NONE, WML_COLGROUP, 8},        {0, 0, KEYWORD_NONE, WML_CDATA_SECTION, 9},
    {0, 0, KEYWORD_NONE, WML_RADIO_SELECT, 8},    {0, 0, KEYWORD_NONE, WML_RADIO_OPTION, 8},
    {0, 0, KEYWORD_NONE, WML_TEXT_PART, 11},
};

// The length leaves out the terminating zero: the array is 10 bytes, the name 9.
NameText unknown_text() { return NameText{kUnknown, (int32_t)sizeof kUnknown - 1}; }

// Does no range check; callers must have tested the index against the table's row count first.
const KeywordRow *row_at(const void *rows, int32_t index)
{
    return (const KeywordRow *)((const char *)rows + (size_t)index * sizeof(KeywordRow));
}

const KeywordRow *find_element(const char *name, int32_t length)
{
    return KeywordTable_Find(&wml_element_table, wml_element_pool, wml_element_rows, wml_element_buckets, name,
                             length);
}

const KeywordRow *find_attribute(const char *name, int32_t length)
{
    return KeywordTable_Find(&wml_attribute_table, wml_attribute_pool, wml_attribute_rows,
                             wml_attribute_buckets, name, length);
}

// Every table name is lower case: a lookup without regard to case looks
// up the lower-cased text.
template <const KeywordRow *(*Find)(const char *, int32_t)>
const KeywordRow *find_folded(const char *name, int32_t length)
{
    // Keeps the copy inside the buffer: 16 characters just fill it, 17 return here. No terminator
    // is added, because the lookup takes the length.
    if (length <= 0 || length > kLongestName)
        return nullptr;
    char folded[kLongestName];
    for (int32_t i = 0; i < length; i++) {
        char c = name[i];
        // Folds A to Z only, independent of locale: 'C' (67) becomes 'c' (99). Other bytes pass
        // unchanged.
        folded[i] = c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
    }
    return Find(folded, length);
}

// A dynamic name's row by its Atom's text.
template <const KeywordRow *(*Find)(const char *, int32_t)>
const KeywordRow *find_atom(const void *name)
{
    if (!name)
        return nullptr;
    Atom atom = (Atom)name;
    // The lock is needed only while the atom's text is being read. The row found belongs to the
    // name table, not to the atom, so it can be returned after the unlock.
    Heap_Lock(atom);
    const KeywordRow *row = Find(Atom_Text(atom), Atom_Length(atom));
    Heap_Unlock(atom);
    return row;
}

// Gives the name's own text and returns 1, or returns 0 with `out` untouched when there is no
// name. Each successful call must be paired with release() on the same vocabulary and name.
int text_of(const VocabularyRecord *v, const void *const *name, NameText *out, NameText (*static_text)(int32_t))
{
    if (!*name)
        return 0;
    if (v->flags & VOCABULARY_DYNAMIC) {
        Atom atom = (Atom)*name;
        // Stays locked on return, since `out` points straight into the atom's text; release()
        // takes the lock off.
        Heap_Lock(atom);
        *out = NameText{Atom_Text(atom), Atom_Length(atom)};
        return 1;
    }
    *out = static_text(Wml_RowId((const KeywordRow *)*name));
    return 1;
}

// Mirrors the conditions in text_of, so it unlocks exactly where that locked. For static or null
// names it does nothing.
void release(const VocabularyRecord *v, const void *const *name)
{
    if ((v->flags & VOCABULARY_DYNAMIC) && *name)
        Heap_Unlock((Atom)*name);
}

// The WML attribute id of a name of vocabulary `av` (static WML rows, or a
// dynamic name by its text); -1 otherwise.
int32_t wml_attribute_id(const VocabularyRecord *av, const void *name)
{
    if (!av || !name)
        return -1;
    // Tested before the vocabulary index: a dynamic name spelled like a WML attribute gets that
    // attribute's id whatever vocabulary it belongs to.
    if (av->flags & VOCABULARY_DYNAMIC)
        return Wml_RowId(find_atom<find_attribute>(name));
    // Row ids are numbered per vocabulary, so a row of another static vocabulary must not be read
    // as a WML id.
    return av->index == WML_VOCABULARY ? Wml_RowId((const KeywordRow *)name) : -1;
}

// The row id of an attribute of the XML attribute vocabulary (base 0, id 1, lang 2).
int32_t xml_attribute_id(const VocabularyRecord *av, const void *name)
{
    // Dynamic names are turned away because they are atoms, and the cast below would read one as a
    // row.
    if (!av || !name || av->index != XML_VOCABULARY || (av->flags & VOCABULARY_DYNAMIC))
        return -1;
    return Wml_RowId((const KeywordRow *)name);
}

enum : int32_t { XML_BASE_ROW = 0, XML_ID_ROW = 1, XML_LANG_ROW = 2 };

}  // namespace

NameText Wml_ElementName(int32_t id)
{
    if (id >= 0 && id < WML_ELEMENT_ROWS) {
        const KeywordRow *row = row_at(wml_element_rows, id);
        return NameText{KeywordTable_Name(wml_element_pool, row), row->length};
    }
    // The made ids are contiguous, so the offset picks the name: 41 - 39 = 2 gives "colgroup".
    // kMadeParts and kMadeRows must both stay in id order.
    if (id >= WML_TBODY && id <= WML_TEXT_PART) {
        const char *name = kMadeParts[id - WML_TBODY];
        return NameText{name, Str_Length(name)};
    }
    return unknown_text();
}

NameText Wml_AttributeName(int32_t id)
{
    if (id >= 0 && id < WML_ATTRIBUTE_ROWS) {
        const KeywordRow *row = row_at(wml_attribute_rows, id);
        return NameText{KeywordTable_Name(wml_attribute_pool, row), row->length};
    }
    return unknown_text();
}

// Null for ids outside the table, the made parts included; those have rows only through
// Wml_MadeRow.
const KeywordRow *Wml_ElementRow(int32_t id)
{
    return id >= 0 && id < WML_ELEMENT_ROWS ? row_at(wml_element_rows, id) : nullptr;
}

const KeywordRow *Wml_AttributeRow(int32_t id)
{
    return id >= 0 && id < WML_ATTRIBUTE_ROWS ? row_at(wml_attribute_rows, id) : nullptr;
}

// The address is the same on each call, so a caller can recognise the default row by comparing
// pointers.
const KeywordRow *Wml_DefaultRow() { return &kDefaultRow; }

const KeywordRow *Wml_MadeRow(int32_t id)
{
    return id >= WML_TBODY && id <= WML_TEXT_PART ? &kMadeRows[id - WML_TBODY] : nullptr;
}

int Wml_RegisterVocabulary(NamespaceRegistry *registry)
{
    DocumentTypeRecord strict = {DOCTYPE_WML, WML_VOCABULARY, Wml_ElementLookup, Wml_AttributeLookup, nullptr,
                                 nullptr, Wml_IsWmlPublicId, nullptr};
    const DocumentTypeRecord *stored = NamespaceRegistry_Register(registry, &strict);
    VocabularyRecord *v = NamespaceRegistry_Vocabulary(registry, WML_VOCABULARY);
    if (!stored || !v)
        return 0;
    // Needs the strict type registered first, as the vocabulary keeps a pointer to it. That is the
    // pointer the registry returned, not the local record, which ends with this function.
    Wml_FillVocabulary(v, WML_VOCABULARY, VOCABULARY_STATIC, stored);
    // Shares the vocabulary index with the strict type but folds case, admits the extension names
    // and accepts every public id. The vocabulary's own type remains the strict one.
    DocumentTypeRecord any = {DOCTYPE_WML_ANY, WML_VOCABULARY, Wml_ElementLookupExtended,
                              Wml_AttributeLookupExtended, nullptr, nullptr, [](const char *, int32_t) { return 1; },
                              nullptr};
    return NamespaceRegistry_Register(registry, &any) != nullptr;
}

// Resolves a name to a row and never returns null. A static name already is its row; a dynamic one
// is looked up by its text. The text in `out` comes from the static names, so nothing needs
// releasing, but a dynamic name unknown to WML reads <UNKNOWN> instead of its own spelling.
const KeywordRow *Wml_QNameElementEntry(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    const KeywordRow *row = nullptr;
    if (*name)
        row = (v->flags & VOCABULARY_DYNAMIC) ? find_atom<find_element>(*name) : (const KeywordRow *)*name;
    if (!row)
        row = &kDefaultRow;
    if (out)
        *out = Wml_ElementName(Wml_RowId(row));
    return row;
}

const KeywordRow *Wml_QNameAttributeEntry(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    const KeywordRow *row = nullptr;
    if (*name)
        row = (v->flags & VOCABULARY_DYNAMIC) ? find_atom<find_attribute>(*name) : (const KeywordRow *)*name;
    if (!row)
        row = &kDefaultRow;
    if (out)
        *out = Wml_AttributeName(Wml_RowId(row));
    return row;
}

// Unlike Wml_QNameElementEntry, this keeps a dynamic name's real spelling, at the price of a lock
// the caller must release.
int Wml_ElementNameText(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    return text_of(v, name, out, Wml_ElementName);
}

int Wml_AttributeNameText(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    return text_of(v, name, out, Wml_AttributeName);
}

// Tries the WML ids first, then the XML ones. A static xml:id yields -1 from the first lookup and
// row 1 from the second, so it gets the same class as WML's id.
uint32_t Wml_AttributeClass(const VocabularyRecord *, const void *const *, const VocabularyRecord *av,
                            const void *const *attribute, uint32_t *secondary)
{
    *secondary = 0;
    switch (wml_attribute_id(av, *attribute)) {
    case WML_AT_CLASS: return WML_CLASS_CLASS;
    case WML_AT_ID: return WML_CLASS_ID;
    case WML_AT_TITLE: return WML_CLASS_TITLE;
    case WML_AT_XML_LANG: return WML_CLASS_LANG;
    default: break;
    }
    switch (xml_attribute_id(av, *attribute)) {
    case XML_BASE_ROW: return WML_CLASS_BASE;
    case XML_ID_ROW: return WML_CLASS_ID;
    case XML_LANG_ROW: return WML_CLASS_LANG;
    default: return 0;
    }
}

// The language attribute is reached by two routes, as a WML attribute and as the XML vocabulary's
// lang, and both must give the same flag.
uint32_t Wml_AttributeFlags(const VocabularyRecord *, const void *const *, const VocabularyRecord *av,
                            const void *const *attribute, const char *, int32_t)
{
    switch (wml_attribute_id(av, *attribute)) {
    case WML_AT_ACCEPT_CHARSET:
    case WML_AT_ENCTYPE:
    case WML_AT_HTTP_EQUIV:
    case WML_AT_XML_LANG:
    case WML_AT_REL:
    case WML_AT_COLOR:
    case WML_AT_BGCOLOR: return WML_VALUE_NOCASE;
    default: break;
    }
    return xml_attribute_id(av, *attribute) == XML_LANG_ROW ? WML_VALUE_NOCASE : 0;
}

// Initialised by position, so the order must follow VocabularyRecord's fields. The same release
// serves elements and attributes because text_of locks both alike.
void Wml_FillVocabulary(VocabularyRecord *v, int32_t index, uint32_t flags, const DocumentTypeRecord *type)
{
    *v = VocabularyRecord{index,
                          flags,
                          Wml_QNameElementEntry,
                          Wml_ElementNameText,
                          release,
                          Wml_QNameAttributeEntry,
                          Wml_AttributeNameText,
                          release,
                          Wml_AttributeClass,
                          Wml_AttributeFlags,
                          type};
}

// A null name means lookup by number. The font element is in the table but hidden from this
// document type by either route; Wml_ElementLookupExtended lets it through.
const KeywordRow *Wml_ElementLookup(const char *name, int32_t length, int32_t number)
{
    const KeywordRow *row = name ? find_element(name, length) : Wml_ElementRow(number);
    return Wml_RowId(row) == WML_FONT ? nullptr : row;
}

const KeywordRow *Wml_AttributeLookup(const char *name, int32_t length, int32_t number)
{
    const KeywordRow *row = name ? find_attribute(name, length) : Wml_AttributeRow(number);
    // Cuts off WML_AT_COLOR and everything after it, so extension attributes must stay at the end
    // of the list and strict ones be added before them. A null row stays null on either branch.
    return Wml_RowId(row) >= WML_AT_COLOR ? nullptr : row;
}

// Only names are folded: "CARD" finds card here, but not in the strict lookup.
const KeywordRow *Wml_ElementLookupExtended(const char *name, int32_t length, int32_t number)
{
    return name ? find_folded<find_element>(name, length) : Wml_ElementRow(number);
}

const KeywordRow *Wml_AttributeLookupExtended(const char *name, int32_t length, int32_t number)
{
    return name ? find_folded<find_attribute>(name, length) : Wml_AttributeRow(number);
}

int Wml_IsWmlPublicId(const char *text, int32_t length)
{
    static const char *const kIds[] = {
        "-//WAPFORUM//DTD WML 1.3//EN",
        "-//WAPFORUM//DTD WML 1.2//EN",
        "-//WAPFORUM//DTD WML 1.1//EN",
        "-//WAPFORUM//DTD WML 1.0//EN",
    };
    if (!text || length <= 0)
        return 0;
    for (const char *id : kIds)
        if (Str_Equal(text, length, id, Str_Length(id)))
            return 1;
    return 0;
}

// Accepts any node, or null: whatever is not an element of the WML vocabulary gets the default
// row, so the result can be read unchecked.
const KeywordRow *Wml_NodeEntry(const void *node)
{
    if (!node || Node_Type(node) != NODE_ELEMENT)
        return &kDefaultRow;
    // The cast holds only because the node type was tested above.
    const QName *name = &((const ElementNode *)node)->name;
    const VocabularyRecord *v = name->vocabulary;
    if (!v || v->index != WML_VOCABULARY || !v->element_entry)
        return &kDefaultRow;
    return v->element_entry(v, &name->name, nullptr);
}

// Hands out the same lookups that Wml_RegisterVocabulary puts in its two document types, so names
// resolve alike by either path.
void Wml_SetVocabularyHooks(EngineWmlHooksRecord *hooks)
{
    hooks->fill_vocabulary = Wml_FillVocabulary;
    hooks->element_lookup = Wml_ElementLookup;
    hooks->attribute_lookup = Wml_AttributeLookup;
    hooks->any_element_lookup = Wml_ElementLookupExtended;
    hooks->any_attribute_lookup = Wml_AttributeLookupExtended;
}
