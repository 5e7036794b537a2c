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

static int32_t list_root(const RequestQueue *queue, int list)
{
    return list == QUEUE_PENDING ? queue->pending : list == QUEUE_HELD ? queue->held : queue->spare;
}

static void clear_record(EngineRequest *request)
{
    std::memset(request, 0, sizeof *request);
    request->kind = REQUEST_FREE;
}

int RequestQueue_Init(RequestQueue *queue, EngineContext *ctx)
{
    std::memset(queue, 0, sizeof *queue);
    queue->context = ctx;
    queue->tree = &ctx->tree;
    int32_t *made[5] = {&queue->pending, &queue->held, &queue->spare, &queue->reserve[0],
                         &queue->reserve[1]};
    for (int i = 0; i < 5; i++) {
        int32_t size = i < 3 ? (int32_t)sizeof(int32_t) : (int32_t)sizeof(EngineRequest);
        *made[i] = IdTree_NewNode(queue->tree, size);
        if (!*made[i]) {
            for (int j = 0; j < i; j++)
                IdTree_FreeSubtree(queue->tree, *made[j]);
            std::memset(queue, 0, sizeof *queue);
            return 0;
        }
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

static int is_builtin(const RequestQueue *queue, const RequestHolder *holder)
{
    return holder >= &queue->builtin[0] && holder <= &queue->builtin[2];
}

void RequestQueue_Term(RequestQueue *queue)
{
    if (!queue->pending)
        return;
    RequestQueue_FindListener(queue, QUEUE_WALK_END_ALL, nullptr, nullptr);
    RequestQueue_Purge(queue, QUEUE_WALK_END_ALL, QUEUE_PENDING);
    RequestQueue_Purge(queue, QUEUE_WALK_END_ALL, QUEUE_HELD);
    RequestQueue_Purge(queue, QUEUE_WALK_END_ALL, QUEUE_SPARE);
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

int32_t RequestQueue_Count(const RequestQueue *queue, int list)
{
    int32_t root = list_root(queue, list);
    if (!root)
        return 0;
    int32_t count;
    Node_Read(queue->tree, root, &count, sizeof count);
    return count;
}

void RequestQueue_AddCount(RequestQueue *queue, int32_t delta, int list)
{
    NodeBody locked;
    int32_t *count = (int32_t *)NodeBody_Lock(queue->tree, list_root(queue, list), &locked);
    *count += delta;
    assert(*count >= 0);
    NodeBody_Unlock(&locked);
}

int32_t RequestQueue_AllocNode(RequestQueue *queue, int mode)
{
    int32_t node;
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

int32_t RequestQueue_Put(RequestQueue *queue, const EngineRequest *request, int mode)
{
    if (request->kind == REQUEST_FREE || (request->flags & REQUEST_CANCELLED))
        return 0;
    int32_t node = RequestQueue_AllocNode(queue, mode);
    if (!node)
        return 0;
    Node_Write(queue->tree, node, request, sizeof *request);
    int list = QUEUE_PENDING;
    if (!(mode & QUEUE_URGENT)) {
        Node_Append(queue->tree, queue->pending, node);
    } else if (queue->hold_count > 0) {
        Node_Append(queue->tree, queue->held, node);
        queue->flags |= QUEUE_HELD_REQUEST;
        list = QUEUE_HELD;
    } else {
        Node_Prepend(queue->tree, queue->pending, node);
    }
    RequestQueue_AddCount(queue, 1, list);
    assert(list_consistent(queue, list));
    return node;
}

int Request_Post(EngineContext *ctx, const EngineRequest *request)
{
    if (!RequestQueue_Put(&ctx->requests, request, 0))
        return 0;
    if (!(ctx->flags & CONTEXT_IN_ENGINE_STEP))
        Engine_Wake(ctx, nullptr);
    return 1;
}

RequestHolder *RequestQueue_TakeBuffer(RequestQueue *queue)
{
    RequestHolder *previous = nullptr;
    RequestHolder *holder = RequestQueue_FindListener(queue, QUEUE_WALK_FIRST_FREE, nullptr, &previous);
    if (holder) {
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
    if (!queue->last_holder)
        queue->last_holder = holder;
    return holder;
}

EngineRequest *Request_Take(EngineContext *ctx)
{
    RequestQueue *queue = &ctx->requests;
    if (RequestQueue_Count(queue, QUEUE_PENDING) < 1 || queue->hold_count > 0)
        return nullptr;
    RequestHolder *holder = RequestQueue_TakeBuffer(queue);
    if (!holder)
        return nullptr;
    int32_t node = Node_FirstChild(queue->tree, queue->pending);
    assert(node);
    Node_Read(queue->tree, node, &holder->request, sizeof holder->request);
    RequestQueue_Remove(queue, node, QUEUE_PENDING);
    return &holder->request;
}

void RequestQueue_Remove(RequestQueue *queue, int32_t node, int list)
{
    IdTree_Unlink(queue->tree, node);
    if (list == QUEUE_SPARE) {
        IdTree_FreeSubtree(queue->tree, node);
    } else {
        EngineRequest free_record;
        clear_record(&free_record);
        Node_Write(queue->tree, node, &free_record, sizeof free_record);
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
    RequestQueue_Remove(queue, node, list);
    Request_CallDone(&request);
    Request_Clear(&request, 0);
}

int RequestQueue_Purge(RequestQueue *queue, int mode, int list)
{
    int32_t root = list_root(queue, list);
    int32_t node = Node_FirstChild(queue->tree, root);
    while (node) {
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

RequestHolder *RequestQueue_FindListener(RequestQueue *queue, int mode, const RequestFilter *filter,
                                         RequestHolder **previous)
{
    RequestHolder *before = nullptr;
    RequestHolder *holder = queue->first_holder;
    while (holder) {
        RequestHolder *next = holder->next;
        EngineRequest *request = &holder->request;
        if (mode == QUEUE_WALK_FIRST_FREE) {
            if (request->kind == REQUEST_FREE)
                break;
        } else if (mode == QUEUE_WALK_CANCEL) {
            if (request->kind != REQUEST_FREE && Request_MatchFilter(request, filter)) {
                Request_CallDone(request);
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

RequestHolder *Request_Notify(RequestQueue *queue, const RequestFilter *filter)
{
    if (queue->hold_count > 0)
        queue->flags |= QUEUE_CANCEL_WHILE_HELD;
    int cancelled = 0;
    int32_t node = Node_FirstChild(queue->tree, queue->pending);
    while (node) {
        int32_t next = Node_NextSibling(queue->tree, node);
        NodeBody locked;
        EngineRequest *in_node = (EngineRequest *)NodeBody_Lock(queue->tree, node, &locked);
        int match = !(in_node->flags & REQUEST_CANCELLED) && Request_MatchFilter(in_node, filter);
        EngineRequest copy;
        if (match) {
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
    if (cancelled)
        RequestQueue_Purge(queue, QUEUE_WALK_CANCEL, QUEUE_PENDING);
    return RequestQueue_FindListener(queue, QUEUE_WALK_CANCEL, filter, nullptr);
}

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

static BrowserWindow *window_of(intptr_t frame)
{
    return frame ? ((DocumentFrame *)frame)->window : nullptr;
}

// The object rule of filter kinds 1 and 7: 1 when the request names the
// object in its frame argument (where each kind keeps its frame).
static int names_object(const EngineRequest *r, intptr_t object)
{
    const intptr_t *a = r->arg;
    switch (r->kind) {
    case REQUEST_LOAD: return a[0] == object || a[1] == object;
    case REQUEST_LOAD_DECISION: case REQUEST_SCRIPT_PERMISSION: case REQUEST_SYNC_LOAD:
    case REQUEST_OPEN_WINDOW: case REQUEST_VIEWER_NOTICE: case REQUEST_REDISPLAY:
    case REQUEST_SCRIPT_HTTP: case REQUEST_PLUGIN_START: case REQUEST_FRAME_REPORT:
        return a[0] == object;
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        return a[1] == object || a[1] == 0;
    case REQUEST_CLOSE_WINDOW: case REQUEST_FRAME_STATE: case REQUEST_FOCUS_STATE:
    case REQUEST_INPUT_FORMAT_ERROR:
        return a[1] == object;
    case REQUEST_LOAD_ERROR: case REQUEST_ERROR:
        return a[3] == object;
    default:
        return 0;
    }
}

// Whether a mode of filter kind 7 lets an object match count.
static int mode_counts(int32_t kind, intptr_t mode)
{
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
static int history_names_frame(EngineRequest *r, intptr_t object, int remove)
{
    HistoryLoadFrame *frames = (HistoryLoadFrame *)r->arg[HISTORY_ARG_FRAME_LIST];
    int32_t count = (int32_t)r->arg[HISTORY_ARG_FRAME_COUNT];
    int found = 0;
    for (int32_t i = 0; frames && i < count; i++) {
        if ((intptr_t)frames[i].frame != object || !object)
            continue;
        found = 1;
        if (remove) {
            BrowserWindow *window = (BrowserWindow *)r->arg[HISTORY_ARG_WINDOW];
            Request_DropLoadRef(window ? window->context : nullptr, &frames[i].load_ref);
            frames[i].frame = nullptr;
        }
    }
    return remove ? 0 : found;
}

// The window rule of filter kinds 2 and 8.
static int in_window(const EngineRequest *r, intptr_t window)
{
    const intptr_t *a = r->arg;
    BrowserWindow *w = (BrowserWindow *)window;
    switch (r->kind) {
    case REQUEST_LOAD: return window_of(a[0] ? a[0] : a[1]) == w;
    case REQUEST_LOAD_DECISION: case REQUEST_SCRIPT_PERMISSION: case REQUEST_OPEN_WINDOW:
    case REQUEST_REDISPLAY: case REQUEST_SYNC_LOAD: case REQUEST_VIEWER_NOTICE:
    case REQUEST_SCRIPT_HTTP: case REQUEST_PLUGIN_START:
        return window_of(a[0]) == w;
    case REQUEST_HISTORY_LOAD: case REQUEST_WINDOW_CLOSABLE: case REQUEST_FRAME_STATE:
    case REQUEST_WINDOW_STATE: case REQUEST_FOCUS_STATE: case REQUEST_WINDOW_STEP:
        return a[0] == window;
    case REQUEST_FRAME_REPORT:   // {frame, window, URL}
        return a[1] == window;
    case REQUEST_INPUT_FORMAT_ERROR:   // {0, frame, ...}
        return window_of(a[1]) == w;
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        return a[1] == 0 || window_of(a[1]) == w;
    case REQUEST_CLOSE_WINDOW:
        return a[0] == window || window_of(a[1]) == w;
    case REQUEST_LOAD_ERROR: case REQUEST_ERROR:
        return a[2] == window;
    default:
        return 0;
    }
}

// The load flags of the LoadRequest a request embeds at slot at. The slot
// numbers of a flags word inside it hold on a 32-bit machine only: read the
// record's own field.
static uint32_t embedded_flags(const intptr_t *a, int at)
{
    LoadRequest request;
    std::memcpy(&request, &a[at], sizeof request);
    return request.flags;
}

// The rule of filter kind 3: requests of a frame that stopped.
static int of_stopped_frame(const EngineRequest *r, intptr_t frame)
{
    const intptr_t *a = r->arg;
    switch (r->kind) {
    case REQUEST_LOAD:
        return (embedded_flags(a, LOAD_ARG_REQUEST_AT) & 0x40000) && (a[0] == frame || a[1] == frame);
    case REQUEST_LOAD_DECISION:
        return (embedded_flags(a, DECISION_ARG_REQUEST_AT) & 0x40000) && a[0] == frame;
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        return a[1] == frame || a[1] == 0;
    case REQUEST_SCRIPT_HTTP:
        return a[SCRIPT_HTTP_ARG_FRAME] == frame;
    case REQUEST_OPEN_WINDOW:
        return a[OPEN_ARG_MODE] == 8 && a[0] == frame;
    case REQUEST_CLOSE_WINDOW:
        return a[CLOSE_ARG_MODE] == 2 && a[CLOSE_ARG_FRAME] == frame;
    case REQUEST_LOAD_ERROR:
        return (a[LOAD_ERROR_ARG_LOAD_FLAGS] & 0x40000) && a[LOAD_ERROR_ARG_FRAME] == frame;
    default:
        return 0;
    }
}

static int filter_rule(EngineRequest *r, const RequestFilter *f)
{
    intptr_t object = (intptr_t)f->object;
    const intptr_t *a = r->arg;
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
        return in_window(r, object);
    case FILTER_FRAME_STOPPED:
        return of_stopped_frame(r, object);
    case FILTER_JOB:
        return r->kind >= REQUEST_AUTO_POST && r->kind <= REQUEST_AUTHENTICATION && a[0] == object;
    case FILTER_CONNECTION:
        return (r->kind == REQUEST_SERVER_CERT || r->kind == REQUEST_CLIENT_CERT) && a[0] == object;
    case FILTER_FUNCTION:
        return f->extra && ((RequestFilterFn)f->extra)(r, f->object) != 0;
    case FILTER_LOAD_ID:
        return r->kind == REQUEST_LOAD && window_of(a[0]) == (BrowserWindow *)object &&
               (f->extra == 0 || a[0] == f->extra) && a[LOAD_ARG_LOAD_ID] == f->extra2;
    case FILTER_TRANSFER:
        return r->kind >= REQUEST_EXTERNAL_START && r->kind <= REQUEST_EXTERNAL_PROGRESS &&
               a[0] == object;
    case FILTER_DECISION:
        return r->kind == REQUEST_LOAD_DECISION && a[0] == object &&
               a[DECISION_ARG_RESOURCE] == f->extra;
    default:
        return 0;
    }
}

int Request_MatchFilter(EngineRequest *request, const RequestFilter *filter)
{
    if (request->kind == REQUEST_FREE)
        return 0;
    if (filter_rule(request, filter))
        return 1;
    if ((request->flags & (REQUEST_OWN_FUNCTIONS | REQUEST_OWNS_BLOCK)) && request->arg[OWN_ARG_MATCH])
        return ((RequestMatchFn)request->arg[OWN_ARG_MATCH])(request, filter) != 0;
    return 0;
}
