// html_page_view.cpp: the stand-in page view and the HTML builder over memory loads.
#include "support/html_page_view.h"

#include <random>

#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "support/markup_trees.h"

// Stands in for a page's surroundings while the HTML builder parses bodies fed from memory.
// TestPageView fills a module table whose callbacks record what the page asks for, and serves
// script loads from known sources or leaves them pending until FinishScript. HtmlPages drives the
// parse: Start wires builder, pool and holder together, Load feeds a body in pieces and steps the
// document, Finish steps it to its end, and Stop closes and releases everything. Start must come
// first, since it supplies the engine context that loads need.
static TestPageView *view_of(void *context) { return (TestPageView *)context; }

TestPageView::TestPageView()
{
    PageView_Attach(&page, nullptr, nullptr);
    page.modules = &modules;
    // The table and the page point back into this object, so it must stay at one address once
    // constructed.
    modules.context = this;
    // The record handed back points into the view's own sheets list, which the next Load clears. A
    // null URL or title is kept as an empty string.
    modules.queue_sheet = [](void *c, void *node, const char *url, int32_t url_length, uint32_t media,
                             const char *title, int32_t title_length, uint32_t flags, void **record) -> int32_t {
        TestPageView *v = view_of(c);
        v->sheets.push_back({node, url ? std::string(url, (size_t)url_length) : "",
                             title ? std::string(title, (size_t)title_length) : "", media, flags});
        *record = &v->sheets.back();
        return 0;
    };
    // A script's load: a memory resource, finished at once when its source is known.
    modules.request_url = [](void *c, const char *url, int32_t length, int32_t kind, LoadHandle **load) -> int32_t {
        TestPageView *v = view_of(c);
        std::string u(url, (size_t)length);
        // Anything but a script, or a view that Start has not given a context, is refused before
        // it is recorded.
        if (kind != PAGE_REQUEST_SCRIPT || !v->ctx)
            return -8;
        v->requested.push_back(u);
        Atom a = Atom_Intern(url, length, 0);
        int made = a && Loader_CreateMemoryResource(&v->ctx->loader, a, -1, -1, 0, load) == 0;
        Tree_ReleaseAtom(a);
        if (!made)
            return -6;
        // The load must be listed and counted before FinishScript runs, which searches this list
        // and lowers the count. With a known source pending_loads goes from 0 to 1 and back to 0
        // within this call.
        v->script_loads.emplace_back(u, *load);
        v->page.pending_loads++;
        auto known = v->external.find(u);
        if (known != v->external.end())
            v->FinishScript(u, known->second);
        return 0;
    };
    // Nothing is compiled: the text and its line are stored, and the address of the stored text
    // serves as the non-null result.
    modules.compile = [](void *c, const char *text, int32_t length, int32_t line) -> void * {
        TestPageView *v = view_of(c);
        v->compiled.emplace_back(text, (size_t)length);
        v->compiled_lines.push_back(line);
        return &v->compiled.back();
    };
    modules.event_handler = [](void *c, void *node, int32_t event, uint32_t offset, int32_t length) -> int32_t {
        TestPageView *v = view_of(c);
        // The first handler for a node and event wins; a repeat returns 0 and leaves the stored
        // text alone.
        for (const TestHandler &h : v->handlers)
            if (h.node == node && h.event == event)
                return 0;
        std::string text;
        if (v->tree) {
            const char *base = Document_LockText(v->tree);
            // Copied while the text is locked, since the base pointer is only held for that time.
            // Without a tree the handler is recorded with empty text.
            text.assign(base + offset, (size_t)length);
            Document_UnlockText(v->tree);
        }
        v->handlers.push_back({node, event, text});
        return 1;
    };
    modules.dropped = [](void *c) { view_of(c)->dropped++; };
    modules.destroy_plugins = [](void *c) { view_of(c)->plugin_destroys++; };
}

std::string TestPageView::Title() const
{
    if (!page.title)
        return "(none)";
    std::string text((const char *)Heap_Lock(page.title));
    Heap_Unlock(page.title);
    return text;
}

std::vector<std::string> TestPageView::Scripts() const
{
    std::vector<std::string> out;
    for (const ScriptRecord *r = page.scripts; r; r = r->next) {
        std::string name = "registered";
        if (r->flags & SCRIPT_INLINE)
            name = "inline@" + std::to_string(r->line);
        for (const auto &load : script_loads)
            if (r->load == load.second)
                name = load.first;
        out.push_back(name + (r->flags & SCRIPT_DEFERRED ? "+deferred" : ""));
    }
    return out;
}

// Completes the first unfinished load of this URL, so two requests for the same script take two
// calls, in request order. False means none was waiting or the write failed, and pending_loads is
// then unchanged.
bool TestPageView::FinishScript(const std::string &url, const std::string &source)
{
    for (const auto &load : script_loads) {
        if (load.first != url || LoadHandle_IsComplete(load.second))
            continue;
        // An empty source skips the write and simply ends the load with no data.
        if (!source.empty() && !LoadHandle_WriteData(load.second, source.data(), (int32_t)source.size()))
            return false;
        LoadHandle_EndData(load.second);
        page.pending_loads--;
        return true;
    }
    return false;
}

void TestPageView::ReleaseLoads()
{
    for (const auto &load : script_loads)
        LoadHandle_Release(load.second);
    script_loads.clear();
}

// The pool, holder and type keep pointers to members of this object, so it must not be moved or
// copied after this call.
void HtmlPages::Start(EngineContext *context)
{
    ctx = context;
    TextDecoder_InitHtml(&decoder);
    HtmlBuilder_Init(&builder, ctx, &decoder, &ctx->loader_params, &ctx->registries.namespaces, &budget,
                     &ctx->markup->html);
    if (ctx->markup->builders)
        builder.options = ctx->markup->builders->html.options;   // as the engine's page builder
    settings[0] = (intptr_t)NamespaceRegistry_Vocabulary(&ctx->registries.namespaces, -1);
    pool = PageDocPool{0, nullptr, 0, nullptr, nullptr, settings};
    Holder_Init(&holder, &pool, nullptr);
    holder.view = &view.page;
    holder.script_jobs = &view.jobs.queue;
    view.ctx = ctx;
    type = PageDocType{&builder.base, nullptr, nullptr, nullptr};
}

void HtmlPages::Stop()
{
    // Documents close first and the view drops its own next; the references held here on script
    // and page loads go last, so the loads outlast their readers.
    PageDoc_CloseAll(&holder);
    PageView_DropDocument(&view.page);
    view.ReleaseLoads();
    for (LoadHandle *load : loads)
        LoadHandle_Release(load);
    loads.clear();
}

static int32_t step(PageDocument *pd)
{
    // A fresh allowance for each call, so a step never inherits what an earlier one left over.
    int32_t timeout = 100000;
    return PageDoc_Step(pd, &timeout);
}

void HtmlPages::Step(PageDocument *pd)
{
    step(pd);
    if (after_step)
        after_step(pd);
}

PageDocument *HtmlPages::Parse(const std::string &body, const std::vector<size_t> &cuts, int32_t media_type,
                               int32_t charset, const char *url)
{
    PageDocument *pd = Load(body, cuts, media_type, charset, url);
    return pd && Finish(pd) ? pd : nullptr;
}

bool HtmlPages::Finish(PageDocument *pd)
{
    // The bound is worked out anew each round as the reader advances: at position 1000 it is 8096
    // steps. A document that never finishes thus yields false instead of a hang.
    for (size_t i = 0; i < (size_t)pd->session.reader.position * 4 + 4096 && !(pd->flags & PD_FINISHED); i++)
        Step(pd);
    return (pd->flags & PD_FINISHED) != 0;
}

// Cuts are offsets at which the body is split. For 10 bytes and cuts 3, 3, 20 the pieces are 0 to
// 3 and 3 to 10: the repeated 3 and the 20 are skipped, and the body's size is added as the last
// end. The returned document may still be unfinished; Finish carries on from there.
PageDocument *HtmlPages::Load(const std::string &body, const std::vector<size_t> &cuts, int32_t media_type,
                              int32_t charset, const char *url)
{
    Atom u = Atom_Intern(url, (int32_t)strlen(url), 0);
    LoadHandle *load = nullptr;
    int made = u && Loader_CreateMemoryResource(&ctx->loader, u, media_type, charset, 0, &load) == 0;
    Tree_ReleaseAtom(u);
    if (!made || !load)
        return nullptr;
    // Kept before anything else can fail, so Stop releases the load even when opening or writing
    // returns null.
    loads.push_back(load);
    // The page view is set up afresh for the new document, as a frame's is.
    PageDoc_CloseAll(&holder);
    PageView_DropDocument(&view.page);
    view.ReleaseLoads();
    view.dropped = 0;
    view.plugin_destroys = 0;
    view.sheets.clear();
    view.handlers.clear();
    view.requested.clear();
    view.compiled.clear();
    view.compiled_lines.clear();
    if (!PageDoc_Open(&holder, load, &type))
        return nullptr;
    PageDocument *pd = holder.current;
    // The event handler callback reads attribute text through this pointer, so it has to be set
    // before the first step.
    view.tree = &pd->tree;
    holder.script_jobs = &view.jobs.queue;
    view.jobs.page_document = pd;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(body.size());
    for (size_t end : ends) {
        if (end <= at || end > body.size())
            continue;
        if (!LoadHandle_WriteData(load, body.data() + at, (int32_t)(end - at)))
            return nullptr;
        at = end;
        // Steps until the builder takes nothing more of what has arrived.
        for (int i = 0; i < 64 && !(pd->flags & PD_FINISHED); i++) {
            int32_t before = pd->session.reader.position;
            uint32_t flags = pd->flags;
            Step(pd);
            // One step without progress is not enough at the start of a piece: the i > 0 test
            // grants at least a second one.
            if (pd->session.reader.position == before && pd->flags == flags && i > 0)
                break;
        }
    }
    LoadHandle_EndData(load);
    for (int i = 0; i < 8 && !(pd->flags & PD_FINISHED); i++)
        Step(pd);
    return pd;
}

std::string HtmlPages_Dump(PageDocument *pd) { return TreePrinter_PrintDocument(&pd->tree, &pd->session.decoder); }

// Size 4 gives 1, 2, 3; the final end is left to Load. Sizes 0 and 1 give no cuts.
std::vector<size_t> Cuts_EveryByte(size_t size)
{
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; i++)
        cuts.push_back(i);
    return cuts;
}

// Pieces are 1 to 17 bytes long and the cuts rise strictly below size, so Load skips none. The
// same seed repeats the same cuts, which lets a failing split be run again.
std::vector<size_t> Cuts_Random(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<size_t> cuts;
    for (size_t at = 0; size > 1;) {
        at += 1 + random() % 17;
        if (at >= size)
            break;
        cuts.push_back(at);
    }
    return cuts;
}
