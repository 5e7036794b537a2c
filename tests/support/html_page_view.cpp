// html_page_view.cpp: the stand-in page view and the HTML builder over memory loads.
#include "support/html_page_view.h"

#include <random>

#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "support/markup_trees.h"

static TestPageView *view_of(void *context) { return (TestPageView *)context; }

static std::string src_of(DocumentTree *tree, void *element)
{
    int32_t offset = 0, length = 0;
    if (!tree || !Attr_FindOnElement(tree, element, nullptr, HTML_AT_SRC, HTML_VOCABULARY, &offset, &length) || offset < 0)
        return "";
    std::string out(Document_LockText(tree) + offset, (size_t)length);
    Document_UnlockText(tree);
    return out;
}

static std::string script_text(DocumentTree *tree, void *element)
{

    HandleString text = nullptr;
    std::string out;
    if (tree && Node_GetTextContent(tree, element, &text, 0) == 0 && text) {
        out = (const char *)Heap_Lock(text);
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
    }
    return out;
}

TestPageView::TestPageView()
{
    services.context = this;
    services.media = 1;
    services.media_mask = 0x80;
    services.set_title = [](void *c, const char *text, int32_t length, CharsetId) {
        view_of(c)->titles.emplace_back(text, (size_t)length);
    };
    services.queue_sheet = [](void *c, void *node, const char *url, int32_t url_length, uint32_t media,
                              const char *title, int32_t title_length, uint32_t flags) {
        view_of(c)->sheets.push_back({node, url ? std::string(url, (size_t)url_length) : "",
                                      title ? std::string(title, (size_t)title_length) : "", media, flags});
        return 1;
    };
    services.scripts = [](void *c) { return view_of(c)->scripts_answer; };
    services.script = [](void *c, void *, const char *src, int32_t length, int32_t line) {
        view_of(c)->scripts.push_back(src ? std::string(src, (size_t)length)
                                      : line > 0 ? "inline@" + std::to_string(line) : "registered");
    };
    // An inline script writes each text between "write('" and "')" of its source, one per step.
    services.queue_script = [](void *c, void *element, ScriptJob *) -> ScriptJob * {
        TestPageView *v = view_of(c);
        std::string src = src_of(v->tree, element);
        std::string source = src.empty() ? script_text(v->tree, element) : v->external[src];
        std::vector<std::string> texts;
        if (source.rfind("nest ", 0) == 0) {
            // "nest N" writes a script "nest N-1" (while N > 1) and then <b>N</b>.
            int n = atoi(source.c_str() + 5);
            texts.push_back((n > 1 ? "<script>nest " + std::to_string(n - 1) + "</script>" : std::string()) + "<b>" +
                            std::to_string(n) + "</b>");
        }
        for (size_t at = 0; (at = source.find("write('", at)) != std::string::npos;) {
            size_t end = source.find("')", at + 7);
            if (end == std::string::npos)
                break;
            texts.push_back(source.substr(at + 7, end - at - 7));
            at = end;
        }
        return &v->jobs.Add(texts)->job;
    };
    services.script_ready = [](void *c, void *element) {
        TestPageView *v = view_of(c);
        return v->external.count(src_of(v->tree, element)) ? 1 : 0;
    };
    services.deferred = [](void *c, void *element) {
        view_of(c)->deferred.push_back(script_text(view_of(c)->tree, element));
    };
    services.event_handler = [](void *c, void *node, int32_t event, uint32_t offset, int32_t length) {
        TestPageView *v = view_of(c);
        for (const TestHandler &h : v->handlers)
            if (h.node == node && h.event == event)
                return 0;
        std::string text;
        if (v->tree) {
            const char *base = Document_LockText(v->tree);
            text.assign(base + offset, (size_t)length);
            Document_UnlockText(v->tree);
        }
        v->handlers.push_back({node, event, text});
        return 1;
    };
    services.frame_notice = [](void *c, int frameset) { view_of(c)->notices.push_back(frameset); };
    services.base = [](void *c, const char *href, int32_t href_length, const char *target, int32_t target_length) {
        view_of(c)->bases.push_back((href ? std::string(href, (size_t)href_length) : "-") + "|" +
                                    (target ? std::string(target, (size_t)target_length) : "-"));
    };
    services.load_url = [](void *c, const char *url, int32_t length) { view_of(c)->loads.emplace_back(url, (size_t)length); };
    services.dropped = [](void *c) { view_of(c)->dropped++; };
}

void HtmlPages::Start(EngineContext *context)
{
    ctx = context;
    TextDecoder_InitHtml(&decoder);
    HtmlBuilder_Init(&builder, ctx, &decoder, &ctx->loader_params, &ctx->registries.namespaces, &budget,
                     &ctx->markup->html);
    builder.page = &view.services;
    settings[0] = (intptr_t)NamespaceRegistry_Vocabulary(&ctx->registries.namespaces, -1);
    pool = PageDocPool{0, nullptr, 0, nullptr, nullptr, settings};
    Holder_Init(&holder, &pool, nullptr);
    holder.script_jobs = &view.jobs.queue;
    type = PageDocType{&builder.base, nullptr, nullptr, nullptr};
}

void HtmlPages::Stop()
{
    PageDoc_CloseAll(&holder);
    for (LoadHandle *load : loads)
        LoadHandle_Release(load);
    loads.clear();
}

static int32_t step(PageDocument *pd)
{
    int32_t timeout = 100000;
    return PageDoc_Step(pd, &timeout);
}

PageDocument *HtmlPages::Parse(const std::string &body, const std::vector<size_t> &cuts, int32_t media_type,
                               int32_t charset, const char *url)
{
    PageDocument *pd = Load(body, cuts, media_type, charset, url);
    return pd && Finish(pd) ? pd : nullptr;
}

bool HtmlPages::Finish(PageDocument *pd)
{
    for (size_t i = 0; i < (size_t)pd->session.reader.position * 4 + 4096 && !(pd->flags & PD_FINISHED); i++)
        step(pd);
    return (pd->flags & PD_FINISHED) != 0;
}

PageDocument *HtmlPages::Load(const std::string &body, const std::vector<size_t> &cuts, int32_t media_type,
                              int32_t charset, const char *url)
{
    Atom u = Atom_Intern(url, (int32_t)strlen(url), 0);
    LoadHandle *load = nullptr;
    int made = u && Loader_CreateMemoryResource(&ctx->loader, u, media_type, charset, 0, &load) == 0;
    Tree_ReleaseAtom(u);
    if (!made || !load)
        return nullptr;
    loads.push_back(load);
    if (!PageDoc_Open(&holder, load, &type))
        return nullptr;
    PageDocument *pd = holder.current;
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
            step(pd);
            if (pd->session.reader.position == before && pd->flags == flags && i > 0)
                break;
        }
    }
    LoadHandle_EndData(load);
    for (int i = 0; i < 8 && !(pd->flags & PD_FINISHED); i++)
        step(pd);
    return pd;
}

std::string HtmlPages_Dump(PageDocument *pd) { return TreePrinter_PrintDocument(&pd->tree, &pd->session.decoder); }

std::vector<size_t> Cuts_EveryByte(size_t size)
{
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; i++)
        cuts.push_back(i);
    return cuts;
}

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
