// dom_collections.cpp: live node lists and collections (childNodes,
// forms, a form's elements, a table's rows, getElementsByTagName ...), the
// document's named items, a form's named controls, element by id, and the
// indexed and named property resolver of the collection-like objects.
//
// A collection is a wrapper entry of the view's store (kinds 11 to 13):
// its root object, the row it was made for and its filter are the key; its
// extra words hold the traversal kind, the cached item list, the count and
// the walk cursor. Members are found lazily by a document-order walk that
// resumes where it stopped and never passes the parser's insertion point;
// a change inside the root resets the cache (DomBind_InvalidateCollection).
#include <cstring>
#include <initializer_list>

#include "engine/base/status.h"
#include "engine/base/text_scan.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_strings.h"

// Turns a collection object into a resumable tree walk and answers length, index, id and name
// look-ups from the list that walk builds. DomCollection_Make stamps the traversal on the entry;
// DomCollection_Item has fill continue from the saved cursor, wrap the nodes found and append
// them, then reads the answer from the list. The property resolver, the length accessor, item and
// namedItem all rest on that call. Where a node is still pending the context is paused and
// BIND_PENDING returned, a status callers must hand on. Writes to options go through page document
// edits instead. The counter rises when a collection's walk starts afresh, not when it resumes.
int64_t DomCollection_WalkStarts = 0;

namespace {

// The item list: raw blocks {object, next}; the first block also keeps the
// last block and the block and index of the last look-up (sequential reads
// stay linear).
enum : int32_t { ITEM_OBJECT = 0, ITEM_NEXT = 1, HEAD_TAIL = 2, HEAD_SEEN = 3, HEAD_SEEN_INDEX = 4 };
// The head block is allocated with five words and later blocks with two, so the HEAD_ words may be
// read or written through the first block alone; through a later block they would run past its
// end.
enum : int32_t { ITEM_WORDS = 2, HEAD_WORDS = 5 };
// The cursor word: the node and, in bit 0, the direction (1 entering).
enum : intptr_t { CURSOR_ENTERING = 1 };
// The traversal word: kind, variant, and a bit that it is set.
enum : intptr_t { TRAVERSAL_SET = 0x10000, TRAVERSAL_VARIANT_SHIFT = 8, TRAVERSAL_MARKER_SHIFT = 24 };
// What "version" reads on host objects under the realm's compatibility option.
constexpr const char VERSION_TEXT[] = "1.1.1.1";

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// Object 0 stands for no object and becomes undefined. A null out is accepted, so callers that
// want just the return value need no dummy.
void set_object(ScriptValue *out, ScriptEngine *engine, int32_t obj)
{
    if (out)
        *out = obj ? Script_ObjectValue(engine, obj) : Script_Undefined();
}

// Marks the context as waiting. The callers pair it with BIND_PENDING, and make_filtered reads the
// same flag to tell a wait from a failed allocation.
void pause(ScriptContextHandle ctx) { ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE; }

// Declared ahead because DomFrame_ContentWindow calls it before its definition in a later block of
// the unnamed namespace.
int32_t window_seen_by_context(ScriptContextHandle ctx, DocumentFrame *target, ScriptValue *out);

// The markers: the row name a collection is made for, its traversal kind,
// its variant and (document lists) the element name filter.
struct Marker {
    // Looked up exactly in the DOM group to find the row that keys the collection, so it must be a
    // real property or method name there, even where the name reads oddly for a list.
    const char *name;
    int32_t kind;
    int32_t variant;
    // The address of this literal goes into the collection's key and is kept there, so it must
    // point to storage that outlives the entry.
    const char *filter;
    // Chooses the method table over the property table in marker_row, and keeps
    // DomCollection_PropertyAccessor from serving the name as a property.
    bool method;
};
// The position in this table, counted from 1, is stored in the entry's traversal word and read
// back through an 8-bit mask, so the table may hold at most 255 rows. Two markers with the same
// kind, such as rows and rowIndex, still give separate collections as long as their DOM rows
// differ. Rows with neither filter nor variant, such as "all", take in every HTML element.
const Marker MARKERS[] = {
    {"getElementsByName", COLL_KIND_BY_NAME, COLL_VARIANT_NONE, nullptr, true},
    {"childNodes", COLL_KIND_CHILD_NODES, COLL_VARIANT_NONE, nullptr, false},
    {"elements", COLL_KIND_FORM_CONTROLS, COLL_VARIANT_NONE, nullptr, false},
    {"action", COLL_KIND_FORM_IMAGES, COLL_VARIANT_NONE, nullptr, false},
    {"children", COLL_KIND_CHILDREN, COLL_VARIANT_NONE, nullptr, false},
    {"rows", COLL_KIND_ROWS, COLL_VARIANT_NONE, nullptr, false},
    {"rowIndex", COLL_KIND_ROWS, COLL_VARIANT_NONE, nullptr, false},
    {"sectionRowIndex", COLL_KIND_ROWS, COLL_VARIANT_NONE, nullptr, false},
    {"cells", COLL_KIND_CELLS, COLL_VARIANT_NONE, nullptr, false},
    {"cellIndex", COLL_KIND_CELLS, COLL_VARIANT_NONE, nullptr, false},
    {"getElementsByTagName", COLL_KIND_TAG_NAME, COLL_VARIANT_NONE, nullptr, true},
    {"getElementsByTagNameNS", COLL_KIND_TAG_NAME, COLL_VARIANT_NONE, nullptr, true},
    {"document", COLL_KIND_NAMED_ITEMS, COLL_VARIANT_NONE, nullptr, false},
    {"links", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_LINKS, nullptr, false},
    {"anchors", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_ANCHORS, nullptr, false},
    {"applets", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_APPLETS, nullptr, false},
    {"forms", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_NONE, "form", false},
    {"images", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_NONE, "img", false},
    {"embeds", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_NONE, "embed", false},
    {"plugins", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_NONE, "embed", false},
    {"options", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_NONE, "option", false},
    {"all", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_NONE, nullptr, false},
    {"tBodies", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_NONE, "tbody", false},
    {"areas", COLL_KIND_DOCUMENT_LIST, COLL_VARIANT_NONE, "area", false},
};

// Exact, case-sensitive match on the name; null for a name that is no marker, which callers treat
// as nothing to collect.
const Marker *find_marker(const char *name)
{
    for (const Marker &m : MARKERS)
        if (std::strcmp(m.name, name) == 0)
            return &m;
    return nullptr;
}

// The row of the DOM group the marker names (its identity keys the collection).
const KeywordRow *marker_row(DomBinding *binding, const Marker &m)
{
    // The group is read by index just below, so a binding with too few groups has to be turned
    // away here.
    if (!binding || binding->group_count <= IFACE_GROUP_DOM)
        return nullptr;
    const InterfaceGroup &dom = binding->groups[IFACE_GROUP_DOM];
    int32_t length = (int32_t)std::strlen(m.name);
    DomName name{};
    if (m.method) {
        const HostMethodRow *method = nullptr;
        return dom.method_lookup ? dom.method_lookup(&dom, m.name, length, &method, &name) : nullptr;
    }
    DomAccessor accessor = nullptr;
    return dom.property_lookup ? dom.property_lookup(&dom, m.name, length, &accessor, &name) : nullptr;
}

// Packs the kind into bits 0 to 7, the variant into bits 8 to 15, the set bit at 16 and the table
// position plus one from bit 24. For "links", the 14th row, the top part is 14. The position comes
// from the address of m, so m must be a reference into MARKERS and not a copy.
intptr_t traversal_word(const Marker &m)
{
    return TRAVERSAL_SET | m.kind | ((intptr_t)m.variant << TRAVERSAL_VARIANT_SHIFT) |
           ((intptr_t)(&m - MARKERS + 1) << TRAVERSAL_MARKER_SHIFT);
}

// The marker a collection was made for, null when unknown.
const Marker *marker_of(const WrapperEntry *e)
{
    // A word that was never stamped gives 0 here, which fails the lower bound; that is why
    // positions are stored counting from 1.
    intptr_t index = (e->extra[COLL_WORD_TRAVERSAL] >> TRAVERSAL_MARKER_SHIFT) & 0xff;
    return index >= 1 && index <= (intptr_t)(sizeof MARKERS / sizeof MARKERS[0]) ? &MARKERS[index - 1] : nullptr;
}

// A node list or HTML collection entry whose traversal is known. A
// collection made by the store's makers (DomBind_WrapCollection and kin)
// learns its traversal here, from the row it was made for.
bool is_collection_entry(ScriptEngine *engine, const WrapperEntry *entry)
{
    // The constness is cast away because a first look may write the traversal word. Later calls
    // then take the short way through the set bit.
    WrapperEntry *e = const_cast<WrapperEntry *>(entry);
    if (!e || (e->kind != WRAP_COLLECTION && e->kind != WRAP_COLLECTION_NS && e->kind != WRAP_COLLECTION_NAME))
        return false;
    if (e->extra[COLL_WORD_TRAVERSAL] & TRAVERSAL_SET)
        return true;
    // An entry without an object gets IFACE_NONE and so fails the interface test below instead of
    // being looked up.
    int32_t iface = e->object ? DomBind_HostWords(engine, e->object).iface : IFACE_NONE;
    DomBinding *binding = DomBind_Of(engine);
    // The row in key 1 must be non-null before the loop: marker_row gives null for a name the
    // group lacks, and a null key would match that marker.
    if (!binding || !e->key[1] ||
        (iface != IFACE_NODE_LIST && iface != IFACE_HTML_COLLECTION && iface != IFACE_HTML_OPTIONS_COLLECTION))
        return false;
    // The first marker whose row matches wins, so if two names ever shared a row the earlier table
    // entry would decide the kind.
    for (const Marker &m : MARKERS)
        if (marker_row(binding, m) == (const KeywordRow *)e->key[1]) {
            e->extra[COLL_WORD_TRAVERSAL] = traversal_word(m);
            return true;
        }
    return false;
}

int32_t traversal_kind(const WrapperEntry *e) { return (int32_t)(e->extra[COLL_WORD_TRAVERSAL] & 0xff); }
int32_t traversal_variant(const WrapperEntry *e)
{
    return (int32_t)((e->extra[COLL_WORD_TRAVERSAL] >> TRAVERSAL_VARIANT_SHIFT) & 0xff);
}

// ---- Elements and attributes

int32_t element_id(const void *node)
{
    // Non-elements answer HTML_EL_UNKNOWN, the same as elements outside the vocabulary, so callers
    // that care about the difference test Node_IsElement first, as is_member does.
    return Node_IsElement(node) ? Html_RowId(&Node_ElementEntry(node, nullptr)->key) : HTML_EL_UNKNOWN;
}

// An element of the HTML vocabulary (no foreign namespace).
bool is_html_element(const void *node)
{
    if (Node_Type(node) != NODE_ELEMENT)
        return false;
    // Elements whose name belongs to no known vocabulary count as HTML too; just those with
    // another known vocabulary are left out.
    int32_t index = QName_Index(&((const ElementNode *)node)->name);
    return index == HTML_VOCABULARY || index == XHTML_VOCABULARY || index == VOCABULARY_UNKNOWN;
}

// The comparison is strict: with the mark at 100, a node at position 99 is seen and one at
// position 100 is not yet. This is what keeps lists from showing nodes the tree holds ahead of its
// mark.
bool visible(const DocumentTree *tree, const void *node)
{
    return ((const NodeRecord *)node)->source_position < tree->mark;
}

// 1 when the element has the attribute and its value is the text exactly.
bool attribute_is(DocumentTree *tree, const void *node, int32_t attribute, const char *text, int32_t length)
{
    // No text means no match, so a by-name walk without a filter finds nothing rather than
    // everything.
    if (!text)
        return false;
    int32_t offset = -1, value_length = 0;
    // A found attribute with a negative offset has no value to compare and does not match, not
    // even against an empty text. has_attribute is looser and accepts it.
    if (!Attr_FindOnElement(tree, node, nullptr, attribute, HTML_VOCABULARY, &offset, &value_length) || offset < 0)
        return false;
    if (value_length != length)
        return false;
    // Lengths are already equal here. For length 0 the lock is skipped by the short circuit, and
    // an empty text equals an empty value.
    bool equal = length == 0 || std::memcmp(Document_LockText(tree) + offset, text, (size_t)length) == 0;
    // Unlocks under the same condition under which the comparison locked, so the text's lock stays
    // balanced for empty values.
    if (length)
        Document_UnlockText(tree);
    return equal;
}

bool has_attribute(DocumentTree *tree, const void *node, int32_t attribute)
{
    int32_t offset = -1, length = 0;
    return Attr_FindOnElement(tree, node, nullptr, attribute, HTML_VOCABULARY, &offset, &length) != 0;
}

// The qualified name of an element against a text, with or without case
// as the element's vocabulary prescribes.
bool qualified_name_is(const ElementNode *element, const char *text, int32_t length)
{
    // An element with a prefix matches just by its full name. For prefix "svg" and the text
    // "svg:rect" (length 8), the first 3 bytes and the colon at index 3 are checked, then "rect"
    // (length 4) is left for QName_Equal. The plain "rect" does not match. The prefix itself is
    // compared with case.
    Atom prefix = element->ns ? element->ns->prefix : nullptr;
    if (prefix) {
        int32_t p = Atom_Length(prefix);
        // The length test comes first and makes text[p] readable; it also refuses a text that is
        // the bare prefix.
        if (length <= p || text[p] != ':' || std::memcmp(text, Atom_Text(prefix), (size_t)p) != 0)
            return false;
        text += p + 1;
        length -= p + 1;
    }
    return QName_Equal(&element->name, text, length, -1, 1) != 0;
}

// ---- The walk

struct Walk {
    DocumentTree *tree;
    // For form walks this is the top of the whole tree, not the form; start then holds the form.
    void *root;          // the walk does not leave it
    void *start;         // entered first (the root, or the form)
    int32_t kind, variant;
    const char *text;    // static filter text, or null
    Atom text_atom;      // or the filter Atom (its text moves when anything allocates: read it when used)
    int32_t length;
    int32_t filter_id;   // element id of a document list's filter, or HTML_EL_UNKNOWN
    Atom ns;             // kind 8: namespace URI, or null
    // Checked together with build_direction: the parser can stand before entering a node or after
    // its content, and these are two different stopping places on one node.
    void *build;         // the parser's position, null when the document is complete
    intptr_t build_direction;
    void **first_id;     // kind 9: the first applet, embed, img or object with that id
};

// The filter's text now, null when there is none.
const char *filter_text(const Walk &w) { return w.text_atom ? Atom_Text(w.text_atom) : w.text; }

// Decides whether step goes to a node's children; member is is_member's answer for the same node.
bool descends(const Walk &w, void *node, bool member)
{
    // The start node is exempt from the mark test, so the walk can enter its root whatever the
    // root's own position.
    if (node != w.start && !visible(w.tree, node))
        return false;
    switch (w.kind) {
    // Child lists go down from the root alone, which keeps grandchildren out.
    case COLL_KIND_CHILD_NODES: case COLL_KIND_CHILDREN:
        return node == w.root;
    // Rows and cells stop at a member. With a table inside a cell of an outer row, the outer row
    // is a member and is not entered, so the inner table's rows do not join the outer list.
    case COLL_KIND_ROWS: case COLL_KIND_CELLS:
        return !member;
    default:
        return true;
    }
}

// The id counts just where there is no name attribute. A control with name "a" and id "b" is found
// under "a" and not under "b". Without a filter everything passes, which is how the plain elements
// list gets all controls.
bool name_or_id_is(const Walk &w, void *node)
{
    const char *text = filter_text(w);
    if (!text)
        return true;
    if (has_attribute(w.tree, node, HTML_AT_NAME))
        return attribute_is(w.tree, node, HTML_AT_NAME, text, w.length);
    return attribute_is(w.tree, node, HTML_AT_ID, text, w.length);
}

bool is_member(const Walk &w, void *node)
{
    // The start is left out as well as the root because for form walks they differ: the form must
    // not be listed among its own members.
    if (node == w.root || node == w.start || !visible(w.tree, node))
        return false;
    // A form's end marker is the tree's, never the page's.
    bool element = Node_IsElement(node);
    int32_t id = element ? element_id(node) : -1;
    if (id == HTML_EL_END_FORM && is_html_element(node))
        return false;
    // Child nodes take any node type, text included, so this answer must come before elements are
    // required.
    if (w.kind == COLL_KIND_CHILD_NODES)
        return true;
    if (!element)
        return false;
    switch (w.kind) {
    case COLL_KIND_BY_NAME:
        return is_html_element(node) && attribute_is(w.tree, node, HTML_AT_NAME, filter_text(w), w.length);
    case COLL_KIND_DOCUMENT_LIST:
        if (!is_html_element(node))
            return false;
        switch (w.variant) {
        case COLL_VARIANT_LINKS:
            return (id == HTML_EL_A || id == HTML_EL_AREA) && has_attribute(w.tree, node, HTML_AT_HREF);
        case COLL_VARIANT_ANCHORS:
            return id == HTML_EL_A && has_attribute(w.tree, node, HTML_AT_NAME);
        case COLL_VARIANT_APPLETS:
            return id == HTML_EL_APPLET || id == HTML_EL_OBJECT;
        default:
            // Compares ids resolved once by setup_walk instead of names per node. A null filter
            // text lets every HTML element in, as "all" needs.
            return !w.text || id == w.filter_id;
        }
    case COLL_KIND_FORM_CONTROLS:
        return is_html_element(node) &&
               (id == HTML_EL_BUTTON || id == HTML_EL_INPUT || id == HTML_EL_SELECT || id == HTML_EL_TEXTAREA) &&
               name_or_id_is(w, node);
    case COLL_KIND_FORM_IMAGES:
        return is_html_element(node) && id == HTML_EL_IMG && name_or_id_is(w, node);
    case COLL_KIND_CHILDREN:
        return true;
    case COLL_KIND_ROWS:
        return is_html_element(node) && id == HTML_EL_TR;
    case COLL_KIND_CELLS:
        return is_html_element(node) && (id == HTML_EL_TD || id == HTML_EL_TH);
    case COLL_KIND_TAG_NAME: {
        const ElementNode *element = (const ElementNode *)node;
        // Namespaces are compared as Atoms by identity, without reading their text. An element
        // without a namespace record has a null URI and does not match a given namespace.
        if (w.ns) {
            Atom uri = element->ns ? element->ns->uri : nullptr;
            if (uri != w.ns)
                return false;
        }
        const char *text = filter_text(w);
        return !text || qualified_name_is(element, text, w.length);
    }
    case COLL_KIND_NAMED_ITEMS: {
        if (!is_html_element(node))
            return false;
        bool named = id == HTML_EL_APPLET || id == HTML_EL_EMBED || id == HTML_EL_IMG || id == HTML_EL_OBJECT;
        const char *text = filter_text(w);
        // A side effect of the membership test: the first applet, embed, img or object with the
        // text as its id is remembered, though it is a member just if its name matches as well.
        // step and next_member both test a node, so the guard on an already filled word also makes
        // the repeated test harmless.
        if (w.first_id && !*w.first_id && named && attribute_is(w.tree, node, HTML_AT_ID, text, w.length))
            *w.first_id = node;
        return (named || id == HTML_EL_FORM || id == HTML_EL_IFRAME) &&
               attribute_is(w.tree, node, HTML_AT_NAME, text, w.length);
    }
    default:
        return false;
    }
}

// One step of the walk from (node, direction); false at the walk's end or
// at the parser's insertion point (the cursor stays).
bool step(const Walk &w, void **node, intptr_t *direction)
{
    // Stops without moving, so the saved cursor stays at the parser's position and a later fill
    // goes on from there once the parser has moved.
    if (w.build && *node == w.build && *direction == w.build_direction)
        return false;
    // Each node is passed twice, once entering and once leaving. Entering a node without usable
    // children just flips the direction on the same node. For root R with children A and B the
    // order is: enter R, enter A, leave A, enter B, leave B, leave R.
    if (*direction == CURSOR_ENTERING) {
        // Membership is worked out here again because descends needs it for rows and cells.
        bool member = *node != w.start && is_member(w, *node);
        void *child = descends(w, *node, member) ? Node_FirstChild(w.tree, *node) : nullptr;
        if (child)
            *node = child;
        else
            *direction = 0;
        return true;
    }
    // This must precede the sibling step: a root with siblings of its own would otherwise let the
    // walk run out of its subtree.
    if (*node == w.root)
        return false;
    if (void *next = Node_Next(w.tree, *node)) {
        *node = next;
        *direction = CURSOR_ENTERING;
        return true;
    }
    // Climbs to the parent still leaving, so the parent's children are not entered a second time.
    void *parent = Node_Parent(w.tree, *node);
    if (!parent)
        return false;
    *node = parent;
    return true;
}

// The next member after the cursor, or null (the cursor stays at the end).
void *next_member(const Walk &w, intptr_t *cursor)
{
    // Node addresses must be even, since bit 0 of the cursor carries the direction. A cursor of 0
    // means not started, and Reset relies on that to make the next look-up begin anew.
    void *node = (void *)(*cursor & ~CURSOR_ENTERING);
    intptr_t direction = *cursor & CURSOR_ENTERING;
    if (!node) {
        node = w.start;
        direction = CURSOR_ENTERING;
        DomCollection_WalkStarts++;
    }
    void *found = nullptr;
    while (step(w, &node, &direction)) {
        // Members are tested on entering alone; taking them on leaving too would list each of them
        // twice.
        if (direction != CURSOR_ENTERING)
            continue;
        // This test stands before is_member because the end marker is not a member and would
        // otherwise be walked over. The walk's own form does not trip it, as the walk begins on
        // that form and does not step onto it.
        if ((w.kind == COLL_KIND_FORM_CONTROLS || w.kind == COLL_KIND_FORM_IMAGES) && Node_IsElement(node) &&
            is_html_element(node) && (element_id(node) == HTML_EL_END_FORM || element_id(node) == HTML_EL_FORM)) {
            // The form's end, or the next form: nothing further is this form's.
            *cursor = (intptr_t)w.root;   // leaving the root: the walk has ended
            return nullptr;
        }
        if (is_member(w, node)) {
            found = node;
            break;
        }
    }
    *cursor = (intptr_t)node | direction;
    return found;
}

// The root node and document of a collection, false when the document is gone.
bool collection_root(ScriptEngine *engine, const WrapperEntry *e, PageDocument **pd, void **root)
{
    *pd = nullptr;
    *root = nullptr;
    // The entry keeps the root as a script object, not as a node, so the node and document are
    // resolved at every look-up.
    return DomBind_ObjectNode(engine, (int32_t)e->key[0], pd, root) && *pd && *root;
}

// Builds the walk from the entry's key and extra words. The walk is a throwaway; what lasts
// between look-ups is the cursor, the list and the first-id word in the entry.
void setup_walk(Walk *w, WrapperEntry *e, PageDocument *pd, void *root, Atom *text_atom_out)
{
    std::memset(w, 0, sizeof *w);
    w->tree = &pd->tree;
    w->root = root;
    w->start = root;
    w->kind = traversal_kind(e);
    w->variant = traversal_variant(e);
    w->filter_id = HTML_EL_UNKNOWN;
    *text_atom_out = nullptr;
    // The third key word has two meanings: a plain C string for WRAP_COLLECTION and an Atom for
    // the other kinds. Reading one as the other would take an Atom for text, so the entry's kind
    // must be tested first.
    if (e->kind == WRAP_COLLECTION) {
        const Marker *m = marker_of(e);
        // A filter in the key goes before the marker's own, which serves entries made without one.
        const char *filter = e->key[2] ? (const char *)e->key[2] : m ? m->filter : nullptr;
        if (filter) {
            w->text = filter;
            w->length = (int32_t)std::strlen(filter);
            const HtmlElementRow *row = Html_FindElement(filter, w->length);
            w->filter_id = row ? Html_RowId(&row->key) : HTML_EL_UNKNOWN;
        }
    } else if (Atom name = (Atom)e->key[2]) {
        *text_atom_out = name;
        // The Atom is stored and not its text pointer, because wrapping a found node can allocate
        // and move the text between two steps.
        w->text_atom = name;
        w->length = Atom_Length(name);
    }
    if (e->kind == WRAP_COLLECTION_NS)
        w->ns = (Atom)e->extra[COLL_WORD_NAMESPACE];
    // A form's controls need not lie inside its element, so the walk may run on past the form to
    // the top of its tree. next_member ends it at the form's end marker or at the next form.
    if (w->kind == COLL_KIND_FORM_CONTROLS || w->kind == COLL_KIND_FORM_IMAGES) {
        void *top = nullptr, *tree_root = nullptr;
        Node_TopAncestor(w->tree, root, &top, &tree_root);
        w->root = top ? top : root;
    }
    // Points into the entry itself, so an id match found in one fill is still known when a later
    // fill resumes further on.
    if (w->kind == COLL_KIND_NAMED_ITEMS)
        w->first_id = (void **)&e->extra[COLL_WORD_FIRST_ID];
    // A complete tree leaves build null, and step then has no early stop.
    if (!(w->tree->flags & TREE_COMPLETE)) {
        uint32_t mode = 0;
        Document_GetBuildPosition(w->tree, &w->build, &mode);
        w->build_direction = mode ? CURSOR_ENTERING : 0;
    }
}

// Fills the item list until it holds want + 1 members (want < 0: all):
// BIND_DONE, BIND_PENDING (the context waits) or BIND_NO_MEMORY.
int32_t fill(ScriptContextHandle ctx, int32_t coll, WrapperEntry *e, int64_t want)
{
    // On failure the list is dropped as a whole, so a caller sees either a list that is right up
    // to the cursor or an empty one.
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, coll);
    DocumentBinding *db = words.db;
    PageDocument *pd = nullptr;
    void *root = nullptr;
    if (!db || !collection_root(engine, e, &pd, &root))
        return BIND_ABSENT;
    // A pending root makes the context wait even if the cached list could already answer.
    if (PageDoc_NodePending(pd, root)) {
        pause(ctx);
        return BIND_PENDING;
    }
    // For want 2 (the third member) a count of 3 is enough and no walk is set up. A negative want
    // gets past this test and runs the walk to its end.
    if (want >= 0 && e->extra[COLL_WORD_COUNT] > want)
        return BIND_DONE;
    Walk w;
    Atom text_atom = nullptr;
    setup_walk(&w, e, pd, root, &text_atom);
    int32_t status = BIND_DONE;
    while (want < 0 || e->extra[COLL_WORD_COUNT] <= want) {
        intptr_t cursor = e->extra[COLL_WORD_CURSOR];
        void *node = next_member(w, &cursor);
        // The cursor is saved before the member is wrapped, so the wrapping and allocation
        // failures below must reset the entry or that member would be skipped for good.
        e->extra[COLL_WORD_CURSOR] = cursor;
        if (!node)
            break;
        // Wrapped under the collection's own record, so the member belongs to the same document
        // record as the list it is reached from.
        int32_t obj = DomBind_WrapDocumentNode(db->binding, ctx, words.record, node, 0, IFACE_NONE, nullptr);
        if (!obj) {
            // The cursor has passed the member that is not cached: the next look-up walks again.
            DomCollection_Reset(db, e);
            status = BIND_NO_MEMORY;
            break;
        }
        void **head = (void **)e->extra[COLL_WORD_ITEMS];
        int32_t words_wanted = head ? ITEM_WORDS : HEAD_WORDS;
        // Blocks come from the view's entry heap, the one DomCollection_Reset frees them to.
        // DomBind_MarkWrapper follows the same chain to keep the members alive, so its layout must
        // stay {object, next}.
        void **block = (void **)NodeHeap_AllocRaw(&db->entries, (int32_t)(words_wanted * sizeof(void *)), nullptr);
        if (!block) {
            DomCollection_Reset(db, e);
            Script_SetOutOfMemory(ctx);
            status = BIND_NO_MEMORY;
            break;
        }
        std::memset(block, 0, (size_t)words_wanted * sizeof(void *));
        block[ITEM_OBJECT] = (void *)(intptr_t)obj;
        if (!head) {
            e->extra[COLL_WORD_ITEMS] = (intptr_t)block;
            head = block;
        } else {
            ((void **)head[HEAD_TAIL])[ITEM_NEXT] = block;
        }
        // On the first member this makes the head its own tail, so the next append links behind
        // the head without a special case.
        head[HEAD_TAIL] = block;
        e->extra[COLL_WORD_COUNT]++;
    }
    return status;
}

// The object at an index of the cached list, 0 none.
int32_t cached_item(WrapperEntry *e, int64_t index)
{
    void **head = (void **)e->extra[COLL_WORD_ITEMS];
    if (!head || index < 0 || index >= e->extra[COLL_WORD_COUNT])
        return 0;
    void **block = head;
    int64_t at = 0;
    // Goes on from the last block read when it does not lie past the wanted index. After reading
    // 10, reading 11 takes one link; reading 3 starts at the head and takes three. The links go
    // forward alone, so there is no way back from a later block.
    if (head[HEAD_SEEN] && (intptr_t)head[HEAD_SEEN_INDEX] <= index) {
        block = (void **)head[HEAD_SEEN];
        at = (intptr_t)head[HEAD_SEEN_INDEX];
    }
    while (block && at < index) {
        block = (void **)block[ITEM_NEXT];
        at++;
    }
    if (!block)
        return 0;
    // Remembers block and index together; the two must describe the same place, which
    // DomCollection_Check verifies.
    head[HEAD_SEEN] = block;
    head[HEAD_SEEN_INDEX] = (void *)(intptr_t)at;
    return (int32_t)(intptr_t)block[ITEM_OBJECT];
}

// Reads an index from a property name: the whole name an integer, with
// automatic radix ("0x" hexadecimal, a leading 0 octal, else decimal).
bool read_index(const char *text, int32_t length, int64_t *out)
{
    // Refuses empty and very long names before the first byte is read.
    if (length <= 0 || length > 64)
        return false;
    // Most property names begin with a letter and are turned away here without a number
    // conversion.
    uint8_t first = (uint8_t)text[0];
    if (!(first >= '0' && first <= '9') && first != '-' && first != '+')
        return false;
    const char *end = nullptr;
    int32_t value = Num_ParseInt(text, length, &end, nullptr, 0);
    // The conversion must use up the whole name: "12" is an index while "12px" stays a name. A
    // lone sign is refused because no digits follow. Negative numbers do pass, so callers test for
    // index below 0 themselves.
    if (!end || end != text + length || end == text)
        return false;
    *out = value;
    return true;
}

// Members are tested through their objects, which may have lost their node since they were cached;
// such a member does not match.
bool element_attribute_is(ScriptEngine *engine, int32_t obj, int32_t attribute, const char *text, int32_t length)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !pd || !node || !is_html_element(node))
        return false;
    return attribute_is(&pd->tree, node, attribute, text, length);
}

}  // namespace

// ---------------------------------------------------------------- records

int32_t DomCollection_KindOf(const char *marker, int32_t *variant_out)
{
    // An unknown marker reads as a document list without variant, so this call alone does not tell
    // whether the name is a marker.
    const Marker *m = marker ? find_marker(marker) : nullptr;
    if (variant_out)
        *variant_out = m ? m->variant : COLL_VARIANT_NONE;
    return m ? m->kind : COLL_KIND_DOCUMENT_LIST;
}

// Frees the list and rewinds the walk but leaves the traversal and namespace words, so the
// collection object stays usable and refills at its next look-up. Pointers to blocks taken earlier
// are invalid afterwards.
void DomCollection_Reset(DocumentBinding *db, WrapperEntry *e)
{
    void **item = (void **)e->extra[COLL_WORD_ITEMS];
    int64_t guard = 0;
    while (item && guard++ < INT32_MAX) {
        // The link is read before the block is freed, as it lies inside that block.
        void **next = (void **)item[ITEM_NEXT];
        NodeHeap_FreeRaw(&db->entries, item);
        item = next;
    }
    e->extra[COLL_WORD_ITEMS] = 0;
    e->extra[COLL_WORD_COUNT] = 0;
    e->extra[COLL_WORD_CURSOR] = 0;
    // A remembered id match belongs to the walk being thrown away and may name a node no longer in
    // the tree.
    if (e->kind == WRAP_COLLECTION_NAME)
        e->extra[COLL_WORD_FIRST_ID] = 0;
}

int DomCollection_IsCollection(ScriptEngine *engine, int32_t obj)
{
    return is_collection_entry(engine, (const WrapperEntry *)DomBind_HostWords(engine, obj).entry) ? 1 : 0;
}

// Consistency test of an entry: 1 when its traversal, key kind, list and cursor agree, 0 at the
// first contradiction. It changes nothing but the traversal word, which is_collection_entry may
// fill in.
int DomCollection_Check(ScriptEngine *engine, int32_t obj)
{
    const WrapperEntry *e = (const WrapperEntry *)DomBind_HostWords(engine, obj).entry;
    if (!is_collection_entry(engine, e) || e->object != obj)
        return 0;
    int32_t kind = traversal_kind(e), variant = traversal_variant(e);
    // Relies on the numeric order of the enums: by-name is the lowest valid kind and named items
    // the highest. Variants other than none make sense for document lists alone.
    if (kind < COLL_KIND_BY_NAME || kind > COLL_KIND_NAMED_ITEMS || variant < COLL_VARIANT_NONE ||
        variant > COLL_VARIANT_APPLETS || (variant != COLL_VARIANT_NONE && kind != COLL_KIND_DOCUMENT_LIST))
        return 0;
    if ((kind == COLL_KIND_BY_NAME || kind == COLL_KIND_NAMED_ITEMS) && e->kind != WRAP_COLLECTION_NAME)
        return 0;
    if (e->kind != WRAP_COLLECTION_NAME && e->extra[COLL_WORD_FIRST_ID])
        return 0;
    // The list: as long as the count, its tail the last block, the block
    // seen last inside it at its index, every member a live object.
    void **head = (void **)e->extra[COLL_WORD_ITEMS];
    int64_t count = e->extra[COLL_WORD_COUNT], n = 0;
    // A head block exists exactly when the count is not 0.
    if (count < 0 || (!head) != (count == 0))
        return 0;
    void **last = nullptr;
    bool seen_found = !head || !head[HEAD_SEEN];
    for (void **block = head; block; block = (void **)block[ITEM_NEXT]) {
        // Bounding by the count also ends the loop on a chain that runs in a circle.
        if (++n > count)
            return 0;
        // n has already been raised for this block, so its index is n - 1: the head is block 1 at
        // index 0.
        if (head[HEAD_SEEN] == block && (intptr_t)head[HEAD_SEEN_INDEX] == n - 1)
            seen_found = true;
        if (!DomBind_IsLiveNodeObject(engine, (int32_t)(intptr_t)block[ITEM_OBJECT]))
            return 0;
        last = block;
    }
    if (n != count || !seen_found || (head && head[HEAD_TAIL] != last))
        return 0;
    // A walk not yet started has nothing cached.
    return e->extra[COLL_WORD_CURSOR] || !count;
}

// Returns the collection object, or 0 for an unknown marker, a missing root or a failed wrap; out
// is undefined in those cases. Name and namespace may be null, meaning no filter.
int32_t DomCollection_Make(ScriptContextHandle ctx, int32_t root, const char *marker, Atom name, Atom ns,
                           int32_t iface, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    const Marker *m = marker ? find_marker(marker) : nullptr;
    set_object(out, engine, 0);
    if (!m || !binding || !root)
        return 0;
    const KeywordRow *row = marker_row(binding, *m);
    int32_t obj = 0;
    // The maker chosen fixes the entry's kind and with it how setup_walk reads the third key word.
    // A tag-name look-up without namespace or name falls through to the plain collection, whose
    // null filter lets every element in.
    if (m->kind == COLL_KIND_TAG_NAME && ns)
        obj = DomBind_WrapNamedCollectionNS(binding, ctx, root, row, ns, name, iface);
    else if (name)
        obj = DomBind_WrapNamedCollection(binding, ctx, root, row, name, 0, iface, nullptr);
    else
        obj = DomBind_WrapCollection(binding, ctx, root, row, (intptr_t)m->filter, 0, iface, nullptr);
    if (!obj)
        return 0;
    WrapperEntry *e = (WrapperEntry *)DomBind_HostWords(engine, obj).entry;
    if (!e)
        return 0;
    // Stamped from the marker in hand, which spares the row search in is_collection_entry.
    e->extra[COLL_WORD_TRAVERSAL] = traversal_word(*m);
    set_object(out, engine, obj);
    return obj;
}

// One entry point for five look-ups. The index is input for an index look-up and output for length
// and index-of; the object is output, and for index-of input too. A look-up that finds nothing is
// still BIND_DONE, with object 0, so callers must test both.
int32_t DomCollection_Item(ScriptContextHandle ctx, int32_t coll, int32_t mode, int64_t *index, const char *text,
                           int32_t length, int32_t *object)
{
    ScriptEngine *engine = engine_of(ctx);
    WrapperEntry *e = (WrapperEntry *)DomBind_HostWords(engine, coll).entry;
    // The object sought by index-of has to be saved before the same variable is cleared for the
    // answer.
    int32_t target = mode == COLL_LOOKUP_INDEX_OF && object ? *object : 0;
    if (object)
        *object = 0;
    if (!is_collection_entry(engine, e))
        return BIND_NOT_APPLICABLE;
    PageDocument *pd = nullptr;
    void *root = nullptr;
    // A collection whose root node or document is gone reads as an empty list and not as an error.
    if (!collection_root(engine, e, &pd, &root)) {
        if (mode == COLL_LOOKUP_LENGTH && index)
            *index = 0;
        return BIND_DONE;
    }
    // Holds the collection through the look-up, since fill makes new script objects while it works
    // on this entry. Each way out below this line must pass the matching release.
    Script_RefObject(engine, coll, 1);
    // An index look-up walks just as far as it needs: index 0 on a long page stops at the first
    // member. The other modes need the whole list and pass -1.
    int64_t want = mode == COLL_LOOKUP_INDEX ? (index ? *index : -1) : -1;
    int32_t status = BIND_DONE;
    if (mode != COLL_LOOKUP_INDEX || (index && *index >= 0))
        status = fill(ctx, coll, e, want);
    if (status == BIND_DONE) {
        switch (mode) {
        case COLL_LOOKUP_LENGTH:
            if (index)
                *index = e->extra[COLL_WORD_COUNT];
            break;
        case COLL_LOOKUP_INDEX:
            if (object && index)
                *object = cached_item(e, *index);
            break;
        case COLL_LOOKUP_ID: case COLL_LOOKUP_NAME: {
            int32_t attribute = mode == COLL_LOOKUP_ID ? HTML_AT_ID : HTML_AT_NAME;
            // Looks at the cached members in document order, so the first match wins when several
            // elements share an id or name.
            for (int64_t i = 0; i < e->extra[COLL_WORD_COUNT] && object; i++) {
                int32_t member = cached_item(e, i);
                if (member && text && element_attribute_is(engine, member, attribute, text, length)) {
                    *object = member;
                    break;
                }
            }
            break;
        }
        case COLL_LOOKUP_INDEX_OF:
            for (int64_t i = 0; i < e->extra[COLL_WORD_COUNT] && target; i++)
                if (cached_item(e, i) == target) {
                    if (index)
                        *index = i;
                    if (object)
                        *object = target;
                    break;
                }
            break;
        default:
            break;
        }
    }
    Script_RefObject(engine, coll, -1);
    // The root can go between the check above and the fill; that too is answered as nothing found.
    return status == BIND_ABSENT ? BIND_DONE : status;
}

// Finds one member without making a collection object or a cached list, for callers that need just
// the first match.
int32_t DomCollection_FirstMatch(ScriptContextHandle ctx, int32_t root, const char *marker, const char *text,
                                 int32_t length, int32_t *object)
{
    ScriptEngine *engine = engine_of(ctx);
    *object = 0;
    const Marker *m = marker ? find_marker(marker) : nullptr;
    PageDocument *pd = nullptr;
    void *node = nullptr;
    DomBinding *binding = DomBind_Of(engine);
    if (!m || !binding || !DomBind_ObjectNode(engine, root, &pd, &node) || !pd || !node)
        return BIND_DONE;
    if (PageDoc_NodePending(pd, node)) {
        pause(ctx);
        return BIND_PENDING;
    }
    // A walk of its own, on a stand-in entry that no store holds.
    WrapperEntry e{};
    // With a text the entry poses as a named collection, whose key word would hold an Atom; it is
    // left 0 below and the text is put straight into the walk.
    e.kind = text ? WRAP_COLLECTION_NAME : WRAP_COLLECTION;
    e.key[0] = root;
    e.key[2] = (intptr_t)m->filter;
    e.extra[COLL_WORD_TRAVERSAL] = traversal_word(*m);
    Walk w;
    Atom unused = nullptr;
    e.key[2] = text ? 0 : (intptr_t)m->filter;
    setup_walk(&w, &e, pd, node, &unused);
    // Set after setup_walk, which clears the walk first. As text_atom stays null, filter_text
    // returns this pointer.
    if (text) {
        w.text = text;
        w.length = length;
    }
    intptr_t cursor = 0;
    int64_t starts = DomCollection_WalkStarts;
    void *found = next_member(w, &cursor);
    DomCollection_WalkStarts = starts;   // not a collection's walk
    if (!found)
        return BIND_DONE;
    int32_t record = DomBind_HostWords(engine, root).record;
    *object = DomBind_WrapDocumentNode(binding, ctx, record, found, 0, IFACE_NONE, nullptr);
    return *object ? BIND_DONE : BIND_NO_MEMORY;
}

// ---------------------------------------------------------------- element by id

int32_t DomDocument_ElementById(DomBinding *binding, ScriptContextHandle ctx, int32_t document, const char *id,
                                int32_t length, int32_t *object)
{
    ScriptEngine *engine = engine_of(ctx);
    *object = 0;
    PageDocument *pd = nullptr;
    void *root = nullptr;
    if (!binding || !DomBind_ObjectNode(engine, document, &pd, &root) || !pd || length < 0)
        return BIND_ABSENT;
    DocumentTree *tree = &pd->tree;
    if (PageDoc_NodePending(pd, tree->heap.root)) {
        pause(ctx);
        return BIND_PENDING;
    }
    // The index knows the attribute values of the tree, so an id that no element has costs no
    // walk.
    IndexValue *value = AttrIndex_LookupExact(tree, 0, id, length);
    if (!value)
        return BIND_ABSENT;
    IndexEntry *entry = nullptr;
    int64_t guard = 0;
    for (;;) {
        void *element = nullptr;
        // The entry found last is passed back in as the place to go on from; null asks for the
        // first.
        entry = AttrIndex_FindNext(tree, value, 1, entry, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &element);
        if (!entry || ++guard > INT32_MAX)
            return BIND_ABSENT;
        if (!element || !visible(tree, element))
            continue;
        void *top = nullptr, *tree_root = nullptr;
        Node_TopAncestor(tree, element, &top, &tree_root);
        // Nodes parked under the creation or removal root are still indexed, so their tree root is
        // compared with the document's.
        if (tree_root != tree->heap.root)
            continue;   // made or taken out by a script: not in the document
        int32_t record = DomBind_HostWords(engine, document).record;
        *object = DomBind_WrapDocumentNode(binding, ctx, record, element, 0, IFACE_NONE, nullptr);
        return *object ? BIND_DONE : BIND_NO_MEMORY;
    }
}

// ---------------------------------------------------------------- frame elements

int32_t DomFrame_ContentWindow(DomBinding *, ScriptContextHandle ctx, PageDocument *document, void *element,
                               ScriptValue *out)
{
    if (out)
        *out = Script_Null();
    // A document without a holder or frame has no child frames, and out keeps the null set above.
    DocumentFrame *parent = document && document->holder ? document->holder->frame : nullptr;
    if (!parent || !element)
        return BIND_DONE;
    if (PageDoc_NodePendingLayout(document, element)) {
        pause(ctx);
        if (out)
            *out = Script_Undefined();
        return BIND_PENDING;
    }
    // Looks at direct child frames alone: the frame of an element in this document hangs directly
    // below this document's frame.
    for (DocumentFrame *child = parent->first_child; child; child = child->next_sibling) {
        if (child->frame_element != element)
            continue;
        ScriptValue window = Script_Null();
        int32_t r = window_seen_by_context(ctx, child, &window);
        if (out)
            *out = window;
        return r;
    }
    return BIND_DONE;
}

// ---------------------------------------------------------------- frames

namespace {

// The window of the target frame as the running context's view sees it
// (its own window, or a proxy for another view's): BIND_DONE with out an
// object, else out null.
int32_t window_seen_by_context(ScriptContextHandle ctx, DocumentFrame *target, ScriptValue *out)
{
    *out = Script_Null();
    ScriptRealm *realm = (ScriptRealm *)((ScriptContext *)ctx->block)->realm->block;
    // The viewer is the binding of the view whose script is running, which can differ from the
    // binding of the target frame.
    DocumentBinding *viewer = realm ? (DocumentBinding *)realm->host_data : nullptr;
    DocumentBinding *own = DomBind_FrameBinding(target);
    if (!viewer || !viewer->frame || !own)
        return BIND_DONE;
    ScriptValue window = Script_Undefined();
    int32_t obj = DomBind_WindowObject(own, ctx, 0, &window, target, 0);
    // No window object: a faulted context is reported as a failure, anything else as null with
    // BIND_DONE.
    if (!obj)
        return ((ScriptContext *)ctx->block)->flags & SCRIPT_CTX_FAULT ? BIND_NO_MEMORY : BIND_DONE;
    // Turns the target's real window into what the viewer may hold; the window itself must not be
    // handed out before this step.
    int32_t r = DomBind_WindowForFrame(ctx, obj, viewer->frame, out);
    if (r == BIND_NOT_APPLICABLE || out->type != SCRIPT_OBJECT)
        *out = Script_Null();
    return r == BIND_NO_MEMORY || r == BIND_PENDING ? r : BIND_DONE;
}

// Frames visited at most in one search (the frame tree is the pages' own).
constexpr int64_t FRAME_WALK_MAX = 1 << 16;

// Lengths are compared before the bytes, so a name that is just the beginning of another does not
// match.
bool frame_name_is(const DocumentFrame *frame, const char *text, int32_t length)
{
    return frame->name && Atom_Length(frame->name) == length &&
           std::memcmp(Atom_Text(frame->name), text, (size_t)length) == 0;
}

}  // namespace

// Finds a frame below the given one, by name if a name is given, else by index. The two searches
// differ in order and in reach: names are sought in the whole subtree, while indexes skip nested
// framesets.
DocumentFrame *DomFrames_Item(DocumentFrame *frame, int64_t index, const char *name, int32_t length)
{
    if (!frame)
        return nullptr;
    int64_t visits = 0;
    if (name) {
        // Pre-order over the whole tree below the frame.
        DocumentFrame *f = frame->first_child;
        while (f && visits++ < FRAME_WALK_MAX) {
            if (frame_name_is(f, name, length))
                return f;
            if (f->first_child) {
                f = f->first_child;
                continue;
            }
            // Climbs until a frame has a next sibling, and stops at the starting frame so that the
            // search does not spill into that frame's own siblings.
            while (f && f != frame && !f->next_sibling)
                f = f->parent;
            f = f && f != frame ? f->next_sibling : nullptr;
        }
        return nullptr;
    }
    if (index < 0)
        return nullptr;
    // Post-order: a frame counts when the walk leaves it; nested framesets
    // and inline hosts are not entered, containers are entered but not counted.
    int64_t count = 0;
    DocumentFrame *f = frame->first_child;
    bool entering = true;
    while (f && visits++ < FRAME_WALK_MAX) {
        // Tested on entering alone; after a climb the container's children have been counted, and
        // going down again would loop. Take children A, a container holding B and C, and D: B is
        // 0, C is 1, A is left uncounted, D is 2.
        if (entering && f->first_child && !(f->state_flags & (FRAME_FRAMESET | FRAME_HOSTS_INLINE))) {
            f = f->first_child;
            continue;
        }
        // The order of the two tests matters: count is raised just for frames that are no
        // containers.
        if (!(f->state_flags & FRAME_CONTAINER) && count++ == index)
            return f;
        if (f->next_sibling) {
            f = f->next_sibling;
            entering = true;
        } else {
            f = f->parent;
            entering = false;
            if (f == frame)
                return nullptr;
        }
    }
    return nullptr;
}

namespace {

// The frame a window or window collection object stands for.
DocumentFrame *object_frame(ScriptEngine *engine, int32_t obj)
{
    DocumentFrame *frame = nullptr;
    DomBinding *binding = DomBind_Of(engine);
    // A proxy is answered by its own resolver and goes no further, because the frame it stands for
    // can be gone while the proxy object lives on.
    if (binding && Script_ObjectClass(engine, obj) == &binding->proxy_class)
        return DomBind_ProxyFrame(engine, obj, &frame) == BIND_DONE ? frame : nullptr;   // the frame it stands for
    if (DomBind_ObjectFrame(engine, obj, &frame) && frame)
        return frame;
    const WrapperEntry *e = (const WrapperEntry *)DomBind_HostWords(engine, obj).entry;
    // A window collection carries its window's object in the first key word, so the frame is found
    // through that window.
    if (e && e->kind == WRAP_SUB_OBJECT && e->key[0] && DomBind_ObjectFrame(engine, (int32_t)e->key[0], &frame))
        return frame;
    return nullptr;
}

// The window object of the n-th child frame or the named frame, as out.
int32_t frame_item(ScriptContextHandle ctx, int32_t obj, int64_t index, const char *name, int32_t length,
                   ScriptValue *found)
{
    ScriptEngine *engine = engine_of(ctx);
    DocumentFrame *target = DomFrames_Item(object_frame(engine, obj), index, name, length);
    if (!target)
        return BIND_ABSENT;
    int32_t r = window_seen_by_context(ctx, target, found);
    if (r != BIND_DONE)
        return r;
    return found->type == SCRIPT_OBJECT ? BIND_DONE : BIND_ABSENT;
}

}  // namespace

// ---------------------------------------------------------------- named items

int32_t DomForm_NamedProperty(ScriptContextHandle ctx, int32_t form, Atom name, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    set_object(out, engine, 0);
    // Controls are tried before images, so an image answers to a name just when no control has it.
    for (const char *marker : {"elements", "action"}) {
        int32_t coll = DomCollection_Make(ctx, form, marker, name, nullptr, IFACE_HTML_COLLECTION, nullptr);
        if (!coll)
            return BIND_NO_MEMORY;
        // The second member is asked for first: that one fill finds up to two members, and the
        // read of index 0 that follows comes from the cache. The first two members are enough to
        // choose between element and collection.
        int64_t index = 1;
        int32_t second = 0, first = 0;
        int32_t status = DomCollection_Item(ctx, coll, COLL_LOOKUP_INDEX, &index, nullptr, 0, &second);
        if (status != BIND_DONE)
            return status;
        index = 0;
        status = DomCollection_Item(ctx, coll, COLL_LOOKUP_INDEX, &index, nullptr, 0, &first);
        if (status != BIND_DONE)
            return status;
        if (first) {
            // One match gives the element itself, two or more give the live collection of them.
            set_object(out, engine, second ? coll : first);
            return BIND_DONE;
        }
    }
    return BIND_ABSENT;
}

int32_t DomDocument_NamedProperty(ScriptContextHandle ctx, int32_t document, Atom name, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    set_object(out, engine, 0);
    const Marker *m = find_marker("document");
    const KeywordRow *row = binding && m ? marker_row(binding, *m) : nullptr;
    // Refused access reads as no such property.
    if (!DomBind_CheckAccess(ctx, document, ACCESS_CALL, row))
        return BIND_ABSENT;
    // While the document is pending (a write is open), a name that is a
    // property or method of the document answers through its row at once:
    // waiting here would hold up document.write and its kin until the
    // write they are part of ends.
    PageDocument *pending_pd = nullptr;
    void *tree_root = nullptr;
    if (DomBind_ObjectNode(engine, document, &pending_pd, &tree_root) && pending_pd && tree_root &&
        PageDoc_NodePending(pending_pd, tree_root)) {
        int32_t iface = DomBind_HostWords(engine, document).iface;
        DomAccessor accessor = nullptr;
        const HostMethodRow *method = nullptr;
        DomName method_name{};
        if (DomBind_LookupProperty(binding, iface, Atom_Text(name), Atom_Length(name), DOM_LOOKUP_READ, &accessor) ||
            DomBind_LookupMethod(binding, iface, Atom_Text(name), Atom_Length(name), &method, &method_name))
            return BIND_ABSENT;
    }
    // Every named item has the name as its name or id, so a name that no
    // element of the tree has (the tree's attribute index) names nothing:
    // answered without the walk over the whole document, which every
    // change inside it would otherwise start again for each name a script
    // reads on the document (its methods included).
    if (pending_pd && tree_root && !PageDoc_NodePending(pending_pd, tree_root) &&
        !AttrIndex_LookupExact(&pending_pd->tree, 0, Atom_Text(name), Atom_Length(name)))
        return BIND_ABSENT;
    int32_t coll = DomCollection_Make(ctx, document, "document", name, nullptr, IFACE_HTML_COLLECTION, nullptr);
    if (!coll)
        return BIND_NO_MEMORY;
    int64_t count = 0;
    // The whole walk is needed even though one member may decide: the count tells element from
    // collection, and the first-id word is final just after the walk has ended.
    int32_t status = DomCollection_Item(ctx, coll, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr);
    if (status != BIND_DONE)
        return status;
    WrapperEntry *e = (WrapperEntry *)DomBind_HostWords(engine, coll).entry;
    // With two or more elements of that name the script gets the live collection.
    if (count >= 2) {
        set_object(out, engine, coll);
        return BIND_DONE;
    }
    PageDocument *pd = nullptr;
    void *root = nullptr;
    if (!DomBind_ObjectNode(engine, document, &pd, &root) || !pd)
        return BIND_ABSENT;
    int32_t record = DomBind_HostWords(engine, document).record;
    if (count == 1) {
        int64_t index = 0;
        int32_t member = 0;
        DomCollection_Item(ctx, coll, COLL_LOOKUP_INDEX, &index, nullptr, 0, &member);
        void *node = nullptr;
        PageDocument *member_pd = nullptr;
        if (!member || !DomBind_ObjectNode(engine, member, &member_pd, &node) || !node)
            return BIND_ABSENT;
        // A named iframe stands for the window it holds and not for its element; that call may
        // itself make the context wait.
        if (element_id(node) == HTML_EL_IFRAME) {
            ScriptValue window = Script_Null();
            int32_t r = DomFrame_ContentWindow(binding, ctx, pd, node, &window);
            if (out)
                *out = window;
            return r;
        }
        set_object(out, engine, member);
        return BIND_DONE;
    }
    // Nobody has the name, so the id match collected during the walk answers. An img with id
    // "logo" and no name gives count 0 here and is still found as document.logo.
    void *first_id = e ? (void *)e->extra[COLL_WORD_FIRST_ID] : nullptr;
    if (!first_id)
        return BIND_ABSENT;
    int32_t obj = DomBind_WrapDocumentNode(binding, ctx, record, first_id, 0, IFACE_NONE, nullptr);
    if (!obj)
        return BIND_NO_MEMORY;
    set_object(out, engine, obj);
    return BIND_DONE;
}

// ---------------------------------------------------------------- the property resolver

int DomBind_GetCollectionProperty(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    // Returns 1 when the name is answered, a wait included, and 0 when the caller should go on
    // with its own look-up. Branches leave their result either in member, as an object, or in
    // found, as a value; the code after the switch joins the two.
    if (!atom)
        return 0;
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, obj);
    const char *text = Atom_Text(atom);
    int32_t length = Atom_Length(atom);
    int64_t index = -1;
    bool numeric = read_index(text, length, &index);
    ScriptValue found = Script_Undefined();
    int32_t status = BIND_ABSENT;
    int32_t member = 0;
    switch (words.iface) {
    case IFACE_NODE_LIST: case IFACE_HTML_COLLECTION: case IFACE_HTML_OPTIONS_COLLECTION: {
        const WrapperEntry *e = (const WrapperEntry *)words.entry;
        if (!is_collection_entry(engine, e))
            return 0;
        if (numeric) {
            if (index < 0)
                return 0;
            status = DomCollection_Item(ctx, obj, COLL_LOOKUP_INDEX, &index, nullptr, 0, &member);
        } else if (traversal_kind(e) == COLL_KIND_FORM_CONTROLS && e->kind == WRAP_COLLECTION) {
            // The unfiltered controls list of a form answers names as the form itself does, so
            // images and several controls of one name are covered too.
            status = DomForm_NamedProperty(ctx, (int32_t)e->key[0], atom, &found);
        } else {
            // Filled first: the name's text moves when the walk allocates.
            int64_t count = 0;
            status = DomCollection_Item(ctx, obj, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr);
            if (status == BIND_DONE)
                status = DomCollection_Item(ctx, obj, COLL_LOOKUP_ID, nullptr, Atom_Text(atom), length, &member);
            if (status == BIND_DONE && !member)
                status = DomCollection_Item(ctx, obj, COLL_LOOKUP_NAME, nullptr, Atom_Text(atom), length, &member);
        }
        break;
    }
    case IFACE_HTML_FORM_ELEMENT: case IFACE_HTML_SELECT_ELEMENT: {
        bool form = words.iface == IFACE_HTML_FORM_ELEMENT;
        // Forms and selects differ for names: a form searches controls and images by name or id, a
        // select searches its options by name alone.
        if (form && !numeric) {
            status = DomForm_NamedProperty(ctx, obj, atom, &found);
            break;
        }
        if (numeric && index < 0)
            return 0;
        int32_t coll = DomCollection_Make(ctx, obj, form ? "elements" : "options", nullptr, nullptr,
                                          form ? IFACE_HTML_COLLECTION : IFACE_HTML_OPTIONS_COLLECTION, nullptr);
        if (!coll)
            return 0;
        if (numeric) {
            status = DomCollection_Item(ctx, coll, COLL_LOOKUP_INDEX, &index, nullptr, 0, &member);
        } else {
            int64_t count = 0;
            status = DomCollection_Item(ctx, coll, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr);
            if (status == BIND_DONE)
                status = DomCollection_Item(ctx, coll, COLL_LOOKUP_NAME, nullptr, Atom_Text(atom), length, &member);
        }
        break;
    }
    case IFACE_WINDOW: case IFACE_WINDOW_COLLECTION:
        // Windows: child frames by index (names are the window's named properties).
        if (numeric)
            status = frame_item(ctx, obj, index, nullptr, 0, &found);
        else if (words.iface == IFACE_WINDOW_COLLECTION)
            status = frame_item(ctx, obj, -1, text, length, &found);
        else if ((status = DomWindow_NamedProperty(ctx, obj, atom, &found)) == BIND_ABSENT)
            return 0;   // not "version" here: the window's prototype lists that name
        break;
    case IFACE_PLUGIN_ARRAY: case IFACE_MIME_TYPE_ARRAY: case IFACE_PLUGIN: {
        // Plug-ins and MIME types by index or by name.
        if (numeric && index < 0)
            return 0;
        auto item = words.iface == IFACE_PLUGIN_ARRAY ? DomPlugins_Item
                    : words.iface == IFACE_MIME_TYPE_ARRAY ? DomMimeTypes_Item
                                                           : DomPlugin_MimeType;
        // Exactly one of index and text is given: a name comes with index -1, a number with a null
        // text.
        status = item(ctx, obj, numeric ? index : -1, numeric ? nullptr : text, length, &found);
        break;
    }
    case IFACE_STYLE_SHEET_LIST:
        if (!numeric || index < 0)
            return 0;
        status = DomStyleSheets_Item(ctx, obj, index, &found);
        break;
    case IFACE_HTML_DOCUMENT:
        if (numeric)
            return 0;
        status = DomDocument_NamedProperty(ctx, obj, atom, &found);
        break;
    case IFACE_NAMED_NODE_MAP:
        // An element's attributes by index.
        if (!numeric || index < 0 || index > INT32_MAX)
            return 0;
        member = DomAttrMap_Item(ctx, obj, ATTR_MAP_ENTRY, (int32_t)index);
        status = BIND_DONE;
        break;
    default:
        break;
    }
    // BIND_DONE with neither a member nor a value counts as unanswered, for example an index past
    // the end of a list.
    if (status == BIND_ABSENT || (status == BIND_DONE && !member && found.type == SCRIPT_UNDEFINED)) {
        // Nothing answered: with the realm's compatibility option, "version".
        ScriptRealm *realm = (ScriptRealm *)((ScriptContext *)ctx->block)->realm->block;
        if (!realm || !(realm->options & SCRIPT_REALM_COMPAT) || length != 7 ||
            std::memcmp(Atom_Text(atom), "version", 7) != 0)
            return 0;
        // Without out the caller asks just whether the property exists, so no string is made.
        if (!out)
            return 1;
        ScriptString version = Script_NewString(VERSION_TEXT, (int32_t)std::strlen(VERSION_TEXT));
        if (!version) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        *out = Script_StringValue(version);
        return 1;
    }
    // The property counts as found while the context waits; the undefined is a placeholder.
    if (status == BIND_PENDING) {
        if (out)
            *out = Script_Undefined();
        return 1;
    }
    if (status != BIND_DONE)
        return 0;
    if (member)
        found = Script_ObjectValue(engine, member);
    if (found.type == SCRIPT_UNDEFINED)
        return 0;
    // With no out to take the value, what it holds has to be released here.
    if (out)
        *out = found;
    else
        Script_ReleaseValue(&found);
    return 1;
}

// ---------------------------------------------------------------- options

namespace {

// The options collection of a select element or the collection itself, 0 none.
int32_t options_of(ScriptContextHandle ctx, int32_t obj, int32_t iface)
{
    if (iface == IFACE_HTML_OPTIONS_COLLECTION)
        return DomCollection_IsCollection(engine_of(ctx), obj) ? obj : 0;
    if (iface == IFACE_HTML_SELECT_ELEMENT)
        return DomCollection_Make(ctx, obj, "options", nullptr, nullptr, IFACE_HTML_OPTIONS_COLLECTION, nullptr);
    return 0;
}

// The node of the collection's root and its document.
bool options_root(ScriptEngine *engine, int32_t coll, PageDocument **pd, void **root)
{
    const WrapperEntry *e = (const WrapperEntry *)DomBind_HostWords(engine, coll).entry;
    return is_collection_entry(engine, e) && collection_root(engine, e, pd, root);
}

// A tree edit's answer as the script sees it: BIND_DONE, BIND_PENDING
// (the context waits), or an exception / the context's error.
int32_t edit_answer(ScriptContextHandle ctx, int32_t status)
{
    // Not-yet makes the context wait and lack of memory sets its error; all other failures reach
    // the script as a hierarchy request exception, whatever the tree's own reason was.
    switch (status) {
    case ST_OK:
        return BIND_DONE;
    case ST_NOT_YET:
        pause(ctx);
        return BIND_PENDING;
    case ST_NO_MEMORY:
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    default:
        DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR);
        return BIND_REFUSED;
    }
}

bool is_option(ScriptEngine *engine, int32_t obj, PageDocument *pd, void **node_out)
{
    PageDocument *own = nullptr;
    void *node = nullptr;
    // The option must belong to the same document as the list, so one made in another frame is
    // refused by the callers.
    if (!obj || DomBind_HostWords(engine, obj).iface != IFACE_HTML_OPTION_ELEMENT ||
        !DomBind_ObjectNode(engine, obj, &own, &node) || own != pd || !node)
        return false;
    *node_out = node;
    return true;
}

}  // namespace

int32_t DomOptions_SetLength(ScriptContextHandle ctx, int32_t coll, int64_t length)
{
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *pd = nullptr;
    void *root = nullptr;
    if (!options_root(engine, coll, &pd, &root))
        return BIND_DONE;
    int64_t count = 0;
    int32_t status = DomCollection_Item(ctx, coll, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr);
    // A negative length, like an unchanged one, leaves the list alone.
    if (status != BIND_DONE || length == count || length < 0)
        return status;
    OriginRecord origin;
    OriginRecord *who = ScriptAdapter_ScriptOrigin(ctx, coll, &origin) ? &origin : nullptr;
    DocumentTree *tree = &pd->tree;
    if (length < count) {
        // The last run of adjacent options, at most count - length of them.
        int64_t index = count - 1;
        int32_t last_obj = 0;
        DomCollection_Item(ctx, coll, COLL_LOOKUP_INDEX, &index, nullptr, 0, &last_obj);
        void *last = nullptr, *first = nullptr;
        if (!is_option(engine, last_obj, pd, &last))
            return BIND_DONE;
        first = last;
        int64_t taken = 1;
        while (taken < count - length) {
            index = count - 1 - taken;
            int32_t prev_obj = 0;
            void *prev = nullptr;
            DomCollection_Item(ctx, coll, COLL_LOOKUP_INDEX, &index, nullptr, 0, &prev_obj);
            // Removal takes one range of adjacent siblings, so the run ends where something else,
            // such as text or a group border, stands between two options.
            if (!is_option(engine, prev_obj, pd, &prev) || NodeHeap_PrevSibling(&tree->heap, first) != prev)
                break;
            first = prev;
            taken++;
        }
        status = edit_answer(ctx, PageDoc_RemoveChild(pd, Node_Parent(tree, first), first, last, who));
        // Going from 5 options to 2 with just the last two adjacent removes those two, then waits;
        // the repeated call counts 3 and removes one more. The goal is an absolute length, which
        // is why repeating the call is harmless.
        if (status == BIND_DONE && taken < count - length) {
            // More runs remain: the call is made again and takes the next one from the end.
            pause(ctx);
            return BIND_PENDING;
        }
        return status;
    }
    // Asked before any element is made, so a refused insert leaves no stray options behind.
    status = Tree_CheckInsert(pd, root, nullptr, nullptr, nullptr, who);
    if (status)
        return edit_answer(ctx, status);
    void *first = nullptr, *last = nullptr;
    // Makes length - count options, for example 3 to go from 2 to 5, and inserts them below in a
    // single edit as the range from first to last.
    for (int64_t i = count; i < length; i++) {
        void *made = nullptr;
        status = PageDoc_CreateElement(pd, "option", 6, 0, &made);
        if (status || !made)
            return edit_answer(ctx, status ? status : (int32_t)ST_NO_MEMORY);
        if (!first)
            first = made;
        last = made;
    }
    return edit_answer(ctx, PageDoc_InsertBefore(pd, root, nullptr, first, last, who));
}

int32_t DomBind_SetCollectionProperty(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, obj);
    int64_t index = -1;
    if (!atom || !value || !read_index(Atom_Text(atom), Atom_Length(atom), &index))
        return BIND_ABSENT;
    // BIND_ABSENT leaves the put to the caller; just options lists and selects take writes by
    // index.
    if (words.iface != IFACE_HTML_OPTIONS_COLLECTION && words.iface != IFACE_HTML_SELECT_ELEMENT)
        return BIND_ABSENT;
    return DomCollection_PutIndexed(ctx, obj, index, value);
}

// Integer names of options collections and select elements are held here
// (their puts come to DomBind_SetCollectionProperty).
int32_t DomBind_CollectionPropertyFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    int32_t iface = DomBind_HostWords(engine_of(ctx), obj).iface;
    int64_t index = -1;
    if (!atom || (iface != IFACE_HTML_OPTIONS_COLLECTION && iface != IFACE_HTML_SELECT_ELEMENT) ||
        !read_index(Atom_Text(atom), Atom_Length(atom), &index))
        return BIND_ABSENT;
    // Flags of 0 put no restriction on the name. The answer is the same for an index past the end,
    // since a put there adds an option.
    if (out)
        *out = 0;
    return BIND_DONE;
}

int32_t DomCollection_PutIndexed(ScriptContextHandle ctx, int32_t obj, int64_t index, const ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t coll = options_of(ctx, obj, DomBind_HostWords(engine, obj).iface);
    PageDocument *pd = nullptr;
    void *root = nullptr;
    if (!coll)
        return BIND_NO_MEMORY;
    if (index < 0 || !options_root(engine, coll, &pd, &root))
        return BIND_DONE;
    // Null and undefined both mean removing the option at that index.
    bool remove = value->type == SCRIPT_NULL || value->type == SCRIPT_UNDEFINED;
    void *option = nullptr;
    if (!remove && !(value->type == SCRIPT_OBJECT && is_option(engine, value->index, pd, &option)))
        return BIND_DONE;   // anything else is ignored
    int64_t at = index;
    int32_t current_obj = 0;
    // Fills just up to the index; the rest of the list is not needed for the edit.
    int32_t status = DomCollection_Item(ctx, coll, COLL_LOOKUP_INDEX, &at, nullptr, 0, &current_obj);
    if (status != BIND_DONE)
        return status;
    OriginRecord origin;
    OriginRecord *who = ScriptAdapter_ScriptOrigin(ctx, obj, &origin) ? &origin : nullptr;
    DocumentTree *tree = &pd->tree;
    void *current = nullptr;
    if (current_obj && is_option(engine, current_obj, pd, &current)) {
        // Putting an option where it already stands must not reach the replace, which would be
        // given one node as both old and new.
        if (current == option)
            return BIND_DONE;
        // The parent is asked for because an option may sit in a group instead of directly under
        // the select.
        void *parent = Node_Parent(tree, current);
        if (remove)
            return edit_answer(ctx, PageDoc_RemoveChild(pd, parent, current, current, who));
        return edit_answer(ctx, PageDoc_ReplaceChild(pd, parent, option, option, current, who));
    }
    if (remove)
        return BIND_DONE;   // nothing at that index: nothing changes
    // Past the end the option is appended without padding: index 10 on a list of 3 puts it at
    // index 3.
    return edit_answer(ctx, PageDoc_InsertBefore(pd, root, nullptr, option, option, who));
}

// ---------------------------------------------------------------- length

// The length of node lists, HTML collections and options (settable), of a
// select (its options, settable) and of a form (its controls).

int DomCollection_LengthAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                                 const KeywordRow *row, ScriptValue *value, int get)
{
    ScriptEngine *engine = engine_of(ctx);
    bool options = iface == IFACE_HTML_OPTIONS_COLLECTION || iface == IFACE_HTML_SELECT_ELEMENT;
    bool list = (iface == IFACE_NODE_LIST || iface == IFACE_HTML_COLLECTION || iface == IFACE_HTML_OPTIONS_COLLECTION) &&
                DomCollection_IsCollection(engine, obj);
    bool form = iface == IFACE_HTML_FORM_ELEMENT;
    if (iface == IFACE_NAMED_NODE_MAP) {
        // An element's attributes: their number, read only.
        if (!value || !get)
            return 0;
        *value = Script_Int(DomAttrMap_Item(ctx, obj, ATTR_MAP_COUNT, 0));
        return 1;
    }
    if (DomChar_IsCharacterData(ctx, iface))
        return DomChar_LengthAccessor(ctx, db, obj, iface, row, value, get);
    // Interfaces without a list behind them have a length that is an ordinary reflected attribute.
    if (!list && iface != IFACE_HTML_SELECT_ELEMENT && !form)
        return DomBind_ReflectAccessor(ctx, db, obj, iface, row, value, get);
    // With no value passed, the return says just whether this length can be set: 1 for options
    // lists and selects.
    if (!value)
        return options ? 1 : 0;
    int32_t coll = iface == IFACE_HTML_SELECT_ELEMENT ? options_of(ctx, obj, iface)
                   : form ? DomCollection_Make(ctx, obj, "elements", nullptr, nullptr, IFACE_HTML_COLLECTION, nullptr)
                          : obj;
    if (!coll)
        return 0;
    if (!get) {
        if (!options)
            return 0;
        ScriptValue number = Script_Undefined();
        Script_ToNumberValue(value, ((ScriptContext *)ctx->block)->realm, &number);
        double wanted = Script_NumberToDouble(&number);
        // Written as a negated comparison because NaN fails every ordering test; a plain test for
        // below 0 would let it through.
        if (!(wanted >= 0))   // negative or NaN: nothing changes
            return 1;
        // Clamped before the cast, since converting a double outside the integer's range is
        // undefined. 2.9 becomes 2 and 3e9 becomes INT32_MAX.
        int64_t length = wanted > (double)INT32_MAX ? INT32_MAX : (int64_t)wanted;
        int32_t status = DomOptions_SetLength(ctx, coll, length);
        return status == BIND_DONE || status == BIND_PENDING ? 1 : 0;
    }
    int64_t count = 0;
    int32_t status = DomCollection_Item(ctx, coll, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr);
    if (status == BIND_PENDING) {
        *value = Script_Undefined();
        return 1;
    }
    if (status == BIND_NO_MEMORY)
        return 0;
    *value = Script_Int(count <= INT32_MAX ? (int32_t)count : INT32_MAX);
    return 1;
}

// ---------------------------------------------------------------- the collection rows

// The collection properties (childNodes, children, attributes, all, the
// document's lists, options, elements, rows, cells): the live collection of
// the object for the row, made once and found again; read only.
int DomCollection_PropertyAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t iface,
                                   const KeywordRow *row, ScriptValue *value, int get)
{
    DomName name = {nullptr, 0};
    if (!value || !get || !row || !DomBind_FindDomProperty(nullptr, nullptr, row->id, nullptr, &name) ||
        !name.bytes)
        return 0;
    char marker[16];
    // Leaves room for the terminator, so names of up to 15 bytes fit; "sectionRowIndex" has
    // exactly 15. A longer marker name in the table would need a larger buffer.
    if (name.length <= 0 || name.length >= (int32_t)sizeof marker)
        return 0;
    std::memcpy(marker, name.bytes, (size_t)name.length);
    marker[name.length] = 0;
    if (std::strcmp(marker, "attributes") == 0) {
        if (!DomBind_AttributesOf(ctx, obj, value))
            *value = Script_Null();
        return 1;
    }
    if (std::strcmp(marker, "childNodes") == 0 && iface == IFACE_ATTR) {
        *value = Script_Null();
        return 1;
    }
    // Method markers need arguments as filters and are served by the look-up methods below.
    if (!find_marker(marker) || find_marker(marker)->method)
        return 0;
    int32_t list = std::strcmp(marker, "childNodes") == 0 ? IFACE_NODE_LIST
                   : std::strcmp(marker, "options") == 0  ? IFACE_HTML_OPTIONS_COLLECTION
                                                          : IFACE_HTML_COLLECTION;
    return DomCollection_Make(ctx, obj, marker, nullptr, nullptr, list, value) ? 1 : 0;
}

// ---------------------------------------------------------------- the look-up methods

namespace {

int32_t arguments_given(const ScriptValueStack *stack) { return stack->top - stack->base; }
ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
void answer(ScriptContextHandle ctx, ScriptValue v) { Script_SetResult(ctx, &v); }

// Argument n as a string with one reference, or null (a conversion was
// started or the context failed).
ScriptString text_arg(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n)
{
    // The reference added here belongs to the caller, who gives it back with a count of -1 on each
    // path.
    ScriptString s = Script_ArgString(ctx, stack, n);
    if (s)
        Script_ReleaseString(s, 1);
    return s;
}

// The member of a look-up's answer as the call's result: null when none,
// nothing while the context waits.
void answer_member(ScriptContextHandle ctx, int32_t status, int32_t member)
{
    // No result is set for a wait, since null would look like a finished look-up.
    if (status == BIND_PENDING)
        return;
    if (status == BIND_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue v = Script_Null();
    if (status == BIND_DONE && member)
        set_object(&v, engine_of(ctx), member);
    answer(ctx, v);
}

// An HTML collection's member by id, then by name: BIND_DONE with the member or 0.
int32_t by_id_then_name(ScriptContextHandle ctx, int32_t coll, ScriptString text, int32_t *member)
{
    int64_t count = 0;
    *member = 0;
    // Fills the whole list before the string is locked and its bytes taken, so the two searches
    // below read from the cache.
    int32_t status = DomCollection_Item(ctx, coll, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr);
    Heap_Lock(text);
    const char *bytes = Script_StringBytes(text);
    int32_t length = Script_StringLength(text);
    if (status == BIND_DONE)
        status = DomCollection_Item(ctx, coll, COLL_LOOKUP_ID, nullptr, bytes, length, member);
    if (status == BIND_DONE && !*member)
        status = DomCollection_Item(ctx, coll, COLL_LOOKUP_NAME, nullptr, bytes, length, member);
    Heap_Unlock(text);
    return status;
}

// getElementsByTagName, its NS form and getElementsByName: the live
// collection of the marker with the arguments as filters ("*": any).
void make_filtered(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, const char *marker, int ns)
{
    bool tag_name = std::strcmp(marker, "getElementsByName") != 0;
    int32_t needed = ns ? 2 : 1;
    if (arguments_given(stack) < needed) {
        answer(ctx, Script_Undefined());
        return;
    }
    // With a namespace the slots hold namespace and name; without one, slot 0 holds the name. Null
    // in a slot after the loop means no filter.
    Atom atoms[2] = {nullptr, nullptr};
    for (int32_t i = 0; i < needed; i++) {
        ScriptValue v;
        Script_ArgCopy(stack, i, &v);
        if (ns && i == 0 && (v.type == SCRIPT_NULL || v.type == SCRIPT_UNDEFINED)) {
            atoms[0] = Atom_Intern("", 0, 0);   // a null namespace is the empty one
        } else {
            ScriptString text = text_arg(ctx, stack, i);
            bool any = false;
            if (text) {
                Heap_Lock(text);
                // The star is special for tag names alone; getElementsByName looks for an element
                // really named "*".
                any = tag_name && Script_StringLength(text) == 1 && Script_StringBytes(text)[0] == '*';
                if (!any)
                    atoms[i] = Atom_Intern(Script_StringBytes(text), Script_StringLength(text), 0);
                Heap_Unlock(text);
                Script_ReleaseString(text, -1);
            }
            if (any)
                continue;   // "*" of a tag-name look-up: no filter
        }
        // An empty slot has three causes: a conversion was started, the context already has an
        // error, or interning failed. Just the last has not been reported yet, so the other two
        // are ruled out before setting out of memory.
        if (!atoms[i]) {
            if (!(context_of(ctx)->flags & SCRIPT_CTX_PAUSE) && context_of(ctx)->error_state == SCRIPT_STATE_NORMAL)
                Script_SetOutOfMemory(ctx);
            // The namespace may have been interned before the second argument failed, and its
            // reference must not be lost.
            for (Atom a : atoms)
                if (a)
                    Atom_AddRef(a, -1);
            return;
        }
    }
    int32_t iface = IFACE_NODE_LIST;
    int32_t own = DomBind_HostWords(engine_of(ctx), self).iface;
    // The document and HTML elements answer with an HTML collection, which also offers access by
    // name; other nodes and getElementsByName give a plain node list.
    if (tag_name && (own == IFACE_HTML_DOCUMENT || DomBind_IsA(DomBind_Of(engine_of(ctx)), IFACE_HTML_ELEMENT, own)))
        iface = IFACE_HTML_COLLECTION;
    ScriptValue out = Script_Undefined();
    Atom name = ns ? atoms[1] : atoms[0], space = ns ? atoms[0] : nullptr;
    int32_t made = DomCollection_Make(ctx, self, marker, name, space, iface, &out);
    for (Atom a : atoms)
        if (a)
            Atom_AddRef(a, -1);
    if (made)
        answer(ctx, out);
}

}  // namespace

void DomCollection_GetElementById(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (arguments_given(stack) < 1) {
        answer(ctx, Script_Undefined());
        return;
    }
    ScriptString id = text_arg(ctx, stack, 0);
    // Nothing is answered here: text_arg has either started a conversion or left the context
    // failed.
    if (!id)
        return;
    int32_t member = 0;
    Heap_Lock(id);
    int32_t status = DomDocument_ElementById(DomBind_Of(engine_of(ctx)), ctx, self, Script_StringBytes(id),
                                             Script_StringLength(id), &member);
    Heap_Unlock(id);
    Script_ReleaseString(id, -1);
    // An id that is not found gives null, so BIND_ABSENT is turned into BIND_DONE without a
    // member.
    answer_member(ctx, status == BIND_ABSENT ? BIND_DONE : status, status == BIND_ABSENT ? 0 : member);
}

void DomCollection_GetElementsByTagName(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    make_filtered(ctx, self, stack, "getElementsByTagName", 0);
}

void DomCollection_GetElementsByTagNameNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    make_filtered(ctx, self, stack, "getElementsByTagNameNS", 1);
}

void DomCollection_GetElementsByName(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    make_filtered(ctx, self, stack, "getElementsByName", 0);
}

void DomCollection_ItemMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (arguments_given(stack) < 1) {
        answer(ctx, Script_Undefined());
        return;
    }
    int32_t iface = DomBind_HostWords(engine_of(ctx), self).iface;
    ScriptValue arg;
    Script_ArgCopy(stack, 0, &arg);
    bool html = iface == IFACE_HTML_COLLECTION || iface == IFACE_HTML_OPTIONS_COLLECTION;
    int32_t member = 0, status = BIND_DONE;
    // For an HTML collection item("2") first seeks an element with id or name "2" and takes the
    // argument as index 2 just when there is none. A real number skips that search.
    if (html && !Script_IsNumber(arg)) {
        // Not a number: by id, then by name; else its number as an index.
        ScriptString text = text_arg(ctx, stack, 0);
        if (!text)
            return;
        status = by_id_then_name(ctx, self, text, &member);
        Script_ReleaseString(text, -1);
        if (status != BIND_DONE || member) {
            answer_member(ctx, status, member);
            return;
        }
    }
    ScriptValue number;
    if (!Script_ArgNumber(ctx, stack, 0, &number))
        return;
    int64_t index = Script_ToInt32(&number, context_of(ctx)->realm);
    if (iface == IFACE_NAMED_NODE_MAP) {
        // Attribute maps have no collection entry, so their items come from the map's own look-up;
        // a negative index gives null in both branches.
        member = index >= 0 && index <= INT32_MAX ? DomAttrMap_Item(ctx, self, ATTR_MAP_ENTRY, (int32_t)index) : 0;
    } else if (index >= 0) {
        status = DomCollection_Item(ctx, self, COLL_LOOKUP_INDEX, &index, nullptr, 0, &member);
        if (status == BIND_NOT_APPLICABLE)
            status = BIND_DONE, member = 0;
    }
    answer_member(ctx, status, member);
}

void DomCollection_NamedItemMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (arguments_given(stack) < 1) {
        answer(ctx, Script_Undefined());
        return;
    }
    ScriptString text = text_arg(ctx, stack, 0);
    if (!text)
        return;
    int32_t member = 0;
    int32_t status = by_id_then_name(ctx, self, text, &member);
    Script_ReleaseString(text, -1);
    // On an object that is no collection the answer is null.
    answer_member(ctx, status == BIND_NOT_APPLICABLE ? BIND_DONE : status, member);
}
