// cascade.cpp: matching an element against the rule store, collecting the
// winning declarations, and walking the shared sets they become.
//
// Matching one element runs over the buckets of its name and of "any
// element". In a bucket whose shape names an id or a class the element
// meets only the key lists of its own id or class words (css_sheet.h),
// merged back into the bucket's order; other buckets are walked whole.
// Each selector met is first tried against cheap fingerprints (the id's
// hash bits, the class bits, the ancestor mask and the filter of the
// ancestors' names, made once per element when a selector first asks),
// then against the document's attribute indexes for its id and class
// conditions, and only then walked over the tree. Matched declarations land in the collector,
// one per {property, state key}, and the survivors are sorted and interned.
#include "engine/style/cascade.h"

#include "engine/base/strings.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/css_values.h"

namespace {

CssCascadeCounters *g_counters;

inline void count(int64_t CssCascadeCounters::*field)
{
    if (g_counters)
        (g_counters->*field)++;
}

enum : int32_t {
    PSEUDO_FIRST_CHILD = 0, PSEUDO_LINK = 1, PSEUDO_VISITED = 2, PSEUDO_ROOT = 14,
    PSEUDO_LAST_CHILD = 15, PSEUDO_ONLY_CHILD = 16, PSEUDO_EMPTY = 17,
};

// Key lists merged for one bucket beyond which the bucket is walked whole.
constexpr int32_t kMaxMergedLists = 1 << 20;
// Element ancestors whose names the filter holds: an element nested deeper
// has no filter (its rules are not rejected by it), so that the names of
// a deep tree's ancestors are not read again for every element.
constexpr int32_t kFilterDepth = 32;

// A set must fit one page of the rule store's node heap.
constexpr int32_t kMaxSetEntries =
    (NODE_PAGE_ROOM - (int32_t)sizeof(CssMatchSet)) / (int32_t)sizeof(CssMatchEntry);

// Where the element of a compound lies while the index prefilter walks left.
enum Position { EXACT, ANCESTOR, UNKNOWN };

struct MatchContext {
    CssParser *parser;
    DocumentTree *tree;
    void *root;                 // the document root: matching never climbs above it
    void *subject;
    const char *text;           // the locked text buffer
    const char *languages;      // the document's language list, or null
    int32_t languages_length;
    const char *id;             // the subject's id value, or null
    int32_t id_length;
    const char *classes;        // the subject's class value, or null
    int32_t classes_length;
    uint32_t id_hash;           // Str_HashNoCase of the id
    uint32_t id_bits;           // the id's quick-reject bits (top 4)
    uint32_t class_bits;        // one bit per class word
    uint32_t ancestor_bits;     // element bits of the ancestors (with ancestor masks in the store)
    int32_t depth;              // element ancestors (with ancestor masks in the store)
    uint64_t ancestor_filter[4];   // two bits of each Css_AncestorHash of every ancestor's names;
                                   // all ones past kFilterDepth ancestors
    bool ancestors_known;       // the three fields above and thresholds[1] are set
    int32_t thresholds[2];      // class index entries above which the index is not asked: exact, ancestor
    bool proven;                // the index prefilter established the id and class conditions
    bool fold;                  // ids and classes compare without case
    bool xml_names;
};

// ---- Elements and attributes ----

inline ElementNode *as_element(void *node)
{
    return node && Node_IsElement(node) ? (ElementNode *)node : nullptr;
}

// The bit of an element in an ancestor mask (as the selector parser makes it).
uint32_t element_bit(const ElementNode *e)
{
    const VocabularyRecord *v = e->name.vocabulary;
    if (!e->name.name || !v)
        return 0;
    if (Vocabulary_IsDynamic(v))
        return 1u << (((const AtomRecord *)((Atom)e->name.name)->block)->hash % 32);
    return 1u << (((const KeywordRow *)e->name.name)->id % 32);
}

// The element's name word as buckets and compounds hold it, or null.
const void *name_word(const MatchContext *m, const ElementNode *e)
{
    const VocabularyRecord *v = e->name.vocabulary;
    if (!v || !e->name.name)
        return nullptr;
    if (m->xml_names)
        return Vocabulary_IsDynamic(v) ? e->name.name : nullptr;
    return Vocabulary_IsStatic(v) && !Vocabulary_IsDynamic(v) ? e->name.name : nullptr;
}

bool is_html(const ElementNode *e)
{
    int32_t index = QName_Index(&e->name);
    return index == HTML_VOCABULARY || index == XHTML_VOCABULARY;
}

bool is_html_element(const ElementNode *e, int32_t id)
{
    return is_html(e) && e->name.name && Vocabulary_IsStatic(e->name.vocabulary) &&
           !Vocabulary_IsDynamic(e->name.vocabulary) &&
           Html_RowId((const KeywordRow *)e->name.name) == id;
}

// The value of the attribute of a class on an element (text locked).
bool class_value(const MatchContext *m, void *element, uint32_t cls, const char **value,
                 int32_t *length)
{
    int32_t offset, n;
    if (!Attr_FindByClassOnElement(m->tree, element, cls, &offset, &n))
        return false;
    *value = offset >= 0 ? m->text + offset : "";
    *length = offset >= 0 ? n : 0;
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Calls each(word, length) for each blank-separated word; stops when it
// returns true, and returns that.
template <typename Fn>
bool each_word(const char *text, int32_t length, Fn each)
{
    int32_t i = 0;
    while (i < length) {
        while (i < length && is_space(text[i]))
            i++;
        int32_t start = i;
        while (i < length && !is_space(text[i]))
            i++;
        if (i > start && each(text + start, i - start))
            return true;
    }
    return false;
}

bool same_text(const char *a, int32_t an, const char *b, int32_t bn, bool fold)
{
    return fold ? Str_EqualNoCase(a, an, b, bn) != 0 : Str_Equal(a, an, b, bn) != 0;
}

bool has_word(const char *value, int32_t length, const char *word, int32_t word_length, bool fold)
{
    if (word_length <= 0)
        return false;
    return each_word(value, length, [&](const char *w, int32_t n) {
        return same_text(w, n, word, word_length, fold);
    });
}

bool contains(const char *value, int32_t length, const char *part, int32_t part_length, bool fold)
{
    if (part_length <= 0)
        return false;
    for (int32_t i = 0; i + part_length <= length; i++)
        if (same_text(value + i, part_length, part, part_length, fold))
            return true;
    return false;
}

// ---- Conditions ----

bool attribute_matches(MatchContext *m, ElementNode *e, const CssSelectorItem *item)
{
    const char *name = Css_PoolText(m->parser, item->name);
    int32_t offset, n;
    uint32_t flags = 0;
    if (!Attr_Find(m->tree, e->attributes, name, item->name.length, VOCABULARY_UNKNOWN, &offset,
                   &n, e, m->text, &flags))
        return false;
    if (item->type == CSS_ITEM_ATTR)
        return true;
    const char *value = offset >= 0 ? m->text + offset : "";
    if (offset < 0)
        n = 0;
    bool fold = (flags & ATTR_VALUE_CASELESS) || ((flags & ATTR_VALUE_ID) && m->fold);
    const char *want = Css_PoolText(m->parser, item->value);
    int32_t wn = item->value.length;
    switch (item->type) {
    case CSS_ITEM_ATTR_EQUALS:
        return same_text(value, n, want, wn, fold);
    case CSS_ITEM_ATTR_INCLUDES:
        return has_word(value, n, want, wn, fold);
    case CSS_ITEM_ATTR_DASH:
        return same_text(value, n < wn ? n : wn, want, wn, fold) &&
               (n == wn || value[wn] == '-');
    case CSS_ITEM_ATTR_PREFIX:
        return n >= wn && same_text(value, wn, want, wn, fold);
    case CSS_ITEM_ATTR_SUFFIX:
        return n >= wn && same_text(value + n - wn, wn, want, wn, fold);
    case CSS_ITEM_ATTR_SUBSTRING:
        return contains(value, n, want, wn, fold);
    default:
        return false;
    }
}

// Whether a language value fits the wanted language (a prefix ending at
// its end or at a "-").
bool language_fits(const char *value, int32_t n, const char *want, int32_t wn)
{
    if (wn <= 0 || n < wn || !Str_EqualNoCase(value, wn, want, wn))
        return false;
    return n == wn || value[wn] == '-';
}

bool lang_matches(MatchContext *m, void *element, const CssSelectorItem *item)
{
    const char *want = Css_PoolText(m->parser, item->value);
    int32_t wn = item->value.length;
    if (wn <= 0)
        return false;
    for (void *node = element; node && node != m->root; node = Node_Parent(m->tree, node)) {
        const char *value;
        int32_t n;
        if (as_element(node) && class_value(m, node, ATTR_CLASS_LANG, &value, &n))
            return language_fits(value, n, want, wn);
    }
    if (!m->languages)
        return false;
    const char *list = m->languages;
    int32_t length = m->languages_length, start = 0;
    for (int32_t i = 0; i <= length; i++) {
        if (i < length && list[i] != ',')
            continue;
        int32_t a = start, b = i;
        while (a < b && is_space(list[a]))
            a++;
        while (b > a && is_space(list[b - 1]))
            b--;
        if (language_fits(list + a, b - a, want, wn))
            return true;
        start = i + 1;
    }
    return false;
}

void *previous_element(DocumentTree *tree, void *node)
{
    for (void *s = NodeHeap_PrevSibling(&tree->heap, node); s; s = NodeHeap_PrevSibling(&tree->heap, s))
        if (Node_IsElement(s))
            return s;
    return nullptr;
}

void *next_element(DocumentTree *tree, void *node)
{
    for (void *s = Node_Next(tree, node); s; s = Node_Next(tree, s))
        if (Node_IsElement(s))
            return s;
    return nullptr;
}

bool is_empty(DocumentTree *tree, void *element)
{
    for (void *c = Node_FirstChild(tree, element); c; c = Node_Next(tree, c)) {
        uint32_t type = Node_Type(c);
        if (type == NODE_ELEMENT || type == NODE_ELEMENT_LIKE)
            return false;
        if ((type == NODE_TEXT || type == NODE_CDATA) && ((TextNode *)c)->length > 0)
            return false;
    }
    return true;
}

bool pseudo_matches(MatchContext *m, ElementNode *e, const CssSelectorItem *item)
{
    void *node = e;
    bool document_element = Node_Parent(m->tree, node) == m->root;
    switch (item->row) {
    case PSEUDO_FIRST_CHILD:
        return !document_element && !previous_element(m->tree, node);
    case PSEUDO_LINK:
    case PSEUDO_VISITED: {
        // An HTML anchor is a link only with an href (<a name> marks a place).
        if (!is_html(e))
            return true;
        int32_t offset, n;
        uint32_t flags = 0;
        return is_html_element(e, HTML_EL_A) &&
               Attr_Find(m->tree, e->attributes, "href", 4, VOCABULARY_UNKNOWN, &offset, &n, e, m->text, &flags);
    }
    case PSEUDO_ROOT:
        return document_element;
    case PSEUDO_LAST_CHILD:
        return !document_element && !next_element(m->tree, node);
    case PSEUDO_ONLY_CHILD:
        return !document_element && !previous_element(m->tree, node) &&
               !next_element(m->tree, node);
    case PSEUDO_EMPTY:
        return is_empty(m->tree, node);
    default: {
        // Dynamic pseudo-classes and pseudo-elements wait for the state walk.
        const CssPseudoRow *row = (const CssPseudoRow *)Css_Row(CSS_TABLE_PSEUDO, item->row);
        int32_t kind = row ? (int32_t)row->kind : (int32_t)CSS_PSEUDO_KIND_CLASS;
        if (kind == CSS_PSEUDO_KIND_CLASS)
            return true;
        if (kind == CSS_PSEUDO_KIND_PAGE)
            return false;
        return node == m->subject;
    }
    }
}

bool id_matches(MatchContext *m, ElementNode *e, const CssSelectorItem *item)
{
    const char *value;
    int32_t n;
    if (e == m->subject) {
        value = m->id;
        n = m->id_length;
        if (!value)
            return false;
    } else if (!class_value(m, e, ATTR_CLASS_ID, &value, &n)) {
        return false;
    }
    return same_text(value, n, Css_PoolText(m->parser, item->name), item->name.length, m->fold);
}

bool class_matches(MatchContext *m, ElementNode *e, const CssSelectorItem *item)
{
    const char *value;
    int32_t n;
    if (e == m->subject) {
        value = m->classes;
        n = m->classes_length;
        if (!value)
            return false;
    } else if (!class_value(m, e, ATTR_CLASS_CLASS, &value, &n)) {
        return false;
    }
    return has_word(value, n, Css_PoolText(m->parser, item->name), item->name.length, m->fold);
}

bool conditions_match(MatchContext *m, ElementNode *e, const CssSelectorItem *items)
{
    for (const CssSelectorItem *item = items; item; item = item->next) {
        bool ok;
        switch (item->type) {
        case CSS_ITEM_ID:
            ok = m->proven || id_matches(m, e, item);
            break;
        case CSS_ITEM_CLASS:
            ok = m->proven || class_matches(m, e, item);
            break;
        case CSS_ITEM_PSEUDO:
            ok = pseudo_matches(m, e, item);
            break;
        case CSS_ITEM_LANG:
            ok = lang_matches(m, e, item);
            break;
        case CSS_ITEM_NONE:
            ok = true;
            break;
        default:
            ok = attribute_matches(m, e, item);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool compound_matches(MatchContext *m, ElementNode *e, const CssCompound *c)
{
    if (c->element) {
        if (c->kind == CSS_COMPOUND_XML) {
            if (!m->xml_names || name_word(m, e) != c->element)
                return false;
        } else if (name_word(m, e) != c->element) {
            return false;
        }
    }
    return conditions_match(m, e, c->items);
}

// ---- Selectors ----

bool match_selector(MatchContext *m, const CssSelector *selector, bool proven)
{
    m->proven = proven;
    const CssCompound *compound = selector->chain;
    void *node = m->subject;
    const CssCompound *resume = nullptr;   // backtracking point: compound and element
    void *resume_node = nullptr;
    for (;;) {
        ElementNode *e = node && node != m->root ? as_element(node) : nullptr;
        if (!node || node == m->root)
            return false;
        if (e && compound_matches(m, e, compound)) {
            const CssCompound *left = compound->next;
            if (!left)
                return true;
            switch (left->combinator) {
            case CSS_COMBINATOR_DESCENDANT:
                resume = left;
                resume_node = Node_Parent(m->tree, node);
                m->proven = false;
                node = resume_node;
                break;
            case CSS_COMBINATOR_ADJACENT:
                node = previous_element(m->tree, node);
                break;
            default:
                node = Node_Parent(m->tree, node);
            }
            compound = left;
            if (node)
                continue;
        }
        if (!resume || !resume_node || resume_node == m->root)
            return false;
        compound = resume;
        resume_node = Node_Parent(m->tree, resume_node);
        node = resume_node;
    }
}

// ---- The ancestors ----

// The two filter bits of an ancestor hash.
inline uint32_t filter_bit(uint32_t hash, int which) { return (hash >> (which * 8)) & 255; }

void add_to_filter(MatchContext *m, uint32_t hash)
{
    for (int which = 0; which < 2; which++) {
        uint32_t bit = filter_bit(hash, which);
        m->ancestor_filter[bit >> 6] |= 1ull << (bit & 63);
    }
}

// Whether every name the selector asks of ancestors may be on one: a name
// missing from the filter is on none.
bool ancestors_may_match(const MatchContext *m, const CssSelector *selector)
{
    for (uint32_t hash : selector->ancestor_hashes) {
        if (!hash)
            break;
        for (int which = 0; which < 2; which++) {
            uint32_t bit = filter_bit(hash, which);
            if (!(m->ancestor_filter[bit >> 6] & (1ull << (bit & 63))))
                return false;
        }
    }
    return true;
}

// Adds an ancestor's element name, id and class words to the filter.
void add_names_to_filter(MatchContext *m, ElementNode *e)
{
    if (const void *name = name_word(m, e))
        add_to_filter(m, Css_AncestorHash(CSS_NAME_ELEMENT, name, nullptr, 0));
    const char *value;
    int32_t n;
    if (class_value(m, e, ATTR_CLASS_ID, &value, &n))
        add_to_filter(m, Css_AncestorHash(CSS_NAME_ID, nullptr, value, n));
    if (class_value(m, e, ATTR_CLASS_CLASS, &value, &n))
        each_word(value, n, [&](const char *w, int32_t length) {
            add_to_filter(m, Css_AncestorHash(CSS_NAME_CLASS, nullptr, w, length));
            return false;
        });
}

// ---- Ancestor figures kept between elements ----

// The element bits and the count of a node's element ancestors (below the
// document root), kept per node for the elements matched after it: a style
// walk matches a parent before its children, so a child adds its parent's
// bit to the parent's figures in place of walking up to the root. A kept
// entry holds while the node's parent and the tree's shape number are
// those it was made with (node_heap.h): only then are its ancestors
// unchanged. The table is direct-mapped by node address; a miss walks up
// to the nearest ancestor that has an entry.
struct AncestorFigures {
    uint32_t bits;
    int32_t depth;
};
struct KeptFigures {
    void *node;
    void *parent;
    void *root;
    uint64_t shape;
    AncestorFigures above;
};
constexpr int32_t kKeptFigures = 512;
// Nodes on one walk up that get entries; above them the walk only adds up.
constexpr int32_t kKeptPerWalk = 64;
KeptFigures g_kept[kKeptFigures];

inline KeptFigures *kept_slot(void *node)
{
    uintptr_t key = (uintptr_t)node;
    return &g_kept[(uint32_t)((key >> 3) ^ (key >> 12)) & (kKeptFigures - 1)];
}

// The node's own share of its children's figures.
inline AncestorFigures figures_of(void *node)
{
    ElementNode *e = as_element(node);
    return e ? AncestorFigures{element_bit(e), 1} : AncestorFigures{0, 0};
}

inline void add_figures(AncestorFigures *to, AncestorFigures more)
{
    to->bits |= more.bits;
    to->depth += more.depth;
}

// The figures of the node's element ancestors, from the nearest kept
// entry up the tree (or the top); the first kKeptPerWalk nodes passed get
// entries.
AncestorFigures ancestor_figures(DocumentTree *tree, void *root, void *node)
{
    uint64_t shape = tree->heap.shape_epoch;
    void *path[kKeptPerWalk];
    int32_t passed = 0;
    AncestorFigures above = {0, 0};   // of the nodes above path[passed - 1] met so far
    for (void *n = node; n && n != root; n = Node_Parent(tree, n)) {
        KeptFigures *k = kept_slot(n);
        if (k->node == n && k->parent == Node_Parent(tree, n) && k->root == root && k->shape == shape) {
            if (!passed)
                return k->above;
            add_figures(&above, k->above);
            add_figures(&above, figures_of(n));
            break;
        }
        if (passed < kKeptPerWalk)
            path[passed++] = n;
        else
            add_figures(&above, figures_of(n));
    }
    // Down again: a node's figures are its parent's and the parent's own.
    for (int32_t i = passed - 1; i >= 0; i--) {
        *kept_slot(path[i]) = KeptFigures{path[i], Node_Parent(tree, path[i]), root, shape, above};
        if (i > 0)
            add_figures(&above, figures_of(path[i]));
    }
    return above;
}

// The subject's ancestors, looked at once, when the first selector that
// asks something of them comes: their element bits and count (with
// ancestor masks in the store; kept between elements, above), the index
// threshold that follows from the count, and the filter of their names (up
// to kFilterDepth of them).
void know_ancestors(MatchContext *m)
{
    if (m->ancestors_known)
        return;
    m->ancestors_known = true;
    if (m->parser->store.options & CSS_STORE_ANCESTOR_MASKS) {
        AncestorFigures f = ancestor_figures(m->tree, m->root, m->subject);
        m->ancestor_bits = f.bits;
        m->depth = f.depth;
    }
    int32_t named = 0;
    for (void *a = Node_Parent(m->tree, m->subject); a && a != m->root; a = Node_Parent(m->tree, a)) {
        ElementNode *e = as_element(a);
        if (!e)
            continue;
        if (named == kFilterDepth) {
            Mem_Set(m->ancestor_filter, 0xff, (int32_t)sizeof(m->ancestor_filter));
            break;
        }
        add_names_to_filter(m, e);
        named++;
    }
    const int32_t *words = m->parser->config ? m->parser->config->spare : nullptr;
    int32_t scale = words ? words[1] : 1, divisor = words && words[2] > 0 ? words[2] : 1;
    int32_t base = words ? words[3] : 0;
    m->thresholds[1] = (int32_t)((int64_t)base + (int64_t)m->depth * scale / divisor);
}

// ---- The index prefilter and the cheap tests ----

// The index prefilter: 0 the rule cannot match, 1 it may (with *proven
// saying whether the subject's id and class conditions are established).
int prefilter_by_index(MatchContext *m, const CssSelector *selector, bool *proven)
{
    *proven = true;
    DocumentTree *tree = m->tree;
    Position position = EXACT;
    void *node = m->subject;
    bool whole = (selector->shape & (CSS_SHAPE_OTHER_ID | CSS_SHAPE_OTHER_CLASS)) != 0;
    for (const CssCompound *c = selector->chain; c; c = c->next) {
        if (c != selector->chain) {
            if (!whole)
                break;
            switch (c->combinator) {
            case CSS_COMBINATOR_DESCENDANT:
                if (position == EXACT)
                    position = ANCESTOR;
                break;
            case CSS_COMBINATOR_ADJACENT:
            case CSS_COMBINATOR_CHILD:
                if (position != EXACT) {
                    position = UNKNOWN;
                    break;
                }
                node = c->combinator == CSS_COMBINATOR_CHILD ? Node_Parent(tree, node)
                                                             : previous_element(tree, node);
                if (!node || node == m->root)
                    return 0;
                break;
            }
        }
        for (const CssSelectorItem *item = c->items; item; item = item->next) {
            if (item->type != CSS_ITEM_ID && item->type != CSS_ITEM_CLASS)
                continue;
            int token = item->type == CSS_ITEM_CLASS;
            const char *name = Css_PoolText(m->parser, item->name);
            void *found;
            uint32_t entries;
            if (m->fold) {
                IndexGroup *g = AttrIndex_LookupFolded(tree, token, name, item->name.length);
                found = g;
                entries = g ? g->count : 0;
            } else {
                IndexValue *v = AttrIndex_LookupExact(tree, token, name, item->name.length);
                found = v;
                entries = v ? v->count : 0;
            }
            if (!found)
                return 0;
            if (position == UNKNOWN)
                continue;
            if (token) {
                if (position != EXACT)
                    know_ancestors(m);
                int32_t limit = m->thresholds[position == EXACT ? 0 : 1];
                if ((int64_t)entries > limit) {
                    if (position == EXACT)
                        *proven = false;
                    continue;
                }
            }
            void *element;
            AttrIndex_FindNext(tree, found, !m->fold, nullptr, node,
                               position == EXACT ? SCOPE_SELF : SCOPE_ANCESTOR,
                               token ? ATTR_CLASS_CLASS : ATTR_CLASS_ID, 0, &element);
            if (!element)
                return 0;
        }
    }
    return 1;
}

// Tries one selector on the subject: the cheap fingerprints first, then
// the indexes, then the walk over the tree; collects its rules when it
// matches.
void try_selector(MatchContext *m, CssCollector *collector, const CssSelector *selector)
{
    count(&CssCascadeCounters::candidates);
    uint32_t shape = selector->shape;
    if (shape & CSS_SHAPE_SUBJECT_ID) {
        if (!m->id || (selector->quick_reject & 0xf0000000u) != m->id_bits) {
            count(&CssCascadeCounters::id_rejected);
            return;
        }
    }
    if (shape & CSS_SHAPE_SUBJECT_CLASS) {
        uint32_t want = selector->quick_reject & 0x0fffffffu;
        if (!m->classes || (want & ~m->class_bits)) {
            count(&CssCascadeCounters::class_rejected);
            return;
        }
    }
    if (selector->ancestor_mask || selector->ancestor_hashes[0]) {
        know_ancestors(m);
        if ((selector->ancestor_mask && !(selector->ancestor_mask & m->ancestor_bits)) ||
            !ancestors_may_match(m, selector)) {
            count(&CssCascadeCounters::ancestor_rejected);
            return;
        }
    }
    bool proven = false;
    if (shape && !prefilter_by_index(m, selector, &proven)) {
        count(&CssCascadeCounters::index_rejected);
        return;
    }
    count(&CssCascadeCounters::selector_runs);
    if (!match_selector(m, selector, proven))
        return;
    count(&CssCascadeCounters::matched);
    for (const CssRuleRef *ref = selector->rules; ref; ref = ref->next)
        Css_CollectRules(collector, ref->declarations, selector->pseudo_mask, selector->specificity,
                         m->tree, m->subject);
}

// ---- Key lists ----

// The key lists of a keyed bucket that the subject can meet, merged into
// the bucket's own order (newest first: the larger filing number first) by
// a binary heap over the lists' heads, so that ties of the cascade fall as
// they would over the whole bucket. A list met twice (a class word given
// twice) yields each selector twice in a row; the second is skipped.
struct KeyMerge {
    const CssSelector **heads;      // the heap: heads[0] has the largest sequence
    int32_t count;
    int32_t room;
    const CssSelector *local[16];   // the heads while they fit
};

void merge_init(KeyMerge *k)
{
    k->heads = k->local;
    k->count = 0;
    k->room = 16;
}

void merge_free(KeyMerge *k)
{
    if (k->heads != k->local)
        Heap_Free(k->heads);
}

void sift_down(KeyMerge *k, int32_t at)
{
    const CssSelector **h = k->heads;
    for (;;) {
        int32_t big = at, left = 2 * at + 1, right = left + 1;
        if (left < k->count && h[left]->sequence > h[big]->sequence)
            big = left;
        if (right < k->count && h[right]->sequence > h[big]->sequence)
            big = right;
        if (big == at)
            return;
        const CssSelector *t = h[at];
        h[at] = h[big];
        h[big] = t;
        at = big;
    }
}

// Adds a list's head: 1, or 0 when the heap cannot grow.
int merge_push(KeyMerge *k, const CssSelector *head)
{
    if (!head)
        return 1;
    if (k->count == k->room) {
        if (k->room >= kMaxMergedLists)
            return 0;
        int64_t room = (int64_t)k->room * 2;
        auto **grown = (const CssSelector **)Heap_Alloc(room * (int64_t)sizeof(CssSelector *));
        if (!grown)
            return 0;
        Mem_Copy(grown, k->heads, k->count * (int32_t)sizeof(CssSelector *));
        merge_free(k);
        k->heads = grown;
        k->room = (int32_t)room;
    }
    int32_t at = k->count++;
    k->heads[at] = head;
    while (at > 0 && k->heads[(at - 1) / 2]->sequence < k->heads[at]->sequence) {
        const CssSelector *t = k->heads[at];
        k->heads[at] = k->heads[(at - 1) / 2];
        k->heads[(at - 1) / 2] = t;
        at = (at - 1) / 2;
    }
    return 1;
}

// The newest selector left, or null at the end.
const CssSelector *merge_pop(KeyMerge *k)
{
    if (!k->count)
        return nullptr;
    const CssSelector *top = k->heads[0];
    if (top->key_next)
        k->heads[0] = top->key_next;
    else
        k->heads[0] = k->heads[--k->count];
    sift_down(k, 0);
    return top;
}

// Pushes the head of the bucket's key list of a name: 1, or 0 when the
// heap cannot grow.
int push_key_list(MatchContext *m, KeyMerge *k, const CssBucket *bucket, const char *name,
                  int32_t length, uint32_t name_hash)
{
    const CssKeyList *list = CssRuleStore_FindKeyList(&m->parser->store, bucket, name, length, name_hash);
    return !list || merge_push(k, list->selectors);
}

// The selectors of a keyed bucket that name the subject's id (or one of
// its class words), with those on no key list, in the bucket's order.
// When the heads outgrow memory (or kMaxMergedLists) the whole bucket is
// walked instead.
void match_keyed_bucket(MatchContext *m, CssCollector *collector, const CssBucket *bucket)
{
    KeyMerge k;
    merge_init(&k);
    int ok = merge_push(&k, bucket->loose);
    if ((bucket->key >> 16) & CSS_COMPOUND_HAS_ID) {
        if (m->id)
            ok = ok && push_key_list(m, &k, bucket, m->id, m->id_length, m->id_hash);
    } else if (m->classes) {
        each_word(m->classes, m->classes_length, [&](const char *w, int32_t n) {
            ok = ok && push_key_list(m, &k, bucket, w, n, Str_HashNoCase(w, n));
            return !ok;
        });
    }
    if (ok) {
        const CssSelector *last = nullptr;
        while (const CssSelector *s = merge_pop(&k))
            if (s != last)
                try_selector(m, collector, last = s);
    } else {
        for (const CssSelector *s = bucket->selectors; s; s = s->next)
            try_selector(m, collector, s);
    }
    merge_free(&k);
}

// Matches a bucket's selectors that can match the subject, in the
// bucket's order.
void match_bucket(MatchContext *m, CssCollector *collector, const CssBucket *bucket)
{
    if (Css_BucketIsKeyed(bucket)) {
        match_keyed_bucket(m, collector, bucket);
        return;
    }
    for (const CssSelector *s = bucket->selectors; s; s = s->next)
        try_selector(m, collector, s);
}

// The subject's id and class values with their quick-reject bits, and the
// index threshold of the subject's own classes.
void set_up_subject(MatchContext *m, CssParser *parser)
{
    if (class_value(m, m->subject, ATTR_CLASS_ID, &m->id, &m->id_length)) {
        m->id_hash = Str_HashNoCase(m->id, m->id_length);
        m->id_bits = m->id_hash << 28;
    }
    if (class_value(m, m->subject, ATTR_CLASS_CLASS, &m->classes, &m->classes_length)) {
        uint32_t bits = 0;
        each_word(m->classes, m->classes_length, [&](const char *w, int32_t n) {
            bits |= 1u << (Str_HashNoCase(w, n) % 28);
            return false;
        });
        m->class_bits = bits;
    }
    const int32_t *words = parser->config ? parser->config->spare : nullptr;
    m->thresholds[0] = words ? words[0] : 2;
}

bool style_attributes_off(const CssParser *parser)
{
    const CssOwner *owner = parser->owner;
    return owner && (owner->view_options &
                     ((uint32_t)CSS_VIEW_AUTHOR_STYLES_OFF | (uint32_t)CSS_VIEW_FRAME_STYLE_ATTRIBUTES_OFF));
}

// Appends list b after list a; the joined list.
CssDeclaration *join(CssDeclaration *a, CssDeclaration *b)
{
    if (!a)
        return b;
    CssDeclaration *last = a;
    while (last->next)
        last = last->next;
    last->next = b;
    return a;
}

}  // namespace

// ---------------------------------------------------------------- collector

void CssCollector_Init(CssCollector *collector, CssParser *parser)
{
    Mem_Set(collector, 0, (int32_t)sizeof(*collector));
    collector->parser = parser;
}

int Css_CollectRules(CssCollector *c, const CssDeclaration *first, uint32_t key,
                     int64_t rule_priority, DocumentTree *, void *)
{
    CssRuleStore *store = &c->parser->store;
    if (!c->active) {
        if (!store->ready)
            return 1;
        c->matches = (CssMatch *)store->work[0];
        c->sort[0] = (CssMatch *)store->work[1];
        c->sort[1] = (CssMatch *)store->work[2];
        c->heads = (int32_t *)store->work[3];
        c->capacity = store->work_units < kMaxSetEntries ? store->work_units : kMaxSetEntries;
        c->next = c->heads + CSS_NOT_STORED;
        c->count = 0;
        c->keys = 0;
        for (int32_t i = 0; i < CSS_NOT_STORED; i++)
            c->heads[i] = -1;
        c->active = 1;
    }
    const CssConfig *config = c->parser->config;
    for (const CssDeclaration *d = first; d; d = d->next) {
        uint32_t priority = rule_priority < 0
                                ? d->priority
                                : (d->priority & CSS_PRIORITY_IMPORTANT_MASK) | (uint32_t)rule_priority;
        int32_t id = d->property ? (int32_t)d->property->internal_id : (int32_t)CSS_NOT_STORED;
        if (id >= CSS_NOT_STORED)
            continue;
        if (config && config->cascade_filter) {
            CssDeclaration probe = *d;
            probe.priority = priority;
            if (!config->cascade_filter(store, &probe))
                continue;
        }
        int32_t *link = &c->heads[id];
        bool placed = false;
        while (*link >= 0) {
            CssMatch *m = &c->matches[*link];
            if (m->key == key) {
                if (m->priority < priority || (m->priority == priority && m->order < d->order)) {
                    m->declaration = d;
                    m->priority = priority;
                    m->order = d->order;
                }
                placed = true;
                break;
            }
            link = &c->next[*link];
        }
        if (placed)
            continue;
        if (c->count >= c->capacity)
            return 1;   // full: the remaining declarations are dropped
        int32_t at = c->count++;
        c->matches[at] = CssMatch{d, key, priority, d->order};
        c->next[at] = -1;
        *link = at;
        c->keys |= key;
    }
    return 1;
}

void Css_SortMatches(CssCollector *c)
{
    int32_t n = c->count;
    if (n < 2)
        return;
    auto before = [](const CssMatch &a, const CssMatch &b) {
        return a.priority < b.priority || (a.priority == b.priority && a.order < b.order);
    };
    if (n == 2) {
        if (before(c->matches[1], c->matches[0])) {
            CssMatch t = c->matches[0];
            c->matches[0] = c->matches[1];
            c->matches[1] = t;
        }
        return;
    }
    CssMatch *from = c->sort[0], *to = c->sort[1];
    Mem_Copy(from, c->matches, n * (int32_t)sizeof(CssMatch));
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            int32_t mid = lo + width < n ? lo + width : n;
            int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                to[k++] = before(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        CssMatch *t = from;
        from = to;
        to = t;
    }
    Mem_Copy(c->matches, from, n * (int32_t)sizeof(CssMatch));
}

int Css_InternMatchSet(CssCollector *c, const CssMatchSet **out)
{
    *out = nullptr;
    if (!c->active)
        return 1;
    // The entries are built in the first sort buffer, free again after the sort.
    CssMatchEntry *entries = (CssMatchEntry *)c->sort[0];
    int32_t n = 0;
    uint32_t keys = 0;
    for (int32_t i = 0; i < c->count; i++) {
        const CssDeclaration *d = c->matches[i].declaration;
        if ((d->flags & CSS_DECL_NO_VALUE) || !d->value)
            continue;
        entries[n++] = CssMatchEntry{d->value, c->matches[i].key, c->matches[i].priority};
        keys |= c->matches[i].key;
    }
    if (!n)
        return 1;
    *out = CssRuleStore_InternMatches(&c->parser->store, n, keys, entries);
    return *out != nullptr;
}

void Css_ReleaseRules(CssCollector *c)
{
    c->active = 0;
    c->count = 0;
    c->keys = 0;
}

// ---------------------------------------------------------------- style attribute

CssDeclaration *Css_ScanStyleText(CssParser *parser, Atom base_url, const char *text, int32_t length,
                                  CharsetId charset)
{
    // The parser's reading state is the page's; it is put back afterwards.
    CssCursor saved_cursor = parser->cursor;
    uint32_t saved_level = parser->level, saved_specificity = parser->specificity;
    uint32_t saved_pseudo = parser->pseudo_mask, saved_state = parser->state;
    Atom saved_base = parser->base_url;
    parser->declaration_number += CSS_STYLE_ATTRIBUTE_ORDER_BASE;
    parser->level = CSS_LEVEL_STYLE_ATTRIBUTE;
    parser->specificity = CSS_STYLE_ATTRIBUTE_PRIORITY;
    parser->pseudo_mask = 0;
    parser->base_url = base_url;
    CssParser_SetText(parser, text, length, charset);

    // Each block is a list of its own, so that a block's declarations do
    // not replace those of other blocks; the lists are joined at the end.
    CssDeclaration *done = nullptr, *plain = nullptr;
    while (parser->cursor.remaining > 0) {
        Css_SkipSpace(parser);
        if (parser->cursor.remaining <= 0)
            break;
        const char *before = parser->cursor.position;
        uint8_t b = Css_PeekChar(parser);
        if (b == ';' || b == '}') {
            Css_AcceptChar(parser, b);
        } else if (b == '{') {
            CssDeclaration *block = nullptr;
            Css_ParseDeclarationBlock(parser, &block);
            done = join(join(done, plain), block);
            plain = nullptr;
            parser->specificity = CSS_STYLE_ATTRIBUTE_PRIORITY;
            parser->pseudo_mask = 0;
        } else if (b == ':') {
            Css_AcceptChar(parser, ':');
            CssToken name;
            if (Css_ReadIdent(parser, &name))
                if (const KeywordRow *row = Css_FindName(CSS_TABLE_PSEUDO, name.text, name.length)) {
                    parser->specificity += CSS_SPEC_CLASS;
                    parser->pseudo_mask |= 1u << row->id;
                }
        } else {
            Css_ParseDeclaration(parser, &plain);
        }
        if (parser->cursor.position == before)
            Css_ConsumeSignificant(parser, 1);
    }
    CssDeclaration *list = join(done, plain);

    CssParser_SetText(parser, nullptr, 0, CHARSET_NONE);
    parser->cursor = saved_cursor;
    parser->level = saved_level;
    parser->specificity = saved_specificity;
    parser->pseudo_mask = saved_pseudo;
    parser->state = saved_state;
    parser->base_url = saved_base;
    parser->declaration_number -= CSS_STYLE_ATTRIBUTE_ORDER_BASE;
    return list;
}

int Css_ApplyStyleAttribute(CssParser *parser, Atom base_url, DocumentTree *tree, void *element,
                            AttributeBlock *attributes, CssDeclaration **out)
{
    *out = nullptr;
    ElementNode *e = as_element(element);
    if (!attributes || !e)
        return 1;
    AttributeBlock *cursor = attributes;
    int32_t offset, length;
    if (!Attr_FindByClass(tree, ATTR_CLASS_STYLE, &e->name, &cursor, &offset, &length, nullptr) ||
        offset < 0 || length <= 0)
        return 1;
    const char *base = Document_LockText(tree);
    char *text = (char *)Attr_DecodeValue(base + offset, length, nullptr, tree->charset,
                                          tree->charset, 0, ATTR_DECODE_BLOCK);
    Document_UnlockText(tree);
    if (!text)
        return 0;
    *out = Css_ScanStyleText(parser, base_url, text, Str_Length(text), tree->charset);
    Heap_Free(text);
    return 1;
}

// ---------------------------------------------------------------- matching

int Css_ApplyRules(CssParser *parser, DocumentTree *tree, Atom base_url, void *element,
                   AttributeBlock *attributes, const CssMatchSet **out)
{
    *out = nullptr;
    ElementNode *e = as_element(element);
    CssRuleStore *store = &parser->store;
    if (!e || !store->ready)
        return 1;
    count(&CssCascadeCounters::elements);
    MatchContext m = {};
    m.parser = parser;
    m.tree = tree;
    m.root = tree->heap.root;
    m.subject = element;
    m.fold = (parser->scan_options & CSS_SCAN_FOLD_NAMES) != 0;
    m.xml_names = (store->options & CSS_STORE_XML_NAMES) != 0;
    CssCollector collector;
    CssCollector_Init(&collector, parser);

    // Candidate buckets: any element and the element's name, each in its
    // four id/class shapes.
    uint8_t kind = m.xml_names ? CSS_COMPOUND_XML : CSS_COMPOUND_HTML;
    const void *names[2] = {nullptr, name_word(&m, e)};
    const CssBucket *buckets[8];
    int32_t bucket_count = 0;
    for (int32_t which = 0; which < 2; which++) {
        if (which == 1 && !names[1])
            break;
        for (uint32_t shape = 0; shape < 4; shape++)
            if (CssBucket *b = CssRuleStore_FindBucket(store, names[which], kind | shape << 16))
                buckets[bucket_count++] = b;
    }
    int ok = 1;
    if (bucket_count) {
        m.text = Document_LockText(tree);
        HandleString languages = parser->owner ? parser->owner->languages : nullptr;
        if (languages) {
            m.languages = (const char *)Heap_Lock(languages);
            m.languages_length = Str_Length(m.languages);
        }
        if (store->pool)
            Heap_Lock(store->pool);
        set_up_subject(&m, parser);
        for (int32_t i = 0; i < bucket_count; i++)
            match_bucket(&m, &collector, buckets[i]);
        if (store->pool)
            Heap_Unlock(store->pool);
        if (languages)
            Heap_Unlock(languages);
        Document_UnlockText(tree);
    }
    CssDeclaration *inline_style = nullptr;
    if (ok && !style_attributes_off(parser)) {
        ok = Css_ApplyStyleAttribute(parser, base_url, tree, element, attributes, &inline_style);
        if (ok)
            Css_CollectRules(&collector, inline_style, 0, -1, tree, element);
    }
    if (ok && collector.active && collector.count) {
        Css_SortMatches(&collector);
        ok = Css_InternMatchSet(&collector, out);
        if (ok && *out)
            count(&CssCascadeCounters::sets);
    }
    Css_ReleaseRules(&collector);
    CssRuleStore_FreeDeclarations(store, inline_style);
    return ok;
}

int Css_NextStateRule(CssStateIterator *it)
{
    const CssMatchSet *set = it->set;
    if (!set)
        return 0;
    const CssMatchEntry *entries = CssMatchSet_Entries(set);
    while (it->index < set->count) {
        const CssMatchEntry *e = &entries[it->index++];
        if (e->key & ~it->state)
            continue;
        if ((it->state & CSS_PSEUDO_BIT_BEFORE) && !(e->key & CSS_PSEUDO_BIT_BEFORE))
            continue;
        if ((it->state & CSS_PSEUDO_BIT_AFTER) && !(it->state & CSS_PSEUDO_BIT_BEFORE) &&
            !(e->key & CSS_PSEUDO_BIT_AFTER))
            continue;
        it->entry = (const StyleEntry *)CssValue_Entry(e->value);
        it->priority = e->priority;
        return 1;
    }
    return 0;
}

void Css_SetCascadeCounters(CssCascadeCounters *counters)
{
    g_counters = counters;
}
