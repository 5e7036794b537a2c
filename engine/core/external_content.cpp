// external_content.cpp: groups and transfers of content handed to the user
// interface (see external_content.h for the states).
//
// Records are copied in and out of their nodes whole: any allocation (a
// posted request, a visit) may move the tree's pages. A transfer is freed
// only by the poll, so an id handed to a callback stays valid for its call.
//
// Divisions: records; groups; starting a transfer; stepping; closing.
#include "engine/core/external_content.h"

#include <cstring>

#include "engine/base/dates.h"
#include "engine/base/id_tree.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"
#include "engine/core/tree_nodes.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"

enum : int32_t { NO_DEADLINE = 0x7fffffff };

// ---- Records -----------------------------------------------------------------------

static ExternalGroup read_group(ExternalContentList *list, int32_t id)
{
    ExternalGroup group;
    Node_Read(list->tree, id, &group, (int32_t)sizeof group);
    return group;
}

static ExternalTransfer read_transfer(ExternalContentList *list, int32_t id)
{
    ExternalTransfer transfer;
    Node_Read(list->tree, id, &transfer, (int32_t)sizeof transfer);
    return transfer;
}

static void write_transfer(ExternalContentList *list, int32_t id, const ExternalTransfer &transfer)
{
    Node_Write(list->tree, id, &transfer, (int32_t)sizeof transfer);
}

// The group of a transfer that is still a node of the list, or 0. Ids come
// from the user interface, so they are looked up rather than trusted.
static int32_t group_of(ExternalContentList *list, int32_t transfer)
{
    if (!list->root || transfer <= 0)
        return 0;
    for (int32_t g = Node_FirstChild(list->tree, list->root); g; g = Node_NextSibling(list->tree, g))
        for (int32_t t = Node_FirstChild(list->tree, g); t; t = Node_NextSibling(list->tree, t))
            if (t == transfer)
                return g;
    return 0;
}

// ---- Groups --------------------------------------------------------------------------

int32_t ExternalContent_AddGroup(ExternalContentList *list, int32_t content_type, const char *pattern,
                                 ExternalTransferFn start, ExternalTransferFn end, ExternalCloseFn close)
{
    if (!list->root)
        return 0;
    ExternalGroup group = {EXTERNAL_GROUP_RECORD_SIZE, content_type, nullptr, start, end, close,
                           list->context};
    int32_t length = pattern ? Str_Length(pattern) : 0;
    if (length > 0 && !(group.pattern = HStr_Create(pattern, length)))
        return 0;
    int32_t id = IdTree_NewNode(list->tree, (int32_t)sizeof group);
    if (!id) {
        if (group.pattern)
            Heap_FreeHandleAndBlock(group.pattern);
        return 0;
    }
    Node_Write(list->tree, id, &group, (int32_t)sizeof group);
    Node_Append(list->tree, list->root, id);
    return id;
}

// Posts a request of kind 19 or 20 about the transfer: 0, or -6 when it
// could not be posted.
static int post_transfer_request(ExternalContentList *list, int32_t kind, int32_t transfer)
{
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    Request_ExternalArgs(&r)->transfer = transfer;
    if (Request_Post(list->context, &r))
        return ST_OK;
    Request_Clear(&r, 0);
    return ST_NO_MEMORY;
}

static int post_arrived(int32_t, ExternalContentList *list, int32_t transfer)
{
    return post_transfer_request(list, REQUEST_EXTERNAL_START, transfer);
}

static int post_complete(int32_t, ExternalContentList *list, int32_t transfer)
{
    return post_transfer_request(list, REQUEST_EXTERNAL_END, transfer);
}

static void close_nothing(int32_t, ExternalContentList *) {}

int ContentRegistry_AddExternal(ExternalContentList *list, int32_t content_type, const char *pattern,
                                int32_t, EngineContext *engine)
{
    if (!ExternalContent_AddGroup(list, content_type, pattern, post_arrived, post_complete, close_nothing))
        return 0;
    if (content_type < 0)   // no type to bind: the group takes loads by their host
        return 1;
    ContentHandlerRegistry *registry = &engine->registries.content;
    ContentHandlerRecord templ;
    std::memset(&templ, 0, sizeof templ);
    templ.kind = CONTENT_HANDLER_EXTERNAL;
    int32_t handler = ContentRegistry_FindHandler(registry, &templ);
    if (!handler)
        handler = ContentRegistry_NewHandler(registry, CONTENT_HANDLER_EXTERNAL);
    return handler && ContentRegistry_Register(registry, content_type, handler, nullptr);
}

// ---- Starting a transfer ----------------------------------------------------------------

// 1 when the host of the URL lies in the group's domain pattern.
static int host_matches(HandleString pattern, Atom url)
{
    if (!pattern || !url)
        return 0;
    UrlParts parts;
    const char *text = Atom_Text(url);
    Url_Parse(text, Atom_Length(url), &parts);
    UrlRange host = parts.part[URL_HOST];
    if (!host.text || host.length <= 0)
        return 0;
    const char *domain = (const char *)Heap_Lock(pattern);
    int match = Cookie_DomainMatch(domain, Str_Length(domain), host.text, host.length, 1);
    Heap_Unlock(pattern);
    return match;
}

// The group that takes the load: by content type first, then by host.
static int32_t find_group(ExternalContentList *list, LoadHandle *load)
{
    int32_t type = LoadHandle_GetContentType(load);
    for (int32_t g = Node_FirstChild(list->tree, list->root); g; g = Node_NextSibling(list->tree, g))
        if (read_group(list, g).content_type == type && type != EXTERNAL_NO_TYPE)
            return g;
    Atom url = load->job ? load->job->url : nullptr;
    for (int32_t g = Node_FirstChild(list->tree, list->root); g; g = Node_NextSibling(list->tree, g))
        if (host_matches(read_group(list, g).pattern, url))
            return g;
    return 0;
}

static int32_t add_transfer(ExternalContentList *list, int32_t group_id, LoadHandle *load)
{
    ExternalGroup group = read_group(list, group_id);
    ExternalTransfer transfer = {EXTERNAL_WAITING, nullptr, 0, group.content_type, group.pattern};
    int32_t id = IdTree_NewNode(list->tree, (int32_t)sizeof transfer);
    if (!id)
        return 0;
    if (LoadRef_Create(load, &transfer.load) != 0) {
        IdTree_FreeSubtree(list->tree, id);
        return 0;
    }
    write_transfer(list, id, transfer);
    Node_Append(list->tree, group_id, id);
    return id;
}

int ExternalContent_Start(EngineContext *ctx, LoadHandle *load, DocumentFrame *frame)
{
    ExternalContentList *list = &ctx->external;
    if (!list->root || !load)
        return ST_NOT_FOUND;
    int32_t group = find_group(list, load);
    if (!group || !add_transfer(list, group, load))
        return ST_NOT_FOUND;
    (void)ExternalContent_Poll(list);
    const ContentFrameHooks *hooks = ctx->registries.content.frames;
    if (!frame || !hooks || !hooks->is_incoming || !hooks->is_incoming(frame, load)) {
        LoadHandle_Release(load);
        return ST_OK;
    }
    // The frame lets go of its load; the job keeps running for the transfer.
    if (hooks->end_load)
        hooks->end_load(frame, END_LOAD_KEEP_JOB);
    else
        Frame_EndLoad(frame, END_LOAD_KEEP_JOB);
    return Frame_LoadPlaceholder(frame) ? ST_OK : ST_NO_MEMORY;
}

// ---- Stepping ------------------------------------------------------------------------------

// The visit of a complete transfer, in the primary window class's table. A
// transfer that failed (cut short, refused) is not a visit.
static void note_visit(EngineContext *ctx, LoadJob *job)
{
    VisitTable *table = ctx->window_class.visits;
    if (!table || !job->url || (job->flags & JOB_FAILED))
        return;
    VisitInfo info;
    std::memset(&info, 0, sizeof info);
    info.flags = VISIT_DOCUMENT;
    info.url = job->url;
    info.title_charset = -1;
    info.job = job;
    (void)Date_Now(&info.time);
    (void)VisitTable_AddVisit(table, &info);
}

// State 2: progress while bytes come in, then the end. A failed post is
// tried again at the next poll (answer 0); the transfer leaves state 2 only
// once the user interface has been told that it is complete.
static int32_t step_started(ExternalContentList *list, int32_t group_id, int32_t id, ExternalTransfer t)
{
    if (t.state != EXTERNAL_STARTED || !t.load)   // a callback closed it
        return NO_DEADLINE;
    EngineContext *ctx = list->context;
    LoadJob *job = t.load->job;
    LoadStream *stream = job->stream;
    int32_t received = stream ? stream->received : 0;
    if (received > t.reported) {
        if (ctx->external_progress &&
            !Request_PostExternalProgress(ctx, id, received, stream ? stream->expected : -1))
            return 0;
        t.reported = received;
        write_transfer(list, id, t);
    }
    if (!(job->flags & JOB_DONE))
        return NO_DEADLINE;
    ExternalGroup group = read_group(list, group_id);
    if (group.end && group.end(group_id, list, id) != 0)
        return 0;
    t = read_transfer(list, id);
    if (t.state != EXTERNAL_STARTED)
        return NO_DEADLINE;
    t.state = EXTERNAL_COMPLETE;
    write_transfer(list, id, t);
    note_visit(ctx, job);
    return NO_DEADLINE;
}

static int32_t step_transfer(ExternalContentList *list, int32_t group_id, int32_t id)
{
    ExternalTransfer t = read_transfer(list, id);
    switch (t.state) {
    case EXTERNAL_WAITING: {
        LoadJob *job = t.load ? t.load->job : nullptr;
        if (!job || !(job->flags & (JOB_HAS_DATA | JOB_DONE)))
            return NO_DEADLINE;
        t.state = EXTERNAL_STARTED;
        write_transfer(list, id, t);
        ExternalGroup group = read_group(list, group_id);
        if (group.start && group.start(group_id, list, id) != 0) {
            t.state = EXTERNAL_CLOSING;
            write_transfer(list, id, t);
            return NO_DEADLINE;
        }
        return step_started(list, group_id, id, read_transfer(list, id));
    }
    case EXTERNAL_STARTED:
        return step_started(list, group_id, id, t);
    case EXTERNAL_CLOSING:
        ExternalContent_Close(list, id);
        return NO_DEADLINE;
    default:   // complete: waits for the user interface; closed: freed by the poll
        return NO_DEADLINE;
    }
}

int32_t ExternalContent_Poll(ExternalContentList *list)
{
    int32_t delay = NO_DEADLINE;
    if (!list->root)
        return delay;
    IdTree *tree = list->tree;
    for (int32_t g = Node_FirstChild(tree, list->root); g; g = Node_NextSibling(tree, g)) {
        for (int32_t t = Node_FirstChild(tree, g); t;) {
            int32_t d = step_transfer(list, g, t);
            if (d < delay)
                delay = d;
            int32_t next = Node_NextSibling(tree, t);
            if (read_transfer(list, t).state == EXTERNAL_CLOSED)
                IdTree_FreeSubtree(tree, t);
            t = next;
        }
    }
    return delay;
}

// ---- Closing ---------------------------------------------------------------------------------

void ExternalContent_Close(ExternalContentList *list, int32_t transfer)
{
    if (!group_of(list, transfer))
        return;
    ExternalTransfer t = read_transfer(list, transfer);
    if (t.state == EXTERNAL_CLOSED)
        return;
    LoadRef *load = t.load;
    t.state = EXTERNAL_CLOSED;
    t.load = nullptr;
    write_transfer(list, transfer, t);
    if (load) {
        LoadRef_Stop(load);
        LoadRef_Release(load);
    }
    RequestFilter filter = {FILTER_TRANSFER, (void *)(intptr_t)transfer, 0, 0};
    (void)Request_Notify(&list->context->requests, &filter);
}

void ExternalContent_CloseAll(ExternalContentList *list)
{
    if (!list->root)
        return;
    IdTree *tree = list->tree;
    for (int32_t g = Node_FirstChild(tree, list->root); g; g = Node_NextSibling(tree, g)) {
        for (int32_t t = Node_FirstChild(tree, g); t; t = Node_NextSibling(tree, t)) {
            ExternalTransfer transfer = read_transfer(list, t);
            if (!transfer.load)
                continue;
            LoadRef_Stop(transfer.load);
            LoadRef_Release(transfer.load);
            transfer.load = nullptr;
            write_transfer(list, t, transfer);
        }
        ExternalGroup group = read_group(list, g);
        if (group.close)
            group.close(g, list);
        if (group.pattern) {
            Heap_FreeHandleAndBlock(group.pattern);
            group.pattern = nullptr;
            Node_Write(tree, g, &group, (int32_t)sizeof group);
        }
    }
}

int ExternalContent_GetTransfer(ExternalContentList *list, int32_t transfer, ExternalTransfer *out)
{
    if (!group_of(list, transfer))
        return 0;
    *out = read_transfer(list, transfer);
    return 1;
}
