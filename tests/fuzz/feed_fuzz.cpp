// feed_fuzz.cpp: the feed builders and their feed-view conversions over random bytes in random chunks.
//
// Input: a flags byte (bits 0-1: the RDF, RSS or Atom builder, 3 RSS; bit
// 2: a 0 ms step budget), a chunk byte (pieces of 1 + byte % 64 bytes),
// then the feed. It is loaded whole and in pieces into a feed parse
// context over a memory load, the feed and its view stepped after every
// piece and then to their end; both must finish within a bounded number of
// steps, the view must hold only ITEM nodes at its top with their kinds'
// children, both builds give the same view, and closing leaves nothing
// allocated.
#include <cstring>
#include <string>

#include "engine/core/engine_context.h"
#include "engine/markup/feed_builders.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/load_request.h"
#include "fuzz_chunks.h"
#include "fuzz_host.h"

namespace {

void text_of(void *record, std::string *out)
{
    HandleString s = FeedView_RecordString(record);
    if (s) {
        out->append((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
        Heap_Unlock(s);
    }
}

// The view as text; checks the kinds' places on the way.
void serialise(DocumentTree *tree, void *node, int depth, std::string *out)
{
    for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
        if (Node_Type(c) == NODE_TEXT) {
            const TextNode *t = (const TextNode *)c;
            out->append(Document_LockText(tree) + t->offset, (size_t)t->length);
            Document_UnlockText(tree);
            continue;
        }
        int32_t kind = FeedView_KindOf(c);
        FUZZ_CHECK(kind >= 0);
        FUZZ_CHECK((depth == 0) == (kind == FEED_ITEM));
        *out += (char)('A' + kind);
        // The numbers among the words (the others point to nodes and records).
        *out += std::to_string((long)FeedView_Word(c, 1)) + ",";
        if (kind == FEED_TEXT || kind == FEED_DATE || kind == FEED_LINK || kind == FEED_CONTENT || kind == FEED_INTEGER)
            *out += std::to_string((long)FeedView_Word(c, 2)) + ",";
        if (kind == FEED_LINK || kind == FEED_CONTENT || kind == FEED_INTEGER)
            *out += std::to_string((long)FeedView_Word(c, 3)) + ",";
        if (kind == FEED_IFRAME)
            *out += std::to_string((long)FeedView_Word(c, 3)) + ",";
        if (kind == FEED_TEXT || kind == FEED_DATE)
            text_of((void *)FeedView_Word(c, 3), out);
        else if (kind == FEED_LINK || kind == FEED_CONTENT)
            text_of((void *)FeedView_Word(c, 4), out);
        else if (kind == FEED_ANCHOR || kind == FEED_IFRAME)
            text_of((void *)FeedView_Word(c, 2), out);
        *out += '(';
        serialise(tree, c, depth + 1, out);
        *out += ')';
    }
}

std::string build(FeedParseContext *c, int32_t type, const std::string &feed, size_t chunk)
{
    LoadHandle *load = FuzzMemoryLoad(c->engine, "http://fuzz.test/feed.xml", type, CHARSET_UTF8);
    if (!FeedContext_Open(c, load))
        return "not opened";
    PageDocument *source = FeedContext_Feed(c), *view = FeedContext_View(c);
    FUZZ_CHECK(source && view);
    FuzzWriteInPieces(load, feed, chunk, [&] {
        for (int i = 0; i < 4; i++) {
            PageDoc_Step(source, nullptr);
            PageDoc_Step(view, nullptr);
        }
    });
    size_t steps = 0;
    while (!(source->flags & PD_FINISHED) || !(view->flags & PD_FINISHED)) {
        FUZZ_CHECK(steps++ < feed.size() * 16 + 64);
        PageDoc_Step(source, nullptr);
        PageDoc_Step(view, nullptr);
    }
    std::string out = (view->flags & PD_FAILED) ? "failed:" : "";
    serialise(&view->tree, view->tree.heap.root, 0, &out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = FuzzMarkup_Context();
    FuzzHost_Run([&] {
        ChunkedFuzzInput in = ChunkedFuzzInput_Read(data, size);
        uint8_t flags = in.flags;
        const std::string &feed = in.text;
        const int32_t types[4] = {MEDIA_RDF_XML, MEDIA_RSS_XML, MEDIA_ATOM_XML, MEDIA_RSS_XML};
        int32_t type = types[flags & 3];
        FeedParseContext *c = FeedParseContext_Create(ctx);
        FUZZ_CHECK(c);
        c->builders.step_budget = (flags & 4) ? 0 : -1;
        std::string whole = build(c, type, feed, feed.size() + 1);
        std::string pieces = build(c, type, feed, in.chunk);
        FUZZ_CHECK(whole == pieces);
        FeedParseContext_Destroy(c);
    });
    return 0;
}
