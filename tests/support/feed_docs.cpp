// feed_docs.cpp: feeds and their feed views for tests and qvparse.
#include "support/feed_docs.h"

#include <cstdio>
#include <cstring>

#include "engine/core/engine_context.h"
#include "engine/markup/feed_builders.h"
#include "engine/net/load_request.h"
#include "support/utf8_text.h"

namespace {

// Steps the feed, then its view, while they take what has arrived (bounded).
void step(FeedParseContext *c, size_t rounds)
{
    for (size_t i = 0; i < rounds; i++) {
        PageDocument *feed = FeedContext_Feed(c), *view = FeedContext_View(c);
        if (!feed || !view || ((feed->flags & PD_FINISHED) && (view->flags & PD_FINISHED)))
            return;
        (void)PageDoc_Step(feed, nullptr);
        (void)PageDoc_Step(view, nullptr);
    }
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char ch : text) {
        switch (ch) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default: out += ch;
        }
    }
    return out + "\"";
}

std::string record_text(void *record, CharsetId charset)
{
    HandleString s = FeedView_RecordString(record);
    if (!s)
        return "";
    std::string text((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
    Heap_Unlock(s);
    return Utf8Of(text, charset);
}

void dump(DocumentTree *tree, void *node, int depth, std::string *out)
{
    for (void *n = Node_FirstChild(tree, node); n; n = Node_Next(tree, n)) {
        out->append((size_t)depth * 2, ' ');
        if (Node_Type(n) == NODE_TEXT) {
            const TextNode *t = (const TextNode *)n;
            std::string text(Document_LockText(tree) + t->offset, (size_t)t->length);
            Document_UnlockText(tree);
            *out += quoted(Utf8Of(text, tree->charset)) + "\n";
            continue;
        }
        int32_t kind = FeedView_KindOf(n);
        *out += FeedView_KindName(kind);
        char line[160] = "";
        void *record = nullptr;
        switch (kind) {
        case FEED_ITEM: snprintf(line, sizeof line, " flag=%ld", (long)FeedView_Word(n, 1)); break;
        case FEED_TEXT:
        case FEED_DATE:
            snprintf(line, sizeof line, " role=%ld", (long)FeedView_Word(n, 2));
            record = (void *)FeedView_Word(n, 3);
            break;
        case FEED_LINK:
            snprintf(line, sizeof line, " flag=%ld rel=%ld media=0x%lx", (long)FeedView_Word(n, 1),
                     (long)FeedView_Word(n, 2), (unsigned long)FeedView_Word(n, 3));
            record = (void *)FeedView_Word(n, 4);
            break;
        case FEED_CONTENT:
            snprintf(line, sizeof line, " kind=%ld type=%ld", (long)FeedView_Word(n, 2), (long)FeedView_Word(n, 3));
            record = (void *)FeedView_Word(n, 4);
            break;
        case FEED_INTEGER:
            snprintf(line, sizeof line, " value=%ld word=%ld", (long)FeedView_Word(n, 2), (long)FeedView_Word(n, 3));
            break;
        case FEED_ANCHOR: record = (void *)FeedView_Word(n, 2); break;
        case FEED_IFRAME:
            snprintf(line, sizeof line, " type=%ld", (long)FeedView_Word(n, 3));
            record = (void *)FeedView_Word(n, 2);
            break;
        default: break;
        }
        *out += line;
        if (record)
            *out += " " + quoted(record_text(record, tree->charset));
        *out += "\n";
        dump(tree, n, depth + 1, out);
    }
}

}  // namespace

int32_t FeedDocs_TypeOf(const std::string &name)
{
    return name == "application/rdf+xml"    ? MEDIA_RDF_XML
           : name == "application/rss+xml"  ? MEDIA_RSS_XML
           : name == "application/atom+xml" ? MEDIA_ATOM_XML
                                            : -1;
}

PageDocument *FeedDocs_Parse(FeedParseContext *c, const std::string &body, size_t chunk, int32_t media_type,
                             CharsetId charset, const char *url)
{
    Atom u = Atom_Intern(url, (int32_t)strlen(url), 0);
    LoadHandle *load = nullptr;
    int made = u && Loader_CreateMemoryResource(&c->engine->loader, u, media_type, charset, 0, &load) == 0;
    Tree_ReleaseAtom(u);
    if (!made || !load || !FeedContext_Open(c, load))
        return nullptr;
    // With a budget every slice may stop early: a few slices after each
    // piece, and at the end enough for a node or a byte each.
    size_t rounds = c->builders.step_budget >= 0 ? 8 : 4;
    for (size_t at = 0; at < body.size();) {
        size_t n = chunk ? std::min(chunk, body.size() - at) : body.size() - at;
        if (!LoadHandle_WriteData(load, body.data() + at, (int32_t)n))
            return nullptr;
        at += n;
        step(c, rounds);
    }
    LoadHandle_EndData(load);
    step(c, c->builders.step_budget >= 0 ? 4 * body.size() + 64 : 8);
    PageDocument *view = FeedContext_View(c), *feed = FeedContext_Feed(c);
    return view && feed && (view->flags & PD_FINISHED) && (feed->flags & PD_FINISHED) ? view : nullptr;
}

std::string FeedDocs_Dump(PageDocument *view)
{
    std::string out;
    dump(&view->tree, view->tree.heap.root, 0, &out);
    return out;
}

int QvParse_Feed(int32_t media_type, const std::string &body, CharsetId charset, long chunk, long budget)
{
    EngineContext ctx;
    if (!EngineContext_Init(&ctx)) {
        fprintf(stderr, "qvparse: the engine did not start\n");
        return 2;
    }
    FeedParseContext *c = FeedParseContext_Create(&ctx);
    if (!c) {
        EngineContext_Term(&ctx);
        fprintf(stderr, "qvparse: the engine did not start\n");
        return 2;
    }
    c->builders.step_budget = (int32_t)budget;
    PageDocument *view = FeedDocs_Parse(c, body, chunk > 0 ? (size_t)chunk : 0, media_type, charset,
                                        "http://qvparse.invalid/feed.xml");
    if (view)
        fputs(FeedDocs_Dump(view).c_str(), stdout);
    int status = view && !(view->flags & PD_FAILED) ? 0 : 1;
    FeedParseContext_Destroy(c);
    EngineContext_Term(&ctx);
    return status;
}
