// css_sheet.h: the style-sheet parser and the rule store it files into.
//
// A sheet is read statement by statement at the parser's cursor: at-rules
// (charset, import, media, page, font-face; others skipped) and rulesets.
// Selectors become chains of compounds, subject first, with a specificity
// word and two fingerprints; declaration blocks become declaration lists
// through the value parsers (css_values.h). Each selector is filed in the
// bucket of its subject's {element, id/class shape}; a selector identical
// to one already filed shares that record and only adds its declaration
// list to it, so the rule references of a selector stay in text order.
//
// Inside a bucket whose shape names an id or a class, each selector is
// also on the key list of one name (the subject's id; else one of its
// classes): an element looks up only the lists of its own id and class
// words, so it never meets the rules that name other ids and classes.
// Buckets and key lists both hold their selectors newest first; the
// selectors' filing numbers let the cascade merge an element's key lists
// back into the bucket's order.
//
// Every record lives in the rule store's node heap and is freed with the
// selector that owns it (Css_FreeSelectors), by StyleSheetSet_Clear or
// when the parser is freed. Atoms made for tokens are held by the store's
// atom and URL lists until the parser is freed, so texts that style lists
// refer to stay valid while the page view lives.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/css_names.h"
#include "engine/base/grow_hash.h"
#include "engine/base/node_heap.h"
#include "engine/style/css_scanner.h"

struct CssParser;
struct CssPendingNode;

// Rule-store option bits.
enum : uint32_t {
    CSS_STORE_XML_NAMES = 1,        // element names are case-sensitive atoms
    CSS_STORE_ANCESTOR_MASKS = 2,   // some filed selector has an ancestor mask
};

// Compound kinds and combinators (towards the compound on the right).
enum : uint8_t {
    CSS_COMPOUND_HTML = 1, CSS_COMPOUND_XML = 2,
    CSS_COMBINATOR_DESCENDANT = 0, CSS_COMBINATOR_ADJACENT = 1, CSS_COMBINATOR_CHILD = 2,
};
// Compound flags (and the low bits of a bucket's key word).
enum : uint16_t { CSS_COMPOUND_HAS_ID = 1, CSS_COMPOUND_HAS_CLASS = 2 };

// Selector item types.
enum : uint32_t {
    CSS_ITEM_NONE = 0, CSS_ITEM_ID = 1, CSS_ITEM_CLASS = 2, CSS_ITEM_ATTR = 3,
    CSS_ITEM_ATTR_EQUALS = 4, CSS_ITEM_ATTR_INCLUDES = 5, CSS_ITEM_ATTR_DASH = 6,
    CSS_ITEM_PSEUDO = 7, CSS_ITEM_LANG = 8, CSS_ITEM_ATTR_PREFIX = 9, CSS_ITEM_ATTR_SUFFIX = 10,
    CSS_ITEM_ATTR_SUBSTRING = 11,
};

// Ancestor hashes a selector keeps (CssSelector::ancestor_hashes), and
// the kinds of name they are made of.
enum : int32_t { CSS_ANCESTOR_HASHES = 4 };
enum : uint32_t { CSS_NAME_ELEMENT = 0, CSS_NAME_ID = 1, CSS_NAME_CLASS = 2 };

// Shape flags of a selector.
enum : uint32_t {
    CSS_SHAPE_SUBJECT_ID = 1, CSS_SHAPE_SUBJECT_CLASS = 2,
    CSS_SHAPE_OTHER_ID = 4, CSS_SHAPE_OTHER_CLASS = 8,
};

// Specificity word: cascade level in bits 24-31, ids 16-23, classes,
// attributes and pseudos 8-15, element names 0-7.
enum : uint32_t {
    CSS_SPEC_LEVEL_SHIFT = 24, CSS_SPEC_ID = 65536, CSS_SPEC_CLASS = 256, CSS_SPEC_ELEMENT = 1,
};

// Declaration flags, priority bits and order limits.
enum : uint32_t {
    CSS_DECL_IMPORTANT = 1,
    CSS_DECL_NO_VALUE = 2,                  // reset to the initial value; no value record
    CSS_PRIORITY_IMPORTANT_MASK = 0x70000000,
    CSS_ORDER_MAX = 32767,
};

// One item of a compound ("#x", ".y", "[a=b]", ":hover", ":lang(en)").
struct CssSelectorItem {
    uint32_t type;             // CSS_ITEM_*
    int32_t row;               // pseudo items: CssPseudoTable row
    CssPooledText name;        // id, class or attribute name (escapes resolved)
    CssPooledText value;       // attribute value; the argument of :lang()
    Atom atom;                 // id and class items: the name's atom (folded under CSS_SCAN_FOLD_NAMES)
    uint32_t pseudo_mask;      // generated rules: pseudo mask of the item (see css_values.h)
    CssSelectorItem *next;     // items of a compound, newest first
};

// One compound selector of a chain.
struct CssCompound {
    const void *element;       // HTML: the vocabulary's element row (KeywordRow); XML: Atom; null any
    uint8_t kind;              // CSS_COMPOUND_HTML or CSS_COMPOUND_XML
    uint8_t combinator;        // towards the compound on its right (subject: 0)
    uint16_t flags;            // CSS_COMPOUND_HAS_*
    CssSelectorItem *items;    // newest first
    CssCompound *next;         // the compound to the left
};

struct CssDeclaration;

// A declaration list filed under a selector.
struct CssRuleRef {
    CssDeclaration *declarations;  // the list; only the last rule reference of a ruleset owns it
    CssRuleRef *next;              // next rule reference of the same selector
    CssRuleRef *ruleset_next;      // next rule reference made for the same ruleset; null: owner
};

// One selector.
struct CssSelector {
    uint32_t specificity;      // see CSS_SPEC_*
    uint32_t pseudo_mask;      // bit p for every pseudo-table row p used
    uint32_t ancestor_mask;    // element bits of compounds left of a descendant or child combinator
    uint32_t shape;            // CSS_SHAPE_*
    uint32_t quick_reject;     // Css_SelectorFilter
    CssCompound *chain;        // subject first
    CssRuleRef *rules;         // rule references in text order
    CssRuleRef *last_rule;     // the last of them (appending stays constant-time)
    CssSelector *next;         // next of a list while parsing; next in the bucket once filed
    uint32_t item_hash;        // Css_SelectorFilter
    uint32_t table_hash;       // hash of everything identical selectors share (places it in the table)
    void *link;                // selector table chain
    CssSelector *key_next;     // next selector of its key list (or loose list), newest first
    uint32_t sequence;         // filing number in the store, from 1 (filed later, larger); 0 unfiled
    // Css_AncestorHash of up to CSS_ANCESTOR_HASHES names (ids, classes,
    // element names) that compounds left of a descendant or child
    // combinator ask of ancestors of the subject, nearest compound first;
    // 0 ends the list. Set when the selector is filed.
    uint32_t ancestor_hashes[CSS_ANCESTOR_HASHES];
};

// A shared value: the table link, the entry's size, then the style entry
// (css_values.h), 8-aligned. Values are shared between declarations
// unless the configuration asks otherwise.
struct CssValueRecord {
    void *link;                // value table chain
    int32_t size;              // bytes of the entry that follows
    uint32_t hash;             // Str_Hash of the entry (places it in the table)
};
inline void *CssValue_Entry(CssValueRecord *value) { return value + 1; }
inline const void *CssValue_Entry(const CssValueRecord *value) { return value + 1; }

// One declaration of a list (newest first, one per property row).
struct CssDeclaration {
    const CssPropertyRow *property;
    uint32_t priority;         // important bits 28-30, below them the specificity word
    uint16_t flags;            // CSS_DECL_*
    int16_t order;             // running declaration number (<= 32767); generated rules lowered by 32767
    CssDeclaration *next;
    CssValueRecord *value;     // null with CSS_DECL_NO_VALUE
};

// A bucket: the selectors of one {element, key word}.
struct CssBucket {
    const void *element;       // as CssCompound::element
    uint32_t key;              // kind | combinator << 8 | flags << 16 of the subject
    void *link;                // bucket table chain
    CssSelector *selectors;    // every selector, newest first
    CssSelector *loose;        // keyed bucket: its selectors on no key list (no key item, or the
                               // list could not be made), through key_next, newest first
};

// A key list: the selectors of one keyed bucket whose key (the subject's
// id in a bucket of an id shape, else one of its classes) is one name,
// compared without case. Lives in the node heap with the selectors.
struct CssKeyList {
    void *link;                    // key table chain
    const CssBucket *bucket;
    const CssSelectorItem *item;   // the key item of the first selector filed (its name is the key)
    uint32_t hash;                 // Css_KeyHash(bucket, Str_HashNoCase(name))
    CssSelector *selectors;        // through key_next, newest first
};

// A matched set of the cascade: the link, the count, the union of the
// entries' state keys, then count entries in cascade order.
struct CssMatchEntry {
    const CssValueRecord *value;  // the declaration's shared value
    uint32_t key;                 // pseudo-class state key
    uint32_t priority;            // important bits, level, specificity
};
struct CssMatchSet {
    void *link;                // matched-set table chain
    int32_t count;
    uint32_t keys;
};
inline const CssMatchEntry *CssMatchSet_Entries(const CssMatchSet *set)
{
    return (const CssMatchEntry *)(set + 1);
}

// A list of atoms the store holds one reference of each.
struct CssAtomEntry {
    CssAtomEntry *next;
    int32_t kind;              // 0 atom, 1 URL
    Atom atom;
    CssAtomEntry *same_bucket; // next entry of the same chain of `held`
};
enum : int32_t { CSS_ATOM_BLOCK_ENTRIES = 120 };
// Atom entries live in fixed blocks of their own, outside the node heap,
// because they outlast StyleSheetSet_Clear.
struct CssAtomBlock {
    CssAtomBlock *next;
    int32_t used;
    CssAtomEntry entries[CSS_ATOM_BLOCK_ENTRIES];
};

// The rule store, embedded in a CssParser.
struct CssRuleStore {
    NodeHeap heap;             // every record above
    CssParser *owner;
    uint32_t options;          // CSS_STORE_*
    CssAtomEntry *atoms;       // atoms made for tokens
    CssAtomEntry *urls;        // URLs made for tokens
    GrowHash held;             // both lists' entries by atom and kind
    CssAtomBlock *atom_blocks; // where the entries live, newest first
    HeapHandle pool;           // string pool: NUL-terminated texts
    uint32_t pool_used;        // write offset in the pool
    // The five tables chain their records (which never move in the node
    // heap) and grow with their load, so that filing a selector costs the
    // same in a sheet of any size.
    GrowHash buckets;          // CssBucket by {element, key word}
    GrowHash selectors;        // filed CssSelector, for identical ones
    GrowHash values;           // shared CssValueRecord
    GrowHash matches;          // CssMatchSet of the cascade
    GrowHash keys;             // CssKeyList by {bucket, name}
    uint32_t filed;            // filing numbers handed out (CssSelector::sequence)
    void *work[4];             // the cascade's work arrays (fixed blocks)
    int32_t work_units;        // units of three words in each
    uint32_t memory_failures;  // allocations that failed while text was read (what they held is lost)
    int32_t ready;             // 1 once set up
};

// What the sheet parser is handed for a document sheet.
struct CssSheetRecord {
    CssPendingNode *node;      // the sheet's pending node
    Atom url;                  // the sheet's URL
    const char *text;          // start of the sheet text
    int32_t length;
    intptr_t node_word;
    int32_t imports_only;      // 1: read the leading charset and import rules and load the imports
    uint32_t media;            // ORed with the media bits the sheet's media rules name
};

// ---- Rule store ----

// Sets up the store (node heap, string pool, tables, work arrays); 1, or 0
// with nothing held.
[[nodiscard]] int CssParser_InitTables(CssParser *parser, int xml_names);
// Frees everything the store holds; the store is then unset.
void CssRuleStore_Free(CssRuleStore *store);
// Empties the store for a new cascade: string pool, matched sets, shared
// values, selectors with their rules and declarations, buckets (the node
// heap gives back all of its pages at once). Atoms stay held until the
// parser is freed.
void StyleSheetSet_Clear(CssRuleStore *store);
// Registers one reference of an atom in the atom (kind 0) or URL (kind 1)
// list; the reference passes to the store, which holds one reference of
// each atom however often it is registered. 0 when memory runs out (the
// reference is then released).
int CssRuleStore_HoldAtom(CssRuleStore *store, Atom atom, int32_t kind);

// Shared values: the record of an entry equal to `entry` (size bytes),
// made when there is none; with share 0 a fresh record outside the table.
// Null when memory runs out.
CssValueRecord *CssRuleStore_InternValue(CssRuleStore *store, const void *entry, int32_t size,
                                         int share);
// Frees an unshared value (shared ones stay until the store is cleared).
void CssRuleStore_FreeValue(CssRuleStore *store, CssValueRecord *value);
// The matched set equal to the entries, made when there is none; null
// when memory runs out or count is outside 1 to 1000.
const CssMatchSet *CssRuleStore_InternMatches(CssRuleStore *store, int32_t count, uint32_t keys,
                                              const CssMatchEntry *entries);
// A declaration record from the store's heap, zeroed; null when out of memory.
CssDeclaration *CssRuleStore_NewDeclaration(CssRuleStore *store);
// Frees one declaration (its value too when values are not shared) and a
// whole list.
void CssRuleStore_FreeDeclaration(CssRuleStore *store, CssDeclaration *declaration);
void CssRuleStore_FreeDeclarations(CssRuleStore *store, CssDeclaration *list);

// ---- Parsing ----

// Parses from the cursor to the end of the text. `sheet` is given for
// document sheets (imports are loaded only then, in the imports-only pass).
int Css_ParseSheet(CssParser *parser, CssSheetRecord *sheet);
// A selector list up to "{"; 0, -1 invalid (nothing kept) or -6 out of memory.
int Css_ParseSelectorList(CssParser *parser, CssSelector **out_list);
// One selector; 0, -1 or -6.
int Css_ParseSelector(CssParser *parser, uint32_t *ancestor_mask, uint32_t start_mask,
                      CssCompound **out_chain, uint32_t *shape);
// "{" declarations "}": 1 when the block closed with "}".
int Css_ParseDeclarationBlock(CssParser *parser, CssDeclaration **list);
// One declaration: 1 when one was added.
int Css_ParseDeclaration(CssParser *parser, CssDeclaration **list);
// Skips a statement: up to a ";" outside braces or the "}" closing the first "{".
void Css_SkipStatement(CssParser *parser);

// ---- Filing ----

// Files the selector with its declaration list under {element, key}; the
// previous rule reference of the same ruleset (or null) is linked to the
// new one. A selector identical to a filed one is freed and the new rule
// reference joins the filed one. Null when memory runs out (the selector
// is then still the caller's).
CssRuleRef *Css_AddRuleToBucket(CssParser *parser, CssSelector *selector,
                                CssDeclaration *declarations, const void *element, uint32_t key,
                                CssRuleRef *previous);
// The selector's quick-reject mask over its subject's items; the item hash
// to *item_hash.
uint32_t Css_SelectorFilter(CssRuleStore *store, const CssSelector *selector,
                            uint32_t *item_hash);
// A selector record from the store's heap, zeroed; a compound; an item.
CssSelector *CssRuleStore_NewSelector(CssRuleStore *store);
CssCompound *CssRuleStore_NewCompound(CssRuleStore *store);
CssSelectorItem *CssRuleStore_NewItem(CssRuleStore *store);
// Frees a list of selectors (with compounds, items, rule references and
// the declaration lists their rule references own) and a compound chain.
void Css_FreeSelectors(CssRuleStore *store, CssSelector *list);
void Css_FreeCompounds(CssRuleStore *store, CssCompound *chain);
// The bucket of {element, key}, or null.
CssBucket *CssRuleStore_FindBucket(CssRuleStore *store, const void *element, uint32_t key);
// Whether a bucket's selectors sit on key lists (its shape names an id or
// a class).
inline bool Css_BucketIsKeyed(const CssBucket *bucket)
{
    return ((bucket->key >> 16) & (CSS_COMPOUND_HAS_ID | CSS_COMPOUND_HAS_CLASS)) != 0;
}
// The hash of a key name in a bucket, from the name's Str_HashNoCase.
inline uint32_t Css_KeyHash(const CssBucket *bucket, uint32_t name_hash)
{
    return (name_hash ^ (uint32_t)((uintptr_t)bucket >> 4)) * 2654435761u;
}
// The key list of a name (compared without case) in a bucket, or null;
// name_hash is Str_HashNoCase of the name.
const CssKeyList *CssRuleStore_FindKeyList(CssRuleStore *store, const CssBucket *bucket,
                                           const char *name, int32_t length, uint32_t name_hash);
// The hash of a name an ancestor carries, never 0: of an element name
// word (as CssCompound::element holds it; name null), or of an id or class
// name without case (so that it serves both case modes).
uint32_t Css_AncestorHash(uint32_t kind, const void *element, const char *name, int32_t length);
// The item whose name keys a selector of a keyed bucket: the subject's
// first id item in a bucket of an id shape, else its first class item;
// null when it has none.
const CssSelectorItem *Css_SelectorKeyItem(const CssBucket *bucket, const CssSelector *selector);
// Key word of a compound: kind | flags << 16.
inline uint32_t Css_BucketKey(const CssCompound *compound)
{
    return compound->kind | (uint32_t)compound->combinator << 8 | (uint32_t)compound->flags << 16;
}
