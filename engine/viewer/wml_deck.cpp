// wml_deck.cpp: entering a WML card (see wml_deck.h).
#include "engine/viewer/wml_deck.h"

#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"

namespace {

// The value of a WML attribute of an element equals the text exactly.
int attribute_is(DocumentTree *tree, void *element, int32_t id, const char *text)
{
    int32_t offset = -1, length = 0;
    // An element with no attribute chain is not searched, and an offset that stays negative counts
    // as absent, so a missing attribute equals no text.
    if (!((ElementNode *)element)->attributes ||
        !Attr_FindOnElement(tree, element, nullptr, id, WML_VOCABULARY, &offset, &length) || offset < 0)
        return 0;
    const char *base = Document_LockText(tree);
    int same = Str_Equal(base + offset, length, text, Str_Length(text));
    Document_UnlockText(tree);
    return same;
}

// Presence alone is tested: a value of length 0 counts too, as long as its offset is not negative.
int has_attribute(DocumentTree *tree, void *element, int32_t id)
{
    int32_t offset = -1, length = 0;
    return ((ElementNode *)element)->attributes &&
           Attr_FindOnElement(tree, element, nullptr, id, WML_VOCABULARY, &offset, &length) && offset >= 0;
}

// The name comes with its length, so a fragment can be compared where it stands, without a
// terminator.
int id_equals(DocumentTree *tree, void *card, const char *name, int32_t length)
{
    int32_t offset = -1, n = 0;
    if (!((ElementNode *)card)->attributes ||
        !Attr_FindOnElement(tree, card, nullptr, WML_AT_ID, WML_VOCABULARY, &offset, &n) || offset < 0)
        return 0;
    const char *base = Document_LockText(tree);
    int same = Str_Equal(base + offset, n, name, length);
    Document_UnlockText(tree);
    return same;
}

// Takes the first wml element among the direct children of the root and goes no deeper. The
// searches for card, template and head start here and give null when there is none.
void *deck_element(DocumentTree *tree)
{
    for (void *c = Node_FirstChild(tree, tree->heap.root); c; c = Node_Next(tree, c))
        if (Wml_NodeId(c) == WML_WML)
            return c;
    return nullptr;
}

// The two arrays run in parallel, in the order of the event numbers from WML_EVENT_ENTER_FORWARD
// on: ontimer has index 2, its event 4 less 2. Both must keep this order, since WmlEntryHolders is
// indexed the same way.
const int32_t kEventAttributes[3] = {WML_AT_ONENTERFORWARD, WML_AT_ONENTERBACKWARD, WML_AT_ONTIMER};
const char *const kEventTypes[3] = {"onenterforward", "onenterbackward", "ontimer"};

// Bindings of a card or template: its attributes first, then onevent children.
void bindings_of(DocumentTree *tree, void *element, void *holders[3])
{
    for (int k = 0; k < 3; k++)
        if (has_attribute(tree, element, kEventAttributes[k]))
            holders[k] = element;
    for (void *c = Node_FirstChild(tree, element); c; c = Node_Next(tree, c)) {
        if (Wml_NodeId(c) != WML_ONEVENT)
            continue;
        // Only slots still null are filled, so an attribute beats an onevent and the first onevent
        // of a type beats later ones. The caller must therefore pass holders that start out null.
        for (int k = 0; k < 3; k++)
            if (!holders[k] && attribute_is(tree, c, WML_AT_TYPE, kEventTypes[k]))
                holders[k] = c;
    }
}

}  // namespace

void *Wml_SelectCard(DocumentTree *tree, const char *name, int32_t length)
{
    void *deck = deck_element(tree);
    if (!deck)
        return nullptr;
    void *first = nullptr;
    for (void *c = Node_FirstChild(tree, deck); c; c = Node_Next(tree, c)) {
        if (Wml_NodeId(c) != WML_CARD)
            continue;
        // The first card is kept as the answer when no id matches: with cards a, b and c, the name
        // "b" gives b, "x" gives a, and an empty name stops at a.
        if (!first)
            first = c;
        if (!name || length <= 0)
            break;
        if (id_equals(tree, c, name, length))
            return c;
    }
    return first;
}

void *Wml_FindTemplate(DocumentTree *tree)
{
    void *deck = deck_element(tree);
    for (void *c = deck ? Node_FirstChild(tree, deck) : nullptr; c; c = Node_Next(tree, c))
        if (Wml_NodeId(c) == WML_TEMPLATE)
            return c;
    return nullptr;
}

void *Wml_FindHead(DocumentTree *tree)
{
    void *deck = deck_element(tree);
    for (void *c = deck ? Node_FirstChild(tree, deck) : nullptr; c; c = Node_Next(tree, c))
        if (Wml_NodeId(c) == WML_HEAD)
            return c;
    return nullptr;
}

// The pairs returned are {commit, new_context}. An arrival without task or history flag discards
// the staged variables and starts a new context; a history step keeps the context. If both step
// flags are set, back wins.
WmlEntryDecision Wml_DecideEntry(DocumentTree *tree, void *card, int32_t arrival_task, uint32_t load_flags)
{
    switch (arrival_task) {
    case WML_TASK_NONE:
        if (load_flags & WML_LOAD_STEP_BACK)
            return {1, 0};
        if (load_flags & WML_LOAD_STEP_FORWARD)
            return {0, 0};
        return {0, 1};
    // A null card is allowed and simply asks for no new context; the staged variables are still
    // committed.
    case WML_TASK_GO: return {1, card && attribute_is(tree, card, WML_AT_NEWCONTEXT, "true")};
    case WML_TASK_PREV:
    case WML_TASK_REFRESH:
    case WML_TASK_LEFT: return {1, 0};
    case WML_TASK_RETURN:
    // Arrival 6 has no name in the enum. It discards the staged variables as a return does, but
    // Wml_EntryEventFor gives it onenterforward, where a return fires nothing.
    case 6: return {0, 0};
    default: return {0, 1};
    }
}

int32_t Wml_EntryEventFor(int32_t arrival_task, uint32_t load_flags)
{
    switch (arrival_task) {
    case WML_TASK_NONE:
        return (load_flags & WML_LOAD_STEP_BACK) ? WML_EVENT_ENTER_BACKWARD : WML_EVENT_ENTER_FORWARD;
    case WML_TASK_GO:
    case 6: return WML_EVENT_ENTER_FORWARD;
    case WML_TASK_PREV: return WML_EVENT_ENTER_BACKWARD;
    default: return WML_EVENT_NONE;
    }
}

void Wml_CollectEntryBindings(DocumentTree *tree, void *card, void *template_element, WmlEntryHolders *out)
{
    void *card_holders[3] = {nullptr, nullptr, nullptr};
    void *template_holders[3] = {nullptr, nullptr, nullptr};
    if (template_element)
        bindings_of(tree, template_element, template_holders);
    if (card)
        bindings_of(tree, card, card_holders);
    // Each event is settled by itself: a card that binds only ontimer still gets the template's
    // onenterforward. The holder's content is not looked at, so a card's onevent with a noop also
    // displaces the template's.
    for (int k = 0; k < 3; k++)
        out->holder[k] = card_holders[k] ? card_holders[k] : template_holders[k];
}

int32_t Wml_FindTask(DocumentTree *tree, void *element, void **task_element)
{
    *task_element = nullptr;
    int32_t id = Wml_NodeId(element);
    // These elements are returned without a look at their children. For a card, the task inside an
    // onevent is found only by passing that onevent, which is what a holder from bindings_of may
    // be.
    if (id == WML_A || id == WML_CARD || id == WML_TEMPLATE ||
        ((id == WML_OPTION || id == WML_RADIO_OPTION) && has_attribute(tree, element, WML_AT_ONPICK))) {
        *task_element = element;
        return WML_TASK_GO;
    }
    // The first task in document order below the element.
    void *best = nullptr;
    int32_t kind = 0;
    // The order is fixed: the index plus one is the task kind, so WML_REFRESH at index 2 gives
    // WML_TASK_REFRESH, 3.
    const int32_t kTasks[4] = {WML_GO, WML_PREV, WML_REFRESH, WML_NOOP};
    for (void *n = Node_FirstChild(tree, element); n && !best;) {
        int32_t nid = Wml_NodeId(n);
        for (int k = 0; k < 4; k++)
            if (nid == kTasks[k]) {
                best = n;
                kind = k + 1;
            }
        if (best)
            break;
        // Steps to the next node in document order without recursion: the first child, else the
        // next sibling of the node or of its nearest ancestor that has one. Stopping the climb at
        // the starting element keeps the search inside its subtree.
        void *next = Node_FirstChild(tree, n);
        if (!next) {
            void *at = n;
            while (at && at != element && !Node_Next(tree, at))
                at = Node_Parent(tree, at);
            next = at && at != element ? Node_Next(tree, at) : nullptr;
        }
        n = next;
    }
    *task_element = best;
    return kind;
}

int32_t Wml_EnterCard(WmlSubstitution *sub, WmlVars *vars, void *card, int32_t arrival_task, uint32_t load_flags,
                      HandleString *error_text)
{
    DocumentTree *tree = sub->tree;
    WmlEntryDecision d = Wml_DecideEntry(tree, card, arrival_task, load_flags);
    if (d.commit) {
        if (!Wml_CommitStagedVars(vars))
            return -6;
    } else {
        WmlVarTable_Clear(&vars->staged);
    }
    // This stands before the substitutions because they read vars->current. On -6 here the staged
    // variables have already been committed or cleared.
    if (d.new_context) {
        WmlVarTable *fresh = WmlVarTable_New();
        if (!fresh)
            return -6;
        Wml_ReplaceVarTable(vars, fresh);
        WmlVarTable_Release(fresh);
    }
    void *template_element = Wml_FindTemplate(tree);
    int32_t result = 0;
    if (template_element) {
        int32_t r = Wml_SubstituteSubtree(sub, template_element, vars->current, error_text);
        // Only lack of memory ends the entry. Any other code is remembered and the card is still
        // substituted, so one bad reference in the template does not leave the card's references
        // unresolved.
        if (r == -6)
            return -6;
        if (r)
            result = r;
    }
    if (card) {
        HandleString second = 0;
        // Once the template has reported an error, the card's text goes to a spare handle that is
        // freed below, so *error_text keeps the first report and no string leaks.
        int32_t r = Wml_SubstituteSubtree(sub, card, vars->current, result ? &second : error_text);
        if (second)
            Heap_FreeHandleAndBlock(second);
        if (r == -6)
            return -6;
        if (r)
            result = r;
    }
    return result;
}
