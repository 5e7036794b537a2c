// request_queue.cpp: the queue of requests and its cancellation by filter.
//
// Lists are IdTree nodes of the context's tree whose body is an i32 count;
// each request node is a child holding one EngineRequest. Holders are fixed
// heap blocks on a singly linked list (the first three live in the queue).
//
// Invariants:
//  1. A request is in one place: a pending or held node, a holder, or none.
//  2. Each list root's count equals its number of children.
//  3. A reserve slot is either 0 (in use) or a free request node that is
//     no list's child.
//  4. Done functions and releases never run on a locked node: the request
//     is copied out and the node cleared first, since both may allocate.
#include "engine/core/request_queue.h"

#include <cassert>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"
#include "engine/core/engine_context.h"
#include "engine/core/tree_nodes.h"

// Gives the tree id of a list's root node. Any value other than QUEUE_PENDING and QUEUE_HELD
// selects the spare list, so a wrong list number is not caught here. The id is 0 before a
// successful init and after RequestQueue_Term.
static int32_t list_root(const RequestQueue *queue, int list)
{
    return list == QUEUE_PENDING ? queue->pending : list == QUEUE_HELD ? queue->held : queue->spare;
}

// Makes a record read as free: every byte zero, then the kind set, so the result holds whatever
// value REQUEST_FREE has. It releases nothing, so a record that still owns something must have
// been copied out or ended first.
static void clear_record(EngineRequest *request)
{
    std::memset(request, 0, sizeof *request);
    request->kind = REQUEST_FREE;
}

// Builds the queue from five tree nodes: three list roots whose bodies are a count, and two
// reserve nodes each large enough for a whole request. Returns 1, or 0 when a node could not be
// made; the queue is then all zero, which RequestQueue_Term and RequestQueue_Count both accept.
int RequestQueue_Init(RequestQueue *queue, EngineContext *ctx)
{
    std::memset(queue, 0, sizeof *queue);
    queue->context = ctx;
    queue->tree = &ctx->tree;
    int32_t *made[5] = {&queue->pending, &queue->held, &queue->spare, &queue->reserve[0],
                         &queue->reserve[1]};
    for (int i = 0; i < 5; i++) {
        // Entries 0 to 2 are the list roots and 3 and 4 the reserve nodes, so the order of the
        // array above decides each node's size.
        int32_t size = i < 3 ? (int32_t)sizeof(int32_t) : (int32_t)sizeof(EngineRequest);
        *made[i] = IdTree_NewNode(queue->tree, size);
        if (!*made[i]) {
            // Only the nodes made before the failing one are freed: when entry 3 fails, entries 0,
            // 1 and 2 go, and the slot that holds 0 is not touched.
            for (int j = 0; j < i; j++)
                IdTree_FreeSubtree(queue->tree, *made[j]);
            std::memset(queue, 0, sizeof *queue);
            return 0;
        }
        // A reserve node must hold a free record from the start (invariant 3), the same state in
        // which RequestQueue_Remove puts nodes back there.
        if (i >= 3) {
            EngineRequest free_record;
            clear_record(&free_record);
            Node_Write(queue->tree, *made[i], &free_record, sizeof free_record);
        }
    }
    for (int i = 0; i < 3; i++) {
        clear_record(&queue->builtin[i].request);
        queue->builtin[i].next = i < 2 ? &queue->builtin[i + 1] : nullptr;
    }
    queue->first_holder = &queue->builtin[0];
    queue->last_holder = &queue->builtin[2];
    return 1;
}

// Tells by address whether a holder is one of the three inside the queue. Those must never reach
// Heap_Free; the other holders come from RequestQueue_TakeBuffer and are heap blocks.
static int is_builtin(const RequestQueue *queue, const RequestHolder *holder)
{
    return holder >= &queue->builtin[0] && holder <= &queue->builtin[2];
}

// Ends every request the queue still has and frees its nodes. A zero pending root means init
// failed or the queue was already taken down, and then nothing is done.
void RequestQueue_Term(RequestQueue *queue)
{
    if (!queue->pending)
        return;
    RequestQueue_FindListener(queue, QUEUE_WALK_END_ALL, nullptr, nullptr);
    RequestQueue_Purge(queue, QUEUE_WALK_END_ALL, QUEUE_PENDING);
    RequestQueue_Purge(queue, QUEUE_WALK_END_ALL, QUEUE_HELD);
    // The spare list has to be purged last. Ending a pending or held request moves its node to a
    // reserve slot or the spare list: with both slots full, four pending requests leave four more
    // spare nodes to free here.
    RequestQueue_Purge(queue, QUEUE_WALK_END_ALL, QUEUE_SPARE);
    // The purges above may have refilled the reserve slots, so these are freed after them. Reserve
    // nodes are no list's children, so freeing the roots would not reach them.
    for (int i = 0; i < 2; i++)
        if (queue->reserve[i])
            IdTree_FreeSubtree(queue->tree, queue->reserve[i]);
    IdTree_FreeSubtree(queue->tree, queue->pending);
    IdTree_FreeSubtree(queue->tree, queue->held);
    IdTree_FreeSubtree(queue->tree, queue->spare);
    queue->pending = queue->held = queue->spare = 0;
    queue->reserve[0] = queue->reserve[1] = 0;
    queue->first_holder = queue->last_holder = nullptr;
}

// Invariant 2: a list's count equals its number of children.
[[maybe_unused]] static int list_consistent(RequestQueue *queue, int list)
{
    int32_t children = 0;
    for (int32_t node = Node_FirstChild(queue->tree, list_root(queue, list)); node;
         node = Node_NextSibling(queue->tree, node))
        children++;
    return children == RequestQueue_Count(queue, list);
}

// Reads the count kept in the root's body instead of walking the children. A root of 0 gives 0, so
// a queue that is not set up looks empty.
int32_t RequestQueue_Count(const RequestQueue *queue, int list)
{
    int32_t root = list_root(queue, list);
    if (!root)
        return 0;
    int32_t count;
    Node_Read(queue->tree, root, &count, sizeof count);
    return count;
}

// Changes only the stored number; the caller links or unlinks the node itself. Between the two
// steps the count and the children differ, so list_consistent may be asserted only after both. The
// list's root must exist.
void RequestQueue_AddCount(RequestQueue *queue, int32_t delta, int list)
{
    NodeBody locked;
    int32_t *count = (int32_t *)NodeBody_Lock(queue->tree, list_root(queue, list), &locked);
    *count += delta;
    assert(*count >= 0);
    NodeBody_Unlock(&locked);
}

// Finds a node for one request and hands it over linked to no list. Without a reserve mode a spare
// node is reused first, and the tree allocates only when there is none. Returns 0 when no node
// could be had.
int32_t RequestQueue_AllocNode(RequestQueue *queue, int mode)
{
    int32_t node;
    // A reserve mode uses its one slot and nothing else: if that slot was already taken, the
    // result is 0 with no fallback to the spare list or to a new node. With both bits set, slot 0
    // is used. The slot is zeroed because the node is now in use.
    if (mode & (QUEUE_RESERVE_A | QUEUE_RESERVE_B)) {
        int slot = (mode & QUEUE_RESERVE_A) ? 0 : 1;
        node = queue->reserve[slot];
        queue->reserve[slot] = 0;
        return node;
    }
    node = Node_FirstChild(queue->tree, queue->spare);
    if (node) {
        IdTree_Unlink(queue->tree, node);
        RequestQueue_AddCount(queue, -1, QUEUE_SPARE);
        return node;
    }
    return IdTree_NewNode(queue->tree, (int32_t)sizeof(EngineRequest));
}

// Copies a request into a node and queues it. Free and cancelled requests are turned away before a
// node is taken, so a refusal uses up no reserve. Returns the node's id, or 0 with nothing queued.
int32_t RequestQueue_Put(RequestQueue *queue, const EngineRequest *request, int mode)
{
    if (request->kind == REQUEST_FREE || (request->flags & REQUEST_CANCELLED))
        return 0;
    int32_t node = RequestQueue_AllocNode(queue, mode);
    if (!node)
        return 0;
    Node_Write(queue->tree, node, request, sizeof *request);
    int list = QUEUE_PENDING;
    // Ordinary requests go to the end of the pending list even while the queue is on hold, since
    // Request_Take hands out nothing then.
    if (!(mode & QUEUE_URGENT)) {
        Node_Append(queue->tree, queue->pending, node);
    } else if (queue->hold_count > 0) {
        // An urgent request that arrives during a hold goes to the end of the held list, so held
        // requests keep their order of arrival. The flag records that there is something on that
        // list.
        Node_Append(queue->tree, queue->held, node);
        queue->flags |= QUEUE_HELD_REQUEST;
        list = QUEUE_HELD;
    } else {
        // An urgent request is taken next. Of two urgent ones put in succession, the later stands
        // first.
        Node_Prepend(queue->tree, queue->pending, node);
    }
    RequestQueue_AddCount(queue, 1, list);
    assert(list_consistent(queue, list));
    return node;
}

// Queues an ordinary request at the end of the pending list. Returns 0 when it was refused or no
// node could be had; the caller's record is left unchanged in both cases.
int Request_Post(EngineContext *ctx, const EngineRequest *request)
{
    if (!RequestQueue_Put(&ctx->requests, request, 0))
        return 0;
    // Inside an engine step no wake is asked for; a request posted from anywhere else has to wake
    // the engine.
    if (!(ctx->flags & CONTEXT_IN_ENGINE_STEP))
        Engine_Wake(ctx, nullptr);
    return 1;
}

// Supplies a holder whose record is free and puts it at the front of the holder list. A free one
// is reused before a new one is allocated, and allocated holders stay on the list until the
// end-all walk. The holder counts as free until the caller writes a request into it.
RequestHolder *RequestQueue_TakeBuffer(RequestQueue *queue)
{
    RequestHolder *previous = nullptr;
    RequestHolder *holder = RequestQueue_FindListener(queue, QUEUE_WALK_FIRST_FREE, nullptr, &previous);
    if (holder) {
        // With built-in holders 0 and 1 busy and 2 free, previous is holder 1: it becomes the last
        // holder, and the order changes from 0, 1, 2 to 2, 0, 1. A null previous means the free
        // holder is already first.
        if (previous) {   // unlink, then move to the front
            previous->next = holder->next;
            if (queue->last_holder == holder)
                queue->last_holder = previous;
            holder->next = queue->first_holder;
            queue->first_holder = holder;
        }
        return holder;
    }
    holder = (RequestHolder *)Heap_Alloc((int64_t)sizeof(RequestHolder));
    if (!holder)
        return nullptr;
    clear_record(&holder->request);
    holder->next = queue->first_holder;
    queue->first_holder = holder;
    // Only a list that was empty needs its end set, as the new holder goes in at the front.
    if (!queue->last_holder)
        queue->last_holder = holder;
    return holder;
}

// Moves the first pending request into a holder and returns the record there, or null when nothing
// is pending, the queue is on hold or no holder could be had. The holder stays in use until its
// record's kind is REQUEST_FREE again.
EngineRequest *Request_Take(EngineContext *ctx)
{
    RequestQueue *queue = &ctx->requests;
    if (RequestQueue_Count(queue, QUEUE_PENDING) < 1 || queue->hold_count > 0)
        return nullptr;
    // The holder is obtained before the list is touched, so when memory runs out the request stays
    // first on the pending list.
    RequestHolder *holder = RequestQueue_TakeBuffer(queue);
    if (!holder)
        return nullptr;
    int32_t node = Node_FirstChild(queue->tree, queue->pending);
    assert(node);
    Node_Read(queue->tree, node, &holder->request, sizeof holder->request);
    // The node's record is overwritten without being released, so from here the holder's copy is
    // the only one and whatever the request owns goes with it.
    RequestQueue_Remove(queue, node, QUEUE_PENDING);
    return &holder->request;
}

// Takes a node off its list without calling the done function or releasing anything the request
// owns; a caller that needs either must copy the record first. A spare node is freed, while a
// pending or held one is cleared and kept for reuse.
void RequestQueue_Remove(RequestQueue *queue, int32_t node, int list)
{
    IdTree_Unlink(queue->tree, node);
    if (list == QUEUE_SPARE) {
        IdTree_FreeSubtree(queue->tree, node);
    } else {
        EngineRequest free_record;
        clear_record(&free_record);
        Node_Write(queue->tree, node, &free_record, sizeof free_record);
        // The reserve slots are refilled before the spare list, so that a later put in a reserve
        // mode finds a node. With both slots full, 3 pending and 0 spare, removing one pending
        // request leaves 2 pending and 1 spare.
        if (!queue->reserve[0]) {
            queue->reserve[0] = node;
        } else if (!queue->reserve[1]) {
            queue->reserve[1] = node;
        } else {
            Node_Append(queue->tree, queue->spare, node);
            RequestQueue_AddCount(queue, 1, QUEUE_SPARE);
        }
    }
    RequestQueue_AddCount(queue, -1, list);
    assert(list_consistent(queue, list) && list_consistent(queue, QUEUE_SPARE));
}

// Ends the request of a node: copied out and the node made free first, so
// that the done function and the release may allocate.
static void end_node(RequestQueue *queue, int32_t node, int list)
{
    EngineRequest request;
    Node_Read(queue->tree, node, &request, sizeof request);
    // After this the copy alone carries what the request owns, and it is the copy that is reported
    // done and then cleared. The list no longer shows the request while the done function runs.
    RequestQueue_Remove(queue, node, list);
    Request_CallDone(&request);
    Request_Clear(&request, 0);
}

// Walks one list and ends its requests: all of them in QUEUE_WALK_END_ALL, otherwise only those
// already marked cancelled. Spare nodes carry no request, so they are freed only in the end-all
// mode and left alone in any other. The result is always 0.
int RequestQueue_Purge(RequestQueue *queue, int mode, int list)
{
    int32_t root = list_root(queue, list);
    int32_t node = Node_FirstChild(queue->tree, root);
    while (node) {
        // The sibling is read first because the removal below unlinks the node, after which it no
        // longer leads to the rest of the list.
        int32_t next = Node_NextSibling(queue->tree, node);
        if (list == QUEUE_SPARE) {
            if (mode == QUEUE_WALK_END_ALL)
                RequestQueue_Remove(queue, node, list);
        } else {
            EngineRequest request;
            Node_Read(queue->tree, node, &request, sizeof request);
            if (mode == QUEUE_WALK_END_ALL || (request.flags & REQUEST_CANCELLED))
                end_node(queue, node, list);
        }
        node = next;
    }
    return 0;
}

// One walk over the holders with three uses: finding a free one, cancelling by filter, or ending
// everything. Only the search for a free holder stops early, so the other two modes return null.
// The filter is read only in QUEUE_WALK_CANCEL and may be null otherwise.
RequestHolder *RequestQueue_FindListener(RequestQueue *queue, int mode, const RequestFilter *filter,
                                         RequestHolder **previous)
{
    RequestHolder *before = nullptr;
    RequestHolder *holder = queue->first_holder;
    while (holder) {
        // The link is read before the holder is handled, since the end-all mode may free the block
        // that contains it.
        RequestHolder *next = holder->next;
        EngineRequest *request = &holder->request;
        if (mode == QUEUE_WALK_FIRST_FREE) {
            // Leaving the loop here keeps holder on the free one and before on its predecessor,
            // which RequestQueue_TakeBuffer needs to unlink it.
            if (request->kind == REQUEST_FREE)
                break;
        } else if (mode == QUEUE_WALK_CANCEL) {
            if (request->kind != REQUEST_FREE && Request_MatchFilter(request, filter)) {
                Request_CallDone(request);
                // A request in a holder is only marked. The record is not cleared, so its kind
                // keeps the holder from being reused while the code that took the request may
                // still be reading it.
                request->flags |= REQUEST_CANCELLED;
            }
        } else if (mode == QUEUE_WALK_END_ALL) {
            if (request->kind != REQUEST_FREE) {
                Request_CallDone(request);
                Request_Clear(request, 0);
            }
            if (!is_builtin(queue, holder))
                Heap_Free(holder);
        }
        before = holder;
        holder = next;
    }
    // The allocated holders are gone now, and reuse may have reordered the built-in ones, so the
    // chain is made again as 0, 1, 2. The predecessor is forgotten because it may point to a freed
    // block.
    if (mode == QUEUE_WALK_END_ALL) {
        for (int i = 0; i < 3; i++)
            queue->builtin[i].next = i < 2 ? &queue->builtin[i + 1] : nullptr;
        queue->first_holder = &queue->builtin[0];
        queue->last_holder = &queue->builtin[2];
        before = nullptr;
    }
    if (previous)
        *previous = holder ? before : nullptr;
    return holder;
}

// Cancels the requests that match the filter, first on the pending list and then in the holders;
// the held list is not walked. Pending requests are marked and reported in one pass and removed in
// a second. The result is that of a cancel walk over the holders, which is null.
RequestHolder *Request_Notify(RequestQueue *queue, const RequestFilter *filter)
{
    // A cancellation made during a hold leaves this mark on the queue.
    if (queue->hold_count > 0)
        queue->flags |= QUEUE_CANCEL_WHILE_HELD;
    int cancelled = 0;
    int32_t node = Node_FirstChild(queue->tree, queue->pending);
    while (node) {
        int32_t next = Node_NextSibling(queue->tree, node);
        NodeBody locked;
        EngineRequest *in_node = (EngineRequest *)NodeBody_Lock(queue->tree, node, &locked);
        // A request that is already cancelled is passed over, so this walk does not report it
        // again. Matching runs on the record inside the locked node, because the rule for history
        // loads may edit the frame list.
        int match = !(in_node->flags & REQUEST_CANCELLED) && Request_MatchFilter(in_node, filter);
        EngineRequest copy;
        if (match) {
            // The copy is taken before the mark is set, so the done function gets the record
            // without the cancelled flag. It is called only after the unlock (invariant 4).
            copy = *in_node;
            in_node->flags |= REQUEST_CANCELLED;
        }
        NodeBody_Unlock(&locked);
        if (match) {
            Request_CallDone(&copy);
            cancelled = 1;
        }
        node = next;
    }
    // The purge needs no filter: it finds the requests by the mark set above.
    if (cancelled)
        RequestQueue_Purge(queue, QUEUE_WALK_CANCEL, QUEUE_PENDING);
    return RequestQueue_FindListener(queue, QUEUE_WALK_CANCEL, filter, nullptr);
}

// Returns the node of the first pending request that matches, or 0. Held requests and requests
// already taken into a holder are not looked at, and a cancelled one still on the pending list
// does count.
int32_t Request_HasListener(RequestQueue *queue, const RequestFilter *filter)
{
    for (int32_t node = Node_FirstChild(queue->tree, queue->pending); node;
         node = Node_NextSibling(queue->tree, node)) {
        NodeBody locked;
        EngineRequest *request = (EngineRequest *)NodeBody_Lock(queue->tree, node, &locked);
        int match = Request_MatchFilter(request, filter);
        NodeBody_Unlock(&locked);
        if (match)
            return node;
    }
    return 0;
}

// ---- Matching --------------------------------------------------------------

static BrowserWindow *window_of(const DocumentFrame *frame) { return frame ? frame->window : nullptr; }

// The frame a request of its kind names (the frame that asked or is
// concerned), or null: kinds 0 and 11 to 13 have their own rules below.
static DocumentFrame *frame_of(const EngineRequest *r)
{
    // The union-like arguments are read by the request's kind, so a new kind that names a frame
    // needs its case here and in the rules below that should see it. Without one it counts as
    // having no frame.
    switch (r->kind) {
    case REQUEST_LOAD: return Request_LoadArgs(r)->frame;
    case REQUEST_LOAD_DECISION: return Request_DecisionArgs(r)->frame;
    case REQUEST_SCRIPT_PERMISSION: return Request_PermissionArgs(r)->frame;
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        return Request_ScriptDialogArgs(r)->frame;
    case REQUEST_SCRIPT_HTTP: return Request_ScriptHttpArgs(r)->frame;
    case REQUEST_OPEN_WINDOW: return Request_OpenWindowArgs(r)->frame;
    case REQUEST_CLOSE_WINDOW: return Request_CloseWindowArgs(r)->frame;
    case REQUEST_PLUGIN_START: return Request_PluginStartArgs(r)->frame;
    case REQUEST_REDISPLAY: return Request_RedisplayArgs(r)->frame;
    case REQUEST_FRAME_REPORT: return Request_FrameReportArgs(r)->frame;
    case REQUEST_FRAME_STATE: case REQUEST_FOCUS_STATE: return Request_FrameStateArgs(r)->frame;
    case REQUEST_LOAD_ERROR: return Request_LoadErrorArgs(r)->frame;
    case REQUEST_ERROR: return Request_ErrorArgs(r)->frame;
    case REQUEST_INPUT_FORMAT_ERROR: return Request_InputFormatArgs(r)->frame;
    case REQUEST_SYNC_LOAD: return Request_SyncLoadArgs(r)->frame;
    case REQUEST_VIEWER_NOTICE: return Request_ViewerArgs(r)->frame;
    default: return nullptr;
    }
}

// The window a request of its kind names itself, or null.
static BrowserWindow *window_named(const EngineRequest *r)
{
    // Some kinds name both a window and a frame; only the window stored in the request is given
    // here, never one derived from the frame.
    switch (r->kind) {
    case REQUEST_HISTORY_LOAD: return Request_HistoryArgs(r)->window;
    case REQUEST_WINDOW_CLOSABLE: case REQUEST_WINDOW_STATE: case REQUEST_WINDOW_STEP:
        return Request_WindowArgs(r)->window;
    case REQUEST_FRAME_STATE: case REQUEST_FOCUS_STATE: return Request_FrameStateArgs(r)->window;
    case REQUEST_FRAME_REPORT: return Request_FrameReportArgs(r)->window;
    case REQUEST_CLOSE_WINDOW: return Request_CloseWindowArgs(r)->window;
    case REQUEST_LOAD_ERROR: return Request_LoadErrorArgs(r)->window;
    case REQUEST_ERROR: return Request_ErrorArgs(r)->window;
    default: return nullptr;
    }
}

// The object rule of filter kinds 1 and 7: 1 when the request names the
// object as its frame.
static int names_object(const EngineRequest *r, const void *object)
{
    switch (r->kind) {
    case REQUEST_LOAD:
        // A load matches both as the load into the frame and as the load the frame asked for.
        return Request_LoadArgs(r)->frame == object || Request_LoadArgs(r)->source == object;
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        // A script dialog that names no frame matches any object, so cancelling for one frame also
        // cancels such dialogs.
        return frame_of(r) == object || !frame_of(r);
    case REQUEST_LOAD_DECISION: case REQUEST_SCRIPT_PERMISSION: case REQUEST_SYNC_LOAD:
    case REQUEST_OPEN_WINDOW: case REQUEST_VIEWER_NOTICE: case REQUEST_REDISPLAY:
    case REQUEST_SCRIPT_HTTP: case REQUEST_PLUGIN_START: case REQUEST_FRAME_REPORT:
    case REQUEST_CLOSE_WINDOW: case REQUEST_FRAME_STATE: case REQUEST_FOCUS_STATE:
    case REQUEST_INPUT_FORMAT_ERROR: case REQUEST_LOAD_ERROR: case REQUEST_ERROR:
        return frame_of(r) == object;
    default:
        return 0;
    }
}

// Whether a mode of filter kind 7 lets an object match count.
static int mode_counts(int32_t kind, intptr_t mode)
{
    // With mode 1, load decisions and re-displays count but loads and error reports do not. With
    // mode 2 a re-display no longer counts either, while a load decision still does. Kinds not
    // listed count in every mode.
    switch (kind) {
    case REQUEST_LOAD: case REQUEST_FRAME_REPORT: case REQUEST_FRAME_STATE:
    case REQUEST_FOCUS_STATE: case REQUEST_LOAD_ERROR: case REQUEST_ERROR:
        return mode == 0;
    case REQUEST_LOAD_DECISION:
        return mode >= 0;
    case REQUEST_REDISPLAY:
        return mode != 2 && mode >= 0;
    default:
        return 1;
    }
}

// Kind 2 names its frames in a list. Under filter kind 7 with mode 0 the
// frame is taken off the list (its load reference dropped) and the request
// itself does not match.
static int history_names_frame(EngineRequest *r, const void *object, int remove)
{
    RequestHistoryArgs *h = Request_HistoryArgs(r);
    int found = 0;
    for (int32_t i = 0; h->frames && i < h->frame_count; i++) {
        // A null object matches no entry, because entries taken off earlier have a null frame and
        // would otherwise be found.
        if (h->frames[i].frame != object || !object)
            continue;
        found = 1;
        if (remove) {
            Request_DropLoadRef(h->window ? h->window->context : nullptr, &h->frames[i].load_ref);
            // The entry stays in the array with a null frame, so the count and the other positions
            // hold. For frames A, B, A and object A, entries 0 and 2 are emptied and the result is
            // 0; without remove the result would be 1.
            h->frames[i].frame = nullptr;
        }
    }
    return remove ? 0 : found;
}

// The window rule of filter kinds 2 and 8.
static int in_window(const EngineRequest *r, const BrowserWindow *w)
{
    switch (r->kind) {
    case REQUEST_LOAD: {
        const RequestLoadArgs *l = Request_LoadArgs(r);
        // The target frame decides the window; the frame that asked is used only when there is no
        // target.
        return window_of(l->frame ? l->frame : l->source) == w;
    }
    case REQUEST_LOAD_DECISION: case REQUEST_SCRIPT_PERMISSION: case REQUEST_OPEN_WINDOW:
    case REQUEST_REDISPLAY: case REQUEST_SYNC_LOAD: case REQUEST_VIEWER_NOTICE:
    case REQUEST_SCRIPT_HTTP: case REQUEST_PLUGIN_START: case REQUEST_INPUT_FORMAT_ERROR:
        return window_of(frame_of(r)) == w;
    case REQUEST_HISTORY_LOAD: case REQUEST_WINDOW_CLOSABLE: case REQUEST_FRAME_STATE:
    case REQUEST_WINDOW_STATE: case REQUEST_FOCUS_STATE: case REQUEST_WINDOW_STEP:
    case REQUEST_FRAME_REPORT: case REQUEST_LOAD_ERROR: case REQUEST_ERROR:
        return window_named(r) == w;
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        // As in names_object, a dialog without a frame belongs to every window.
        return !frame_of(r) || window_of(frame_of(r)) == w;
    case REQUEST_CLOSE_WINDOW:
        // Either link is enough: the window stored in the request or the window of its frame.
        return window_named(r) == w || window_of(frame_of(r)) == w;
    default:
        return 0;
    }
}

// The rule of filter kind 3: requests of a frame that stopped. Loads count
// only when their page started them (load flag 0x40000).
static int of_stopped_frame(const EngineRequest *r, const void *frame)
{
    switch (r->kind) {
    case REQUEST_LOAD:
        return (Request_LoadArgs(r)->request.flags & 0x40000) && names_object(r, frame);
    case REQUEST_LOAD_DECISION:
        return (Request_DecisionArgs(r)->request.flags & 0x40000) && frame_of(r) == frame;
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        return names_object(r, frame);
    case REQUEST_SCRIPT_HTTP:
        return frame_of(r) == frame;
    case REQUEST_OPEN_WINDOW:
        // Opening and closing windows count only in their script modes; the same requests made in
        // another mode outlive the frame's stop.
        return Request_OpenWindowArgs(r)->mode == OPEN_MODE_SCRIPT && frame_of(r) == frame;
    case REQUEST_CLOSE_WINDOW:
        return Request_CloseWindowArgs(r)->mode == CLOSE_MODE_SCRIPT && frame_of(r) == frame;
    case REQUEST_LOAD_ERROR:
        return (Request_LoadErrorArgs(r)->load_flags & 0x40000) && frame_of(r) == frame;
    default:
        return 0;
    }
}

// The network job a request of kinds 4 to 7 waits for.
static const HttpJob *job_of(const EngineRequest *r)
{
    switch (r->kind) {
    case REQUEST_AUTO_POST: case REQUEST_RESEND_POST: return Request_PostArgs(r)->job;
    case REQUEST_REDIRECT_CONFIRM: return Request_RedirectArgs(r)->job;
    case REQUEST_AUTHENTICATION: return Request_AuthArgs(r)->job;
    default: return nullptr;
    }
}

// The TLS connection a request of kinds 8 and 9 waits for.
static const SslConnection *connection_of(const EngineRequest *r)
{
    if (r->kind == REQUEST_SERVER_CERT)
        return Request_ServerCertArgs(r)->connection;
    if (r->kind == REQUEST_CLIENT_CERT)
        return Request_ClientCertArgs(r)->connection;
    return nullptr;
}

// Applies the filter's rule; what object, extra and extra2 mean depends on the filter's kind. An
// unknown filter kind matches nothing. The request is not const because the unload rule may take
// frames off a history load.
static int filter_rule(EngineRequest *r, const RequestFilter *f)
{
    const void *object = f->object;
    switch (f->kind) {
    case FILTER_ALL:
        return 1;
    case FILTER_OBJECT:
        if (r->kind == REQUEST_HISTORY_LOAD)
            return history_names_frame(r, object, 0);
        return names_object(r, object);
    case FILTER_FRAME_UNLOADED:
        if (r->kind == REQUEST_HISTORY_LOAD)
            return f->extra == 0 ? history_names_frame(r, object, 1) : 0;
        return names_object(r, object) && mode_counts(r->kind, f->extra);
    case FILTER_WINDOW: case FILTER_WINDOW_GONE:
        return in_window(r, (const BrowserWindow *)object);
    case FILTER_FRAME_STOPPED:
        return of_stopped_frame(r, object);
    case FILTER_JOB:
        // The kind is tested first because job_of gives null for other kinds, which would equal a
        // null object. The connection rule below does the same.
        return r->kind >= REQUEST_AUTO_POST && r->kind <= REQUEST_AUTHENTICATION && job_of(r) == object;
    case FILTER_CONNECTION:
        return (r->kind == REQUEST_SERVER_CERT || r->kind == REQUEST_CLIENT_CERT) && connection_of(r) == object;
    case FILTER_FUNCTION:
        // Here extra carries the caller's function and object its argument; a filter without a
        // function matches nothing.
        return f->extra && ((RequestFilterFn)f->extra)(r, f->object) != 0;
    case FILTER_LOAD_ID:
        // The object is the window, extra an optional frame (0 accepts any frame of that window)
        // and extra2 the load's number. The window is taken from the target frame alone, not from
        // the frame that asked.
        return r->kind == REQUEST_LOAD && window_of(Request_LoadArgs(r)->frame) == object &&
               (f->extra == 0 || (intptr_t)Request_LoadArgs(r)->frame == f->extra) &&
               Request_LoadArgs(r)->load_id == f->extra2;
    case FILTER_TRANSFER:
        // The object is no pointer here but the transfer's number carried in the pointer field.
        return r->kind >= REQUEST_EXTERNAL_START && r->kind <= REQUEST_EXTERNAL_PROGRESS &&
               Request_ExternalArgs(r)->transfer == (intptr_t)object;
    case FILTER_DECISION:
        return r->kind == REQUEST_LOAD_DECISION && Request_DecisionArgs(r)->frame == object &&
               (intptr_t)Request_DecisionArgs(r)->resource == f->extra;
    default:
        return 0;
    }
}

// Answers 1 or 0 for one request. A free record never matches, not even under FILTER_ALL, so
// cleared nodes and holders are passed over.
int Request_MatchFilter(EngineRequest *request, const RequestFilter *filter)
{
    if (request->kind == REQUEST_FREE)
        return 0;
    if (filter_rule(request, filter))
        return 1;
    // The common rules come first. A request of an own kind can only add a match through its own
    // function, never veto one already found, and the function is looked up only when one of the
    // two flags is set.
    if (Request_IsOwnKind(request->kind) && (request->flags & (REQUEST_OWN_FUNCTIONS | REQUEST_OWNS_BLOCK)) &&
        Request_OwnArgs(request)->match)
        return Request_OwnArgs(request)->match(request, filter) != 0;
    return 0;
}
