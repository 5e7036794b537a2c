// history_forms.cpp: the form values saved in history document records,
// and each window's small cache of document snapshots.
//
// Divisions: form-state records; saving and restoring values; the cache.
#include <cstring>

#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/core/layout_view.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/core/session_history_internal.h"

// ---- Form-state records -----------------------------------------------------------------

// Links the block id into a chain: after `previous` or, without one, as
// the head in *head.
template <typename T>
static void link_block(SessionHistory *history, int32_t id, int32_t previous, int32_t *head)
{
    // When the block becomes the head, only the caller's variable changes. If that variable is a
    // field of a record copy, the caller still has to store the copy with history_put.
    if (previous) {
        T before;
        // Records are worked on as copies, so the new link does not exist until history_put writes
        // the copy back.
        History_Read(history, previous, &before, sizeof before);
        before.next = id;
        history_put(history, previous, &before, sizeof before);
    } else {
        *head = id;
    }
}

// A new block holding the record, linked as link_block does; its id, or 0.
template <typename T>
static int32_t append_block(SessionHistory *history, const T &record, int32_t previous, int32_t *head)
{
    // The block is made before anything is linked, so a failed allocation leaves the chain and
    // *head as they were.
    int32_t id = history_alloc(history, &record, sizeof record);
    if (id)
        link_block<T>(history, id, previous, head);
    return id;
}


// Text kinds: the value is a HandleString.
static int is_text_kind(int32_t kind)
{
    return kind == HISTORY_CONTROL_TEXT || kind == HISTORY_CONTROL_PASSWORD ||
           kind == HISTORY_CONTROL_FILE || kind == HISTORY_CONTROL_TEXT_AREA;
}

// Frees an option chain from id onwards; 0 is an empty chain. The head that led here still holds
// the old id and has to be cleared by the caller.
static void free_options(SessionHistory *history, int32_t id)
{
    while (id) {
        HistoryOptionState o;
        History_Read(history, id, &o, sizeof o);
        // The local copy still holds next after the block is gone, so the step onwards does not
        // read a freed block.
        history_free(history, id);
        id = o.next;
    }
}

// Releases a control state's value by its kind.
static void release_value(SessionHistory *history, HistoryControlState *c)
{
    // What value means depends on kind: a string handle for text kinds, the id of the first option
    // block for a select, a plain 0 or 1 for checkboxes and radio buttons, which own nothing.
    if (is_text_kind(c->kind) && c->value)
        Heap_FreeHandleAndBlock((HandleString)c->value);
    else if (c->kind == HISTORY_CONTROL_SELECT)
        free_options(history, (int32_t)c->value);
    // Only the caller's copy is cleared. It must then either free the block or store the copy, or
    // the stored state would go on naming what was just released.
    c->value = 0;
}

// Forgets where the last restore stopped: chains change shape.
static void clear_cursors(SessionHistory *history)
{
    // An empty cursor has no id, so the next seek starts from the chain's first record.
    for (HistoryChainCursor &cursor : history->restore_cursors)
        cursor = HistoryChainCursor{};
}

// Frees the form chain from first, with the control states of each form and the strings or option
// blocks these own. The document record is not touched: its form_state has to be set to 0 by the
// caller, as History_DropFormState does.
void History_FreeFormState(SessionHistory *history, int32_t first)
{
    // A cursor may hold the id of a block that is about to go, so all of them are reset before the
    // first free.
    if (first)
        clear_cursors(history);
    while (first) {
        HistoryFormState form;
        History_Read(history, first, &form, sizeof form);
        for (int32_t id = form.first_control; id;) {
            HistoryControlState c;
            History_Read(history, id, &c, sizeof c);
            release_value(history, &c);
            history_free(history, id);
            id = c.next;
        }
        history_free(history, first);
        first = form.next;
    }
}

// Blanks the saved passwords in place and keeps all blocks, so chains and cursors stay valid. With
// HDR_FORMS_SAVED cleared, History_RestoreFormControl also refuses password controls until
// History_SaveFormState sets the flag again; the other kinds can still be restored.
void History_WipePasswords(SessionHistory *history, int32_t document)
{
    HistoryDocumentRecord d;
    if (!History_Read(history, document, &d, sizeof d))
        return;
    d.flags &= ~HDR_FORMS_SAVED;
    history_put(history, document, &d, sizeof d);
    for (int32_t form = d.form_state; form;) {
        HistoryFormState f;
        History_Read(history, form, &f, sizeof f);
        for (int32_t id = f.first_control; id;) {
            HistoryControlState c;
            History_Read(history, id, &c, sizeof c);
            // The string is changed through its handle and the handle itself stays the same, so
            // the control state need not be written back.
            if (c.kind == HISTORY_CONTROL_PASSWORD && c.value)
                (void)HStr_Set((HandleString)c.value, "", 0);
            id = c.next;
        }
        form = f.next;
    }
}

// Frees the form values of the frame's document when the current load brought fresh content, since
// they belong to the earlier content. A frame without a load, a frame record or a document record
// is left alone.
void History_DropFormState(SessionHistory *history, DocumentFrame *frame)
{
    LoadHandle *load = frame->document_load;
    HistoryFrameRecord r;
    HistoryDocumentRecord d;
    if (!load || !History_Read(history, History_FindFrameRecord(history, frame), &r, sizeof r) ||
        !History_Read(history, r.document, &d, sizeof d))
        return;
    // The job may be missing; then the load's flags alone decide.
    LoadJob *job = load->job;
    // A document reopened from a store kept in memory was not fetched
    // again, though it has no cache answer.
    int from_store = (load->state & HANDLE_FROM_KEPT_STORE) != 0;
    // Any one of the three flags is enough. Otherwise the document must be an http one that came
    // without a cache answer and not from a kept store. For example, an http page with no cache
    // answer but with HANDLE_FROM_KEPT_STORE keeps its values.
    int stale = (load->flags & (LOAD_KEEP_RECORDS | LOAD_RELOAD | LOAD_FROM_MEMORY)) ||
                (job && !job->cache_answer && !from_store && history_is_http(job->url));
    if (!stale || !d.form_state)
        return;
    History_FreeFormState(history, d.form_state);
    // The zero must reach the stored record too, or it would go on naming freed blocks.
    d.form_state = 0;
    history_put(history, r.document, &d, sizeof d);
}

// ---- The document cache ---------------------------------------------------------------------

static void release_node(SessionHistory *history, int32_t id, HistoryCachedDocument *node)
{
    // Fills the caller's node and drops the cache's two references, but leaves the block allocated
    // and linked. The caller can thus free or reuse the block and still follow node.next.
    History_Read(history, id, node, sizeof *node);
    Resource_ReleaseFinal(node->snapshot);
    Resource_Release(node->source);
}

// One walk with three uses. Mode 0 gives the id of the node with an equal snapshot, or 0; mode 1
// gives the last node's id, or 0 for an empty cache; mode 2 empties the cache and gives 0. Only
// mode 0 looks at snapshot.
int32_t History_CacheLookup(SessionHistory *history, int mode, ResourceObject snapshot)
{
    int32_t last = 0;
    for (int32_t id = history->cached_first; id;) {
        HistoryCachedDocument node;
        History_Read(history, id, &node, sizeof node);
        // Equality is judged by Resource_Equal and not by pointer, so the node found may hold
        // another object than the one passed in.
        if (mode == 0 && Resource_Equal(node.snapshot, snapshot))
            return id;
        if (mode == 2) {
            release_node(history, id, &node);
            history_free(history, id);
        }
        last = id;
        id = node.next;
    }
    if (mode == 2) {
        // The nodes are all freed by now, so head and count are reset together.
        history->cached_first = 0;
        history->cached_count = 0;
    }
    return mode == 1 ? last : 0;
}

// Returns 0 only when no block could be had for the node. The caller's *snapshot may come back as
// another, equal object, with the caller's reference moved to it.
int History_CacheDocument(SessionHistory *history, ResourceObject source, ResourceObject *snapshot)
{
    // Without a policy the maximum is 0, which means no caching: the cache is emptied and the call
    // still succeeds.
    int32_t maximum = history->policy ? history->policy->max_cached : 0;
    if (maximum <= 0) {
        (void)History_CacheLookup(history, 2, nullptr);
        return 1;
    }
    if (int32_t id = History_CacheLookup(history, 0, *snapshot)) {
        HistoryCachedDocument node;
        History_Read(history, id, &node, sizeof node);
        // An equal snapshot is already cached. The caller trades its own object for the cached
        // one, and the node keeps its place in the chain and its earlier source; the source passed
        // in is not referenced.
        Resource_ReleaseFinal(*snapshot);
        *snapshot = Resource_AddRef(node.snapshot);
        return 1;
    }
    int32_t reuse = 0;
    // Drops nodes from the head, the oldest, until there is room for one more, and keeps the last
    // dropped block for the new node. With a maximum of 2 and 4 nodes, three are dropped: two
    // blocks are freed, the third is reused, and the count goes from 1 back to 2.
    while (history->cached_first && history->cached_count >= maximum) {
        HistoryCachedDocument node;
        if (reuse)
            history_free(history, reuse);
        reuse = history->cached_first;
        release_node(history, reuse, &node);
        history->cached_first = node.next;
        history->cached_count--;
    }
    // Its next is 0 because the node goes to the end of the chain; in a reused block this also
    // overwrites the old link.
    HistoryCachedDocument node = {0, *snapshot, source};
    int32_t id = reuse;
    if (id)
        history_put(history, id, &node, sizeof node);
    else if (!(id = history_alloc(history, &node, sizeof node)))
        return 0;
    // The cache takes its references only once the node has a block, so the failure return above
    // has none to give back.
    Resource_AddRef(*snapshot);
    Resource_AddRef(source);
    // The new node is not yet on the chain, so mode 1 finds the old tail, or 0 when the cache is
    // empty, and then the node becomes cached_first.
    link_block<HistoryCachedDocument>(history, id, History_CacheLookup(history, 1, nullptr),
                                      &history->cached_first);
    history->cached_count++;
    return 1;
}

// ---- Saving and restoring values ---------------------------------------------------------

// The selected state of each option, in order, into the option chain.
static void save_options(SessionHistory *history, LayoutView *view, FormControl *select,
                         HistoryControlState *c)
{
    // Blocks of an earlier save are used again in order, and new ones are appended when they run
    // out: with two blocks and three options, two are rewritten and one is added. Blocks beyond
    // the option count stay as they are.
    int32_t head = (int32_t)c->value, previous = 0, id = head;
    int32_t count = FormControl_OptionCount(view, select);
    for (int32_t i = 0; i < count; i++) {
        FormControl *option = FormControl_Option(view, select, i);
        FormControlValue value;
        // The control's flag serves when no value can be read. A missing option is saved as not
        // selected, so the options after it keep their index.
        int32_t selected = option && (option->flags & CONTROL_SELECTED) ? 1 : 0;
        if (option && FormControl_GetValue(view, option, &value)) {
            selected = value.state ? 1 : 0;
            // Only the state is wanted, but the text handed out with it has to be freed here.
            if (value.text)
                Heap_FreeHandleAndBlock(value.text);
        }
        if (!id && !(id = append_block(history, HistoryOptionState{selected, 0}, previous, &head)))
            break;
        // Reading the block back also gives its next: 0 for a new block, the following old one for
        // a reused block.
        HistoryOptionState o;
        History_Read(history, id, &o, sizeof o);
        o.selected = selected;
        history_put(history, id, &o, sizeof o);
        previous = id;
        id = o.next;
    }
    // The head differs from the old value only when the chain was empty. The caller writes c back,
    // which makes the change last.
    c->value = head;
}

// Stores the control's current value into its state (kind already set).
static void save_control(SessionHistory *history, LayoutView *view, FormControl *control,
                         HistoryControlState *c)
{
    // A negative kind marks a position where the view gave no control.
    if (c->kind < 0)
        return;
    if (c->kind == HISTORY_CONTROL_SELECT) {
        save_options(history, view, control, c);
        return;
    }
    int text = is_text_kind(c->kind);
    // Controls of other kinds keep a state without a value, so that positions in the chain still
    // match positions in the form.
    if (!text && c->kind != HISTORY_CONTROL_CHECKBOX && c->kind != HISTORY_CONTROL_RADIO)
        return;
    FormControlValue value;
    if (!FormControl_GetValue(view, control, &value))
        return;   // the state keeps what it held
    if (text) {
        // The old string goes only after a new value has been read. The new handle then belongs to
        // the state, and release_value frees it later.
        if (c->value)
            Heap_FreeHandleAndBlock((HandleString)c->value);
        c->value = (intptr_t)value.text;
        c->companion = value.companion;
    } else {
        if (value.text)
            Heap_FreeHandleAndBlock(value.text);
        c->value = value.state ? 1 : 0;
    }
}

// Brings the document's saved forms into line with the page: form f goes to the f-th form record
// and control i to that form's i-th state. Blocks from an earlier save are reused, and missing
// ones are appended. Nothing is saved while the view is not active.
void History_SaveFormState(SessionHistory *history, DocumentFrame *frame, int32_t document)
{
    HistoryDocumentRecord d;
    if (!History_Read(history, document, &d, sizeof d) || !(frame->page_view.flags & VIEW_ACTIVE))
        return;
    clear_cursors(history);
    LayoutView *view = &frame->viewport.layout;
    int32_t forms = FormControl_FormCount(view);
    int32_t previous_form = 0, form = d.form_state;
    for (int32_t f = 0; f < forms; f++) {
        if (!form) {
            History_Read(history, document, &d, sizeof d);
            form = append_block(history, HistoryFormState{0, 0}, previous_form, &d.form_state);
            if (!form)
                break;
            // Only the first form record changes d.form_state; a later one is linked through the
            // form before it.
            history_put(history, document, &d, sizeof d);
        }
        HistoryFormState fs;
        History_Read(history, form, &fs, sizeof fs);
        int32_t previous = 0, id = fs.first_control;
        int32_t controls = FormControl_ControlCount(view, f);
        for (int32_t i = 0; i < controls; i++) {
            FormControl *control = FormControl_At(view, f, i);
            // A missing control gets kind -1 and still takes up a block, so the controls after it
            // keep their index.
            int32_t kind = control ? control->kind : -1;
            if (!id) {
                HistoryControlState fresh = {kind, 0, 0, 0};
                if (!(id = append_block(history, fresh, previous, &fs.first_control)))
                    break;   // the rest of this form is skipped
                // The first control state of a form became its head in the local fs, so fs must be
                // stored; later ones hang on the state before them.
                if (!previous)
                    history_put(history, form, &fs, sizeof fs);
            }
            HistoryControlState c;
            History_Read(history, id, &c, sizeof c);
            // The page has another kind of control at this position than before. The old value
            // must be released while c still has the old kind, because the kind tells a string
            // handle from an option chain.
            if (c.kind != kind) {
                release_value(history, &c);
                c.kind = kind;
                c.companion = 0;
            }
            if (control)
                save_control(history, view, control, &c);
            history_put(history, id, &c, sizeof c);
            previous = id;
            id = c.next;
        }
        History_Read(history, form, &fs, sizeof fs);
        previous_form = form;
        form = fs.next;
    }
    // The record is read afresh, so the form_state stored in the loop is kept when the flag is
    // written.
    History_Read(history, document, &d, sizeof d);
    d.flags |= HDR_FORMS_SAVED;
    history_put(history, document, &d, sizeof d);
}

// The record of the frame found by walking the record tree and the frame
// tree side by side, or 0.
static int32_t record_by_position(SessionHistory *history, DocumentFrame *at, int32_t id,
                                  const DocumentFrame *frame, int depth)
{
    // Frames are matched by position alone, the n-th subframe with the n-th child record; the
    // frame named in a record is not consulted.
    if (at == frame)
        return id;
    HistoryFrameRecord r;
    if (depth > HISTORY_DEPTH_LIMIT || !History_Read(history, id, &r, sizeof r))
        return 0;
    int32_t child = r.first_child;
    // Stops when either side runs out, so a subframe without a matching record is not found.
    for (DocumentFrame *sub = history_first_subframe(at); sub && child; sub = history_next_subframe(sub)) {
        if (int32_t found = record_by_position(history, sub, child, frame, depth + 1))
            return found;
        HistoryFrameRecord c;
        History_Read(history, child, &c, sizeof c);
        child = c.next_sibling;
    }
    return 0;
}

// The id `index` steps along a chain of records whose next word is `next`.
template <typename T>
static int32_t nth(SessionHistory *history, int32_t id, int32_t index)
{
    for (; id && index > 0; index--) {
        T record;
        History_Read(history, id, &record, sizeof record);
        id = record.next;
    }
    // In a chain of three, index 2 gives the last id and index 3 gives 0. A negative index takes
    // no step and gives 0 as well.
    return index == 0 ? id : 0;
}

// nth from where the chain's cursor stopped when that lies at or before
// index, else from the chain's start. The cursor moves on to a record
// found further along, or to one of another chain; a look back (form 0
// between forms) leaves it where it was.
template <typename T>
static int32_t seek(SessionHistory *history, int which, int32_t first, int32_t index)
{
    HistoryChainCursor &cursor = history->restore_cursors[which];
    // The id of its first record identifies a chain. An empty chain matches no cursor.
    bool same = first && cursor.first == first && cursor.id;
    bool onward = same && cursor.index <= index;
    // With the cursor at index 5, asking for 7 takes two steps. Asking for 3 walks three steps
    // from the start and leaves the cursor at 5. Restoring controls in order thus avoids walking
    // the whole chain for each one.
    int32_t id = nth<T>(history, onward ? cursor.id : first, onward ? index - cursor.index : index);
    if (id && (onward || !same))
        cursor = HistoryChainCursor{first, index, id};
    return id;
}

static void set_flag(FormControl *control, uint32_t flag, int on)
{
    control->flags = on ? control->flags | flag : control->flags & ~flag;
}

// Reads the current entry's record of the frame's document into *d: 1, or
// 0 when there is none.
static int current_document(SessionHistory *history, DocumentFrame *frame, HistoryDocumentRecord *d)
{
    if (!history->current)
        return 0;
    HistoryFrameRecord r;
    // The current entry's records are paired with the window's present frames, starting from the
    // top frame.
    int32_t id = record_by_position(history, history->window->top_frame,
                                    history_entry(history, history->current).root, frame, 0);
    return History_Read(history, id, &r, sizeof r) && History_Read(history, r.document, d, sizeof *d);
}

// Tells only that some form record exists; a given control may still have no saved value.
int History_HasFormState(SessionHistory *history, DocumentFrame *frame)
{
    HistoryDocumentRecord d;
    return current_document(history, frame, &d) && d.form_state;
}

// Puts one saved value into a control: first the form record is found, then the control state,
// then for a select the option state. Returns 1 only when the control was set; every 0 leaves it
// unchanged.
int History_RestoreFormControl(SessionHistory *history, DocumentFrame *frame, void *control_record,
                               int32_t form_index, int32_t control_index, int32_t option_index)
{
    FormControl *control = (FormControl *)control_record;
    HistoryDocumentRecord d;
    if (!control || form_index < 0 || control_index < 0 || !current_document(history, frame, &d))
        return 0;
    int32_t form = seek<HistoryFormState>(history, HISTORY_CURSOR_FORMS, d.form_state, form_index);
    HistoryFormState fs;
    if (!History_Read(history, form, &fs, sizeof fs))
        return 0;
    HistoryControlState c;
    // Form 0 has a cursor of its own, so switching between its controls and those of another form
    // does not lose the place in either chain.
    int controls = form_index ? HISTORY_CURSOR_FORM_CONTROLS : HISTORY_CURSOR_LOOSE_CONTROLS;
    if (!History_Read(history, seek<HistoryControlState>(history, controls, fs.first_control, control_index), &c,
                      sizeof c))
        return 0;
    // A different kind means the page has changed at this position. An option is let through
    // because it is saved under its select: control_index then names the select and option_index
    // the option.
    if (c.kind != control->kind && control->kind != HISTORY_CONTROL_OPTION)
        return 0;
    switch (c.kind) {
    case HISTORY_CONTROL_CHECKBOX: case HISTORY_CONTROL_RADIO:
        set_flag(control, CONTROL_CHECKED, c.value != 0);
        return 1;
    case HISTORY_CONTROL_SELECT: {
        HistoryOptionState o;
        // The select control itself has nothing to restore; its state is set option by option.
        if (control->kind != HISTORY_CONTROL_OPTION || option_index < 0 ||
            !History_Read(history,
                          seek<HistoryOptionState>(history, HISTORY_CURSOR_OPTIONS, (int32_t)c.value, option_index),
                          &o, sizeof o))
            return 0;
        set_flag(control, CONTROL_SELECTED, o.selected != 0);
        return 1;
    }
    case HISTORY_CONTROL_PASSWORD:
        // After History_WipePasswords the flag is off, and the password control keeps what it has.
        if (!(d.flags & HDR_FORMS_SAVED))
            return 0;
        [[fallthrough]];
    case HISTORY_CONTROL_TEXT: case HISTORY_CONTROL_FILE: case HISTORY_CONTROL_TEXT_AREA: {
        // The control gets its own copy, so the saved string can be restored again later. The copy
        // is made before the old value is freed, so a failure leaves the control as it was.
        HandleString copy = c.value ? HStr_Duplicate((HandleString)c.value) : HStr_Create("", 0);
        if (!copy)
            return 0;
        if (control->value)
            Heap_FreeHandleAndBlock(control->value);
        control->value = copy;
        control->companion = (int32_t)c.companion;
        return 1;
    }
    default:
        return 0;
    }
}
