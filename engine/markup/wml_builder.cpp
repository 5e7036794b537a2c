// wml_builder.cpp: the WML deck builder (see wml_builder.h).
//
// Divisions: session state and the open-element bits; element insertion
// and closing; the content model; the handlers; access control; set-up,
// feed and end.
#include "engine/base/check.h"
#include "engine/markup/wml_builder.h"

#include <cstring>
#include <initializer_list>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/wap_registration.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wbxml_events.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/net/body_reader.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"
#include "engine/base/host_clock.h"

namespace {

// The tail of the session holds the XmlSession first and, after it, one pointer to the WmlSession.
// The size is rounded up to a multiple of 8 so that the pointer is aligned: a size of 100 gives
// (100 + 7) & ~7 = 104.
constexpr size_t kWmlOffset = (sizeof(XmlSession) + 7) & ~(size_t)7;
static_assert(kWmlOffset + sizeof(WmlSession *) <= PARSE_SESSION_TAIL_BYTES, "the session tail holds the WML state");

// Returns a reference so that start can fill the slot and end can free and clear it. Only the
// pointer lives in the tail; the WmlSession itself is a heap block.
WmlSession *&session_slot(ParseSession *s) { return *(WmlSession **)(s->tail + kWmlOffset); }

// The values are ordered by severity, which worse() depends on when it takes the larger one.
// REPAIR means the lenient mode may mend the place or drop the tag; REJECT is an error in both
// modes.
enum Verdict { ALLOW = 0, REPAIR = 1, REJECT = 2 };
// Attribute class bits, 7 together, collected by start_element; an element with one of them set is
// entered in the attribute index by open_element.
enum : uint32_t { ID_NAME_CLASS = 1 | 2 | 4 };
// Bounds the pushes onto dropped_stack. Once 32 dropped tags await their end tags, further tags
// are still dropped but no longer recorded.
enum : int32_t { DROPPED_MAX = 32 };
enum : uint32_t { MUTATION_DROPPED = 1 };   // the document's mutation hook: the tree is dropped

ParseSession *session_of(SaxHandlerRef *ref) { return (ParseSession *)ref->user; }
XmlSession *X(ParseSession *s) { return XmlBuilder_Session(s); }
// The cast holds only for sessions that this builder's start set up, since every handler here
// reads the WML options and dialects through it.
WmlDocumentBuilder *B(ParseSession *s) { return (WmlDocumentBuilder *)s->builder; }
WmlSession *W(ParseSession *s) { return WmlBuilder_Session(s); }
int lenient(ParseSession *s) { return (B(s)->options & WML_OPTION_LENIENT) != 0; }

// The ANY_NAMES option picks the record, and the record decides which names are known. Null when
// the builder has no registry; the element handlers then treat each name as unknown.
const DocumentTypeRecord *doc_type(ParseSession *s)
{
    NamespaceRegistry *r = s->builder->vocabularies;
    int32_t id = (B(s)->options & WML_OPTION_ANY_NAMES) ? DOCTYPE_WML_ANY : DOCTYPE_WML;
    return r ? NamespaceRegistry_Find(r, nullptr, id, NAMESPACE_FIND_BY_TYPE) : nullptr;
}

const VocabularyRecord *vocabulary(ParseSession *s) { return Vocab_Descriptor(s, WML_VOCABULARY); }

// ---- Open-element bits ---------------------------------------------------------------------

// The bit index (into counts) of an element, -1 none.
int bit_index(int32_t id)
{
    // Anchor, do and onevent share one index, and so do the four tasks, so one bit answers whether
    // some action or some task is open. The indices have to agree with the WML_OPEN_* masks that
    // is_open tests. A timer has no index, because open_element sets its bit directly.
    switch (id) {
    case WML_WML: return 0;
    case WML_HEAD: return 1;
    case WML_TEMPLATE: return 2;
    case WML_CARD: return 3;
    case WML_P: return 4;
    case WML_PRE: return 5;
    case WML_A: return 6;
    case WML_ANCHOR:
    case WML_DO:
    case WML_ONEVENT: return 7;
    case WML_GO:
    case WML_NOOP:
    case WML_PREV:
    case WML_REFRESH: return 8;
    case WML_TABLE: return 11;
    case WML_TR: return 12;
    case WML_TD: return 13;
    case WML_SELECT: return 14;
    case WML_OPTGROUP: return 15;
    case WML_OPTION: return 16;
    default: return -1;
    }
}

void count_open(WmlSession *w, int32_t id, int delta)
{
    // A count stands behind each bit because elements of one index can nest. With an optgroup in
    // an optgroup counts[15] runs 1, 2, 1, 0, and bit 15 of open clears only at the last step, not
    // when the inner one closes.
    int b = bit_index(id);
    if (b < 0)
        return;
    w->counts[b] += delta;
    if (w->counts[b] > 0)
        w->open |= 1u << b;
    else
        w->open &= ~(1u << b);
}

// True when at least one of the given bits is set, so a mask of several bits reads as "or". A rule
// that needs two elements open has to ask twice, as the one for td does.
int is_open(ParseSession *s, uint32_t bits) { return (W(s)->open & bits) != 0; }
int32_t current_id(ParseSession *s) { return Wml_NodeId(X(s)->insertion); }

int is_empty_element(int32_t id)
{
    switch (id) {
    case WML_ACCESS:
    case WML_BR:
    case WML_IMG:
    case WML_INPUT:
    case WML_META:
    case WML_NOOP:
    case WML_POSTFIELD:
    case WML_SETVAR:
    case WML_TIMER: return 1;
    default: return 0;
    }
}

// ---- Insertion and closing ---------------------------------------------------------------

// Appends the element under the insertion node and enters it. 1, or 0 out of memory.
int open_element(ParseSession *s, int32_t id, AttributeBlock *attributes, uint32_t mask, int32_t position)
{
    XmlSession *x = X(s);
    // Ids below WML_ELEMENT_ROWS index the table of the vocabulary; the ids above it have made
    // rows of their own.
    const KeywordRow *row = id < WML_ELEMENT_ROWS ? Wml_ElementRow(id) : Wml_MadeRow(id);
    const VocabularyRecord *v = vocabulary(s);
    if (!row || !v)
        return 0;
    QName name = QName_MakeStatic(v, row);
    void *element = Node_AppendElementNS(s->tree, x->insertion, &name, nullptr, 0, nullptr, 0, attributes, position);
    if (!element)
        return 0;
    // From here the new element is the insertion node and is counted as open. close_current undoes
    // these three steps, so they have to change together.
    x->insertion = element;
    x->depth++;
    count_open(W(s), id, 1);
    // Set by hand and not counted, so closing the timer leaves the bit on. It records that the
    // card has had its timer, and close_current clears it with the card.
    if (id == WML_TIMER)
        W(s)->open |= WML_OPEN_TIMER;
    // A meta is accepted only under an open head, so the charset is fixed once a card or template
    // begins. Closing the head or the wml element does the same in close_current.
    if (id == WML_CARD || id == WML_TEMPLATE)
        ParseSession_FixCharset(s);
    // On failure the element is already in the tree and entered. The callers answer with a stop,
    // and nothing is rolled back here.
    if ((mask & ID_NAME_CLASS) && !AttrIndex_Add(s->tree, &s->decoder, element, mask))
        return 0;
    return 1;
}

// Closes the insertion element: its text children merged, its parent entered.
void close_current(ParseSession *s)
{
    XmlSession *x = X(s);
    void *node = x->insertion;
    void *parent = node ? Node_Parent(s->tree, node) : nullptr;
    // The root is never left: with no insertion node, no parent or the root itself as the
    // insertion node, the call changes nothing, so surplus closes do no harm to depth or the
    // counts.
    if (!parent || node == s->tree->heap.root)
        return;
    int32_t id = Wml_NodeId(node);
    Node_MergeTextChildren(s->tree, node);
    x->insertion = parent;
    x->depth--;
    count_open(W(s), id, -1);
    // The next card may have a timer of its own again.
    if (id == WML_CARD)
        W(s)->open &= ~WML_OPEN_TIMER;
    if (id == WML_HEAD || id == WML_WML)
        ParseSession_FixCharset(s);
}

// The nearest open element of the id on the path, or null.
void *open_ancestor(ParseSession *s, int32_t id)
{
    // The search begins with the insertion node itself, so an element counts as its own nearest
    // ancestor here. The root is not tested.
    for (void *n = X(s)->insertion; n && n != s->tree->heap.root; n = Node_Parent(s->tree, n))
        if (Wml_NodeId(n) == id)
            return n;
    return nullptr;
}

// Closes up to and including the nearest open element of the id; nothing when none is open.
void close_up_to(ParseSession *s, int32_t id)
{
    // The target is looked up before anything closes. Without that, an id that is not open would
    // close the whole path.
    void *target = open_ancestor(s, id);
    if (!target)
        return;
    // Each pass moves the insertion node to its parent, and the target is on that path, so the
    // loop ends. With card, p and b open, closing up to p closes b here and p after the loop.
    while (X(s)->insertion != target)
        close_current(s);
    close_current(s);
}

// An implied element without attributes. 1, or 0 out of memory.
int insert_implied(ParseSession *s, int32_t id) { return open_element(s, id, nullptr, 0, -1); }

// ---- The content model -------------------------------------------------------------------------

struct StartInfo {
    // What check_content needs to know of a start tag before there is a node for it. The strings
    // are borrowed from the parser's attribute list for the length of start_element, and are read
    // by their lengths.
    int32_t id;
    const char *type;      // the type attribute's value, null none
    int32_t type_length;
    const char *name;      // the name attribute's value
    int32_t name_length;
    const char *columns;
    int32_t columns_length;
};

// The value of an attribute of an element node, or null.
const char *node_attribute(ParseSession *s, void *node, int32_t attribute, int32_t *length, char *buffer, int32_t capacity)
{
    int32_t offset = -1, n = 0;
    // An absent attribute returns null and leaves *length untouched, so callers set it to 0 first.
    // An attribute that is present but empty returns the buffer with length 0.
    if (!((ElementNode *)node)->attributes ||
        !Attr_FindOnElement(s->tree, node, nullptr, attribute, WML_VOCABULARY, &offset, &n) || offset < 0)
        return nullptr;
    // A longer value is cut to the capacity. No terminator is written, so the buffer may only be
    // read up to *length.
    if (n > capacity)
        n = capacity;
    // The stored text may be read only between lock and unlock, which is why the value is copied
    // out and not returned by pointer.
    const char *text = Document_LockText(s->tree);
    std::memcpy(buffer, text + offset, (size_t)n);
    Document_UnlockText(s->tree);
    *length = n;
    return buffer;
}

// An earlier child of the insertion node of the id whose attribute equals the text.
int sibling_with(ParseSession *s, int32_t id, int32_t attribute, const char *value, int32_t length)
{
    char buffer[256];
    // The insertion node is still the parent, because the check runs before the new element is
    // appended. So what is found is an earlier sibling and not the element itself.
    for (void *c = Node_FirstChild(s->tree, X(s)->insertion); c; c = Node_Next(s->tree, c)) {
        if (Wml_NodeId(c) != id)
            continue;
        int32_t n = 0;
        const char *v = node_attribute(s, c, attribute, &n, buffer, (int32_t)sizeof buffer);
        // An absent attribute counts as an empty one. Two onevent elements without a type
        // therefore match each other: both lengths are 0 and no bytes are compared. Otherwise the
        // bytes have to be equal, case included.
        if ((v ? n : 0) == length && (length == 0 || (v && std::memcmp(v, value, (size_t)length) == 0)))
            return 1;
    }
    return 0;
}

int has_task_child(ParseSession *s)
{
    // The children are walked because the open bits can't answer this: a task that has already
    // closed has cleared its bit, yet it still fills its parent's place for a task.
    for (void *c = Node_FirstChild(s->tree, X(s)->insertion); c; c = Node_Next(s->tree, c)) {
        int32_t id = Wml_NodeId(c);
        if (id == WML_GO || id == WML_NOOP || id == WML_PREV || id == WML_REFRESH)
            return 1;
    }
    return 0;
}

int valid_columns(const char *text, int32_t length)
{
    // Nine digits at most, so the number stays within 999999999. Signs and blanks fail as
    // non-digits in the loop below.
    if (!text || length <= 0 || length > 9)
        return 0;
    int64_t v = 0;
    for (int32_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        v = v * 10 + (text[i] - '0');
    }
    // "0" and "000" fail, while "007" passes as 7.
    return v >= 1;
}

// Judges only the direct parent; what else has to be open is left to check_content. REJECT is used
// where the lenient mode has no mending either, as for a foreign child of do, prev or refresh.
Verdict parent_verdict(int32_t parent, int32_t child)
{
    // An empty element can still be the insertion node when its end tag has not come. REPAIR lets
    // implied close it, and the child lands beside it.
    if (is_empty_element(parent))
        return REPAIR;
    auto among = [&](std::initializer_list<int32_t> ids) {
        for (int32_t id : ids)
            if (id == child)
                return true;
        return false;
    };
    switch (parent) {
    case WML_CARD: return among({WML_DO, WML_ONEVENT, WML_P, WML_PRE, WML_TIMER}) ? ALLOW : REPAIR;
    case WML_DO:
    case WML_ONEVENT: return among({WML_GO, WML_NOOP, WML_PREV, WML_REFRESH}) ? ALLOW : REJECT;
    // A p inside go is the one foreign child that the lenient mode may mend; others are rejected.
    case WML_GO: return among({WML_POSTFIELD, WML_SETVAR}) ? ALLOW : child == WML_P ? REPAIR : REJECT;
    case WML_OPTGROUP:
    case WML_SELECT: return among({WML_OPTGROUP, WML_OPTION}) ? ALLOW : REPAIR;
    case WML_PREV:
    case WML_REFRESH: return child == WML_SETVAR ? ALLOW : REJECT;
    case WML_TABLE: return child == WML_TR ? ALLOW : REPAIR;
    case WML_TR: return child == WML_TD ? ALLOW : REPAIR;
    case WML_TD: return among({WML_A, WML_ANCHOR, WML_BR, WML_IMG}) ? ALLOW : REPAIR;
    case WML_WML: return among({WML_CARD, WML_HEAD, WML_TEMPLATE}) ? ALLOW : REPAIR;
    // Parents without a rule of their own, such as p or head, allow everything here, and the
    // context rules of check_content decide alone.
    default: return ALLOW;
    }
}

Verdict worse(Verdict a, Verdict b) { return a > b ? a : b; }

Verdict check_content(ParseSession *s, const StartInfo &e)
{
    // Starts from the parent's verdict and can only make it stricter: worse() raises it and a
    // plain REJECT overrides it. The function changes neither tree nor session, so it can run
    // before the element exists.
    Verdict v = parent_verdict(current_id(s), e.id);
    const uint32_t in_action = WML_OPEN_ACTION, card_or_template = WML_OPEN_CARD | WML_OPEN_TEMPLATE;
    switch (e.id) {
    case WML_A:
        // Links don't nest. In the lenient mode implied closes the open one first.
        if (is_open(s, WML_OPEN_A))
            v = worse(v, REPAIR);
        break;
    case WML_ACCESS:
    case WML_META:
        if (!is_open(s, WML_OPEN_HEAD))
            v = REJECT;
        break;
    case WML_ANCHOR:
        // Anchor, do and onevent share the action bit, so none of them may stand inside another,
        // and each needs an open card or template.
        if (is_open(s, in_action) || !is_open(s, card_or_template))
            v = REJECT;
        break;
    case WML_CARD:
        if (!is_open(s, WML_OPEN_WML) || is_open(s, WML_OPEN_HEAD | WML_OPEN_TEMPLATE | WML_OPEN_CARD))
            v = worse(v, REPAIR);
        break;
    case WML_DO:
        // A do without a type asks only for a repair, and implied has no step for do, so the
        // lenient mode takes it as it stands.
        if (e.type_length <= 0) {
            v = worse(v, REPAIR);
        } else if (is_open(s, in_action) || !is_open(s, card_or_template)) {
            // A do with a name is compared with its siblings by name, one without by type. A
            // second do of type "accept" and no name under the same card is thus a duplicate, and
            // REPAIR.
            v = REJECT;
        } else if (e.name_length > 0 ? sibling_with(s, WML_DO, WML_AT_NAME, e.name, e.name_length)
                                     : sibling_with(s, WML_DO, WML_AT_TYPE, e.type, e.type_length)) {
            v = worse(v, REPAIR);
        }
        break;
    case WML_GO:
    case WML_NOOP:
    case WML_PREV:
    case WML_REFRESH:
        // One task to a parent: a second is rejected in both modes, even if the first has already
        // closed. A task outside an action, or within another task, is left to the repair step.
        if (has_task_child(s))
            v = REJECT;
        else if (!is_open(s, in_action) || is_open(s, WML_OPEN_TASK))
            v = worse(v, REPAIR);
        break;
    case WML_HEAD:
        if (!is_open(s, WML_OPEN_WML) || is_open(s, WML_OPEN_HEAD))
            v = REJECT;
        break;
    case WML_INPUT:
        // A missing name is an error only in the strict mode; implied lets the input through
        // unchanged.
        if (e.name_length <= 0)
            v = worse(v, REPAIR);
        break;
    case WML_ONEVENT:
        // A second handler for the same event type under one parent is rejected, and so is a
        // second one without a type.
        if (is_open(s, in_action) || !is_open(s, card_or_template) ||
            sibling_with(s, WML_ONEVENT, WML_AT_TYPE, e.type, e.type_length))
            v = REJECT;
        break;
    case WML_OPTGROUP:
        if (!is_open(s, WML_OPEN_SELECT))
            v = worse(v, REPAIR);
        break;
    case WML_OPTION:
        if (!is_open(s, WML_OPEN_SELECT) || is_open(s, WML_OPEN_OPTION))
            v = worse(v, REPAIR);
        break;
    case WML_P:
    case WML_PRE:
        // Paragraphs don't nest. The repair closes the open p or pre but opens no card, so the
        // lenient mode also takes a paragraph outside a card.
        if (!is_open(s, WML_OPEN_CARD) || is_open(s, WML_OPEN_P | WML_OPEN_PRE))
            v = worse(v, REPAIR);
        break;
    case WML_POSTFIELD:
    case WML_SETVAR:
        if (!is_open(s, WML_OPEN_TASK))
            v = REJECT;
        break;
    case WML_SELECT:
        if (is_open(s, WML_OPEN_SELECT))
            v = worse(v, REPAIR);
        break;
    case WML_TABLE:
        // A bad or missing column count is an error only in the strict mode; the lenient mode
        // keeps the table with the attribute as written.
        if (is_open(s, WML_OPEN_TABLE) || !valid_columns(e.columns, e.columns_length))
            v = worse(v, REPAIR);
        break;
    case WML_TD:
        // Outside a card there is nothing to mend. Within one, a missing table or row, or a cell
        // still open, is a repair.
        if (!is_open(s, WML_OPEN_CARD))
            v = REJECT;
        else if (!is_open(s, WML_OPEN_TABLE) || !is_open(s, WML_OPEN_TR) || is_open(s, WML_OPEN_TD))
            v = worse(v, REPAIR);
        break;
    case WML_TEMPLATE:
        // The bits cover only what is open at this point, so this forbids a template inside a
        // template or card. One inside the head is mended by closing the head.
        if (!is_open(s, WML_OPEN_WML) || is_open(s, WML_OPEN_TEMPLATE | WML_OPEN_CARD))
            v = REJECT;
        else if (is_open(s, WML_OPEN_HEAD))
            v = worse(v, REPAIR);
        break;
    case WML_TIMER:
        // The timer bit stays on until the card closes, so a second timer in the same card is
        // rejected even though the first has ended.
        if (is_open(s, WML_OPEN_TIMER) || !is_open(s, WML_OPEN_CARD))
            v = REJECT;
        else if (is_open(s, WML_OPEN_P))
            v = worse(v, REPAIR);
        break;
    case WML_TR:
        if (!is_open(s, WML_OPEN_CARD))
            v = REJECT;
        else if (!is_open(s, WML_OPEN_TABLE) || is_open(s, WML_OPEN_TR))
            v = worse(v, REPAIR);
        break;
    case WML_WML:
        if (is_open(s, WML_OPEN_WML))
            v = worse(v, REPAIR);
        break;
    default: break;
    }
    return v;
}

// The implied-element step for a repair verdict: the new verdict, or -1 out of memory.
int implied(ParseSession *s, int32_t id)
{
    // The open empty element is the reason for the repair, or in its way. With br open and b
    // arriving, br closes here and b becomes its sibling. The content model isn't checked again
    // afterwards, so what this function returns is final.
    if (is_empty_element(current_id(s)))
        close_current(s);
    switch (id) {
    case WML_A:
    case WML_ANCHOR:
        // The card has to come before the paragraph, because each is appended under the insertion
        // node of that moment. A link straight under wml ends up as card, p, a.
        if (!is_open(s, WML_OPEN_CARD) && !insert_implied(s, WML_CARD))
            return -1;
        if (!is_open(s, WML_OPEN_P) && !insert_implied(s, WML_P))
            return -1;
        if (is_open(s, WML_OPEN_A))
            close_up_to(s, id == WML_A ? WML_A : WML_ANCHOR);
        return ALLOW;
    case WML_CARD:
        // A deck that begins with a card gets its wml element here. With no wml open, the other
        // cases below are not looked at.
        if (!is_open(s, WML_OPEN_WML))
            return insert_implied(s, WML_WML) ? ALLOW : -1;
        if (is_open(s, WML_OPEN_HEAD))
            close_up_to(s, WML_HEAD);
        else if (is_open(s, WML_OPEN_TEMPLATE))
            close_up_to(s, WML_TEMPLATE);
        else if (is_open(s, WML_OPEN_CARD))
            return REPAIR;
        return ALLOW;
    case WML_OPTGROUP:
        return is_open(s, WML_OPEN_SELECT) || insert_implied(s, WML_SELECT) ? ALLOW : -1;
    case WML_OPTION:
        // An option outside a select gets one. An option that meets an open option closes it, so
        // options written without end tags become siblings and not descendants.
        if (!is_open(s, WML_OPEN_SELECT) && !insert_implied(s, WML_SELECT))
            return -1;
        if (is_open(s, WML_OPEN_OPTION))
            close_up_to(s, WML_OPTION);
        return ALLOW;
    case WML_P:
    case WML_PRE:
        // Closing the paragraph closes whatever is open inside it as well, for instance a b or a
        // link.
        if (is_open(s, WML_OPEN_P))
            close_up_to(s, WML_P);
        else if (is_open(s, WML_OPEN_PRE))
            close_up_to(s, WML_PRE);
        return ALLOW;
    // Returned unchanged, so the tag is dropped: a second wml element adds nothing, and a
    // misplaced prev has no mending.
    case WML_PREV:
    case WML_WML: return REPAIR;
    case WML_SELECT:
        // The outer select ends where the inner one begins, so the two become siblings.
        if (is_open(s, WML_OPEN_SELECT))
            close_up_to(s, WML_SELECT);
        return ALLOW;
    case WML_TABLE:
        if (is_open(s, WML_OPEN_TABLE))
            close_up_to(s, WML_TABLE);
        return ALLOW;
    case WML_TD:
        if (is_open(s, WML_OPEN_TD))
            close_up_to(s, WML_TD);
        return ALLOW;
    // Does nothing when no head is open, as for a template that needed only its open empty parent
    // closed.
    case WML_TEMPLATE: close_up_to(s, WML_HEAD); return ALLOW;
    case WML_TIMER:
        // The p is closed so that the timer becomes a child of the card.
        if (is_open(s, WML_OPEN_P))
            close_up_to(s, WML_P);
        return ALLOW;
    case WML_TR:
        if (is_open(s, WML_OPEN_TR))
            close_up_to(s, WML_TR);
        return ALLOW;
    default: return ALLOW;
    }
}

// ---- Errors ----------------------------------------------------------------------------------

// A validity error of the kind ("element", "attribute"): raised, and the handler's answer.
int validity_error(ParseSession *s, const char *what)
{
    // Set even when there is no parser to raise the error with, since the flag is what makes the
    // later events stop and feed report failure. The answer is always SAX_FATAL.
    W(s)->parse_flags |= WML_PARSE_ERROR;
    if (X(s)->parser)
        Sax_RaiseError(X(s)->parser, SAX_ERROR_VC, 0, what);
    return SAX_FATAL;
}

// A deck shown in a frame that failed: the window steps away from it.
void abandon_deck(ParseSession *s)
{
    // A deck can be parsed without a document, a holder or a frame, and then there is no window to
    // step away from. The hook itself has to be installed in any case, as the assertion comes
    // before that test.
    PageDocument *pd = s->page_document;
    DocumentFrame *frame = pd && pd->holder ? pd->holder->frame : nullptr;
    assert(EngineWmlHooks.abandon_deck);
    if (frame && frame->window)
        EngineWmlHooks.abandon_deck(frame->window, s->load ? s->load->flags : 0);
}

int fatal_error(SaxHandlerRef *ref, const SaxErrorRecord *record)
{
    ParseSession *s = session_of(ref);
    // The mark goes on first, then the XML builder handles the error, and its answer is kept for
    // the parser while the window leaves the deck.
    W(s)->parse_flags |= WML_PARSE_ERROR;
    int answer = XmlBuilder_FatalError(ref, record);
    abandon_deck(s);
    return answer;
}

// ---- Access control -------------------------------------------------------------------------

// Trims blanks from both ends of a range.
void trim(const char **text, int32_t *length)
{
    // Moves the start and shortens the length without touching the bytes, so the range can end up
    // empty.
    while (*length > 0 && (**text == ' ' || **text == '\t' || **text == '\r' || **text == '\n')) {
        (*text)++;
        (*length)--;
    }
    while (*length > 0 && ((*text)[*length - 1] == ' ' || (*text)[*length - 1] == '\t' ||
                           (*text)[*length - 1] == '\r' || (*text)[*length - 1] == '\n'))
        (*length)--;
}

// Whether every component of the pattern equals the corresponding one of
// the text, compared from the right ("." components) or the left ("/").
int components_match(const char *pattern, int32_t plen, const char *text, int32_t tlen, char separator, int from_right)
{
    int32_t pi = from_right ? plen : 0, ti = from_right ? tlen : 0;
    for (;;) {
        // The next component of each.
        int32_t ps, pe, ts, te;
        if (from_right) {
            if (pi <= 0)
                return 1;
            pe = pi;
            ps = pe;
            while (ps > 0 && pattern[ps - 1] != separator)
                ps--;
            if (ti <= 0)
                return 0;
            te = ti;
            ts = te;
            while (ts > 0 && text[ts - 1] != separator)
                ts--;
            // Steps over the separator as well. For "example.com" the first component starts at 8,
            // so pi becomes 7; the second starts at 0, so pi becomes -1 and the next pass ends the
            // comparison. A leading dot in the pattern is passed over in the same way.
            pi = ps - 1;
            ti = ts - 1;
        } else {
            // Runs of separators count as one and leading ones are skipped. "/demo" matches
            // "/demo/a.wml" but not "/demos", and "/" has no components, so it runs out at once
            // and matches.
            while (pi < plen && pattern[pi] == separator)
                pi++;
            while (ti < tlen && text[ti] == separator)
                ti++;
            if (pi >= plen)
                return 1;
            if (ti >= tlen)
                return 0;
            ps = pi;
            pe = ps;
            while (pe < plen && pattern[pe] != separator)
                pe++;
            ts = ti;
            te = ts;
            while (te < tlen && text[te] != separator)
                te++;
            pi = pe;
            ti = te;
        }
        // Equal lengths come first, so memcmp stays inside both ranges. The comparison is by bytes
        // and so minds case.
        if (pe - ps != te - ts || std::memcmp(pattern + ps, text + ts, (size_t)(pe - ps)) != 0)
            return 0;
    }
}

// Runs the access check of the inserted access element against the load's referrer.
int run_access_check(ParseSession *s, void *element)
{
    // The values are copied to the stack, since node_attribute only reads the text store under its
    // lock.
    char domain[512], path[512];
    int32_t dl = 0, pl = 0;
    const char *d = node_attribute(s, element, WML_AT_DOMAIN, &dl, domain, (int32_t)sizeof domain);
    const char *p = node_attribute(s, element, WML_AT_PATH, &pl, path, (int32_t)sizeof path);
    Atom referrer = s->load ? s->load->referrer : nullptr;
    // Without a referrer host and path stay empty. A deck that names a domain then refuses, since
    // a length of 0 is below that of the domain, while one with neither attribute still passes.
    const char *host = "", *rpath = "";
    int32_t hl = 0, rl = 0;
    UrlParts parts = {};
    if (referrer) {
        // The parts point into the referrer's text, so it has to stay locked until Wml_CheckAccess
        // has returned.
        Heap_Lock(referrer);
        Url_Parse(Atom_Text(referrer), Atom_Length(referrer), &parts);
        host = parts.part[URL_HOST].text;
        hl = parts.part[URL_HOST].length;
        rpath = parts.part[URL_PATH].text;
        rl = parts.part[URL_PATH].length;
    }
    int allowed = Wml_CheckAccess(d, d ? dl : 0, p, p ? pl : 0, host, hl, rpath, rl);
    if (referrer)
        Heap_Unlock(referrer);
    if (allowed)
        return 0;
    // From here the element and text handlers answer SAX_STOP, and feed reports the parse as
    // failed.
    W(s)->parse_flags |= WML_PARSE_STOPPED;
    // The user hears of it (the deck's address and the referrer's) in a frame.
    PageDocument *pd = s->page_document;
    EngineContext *ctx = s->builder ? s->builder->engine : nullptr;
    if (pd && pd->holder && pd->holder->frame && ctx) {
        HandleString texts[2] = {0, 0};
        Atom atoms[2] = {pd->url, referrer};
        for (int i = 0; i < 2; i++) {
            // A document without an address, or a load without a referrer, still gives the notice
            // a string, an empty one.
            if (!atoms[i]) {
                texts[i] = HStr_Create("", 0);
                continue;
            }
            Heap_Lock(atoms[i]);
            texts[i] = HStr_Create(Atom_Text(atoms[i]), Atom_Length(atoms[i]));
            Heap_Unlock(atoms[i]);
        }
        (void)Wap_PostWmlNotice(ctx, 2, texts[0], texts[1]);
    }
    // Comes last, after the notice has been posted with the deck's address.
    abandon_deck(s);
    return SAX_STOP;
}

// ---- Text ----------------------------------------------------------------------------------------

int text_allowed(int32_t id)
{
    // Elements in which text may stand directly. Anywhere else place_text drops it, wraps it or
    // raises an error.
    switch (id) {
    case WML_A:
    case WML_ANCHOR:
    case WML_B:
    case WML_BIG:
    case WML_EM:
    case WML_FIELDSET:
    case WML_I:
    case WML_OPTION:
    case WML_P:
    case WML_PRE:
    case WML_SMALL:
    case WML_STRONG:
    case WML_TD:
    case WML_U:
    case WML_CDATA_SECTION: return 1;
    default: return 0;
    }
}

// The four blanks of XML. A no-break space is not one of them, so it counts as content.
int is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Places text: 1 text may go on at the insertion node, 0 drop it, or a handler answer (< 0: -answer).
int place_text(ParseSession *s, const char *text, int32_t length)
{
    // Tested before the blanks are looked at, so white space inside a paragraph is kept.
    if (text_allowed(current_id(s)))
        return 1;
    int32_t i = 0;
    while (i < length && is_space(text[i]))
        i++;
    // Blanks between elements, such as line ends after tags, are dropped in both modes and raise
    // no error.
    if (i == length)
        return 0;
    if (!lenient(s))
        return -validity_error(s, "element");
    // A select can't hold a paragraph, so stray text in it is dropped. Text in an open option
    // never gets here, as the option itself takes it.
    if (is_open(s, WML_OPEN_SELECT | WML_OPEN_OPTGROUP))
        return 0;
    // First out of an empty element such as br, then into a new paragraph, which becomes the
    // insertion node. Callers therefore read the insertion node only after this function has
    // returned.
    if (is_empty_element(current_id(s)))
        close_current(s);
    if (!insert_implied(s, WML_P))
        return -SAX_STOP;
    return 1;
}

// Appends text to the insertion node, joined to a text last child.
int append_text(ParseSession *s, const char *text, int32_t length)
{
    if (length <= 0)
        return 1;
    DocumentTree *tree = s->tree;
    void *parent = X(s)->insertion;
    // Inside pre line ends are kept and tabs expanded, so the stored length may differ from the
    // one given. The code below works with stored only.
    uint32_t options = is_open(s, WML_OPEN_PRE) ? (STORE_LINES | STORE_EXPAND_TABS) : 0;
    uint32_t offset;
    int32_t stored;
    if (!Document_StoreText(tree, text, length, options, &offset, &stored))
        return 0;
    void *last = Node_LastChild(tree, parent);
    if (last && Node_Kind(last) == &NodeKinds[KIND_TEXT]) {
        TextNode *previous = (TextNode *)last;
        // The last text node is extended only if the new text lies right behind it in the store: a
        // node at offset 100 with length 20 takes in text stored at 120. The second test keeps the
        // length from overflowing.
        if (previous->offset + (uint32_t)previous->length == offset && previous->length <= INT32_MAX - stored) {
            previous->length += stored;
            return 1;
        }
    }
    void *node = Node_CreateCharData(tree, KIND_TEXT, offset, stored, -1);
    if (!node) {
        // No node refers to the stored text, so it is given back.
        Document_FreeText(tree, offset, stored);
        return 0;
    }
    NodeHeap_InsertBefore(&tree->heap, parent, nullptr, node);
    return 1;
}

// Appends text split at soft hyphens, each a hyphen node.
int append_split(ParseSession *s, const char *text, int32_t length)
{
    // A soft hyphen is the bytes C2 AD in UTF-8 and the single byte AD in the western charsets. In
    // other families AD may be part of another character, so their text isn't split. An unset
    // charset counts as Unicode.
    int32_t family = s->tree->charset >= 0 ? Charset_FamilyOf(s->tree->charset) : FAMILY_UNICODE;
    int utf8 = family == FAMILY_UNICODE, single = family == FAMILY_WESTERN;
    int32_t start = 0;
    for (int32_t i = 0; i < length; i++) {
        int32_t width = 0;
        if (utf8 && (unsigned char)text[i] == 0xC2 && i + 1 < length && (unsigned char)text[i + 1] == 0xAD)
            width = 2;
        else if (single && (unsigned char)text[i] == 0xAD)
            width = 1;
        if (!width)
            continue;
        // The text before the hyphen goes in first, to keep the order. An empty stretch is no
        // failure, as append_text answers 1 for it.
        if (!append_text(s, text + start, i - start) || !Node_AppendHyphen(s->tree, X(s)->insertion, -1))
            return 0;
        // With "co", C2 AD, "op" the hyphen is at i = 2 with width 2. Here i becomes 3 and start
        // 4, and the loop goes on at 4; the call after the loop appends the last two bytes.
        i += width - 1;
        start = i + 1;
    }
    return append_text(s, text + start, length - start);
}

// The charset parameter of a Content-Type value, or -1.
CharsetId content_type_charset(const char *text, int32_t length)
{
    // The bound keeps the eight bytes of "charset=" inside the value.
    for (int32_t i = 0; i + 8 <= length; i++) {
        // The name has to begin the value or follow a semicolon or blank, so "xcharset=" is not
        // taken. In "text/vnd.wap.wml; charset=utf-8" it is found at 18, and the charset name runs
        // from 26 to 31.
        if (!Str_EqualNoCase(text + i, 8, "charset=", 8) || (i > 0 && text[i - 1] != ';' && !is_space(text[i - 1])))
            continue;
        int32_t start = i + 8, end = start;
        // A quoted name ends at the same kind of quote, or with the value if the quote is never
        // closed.
        if (start < length && (text[start] == '"' || text[start] == '\'')) {
            char quote = text[start++];
            end = start;
            while (end < length && text[end] != quote)
                end++;
        } else {
            while (end < length && text[end] != ';' && !is_space(text[end]))
                end++;
        }
        // The first parameter found decides: an empty or unknown name gives none, and the rest of
        // the value isn't searched.
        const CharsetDescriptor *d = end > start ? Charset_FindByName(text + start, end - start) : nullptr;
        return d ? CharsetDescriptor_Id(d) : CHARSET_NONE;
    }
    return CHARSET_NONE;
}

// A meta http-equiv Content-Type naming a charset: the parse switches to it
// once; textual WML then restarts from its first byte. 0, or SAX_STOP to stop for the restart.
int run_meta_rule(ParseSession *s, void *element)
{
    WmlSession *w = W(s);
    char equiv[64], content[512];
    int32_t el = 0, cl = 0;
    const char *e = node_attribute(s, element, WML_AT_HTTP_EQUIV, &el, equiv, (int32_t)sizeof equiv);
    const char *c = node_attribute(s, element, WML_AT_CONTENT, &cl, content, (int32_t)sizeof content);
    // The flag allows one switch to a parse. It outlives the restart, which meets the same meta
    // again; without it the deck would restart over and over.
    if (!e || !c || !Str_EqualNoCase(e, el, "Content-Type", 12) || (w->parse_flags & WML_PARSE_CHARSET_SWITCHED))
        return 0;
    CharsetId id = content_type_charset(c, cl);
    if (id < 0)
        return 0;
    w->parse_flags |= WML_PARSE_CHARSET_SWITCHED;
    // Binary input needs no restart: only the charset that the hooks use changes, and the parse
    // goes on.
    if (w->content_type == MEDIA_WMLC) {
        w->hooks.charset = id;
        return 0;
    }
    // When the session doesn't take the change, the parse continues in the charset it has.
    if (!ParseSession_ChangeCharset(s, id))
        return 0;
    // The flag makes the handlers stop and feed report that nothing was consumed.
    // complete_deferred looks for the same flag before it starts over.
    w->parse_flags |= WML_PARSE_RESTART;
    if (s->page_document)
        s->page_document->flags |= PD_DEFERRED;
    return SAX_STOP;
}

// WBXML: blanks that end the insertion element's text right before an end
// tag are ignorable white space, as the text parser takes them.
void trim_trailing_blanks(ParseSession *s)
{
    DocumentTree *tree = s->tree;
    void *last = Node_LastChild(tree, X(s)->insertion);
    if (!last || Node_Kind(last) != &NodeKinds[KIND_TEXT])
        return;
    // Only the node's length shrinks; the blanks stay in the text store. A node with nothing left
    // is unlinked and freed, so no empty text remains.
    TextNode *t = (TextNode *)last;
    const char *text = Document_LockText(tree);
    int32_t n = t->length;
    while (n > 0 && is_space(text[t->offset + (uint32_t)n - 1]))
        n--;
    Document_UnlockText(tree);
    if (n == t->length)
        return;
    if (n == 0) {
        NodeHeap_Unlink(&tree->heap, last);
        Node_Free(tree, last);
        return;
    }
    t->length = n;
}

// ---- Handlers ------------------------------------------------------------------------------------

int start_element(SaxHandlerRef *ref, SaxRange, SaxRange, SaxRange qname, const SaxAttributes *attributes)
{
    ParseSession *s = session_of(ref);
    WmlSession *w = W(s);
    // After a stop, an error or a request to restart, events still under way must not change the
    // tree.
    if (w->parse_flags & (WML_PARSE_STOPPED | WML_PARSE_ERROR | WML_PARSE_RESTART))
        return SAX_STOP;
    // Lets characters recognize the blanks that come right after a start tag in WBXML.
    w->after_start = 1;
    const DocumentTypeRecord *type = doc_type(s);
    const KeywordRow *row = type ? type->element_lookup(qname.text, qname.length, -1) : nullptr;
    // With ANY_NAMES an unknown element is passed over without an error. Its content goes to the
    // current insertion node, and end_element ignores its end tag in the same way.
    if (!row)
        return (B(s)->options & WML_OPTION_ANY_NAMES) ? 0 : validity_error(s, "element");
    StartInfo info = {Wml_RowId(row), nullptr, 0, nullptr, 0, nullptr, 0};
    const VocabularyRecord *v = vocabulary(s);
    QName element_name = QName_MakeStatic(v, row);
    SaxAttributes *list = (SaxAttributes *)attributes;
    int32_t count = list ? SaxAttr_Count(list) : 0;
    AttrList al;
    if (!AttrList_Begin(&al, s->tree, count))
        return SAX_STOP;
    uint32_t mask = 0;
    int rejected = 0;
    for (int32_t i = 0; i < count; i++) {
        const char *name, *value;
        int32_t name_length, value_length;
        if (!SaxAttr_GetString(list, i, &name, &name_length, SAX_ATTR_QNAME) ||
            !SaxAttr_GetString(list, i, &value, &value_length, SAX_ATTR_VALUE))
            continue;
        const KeywordRow *a = type->attribute_lookup(name, name_length, -1);
        if (!a) {
            if (B(s)->options & WML_OPTION_ANY_NAMES)
                continue;
            rejected = 1;
            break;
        }
        QName an = QName_MakeStatic(v, a);
        uint32_t secondary = 0;
        uint32_t bits = Wml_AttributeClass(v, &element_name.name, v, &an.name, &secondary);
        if (!AttrList_Add(&al, &an, value, value_length, bits)) {
            AttrList_Free(s->tree, al.first);
            return SAX_STOP;
        }
        // The class bits of all the attributes together tell open_element whether the element
        // belongs in the attribute index.
        mask |= bits;
        // Only the attributes that check_content looks at are noted; the others matter just for
        // the node.
        switch (Wml_RowId(a)) {
        case WML_AT_TYPE: info.type = value, info.type_length = value_length; break;
        case WML_AT_NAME: info.name = value, info.name_length = value_length; break;
        case WML_AT_COLUMNS: info.columns = value, info.columns_length = value_length; break;
        default: break;
        }
    }
    // Judged after the loop, so that the attributes already collected are freed in one place.
    if (rejected && !lenient(s)) {
        AttrList_Free(s->tree, al.first);
        return validity_error(s, "attribute");
    }
    // An int and not a Verdict, because implied can also answer -1.
    int verdict = check_content(s, info);
    // Only the lenient mode repairs. In the strict mode REPAIR falls through to the validity error
    // below, just as REJECT does.
    if (verdict == REPAIR && lenient(s))
        verdict = implied(s, info.id);
    if (verdict != ALLOW) {
        // No element will be made, so the collected attributes have no owner.
        AttrList_Free(s->tree, al.first);
        if (verdict < 0)
            return validity_error(s, "element");
        if (verdict == REPAIR && lenient(s)) {
            // The end tag of a dropped element is still to come. The id and the insertion node are
            // kept so that end_element can tell it from the end tag of a real element of the same
            // name.
            if (w->dropped < DROPPED_MAX)
                w->dropped_stack[w->dropped++] = {info.id, X(s)->insertion};
            return 0;
        }
        return validity_error(s, "element");
    }
    if (!open_element(s, info.id, al.first, mask, -1))
        return SAX_STOP;
    // Both rules read their attributes back from the node, so they run after the element has been
    // inserted.
    if (info.id == WML_ACCESS)
        return run_access_check(s, X(s)->insertion);
    if (info.id == WML_META)
        return run_meta_rule(s, X(s)->insertion);
    return 0;
}

int end_element(SaxHandlerRef *ref, SaxRange, SaxRange, SaxRange qname)
{
    ParseSession *s = session_of(ref);
    WmlSession *w = W(s);
    if (w->parse_flags & (WML_PARSE_STOPPED | WML_PARSE_ERROR | WML_PARSE_RESTART))
        return SAX_STOP;
    w->after_start = 0;
    // Comes before the element closes, while its text is still the last child of the insertion
    // node. Inside pre the blanks are content.
    if (w->content_type == MEDIA_WMLC && !is_open(s, WML_OPEN_PRE))
        trim_trailing_blanks(s);
    const DocumentTypeRecord *type = doc_type(s);
    const KeywordRow *row = type ? type->element_lookup(qname.text, qname.length, -1) : nullptr;
    if (!row)
        return (B(s)->options & WML_OPTION_ANY_NAMES) ? 0 : validity_error(s, "element");
    int32_t id = Wml_RowId(row);
    // Both the id and the place have to agree with the latest dropped tag. For a card dropped
    // inside a card, the first end tag matches here and is used up, and the second closes the real
    // card.
    if (w->dropped > 0 && w->dropped_stack[w->dropped - 1].id == id &&
        w->dropped_stack[w->dropped - 1].at == X(s)->insertion) {
        w->dropped--;
        return 0;
    }
    if (current_id(s) != id) {
        // An empty element the lenient rules left open closes first.
        if (!lenient(s))
            return validity_error(s, "element");
        // An end tag further out closes everything inside it: with p and b open, the end of p
        // closes both. An end tag with no open element is ignored.
        if (open_ancestor(s, id))
            close_up_to(s, id);
        return 0;
    }
    // In the strict mode a select or optgroup has to hold at least one option or optgroup by the
    // time it ends.
    if (id == WML_SELECT || id == WML_OPTGROUP) {
        int found = 0;
        for (void *c = Node_FirstChild(s->tree, X(s)->insertion); c && !found; c = Node_Next(s->tree, c))
            found = Wml_NodeId(c) == WML_OPTION || Wml_NodeId(c) == WML_OPTGROUP;
        if (!found && !lenient(s))
            return validity_error(s, "element");
    }
    close_current(s);
    return 0;
}

int characters(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length)
{
    ParseSession *s = session_of(ref);
    XmlSession *x = X(s);
    WmlSession *w = W(s);
    if (w->parse_flags & (WML_PARSE_STOPPED | WML_PARSE_ERROR | WML_PARSE_RESTART))
        return SAX_STOP;
    text += start;
    int reference = (x->flags & XML_REFERENCE_TEXT) != 0;
    // A character reference is exempt, because a blank written as a reference is meant as content.
    if (w->after_start && w->content_type == MEDIA_WMLC && !reference && !is_open(s, WML_OPEN_PRE)) {
        // As the text parser does: blanks right after a start tag are
        // ignorable white space, which only pre keeps.
        int32_t lead = 0;
        while (lead < length && is_space(text[lead]))
            lead++;
        text += lead;
        length -= lead;
    }
    w->after_start = 0;
    // A no-break space and a soft hyphen become nodes of their own instead of stored text.
    if (reference && (x->last_code_point == 160 || x->last_code_point == 173)) {
        // A nonblank letter is passed so that place_text doesn't drop the character as white
        // space. It may open a paragraph, so the node is appended to the insertion node as it is
        // afterwards.
        int placed = place_text(s, "x", 1);
        if (placed <= 0)
            return placed < 0 ? -placed : 0;
        void *node = x->last_code_point == 160 ? Node_AppendSpace(s->tree, x->insertion, -1)
                                               : Node_AppendHyphen(s->tree, x->insertion, -1);
        return node ? 0 : SAX_STOP;
    }
    // Outside a paragraph leading blanks are only layout. Inside p, pre or a CDATA section they
    // stay.
    if (!reference && !is_open(s, WML_OPEN_P | WML_OPEN_PRE) && current_id(s) != WML_CDATA_SECTION) {
        while (length > 0 && is_space(*text)) {
            text++;
            length--;
        }
    }
    if (length <= 0)
        return 0;
    int placed = place_text(s, text, length);
    if (placed <= 0)
        return placed < 0 ? -placed : 0;
    // Reads the insertion node afresh, so the text lands in a paragraph that place_text may just
    // have opened.
    return append_split(s, text, length) ? 0 : SAX_STOP;
}

int ignorable_whitespace(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length)
{
    ParseSession *s = session_of(ref);
    // White space that the parser calls ignorable still counts inside pre. There it goes straight
    // to append_text, since blanks hold no soft hyphen to split at.
    if (!is_open(s, WML_OPEN_PRE) || length <= 0)
        return 0;
    return append_text(s, text + start, length) ? 0 : SAX_STOP;
}

int end_document(SaxHandlerRef *ref)
{
    ParseSession *s = session_of(ref);
    W(s)->parse_flags |= WML_PARSE_ENDED;
    // Elements without end tags are closed here, which merges their texts and clears the counts
    // before the XML builder's own end handler runs.
    while (X(s)->insertion && X(s)->insertion != s->tree->heap.root)
        close_current(s);
    return B(s)->xml_content.end_document(ref);
}

int start_cdata(SaxHandlerRef *ref)
{
    ParseSession *s = session_of(ref);
    // The section becomes a node, so it needs a place where text may stand, even if its own text
    // is blank or empty.
    int placed = place_text(s, "x", 1);
    if (placed <= 0)
        return placed < 0 ? -placed : 0;
    return open_element(s, WML_CDATA_SECTION, nullptr, 0, -1) ? 0 : SAX_STOP;
}

int end_cdata(SaxHandlerRef *ref)
{
    ParseSession *s = session_of(ref);
    // When place_text dropped the start of the section no such node is open, and the current
    // element must not be closed in its place.
    if (current_id(s) == WML_CDATA_SECTION)
        close_current(s);
    return 0;
}

// WBXML ENTITY in content: 160 and 173 become their nodes, as their
// references do in text; other code points go through the entity hook.
int wbxml_entity(SaxCallbacks *callbacks, uint32_t code_point, const void *)
{
    ParseSession *s = (ParseSession *)callbacks->client;
    WmlSession *w = W(s);
    XmlSession *x = X(s);
    if (w->parse_flags & (WML_PARSE_STOPPED | WML_PARSE_ERROR))
        return SAX_STOP;
    // An entity is content, so blanks that follow it no longer count as following a start tag.
    w->after_start = 0;
    if (code_point == 160 || code_point == 173) {
        int placed = place_text(s, "x", 1);
        if (placed <= 0)
            return placed < 0 ? -placed : 0;
        void *node = code_point == 160 ? Node_AppendSpace(s->tree, x->insertion, -1)
                                       : Node_AppendHyphen(s->tree, x->insertion, -1);
        return node ? 0 : SAX_STOP;
    }
    WbxmlRequest request;
    Mem_Set(&request, 0, (int32_t)sizeof request);
    request.value = code_point;
    request.charset = CHARSET_NONE;
    request.document_charset = Wbxml_DocumentCharset(x->parser);
    // The hook's charset is changed for this one call and put back before any return, because a
    // meta may have set it for the rest of the deck.
    CharsetId saved = w->hooks.charset;
    w->hooks.charset = CHARSET_NONE;   // the text goes out in the document charset, as events do
    int r = w->hooks.vocabulary.ops->entity(&w->hooks.vocabulary, &request);
    w->hooks.charset = saved;
    if (r == WML_WBXML_NO_MEMORY)
        return SAX_STOP;
    if (r != 0)
        return Sax_Ignoring(x->parser) ? 0 : (Sax_RaiseError(x->parser, SAX_ERROR_RULE, 43, nullptr), SAX_FATAL);
    // Sent through the parser as ordinary text, so the result comes back by way of the characters
    // handler and its rules. The buffer is freed only after that, as the handler reads from it.
    int32_t answer = Sax_Characters(x->parser, request.text[0].text, request.text[0].length);
    if (request.text[0].allocated)
        Heap_Free((void *)request.text[0].text);
    return answer;
}

// WBXML: the header names the document charset, in which the events come;
// the tree's text is stored in it.
void wbxml_charset(SaxCallbacks *callbacks, CharsetId)
{
    ParseSession *s = (ParseSession *)callbacks->client;
    DocumentTree *tree = s->tree;
    CharsetId id = Wbxml_DocumentCharset(X(s)->parser);
    // A charset fixed earlier stands, and an id out of range changes nothing.
    if (!tree || (tree->flags & TREE_CHARSET_FIXED) || id < 0 || id >= CHARSET_COUNT)
        return;
    tree->charset = id;
    tree->source_charset = id;
    tree->flags |= TREE_CHARSET_FIXED;
}

// ---- Set-up, feed and end --------------------------------------------------------------------

int32_t set_own(SaxParser *p, const char *prefix, const char *name, intptr_t value)
{
    char uri[128];
    int32_t n = Str_Length(prefix), m = Str_Length(name);
    // The buffer isn't terminated, as the length goes along with it, so prefix and name may fill
    // all 128 bytes.
    if (n + m > (int32_t)sizeof uri)
        return -1;
    Mem_Copy(uri, prefix, n);
    Mem_Copy(uri + n, name, m);
    return Sax_SetFeatureAny(p, uri, n + m, value);
}

// Replaces the text parser the XML builder attached by one for WBXML input. 1, or 0.
int attach_wbxml(ParseSession *s)
{
    XmlSession *x = X(s);
    WmlSession *w = W(s);
    if (x->parser) {
        // The old parser was made by the text dialect, so that dialect has to finish it. By now
        // w->dialect is already the WBXML one.
        if (B(s)->text_dialect->finish)
            B(s)->text_dialect->finish(x->parser);
        Sax_Free(x->parser);
        Heap_Free(x->parser);
        // Cleared at once, so that a failure further down leaves no freed parser for end to free
        // again.
        x->parser = nullptr;
    }
    SaxParser *p = (SaxParser *)Heap_Alloc((int64_t)sizeof(SaxParser));
    if (!p)
        return 0;
    if (!Sax_Init(p, w->dialect, s)) {
        Heap_Free(p);
        return 0;
    }
    if (!Wbxml_Enable(p, w->dialect, &w->hooks.vocabulary)) {
        Heap_Free(p);
        return 0;
    }
    // The new parser reports to the same handler tables in the session as the text parser did.
    p->content = &x->content;
    p->errors = &x->errors;
    char uri[128];
    int32_t n = Str_Length(kSaxPropertyPrefix);
    Mem_Copy(uri, kSaxPropertyPrefix, n);
    Mem_Copy(uri + n, "lexical-handler", 15);
    if (Sax_SetProperty(p, uri, n + 15, (intptr_t)&x->lexical) != 0) {
        Sax_Free(p);
        Heap_Free(p);
        return 0;
    }
    // The session gets the parser only when it is complete; on each failure above it stays without
    // one.
    x->parser = p;
    return 1;
}

// The parser's input kind and features for the session. 1, or 0.
int setup_parser(ParseSession *s)
{
    WmlDocumentBuilder *b = B(s);
    WmlSession *w = W(s);
    XmlSession *x = X(s);
    x->entity_mode = XML_ENTITY_NBSP | XML_ENTITY_SHY;
    if (w->content_type == MEDIA_WMLC) {
        if (!attach_wbxml(s))
            return 0;
        s->reader.read = BodyReader_ReadRaw;   // WBXML is bytes, not text of a charset
        // Kept in the WmlSession and not on the stack, because the parser holds a pointer to it
        // for the whole parse. The client given here is what wbxml_entity and wbxml_charset cast
        // back to the session.
        w->callbacks = SaxCallbacks{s, wbxml_charset, nullptr, nullptr, wbxml_entity};
        char uri[128];
        int32_t n = Str_Length(kSaxOwnPropertyPrefix);
        Mem_Copy(uri, kSaxOwnPropertyPrefix, n);
        Mem_Copy(uri + n, "callbacks", 9);
        if (Sax_SetProperty(x->parser, uri, n + 9, (intptr_t)&w->callbacks) != 0)
            return 0;
    }
    if (!x->parser)
        return 0;
    // The results of these feature calls are not looked at; a parser that refuses one goes on
    // without it.
    if (b->options & WML_OPTION_IGNORE_GRAMMAR)
        set_own(x->parser, kSaxOwnFeaturePrefix, "ignore-grammer-error", 1);
    if (b->options & WML_OPTION_LENIENT_REFERENCES) {
        set_own(x->parser, kSaxOwnFeaturePrefix, "permit-invalid-reference", 1);
        // The decoder options concern textual input only, as WBXML is read as raw bytes.
        if (w->content_type != MEDIA_WMLC) {
            for (uint32_t &word : s->decoder.options)
                word |= DECODE_LENIENT_XML;
        }
    }
    return 1;
}

// The restart in a new charset: the tree emptied, the parser made again,
// the input read again from its first byte. 0, or -6.
int32_t complete_deferred(ParseSession *s)
{
    WmlSession *w = W(s);
    // Without a pending restart the answer is -1 and nothing is touched.
    if (!w || !(w->parse_flags & WML_PARSE_RESTART))
        return -1;
    PageDocument *pd = s->page_document;
    // The document has to hear that the tree is going while the tree still exists. Its hook is
    // then cleared for the new parse.
    if (pd) {
        (void)PageDoc_Mutation(pd, MUTATION_DROPPED, s->tree->heap.root);
        pd->mutation_hook.fn = nullptr;
    }
    XmlBuilder_End(s);   // the parser and its identifiers
    // Both belong to the tree object that is freed and created anew in place, so they are carried
    // over by hand.
    NodeSizeFn node_size = s->tree->node_size;
    const intptr_t *settings = s->tree->settings;
    Document_Free(s->tree);
    if (!Document_Create(s->tree, node_size))
        return -6;
    s->tree->settings = settings;
    int32_t type = (B(s)->options & WML_OPTION_ANY_NAMES) ? DOCTYPE_WML_ANY : DOCTYPE_WML;
    if (!XmlBuilder_BeginParse(s, s->builder, s->load, type))
        return -6;
    // Keeps the mark of the one charset switch, so that the meta of the second pass is ignored.
    uint32_t kept = w->parse_flags & WML_PARSE_CHARSET_SWITCHED;
    int32_t content_type = w->content_type;
    const XmlDialect *dialect = w->dialect;
    WmlWbxmlHooks hooks = w->hooks;
    // Clears the open bits, the counts and the dropped tags, whose node pointers refer to the
    // freed tree. What setup_parser needs is put back below.
    std::memset(w, 0, sizeof *w);
    w->parse_flags = kept | WML_PARSE_RESTARTED;
    w->content_type = content_type;
    w->dialect = dialect;
    w->hooks = hooks;
    if (!setup_parser(s) || !XmlBuilder_OpenDocument(s, MEDIA_WML))
        return -6;
    s->tree->source_base = 0;
    // The input has to be able to go back to its first byte, or the restart fails.
    if (!s->reader.rewind || !s->reader.rewind(&s->reader, 0))
        return -6;
    return 0;
}

int start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *, DocumentTree *, int)
{
    WmlDocumentBuilder *b = (WmlDocumentBuilder *)builder;
    int32_t type = (b->options & WML_OPTION_ANY_NAMES) ? DOCTYPE_WML_ANY : DOCTYPE_WML;
    if (!XmlBuilder_BeginParse(s, builder, load, type))
        return 0;
    WmlSession *w = (WmlSession *)Heap_Alloc((int64_t)sizeof(WmlSession));
    if (!w) {
        XmlBuilder_End(s);
        return 0;
    }
    std::memset(w, 0, sizeof *w);
    // Has to be in place before setup_parser, which reaches the WML state through the slot, and
    // before builder->end, which frees it from there.
    session_slot(s) = w;
    w->content_type = load ? LoadHandle_GetContentType(load) : s->content_type;
    // The type of the load picks the dialect: WBXML for compiled decks and text for all others.
    w->dialect = w->content_type == MEDIA_WMLC ? b->wbxml_dialect : b->text_dialect;
    WmlWbxmlHooks_Init(&w->hooks, b->options);
    w->hooks.charset = CharsetState_InternalCharset(&s->charset);
    if (setup_parser(s) && XmlBuilder_OpenDocument(s, MEDIA_WML))
        return 1;
    builder->end(s);
    return 0;
}

int32_t feed(ParseSession *s, const char *bytes, int32_t length, CharsetId, int input_ended, int32_t *consumed)
{
    XmlSession *x = X(s);
    WmlSession *w = W(s);
    // A parse that failed once stays failed; later input is refused without a step.
    if (!x->parser || (w->parse_flags & (WML_PARSE_ERROR | WML_PARSE_NO_MEMORY | WML_PARSE_STOPPED))) {
        *consumed = -1;
        return FEED_FAILED;
    }
    Scanner_SetBuffer(&x->driver, bytes, length, input_ended);
    x->feed_bytes = bytes;
    // No budget means no time limit.
    int32_t budget = s->builder->step_budget ? *s->builder->step_budget : -1;
    uint32_t started = GetTickCount();
    int32_t r;
    for (;;) {
        r = w->dialect->step(x->parser, &x->driver);
        if (r != SAX_STEP_AGAIN)
            break;
        // The clock is read after a step, so each call gets at least one step done, even with a
        // budget of 0. The unsigned difference stays right when the tick count wraps: from
        // 0xFFFFFFF0 to 0x10 is 32 ms.
        if (budget >= 0 && (int32_t)(GetTickCount() - started) >= budget) {
            r = SAX_STEP_MORE;
            break;
        }
    }
    x->feed_bytes = nullptr;
    // Tested before r, because the handler stopped the parser for the restart and r alone would
    // look like a failure.
    if (w->parse_flags & WML_PARSE_RESTART) {
        *consumed = 0;   // the restart (complete_deferred) reads the text again
        return FEED_STOPPED;
    }
    if (w->parse_flags & (WML_PARSE_ERROR | WML_PARSE_STOPPED)) {
        x->flags |= XML_ERROR | XML_ENDED;
        *consumed = -1;
        return FEED_FAILED;
    }
    switch (r) {
    case SAX_STEP_MORE: *consumed = 0; return FEED_STOPPED;
    case SAX_STEP_ENDED: *consumed = length; return FEED_ENDED;
    // A stop without a stop, error or restart flag means that a handler ran out of memory, for
    // instance in open_element.
    case SAX_STEP_STOPPED:
        w->parse_flags |= WML_PARSE_NO_MEMORY;
        x->flags |= XML_NO_MEMORY;
        *consumed = -1;
        return FEED_NO_MEMORY;
    default:
        x->flags |= XML_FAILURE;
        *consumed = -1;
        return FEED_FAILED;
    }
}

void end(ParseSession *s)
{
    XmlSession *x = X(s);
    if (!s->builder)
        return;
    if (x->parser) {
        // Falls back to the text dialect when there is no WML state.
        const XmlDialect *d = W(s) && W(s)->dialect ? W(s)->dialect : B(s)->text_dialect;
        if (d && d->finish)
            d->finish(x->parser);
        Sax_Free(x->parser);
        Heap_Free(x->parser);
        x->parser = nullptr;
    }
    XmlBuilder_End(s);
    // The state goes after the parser, which points into it. Clearing the slot keeps a second call
    // from freeing it twice.
    if (session_slot(s)) {
        Heap_Free(session_slot(s));
        session_slot(s) = nullptr;
    }
}

}  // namespace

WmlSession *WmlBuilder_Session(ParseSession *session) { return session_slot(session); }

void WmlDocumentBuilder_Init(WmlDocumentBuilder *b, EngineContext *engine, const TextDecoder *decoder_settings,
                             const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                             const int32_t *step_budget, const XmlDialect *text_dialect,
                             const XmlDialect *wbxml_dialect, uint32_t options)
{
    std::memset(b, 0, sizeof *b);
    XmlDocumentBuilder_Init(&b->xml, engine, decoder_settings, charset_settings, vocabularies, step_budget,
                            text_dialect);
    b->options = options;
    b->text_dialect = text_dialect;
    b->wbxml_dialect = wbxml_dialect;
    // The XML builder's handlers are saved before they are replaced below. end_document calls the
    // saved one; copied later, it would call itself.
    b->xml_content = b->xml.content;
    b->xml_lexical = b->xml.lexical;
    b->xml.base.start = start;
    b->xml.base.feed = feed;
    b->xml.base.end = end;
    // Aborting releases the same things as ending, so both share one function.
    b->xml.base.abort = end;
    b->xml.base.complete_deferred = complete_deferred;
    b->xml.errors.fatal_error = fatal_error;
    b->xml.content.start_element = start_element;
    b->xml.content.end_element = end_element;
    b->xml.content.characters = characters;
    b->xml.content.ignorable_whitespace = ignorable_whitespace;
    b->xml.content.end_document = end_document;
    b->xml.content.processing_instruction = nullptr;
    b->xml.lexical.comment = nullptr;
    b->xml.lexical.start_cdata = start_cdata;
    b->xml.lexical.end_cdata = end_cdata;
    b->xml.lexical.start_dtd = Doctype_Store;
}

int Wml_CheckAccess(const char *domain, int32_t domain_length, const char *path, int32_t path_length,
                    const char *host, int32_t host_length, const char *referrer_path, int32_t referrer_path_length)
{
    int domain_ok = 1, path_ok = 1;
    // An absent or empty attribute sets no limit. Both tests have to pass.
    if (domain && domain_length > 0) {
        trim(&domain, &domain_length);
        // The length is tested again after trimming: a domain of blanks alone refuses everyone,
        // while a path of blanks alone has no components and passes.
        domain_ok = host_length >= domain_length && domain_length > 0 &&
                    components_match(domain, domain_length, host, host_length, '.', 1);
    }
    if (path && path_length > 0) {
        trim(&path, &path_length);
        path_ok = referrer_path_length >= path_length &&
                  components_match(path, path_length, referrer_path, referrer_path_length, '/', 0);
    }
    return domain_ok && path_ok;
}

int Wml_IsEmptyElement(const char *name, int32_t length)
{
    // A name that is not in the vocabulary answers 0, as an element with content does.
    const KeywordRow *row = Wml_ElementLookup(name, length, -1);
    return row && is_empty_element(Wml_RowId(row));
}
