// wml_process.cpp: a deck's run, its card timer and leaving it (see wml_process.h).
// Divisions: attributes; init and free; the states; the timer; leaving; the checker.
#include "engine/viewer/wml_process.h"

#include <cstring>

#include "engine/markup/names.h"
#include "engine/markup/wml_builder.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/wml_boxes.h"
#include "engine/viewer/wml_card_timing.h"
#include "engine/viewer/wml_tasks_run.h"

namespace {

// ---- Attributes --------------------------------------------------------------------

// An attribute's value as a new string, or 0 when absent (*failed on memory).
HandleString copy_attribute(DocumentTree *tree, void *element, int32_t id, int *failed)
{
    int32_t offset = -1, length = 0;
    // An attribute without a text range leaves offset at -1 and counts as absent, like a null
    // element or one with no attributes.
    if (!element || !((ElementNode *)element)->attributes ||
        !Attr_FindOnElement(tree, element, nullptr, id, WML_VOCABULARY, &offset, &length) || offset < 0)
        return 0;
    // The text is locked only for the copy, so the new string doesn't depend on the tree's text.
    // The caller owns it and frees it with free_string.
    HandleString s = HStr_Create(Document_LockText(tree) + offset, length);
    Document_UnlockText(tree);
    // An absent attribute returned earlier with *failed untouched, so a caller can tell "not
    // there" from "no memory" although both give 0.
    if (!s && failed)
        *failed = 1;
    return s;
}

void free_string(HandleString s)
{
    if (s)
        Heap_FreeHandleAndBlock(s);
}

// Without a host clock the time stands at 0, so a positive slice budget is never used up and a
// timer with a positive delay never falls due.
int64_t now(WmlDeck *deck) { return deck->host.now ? deck->host.now(deck->host.context) : 0; }

// Takes over a and b in both cases: the host owns them once called, and without a report slot they
// are freed here. Callers must not use or free them afterwards.
void report(WmlDeck *deck, int32_t kind, int32_t code, HandleString a, HandleString b)
{
    if (deck->host.report) {
        deck->host.report(deck->host.context, kind, code, a, b);
        return;
    }
    free_string(a);
    free_string(b);
}

// The first child of the element with the WML id, or null.
void *first_child(DocumentTree *tree, void *element, int32_t id)
{
    for (void *c = element ? Node_FirstChild(tree, element) : nullptr; c; c = Node_Next(tree, c))
        if (Wml_NodeId(c) == id)
            return c;
    return nullptr;
}

// ---- The states ----------------------------------------------------------------------

int32_t wait_for_tree(WmlDeck *deck)
{
    // Without a document the run stays in state 0 and asks to be called again.
    if (!deck->document)
        return WML_STEP_AGAIN;
    // Once the tree has been seen complete, the document's own flags are no longer consulted.
    if (deck->page.flags & WML_DECK_COMPLETE)
        return WML_STEP_DONE;
    uint32_t f = deck->document->flags;
    // Failure is tested before completion, so a document carrying both flags stops the run.
    if (f & PD_FAILED)
        return WML_STEP_STOPPED;
    if (f & PD_FINISHED) {
        deck->page.flags |= WML_DECK_COMPLETE;
        return WML_STEP_DONE;
    }
    return WML_STEP_AGAIN;
}

// The head's meta directives, in order: http-equiv ones, else named ones;
// a meta without content says nothing.
int32_t apply_head(WmlDeck *deck)
{
    DocumentTree *tree = deck->tree;
    // A host without a meta slot makes the whole step a no-op that still completes.
    void *head = deck->host.meta ? Wml_FindHead(tree) : nullptr;
    for (void *m = head ? Node_FirstChild(tree, head) : nullptr; m; m = Node_Next(tree, m)) {
        if (Wml_NodeId(m) != WML_META || !((ElementNode *)m)->attributes)
            continue;
        int32_t key = -1, key_length = 0, content = -1, content_length = 0;
        // http-equiv is tried first and name only when it is missing, so a meta with both reaches
        // the host once, as an http-equiv one.
        int http_equiv = Attr_FindOnElement(tree, m, nullptr, WML_AT_HTTP_EQUIV, WML_VOCABULARY, &key, &key_length) &&
                         key >= 0;
        if (!http_equiv &&
            !(Attr_FindOnElement(tree, m, nullptr, WML_AT_NAME, WML_VOCABULARY, &key, &key_length) && key >= 0))
            continue;
        if (!Attr_FindOnElement(tree, m, nullptr, WML_AT_CONTENT, WML_VOCABULARY, &content, &content_length) ||
            content < 0)
            continue;
        // The host gets pointers straight into the tree's text, so the lock is held across the
        // call and given back before the result is judged.
        const char *text = Document_LockText(tree);
        int ok = deck->host.meta(deck->host.context, http_equiv, text + key, key_length, text + content,
                                 content_length);
        Document_UnlockText(tree);
        if (!ok) {
            deck->page.flags |= WML_DECK_STEP_FAILED;
            return WML_STEP_STOPPED;
        }
    }
    return WML_STEP_DONE;
}

// Finding no card doesn't stop the run here. WML_DECK_NO_CARD is set and the later states still
// run; state 3 or finish_deck then turns the flag into a stop.
int32_t select_card(WmlDeck *deck)
{
    DocumentTree *tree = deck->tree;
    deck->card = Wml_SelectCard(tree, deck->load.fragment, deck->load.fragment ? deck->load.fragment_length : 0);
    deck->template_element = Wml_FindTemplate(tree);
    if (!deck->card) {
        deck->page.flags |= WML_DECK_NO_CARD;
    } else if (deck->host.set_title) {
        int32_t offset = -1, length = 0;
        if (((ElementNode *)deck->card)->attributes &&
            Attr_FindOnElement(tree, deck->card, nullptr, WML_AT_TITLE, WML_VOCABULARY, &offset, &length) &&
            offset >= 0) {
            deck->host.set_title(deck->host.context, Document_LockText(tree) + offset, length);
            Document_UnlockText(tree);
        }
    }
    // Task state starts clean for the chosen card, so a task owner or event left from before can't
    // be taken for one of this card.
    deck->task_owner = nullptr;
    WmlDeck_PendingEvent(deck) = WML_EVENT_NONE;
    deck->last_event = WML_EVENT_NONE;
    deck->postfield_mark = 0;
    return WML_STEP_DONE;
}

// The timer's name variable takes the timer's value attribute (new contexts).
int init_timer_var(WmlDeck *deck)
{
    void *timer = first_child(deck->tree, deck->card, WML_TIMER);
    int failed = 0;
    HandleString name = copy_attribute(deck->tree, timer, WML_AT_NAME, &failed);
    HandleString value = name ? copy_attribute(deck->tree, timer, WML_AT_VALUE, &failed) : 0;
    // A missing timer, name or value is no failure. Only a string that couldn't be copied or a
    // variable that couldn't be set makes the result 0.
    int ok = !failed;
    if (name && value && HStr_Length(name) > 0) {
        const char *n = (const char *)Heap_Lock(name);
        // An empty value is passed as "" without locking its handle, and the unlock below repeats
        // the same length test so that the two stay paired.
        const char *v = HStr_Length(value) > 0 ? (const char *)Heap_Lock(value) : "";
        ok = Wml_VarSet(deck->vars, n, HStr_Length(name), v, HStr_Length(value), 0);
        if (HStr_Length(value) > 0)
            Heap_Unlock(value);
        Heap_Unlock(name);
    }
    free_string(name);
    free_string(value);
    return ok;
}

// Substitutes the variables below one element, reading the current table. Only -6 is passed on as
// a failure; a -8 that comes with a text is reported to the host and the run continues.
int32_t substitute(WmlDeck *deck, void *element)
{
    if (!element)
        return 0;
    HandleString text = 0;
    int32_t r = Wml_SubstituteSubtree(&deck->sub, element, deck->vars->current, &text);
    if (r == -8 && text) {
        report(deck, REQUEST_WML_NOTICE, WML_REPORT_REFERENCE, text, 0);
        // report has taken the text over, so the handle is cleared to keep the free below from
        // releasing it twice.
        text = 0;
    }
    free_string(text);
    return r == -6 ? -6 : 0;
}

// The order matters: the staged values are settled first, then the table may be replaced, the host
// saves or restores its own, and the timer's variable is set. Only then are template and card
// substituted, since that reads vars->current, and the entry event fires last, on substituted
// text. A failure skips the remaining steps.
int32_t enter_deck(WmlDeck *deck)
{
    WmlVars *vars = deck->vars;
    WmlEntryDecision d = Wml_DecideEntry(deck->tree, deck->card, deck->arrival_task, deck->load.load_flags);
    int ok = 1;
    // Staged values are either committed or thrown away, so none is left over for a later card
    // entry.
    if (d.commit)
        ok = Wml_CommitStagedVars(vars);
    else
        WmlVarTable_Clear(&vars->staged);
    if (ok && d.new_context) {
        WmlVarTable *fresh = WmlVarTable_New();
        ok = fresh != nullptr;
        if (fresh) {
            Wml_ReplaceVarTable(vars, fresh);
            // This drops only the reference made here; the context keeps using the table it was
            // just given.
            WmlVarTable_Release(fresh);
        }
    }
    if (ok && deck->host.save_frame_vars)
        ok = deck->host.save_frame_vars(deck->host.context, vars, d.new_context);
    // Set after the replacement, because a value written earlier would have gone into the table
    // that is being replaced.
    if (ok && d.new_context && deck->card)
        ok = init_timer_var(deck);
    if (!ok || substitute(deck, deck->template_element) || substitute(deck, deck->card)) {
        deck->page.flags |= WML_DECK_STEP_FAILED;
        return WML_STEP_STOPPED;
    }
    // WML_DECK_FINISHED tells run_state that a task started on entry. It is cleared otherwise, so
    // state 3 sees only this entry's outcome.
    if (deck->card && Wml_FireEntryEvent(deck))
        deck->page.flags |= WML_DECK_FINISHED;
    else
        deck->page.flags &= ~WML_DECK_FINISHED;
    deck->page.flags |= WML_DECK_ENTERED;
    return WML_STEP_DONE;
}

// A host without a build_boxes slot counts as success, and the boxes flag is set all the same.
int32_t build_boxes(WmlDeck *deck)
{
    if (deck->host.build_boxes && !deck->host.build_boxes(deck->host.context, deck)) {
        deck->page.flags |= WML_DECK_VIEW_FAILED;
        return WML_STEP_STOPPED;
    }
    deck->page.flags |= WML_DECK_BOXES;
    return WML_STEP_DONE;
}

// The timer's time in tenths: its name variable's when that is a decimal
// integer, else its value attribute's; -1 without a timer.
int64_t timer_tenths(WmlDeck *deck, void *timer)
{
    if (!timer)
        return -1;
    int failed = 0;
    HandleString name = copy_attribute(deck->tree, timer, WML_AT_NAME, &failed);
    HandleString variable = 0;
    if (name && HStr_Length(name) > 0) {
        // The variable comes from the current table, where Wml_StoreTimerVar writes the remaining
        // time. A card entered again with its variables kept can therefore go on from there
        // instead of from its value attribute.
        variable = Wml_VarGet(deck->vars, (const char *)Heap_Lock(name), HStr_Length(name));
        Heap_Unlock(name);
    }
    HandleString value = copy_attribute(deck->tree, timer, WML_AT_VALUE, &failed);
    int32_t vl = variable ? HStr_Length(variable) : 0, al = value ? HStr_Length(value) : 0;
    // Empty strings are passed as null with length 0 and are never locked, so the null tests below
    // also decide what to unlock.
    const char *v = vl > 0 ? (const char *)Heap_Lock(variable) : nullptr;
    const char *a = al > 0 ? (const char *)Heap_Lock(value) : nullptr;
    int64_t tenths = Wml_TimerTenths(v, vl, a, al);
    if (v)
        Heap_Unlock(variable);
    if (a)
        Heap_Unlock(value);
    free_string(name);
    free_string(variable);
    free_string(value);
    return tenths;
}

void start_timer(WmlDeck *deck)
{
    deck->timer = first_child(deck->tree, deck->card, WML_TIMER);
    int64_t tenths = timer_tenths(deck, deck->timer);
    // A time of 0 and the -1 of a card without a timer both leave the timer unarmed. The deadline
    // then keeps the -1 from Wml_InitDeck, which also skips the store at the end.
    if (tenths >= 1) {
        deck->timer_running = 1;
        deck->timer_deadline = now(deck) + Wml_TimerDelayMs(tenths);
        // Holder slots are indexed by event code less 2.
        void *holder = deck->entry.holder[WML_EVENT_TIMER - 2];
        if (holder && deck->host.attach_timer_task)
            deck->host.attach_timer_task(deck->host.context, holder);
        if (deck->host.timer_changed)
            deck->host.timer_changed(deck->host.context, deck->timer_deadline);
    }
    if (deck->timer_deadline >= 0)
        Wml_StoreTimerVar(deck);
}

// The host's finished call is made for a deck without a card too, but such a deck starts no timer
// and its result is a stop.
int32_t finish_deck(WmlDeck *deck)
{
    if (!(deck->page.flags & WML_DECK_NO_CARD))
        start_timer(deck);
    if (deck->host.finished)
        deck->host.finished(deck->host.context);
    deck->page.flags |= WML_DECK_FINISHED;
    return (deck->page.flags & WML_DECK_NO_CARD) ? WML_STEP_STOPPED : WML_STEP_DONE;
}

// Runs the state of the state word: 1 when it completed (state moved on).
int32_t run_state(WmlDeck *deck)
{
    // The state word moves on here only. 5 and 8 are not used as states and, like other unknown
    // values, fall to the default and stop the run.
    switch (deck->page.state) {
    case 0: {
        // While a rebuild is asked for, the run waits without looking at the document.
        if (deck->page.flags & WML_DECK_REBUILD)
            return WML_STEP_WAIT;
        int32_t r = wait_for_tree(deck);
        if (r == WML_STEP_DONE)
            deck->page.state = 1;
        return r;
    }
    case 1: {
        int32_t r = apply_head(deck);
        if (r == WML_STEP_DONE)
            deck->page.state = 2;
        return r;
    }
    case 2:
        select_card(deck);
        deck->page.state = 3;
        return WML_STEP_DONE;
    case 3: {
        int32_t r = enter_deck(deck);
        if (r != WML_STEP_DONE)
            return r;
        if (deck->page.flags & WML_DECK_FINISHED) {   // a task ran on entry
            // A task that ran on entry goes straight to the end state: no images, boxes, card
            // timer or finished call for this card.
            deck->page.state = 9;
            return (deck->page.flags & WML_DECK_NO_CARD) ? WML_STEP_STOPPED : WML_STEP_DONE;
        }
        deck->page.state = 4;
        return WML_STEP_DONE;
    }
    case 4: {   // the card's images are asked for ahead of its boxes
        int32_t r = Wml_LoadCardImages(deck);
        // The state advances whatever the image step returned, so a result other than done ends
        // this slice but the next one goes on with the boxes.
        deck->page.state = 6;
        return r;
    }
    case 6: {
        int32_t r = build_boxes(deck);
        if (r == WML_STEP_DONE)
            deck->page.state = 7;
        return r;
    }
    case 7: {
        int32_t r = finish_deck(deck);
        deck->page.state = 9;
        return r;
    }
    case 9: return WML_STEP_DONE;
    default: return WML_STEP_STOPPED;
    }
}

}  // namespace

// ---- Init and free --------------------------------------------------------------------

void Wml_InitDeck(WmlDeck *deck, PageDocument *document, WmlVars *vars, const WmlDeckHost *host,
                  const WmlDeckLoad *load, int32_t budget_ms)
{
    // Earlier contents are overwritten, not freed, so a deck in use must go through Wml_FreeDeck
    // first.
    std::memset(deck, 0, sizeof *deck);
    deck->document = document;
    deck->tree = document ? &document->tree : nullptr;
    deck->vars = vars;
    deck->host = *host;
    // A shallow copy: the fragment text must stay valid until select_card has read it in state 2.
    deck->load = *load;
    deck->budget_ms = budget_ms;
    deck->timer_deadline = -1;
    deck->wrap_mode = WML_WRAP;
    if (vars) {
        // The arrival kinds are read and then cleared in the shared context, so they describe this
        // arrival only and the next deck doesn't see them again.
        deck->arrival_task = WmlVars_LastTask(vars);
        deck->arrival_event = WmlVars_LastEvent(vars);
        vars->core.state &= ~(WML_VARS_RETURN_PENDING | WML_VARS_LEFT_WITHOUT_TASK);
        WmlVars_LastTask(vars) = 0;
        WmlVars_LastEvent(vars) = 0;
    }
    if (deck->tree)
        WmlSubstitution_Init(&deck->sub, deck->tree, &document->session.decoder,
                             (load->builder_options & WML_OPTION_LENIENT) != 0, load->charset);
}

// Clearing the tree makes a second call do nothing. The document and the variables belong to
// others and are left alone.
void Wml_FreeDeck(WmlDeck *deck)
{
    if (deck->tree)
        WmlSubstitution_Free(&deck->sub);
    deck->tree = nullptr;
}

// Runs states one after another until one doesn't complete, the end state is reached or the budget
// is spent. A finished deck gives done at once, even with failure flags set; a failed one, or one
// without variables, gives stopped.
int32_t Wml_ProcessDeck(WmlDeck *deck)
{
    if (deck->page.flags & WML_DECK_FINISHED)
        return WML_STEP_DONE;
    if ((deck->page.flags & WML_DECK_FAILURES) || !deck->vars)
        return WML_STEP_STOPPED;
    int64_t start = now(deck);
    for (;;) {
        int32_t state = deck->page.state;
        int32_t r = run_state(deck);
        if (r != WML_STEP_DONE || deck->page.state == state || deck->page.state == 9)
            return deck->page.state == 9 && r == WML_STEP_DONE ? WML_STEP_DONE : r;
        // The budget is checked between states, so each slice completes at least one and a long
        // state isn't cut short. With a budget of 20 and states ending at 5, 12 and 23 ms, the
        // call returns after the third. A budget of 0 gives one state per call.
        if (deck->budget_ms >= 0 && now(deck) - start >= deck->budget_ms)
            return WML_STEP_AGAIN;
    }
}

// ---- The timer ------------------------------------------------------------------------

int64_t Wml_DeckTimeout(WmlDeck *deck)
{
    if (!deck->timer_running || deck->timer_deadline < 0)
        return -1;
    int64_t left = deck->timer_deadline - now(deck);
    // An overdue timer gives 0, since a negative number would read as "no timer".
    return left > 0 ? left : 0;
}

int32_t Wml_DeckTimerDue(WmlDeck *deck)
{
    if (Wml_DeckTimeout(deck) != 0)
        return 0;
    // Disarmed before the task runs, so one deadline fires once even if the task leads back here.
    deck->timer_running = 0;
    if (deck->host.timer_changed)
        deck->host.timer_changed(deck->host.context, -1);
    void *holder = deck->entry.holder[WML_EVENT_TIMER - 2];
    // A timer without an ontimer holder simply runs out.
    if (!holder)
        return 0;
    if (deck->host.fire_timer && deck->host.fire_timer(deck->host.context, holder))
        return 1;
    WmlPreparedTask task;
    Wml_PrepareTask(&task, deck, holder, WML_EVENT_TIMER);
    return Wml_ExecuteTask(deck, &task);
}

void Wml_StoreTimerVar(WmlDeck *deck)
{
    if (!deck->timer || deck->timer_deadline < 0)
        return;
    int failed = 0;
    HandleString name = copy_attribute(deck->tree, deck->timer, WML_AT_NAME, &failed);
    if (!name)
        return;
    int64_t left = deck->timer_running ? deck->timer_deadline - now(deck) : 0;
    if (!deck->timer_running)
        left = deck->timer_deadline;   // a kept timer holds what remained
    if (left < 0)
        left = 0;
    char text[24];
    int32_t n = 0;
    // Whole tenths, rounded down: 1234 ms gives 12, and 99 ms gives 0.
    int64_t tenths = left / 100;
    char digits[24];
    int32_t d = 0;
    // Digits come out lowest first and are reversed below: 12 is collected as '2', '1' and written
    // as "12". The do loop makes sure that 0 still yields "0". The largest 64-bit time divided by
    // 100 has 17 digits, so the cap of 20 cuts nothing off.
    do {
        digits[d++] = (char)('0' + tenths % 10);
        tenths /= 10;
    } while (tenths > 0 && d < 20);
    while (d > 0)
        text[n++] = digits[--d];
    if (HStr_Length(name) > 0) {
        (void)Wml_VarSet(deck->vars, (const char *)Heap_Lock(name), HStr_Length(name), text, n, 0);
        Heap_Unlock(name);
    }
    free_string(name);
}

// ---- Leaving --------------------------------------------------------------------------

// Takes the running timer out: what remained is kept as its deadline and
// the name variable holds it.
static void suspend_timer(WmlDeck *deck)
{
    if (!deck->timer_running)
        return;
    int64_t left = deck->timer_deadline - now(deck);
    // Must come before timer_running is cleared, since the store works out the remaining time from
    // the clock only while the timer runs.
    Wml_StoreTimerVar(deck);
    deck->timer_running = 0;
    // From here the deadline is no longer a clock time but the ms that remained. With a deadline
    // of 10000 and the clock at 7500, the variable gets "25" and this field 2500.
    deck->timer_deadline = left < 0 ? 0 : left;
    if (deck->host.timer_changed)
        deck->host.timer_changed(deck->host.context, -1);
}

void Wml_FinishViewer(WmlDeck *deck, int32_t reason)
{
    // Suspending touches the timer alone: the card stays entered and its task owner and events are
    // kept.
    if (reason == WML_FINISH_SUSPEND) {
        suspend_timer(deck);
        return;
    }
    Wml_LeaveDeck(deck, reason);
}

void Wml_LeaveDeck(WmlDeck *deck, int32_t reason)
{
    // A deck that failed, or has no variables, skips the stores, the timer and the setvars; only
    // the accepted flag is cleared.
    if (!(deck->page.flags & WML_DECK_FAILURES) && deck->vars) {
        int32_t last = deck->last_event;
        // Card values are stored when no event, or one of the link, pick, do and timer events,
        // came last. After other events, nothing is stored and the loop counter is kept.
        int store = last == WML_EVENT_NONE || last == WML_EVENT_LINK || last == WML_EVENT_PICK ||
                    last == WML_EVENT_DO || last == WML_EVENT_TIMER;
        if (store) {
            (void)Wml_StoreCardValues(deck, WML_STORE_SILENT);
            // The counter survives only a timer event followed by a rebuild, so cards that lead to
            // each other by timer keep adding up.
            if (last != WML_EVENT_TIMER || reason != WML_FINISH_REBUILD)
                WmlVars_LoopCounter(deck->vars) = 0;
            if (reason == WML_FINISH_REBUILD && !(deck->page.flags & WML_DECK_LEAVE_ACCEPTED)) {
                // Left for the next Wml_InitDeck on this context, which takes it as the arrival
                // task and clears the state bit.
                WmlVars_LastTask(deck->vars) = WML_TASK_LEFT;
                deck->vars->core.state |= WML_VARS_LEFT_WITHOUT_TASK;
            }
        }
        suspend_timer(deck);
        // The task owner's setvars wait for the next card entry.
        if (deck->task_owner) {
            WmlPreparedTask task;
            Wml_PrepareTask(&task, deck, deck->task_owner, WML_EVENT_NONE);
            // The setvars are read from the prepared task's element, or from the owner itself when
            // preparing gave none.
            void *element = task.element ? task.element : deck->task_owner;
            for (void *c = Node_FirstChild(deck->tree, element); c; c = Node_Next(deck->tree, c))
                if (Wml_NodeId(c) == WML_SETVAR && Wml_SetVar(&deck->sub, c, deck->vars) == -6)
                    break;
        }
        // With the owner cleared, a second leave doesn't apply the same setvars again.
        deck->task_owner = nullptr;
        WmlDeck_PendingEvent(deck) = WML_EVENT_NONE;
        deck->last_event = WML_EVENT_NONE;
        deck->postfield_mark = 0;
        deck->page.flags &= ~WML_DECK_ENTERED;
    }
    // Cleared outside the test above, so a failed deck doesn't carry an accepted leave along
    // either.
    deck->page.flags &= ~WML_DECK_LEAVE_ACCEPTED;
}

// ---- The checker ----------------------------------------------------------------------

int WmlDeck_Check(const WmlDeck *deck)
{
    if (!deck || deck->page.state < 0 || deck->page.state > 9)
        return 0;
    if (deck->timer_running && deck->timer_deadline < 0)
        return 0;
    if ((deck->page.flags & WML_DECK_NO_CARD) && deck->card)
        return 0;
    if (deck->card && Wml_NodeId(deck->card) != WML_CARD)
        return 0;
    // The mark has two legal values: 0, and the 16 of a go without a usable postfield.
    if (deck->postfield_mark != 0 && deck->postfield_mark != 16)
        return 0;
    // A context must have a current table, because substitution on card entry reads it; a deck
    // without a context passes.
    return deck->vars == nullptr || deck->vars->current != nullptr;
}
