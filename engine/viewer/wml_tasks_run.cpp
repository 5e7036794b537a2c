// wml_tasks_run.cpp: running WML tasks (see wml_tasks_run.h).
// Divisions: helpers; preparing and addresses; card values; running; entry and leaving.
#include "engine/viewer/wml_tasks_run.h"

#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/net/post_body.h"
#include "engine/viewer/wml_controls.h"
#include "engine/viewer/wml_go.h"

namespace {

// ---- Helpers ------------------------------------------------------------------------

void free_string(HandleString s)
{
    if (s)
        Heap_FreeHandleAndBlock(s);
}

// Takes over both strings: the host gets them when it has a report callback, otherwise they are
// freed here. A caller must not use or free them afterwards.
void report(WmlDeck *deck, int32_t kind, int32_t code, HandleString a, HandleString b)
{
    if (deck->host.report) {
        deck->host.report(deck->host.context, kind, code, a, b);
        return;
    }
    free_string(a);
    free_string(b);
}

// An attribute's place in the tree's text: 1, or 0 when absent.
int find(DocumentTree *tree, void *element, int32_t id, int32_t *offset, int32_t *length)
{
    *offset = -1;
    *length = 0;
    // An element without an attribute block counts as absent before any lookup. The outputs are
    // reset first, so a miss leaves offset -1 and length 0 unless the lookup itself wrote to them.
    return element && ((ElementNode *)element)->attributes &&
           Attr_FindOnElement(tree, element, nullptr, id, WML_VOCABULARY, offset, length) && *offset >= 0;
}

// Gives the caller a new string to free. 0 stands both for an absent attribute and for a string
// that could not be made.
HandleString copy(DocumentTree *tree, void *element, int32_t id)
{
    int32_t offset, length;
    if (!find(tree, element, id, &offset, &length))
        return 0;
    HandleString s = HStr_Create(Document_LockText(tree) + offset, length);
    Document_UnlockText(tree);
    return s;
}

// The next element below root in document order after node (children first), or null.
void *next_in(DocumentTree *tree, void *root, void *node, bool into)
{
    // With into false the subtree of node is skipped and the walk goes straight on to what follows
    // it.
    void *c = into ? Node_FirstChild(tree, node) : nullptr;
    if (c)
        return c;
    // Climbs until some ancestor has a next sibling. Stopping at root keeps the walk from running
    // on into root's own siblings.
    for (void *at = node; at && at != root; at = Node_Parent(tree, at)) {
        void *n = Node_Next(tree, at);
        if (n)
            return n;
    }
    return nullptr;
}

// Looks only at the direct children of a go, and a postfield counts only when it has both a name
// and a value. Wml_ExecuteTask uses the answer to decide whether input formats are tested.
int has_postfield(DocumentTree *tree, void *element)
{
    if (!element || Wml_NodeId(element) != WML_GO)
        return 0;
    int32_t o, l;
    for (void *c = Node_FirstChild(tree, element); c; c = Node_Next(tree, c))
        if (Wml_NodeId(c) == WML_POSTFIELD && find(tree, c, WML_AT_NAME, &o, &l) && find(tree, c, WML_AT_VALUE, &o, &l))
            return 1;
    return 0;
}

// The attribute that holds a task's address.
int32_t address_attribute(void *element, int32_t event)
{
    // Only these element kinds carry an address. The -1 for the rest makes Wml_TaskRequest answer
    // -8 and Wml_TaskAddress answer null.
    switch (Wml_NodeId(element)) {
    case WML_GO:
    case WML_A: return WML_AT_HREF;
    case WML_CARD:
    case WML_TEMPLATE:
        return event == WML_EVENT_ENTER_FORWARD    ? WML_AT_ONENTERFORWARD
             : event == WML_EVENT_ENTER_BACKWARD ? WML_AT_ONENTERBACKWARD
             : event == WML_EVENT_TIMER          ? WML_AT_ONTIMER
                                                 : -1;
    case WML_OPTION:
    case WML_RADIO_OPTION: return WML_AT_ONPICK;
    default: return -1;
    }
}

// The URL text without its fragment equals the other's.
int same_document(Atom a, Atom b)
{
    // A missing address never matches, so Wml_Go treats a deck without a URL as a different
    // document and still adds the query.
    if (!a || !b)
        return 0;
    const char *x = Atom_Text(a), *y = Atom_Text(b);
    int32_t m = Atom_Length(a), n = Atom_Length(b);
    for (int32_t i = 0; i < m; i++)
        if (x[i] == '#') {
            m = i;
            break;
        }
    for (int32_t i = 0; i < n; i++)
        if (y[i] == '#') {
            n = i;
            break;
        }
    return Str_Equal(x, m, y, n);
}

// Trimmed of blanks, the text is not empty.
int has_text(const char *text, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return 1;
    return 0;
}

// ---- Card values ---------------------------------------------------------------------

// Tests and stores one input: 1 stored, 0 refused, -6 out of memory.
int32_t store_input(WmlDeck *deck, void *input, int32_t mode)
{
    DocumentTree *tree = deck->tree;
    if (!deck->host.control_text)
        return 1;
    int failed = 0;
    HandleString value = deck->host.control_text(deck->host.context, deck, input, &failed);
    // No string and no failure means the host has nothing for this input, which counts as stored
    // and leaves the variable alone.
    if (!value)
        return failed ? -6 : 1;
    int32_t length = HStr_Length(value);
    // An empty value is never locked; the literal "" stands in for it. The unlock at the end tests
    // the same length so that the pair stays balanced.
    const char *text = length > 0 ? (const char *)Heap_Lock(value) : "";
    int32_t verdict = (mode & WML_STORE_NO_TEST) ? WML_INPUT_OK : Wml_CheckInputValue(tree, input, text, length);
    int32_t result = 1;
    if (verdict != WML_INPUT_OK) {
        result = 0;
        // Silent mode drops only the report. The result is still 0, so the caller learns of the
        // refusal.
        if (!(mode & WML_STORE_SILENT)) {
            // The report carries the input's mask and the refused text. An input without a format
            // attribute is reported with the mask "*M".
            if (verdict == WML_INPUT_MISMATCH) {
                HandleString mask = copy(tree, input, WML_AT_FORMAT);
                if (!mask)
                    mask = HStr_Create("*M", 2);
                HandleString shown = HStr_Create(text, length);
                report(deck, REQUEST_INPUT_FORMAT_ERROR, 0, mask, shown);
            } else {
                report(deck, REQUEST_ERROR, WML_ERROR_EMPTY_INPUT, 0, 0);
            }
        }
    } else {
        // An input without a name, or with an empty one, has no variable to go to and still counts
        // as stored.
        HandleString name = copy(tree, input, WML_AT_NAME);
        if (name && HStr_Length(name) > 0) {
            // Writes into the current table, not the staged one. Any refusal by the table, such as
            // an overlong name or value or a full table, comes back as -6 just like a lack of
            // memory.
            if (!Wml_VarSet(deck->vars, (const char *)Heap_Lock(name), HStr_Length(name), text, length, 0))
                result = -6;
            Heap_Unlock(name);
        }
        free_string(name);
    }
    if (length > 0)
        Heap_Unlock(value);
    free_string(value);
    return result;
}

// Sets the variable whose name stands in the given attribute. With no name or no value nothing is
// set and the answer is still 1. The value stays the caller's to free.
int set_var_of(WmlDeck *deck, void *element, int32_t attribute, HandleString value)
{
    HandleString name = copy(deck->tree, element, attribute);
    int ok = 1;
    if (name && HStr_Length(name) > 0 && value) {
        int32_t length = HStr_Length(value);
        ok = Wml_VarSet(deck->vars, (const char *)Heap_Lock(name), HStr_Length(name),
                        length > 0 ? (const char *)Heap_Lock(value) : "", length, 0);
        if (length > 0)
            Heap_Unlock(value);
        Heap_Unlock(name);
    }
    free_string(name);
    return ok;
}

// The host gives two strings: the chosen values go to the variable in the name attribute, the
// chosen indexes to the one in iname. Both are freed here, whether or not the sets succeed.
int32_t store_select(WmlDeck *deck, void *select)
{
    if (!deck->host.select_texts)
        return 1;
    HandleString values = 0, indexes = 0;
    if (!deck->host.select_texts(deck->host.context, deck, select, &values, &indexes))
        return -6;
    int ok = set_var_of(deck, select, WML_AT_NAME, values) && set_var_of(deck, select, WML_AT_INAME, indexes);
    free_string(values);
    free_string(indexes);
    return ok ? 1 : -6;
}

}  // namespace

// ---- Preparing and addresses ------------------------------------------------------------

void Wml_PrepareTask(WmlPreparedTask *task, WmlDeck *deck, void *element, int32_t event)
{
    *task = WmlPreparedTask{};
    task->event = event;
    task->owner = element;
    task->kind = Wml_FindTask(deck->tree, element, &task->element);
    // Flags are read only from a real go. For other tasks they stay 0 from the reset, which Wml_Go
    // takes as a plain GET with a referrer.
    if (task->element && Wml_NodeId(task->element) == WML_GO)
        task->go_flags = Wml_GoFlags(deck->tree, task->element);
}

namespace {

// The request for the address attribute as it stands in the tree: 0 with
// the request made, -8 without an address, one that does not resolve or
// one whose scheme is refused, -6 out of memory.
int32_t address_request(WmlDeck *deck, void *element, int32_t attribute, LoadRequest *request)
{
    int32_t offset, length;
    DocumentTree *tree = deck->tree;
    // An empty address is refused like a missing one, so it does not resolve to the deck itself.
    if (!find(tree, element, attribute, &offset, &length) || length <= 0)
        return -8;
    // The address is copied so that the tree's text can be unlocked before the loader is called.
    HandleString address = HStr_Create(Document_LockText(tree) + offset, length);
    Document_UnlockText(tree);
    if (!address)
        return -6;
    // The deck's explicit base, when there is one, wins over its own URL for resolving relative
    // addresses.
    Atom base = deck->load.base ? deck->load.base : deck->load.url;
    int r = Loader_CreateRequestFromText(request, deck->load.loader, 0, METHOD_GET, nullptr, base,
                                         (const char *)Heap_Lock(address), length, tree->charset, nullptr);
    Heap_Unlock(address);
    free_string(address);
    if (r != 0 || !request->url) {
        Loader_ReleaseRequest(request);
        return r == -6 ? -6 : -8;
    }
    // Only http, https and the deck's own scheme: a variable cannot send a go to "file:".
    const char *deck_url = deck->load.url ? Atom_Text(deck->load.url) : nullptr;
    // The test is made on the resolved URL, not on the attribute's text, so relative addresses and
    // substituted values are judged by what they became.
    if (!Wml_GoSchemeAllowed(Atom_Text(request->url), Atom_Length(request->url), deck_url,
                             deck_url ? Atom_Length(deck->load.url) : 0)) {
        Loader_ReleaseRequest(request);
        return -8;
    }
    return 0;
}

}  // namespace

int32_t Wml_TaskRequest(WmlDeck *deck, void *element, int32_t event, LoadRequest *request)
{
    *request = LoadRequest{};
    int32_t attribute = element ? address_attribute(element, event) : -1;
    // Checked before the substitution, so an element without an address or a deck without a loader
    // leaves the tree untouched.
    if (attribute < 0 || !deck->load.loader)
        return -8;
    int32_t id = Wml_NodeId(element);
    // A card's references were substituted when it was entered.
    if (id != WML_CARD && id != WML_TEMPLATE) {
        HandleString text = 0;
        int32_t r = Wml_SubstituteSubtree(&deck->sub, element, deck->vars->current, &text);
        // The report takes the text over, so it is cleared here to keep the free below from
        // releasing it a second time.
        if (r == -8 && text) {
            report(deck, REQUEST_WML_NOTICE, WML_REPORT_REFERENCE, text, 0);
            text = 0;
        }
        free_string(text);
        // A failed substitution stops the task before the address attribute is read, since it may
        // not hold the current values.
        if (r)
            return r;
    }
    return address_request(deck, element, attribute, request);
}

// Builds a full request only to resolve the address and check its scheme, then releases it. Unlike
// Wml_TaskRequest it does not substitute, so the result follows the values put in last.
Atom Wml_TaskAddress(WmlDeck *deck, const WmlPreparedTask *task)
{
    if (task->kind != WML_TASK_GO || !task->element || !deck->load.loader)
        return nullptr;
    int32_t attribute = address_attribute(task->element, task->event);
    LoadRequest request = {};
    if (attribute < 0 || address_request(deck, task->element, attribute, &request) != 0)
        return nullptr;
    // The request keeps the fragment (the card) apart from its URL.
    Atom url = nullptr;
    int32_t fragment = request.fragment ? HStr_Length(request.fragment) : 0;
    if (fragment > 0) {
        int32_t n = Atom_Length(request.url);
        // The sum is made in 64 bits because the joined length must fit the 32-bit length of an
        // atom. If it does not, or memory runs out, the result is null.
        char *text = (int64_t)n + fragment <= INT32_MAX ? (char *)Heap_Alloc((int64_t)n + fragment) : nullptr;
        if (text) {
            Mem_Copy(text, Atom_Text(request.url), n);
            // The fragment follows the URL directly, with no separator added between them.
            Mem_Copy(text + n, (const char *)Heap_Lock(request.fragment), fragment);
            Heap_Unlock(request.fragment);
            url = Atom_Intern(text, n + fragment, 0);
            Heap_Free(text);
        }
    } else {
        // The reference added here is the caller's. The request's own goes away with the release
        // below.
        url = request.url;
        Atom_AddRef(url, 1);
    }
    Loader_ReleaseRequest(&request);
    return url;
}

// ---- Card values ------------------------------------------------------------------------

int32_t Wml_StoreCardValues(WmlDeck *deck, int32_t mode)
{
    // A deck without the flag, a card or variables has nothing to store, and that counts as
    // success so the task can go on.
    if (!(deck->page.flags & WML_DECK_BOXES) || !deck->card || !deck->vars)
        return 1;
    int32_t result = 1;
    for (void *n = Node_FirstChild(deck->tree, deck->card); n;) {
        int32_t id = Node_Type(n) == NODE_ELEMENT ? Wml_NodeId(n) : -1;
        int32_t r = 1;
        if (id == WML_INPUT)
            r = store_input(deck, n, mode);
        else if (id == WML_SELECT || id == WML_RADIO_SELECT)
            r = store_select(deck, n);
        // Lack of memory ends the walk at once, while a refused input only marks the result. The
        // remaining controls are then still stored, and each further refusal gets its own report
        // unless the mode is silent.
        if (r == -6)
            return 0;
        if (r == 0)
            result = 0;
        // Selects and inputs are not entered, since their contents were already handled as a whole
        // through the host.
        n = next_in(deck->tree, deck->card, n, id != WML_SELECT && id != WML_RADIO_SELECT && id != WML_INPUT);
    }
    return result;
}

// ---- Running ----------------------------------------------------------------------------

int32_t Wml_Go(WmlDeck *deck, const WmlPreparedTask *task)
{
    WmlVars *vars = deck->vars;
    // Guards against cards that keep sending each other on by entry or timer events. With a limit
    // of 3, a counter of 3 still passes; at 4 the go is dropped, the counter restarts at 0 and a
    // notice is reported. A limit below 1 turns the check off.
    if (task->event >= WML_EVENT_ENTER_FORWARD && task->event <= WML_EVENT_TIMER && vars->loop_limit &&
        *vars->loop_limit >= 1 && WmlVars_LoopCounter(vars) > *vars->loop_limit) {
        WmlVars_LoopCounter(vars) = 0;
        report(deck, REQUEST_WML_NOTICE, WML_REPORT_LOOP, 0, 0);
        return 0;
    }
    LoadRequest request;
    if (Wml_TaskRequest(deck, task->element, task->event, &request) != 0)
        return 0;
    HeapHandle body = nullptr;
    CharsetId charset = deck->load.charset;
    if (Wml_NodeId(task->element) == WML_GO &&
        Wml_BuildPostBody(deck->tree, task->element, nullptr, deck->sub.lenient, deck->load.charset, &body,
                          &charset) != 0) {
        Loader_ReleaseRequest(&request);
        return 0;
    }
    uint32_t flags = task->go_flags;
    // A post bypasses the cache even when the go does not ask for it.
    request.flags |= REQUEST_TOP_LEVEL | ((flags & (WML_GO_NO_CACHE | WML_GO_POST)) ? CACHE_MODE_BYPASS : 0);
    if (flags & WML_GO_NO_REFERER) {
        request.flags |= REQUEST_NO_REFERER;
    } else if (deck->load.url) {
        // The request gets its own reference, because releasing it must not take away the one the
        // deck holds.
        request.referrer = deck->load.url;
        Atom_AddRef(request.referrer, 1);
    }
    int ok = 1;
    if (flags & WML_GO_POST) {
        request.method = METHOD_POST;
        if (!body)   // a post without fields sends an empty body
            body = PostBody_Create(POST_BODY_ITEMS, (flags & WML_GO_MULTIPART) ? POST_KIND_MULTIPART
                                                                               : POST_KIND_URLENCODED);
        request.body = body;
        // The body now belongs to the request. Clearing the local keeps the release below from
        // dropping it a second time.
        body = nullptr;
        ok = request.body != nullptr;
    } else if (body) {
        HeapHandle query = nullptr;
        int32_t length = 0;
        // Without a post the fields are turned into text for the URL. The body itself is no longer
        // needed after that and is released below.
        if (PostBody_Serialize(body, &query, &length) != 0) {
            ok = 0;
        } else {
            const char *text = length > 0 ? (const char *)Heap_Lock(query) : "";
            // The query is left out when it is blank, or when the address is the same deck apart
            // from its fragment, so that moving to another card keeps the deck's URL.
            if (has_text(text, length) && !same_document(request.url, deck->load.url))
                ok = Loader_SetRequestUrl(&request, text, length, 0);
            if (length > 0)
                Heap_Unlock(query);
            Heap_FreeHandleAndBlock(query);
        }
    }
    PostBody_Release(body);
    if (!ok || !deck->host.load) {
        Loader_ReleaseRequest(&request);
        return 0;
    }
    // The host takes the request over here; it is not released afterwards, whatever the host
    // answers.
    return deck->host.load(deck->host.context, &request) ? 1 : 0;
}

int32_t Wml_ExecuteTask(WmlDeck *deck, const WmlPreparedTask *task)
{
    if (!task->event || !task->kind || task->kind == WML_TASK_NOOP || !deck->vars)
        return 0;
    // Tested before anything is stored or recorded, so a prev without history leaves the deck and
    // its variables as they were.
    if (task->kind == WML_TASK_PREV && !(deck->host.can_step_back && deck->host.can_step_back(deck->host.context)))
        return 0;
    int posts = has_postfield(deck->tree, task->element);
    // Formats are tested and refusals reported only when the go posts fields. A refused input then
    // cancels the task before the deck's state changes.
    if (!Wml_StoreCardValues(deck, posts ? 0 : WML_STORE_NO_TEST | WML_STORE_SILENT))
        return 0;
    // These fields are set before the host is asked for the load, because Wml_BeforeLeave reads
    // the pending event and the mark when the deck is about to be replaced. A mark of 16 means
    // there are no postfields, so values are stored untested.
    deck->task_owner = task->owner;
    deck->last_event = WML_EVENT_NONE;
    WmlDeck_PendingEvent(deck) = task->event;
    deck->postfield_mark = posts ? 0 : 16;
    if (deck->timer_running)
        Wml_StoreTimerVar(deck);
    // Running loads are stopped before the new one is asked for, so the task's own load is not
    // among them. Entry events pass a different mask than the other events do.
    if (deck->host.stop_loads)
        deck->host.stop_loads(deck->host.context, task->event == WML_EVENT_ENTER_FORWARD ||
                                                          task->event == WML_EVENT_ENTER_BACKWARD
                                                      ? 0x20000u
                                                      : 0xa0000u);
    int made = 0;
    switch (task->kind) {
    case WML_TASK_GO: made = Wml_Go(deck, task); break;
    case WML_TASK_REFRESH: {
        LoadRequest request = {};
        // A refresh repeats the request behind the deck's own load. If that cannot be made, the
        // deck is marked as having failed the step.
        if (!deck->load.handle || Loader_CreateRequestFrom(&request, CACHE_MODE_PREFER, deck->load.handle) != 0) {
            Loader_ReleaseRequest(&request);
            deck->page.flags |= WML_DECK_STEP_FAILED;
            return 0;
        }
        // The cache mode is a field of several bits, so the old mode is cleared before the new one
        // is put in.
        request.flags = (request.flags & ~REQUEST_CACHE_MODE) | CACHE_MODE_PREFER;
        made = deck->host.load && deck->host.load(deck->host.context, &request);
        if (!deck->host.load)
            Loader_ReleaseRequest(&request);
        break;
    }
    case WML_TASK_PREV: made = deck->host.step_back && deck->host.step_back(deck->host.context); break;
    default: break;
    }
    if (!made)
        return 0;
    // Recorded only once the load or step has started, so a failed task does not change how the
    // next deck thinks it was reached.
    WmlVars_LastEvent(deck->vars) = task->event;
    WmlVars_LastTask(deck->vars) = task->kind;
    return 1;
}

// ---- Entry and leaving ---------------------------------------------------------------------

int32_t Wml_FireEntryEvent(WmlDeck *deck)
{
    // The bindings must be collected first, because the holder is looked up in them for the event
    // that the arrival calls for.
    Wml_CollectEntryBindings(deck->tree, deck->card, deck->template_element, &deck->entry);
    int32_t event = Wml_EntryEventFor(deck->arrival_task, deck->load.load_flags);
    // Holders are stored by event number less 2, so number 3 would read slot 1. The range test
    // keeps other events from indexing outside the entry and timer slots.
    void *holder = event >= WML_EVENT_ENTER_FORWARD && event <= WML_EVENT_TIMER ? deck->entry.holder[event - 2]
                                                                                : nullptr;
    if (!holder)
        return 0;
    WmlPreparedTask task;
    Wml_PrepareTask(&task, deck, holder, event);
    return Wml_ExecuteTask(deck, &task);
}

int32_t Wml_BeforeLeave(WmlDeck *deck, int *proceed)
{
    *proceed = 1;
    // A deck with failures may be left without storing anything, and its pending event stays as it
    // is.
    if (deck->page.flags & WML_DECK_FAILURES)
        return 0;
    int32_t pending = WmlDeck_PendingEvent(deck);
    switch (pending) {
    case WML_EVENT_LINK:
    case WML_EVENT_PICK:
    // Values are stored again at the moment of leaving, since they may have changed after the task
    // started. Postfields bring back the format test, and a refusal then keeps the deck in place.
    case WML_EVENT_DO:
        *proceed = Wml_StoreCardValues(deck, deck->postfield_mark == 16 ? WML_STORE_NO_TEST | WML_STORE_SILENT : 0)
                       ? 1
                       : 0;
        break;
    case WML_EVENT_ENTER_FORWARD:
    case WML_EVENT_ENTER_BACKWARD:
    case WML_EVENT_TIMER:
        // Each leaving by an entry or timer event adds one to the counter that Wml_Go compares
        // with the loop limit.
        if (deck->vars)
            WmlVars_LoopCounter(deck->vars)++;
        break;
    default: break;
    }
    // The pending event is moved and cleared even when leaving is refused, so a later call without
    // a new task stores nothing.
    deck->last_event = pending;
    WmlDeck_PendingEvent(deck) = WML_EVENT_NONE;
    if (*proceed)
        deck->page.flags |= WML_DECK_LEAVE_ACCEPTED;
    return *proceed ? 0 : -8;
}
