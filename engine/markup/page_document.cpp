// page_document.cpp: page documents, document.write and document holders.
#include "engine/markup/page_document.h"
#include "engine/markup/feed_builders.h"
#include "engine/markup/html_wrapper.h"
#include "engine/markup/simplified_builder.h"
#include "engine/markup/viewer_page.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/page_links.h"
#include "engine/markup/tree_edits.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

// ---------------------------------------------------------------- helpers

static int32_t text_length(HandleString text)
{
    if (!text)
        return 0;
    int32_t length = Str_Length((const char *)Heap_Lock(text));
    Heap_Unlock(text);
    return length;
}

static void free_text(HandleString *text)
{
    if (*text)
        Heap_FreeHandleAndBlock(*text);
    *text = nullptr;
}

// The pointer is cleared after the release, so PageDoc_Close running after PageDoc_Abort does not
// drop the same reference a second time.
static void release_atom(Atom *atom)
{
    Tree_ReleaseAtom(*atom);
    *atom = nullptr;
}

// Appends to *text, making it when missing. 1, or 0 (unchanged) out of memory.
static int append_text(HandleString *text, const char *bytes, int32_t length)
{
    if (!*text) {
        *text = HStr_Create(bytes, length);
        return *text != nullptr;
    }
    return HStr_Append(*text, bytes, length);
}

// Without a hook the answer is 1, so callers can read 0 as a refusal by a hook that is really
// there.
int PageDoc_Mutation(PageDocument *pd, uint32_t code, void *node)
{
    return !pd->mutation_hook.fn || pd->mutation_hook.fn(pd, code, node) != 0;
}

// Clearing the hook right after the closing event means a document that is aborted first and
// closed later announces its end once, and nothing done during the teardown reaches the hook.
static void closing_hook(PageDocument *pd)
{
    (void)PageDoc_Mutation(pd, MUT_CLOSING, nullptr);
    pd->mutation_hook.fn = nullptr;
    pd->mutation_hook.context = 0;
}

// ---------------------------------------------------------------- life

void PageDoc_Init(PageDocument *pd, PageDocPool *owner, PageDocument *previous)
{
    // The bits in PD_KEEP outlive the clearing. take_pool_slot sets its marks before this runs and
    // give_back still tests PD_POOL_ALLOCATED after a close, so the pool bits have to be part of
    // PD_KEEP.
    uint32_t keep = pd->flags & PD_KEEP;
    std::memset(pd, 0, sizeof *pd);
    pd->flags = keep;
    pd->owner = owner;
    pd->content_type = PD_DEFAULT_CONTENT_TYPE;
    pd->write_charset = CHARSET_NONE;
    pd->tree.settings = owner ? owner->settings : nullptr;
    pd->tree.charset = pd->tree.source_charset = CHARSET_NONE;
    // The new document is linked in directly after previous, and both neighbours are updated, so
    // the list can be walked either way. With previous null the document stands alone.
    if (previous) {
        pd->previous = previous;
        pd->next = previous->next;
        if (previous->next)
            previous->next->previous = pd;
        previous->next = pd;
    }
}

// True while the document is read from memory and its job still has the stream open, that is,
// while more text can be written straight into the running load.
static int written_stream(const LoadHandle *resource)
{
    return (resource->flags & LOAD_FROM_MEMORY) && resource->job && (resource->job->flags & JOB_STREAM_OPEN);
}

// Steps 3 to 6 of a begin with the resource, type and URL in place.
static int begin_build(PageDocument *pd, Atom url, int continued, int keep_charset)
{
    // Takes over the caller's reference to url: on success it is stored in pd->url, on failure it
    // is released here. A null type goes straight to the failure part without a closing event,
    // since nothing was set up.
    const PageDocType *type = pd->type;
    int session_begun = 0;
    int created = type && Document_Create(&pd->tree, type->node_size);
    if (created) {
        pd->tree.settings = pd->owner ? pd->owner->settings : nullptr;
        session_begun = continued ? ParseSession_BeginContinued(&pd->session, type->builder, pd->resource, pd,
                                                                &pd->tree, keep_charset)
                                  : ParseSession_Begin(&pd->session, type->builder, pd->resource, pd, &pd->tree);
        // The type's own begin step is optional and runs last, when the tree and the session
        // already exist. If it answers 0, both are undone below.
        if (session_begun && (!type->begin || type->begin(pd))) {
            pd->url = url;
            if (!continued && written_stream(pd->resource))
                pd->flags |= PD_WRITTEN_STREAM;
            return 1;
        }
    }
    // Undone in reverse order: the hook hears of the closing while the tree still exists, then the
    // session that builds into the tree ends, and the tree is freed last.
    if (type) {
        closing_hook(pd);
        if (session_begun)
            ParseSession_End(&pd->session);
        if (created)
            Document_Free(&pd->tree);
    }
    // Marking the document finished makes a later PageDoc_Step return at once, and clearing the
    // resource tells PageDoc_Close that there is no session or tree left to end.
    pd->flags |= PD_FINISHED | PD_FAILED;
    Tree_ReleaseAtom(url);
    pd->resource = nullptr;
    return 0;
}

// Returns the job's URL with a reference added for the caller, or null when there is no resource,
// job or URL. begin_build consumes that reference.
static Atom resource_url(LoadHandle *resource)
{
    Atom url = resource && resource->job ? resource->job->url : nullptr;
    if (url)
        Atom_AddRef(url, 1);
    return url;
}

// Without a URL nothing in pd is changed. Otherwise the resource and type are stored before the
// build starts, because begin_build reads both from pd.
int PageDoc_Begin(PageDocument *pd, LoadHandle *resource, const PageDocType *type)
{
    Atom url = resource_url(resource);
    if (!url)
        return 0;
    pd->type = type;
    pd->flags &= ~PD_ABORTED;
    pd->resource = resource;
    return begin_build(pd, url, 0, 0);
}

// Uses the resource and type already in pd, which PageDoc_Abort leaves in place, and continues the
// existing session. A document whose resource is gone gives 0 and keeps its flags.
int PageDoc_BeginFromFrame(PageDocument *pd, int keep_charset)
{
    Atom url = resource_url(pd->resource);
    if (!url)
        return 0;
    pd->flags &= ~PD_ABORTED;
    return begin_build(pd, url, 1, keep_charset);
}

void PageDoc_Close(PageDocument *pd)
{
    PageDoc_ClearWrites(pd);
    closing_hook(pd);
    // A resource stands for a build that has a session. After an abort the session is still there
    // and is ended here, but the tree was already freed by PageDoc_Abort and must not be freed
    // twice.
    if (pd->resource) {
        ParseSession_End(&pd->session);
        if (!(pd->flags & PD_ABORTED))
            Document_Free(&pd->tree);
        pd->resource = nullptr;
    }
    release_atom(&pd->url);
    release_atom(&pd->second_url);
    release_atom(&pd->target);
    free_text(&pd->collected);
    release_atom(&pd->write_url);
    pd->content_type = PD_DEFAULT_CONTENT_TYPE;
    free_text(&pd->fragment);
    // Dropping the other flags also clears PD_ABORTED, so this has to come after the test above.
    pd->flags &= PD_KEEP;
}

void PageDoc_Abort(PageDocument *pd)
{
    // The flag makes a second abort a no-op, which protects the tree from being freed again. The
    // resource, type and session stay so that PageDoc_BeginFromFrame can restart the build.
    if (pd->flags & PD_ABORTED)
        return;
    PageDoc_ClearWrites(pd);
    closing_hook(pd);
    if (pd->resource) {
        ParseSession *s = &pd->session;
        // Reader, classifier and builder are touched only while the session is active. The state
        // is then set to aborted, so the same parts are not torn down twice.
        if (s->builder && (s->state & SESSION_ACTIVE)) {
            if (s->reader.free)
                s->reader.free(&s->reader);
            Classifier_Reset(&s->classifier);
            if (s->builder->abort)
                s->builder->abort(s);
            s->state = SESSION_ABORTED;
        }
        Document_Free(&pd->tree);
    }
    release_atom(&pd->url);
    release_atom(&pd->second_url);
    release_atom(&pd->target);
    pd->flags = (pd->flags & PD_KEEP) | PD_ABORTED;
}

// ---------------------------------------------------------------- collected text

// Loads the collected text into the holder's frame as a new document; the
// new load, or null.
static LoadHandle *load_collected(PageDocument *pd)
{
    DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
    HandleString text = pd->collected;
    if (!frame || !text)
        return nullptr;
    // The URL given with the first collected write wins; without one the new document takes the
    // URL of this page.
    Atom url = pd->write_url ? pd->write_url : pd->url;
    if (!Frame_LoadFromMemory(frame, url, (int32_t)pd->content_type, nullptr, pd->write_charset,
                              LOAD_FROM_MEMORY))
        return nullptr;
    LoadHandle *load = frame->current_load;
    const char *bytes = (const char *)Heap_Lock(text);
    int written = LoadHandle_WriteData(load, bytes, text_length(text));
    Heap_Unlock(text);
    if (!written)
        return nullptr;
    // Text and URL are given up only after the new load has accepted the text. On the failure
    // paths above they stay in pd, and PageDoc_Close frees them.
    free_text(&pd->collected);
    release_atom(&pd->write_url);
    return load;
}

// ---------------------------------------------------------------- step

static int32_t slice_answer(const PageDocument *pd) { return (int32_t)(pd->flags & (PD_FINISHED | PD_FAILED)); }

// One time slice. The checks run in a fixed order: aborted, collected text, pending fragment,
// finished, deferred completion, script writers, and the builder last. The first one that has to
// wait ends the slice, and holder_step tests the answer for PD_FINISHED.
int32_t PageDoc_Step(PageDocument *pd, int32_t *timeout)
{
    DocumentBuilder *builder = pd->session.builder;
    // -1 means no limit. The value is read through a pointer at each slice, so a change to the
    // shared budget counts from the next slice on.
    int32_t budget = builder && builder->step_budget ? *builder->step_budget : -1;
    uint32_t started = GetTickCount();
    for (;;) {
        if (pd->flags & PD_ABORTED)
            return 1;
        if (pd->flags & PD_COLLECTED) {
            // The difference is taken as a signed number, so it survives the wrap of the tick
            // counter: with a deadline of 5 and a tick count of 0xFFFFFFF0, 21 ms are left. The
            // timeout is only ever lowered, because holder_step passes the same one to each
            // document: 500 with 120 left becomes 120.
            int32_t left = (int32_t)(pd->write_deadline - GetTickCount());
            if (left <= 0) {
                pd->flags &= ~PD_COLLECTED;
                (void)load_collected(pd);
            } else if (timeout && left < *timeout) {
                *timeout = left;
            }
            return slice_answer(pd);
        }
        // This comes before the test for a finished page, so a fragment can still be completed in
        // a document whose own parsing has ended. The result -2 leaves PD_FRAGMENT set and the
        // next slice tries again.
        if (pd->flags & PD_FRAGMENT) {
            int32_t result = PageDoc_CompleteFragment(pd);
            if (result == -2)
                return 0;
            pd->flags &= ~PD_FRAGMENT;
            std::memset(&pd->origin, 0, sizeof pd->origin);
            if (result != 0)
                return 3;
        }
        if (pd->flags & PD_FINISHED)
            return 1;
        builder = pd->session.builder;
        if (pd->flags & PD_DEFERRED) {
            // A builder that has no way to complete a deferral counts as failed, since the page
            // could not go on. The flag is cleared after the call, so a deferral requested during
            // the completion is dropped with it.
            int32_t result = builder && builder->complete_deferred ? builder->complete_deferred(&pd->session) : -1;
            pd->flags &= ~PD_DEFERRED;
            if (result != 0) {
                pd->flags |= PD_FINISHED | PD_FAILED;
                return 3;
            }
        }
        if (pd->flags & PD_WRITING) {
            // PD_WRITING is set by PageDoc_PushWrite and cleared when the stack becomes empty, so
            // there is a top entry to read here. Its job is stepped only when it is first in the
            // queue, which keeps scripts in order.
            ScriptJobQueue *queue = PageDoc_ScriptJobs(pd);
            ScriptJob *job = pd->writes[pd->write_depth - 1].job;
            if (queue && job && (!queue->is_first || queue->is_first(queue, job))) {
                queue->step(queue, job);
                // The script's step asked for a deferred completion, so the loop starts again to
                // run that before the writer is popped or the builder continues.
                if (pd->flags & PD_DEFERRED)
                    continue;
                // The step may have pushed the writer of a script it wrote: only its own entry goes.
                if (job->state == 0 && pd->write_depth > 0 && pd->writes[pd->write_depth - 1].job == job)
                    (void)PageDoc_PopWrite(pd);
            }
            // While a writer or a fragment is pending the builder must not read on, or markup
            // after the script would be parsed before the script's own output. A held page is the
            // exception and lets the builder continue.
            if (!(pd->flags & PD_HELD) && (pd->flags & (PD_WRITING | PD_FRAGMENT)))
                return slice_answer(pd);
        }
        // Remembered so that the test after the step can tell a first writer from a nested one:
        // going from 0 to 1 entry earns another round at once, going from 1 to 2 ends the slice.
        int32_t depth = pd->write_depth;
        if (builder && builder->step) {
            uint32_t bits = builder->step(&pd->session);
            pd->flags |= bits & (PD_FINISHED | PD_FAILED);
            Document_CheckIfOn(&pd->tree, (bits & PD_FINISHED) != 0);
        }
        // Another round only for what the step started: a deferred
        // completion or a first writer.
        if (!(pd->flags & PD_DEFERRED) && !(depth == 0 && pd->write_depth > 0))
            return slice_answer(pd);
        // The budget is tested between rounds, so one long builder step can exceed it. It decides
        // only whether another round starts.
        if (budget >= 0 && (int32_t)(GetTickCount() - started) >= budget)
            return slice_answer(pd);
    }
}

// ---------------------------------------------------------------- document.write

static int32_t find_writer(const PageDocument *pd, void *script_context)
{
    // Searched from the top down, so when a script context appears more than once its innermost
    // entry is found. -1 means the context has no writer on the stack.
    for (int32_t i = pd->write_depth - 1; i >= 0; i--)
        if (pd->writes[i].job && pd->writes[i].job->script_context == script_context)
            return i;
    return -1;
}

// Text takes one of three ways. A script with an entry on the write stack has it parsed at its own
// place in the page; an unfinished page that is itself a written stream gets it appended to its
// load; otherwise it is collected and becomes a new document after a delay.
int32_t PageDoc_Write(PageDocument *pd, const char *text, int32_t length, CharsetId charset,
                      void *script_context, Atom url)
{
    if (!(pd->flags & PD_WRITABLE))
        return -10;
    if (length < 0)
        return ST_INVALID;
    int32_t entry = find_writer(pd, script_context);
    if (entry >= 0) {
        if (!append_text(&pd->writes[entry].buffer, text, length))
            return ST_NO_MEMORY;
        pd->write_charset = charset;
        // On a held page the text stays in the entry's buffer and the deferral lets PageDoc_Step
        // go on with it. The caller learns from ST_NOT_YET that nothing has been parsed so far.
        if (pd->flags & PD_HELD) {
            pd->flags |= PD_DEFERRED;
            return ST_NOT_YET;
        }
        if (pd->flags & PD_FINISHED)
            return 0;
        return PageDoc_FeedWrite(pd, entry);
    }
    if ((pd->flags & PD_WRITTEN_STREAM) && !(pd->flags & PD_FINISHED))
        return LoadHandle_WriteData(pd->resource, text, length) ? 0 : -6;
    if (!append_text(&pd->collected, text, length))
        return ST_NO_MEMORY;
    pd->write_charset = charset;
    // Only the first write of a collection sets the URL; later ones are ignored until the text is
    // loaded. The reference is added before the old one is released, so passing the stored atom
    // again cannot free it in between.
    if (!(pd->flags & PD_COLLECTED)) {
        if (url)
            Atom_AddRef(url, 1);
        Tree_ReleaseAtom(pd->write_url);
        pd->write_url = url;
    }
    pd->flags |= PD_COLLECTED;
    // The deadline moves with each write, so the text is loaded once PD_WRITE_DELAY_MS pass
    // without another write, or earlier through PageDoc_WriteClose.
    pd->write_deadline = GetTickCount() + PD_WRITE_DELAY_MS;
    return 0;
}

int32_t PageDoc_FeedWrite(PageDocument *pd, int32_t entry)
{
    // Only the top entry may feed the parser. Text of an outer writer has to wait until the inner
    // one is popped, as its place in the page comes later.
    if (entry != pd->write_depth - 1)
        return -2;
    PageDocWriteEntry *e = &pd->writes[entry];
    if (!e->buffer)
        return 0;
    ParseSession *s = &pd->session;
    int32_t length = text_length(e->buffer);
    int32_t consumed = 0;
    // The session sees the stack depth only for the duration of this feed; it is set back to 0 so
    // that ordinary input is not taken for written text.
    s->write_depth = pd->write_depth;
    const char *text = (const char *)Heap_Lock(e->buffer);
    int32_t status = ParseSession_Feed(s, text, length, 0, pd->write_charset, 0, &consumed);
    Heap_Unlock(e->buffer);
    s->write_depth = 0;
    // What the parser did not take stays for the next feed: of the 9 bytes "<p>ab<scr" with 5
    // consumed, "<scr" remains. A negative count is treated as everything consumed.
    if (consumed < 0 || consumed >= length)
        free_text(&e->buffer);
    else if (consumed > 0)
        (void)HStr_Delete(e->buffer, 0, consumed);
    // Parsing the text can itself change the stack, for example when it contains a script that
    // writes. This entry is then no longer the top one, and -2 tells the caller so.
    if (entry != pd->write_depth - 1)
        return -2;
    // Running out of buffered text is the normal end of a feed, so both results are reported as
    // success.
    if (status == FEED_ENDED || status == FEED_MORE)
        return 0;
    return status;
}

int PageDoc_PushWrite(PageDocument *pd, ScriptJob *job)
{
    // The stack has a fixed size. When it is full the job is not stored, so no later pop or clear
    // will release it; once stored, the entry holds the job until one of them does.
    if (pd->write_depth >= PD_WRITE_STACK)
        return 0;
    pd->writes[pd->write_depth++] = PageDocWriteEntry{job, nullptr};
    pd->flags |= PD_WRITING;
    return 1;
}

static void release_job(PageDocument *pd, ScriptJob *job)
{
    ScriptJobQueue *queue = PageDoc_ScriptJobs(pd);
    if (job && queue && queue->release)
        queue->release(queue, job);
}

// Removes the top writer and hands its unparsed text to whatever is read next, so no output is
// lost or reordered. A status of -6 means the text could not be passed on; the entry is popped all
// the same.
int32_t PageDoc_PopWrite(PageDocument *pd)
{
    if (pd->write_depth <= 0)
        return 0;
    int32_t index = pd->write_depth - 1;
    PageDocWriteEntry *e = &pd->writes[index];
    int32_t status = 0;
    if (e->buffer) {
        int32_t length = text_length(e->buffer);
        const char *text = (const char *)Heap_Lock(e->buffer);
        // The bottom entry returns its rest to the body reader, in front of the page's remaining
        // input. A nested one puts it before the outer writer's text: "b" left inside and "cd"
        // outside give "bcd".
        if (index == 0) {
            BodyReader *reader = &pd->session.reader;
            if (length > 0 && reader->push_back && !reader->push_back(reader, text, length))
                status = -6;
        } else {
            HandleString *outer = &pd->writes[index - 1].buffer;
            int ok = *outer ? HStr_Insert(*outer, 0, text, length) : (*outer = HStr_Create(text, length)) != nullptr;
            if (!ok)
                status = -6;
        }
        Heap_Unlock(e->buffer);
        free_text(&e->buffer);
    }
    release_job(pd, e->job);
    e->job = nullptr;
    pd->write_depth--;
    if (pd->write_depth == 0)
        pd->flags &= ~PD_WRITING;
    return status;
}

// Unlike PageDoc_PopWrite this throws the unparsed text away, as it serves documents that will not
// be parsed further. Jobs are released from the innermost outwards.
void PageDoc_ClearWrites(PageDocument *pd)
{
    for (int32_t i = pd->write_depth - 1; i >= 0; i--) {
        release_job(pd, pd->writes[i].job);
        free_text(&pd->writes[i].buffer);
        pd->writes[i].job = nullptr;
    }
    pd->write_depth = 0;
    pd->flags &= ~PD_WRITING;
}

int32_t PageDoc_WriteClose(PageDocument *pd, LoadHandle **resource)
{
    if (resource)
        *resource = nullptr;
    // Ending the stream also clears PD_WRITTEN_STREAM, so a later write without a stack entry is
    // collected for a new document instead of going to the closed load.
    if ((pd->flags & PD_WRITTEN_STREAM) && !(pd->flags & PD_FINISHED)) {
        LoadHandle_EndData(pd->resource);
        pd->flags &= ~PD_WRITTEN_STREAM;
        return 0;
    }
    if (!(pd->flags & PD_COLLECTED))
        return 0;
    // Loads the collected text now instead of waiting for the deadline. The caller gets the new
    // load through resource, which stays null in the other cases.
    pd->flags &= ~PD_COLLECTED;
    LoadHandle *load = load_collected(pd);
    if (!load)
        return ST_NO_MEMORY;
    LoadHandle_EndData(load);
    if (resource)
        *resource = load;
    return 0;
}

// ---------------------------------------------------------------- nodes

static uint32_t node_group(const void *node)
{
    // Comments and CDATA sections count as character data, and element-like nodes as elements.
    // Group 0 stands for node types that are not reported at all.
    switch (Node_Type(node)) {
    case NODE_ELEMENT:
    case NODE_ELEMENT_LIKE: return MUT_ELEMENT;
    case NODE_TEXT:
    case NODE_COMMENT:
    case NODE_CDATA: return MUT_CHARDATA;
    case NODE_PI: return MUT_PI;
    default: return 0;
    }
}

int PageDoc_NodeNotify(PageDocument *pd, void *node, uint32_t event)
{
    uint32_t group = node_group(node);
    if (!group)
        return 1;
    const TextDecoder *decoder = &pd->session.decoder;
    // An added element enters the indexes before the hook runs and a removed one leaves them
    // afterwards, so in both cases the hook can look the element up. If the indexing of an added
    // element fails, the hook is not called.
    if (group == MUT_ELEMENT && event == MUT_ADDED &&
        !AttrIndex_Add(&pd->tree, decoder, node, PD_INDEXED_CLASSES))
        return 0;
    int accepted = PageDoc_Mutation(pd, group | event, node);
    if (group == MUT_ELEMENT && event == MUT_REMOVED &&
        !AttrIndex_Remove(&pd->tree, decoder, node, PD_INDEXED_CLASSES))
        return 0;
    return accepted;
}

// The node before this one in a backward walk over the tree (leaving
// order reversed): the previous sibling's last descendant, else the parent.
static void *walk_back(const DocumentTree *tree, void *node)
{
    // Example: A holds B and E, and B holds C and D. From E the walk gives D, C, B, A, so a node's
    // descendants are visited before the node itself.
    void *prev = NodeHeap_PrevSibling(&tree->heap, node);
    if (!prev)
        return Node_Parent(tree, node);
    for (void *last; (last = Node_LastChild(tree, prev)) != nullptr;)
        prev = last;
    return prev;
}

// A node counts as being within itself, and a null node is within nothing.
static int within(const DocumentTree *tree, void *node, void *ancestor)
{
    for (; node; node = Node_Parent(tree, node))
        if (node == ancestor)
            return 1;
    return 0;
}

// Reports every node of the subtree removed, children first.
static int report_removed(PageDocument *pd, void *node)
{
    int ok = 1;
    // The calls are joined with & and not &&, so a refusal or index failure in one node does not
    // keep the others from being reported.
    for (void *child = Node_FirstChild(&pd->tree, node); child; child = Node_Next(&pd->tree, child))
        ok &= report_removed(pd, child);
    return PageDoc_NodeNotify(pd, node, MUT_REMOVED) & ok;
}

// Walks back from the last node of the tree and frees the nodes whose source position is at or
// past the mark: with a mark of 100, positions 100 and 120 go and 99 stays. The root is never
// freed.
void PageDoc_DropNodesBeyondMark(PageDocument *pd, void *stop, int side)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    void *root = tree->heap.root;
    if (!root)
        return;
    void *node = root;
    for (void *last; (last = Node_LastChild(tree, node)) != nullptr;)
        node = last;
    PageMaker *maker = PageDoc_PageMaker(pd);
    while (node && node != root) {
        // With side 1 the walk ends at stop itself, so the nodes inside stop are still examined.
        // With other values it ends on reaching anything inside stop, which leaves that whole
        // subtree alone.
        if (node == stop || (side != 1 && within(tree, node, stop)))
            break;
        // Must be found before the node is freed. The walk never leads into the node's own
        // subtree, so the result stays valid after Node_Free.
        void *before = walk_back(tree, node);
        // The hook, the indexes and the page maker are told while the node still exists, because
        // they are handed a pointer to it.
        if (((NodeRecord *)node)->source_position >= tree->mark) {
            (void)report_removed(pd, node);
            if (maker && maker->node_freed)
                maker->node_freed(maker->handler, node);
            Node_Free(tree, node);
        }
        node = before;
    }
}

// ---------------------------------------------------------------- holders

void Holder_Init(DocumentHolder *holder, PageDocPool *owner, DocumentFrame *frame)
{
    std::memset(holder, 0, sizeof *holder);
    holder->owner = owner;
    holder->frame = frame;
    holder->view = frame ? &frame->page_view : nullptr;
}

// Prefers an unused slot of the pool's array and otherwise allocates. PD_POOL_ALLOCATED records
// which it was, so that give_back knows whether to free the memory or just mark the slot unused.
// Null when memory runs out.
static PageDocument *take_pool_slot(PageDocPool *pool)
{
    if (pool) {
        for (int32_t i = 0; i < pool->count; i++) {
            PageDocument *pd = &pool->array[i];
            if (!(pd->flags & PD_POOL_SLOT)) {
                pd->flags = PD_POOL_SLOT;
                return pd;
            }
        }
    }
    int64_t size = (int64_t)sizeof(PageDocument);
    PageDocument *pd = (PageDocument *)(pool && pool->allocate ? pool->allocate(size) : Heap_Alloc(size));
    if (pd) {
        std::memset(pd, 0, sizeof *pd);
        pd->flags = PD_POOL_SLOT | PD_POOL_ALLOCATED;
    }
    return pd;
}

static void give_back(PageDocument *pd)
{
    PageDocPool *pool = pd->owner;
    if (pd->flags & PD_POOL_ALLOCATED) {
        if (pool && pool->release)
            pool->release(pd);
        else
            Heap_Free(pd);
    } else {
        pd->flags = 0;
    }
}

int PageDoc_Open(DocumentHolder *holder, LoadHandle *resource, const PageDocType *type)
{
    PageDocPool *pool = (PageDocPool *)holder->owner;
    PageDocument *previous = holder->current;
    PageDocument *pd;
    // The first document uses the storage embedded in the holder; further ones come from the pool
    // and are linked behind the current one.
    if (previous) {
        if (!(pd = take_pool_slot(pool)))
            return 0;
        PageDoc_Init(pd, pool, previous);
    } else {
        pd = Holder_Embedded(holder);
        PageDoc_Init(pd, pool, nullptr);
    }
    pd->holder = holder;
    holder->current = pd;
    if (PageDoc_Begin(pd, resource, type))
        return 1;
    // A failed begin makes the earlier document current again. The embedded document is not given
    // back, since it belongs to the holder.
    holder->current = previous;
    if (previous) {
        previous->next = pd->next;
        give_back(pd);
    }
    return 0;
}

static PageDocument *oldest(DocumentHolder *holder)
{
    PageDocument *pd = holder->current;
    while (pd && pd->previous)
        pd = pd->previous;
    return pd;
}

static void mark_frame(DocumentHolder *holder)
{
    if (holder->frame)
        holder->frame->state_flags |= FRAME_STEPS_FINISHED;
}

void PageDoc_CloseAll(DocumentHolder *holder)
{
    mark_frame(holder);
    PageDocument *pd = oldest(holder);
    // Cleared before the closing starts, so code called from a close finds no current document
    // instead of one that is half torn down.
    holder->current = nullptr;
    while (pd) {
        // Read ahead because give_back may free the document.
        PageDocument *next = pd->next;
        PageDoc_Close(pd);
        pd->next = pd->previous = nullptr;
        if (pd != Holder_Embedded(holder))
            give_back(pd);
        pd = next;
    }
}

// 1 while a script slice runs further up the stack: its job must not be
// released under it.
static int script_slice_running(const DocumentHolder *holder)
{
    // Without a frame or window no running script can be detected, and the answer is 0.
    const DocumentFrame *frame = holder->frame;
    const EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    return ctx && (ctx->flags & CONTEXT_SCRIPT_RUNNING);
}

void PageDoc_StopAll(DocumentHolder *holder)
{
    mark_frame(holder);
    int release_writers = !script_slice_running(holder);
    for (PageDocument *pd = oldest(holder); pd; pd = pd->next) {
        if (pd->flags & PD_ABORTED)
            continue;
        if (!(pd->flags & PD_FINISHED)) {
            DocumentBuilder *builder = pd->session.builder;
            // The builder gets a chance to finish what it has, so the part parsed so far stays
            // usable. The page is then marked finished without PD_FAILED, and a pending deferral
            // is dropped.
            if (builder && builder->finish)
                (void)builder->finish(&pd->session);
            Document_CheckIfOn(&pd->tree, true);
            pd->flags = (pd->flags & ~PD_DEFERRED) | PD_FINISHED;
        }
        // A finished document never steps its writers again: their jobs
        // (a script that has not ended) would hold the view's event queue
        // for ever, "unload" included.
        if (release_writers)
            PageDoc_ClearWrites(pd);
    }
}

// ---------------------------------------------------------------- the frame's holder operations

static int holder_open(DocumentHolder *holder, LoadHandle *load, DocumentBuilder *builder, void *parameter,
                       DocumentNodeSizeFn node_size)
{
    // Has to come before PageDoc_Init, which wipes the embedded document and would lose the tree,
    // session and text of the page it held.
    PageDoc_CloseAll(holder);
    PageDocument *pd = Holder_Embedded(holder);
    PageDoc_Init(pd, (PageDocPool *)holder->owner, nullptr);
    // The type is stored in the document itself, so the pointer given to PageDoc_Begin lives as
    // long as the page. It must be filled in after PageDoc_Init, which clears it.
    pd->own_type = PageDocType{builder, nullptr, node_size, parameter};
    pd->holder = holder;
    holder->current = pd;
    if (PageDoc_Begin(pd, load, &pd->own_type))
        return 1;
    holder->current = nullptr;
    return 0;
}

// Steps every page document; 1 when all have finished.
static int holder_step(DocumentHolder *holder, int32_t *timeout)
{
    // One unfinished document does not end the loop, so the later ones get their slice too. A
    // holder without documents counts as finished.
    int finished = 1;
    for (PageDocument *pd = oldest(holder); pd; pd = pd->next)
        if (!(PageDoc_Step(pd, timeout) & PD_FINISHED))
            finished = 0;
    return finished;
}

// A re-display: the page documents opened after the embedded one are
// closed, the embedded one becomes current again and its build is
// aborted, keeping its resource, type and session for a later begin.
static void holder_keep(DocumentHolder *holder)
{
    if (!holder->current)
        return;
    mark_frame(holder);
    PageDocument *embedded = Holder_Embedded(holder);
    PageDocument *pd = oldest(holder);
    bool kept = false;
    holder->current = nullptr;
    while (pd) {
        PageDocument *next = pd->next;
        pd->next = pd->previous = nullptr;
        if (pd == embedded) {
            kept = true;
        } else {
            PageDoc_Close(pd);
            give_back(pd);
        }
        pd = next;
    }
    // If the embedded document was not in the list there is nothing to restart; the holder then
    // stays empty and holder_begin_again answers -1.
    if (!kept)
        return;
    holder->current = embedded;
    PageDoc_Abort(embedded);
}

// Begins the kept (aborted) embedded page document again from its
// resource, its session going on; without a charset to keep the session
// decides the charset afresh. 1 begun, 0 failed, -1 nothing kept.
static int holder_begin_again(DocumentHolder *holder, int keep_charset)
{
    PageDocument *pd = holder->current;
    if (!pd || pd != Holder_Embedded(holder) || !(pd->flags & PD_ABORTED) || !pd->resource || !pd->type)
        return -1;
    ParseSession *s = &pd->session;
    // Puts the charset back to the builder's default family with nothing chosen, so the earlier
    // decision does not carry over into the new run.
    if (!keep_charset && s->builder)
        s->charset = CharsetState{s->builder->default_family, CHARSET_NONE, FAMILY_NONE};
    return PageDoc_BeginFromFrame(pd, keep_charset);
}

// which 0 asks for the charset of the page, 1 for the internal charset of its family. A forced
// charset takes precedence over the one the session found.
static CharsetId holder_charset(DocumentHolder *holder, int which)
{
    PageDocument *pd = holder->current;
    if (!pd || (which != 0 && which != 1))
        return CHARSET_NONE;
    const ParseSession *s = &pd->session;
    CharsetId forced = s->classifier.forced_charset;
    if (forced >= 0) {
        if (which == 0)
            return forced;
        int32_t family = Charset_FamilyOf(forced);
        return family >= 0 && family < CHARSET_FAMILY_COUNT ? InternalCharsetTable[family] : CHARSET_NONE;
    }
    if (!s->builder && !pd->type)
        return CHARSET_NONE;
    if (which == 0)
        return s->charset.id;
    return s->charset.family >= 0 && s->charset.family < CHARSET_FAMILY_COUNT
               ? InternalCharsetTable[s->charset.family]
               : 0;
}

static void *holder_root(DocumentHolder *holder)
{
    PageDocument *pd = holder->current;
    // The tree is freed by an abort and by a failed begin; these tests keep a stale root from
    // being handed out.
    return pd && pd->resource && !(pd->flags & PD_ABORTED) ? pd->tree.heap.root : nullptr;
}

void PageDoc_Install()
{
    // The entries are matched by position, so their order must follow the members of
    // DocumentHolderOps.
    DocumentHolderHooks = DocumentHolderOps{holder_open, holder_step, PageDoc_StopAll, PageDoc_CloseAll,
                                            holder_charset, holder_root, PageDoc_EachLink,
                                            holder_keep, holder_begin_again};
}

// ---------------------------------------------------------------- engine start

int Markup_InitBuilders(EngineContext *ctx)
{
    MarkupTables *tables = ctx->markup;
    if (!tables)
        return 1;   // no markup record: no builders either
    MarkupBuilders *b = (MarkupBuilders *)Heap_Alloc((int64_t)sizeof(MarkupBuilders));
    if (!b)
        return 0;
    std::memset(b, 0, sizeof *b);
    // The builders set up below receive the address of this field or of the one in the feeds
    // block, so the blocks must stay in place for as long as the builders are in use.
    b->step_budget = BUILDER_STEP_BUDGET_MS;
    NamespaceRegistry *vocabularies = &ctx->registries.namespaces;
    DocumentBuilder_InitBase(&b->base, ctx, &tables->xml_decoder, &ctx->loader_params, vocabularies,
                             &b->step_budget);
    b->tree_settings[0] = (intptr_t)NamespaceRegistry_Vocabulary(vocabularies, VOCABULARY_UNKNOWN);
    b->tree_settings[1] = 8;
    b->pool.settings = b->tree_settings;
    TextDecoder_InitHtml(&b->html_decoder);
    HtmlBuilder_Init(&b->html, ctx, &b->html_decoder, &ctx->loader_params, vocabularies, &b->step_budget,
                     &tables->html);
    b->html.options = HTML_OPT_PAGE;
    if (!ViewerBuilders_Init(ctx, b)) {
        Heap_Free(b);
        return 0;
    }
    // The wrapper is required, unlike the feeds and simplified builders further down. If it fails,
    // the viewer builders are ended and the block is freed before 0 is returned; the registry
    // slots for html and image are not yet filled here.
    b->wrapper = (HtmlWrapperBuilder *)Heap_Alloc((int64_t)sizeof(HtmlWrapperBuilder));
    if (!b->wrapper || !HtmlWrapperBuilder_Init(b->wrapper, ctx, &b->html_decoder, &b->step_budget)) {
        Heap_Free(b->wrapper);
        ViewerBuilders_Term(ctx, b);
        Heap_Free(b);
        return 0;
    }
    ctx->registries.builders.html = &b->html.base;
    ctx->registries.builders.image = &b->wrapper->html.base;
    // Feeds are shown as feed views; without the XML dialects they stay unbound.
    b->feeds = (FeedBuilders *)Heap_Alloc((int64_t)sizeof(FeedBuilders));
    if (b->feeds && FeedBuilders_Init(b->feeds, ctx)) {
        b->feeds->step_budget = BUILDER_STEP_BUDGET_MS;
        ctx->registries.builders.feeds[0] = &b->feeds->rdf.xml.base;
        ctx->registries.builders.feeds[1] = &b->feeds->rss.xml.base;
        ctx->registries.builders.feeds[2] = &b->feeds->atom.xml.base;
    } else {
        Heap_Free(b->feeds);
        b->feeds = nullptr;
    }
    // Pages of frames in the simplified modes; without them those pages are built as usual.
    b->simplified = (SimplifiedBuilder *)Heap_Alloc((int64_t)sizeof(SimplifiedBuilder) * 3);
    // The three builders share one allocation and stand or fall together: if one fails the array
    // is freed and no slot is registered. Index 0, 1, 2 gets mode 1, 2, 3.
    for (int i = 0; b->simplified && i < 3; i++) {
        if (!SimplifiedBuilder_Init(&b->simplified[i], ctx, &b->html_decoder, &b->step_budget)) {
            Heap_Free(b->simplified);
            b->simplified = nullptr;
            break;
        }
        b->simplified[i].mode = i + 1;
        b->simplified[i].html.options = HTML_OPT_PAGE;
    }
    for (int i = 0; b->simplified && i < 3; i++)
        ctx->registries.builders.simplified[i] = &b->simplified[i].html.base;
    // Set last, so Markup_TermBuilders, which returns when this is null, does not meet a
    // half-built set after a failed start.
    tables->builders = b;
    return 1;
}

void Markup_TermBuilders(EngineContext *ctx)
{
    if (!ctx->markup || !ctx->markup->builders)
        return;
    // A registry slot is cleared only if it still points to the builder being freed, so a builder
    // registered there by someone else stays. The same holds for the other slots below.
    if (ctx->registries.builders.html == &ctx->markup->builders->html.base)
        ctx->registries.builders.html = nullptr;
    if (ctx->registries.builders.image == &ctx->markup->builders->wrapper->html.base)
        ctx->registries.builders.image = nullptr;
    Heap_Free(ctx->markup->builders->wrapper);
    if (SimplifiedBuilder *simplified = ctx->markup->builders->simplified) {
        for (int i = 0; i < 3; i++)
            if (ctx->registries.builders.simplified[i] == &simplified[i].html.base)
                ctx->registries.builders.simplified[i] = nullptr;
        Heap_Free(simplified);
    }
    if (FeedBuilders *feeds = ctx->markup->builders->feeds) {
        // The loop variable is a reference to the registry slot, so the assignment clears the slot
        // itself. This must happen before the feeds block is freed.
        for (DocumentBuilder *&slot : ctx->registries.builders.feeds)
            if (slot == &feeds->rdf.xml.base || slot == &feeds->rss.xml.base || slot == &feeds->atom.xml.base)
                slot = nullptr;
        Heap_Free(feeds);
    }
    ViewerBuilders_Term(ctx, ctx->markup->builders);
    Heap_Free(ctx->markup->builders);
    ctx->markup->builders = nullptr;
}

// The pool lies inside the builders block, so the pointer is valid from a successful
// Markup_InitBuilders until Markup_TermBuilders. Outside that time the answer is null, and
// take_pool_slot then allocates from the heap.
void *Markup_HolderPool(EngineContext *ctx)
{
    return ctx->markup && ctx->markup->builders ? &ctx->markup->builders->pool : nullptr;
}
