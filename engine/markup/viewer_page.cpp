// viewer_page.cpp: the viewer page builder (see viewer_page.h).
//
// While the page is made, the document root holds the page root (a
// "ViewerRoot" element with the page's head and body) and, while a part is
// parsed, the part's own html element beside it. When the part is done its
// body's children and attributes go to the part's container, its titles
// (for parts flagged so) to the page head, and everything else the part
// made under the document root is freed. Parts are parsed as trees only
// (no page document: their scripts do not run, nothing of theirs reaches
// the page view).
#include "engine/markup/viewer_page.h"

#include <cstdio>
#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

namespace {

enum : uint32_t { INDEX_ALL_CLASSES = 7 };

struct ViewerSession {
    uint32_t flags;                // VIEWER_*
    DocumentBuilder *sub_builder;  // of the open part, or null
    ParseSession *sub;             // Heap_Alloc block
    int32_t position;              // of the open or next part in list 0; -1 none left
    int32_t done;                  // parts done
    LoadHandle *part;              // the open part's handle, or null
    ResourceObject store;          // the load's resource object (the load holds its reference)
    void *root, *head, *body;      // the page root and the page's head and body
    void *container;               // the open part's container
};
static_assert(sizeof(ViewerSession) <= PARSE_SESSION_TAIL_BYTES, "the session tail holds the viewer state");

ViewerSession *V(ParseSession *s) { return (ViewerSession *)s->tail; }

void set_last_root(DocumentTree *tree)
{
    tree->last_node = tree->heap.root;
    tree->last_mode = 0;
    tree->flags |= TREE_LAST_NODE_VALID;
}

// Frees a subtree from its leaves up, taking each element out of the attribute indexes first.
void free_subtree(DocumentTree *tree, const TextDecoder *decoder, void *top)
{
    void *node = top;
    for (;;) {
        void *child = Node_FirstChild(tree, node);
        if (child) {
            node = child;
            continue;
        }
        void *parent = node == top ? nullptr : Node_Parent(tree, node);
        (void)AttrIndex_Remove(tree, decoder, node, INDEX_ALL_CLASSES);
        NodeHeap_Unlink(&tree->heap, node);
        Node_Free(tree, node);
        if (!parent)
            return;
        node = parent;
    }
}

void move_children(DocumentTree *tree, void *from, void *to)
{
    for (void *child = Node_FirstChild(tree, from); child; child = Node_FirstChild(tree, from)) {
        NodeHeap_Unlink(&tree->heap, child);
        NodeHeap_InsertBefore(&tree->heap, to, nullptr, child);
    }
}

int32_t element_id(void *node)
{
    return node && Node_Type(node) == NODE_ELEMENT ? Html_RowId(&Node_ElementEntry(node, nullptr)->key) : -2;
}

DocumentBuilder *sub_builder_for(const ViewerPageBuilder *b, int32_t type)
{
    if (!b->sub_builders || type < 0)
        return nullptr;
    for (const PageMakerSlot &slot : b->sub_builders->slots)
        if (slot.type == type)
            return slot.builder;
    return nullptr;
}

// The part's entry at the position, its stream's media type, flags and the order list's charset for it.
struct PartFacts {
    int32_t entry;
    int32_t type;
    uint32_t flags;
    CharsetId charset;
};
PartFacts part_facts(ResourceObject store, int32_t position)
{
    PartFacts f = {0, -1, 0, CHARSET_NONE};
    SavedPartStore *saved = (SavedPartStore *)Heap_Lock(store);
    f.entry = PartStore_GetAt(&saved->store, position);
    LoadJob *job = f.entry ? PartStore_JobOf(&saved->store, f.entry) : nullptr;
    if (job && job->stream)
        f.type = job->stream->media_type;
    for (int32_t i = 0; i < saved->order_count; i++)
        if (saved->order[i].entry == f.entry)
            f.charset = saved->order[i].charset;
    Heap_Unlock(store);
    f.flags = PageDoc_PartResource(store, position);
    return f;
}

// The position of the part after k parts are done: the k-th id of the
// order list; -1 when the list is exhausted, -2 for an id that is no part.
int32_t next_position(ResourceObject store, int32_t k)
{
    SavedPartStore *saved = (SavedPartStore *)Heap_Lock(store);
    int32_t position = -1;
    if (k >= 1 && k <= saved->order_count) {
        position = PartStore_IndexOf(&saved->store, saved->order[k - 1].entry);
        if (position < 0)
            position = -2;
    }
    Heap_Unlock(store);
    return position;
}

int open_part(ParseSession *s)
{
    ViewerSession *v = V(s);
    const ViewerPageBuilder *b = (const ViewerPageBuilder *)s->builder;
    PartFacts f = part_facts(v->store, v->position);
    DocumentBuilder *builder = sub_builder_for(b, f.type);
    if (!f.entry || !builder)
        return 0;
    LoadHandle *handle = nullptr;
    if (Resource_OpenPart(v->store, nullptr, f.entry, &handle) != 0 || !handle)
        return 0;
    if (f.charset >= 0)
        handle->forced_charset = f.charset;   // the sub-session's classifier takes it
    char index[16];
    int n = std::snprintf(index, sizeof index, "%d", (int)v->position);
    HtmlAttributeValue attribute = {HTML_AT_CONTENT_INDEX, index, n};
    void *container = HtmlTree_AppendElement(s, v->body, (f.flags & SAVED_PART_SYSTEM) ? HTML_EL_VIEWER_SYSTEM
                                                                                       : HTML_EL_VIEWER_USER,
                                             &attribute, 1, -1);
    s->tree->flags &= ~TREE_COMPLETE;
    std::memset(v->sub, 0, sizeof *v->sub);
    if (!container || !ParseSession_Begin(v->sub, builder, handle, nullptr, s->tree)) {
        LoadHandle_Release(handle);
        return 0;
    }
    v->part = handle;
    v->container = container;
    v->sub_builder = builder;
    return 1;
}

void close_part(ParseSession *s)
{
    ViewerSession *v = V(s);
    if (!v->part)
        return;
    DocumentTree *tree = s->tree;
    ParseSession_End(v->sub);
    LoadHandle_Release(v->part);
    v->part = nullptr;
    const TextDecoder *decoder = &v->sub->decoder;
    uint32_t flags = PageDoc_PartResource(v->store, v->position);
    void *head = Document_HeadElement(tree);
    void *body = Document_BodyElement(tree);
    if (body) {
        move_children(tree, body, v->container);
        ElementNode *e = (ElementNode *)body;
        if (e->attributes) {
            (void)AttrIndex_Remove(tree, decoder, body, INDEX_ALL_CLASSES);
            Element_MergeAttributes(tree, v->container, e->attributes);
            e->attributes = nullptr;
            (void)AttrIndex_Add(tree, decoder, v->container, INDEX_ALL_CLASSES);
        }
    }
    if (head && (flags & SAVED_PART_TITLE_TO_HEAD)) {
        for (void *child = Node_FirstChild(tree, head); child;) {
            void *next = Node_Next(tree, child);
            if (element_id(child) == HTML_EL_TITLE) {
                NodeHeap_Unlink(&tree->heap, child);
                NodeHeap_InsertBefore(&tree->heap, v->head, nullptr, child);
            }
            child = next;
        }
    }
    // What the part made under the document root goes: its html, head and body, and anything beside them.
    for (void *child = Node_FirstChild(tree, tree->heap.root); child;) {
        void *next = Node_Next(tree, child);
        if (child != v->root)
            free_subtree(tree, decoder, child);
        child = next;
    }
    v->container = nullptr;
    v->sub_builder = nullptr;
}

// html first under the document root, the page's head and body in it.
void finish_page(ParseSession *s)
{
    ViewerSession *v = V(s);
    DocumentTree *tree = s->tree;
    v->flags |= VIEWER_FINISHED;
    if (v->root) {
        const VocabularyRecord *html_vocabulary = Vocab_Descriptor(s, HTML_VOCABULARY);
        QName name = QName_MakeStatic(html_vocabulary, &Html_ElementRow(HTML_EL_HTML)->key);
        void *html = Node_CreateElement(tree, &name, nullptr, -1, ELEMENT_IMPLIED);
        if (html) {
            NodeHeap_InsertBefore(&tree->heap, tree->heap.root, Node_FirstChild(tree, tree->heap.root), html);
            move_children(tree, v->root, html);
            free_subtree(tree, &s->decoder, v->root);
            v->root = nullptr;
            if (s->page_document)
                (void)PageDoc_Mutation(s->page_document, 18, html);
        } else {
            v->flags |= VIEWER_FAILED;   // the page stays under its page root
        }
    }
    ParseSession_FixCharset(s);
    tree->flags |= TREE_COMPLETE;
    // Built whole: no insertion point holds a viewer's walks back.
    tree->last_node = nullptr;
    tree->last_mode = 0;
    tree->flags |= TREE_LAST_NODE_VALID;
}

uint32_t fail(ParseSession *s)
{
    V(s)->flags |= VIEWER_FAILED;
    close_part(s);
    finish_page(s);
    return BUILD_FINISHED | BUILD_FAILED;
}

}  // namespace

int ViewerPage_Start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *, DocumentTree *tree,
                     int)
{
    ViewerSession *v = V(s);
    std::memset(v, 0, sizeof *v);
    v->store = load ? load->resource_object : nullptr;
    if (!v->store)
        return 0;
    SavedPartStore *saved = (SavedPartStore *)Heap_Lock(v->store);
    int is_saved = PartStore_Owner(&saved->store)->kind == PART_STORE_SAVED;
    v->position = is_saved && saved->default_entry ? PartStore_IndexOf(&saved->store, saved->default_entry) : -1;
    Heap_Unlock(v->store);
    if (v->position < 0)
        return 0;
    int32_t size = ((ViewerPageBuilder *)builder)->session_size;
    v->sub = (ParseSession *)Heap_Alloc(size > (int32_t)sizeof(ParseSession) ? size : (int32_t)sizeof(ParseSession));
    if (!v->sub)
        return 0;
    std::memset(v->sub, 0, sizeof *v->sub);
    tree->mode = 10;
    tree->build_node = tree->heap.root;
    tree->build_mode = 0;
    tree->mark = TREE_NO_MARK;
    static const char kZero[] = "0";
    const HtmlAttributeValue margins[] = {{HTML_AT_MARGINHEIGHT, kZero, 1}, {HTML_AT_MARGINWIDTH, kZero, 1}};
    v->root = HtmlTree_AppendElement(s, tree->heap.root, HTML_EL_VIEWER_ROOT, nullptr, 0, -1);
    v->head = v->root ? HtmlTree_AppendElement(s, v->root, HTML_EL_HEAD, nullptr, 0, -1) : nullptr;
    v->body = v->head ? HtmlTree_AppendElement(s, v->root, HTML_EL_BODY, margins, 2, -1) : nullptr;
    if (!v->body) {
        Heap_Free(v->sub);
        v->sub = nullptr;
        return 0;
    }
    set_last_root(tree);
    return 1;
}

uint32_t ViewerPage_Step(ParseSession *s)
{
    ViewerSession *v = V(s);
    const int32_t budget = s->builder->step_budget ? *s->builder->step_budget : -1;
    const uint32_t started = GetTickCount();
    for (;;) {
        if (v->flags & VIEWER_FINISHED)
            return (v->flags & VIEWER_FAILED) ? BUILD_FINISHED | BUILD_FAILED : BUILD_FINISHED;
        if (!v->part) {
            if (v->position == -1) {
                finish_page(s);
                continue;
            }
            if (v->position < 0 || !open_part(s))
                return fail(s);
        }
        uint32_t r = v->sub_builder->step ? v->sub_builder->step(v->sub) : BUILD_FINISHED;
        set_last_root(s->tree);
        if (r & BUILD_FAILED)
            return fail(s);
        if (!(r & BUILD_FINISHED))
            return r;
        close_part(s);
        v->done++;
        v->position = next_position(v->store, v->done);
        if (budget >= 0 && GetTickCount() - started >= (uint32_t)budget)
            return 0;
    }
}

int ViewerPage_Complete(ParseSession *s)
{
    close_part(s);
    if (!(V(s)->flags & VIEWER_FINISHED))
        finish_page(s);
    return 1;
}

void ViewerPage_End(ParseSession *s)
{
    ViewerSession *v = V(s);
    if (v->part) {
        ParseSession_End(v->sub);
        LoadHandle_Release(v->part);
        v->part = nullptr;
    }
    Heap_Free(v->sub);
    v->sub = nullptr;
}

void ViewerPage_Init(ViewerPageBuilder *b, EngineContext *engine, const TextDecoder *decoder_settings,
                     const LoaderParams *charset_settings, NamespaceRegistry *vocabularies, const int32_t *step_budget,
                     const PageMakerParams *sub_builders, BuilderInitFn init)
{
    std::memset(b, 0, sizeof *b);
    DocumentBuilder_InitBase(&b->base, engine, decoder_settings, charset_settings, vocabularies, step_budget);
    b->base.start = ViewerPage_Start;
    b->base.step = ViewerPage_Step;
    b->base.finish = ViewerPage_Complete;
    b->base.end = ViewerPage_End;
    b->base.abort = ViewerPage_End;
    b->base.init = init;
    b->session_size = (int32_t)sizeof(ParseSession);   // every builder's session is one ParseSession
    b->sub_builders = sub_builders;
}

// ---------------------------------------------------------------- engine start

int ViewerBuilders_Init(EngineContext *ctx, MarkupBuilders *m)
{
    ViewerBuilders *v = (ViewerBuilders *)Heap_Alloc((int64_t)sizeof(ViewerBuilders));
    if (!v)
        return 0;
    std::memset(v, 0, sizeof *v);
    NamespaceRegistry *vocabularies = &ctx->registries.namespaces;
    if (!AutoLinkBuilder_Init(&v->text, ctx, &m->html_decoder, &ctx->loader_params, vocabularies, &m->step_budget)) {
        Heap_Free(v);
        return 0;
    }
    ViewerPage_Init(&v->viewer, ctx, &m->html_decoder, &ctx->loader_params, vocabularies, &m->step_budget,
                    &ctx->registries.page_maker, m->html.base.init);
    SavedPart_InitOwner(&v->saved, &ctx->loader, &ctx->tree);
    ctx->registries.builders.plain_text = &v->text.base;
    ctx->registries.builders.page_maker = &v->viewer.base;
    m->viewers = v;
    return 1;
}

void ViewerBuilders_Term(EngineContext *ctx, MarkupBuilders *m)
{
    ViewerBuilders *v = m->viewers;
    if (!v)
        return;
    if (ctx->registries.builders.plain_text == &v->text.base)
        ctx->registries.builders.plain_text = nullptr;
    if (ctx->registries.builders.page_maker == &v->viewer.base)
        ctx->registries.builders.page_maker = nullptr;
    AutoLinkBuilder_Free(&v->text);
    Heap_Free(v);
    m->viewers = nullptr;
}
