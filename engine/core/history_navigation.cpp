// history_navigation.cpp: moving a window's history back and forward and
// loading the documents of the entry it moves to.
//
// History_Go posts request kind 2; when the user interface accepts it,
// History_OpenEntry moves to the target, starts a load for every frame
// whose shown document differs and moves back; the first of those frames
// to commit finishes the move (History_CommitFromHistory).
#include <cstring>

#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/post_body.h"
#include "engine/core/session_history_internal.h"

// Walks delta entries from the current one, newer for a positive delta and older for a negative
// one. With two older entries, -2 gives the oldest and -3 gives 0; a delta of 0 gives the current
// entry, which is 0 when there is none.
int32_t History_EntryAt(SessionHistory *history, int32_t delta)
{
    int32_t at = history->current;
    while (at && delta) {
        HistoryEntry e = history_entry(history, at);
        at = delta > 0 ? e.newer : e.older;
        // Moves delta one step towards 0, whichever its sign.
        delta += delta > 0 ? -1 : 1;
    }
    return at;
}

// ---- The record walk in its collect and load modes ------------------------------------

struct LoadWalk {
    SessionHistory *history;
    HistoryLoadFrame *triples;   // collect: filled when given; load: the flags per frame
    int32_t capacity;            // triples the array holds
    int32_t count;               // collected, or loads started
    uint32_t load_flags;         // collect: for every triple; load without triples: for every frame
    int load;                    // 1: load mode
    int mode;                    // History_LoadDocumentRecord's mode
    const OriginRecord *origin;
    // Starts as 1 and is cleared when a load fails; the walk still goes on to the other frames.
    int ok;
};

static CacheKey key_of(const HistoryDocumentRecord &d)
{
    // The body counts only for a POST, so for any other method a body held by the record does not
    // affect the lookup.
    return CacheKey{d.url, d.method, d.method == METHOD_POST ? d.post_body : nullptr};
}

static void visit_record(LoadWalk *walk, int32_t id, const HistoryFrameRecord &r)
{
    SessionHistory *history = walk->history;
    if (!walk->load) {
        // Frames are counted even when there is no array or it is full. A pass without triples
        // thus tells how many are needed, and a larger second count cannot write past the end.
        if (walk->triples && walk->count < walk->capacity) {
            HistoryLoadFrame *t = &walk->triples[walk->count];
            t->frame = r.frame;
            t->load_ref = nullptr;
            t->word = walk->load_flags;
            HistoryDocumentRecord d;
            NetContext *net = history->engine->net;
            // load_ref stays null when there is no network context, no readable document record or
            // no URL; the frame is still listed.
            if (net && History_Read(history, r.document, &d, sizeof d) && d.url) {
                CacheKey key = key_of(d);
                t->load_ref = (void *)(intptr_t)Cache_OpenEntry(&net->cache, &key);
            }
        }
        walk->count++;
        return;
    }
    uint32_t flags = walk->load_flags;
    // With triples, a frame is loaded only if it is listed there, and with the flags of its own
    // triple instead of the common ones.
    if (walk->triples) {
        int found = 0;
        for (int32_t i = 0; i < walk->capacity && !found; i++)
            if (walk->triples[i].frame == r.frame) {
                flags = (uint32_t)walk->triples[i].word;
                found = 1;
            }
        if (!found)
            return;   // the frame left the request
    }
    if (History_LoadDocumentRecord(history, id, r.frame, flags, walk->mode, walk->origin))
        walk->count++;
    else
        walk->ok = 0;
}

// 1 when the frame is one of the window's: a record may still name a frame
// that was freed without being unbound, and is then not looked at.
static int in_window(SessionHistory *history, const DocumentFrame *frame)
{
    // Looks for the pointer in the window's frame tree and does not read through the frame itself,
    // which may no longer exist.
    DocumentFrame *top = history->window->top_frame;
    return frame && top && Frame_FindInTree(top, 0, [&](DocumentFrame *f) { return f == frame; });
}

// Visits a record and then its children, to a limited depth. A record without HFR_FRAME ends its
// branch.
static void walk_records(LoadWalk *walk, int32_t id, int depth)
{
    HistoryFrameRecord r;
    if (depth > HISTORY_DEPTH_LIMIT || !History_Read(walk->history, id, &r, sizeof r) ||
        !(r.flags & HFR_FRAME))
        return;
    // Only frames that do not show their recorded document are visited. in_window must come before
    // the look at state_flags, since r.frame may point to a freed frame.
    if (!(r.flags & HFR_SHOWN) && r.document && in_window(walk->history, r.frame) &&
        !(r.frame->state_flags & FRAME_DORMANT))
        visit_record(walk, id, r);
    // Below a frameset that is not shown the walk goes no deeper, so at most the frameset's own
    // document is loaded and not those of its subframes.
    if ((r.flags & HFR_FRAMESET) && !(r.flags & HFR_SHOWN))
        return;
    for (int32_t child = r.first_child; child;) {
        walk_records(walk, child, depth + 1);
        // The sibling link is read after the child's branch has been walked, so it is the link as
        // it stands then.
        HistoryFrameRecord c;
        History_Read(walk->history, child, &c, sizeof c);
        child = c.next_sibling;
    }
}

static uint32_t history_load_flags(SessionHistory *history, int32_t delta, uint32_t flags)
{
    // A delta of 0 counts as forward.
    uint32_t f = delta < 0 ? LOAD_HISTORY_BACK : LOAD_HISTORY_FORWARD;
    f |= history->policy ? history->policy->load_flags : 0;
    // The caller's flags are single bits, not LOAD_* values: 1 asks for LOAD_WINDOW_MODE, 2 for
    // LOAD_KEEP_STOPPED, and 3 for both.
    if (flags & 1)
        f |= LOAD_WINDOW_MODE;
    if (flags & 2)
        f |= LOAD_KEEP_STOPPED;
    return f;
}

// Counts the frames that would have to load for a move by delta and, with triples, lists them. The
// array must have room for as many as a call without triples returned.
int32_t History_CollectLoads(SessionHistory *history, int32_t delta, uint32_t flags,
                             HistoryLoadFrame *triples)
{
    // This inner call has moved the history back before it returns, so the move below starts from
    // the same entry.
    int32_t capacity = triples ? History_CollectLoads(history, delta, flags, nullptr) : 0;
    if (!History_EntryAt(history, delta) || !history_move(history, delta, 0))
        return 0;
    LoadWalk walk = {history, triples, capacity, 0, history_load_flags(history, delta, flags), 0, 0,
                     nullptr, 1};
    // The walk starts at the current entry's root, so the history has to stand on the target
    // meanwhile; the opposite move afterwards puts it back.
    walk_records(&walk, history_entry(history, history->current).root, 0);
    history_move(history, -delta, 0);
    return walk.count;
}

// ---- Going --------------------------------------------------------------------------------

int History_Go(SessionHistory *history, int32_t delta, uint32_t flags, const OriginRecord *origin)
{
    // Posts the request for the move and does not move yet. While another move is under way or
    // pending the call is refused, and so is a delta beyond either end.
    if (!history->count || !history->current || !History_EntryAt(history, delta) ||
        (history->state & HISTORY_NAVIGATING) || history->pending_entry)
        return 0;
    (void)History_SaveState(history, history->current, 0, 0);
    // The first pass only counts, so that the array can be sized; the second fills it. With a
    // count of 0 the request is still posted, without an array.
    int32_t count = History_CollectLoads(history, delta, flags, nullptr);
    HistoryLoadFrame *frames = nullptr;
    if (count > 0) {
        // The size is worked out in 64 bits so that a large count does not overflow.
        frames = (HistoryLoadFrame *)Heap_Alloc((int64_t)count * (int64_t)sizeof *frames);
        if (!frames)
            return 0;
        // Entries the second pass might leave unfilled then hold null pointers.
        std::memset(frames, 0, (size_t)count * sizeof *frames);
        count = History_CollectLoads(history, delta, flags, frames);
    }
    HistoryEntry target = history_entry(history, History_EntryAt(history, delta));
    if (target.url)
        Atom_AddRef(target.url, 1);
    if (!Request_PostHistoryLoad(history->engine, history->window, delta, (int32_t)flags, 0, origin,
                                 frames, count, target.url, nullptr))
        return 0;
    // Set only after the post has succeeded; a failed one leaves the history free for another try.
    history->state |= HISTORY_NAVIGATING;
    return 1;
}

// Each output pointer may be null when the caller does not want that value. An Atom handed out
// carries a reference that the caller has to drop. When there is no such entry, 0 is returned and
// the outputs are not written.
int History_GetEntryUrl(SessionHistory *history, int32_t delta, Atom *url, int32_t *url_charset,
                        Atom *fragment, int32_t *fragment_charset)
{
    // Saving comes before the entry is copied, so whatever it changes in the entry is in the copy.
    if (history->current)
        (void)History_SaveState(history, history->current, 1, 0);
    int32_t id = History_EntryAt(history, delta);
    if (!id)
        return 0;
    HistoryEntry e = history_entry(history, id);
    if (url) {
        *url = e.url;
        if (e.url)
            Atom_AddRef(e.url, 1);
    }
    if (fragment) {
        *fragment = e.fragment;
        if (e.fragment)
            Atom_AddRef(e.fragment, 1);
    }
    if (url_charset)
        *url_charset = e.url_charset;
    if (fragment_charset)
        *fragment_charset = e.fragment_charset;
    return 1;
}

// Makes the move that History_Go asked for. Returns 1 also when nothing had to be loaded, and 0
// when the entry is out of reach or a load could not be started.
int History_OpenEntry(SessionHistory *history, int32_t delta, int32_t count,
                      HistoryLoadFrame *triples, const OriginRecord *origin)
{
    if (!History_EntryAt(history, delta) || !history_move(history, delta, 0))
        return 0;
    // The target is noted while the history stands on it; the loads started below take the same
    // current entry as theirs.
    history->pending_entry = history->current;
    history->pending_delta = delta;
    // Load mode with the request's triples; mode 2 opens each load directly instead of posting
    // another request.
    LoadWalk walk = {history, triples, count, 0, 0, 1, 2, origin, 1};
    if (triples)
        walk_records(&walk, history_entry(history, history->current).root, 0);
    // With no load under way there is no commit to wait for, so nothing stays pending.
    if (!triples || !walk.ok || walk.count == 0)
        history->pending_entry = 0;
    // If loads were started, the history goes back and pending_entry keeps the target for the
    // commit. If one failed, it goes back with nothing pending. If nothing had to load, it stays
    // on the target. pending_delta is tested again because there is no move left to undo if it was
    // cleared during the walk.
    if (history->pending_delta && (!walk.ok || walk.count > 0))
        history_move(history, -history->pending_delta, 0);
    history->pending_delta = 0;
    return walk.ok;
}

int History_RestoreFrame(SessionHistory *history, DocumentFrame *frame, uint32_t load_flags,
                         const OriginRecord *origin)
{
    int32_t id = History_FindFrameRecord(history, frame);
    if (!id)
        return ST_NOT_FOUND;
    // Walks from the frame's own record, not the entry's root. Without triples the same load_flags
    // serve each frame, and mode 1 posts the loads as requests.
    LoadWalk walk = {history, nullptr, 0, 0, load_flags, 1, 1, origin, 1};
    walk_records(&walk, id, 0);
    // One failed load makes the result ST_FAIL, even when others were started.
    if (!walk.ok)
        return ST_FAIL;
    return walk.count ? ST_OK : ST_NOT_FOUND;
}

// ---- Loading one document record ------------------------------------------------------------

static int is_about_blank(Atom url)
{
    return url && Str_EqualNoCase(Atom_Text(url), Atom_Length(url), "about:blank", 11);
}

// The object that reopens the record's snapshot: the cached source, or
// what the snapshot gives. 0 with *source (null without a snapshot), or
// nonzero when the snapshot cannot be reopened.
// *kept is 1 for the cached source (kept in memory), 0 for a reopened one
// (which may fetch again).
static int find_source(SessionHistory *history, const HistoryDocumentRecord &d, ResourceObject *source, int *kept)
{
    *source = nullptr;
    *kept = 0;
    // No snapshot is not an error: source stays null and the caller loads by URL.
    if (!d.snapshot)
        return ST_OK;
    HistoryCachedDocument node;
    if (History_Read(history, History_CacheLookup(history, 0, d.snapshot), &node, sizeof node)) {
        *source = Resource_AddRef(node.source);
        *kept = 1;
        return ST_OK;
    }
    return Resource_Reopen(d.snapshot, source);
}

// Loads a record's document into the frame in one of three ways: an empty document for
// about:blank, the snapshot's source when there is one, else a request by URL. Returns 1 when a
// load was started, 0 on failure.
int History_LoadDocumentRecord(SessionHistory *history, int32_t record, DocumentFrame *frame,
                               uint32_t load_flags, int mode, const OriginRecord *origin)
{
    HistoryFrameRecord r;
    HistoryDocumentRecord d;
    if (!frame || !History_Read(history, record, &r, sizeof r) ||
        !History_Read(history, r.document, &d, sizeof d) || !d.url)
        return 0;
    // The entry's id is carried in a pointer-sized field; it is not an address.
    void *entry = (void *)(intptr_t)history->current;
    if (is_about_blank(d.url)) {
        if (!Frame_LoadEmpty(frame, d.url, load_flags & LOAD_FLAG_BITS))
            return 0;
        OriginRecord_Copy(&frame->current_origin, origin);
        frame->history_entry = entry;
        return 1;
    }
    ResourceObject source;
    int kept;
    // From here on a non-null source holds a reference, which each way out has to release.
    if (find_source(history, d, &source, &kept) != ST_OK)
        return 0;
    LoadRequest request;
    // Zeroed first, so the release on failure does not meet fields with random contents.
    std::memset(&request, 0, sizeof request);
    int ok = Loader_CreateRequest(&request, frame->frame_class->loader, load_flags, d.method, d.referrer,
                                  d.url, d.url_charset, nullptr) == ST_OK;
    if (ok && d.fragment) {
        request.fragment = HStr_Create(Atom_Text(d.fragment), Atom_Length(d.fragment));
        request.fragment_charset = d.fragment_charset;
        ok = request.fragment != nullptr;
    }
    if (ok && d.method == METHOD_POST && d.post_body) {
        // A body that the new request already has is released before it is replaced. The record
        // keeps its own reference, so the request needs one more.
        if (request.body)
            PostBody_Release(request.body);
        PostBody_AddRef(d.post_body);
        request.body = d.post_body;
    }
    if (!ok) {
        Loader_ReleaseRequest(&request);
        Resource_Release(source);
        return 0;
    }
    Frame_PrepareLoad(frame, &request);
    // The frame's present load is stopped only now that the request is complete; the failures
    // above leave it running.
    Frame_Stop(frame, FRAME_STOP_LOADING, 0);
    const uint32_t kNoHeaders = 0x2000000u | 0x4000000u;
    // In mode 2 these two bits come from load_flags alone, whatever the request held before. With
    // only 0x2000000 given, that bit ends up set and 0x4000000 cleared.
    if (mode & 2)
        request.flags = (request.flags & ~kNoHeaders) | (load_flags & kNoHeaders);
    if (source) {
        // Set before the part is opened, so it is in place during the call, and taken back if the
        // open fails.
        frame->history_entry = entry;
        LoadHandle *handle = nullptr;
        int code = Resource_OpenPart(source, &request, 0, &handle);
        // Both are released before the result is looked at, so success and failure need no
        // separate clean-up.
        Resource_Release(source);
        Loader_ReleaseRequest(&request);
        if (code != ST_OK) {
            frame->history_entry = nullptr;
            return 0;
        }
        if (kept)   // what the page held comes back with it
            handle->state |= HANDLE_FROM_KEPT_STORE;
        Frame_AttachLoad(frame, handle);
        OriginRecord_Copy(&frame->current_origin, origin);
        return 1;
    }
    // In a secondary window mode 1 does not post but opens the load directly, as mode 2 does.
    if ((mode & 1) && !(history->window->state_flags & WINDOW_SECONDARY)) {
        // Taken over by the request, also when the post fails.
        return Request_PostLoad(history->engine, frame, nullptr, &request, 0, history->current, nullptr, origin);
    }
    if (Frame_IsSameDocumentLoad(frame, &request))
        request.sharing |= LOAD_OPTION_SAME_DOCUMENT;
    int attached = 0;
    int code = Frame_OpenLoad(frame, &request, origin, entry, &attached);
    Loader_ReleaseRequest(&request);
    // Any result but ST_NO_MEMORY counts as a started load, so the walk does not treat other
    // errors as a failed move.
    return code != ST_NO_MEMORY;
}
