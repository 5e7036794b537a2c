// xml_vocab.cpp: name tables, descriptor callbacks and document-type lookups of descriptors 2 to 10.
#include "engine/markup/xml_vocab.h"

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "generated/xml_vocab.inc"

namespace {

// Resolves element and attribute names of the XML, RDF, RSS, Atom and related vocabularies against
// generated tables. XmlVocab_FillVocabulary installs callbacks that choose their table by the
// record's index, and XmlVocab_Lookup returns a search function for a document type. A name is
// held as a pointer to its table row, or as an Atom when the record carries VOCABULARY_DYNAMIC,
// and most callbacks branch on that flag. Text taken from an Atom keeps it locked until the
// release callback runs.
const KeywordRow kUnknownElement = {0, 0, KEYWORD_NONE, 0xFFFF, 9};
const KeywordRow kUnknownAttribute = {0, 0, KEYWORD_NONE, 0xFFFF, 9};
const char kUnknownText[] = "<UNKNOWN>";

// One generated table.
struct NameTable {
    const KeywordTable *table;
    const char *pool;
    // Untyped because row sizes differ: the RSS tables hold RssNameRow entries. The step between
    // rows comes from table->row_size.
    const void *rows;
    const uint16_t *buckets;
    int32_t count;
};

// The prefix rdf_name, for instance, yields rdf_name_table, rdf_name_pool, rdf_name_rows and
// rdf_name_buckets. The order must match the members of NameTable.
#define NAME_TABLE(prefix, count) {&prefix##_table, prefix##_pool, prefix##_rows, prefix##_buckets, count}
const NameTable kXmlAttributes = NAME_TABLE(xml_attribute, XML_ATTRIBUTE_COUNT);
const NameTable kRdf = NAME_TABLE(rdf_name, RDF_NAME_COUNT);
const NameTable kDublinCore = NAME_TABLE(dublin_core, DUBLIN_CORE_COUNT);
const NameTable kSyndication = NAME_TABLE(syndication, SYNDICATION_COUNT);
const NameTable kContent = NAME_TABLE(content_module, CONTENT_MODULE_COUNT);
const NameTable kAtomElements = NAME_TABLE(atom_element, ATOM_ELEMENT_COUNT);
const NameTable kAtomAttributes = NAME_TABLE(atom_attribute, ATOM_ATTRIBUTE_COUNT);
const NameTable kRssElements = NAME_TABLE(rss_element, RSS_ELEMENT_COUNT);
const NameTable kRssAttributes = NAME_TABLE(rss_attribute, RSS_ATTRIBUTE_COUNT);
const NameTable kFeedKinds = NAME_TABLE(feed_kind, FEED_KIND_COUNT);
#undef NAME_TABLE

// Row ids the classes and value flags name.
enum : int32_t {
    // These are positions in the generated tables and must follow any reordering there. Values
    // repeat across tables, so an id means something only together with its table.
    XML_AT_BASE = 0, XML_AT_ID = 1, XML_AT_LANG = 2, RDF_ID = 3, ATOM_AT_REL = 5, ATOM_AT_TYPE = 9,
    ATOM_AT_TITLE = 10, RSS_AT_TYPE = 7,
};

// The cast makes a stored 0xFFFF read as -1, which the range test in row_of_id refuses for tables
// indexed by id.
inline int32_t row_id(const KeywordRow *row) { return (int16_t)row->id; }

const KeywordRow *row_at(const NameTable &t, int32_t index)
{
    // Steps in bytes, since KeywordRow may be smaller than the real row: with a row size of 12,
    // index 3 lies 36 bytes in. The index is not checked here.
    return (const KeywordRow *)((const char *)t.rows + (size_t)index * t.table->row_size);
}

// The row of an id: rows are in id order except the feed kinds'.
const KeywordRow *row_of_id(const NameTable &t, int32_t id)
{
    // The table is recognised by its address, so it must be passed by reference and never as a
    // copy. Feed kinds need the search below because their ids are not positions.
    if (&t != &kFeedKinds)
        return id >= 0 && id < t.count ? row_at(t, id) : nullptr;
    for (int32_t i = 0; i < t.count; i++)
        if (row_id(row_at(t, i)) == id)
            return row_at(t, i);
    return nullptr;
}

const KeywordRow *find(const NameTable &t, const char *name, int32_t length)
{
    return KeywordTable_Find(t.table, t.pool, t.rows, t.buckets, name, length);
}

// A dynamic name's row in the table, looked up by its Atom's text; null none.
const KeywordRow *find_atom(const NameTable &t, const void *name)
{
    if (!name)
        return nullptr;
    Atom atom = (Atom)name;
    // The lock is needed only while the text is compared. The row found belongs to the static
    // table and stays valid after the unlock.
    Heap_Lock(atom);
    const KeywordRow *row = find(t, Atom_Text(atom), Atom_Length(atom));
    Heap_Unlock(atom);
    return row;
}

// ---- Which tables a descriptor names by -----------------------------------------------

const NameTable *element_table(int32_t index)
{
    // A null table means that the vocabulary has no element names of its own; the callbacks below
    // accept that.
    switch (index) {
    case FEED_VIEW_VOCABULARY: return &kFeedKinds;
    case RDF_VOCABULARY: return &kRdf;
    case RSS_VOCABULARY: return &kRssElements;
    case DUBLIN_CORE_VOCABULARY: return &kDublinCore;
    case SYNDICATION_VOCABULARY: return &kSyndication;
    case CONTENT_VOCABULARY: return &kContent;
    case ATOM_VOCABULARY: return &kAtomElements;
    default: return nullptr;
    }
}

const NameTable *attribute_table(int32_t index)
{
    // RDF uses one table for elements and attributes, while RSS and Atom have separate ones.
    switch (index) {
    case XML_VOCABULARY: return &kXmlAttributes;
    case RDF_VOCABULARY: return &kRdf;
    case RSS_VOCABULARY: return &kRssAttributes;
    case ATOM_VOCABULARY: return &kAtomAttributes;
    default: return nullptr;
    }
}

// The text of a row of the table: its name, or "<UNKNOWN>" outside the table.
NameText row_text(const NameTable *t, const KeywordRow *row)
{
    int32_t id = row_id(row);
    // The row is accepted only if its id leads back to the same address. The shared unknown rows
    // belong to no table, fail this test and get the placeholder text.
    if (t && row_of_id(*t, id) == row)
        return NameText{KeywordTable_Name(t->pool, row), row->length};
    return NameText{kUnknownText, (int32_t)sizeof kUnknownText - 1};
}

// Slots 2 and 5: the name's row in the table (null table: always unknown).
const KeywordRow *entry(const VocabularyRecord *v, const NameTable *t, const KeywordRow *unknown,
                        const void *const *name, NameText *out)
{
    // The result is never null: a missing table, a null name and a failed search all end at the
    // unknown row.
    const KeywordRow *row = nullptr;
    if (t && *name)
        row = (v->flags & VOCABULARY_DYNAMIC) ? find_atom(*t, *name) : (const KeywordRow *)*name;
    if (!row)
        row = unknown;
    if (out)
        *out = row_text(t, row);
    return row;
}

// Slots 3 and 6: a dynamic name's Atom text (locked until the release
// slot); a static name's row text unless only dynamic names have text.
int text(const VocabularyRecord *v, const NameTable *t, int dynamic_only, const void *const *name,
         NameText *out)
{
    if (!*name)
        return 0;
    if (v->flags & VOCABULARY_DYNAMIC) {
        Atom atom = (Atom)*name;
        // The lock outlives this call because *out points into the Atom. A caller that got 1 for a
        // dynamic name must call release once it is done with the text.
        Heap_Lock(atom);
        *out = NameText{Atom_Text(atom), Atom_Length(atom)};
        return 1;
    }
    // Answers 0 without touching *out, so the caller must check the result before using the text.
    if (dynamic_only)
        return 0;
    *out = row_text(t, (const KeywordRow *)*name);
    return 1;
}

const KeywordRow *element_entry(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    return entry(v, element_table(v->index), &kUnknownElement, name, out);
}

const KeywordRow *attribute_entry(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    return entry(v, attribute_table(v->index), &kUnknownAttribute, name, out);
}

int element_text(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    const NameTable *t = element_table(v->index);
    // Without an element table a static name has no row to read, so only dynamic names have text.
    return text(v, t, t == nullptr, name, out);
}

int attribute_text(const VocabularyRecord *v, const void *const *name, NameText *out)
{
    // Here only the XMLNS vocabulary refuses static names. Other vocabularies without an attribute
    // table answer with the placeholder text.
    return text(v, attribute_table(v->index), v->index == XMLNS_VOCABULARY, name, out);
}

void release(const VocabularyRecord *v, const void *const *name)
{
    // Mirrors the cases in which text takes a lock; static and null names hold none.
    if ((v->flags & VOCABULARY_DYNAMIC) && *name)
        Heap_Unlock((Atom)*name);
}

// ---- Classes and value flags ---------------------------------------------------------------

// The row id of an attribute in vocabulary `index`'s attribute table: a
// static name of that vocabulary by its row, a dynamic name (when taken)
// by its text; -1 otherwise.
int32_t attribute_id(const VocabularyRecord *av, const void *name, int32_t index, int dynamic_too)
{
    if (!av || !name)
        return -1;
    // Dereferenced below without a test, so index must be a vocabulary that has an attribute
    // table. XML, RDF, RSS and Atom, the values passed here, all do.
    const NameTable *t = attribute_table(index);
    if (av->flags & VOCABULARY_DYNAMIC) {
        const KeywordRow *row = dynamic_too ? find_atom(*t, name) : nullptr;
        return row ? row_id(row) : -1;
    }
    // Row ids overlap between tables, so a static name of another vocabulary must be refused
    // before its id is read.
    return av->index == index ? row_id((const KeywordRow *)name) : -1;
}

uint32_t attribute_class(const VocabularyRecord *ev, const void *const *, const VocabularyRecord *av,
                         const void *const *attribute, uint32_t *secondary)
{
    *secondary = 0;
    int32_t own = ev ? ev->index : VOCABULARY_NONE;
    // Static XML attributes are classed on an element of any vocabulary, even without a record. A
    // dynamic name counts as one only on an element of the XML vocabulary, so a plain "lang" on an
    // RSS element is not mistaken for it.
    switch (attribute_id(av, *attribute, XML_VOCABULARY, own == XML_VOCABULARY)) {
    case XML_AT_BASE: return XML_CLASS_BASE;
    case XML_AT_ID: return XML_CLASS_ID;
    case XML_AT_LANG: return XML_CLASS_LANG;
    default: break;
    }
    if (own == RDF_VOCABULARY && attribute_id(av, *attribute, RDF_VOCABULARY, 1) == RDF_ID)
        return XML_CLASS_ID;
    // The element's own vocabulary may match dynamic names by text, since an unprefixed attribute
    // belongs to its element.
    if (own == ATOM_VOCABULARY && attribute_id(av, *attribute, ATOM_VOCABULARY, 1) == ATOM_AT_TITLE)
        return XML_CLASS_TITLE;
    return 0;
}

uint32_t value_flags(const VocabularyRecord *ev, const void *const *, const VocabularyRecord *av,
                     const void *const *attribute, const char *, int32_t)
{
    int32_t own = ev ? ev->index : VOCABULARY_NONE;
    // Unlike attribute_class, this limits the language attribute to elements of these four
    // vocabularies.
    if ((own == XML_VOCABULARY || own == RDF_VOCABULARY || own == RSS_VOCABULARY ||
         own == ATOM_VOCABULARY) &&
        attribute_id(av, *attribute, XML_VOCABULARY, own == XML_VOCABULARY) == XML_AT_LANG)
        return 1;
    if (own == RSS_VOCABULARY && attribute_id(av, *attribute, RSS_VOCABULARY, 1) == RSS_AT_TYPE)
        return 1;
    if (own == ATOM_VOCABULARY) {
        int32_t id = attribute_id(av, *attribute, ATOM_VOCABULARY, 1);
        if (id == ATOM_AT_REL || id == ATOM_AT_TYPE)
            return 1;
    }
    return 0;
}

// Fills the class slot of vocabularies without classes, and still clears *secondary as
// attribute_class does.
uint32_t no_class(const VocabularyRecord *, const void *const *, const VocabularyRecord *, const void *const *,
                  uint32_t *secondary)
{
    *secondary = 0;
    return 0;
}

uint32_t no_flags(const VocabularyRecord *, const void *const *, const VocabularyRecord *, const void *const *,
                  const char *, int32_t)
{
    return 0;
}

// ---- Document-type lookups -------------------------------------------------------------------

// A row of the table by name, or by id for a null name; rows of the RSS
// tables must meet the mask (0: no mask).
template <const NameTable *Table, uint8_t Mask>
const KeywordRow *lookup(const char *name, int32_t length, int32_t number)
{
    const KeywordRow *row = name ? find(*Table, name, length) : row_of_id(*Table, number);
    // Mask is tested before the cast, so rows of tables without version bits are never read as
    // RssNameRow. A row that exists but lacks the requested version is treated as absent.
    if (row && Mask && !(((const RssNameRow *)row)->versions & Mask))
        return nullptr;
    return row;
}

// Marks a known document type without names of the asked kind, whereas XmlVocab_Lookup answers a
// null function for a type it does not handle.
const KeywordRow *no_names(const char *, int32_t, int32_t) { return nullptr; }

}  // namespace

void XmlVocab_FillVocabulary(VocabularyRecord *v, int32_t index, uint32_t flags, const DocumentTypeRecord *type)
{
    *v = VocabularyRecord{index, flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, type};
    // Relies on the XML and Atom indexes bounding the range served here. Outside it the record
    // keeps its null callbacks, with index, flags and type already set.
    if (index < XML_VOCABULARY || index > ATOM_VOCABULARY)
        return;
    int classed = index != XMLNS_VOCABULARY && index != FEED_VIEW_VOCABULARY;
    *v = VocabularyRecord{index, flags, element_entry, element_text, release, attribute_entry,
                          attribute_text, release, classed ? attribute_class : no_class,
                          classed ? value_flags : no_flags, type};
}

VocabularyLookupFn XmlVocab_Lookup(int32_t type, int attribute)
{
    switch (type) {
    case DOCTYPE_XML: return attribute ? lookup<&kXmlAttributes, 0> : no_names;
    case DOCTYPE_XMLNS: return no_names;
    case DOCTYPE_RDF: return lookup<&kRdf, 0>;
    // Both RSS types search the same element table and differ only in the version mask, so a name
    // valid in one may be missing in the other.
    case DOCTYPE_RSS: return attribute ? no_names : lookup<&kRssElements, RSS_MASK_RSS10>;
    case DOCTYPE_RSS091:
        return attribute ? lookup<&kRssAttributes, RSS_MASK_RSS091> : lookup<&kRssElements, RSS_MASK_RSS091>;
    case DOCTYPE_DUBLIN_CORE: return attribute ? no_names : lookup<&kDublinCore, 0>;
    case DOCTYPE_SYNDICATION: return attribute ? no_names : lookup<&kSyndication, 0>;
    case DOCTYPE_CONTENT: return attribute ? no_names : lookup<&kContent, 0>;
    case DOCTYPE_ATOM: return attribute ? lookup<&kAtomAttributes, 0> : lookup<&kAtomElements, 0>;
    default: return nullptr;
    }
}

const KeywordRow *XmlVocab_FeedKindRow(int32_t kind) { return row_of_id(kFeedKinds, kind); }
// The same address that the entry callbacks return for an unmatched name, so callers can detect
// that case by comparing pointers.
const KeywordRow *XmlVocab_UnknownElement() { return &kUnknownElement; }
const KeywordRow *XmlVocab_UnknownAttribute() { return &kUnknownAttribute; }
