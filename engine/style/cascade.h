// cascade.h: which style-sheet declarations apply to an element.
//
// Css_ApplyRules looks up the candidate selectors of an element in the
// rule store's buckets (in those of an id or class shape, only the key
// lists of the element's own id and classes), rejects most of them by the
// id, class and ancestor fingerprints and the document's attribute
// indexes, matches the rest against the tree (with backtracking over
// descendant combinators), keeps per property and per pseudo-class state
// the winning declaration, adds the element's style attribute, sorts
// everything by priority and source order and hands back one interned,
// immutable CssMatchSet (css_sheet.h). Equal sets are one object; they
// live until StyleSheetSet_Clear.
//
// A set is applied by walking it with a CssStateIterator: the element's
// current dynamic state picks the entries that apply, so a change of hover,
// focus or link state needs a new walk, never a new match.
//
//   const CssMatchSet *set;
//   if (Css_ApplyRules(parser, tree, base_url, element, attributes, &set) && set) {
//       CssStateIterator it = {state | CSS_STATE_STRUCTURAL, set, 0, nullptr, 0};
//       while (Css_NextStateRule(&it))
//           ... it.entry with origin Css_PriorityOrigin(it.priority) ...
//   }
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"
#include "engine/style/css_context.h"
#include "engine/style/css_sheet.h"
#include "engine/style/style_list.h"

// Pseudo-class state bits (bit n: row n of the pseudo table).
enum : uint32_t {
    CSS_PSEUDO_BIT_FIRST_CHILD = 0x1, CSS_PSEUDO_BIT_LINK = 0x2, CSS_PSEUDO_BIT_VISITED = 0x4,
    CSS_PSEUDO_BIT_HOVER = 0x8, CSS_PSEUDO_BIT_ACTIVE = 0x10, CSS_PSEUDO_BIT_FOCUS = 0x20,
    CSS_PSEUDO_BIT_LANG = 0x40, CSS_PSEUDO_BIT_AFTER = 0x80, CSS_PSEUDO_BIT_BEFORE = 0x100,
    CSS_PSEUDO_BIT_FIRST_LETTER = 0x200, CSS_PSEUDO_BIT_FIRST_LINE = 0x400,
    CSS_PSEUDO_BIT_ROOT = 0x4000, CSS_PSEUDO_BIT_LAST_CHILD = 0x8000,
    CSS_PSEUDO_BIT_ONLY_CHILD = 0x10000, CSS_PSEUDO_BIT_EMPTY = 0x20000,
    // The structural pseudo-classes, tested while matching: a walk always
    // includes them in its state.
    CSS_STATE_STRUCTURAL = 0x3c041,
};

// View option bit (CssOwner::view_options): the frame's setting that turns
// style attributes off, copied into the page view's word. Author styles
// off (CSS_VIEW_AUTHOR_STYLES_OFF) turns them off too.
enum : uint32_t { CSS_VIEW_FRAME_STYLE_ATTRIBUTES_OFF = 0x400 };

// The style attribute's declarations: level 3, one id's weight, ordered
// after every sheet declaration of equal priority.
enum : uint32_t {
    CSS_STYLE_ATTRIBUTE_PRIORITY = 0x3010000,
    CSS_STYLE_ATTRIBUTE_ORDER_BASE = 10000,
};

// One collected match.
struct CssMatch {
    const CssDeclaration *declaration;
    uint32_t key;        // pseudo-class state key of its rule
    uint32_t priority;   // important bits, level, specificity
    int32_t order;       // the declaration's order number
};

// The working state of one collection. Its tables are the rule store's
// work arrays, held from the first Css_CollectRules to Css_ReleaseRules.
struct CssCollector {
    CssParser *parser;
    CssMatch *matches;     // the match table
    CssMatch *sort[2];     // the two sort buffers
    int32_t *next;         // per match: the next match of the same property, -1 at the end
    int32_t *heads;        // per internal id: the first match, -1 none
    int32_t count;
    int32_t capacity;
    uint32_t keys;         // union of the state keys collected
    int32_t active;        // 1 while the tables are held
};

// Iterates a set's entries that apply in a state.
struct CssStateIterator {
    uint32_t state;            // dynamic state bits | CSS_STATE_STRUCTURAL
    const CssMatchSet *set;
    int32_t index;             // next entry to examine
    const StyleEntry *entry;   // current entry's value
    uint32_t priority;         // current entry's priority
};

// Matches and collects the rules of an element (attributes: its first
// attribute block, or null) and its style attribute (URLs resolved against
// base_url). 1 with the set, or null when nothing matched, in *out; 0 when
// memory ran out (no set).
[[nodiscard]] int Css_ApplyRules(CssParser *parser, DocumentTree *tree, Atom base_url,
                                 void *element, AttributeBlock *attributes,
                                 const CssMatchSet **out);

// Scans declaration text as a style attribute holds it (length bytes in
// charset, not NUL-terminated; URLs resolved against base_url) into a new
// declaration list, null when it declares nothing: plain declarations,
// `{...}` blocks, each a list of its own, and `:name {...}` blocks, where
// a known pseudo-class name gives the block's declarations one class's
// more weight. The parser's reading state is put back afterwards. A
// declaration lost for lack of memory counts in the store's
// memory_failures. The caller frees the list with
// CssRuleStore_FreeDeclarations.
CssDeclaration *Css_ScanStyleText(CssParser *parser, Atom base_url, const char *text, int32_t length,
                                  CharsetId charset);

// Parses the element's style attribute with Css_ScanStyleText into a new
// declaration list (empty without one). 1, or 0 when the decoded copy
// cannot be made. The caller frees the list with
// CssRuleStore_FreeDeclarations.
[[nodiscard]] int Css_ApplyStyleAttribute(CssParser *parser, Atom base_url, DocumentTree *tree,
                                          void *element, AttributeBlock *attributes,
                                          CssDeclaration **out);

// The collector over the parser's tables (not yet held).
void CssCollector_Init(CssCollector *collector, CssParser *parser);
// Adds a chain of declarations with a state key. rule_priority is the
// matched rule's priority word (level and specificity), to which each
// declaration adds its important bits; a negative value keeps each
// declaration's own priority word. Always 1.
int Css_CollectRules(CssCollector *collector, const CssDeclaration *first, uint32_t key,
                     int64_t rule_priority, DocumentTree *tree, void *element);
// Orders the collected matches by priority, then order, stably.
void Css_SortMatches(CssCollector *collector);
// The shared set of the sorted matches (null when none has a value): 1, or
// 0 when memory ran out.
[[nodiscard]] int Css_InternMatchSet(CssCollector *collector, const CssMatchSet **out);
// Lets the tables go.
void Css_ReleaseRules(CssCollector *collector);

// The next entry of the set that applies in the iterator's state: 1 with
// it current, 0 at the end.
int Css_NextStateRule(CssStateIterator *iterator);
// The cascade level of a priority word (0 to 3) and the origin bits of it.
inline uint32_t Css_PriorityLevel(uint32_t priority)
{
    return (priority >> CSS_SPEC_LEVEL_SHIFT) & 3;
}
inline uint8_t Css_PriorityOrigin(uint32_t priority)
{
    static const uint8_t kOrigins[4] = {STYLE_ORIGIN_LEVEL0, STYLE_ORIGIN_LEVEL1,
                                        STYLE_ORIGIN_LEVEL2, STYLE_ORIGIN_LEVEL3};
    return kOrigins[Css_PriorityLevel(priority)];
}

// What matching did, counted for measurements (the caller resets it).
struct CssCascadeCounters {
    int64_t elements;          // Css_ApplyRules calls
    int64_t candidates;        // rules looked at
    int64_t id_rejected;       // by the id hash bits
    int64_t class_rejected;    // by the class bits
    int64_t ancestor_rejected; // by the ancestor mask
    int64_t index_rejected;    // by the attribute indexes
    int64_t selector_runs;     // full selector matches run
    int64_t matched;           // rules that matched
    int64_t sets;              // sets handed out (shared ones counted each time)
};
// Counts into counters while set (null: nothing is counted).
void Css_SetCascadeCounters(CssCascadeCounters *counters);
