// session_history.cpp: the entries of a window's back/forward list, their
// records in the window's block pool, the exchange of trees between
// neighbouring entries, saving the window's state and the commit hooks.
//
// Divisions: the pool; frame-tree order; records; the exchange; entries;
// saving; commit hooks; binding.
#include "engine/core/session_history.h"

#include <cstring>

#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/heap_record.h"
#include "engine/core/request_queue.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"
#include "engine/core/session_history_internal.h"

// ---- The pool ------------------------------------------------------------------

int History_Read(SessionHistory *history, int32_t id, void *out, int32_t size)
{
    // Id 0 stands for no record: the result is 0 and out is left untouched, so callers can pass an
    // unset link straight in and test the result. Where the result is ignored, the caller must
    // know that the id is set.
    if (!id)
        return 0;
    HeapHandle page;
    char *block = (char *)HandleArray_Lock(&history->pool.pages, (uint32_t)id, &page);
    // Out receives a copy, not a pointer into the pool. A change reaches the record through
    // history_put, and a copy held across another write to the same record goes stale and would
    // undo that write if put back.
    std::memcpy(out, block + history->pool.header_size, (size_t)size);
    Heap_Unlock(page);
    return 1;
}

// Overwrites a record's bytes after the block header. Unlike History_Read it has no check for id
// 0, so callers pass an id that they have just read or allocated. The size must match the record
// type the block was allocated for.
void history_put(SessionHistory *history, int32_t id, const void *record, int32_t size)
{
    HeapHandle page;
    char *block = (char *)HandleArray_Lock(&history->pool.pages, (uint32_t)id, &page);
    std::memcpy(block + history->pool.header_size, record, (size_t)size);
    Heap_Unlock(page);
}

// The new block is filled from record before its id is returned. A result of 0 means that the pool
// gave no block; nothing was written and the caller must undo what it had prepared.
int32_t history_alloc(SessionHistory *history, const void *record, int32_t size)
{
    int32_t id = IdTree_AllocBlock(&history->pool, size, nullptr);
    if (id)
        history_put(history, id, record, size);
    return id;
}

void history_free(SessionHistory *history, int32_t id)
{
    if (id)
        IdTree_FreeBlock(&history->pool, id);
}

static void set_atom(Atom *slot, Atom value)
{
    // The new reference is taken before the old one is dropped. If slot already holds value, the
    // count goes up and then down; the other order could release the atom while it is still
    // wanted.
    if (value)
        Atom_AddRef(value, 1);
    if (*slot)
        Atom_AddRef(*slot, -1);
    *slot = value;
}

static void drop_atom(Atom *slot) { set_atom(slot, nullptr); }

static int remember_forms(const SessionHistory *history)
{
    return history->engine->settings[SET_REMEMBER_FORMS].number != 0;
}

// ---- Frame-tree order ----------------------------------------------------------------
// Containers (state flag 8) are transparent: their children stand in their place.

static int is_container(const DocumentFrame *frame) { return (frame->state_flags & FRAME_CONTAINER) != 0; }

// A container without subframes yields nothing, so the search moves on to the next child instead
// of ending. With children K (an empty container) and A, the result is A.
DocumentFrame *history_first_subframe(DocumentFrame *frame)
{
    for (DocumentFrame *child = frame->first_child; child; child = child->next_sibling) {
        if (!is_container(child))
            return child;
        if (DocumentFrame *inner = history_first_subframe(child))
            return inner;
    }
    return nullptr;
}

// Continues the order begun by history_first_subframe. For a parent with children A, container K
// holding B, and C, the calls give A, B, C, then null: after B the walk climbs to K and goes on
// with K's sibling.
DocumentFrame *history_next_subframe(DocumentFrame *frame)
{
    for (DocumentFrame *at = frame; at;) {
        if (DocumentFrame *sibling = at->next_sibling) {
            if (!is_container(sibling))
                return sibling;
            if (DocumentFrame *inner = history_first_subframe(sibling))
                return inner;
            // This container holds no subframe, so the walk continues from the container itself
            // and looks at its next sibling.
            at = sibling;
            continue;
        }
        at = at->parent;
        // Climbing is allowed through containers alone. A parent that is a real frame is the one
        // whose subframes are being listed, so reaching it ends the list.
        if (!at || !is_container(at))
            return nullptr;
    }
    return nullptr;
}

// ---- Records -------------------------------------------------------------------------

static int32_t new_frame_record(SessionHistory *history)
{
    HistoryFrameRecord record;
    std::memset(&record, 0, sizeof record);
    record.flags = HFR_FRAME | HFR_SHOWN;
    // Margins of -1 and the zeroed links are what the record holds until save_document copies in
    // the viewport's values.
    record.margin_width = record.margin_height = -1;
    return history_alloc(history, &record, sizeof record);
}

static int32_t new_document_record(SessionHistory *history)
{
    HistoryDocumentRecord record;
    std::memset(&record, 0, sizeof record);
    record.flags = HDR_SHOWN;
    record.method = METHOD_GET;
    record.url_charset = record.fragment_charset = record.focus_index = -1;
    return history_alloc(history, &record, sizeof record);
}

// Gives up what the document record owns outside its own block: form state, three atoms, a
// reference to the post body and the snapshot. This has to happen before the block is freed, since
// the block holds the last copy of those pointers.
static void free_document_record(SessionHistory *history, int32_t id)
{
    HistoryDocumentRecord d;
    if (!History_Read(history, id, &d, sizeof d))
        return;
    History_FreeFormState(history, d.form_state);
    drop_atom(&d.url);
    drop_atom(&d.fragment);
    drop_atom(&d.referrer);
    if (d.post_body)
        PostBody_Release(d.post_body);
    if (d.snapshot)
        Resource_ReleaseFinal(d.snapshot);
    history_free(history, id);
}

// Owner points to a field in the caller's copy of a record. It is zeroed here, but a caller that
// keeps the record must still write the copy back, or the pool would go on naming the freed tree.
static void free_kept_data(SessionHistory *history, int32_t *owner)
{
    if (!*owner)
        return;
    IdTree *tree = &history->engine->tree;
    HeapRecord_FreeAll(tree, *owner);
    IdTree_FreeSubtree(tree, *owner);
    *owner = 0;
}

// Frees the record with its subtree (not its siblings).
static void free_frame_tree(SessionHistory *history, int32_t id, int depth)
{
    HistoryFrameRecord r;
    if (depth > HISTORY_DEPTH_LIMIT || !History_Read(history, id, &r, sizeof r))
        return;
    for (int32_t child = r.first_child; child;) {
        HistoryFrameRecord c;
        // The sibling link is copied out before the child is freed, because the child's block is
        // gone once the recursive call returns.
        History_Read(history, child, &c, sizeof c);
        free_frame_tree(history, child, depth + 1);
        child = c.next_sibling;
    }
    free_document_record(history, r.document);
    drop_atom(&r.name);
    free_kept_data(history, &r.kept_data);
    history_free(history, id);
}

// Visits the record and its subtree (not its siblings) in pre-order until
// visit returns nonzero; that record's id, or 0.
template <typename Visit>
static int32_t find_in_tree(SessionHistory *history, int32_t id, Visit visit, int depth = 0)
{
    HistoryFrameRecord r;
    // A record without HFR_FRAME is skipped together with what hangs below it, and the depth limit
    // ends the descent in the same way.
    if (!id || depth > HISTORY_DEPTH_LIMIT || !History_Read(history, id, &r, sizeof r) ||
        !(r.flags & HFR_FRAME))
        return 0;
    if (visit(id, r))
        return id;
    for (int32_t child = r.first_child; child;) {
        if (int32_t found = find_in_tree(history, child, visit, depth + 1))
            return found;
        // The child is read again after its visit, so a visitor may rewrite records, as
        // leave_full_tree does. It must not free them or change their links while the walk is
        // under way.
        HistoryFrameRecord c;
        History_Read(history, child, &c, sizeof c);
        child = c.next_sibling;
    }
    return 0;
}

static int32_t find_bound(SessionHistory *history, int32_t root, const DocumentFrame *frame)
{
    return find_in_tree(history, root, [&](int32_t, const HistoryFrameRecord &r) { return r.frame == frame; });
}

// The root counts as part of its own tree, and id 0 is in no tree.
static int in_tree(SessionHistory *history, int32_t root, int32_t id)
{
    return id && find_in_tree(history, root, [&](int32_t at, const HistoryFrameRecord &) { return at == id; });
}

HistoryEntry history_entry(SessionHistory *history, int32_t id)
{
    // Zeroing first means that id 0 gives an entry with no root, no neighbours and position 0,
    // which lets the list walks here go on without a separate check.
    HistoryEntry e;
    std::memset(&e, 0, sizeof e);
    History_Read(history, id, &e, sizeof e);
    return e;
}

static void put_entry(SessionHistory *history, int32_t id, const HistoryEntry &e)
{
    history_put(history, id, &e, sizeof e);
}

int32_t History_FindFrameRecord(SessionHistory *history, DocumentFrame *frame)
{
    if (!history->current)
        return 0;
    // The search covers the current entry's tree alone, since that is where live frames are bound.
    // A frame whose record has moved to another entry's difference gives 0.
    return find_bound(history, history_entry(history, history->current).root, frame);
}

// The record and its document record lose the shown flag, the record its
// frame; the document's passwords are wiped when asked.
static void unshow(SessionHistory *history, int32_t id, HistoryFrameRecord *r, int wipe)
{
    // Changes both the caller's copy and the pool, so the caller can go on using r afterwards;
    // first_child and the other links are left as they were.
    r->flags &= ~HFR_SHOWN;
    r->frame = nullptr;
    history_put(history, id, r, sizeof *r);
    HistoryDocumentRecord d;
    if (History_Read(history, r->document, &d, sizeof d)) {
        d.flags &= ~HDR_SHOWN;
        history_put(history, r->document, &d, sizeof d);
        if (wipe)
            History_WipePasswords(history, r->document);
    }
}

// Records leaving the full tree: not shown, unbound, passwords wiped when asked.
static void leave_full_tree(SessionHistory *history, int32_t root, int wipe)
{
    find_in_tree(history, root, [&](int32_t at, const HistoryFrameRecord &record) {
        // The visitor gets a const copy, so a second one is made to change. Returning 0 keeps the
        // walk going through the whole tree.
        HistoryFrameRecord r = record;
        unshow(history, at, &r, wipe);
        return 0;
    });
}

// ---- The exchange ---------------------------------------------------------------------

// Entry a holds the full tree; b (its neighbour) a difference. Afterwards
// b holds the full tree and a its old state at the same place.
static void exchange(SessionHistory *history, int32_t a, int32_t b, int wipe)
{
    HistoryEntry ea = history_entry(history, a), eb = history_entry(history, b);
    if (!eb.position)
        return;   // nothing differs: stepped over
    // An entry that is not the full tree stores one subtree, root, and the id of the record it
    // belongs at, position. The swap exchanges the contents of these two records while their ids
    // stay put, so links and positions elsewhere that name either id need no update.
    int32_t p = eb.position, r = eb.root;
    HistoryFrameRecord rp, rr;
    History_Read(history, p, &rp, sizeof rp);
    History_Read(history, r, &rr, sizeof rr);
    // Say a has root 10 and b has position 12, root 20. Record 12 takes the contents of 20, and 20
    // those of 12. Then b gets root 10 and a gets root 20, position 12. Exchanging from b to a
    // later swaps the same two records back.
    HistoryFrameRecord new_p = rr, new_r = rp;
    // The sibling link and the bound frame belong to the place in the tree, not to the contents.
    // Without these lines the record at p would lose its following siblings and the live frame
    // could no longer be found.
    new_p.next_sibling = rp.next_sibling;
    new_p.frame = rp.frame;
    new_r.next_sibling = rr.next_sibling;
    history_put(history, p, &new_p, sizeof new_p);
    history_put(history, r, &new_r, sizeof new_r);
    eb.position = ea.position;
    eb.root = ea.root;
    ea.position = p;
    ea.root = r;
    ea.full_tree = 0;
    eb.full_tree = 1;
    put_entry(history, a, ea);
    put_entry(history, b, eb);
    // Record r still carries the frame pointer copied from p, and its subtree still names the old
    // subframes. Clearing them leaves one record bound to the live frame, the one at p.
    leave_full_tree(history, r, wipe);
}

// Moves the current entry by delta, one exchange per step. 1 when the
// whole distance was walked.
int history_move(SessionHistory *history, int32_t delta, int wipe)
{
    // Exchanges work between neighbours, so a move of -2 makes two exchanges and current follows
    // after each. If the list ends early the result is 0 and the steps already made stand.
    while (delta && history->current) {
        HistoryEntry e = history_entry(history, history->current);
        int32_t next = delta > 0 ? e.newer : e.older;
        if (!next)
            return 0;
        exchange(history, history->current, next, wipe);
        history->current = next;
        delta += delta > 0 ? -1 : 1;
    }
    return delta == 0;
}

// Steps from one entry to another along the list: positive towards newer;
// 0 when either is missing or they are not linked.
static int32_t distance(SessionHistory *history, int32_t from, int32_t to)
{
    // From the first of three entries to the third gives 2, the other way -2. The same entry gives
    // 0 too, so 0 tells the caller no more than that there is nothing to move.
    if (!from || !to)
        return 0;
    int32_t n = 0;
    for (int32_t at = from; at; at = history_entry(history, at).newer, n++)
        if (at == to)
            return n;
    n = 0;
    for (int32_t at = from; at; at = history_entry(history, at).older, n--)
        if (at == to)
            return n;
    return 0;
}

// ---- Entries -------------------------------------------------------------------------------

// Cancels the entry's pending load requests and frees it (not unlinked here).
static void free_entry(SessionHistory *history, int32_t id)
{
    // Requests are matched by window and entry id, so they are dealt with while the entry still
    // exists, before its tree and block go.
    RequestFilter filter = {FILTER_LOAD_ID, history->window, 0, id};
    (void)Request_Notify(&history->engine->requests, &filter);
    HistoryEntry e = history_entry(history, id);
    free_frame_tree(history, e.root, 0);
    drop_atom(&e.url);
    drop_atom(&e.fragment);
    if (e.title)
        Heap_FreeHandleAndBlock(e.title);
    history_free(history, id);
}

static void unlink_entry(SessionHistory *history, int32_t id)
{
    HistoryEntry e = history_entry(history, id);
    // Both neighbours are joined before the entry is freed. With no older neighbour, the next
    // newer entry becomes the oldest; if there is none either, oldest becomes 0 and the list is
    // empty.
    if (e.older) {
        HistoryEntry o = history_entry(history, e.older);
        o.newer = e.newer;
        put_entry(history, e.older, o);
    } else {
        history->oldest = e.newer;
    }
    if (e.newer) {
        HistoryEntry n = history_entry(history, e.newer);
        n.older = e.older;
        put_entry(history, e.newer, n);
    }
    // Current and pending_entry would otherwise name a freed block. Removing the current entry
    // picks no successor: current is 0 until an entry is added.
    if (history->current == id)
        history->current = 0;
    if (history->pending_entry == id)
        history->pending_entry = 0;
    free_entry(history, id);
    history->count--;
}

int History_DropOldest(SessionHistory *history)
{
    if (!history->oldest)
        return 0;
    unlink_entry(history, history->oldest);
    return 1;
}

void History_DropNewer(SessionHistory *history)
{
    if (!history->current)
        return;
    HistoryEntry e = history_entry(history, history->current);
    int32_t next = e.newer;
    // The current entry's link is cut first, so the chain behind it can be freed one by one
    // without mending neighbours. Pending_entry is cleared when it lies in that chain.
    e.newer = 0;
    put_entry(history, history->current, e);
    while (next) {
        // The link to the following entry is fetched before this one is freed.
        int32_t after = history_entry(history, next).newer;
        if (history->pending_entry == next)
            history->pending_entry = 0;
        free_entry(history, next);
        history->count--;
        next = after;
    }
}

// Empties the list, the current entry included, so current and pending_entry end up 0 when they
// named entries in it.
static void drop_all(SessionHistory *history)
{
    while (History_DropOldest(history)) {
    }
}

static void mark_entry(SessionHistory *history, int32_t id)
{
    HistoryEntry e = history_entry(history, id);
    e.flags |= HISTORY_ENTRY_MARKED;
    put_entry(history, id, e);
}

// Marks, walking from the left entry in one direction, the entries whose
// difference lies in the tree of a marked entry between them and the left one.
static void mark_dependants(SessionHistory *history, int32_t left, int newer)
{
    int32_t marked[HISTORY_MARK_LIMIT];
    int n = 0;
    // The left entry starts the set, and each newly marked one joins it, so chains are followed:
    // if X's position lies in left's tree and Y's position in X's tree, both are marked. Removing
    // the trees would leave those positions naming freed records.
    marked[n++] = left;
    HistoryEntry e = history_entry(history, left);
    for (int32_t at = newer ? e.newer : e.older; at;) {
        HistoryEntry x = history_entry(history, at);
        if (!x.full_tree && x.position) {
            for (int i = 0; i < n; i++) {
                if (in_tree(history, history_entry(history, marked[i]).root, x.position)) {
                    mark_entry(history, at);
                    // When the array is full an entry is still marked, but its own tree is no
                    // longer searched for dependants of later entries.
                    if (n < HISTORY_MARK_LIMIT)
                        marked[n++] = at;
                    break;
                }
            }
        }
        at = newer ? x.newer : x.older;
    }
}

// After adding an entry or finishing a move: removes the entry that was
// left when asked to, or when its root record says so.
static void remove_left(SessionHistory *history, int32_t left)
{
    if (!left || left == history->current)
        return;
    HistoryEntry e = history_entry(history, left);
    // After the exchange the left entry's root is the record that took over the frame's old
    // contents, flags included. That is how an HFR_DROP set in History_BeforeCommit reaches this
    // test.
    HistoryFrameRecord root;
    int has_root = History_Read(history, e.root, &root, sizeof root);
    if (!(history->state & HISTORY_DROP_LEFT) && !(has_root && (root.flags & HFR_DROP)))
        return;
    history->state &= ~HISTORY_DROP_LEFT;
    mark_entry(history, left);
    // A root without children has no records below it that another entry's position could name, so
    // the two walks are skipped.
    if (has_root && root.first_child) {
        mark_dependants(history, left, 0);
        mark_dependants(history, left, 1);
    }
    // Marking and removal are separate passes because in_tree needs the marked trees intact. In
    // this pass x is a copy, so x.newer can still be followed after the entry is freed.
    for (int32_t at = history->oldest; at;) {
        HistoryEntry x = history_entry(history, at);
        if (x.flags & HISTORY_ENTRY_MARKED)
            unlink_entry(history, at);
        at = x.newer;
    }
}

// Adds an entry for the frame's new document just newer than the current one.
static int add_entry(SessionHistory *history, DocumentFrame *frame, int keep_newer)
{
    if (!keep_newer)
        History_DropNewer(history);
    HistoryEntry e;
    std::memset(&e, 0, sizeof e);
    e.url_charset = e.fragment_charset = e.document_charset = -1;
    // The entry starts as a full tree of its own. That stands when there is no current entry or
    // the frame has no record in the current tree; otherwise it is turned into a difference below.
    e.full_tree = 1;
    e.root = new_frame_record(history);
    if (!e.root)
        return 0;
    int32_t old = history->current;
    if (old) {
        HistoryEntry o = history_entry(history, old);
        e.older = old;
        e.newer = o.newer;
    }
    int32_t id = history_alloc(history, &e, sizeof e);
    if (!id) {
        history_free(history, e.root);
        return 0;
    }
    if (old) {
        HistoryEntry o = history_entry(history, old);
        // With keep_newer the new entry goes between the current one and its newer neighbour: 1,
        // 2, 3 with current 2 becomes 1, 2, new, 3. Otherwise History_DropNewer has already left
        // newer at 0.
        if (o.newer) {
            HistoryEntry n = history_entry(history, o.newer);
            n.older = id;
            put_entry(history, o.newer, n);
        }
        o.newer = id;
        put_entry(history, old, o);
    } else {
        history->oldest = id;
    }
    history->current = id;
    history->count++;
    if (old) {
        int32_t position = find_bound(history, history_entry(history, old).root, frame);
        if (position) {
            e = history_entry(history, id);
            // The new entry is set up as a difference at the frame's record with an empty record
            // as root, then exchanged. The empty record's contents land in the full tree, bound to
            // the frame, and the old contents move to the old entry with passwords wiped.
            e.position = position;
            e.full_tree = 0;
            put_entry(history, id, e);
            HistoryEntry o = history_entry(history, old);
            o.full_tree = 1;
            put_entry(history, old, o);
            exchange(history, old, id, 1);
        }
        remove_left(history, old);
    }
    // The state is saved last, when current holds the full tree again, and fills the empty record.
    // The result is that of the save; the entry stays in the list even when it is 0.
    return History_SaveState(history, history->current, 0, 0);
}

// ---- Saving ---------------------------------------------------------------------------------

static LoadHandle *load_of(const DocumentFrame *frame)
{
    // The committed document's load comes first; the frame's current load stands in when there is
    // none.
    return frame->document_load ? frame->document_load : frame->current_load;
}

static Atom intern_text(HandleString text)
{
    return text ? Atom_InternHStr(text) : nullptr;
}

// Fills the document record from the frame's load; 0 when the save fails.
static int save_document(SessionHistory *history, DocumentFrame *frame, LoadHandle *load,
                         HistoryFrameRecord *r, int drop_forms)
{
    Viewport *vp = &frame->viewport;
    r->margin_width = vp->margin_width;
    r->margin_height = vp->margin_height;
    r->scroll_mode = vp->flags & VP_SCROLL_MODE;
    // A new document id is set in the caller's copy of the frame record alone; save_frame writes
    // that copy back after this returns.
    if (!r->document && !(r->document = new_document_record(history)))
        return 0;
    HistoryDocumentRecord d;
    History_Read(history, r->document, &d, sizeof d);
    LoadJob *job = load->job;
    int ok = 1;
    if (job)
        d.method = job->method;
    d.load_flags = load->flags & LOAD_FLAG_BITS;
    // Address, fragment and referrer are filled once and kept by later saves of the same record,
    // while method, load flags and scroll position are taken afresh on each save.
    if (!d.url && job && job->url) {
        set_atom(&d.url, job->url);
        d.url_charset = load->charset;
    }
    if (!d.fragment && load->fragment) {
        d.fragment = intern_text(load->fragment);
        d.fragment_charset = load->fragment_charset;
    }
    if (!d.referrer)
        set_atom(&d.referrer, load->referrer ? load->referrer : job ? job->referrer : nullptr);
    if (load->resource_object && !(r->flags & HFR_DROP)) {
        // The old snapshot is released and the field cleared before a new one is tried, so a
        // failure below leaves the record with no snapshot instead of a released one.
        if (d.snapshot)
            Resource_ReleaseFinal(d.snapshot);
        d.snapshot = nullptr;
        ResourceObject snapshot = nullptr;
        int code = Resource_Snapshot(load->resource_object, &snapshot);
        if (code != ST_OK) {
            // A document that gives no snapshot marks its record to be dropped once it is left.
            // Unless the cause is lack of memory, the save itself still counts as good.
            r->flags |= HFR_DROP;
            if (code == ST_NO_MEMORY)
                ok = 0;
        } else if (!History_CacheDocument(history, load->resource_object, &snapshot)) {
            Resource_ReleaseFinal(snapshot);
            ok = 0;
        } else {
            d.snapshot = snapshot;
        }
    }
    (void)Viewport_GetRestorePosition(vp, &d.scroll_x, &d.scroll_y, &d.focus_index);
    // A POST document needs its body in the record. The record takes its own reference, given back
    // in free_document_record; without a body the save reports 0, though the rest is still
    // written.
    if (d.method == METHOD_POST && !d.post_body) {
        if (job && job->body) {
            PostBody_AddRef(job->body);
            d.post_body = job->body;
        } else {
            ok = 0;
        }
    }
    // The record must be in the pool before the form step, because History_SaveFormState gets no
    // more than its id. For the same reason the drop branch reads the record again before clearing
    // form_state.
    history_put(history, r->document, &d, sizeof d);
    if (remember_forms(history)) {
        if (drop_forms) {
            History_FreeFormState(history, d.form_state);
            History_Read(history, r->document, &d, sizeof d);
            d.form_state = 0;
            history_put(history, r->document, &d, sizeof d);
        } else {
            History_SaveFormState(history, frame, r->document);
        }
    }
    return ok;
}

// Saves the frame with its subframes into the record id.
static int save_frame(SessionHistory *history, DocumentFrame *frame, int32_t id, int drop_forms,
                      int depth)
{
    if (depth > HISTORY_DEPTH_LIMIT)
        return 0;
    HistoryFrameRecord r;
    History_Read(history, id, &r, sizeof r);
    r.flags |= HFR_FRAME;
    r.frame = frame;
    set_atom(&r.name, frame->name);
    if (frame->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER | FRAME_HOSTS_INLINE))
        r.flags |= HFR_FRAMESET;
    else
        r.flags &= ~HFR_FRAMESET;
    int ok = 1;
    if (LoadHandle *load = load_of(frame))
        ok = save_document(history, frame, load, &r, drop_forms);
    r.mode = frame->mode;
    // The record is written before the children are walked. A new first child is linked by reading
    // and writing this same record, and putting r back afterwards would erase that link.
    history_put(history, id, &r, sizeof r);
    int32_t previous = 0, child = r.first_child;
    // Subframes and child records are paired by order. With subframes A and B and one child
    // record, A takes it and B gets a new one linked from A's next_sibling. Child records beyond
    // the last subframe are left as they are.
    for (DocumentFrame *sub = history_first_subframe(frame); sub; sub = history_next_subframe(sub)) {
        if (!child) {
            if (!(child = new_frame_record(history)))
                return 0;
            int32_t link_at = previous ? previous : id;
            HistoryFrameRecord link;
            History_Read(history, link_at, &link, sizeof link);
            (previous ? link.next_sibling : link.first_child) = child;
            history_put(history, link_at, &link, sizeof link);
        }
        ok &= save_frame(history, sub, child, drop_forms, depth + 1);
        previous = child;
        // Read after the recursive call, which has rewritten this record.
        HistoryFrameRecord c;
        History_Read(history, child, &c, sizeof c);
        child = c.next_sibling;
    }
    return ok;
}

int History_SaveState(SessionHistory *history, int32_t entry, int entry_only, int drop_forms)
{
    DocumentFrame *top = history->window->top_frame;
    if (!entry || !top)
        return 0;
    // The tree under the entry's root is overwritten from the window's top frame, so the entry has
    // to be the one holding the full tree; the calls in this code pass the current entry.
    HistoryEntry e = history_entry(history, entry);
    LoadHandle *load = top->document_load;
    if (load && load->job) {
        // The entry's own address, fragment and title are set on the first save that finds them
        // and then kept. The title is a duplicate owned by the entry and freed with it.
        if (!e.url && load->job->url) {
            set_atom(&e.url, load->job->url);
            e.url_charset = load->charset;
        }
        if (!e.fragment && load->fragment) {
            e.fragment = intern_text(load->fragment);
            e.fragment_charset = load->fragment_charset;
        }
    }
    if (!e.title && top->title) {
        e.title = HStr_Duplicate(top->title);
        e.document_charset = Frame_GetCharset(top, 0);
    }
    put_entry(history, entry, e);
    // An entry-only save stops before the frame records and form state are touched.
    if (entry_only)
        return 1;
    if (!e.root && !(e.root = new_frame_record(history)))
        return 0;
    put_entry(history, entry, e);
    return save_frame(history, top, e.root, drop_forms, 0);
}

void History_MarkFrame(SessionHistory *history, DocumentFrame *frame, uint32_t flags)
{
    int32_t id = History_FindFrameRecord(history, frame);
    HistoryFrameRecord r;
    if (!History_Read(history, id, &r, sizeof r))
        return;
    // Flags other than these two are ignored, and the marks are added to those already set. A
    // frame without a record is passed over.
    r.flags |= flags & (HFR_DROP | HFR_REPLACE);
    history_put(history, id, &r, sizeof r);
}

// ---- Commit hooks ------------------------------------------------------------------------------

int history_is_http(Atom url)
{
    if (!url)
        return 0;
    const char *text = Atom_Text(url);
    int32_t n = Atom_Length(url);
    return Str_StartsWithNoCase(text, n, "http:", 5) || Str_StartsWithNoCase(text, n, "https:", 6);
}

static int same_fragment(Atom a, HandleString b)
{
    // Two absent fragments are the same, one absent and one present are not. Otherwise lengths are
    // compared first, so that the byte comparison stays within both texts; case matters.
    if (!a || !b)
        return !a && !b;
    const char *text = (const char *)Heap_Lock(b);
    int same = Atom_Length(a) == Str_Length(text) &&
               std::memcmp(Atom_Text(a), text, (size_t)Atom_Length(a)) == 0;
    Heap_Unlock(b);
    return same;
}

// Whether the incoming load replaces the entry of the outgoing document.
static int replaces(SessionHistory *history, LoadHandle *outgoing, uint32_t flags, Atom url,
                    HandleString fragment, int32_t method, ResourceObject object)
{
    // The order decides: a superseding load replaces whatever the addresses are, while a reload is
    // turned down before they are compared.
    if (flags & LOAD_SUPERSEDE)
        return 1;
    if ((flags & LOAD_RELOAD) || !outgoing || !outgoing->job || !outgoing->job->url || !url)
        return 0;
    Atom shown = outgoing->job->url;
    if (!Url_Compare(&history->engine->schemes, shown, Atom_Text(url), Atom_Length(url), URL_CMP_ALL))
        return 0;
    Atom shown_fragment = intern_text(outgoing->fragment);
    int same = same_fragment(shown_fragment, fragment);
    if (shown_fragment)
        Atom_AddRef(shown_fragment, -1);
    // With equal addresses and fragments, a plain GET replaces the shown entry. A POST, a load
    // from history or from memory, or an object without an owner does not.
    return same && !(flags & LOAD_HISTORY) && method != METHOD_POST && !(flags & LOAD_FROM_MEMORY) &&
           !(object && !Resource_Owner(object));
}

void History_BeforeCommit(SessionHistory *history, DocumentFrame *frame, const LoadRequest *same_document)
{
    if (!(frame->state_flags & FRAME_VIEW_PREPARED) || (history->window->state_flags & WINDOW_SECONDARY) ||
        !history->current)
        return;
    // A pending delta means that the list already stands on the target entry while the frame still
    // shows the old document. The list is stepped back so that the state goes into the entry it
    // belongs to, and stepped forward again at the end.
    int32_t back = history->pending_delta;
    if (back)
        history_move(history, -back, 0);
    LoadHandle *outgoing = frame->document_load;
    if (!outgoing || !(outgoing->flags & LOAD_SUPERSEDE)) {
        int32_t entry = (int32_t)(intptr_t)frame->history_entry;
        int32_t id = History_FindFrameRecord(history, frame);
        // When the frame is loading a history entry other than the pending one, its own record and
        // subframes are saved; otherwise the whole window is.
        if (history->pending_entry && entry && entry != history->pending_entry && id)
            (void)save_frame(history, frame, id, 0, 0);
        else
            (void)History_SaveState(history, history->current, 0, 0);
        // Looked up again because the save may have bound or created the frame's record.
        id = History_FindFrameRecord(history, frame);
        HistoryFrameRecord r;
        if (History_Read(history, id, &r, sizeof r)) {
            free_kept_data(history, &r.kept_data);
            // The record gets its own clone of the frame's document records, so they outlive the
            // document. History_CommitFromHistory hands a copy back when the entry returns.
            r.kept_data = frame->document_records ? HeapRecord_CloneAll(frame, frame->document_records, 1) : 0;
            uint32_t mark = 0;
            LoadHandle *incoming = frame->current_load;
            if (same_document) {
                mark = replaces(history, outgoing, same_document->flags, same_document->url,
                                same_document->fragment, same_document->method, nullptr);
            } else if (incoming && incoming->job) {
                mark = replaces(history, outgoing, incoming->flags, incoming->job->url, incoming->fragment,
                                incoming->job->method, incoming->resource_object);
            }
            if (mark)
                r.flags |= HFR_DROP | HFR_REPLACE;
            if (outgoing && ((outgoing->flags & LOAD_FROM_MEMORY) ||
                             (frame == history->window->top_frame && outgoing->resource_object &&
                              !Resource_Owner(outgoing->resource_object))))
                r.flags |= HFR_DROP;
            history_put(history, id, &r, sizeof r);
        }
    }
    if (back)
        history_move(history, back, 0);
}

int History_CommitNew(SessionHistory *history, DocumentFrame *frame)
{
    if ((history->window->state_flags & WINDOW_SECONDARY) ||
        (history->pending_entry && history->pending_entry == history->current))
        return 1;
    int32_t maximum = history->policy ? history->policy->max_entries : 0;
    // A maximum of 0 or less, or no policy at all, turns the list off and empties it.
    if (maximum <= 0) {
        drop_all(history);
        return 1;
    }
    LoadHandle *load = frame->document_load;
    if (!load)
        return 1;
    // When keep is set, the entries newer than the current one survive the addition.
    int keep = (load->resource_object && !Resource_Owner(load->resource_object)) ||
               (load->flags & (LOAD_KEEP_RECORDS | LOAD_RELOAD));
    int32_t id = History_FindFrameRecord(history, frame);
    HistoryFrameRecord r;
    // HFR_REPLACE is used up here: newer entries are kept, and the HFR_DROP set with it in
    // History_BeforeCommit lets remove_left take the old entry out. The new entry thus takes the
    // old one's place in the list.
    if (History_Read(history, id, &r, sizeof r) && (r.flags & HFR_REPLACE)) {
        keep = 1;
        r.flags &= ~HFR_REPLACE;
        history_put(history, id, &r, sizeof r);
    }
    int ok = add_entry(history, frame, keep);
    // Trimming starts at the oldest entry. With a maximum of 3, five entries and current at the
    // fifth, entries 1 and 2 go.
    while (history->count > maximum) {
        if (history->oldest == history->current)
            break;
        HistoryEntry current = history_entry(history, history->current);
        // When current has a newer entry, its direct older neighbour is kept as well, even above
        // the maximum: with a maximum of 2 and entries 1, 2, 3 around current 2, nothing is
        // dropped.
        if (current.newer && history->oldest == current.older)
            break;
        History_DropOldest(history);
    }
    return ok;
}

void History_CommitFromHistory(SessionHistory *history, DocumentFrame *frame)
{
    int32_t entry = (int32_t)(intptr_t)frame->history_entry;
    if (entry && entry == history->pending_entry) {
        int32_t steps;
        if (history->pending_delta) {
            // If the list was moved ahead of the load, that move is undone so that current names
            // the entry really being left. With entries 1 to 5, current 3 and delta -2, it returns
            // to 5, records 5 as left, then moves to 3 again, this time wiping passwords.
            history_move(history, -history->pending_delta, 0);
            steps = history->pending_delta;
        } else {
            steps = distance(history, history->current, history->pending_entry);
        }
        history->pending_entry = 0;
        history->pending_delta = 0;
        int32_t left = history->current;
        history_move(history, steps, 1);
        remove_left(history, left);
    }
    int32_t id = History_FindFrameRecord(history, frame);
    HistoryFrameRecord r;
    if (!History_Read(history, id, &r, sizeof r))
        return;
    r.flags |= HFR_SHOWN;
    // From here on the record is copied back into the frame, the reverse of what save_frame and
    // save_document stored.
    set_atom(&frame->name, r.name);
    if (frame == history->window->top_frame) {
        HistoryEntry e = history_entry(history, history->current);
        if (e.title) {
            Frame_SetTitle(frame, (const char *)Heap_Lock(e.title), 0);
            Heap_Unlock(e.title);
        }
    }
    if (r.kept_data) {
        IdTree *tree = &history->engine->tree;
        // The frame gets a clone, so the record keeps its data for a later visit. What remains of
        // the clone after the move is freed; if cloning fails, the frame's records stay unchanged.
        int32_t clone = HeapRecord_CloneAllIn(tree, r.kept_data, 0);
        if (clone) {
            HeapRecord_MoveAllIn(tree, clone, frame->document_records, 1);
            HeapRecord_FreeAll(tree, clone);
            IdTree_FreeSubtree(tree, clone);
        }
    }
    frame->mode = frame->requested_mode = r.mode;
    history_put(history, id, &r, sizeof r);
    HistoryDocumentRecord d;
    if (History_Read(history, r.document, &d, sizeof d)) {
        d.flags |= HDR_SHOWN;
        history_put(history, r.document, &d, sizeof d);
        Viewport *vp = &frame->viewport;
        // The position is stored as a saved one for the viewport, while the present focus and
        // target are cleared. Of the viewport flags, just the scroll mode bits come from the
        // record.
        vp->saved_x = d.scroll_x;
        vp->saved_y = d.scroll_y;
        vp->saved_index = d.focus_index;
        vp->focus_x = vp->focus_y = vp->focus_index = -1;
        vp->target = nullptr;
        vp->margin_width = r.margin_width;
        vp->margin_height = r.margin_height;
        vp->flags = (vp->flags & ~VP_SCROLL_MODE) | (r.scroll_mode & VP_SCROLL_MODE);
    }
}

void History_ForgetEntry(SessionHistory *history, int32_t entry)
{
    // The entry stays in the list; it merely stops being the pending target.
    if (entry && history->pending_entry == entry)
        history->pending_entry = 0;
}

// ---- Binding ------------------------------------------------------------------------------------

void History_BindFrameEntries(SessionHistory *history, DocumentFrame *frame)
{
    // Containers have no record of their own; their subframes are bound through the nearest real
    // parent.
    if (frame->state_flags & FRAME_CONTAINER)
        return;
    HistoryFrameRecord r;
    if (!History_Read(history, History_FindFrameRecord(history, frame), &r, sizeof r))
        return;
    int32_t child = r.first_child;
    // Records that left the full tree lost their frames in the exchange. Here the direct subframes
    // are paired with them again by order, until either list runs out, so deeper levels need a
    // call for their own frame.
    for (DocumentFrame *sub = history_first_subframe(frame); sub && child; sub = history_next_subframe(sub)) {
        HistoryFrameRecord c;
        History_Read(history, child, &c, sizeof c);
        c.frame = sub;
        history_put(history, child, &c, sizeof c);
        child = c.next_sibling;
    }
}

// Searches the record, its children and its siblings for the frame.
static int32_t find_with_siblings(SessionHistory *history, int32_t id, const DocumentFrame *frame)
{
    // find_bound does not look at the siblings of its starting record, so they are stepped through
    // here.
    for (int32_t at = id; at;) {
        if (int32_t found = find_bound(history, at, frame))
            return found;
        HistoryFrameRecord r;
        History_Read(history, at, &r, sizeof r);
        at = r.next_sibling;
    }
    return 0;
}

int History_UnbindFrame(SessionHistory *history, int32_t record, DocumentFrame *frame)
{
    int32_t id = find_with_siblings(history, record, frame);
    HistoryFrameRecord r;
    if (!History_Read(history, id, &r, sizeof r))
        return 0;
    // The document's passwords are kept here. R.first_child is still valid afterwards because
    // unshow leaves the links alone.
    unshow(history, id, &r, 0);
    // The frame's subframes must still be linked at this point. Each is looked for from the first
    // child record on, so their order need not match that of the records.
    for (DocumentFrame *sub = history_first_subframe(frame); sub && r.first_child;
         sub = history_next_subframe(sub))
        (void)History_UnbindFrame(history, r.first_child, sub);
    return 1;
}

// ---- Life cycle --------------------------------------------------------------------------------

int History_Init(SessionHistory *history, HistoryPolicy *policy, EngineContext *ctx,
                 BrowserWindow *window)
{
    std::memset(history, 0, sizeof *history);
    history->policy = policy;
    history->engine = ctx;
    history->window = window;
    if (!IdTree_Init(&history->pool))
        return 0;
    // Set before the first record is allocated, since reads and writes both start this many bytes
    // into a block.
    history->pool.header_size = HISTORY_BLOCK_HEADER;
    return 1;
}

void History_Term(SessionHistory *history)
{
    // Without a page table there is nothing to free, which covers a second call, as the pointer is
    // cleared below.
    if (!history->pool.pages.table)
        return;
    (void)History_CacheLookup(history, 2, nullptr);
    history->current = 0;
    // Entries go before the pages: their records own atoms, post bodies, snapshots and titles
    // outside the pool, and those can be reached through the blocks alone. The engine context and
    // window must still exist, as freeing an entry uses both.
    drop_all(history);
    HandleArray_FreeAll(&history->pool.pages);
    Heap_Free(history->pool.pages.table);
    history->pool.pages.table = nullptr;
}
