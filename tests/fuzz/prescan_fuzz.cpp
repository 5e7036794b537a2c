// prescan_fuzz.cpp: the simplified-view builder and its pre-scan over random pages in random chunks.
//
// Input: a flags byte (bits 0-1: mode 1, 2 or 3, 0 also 2; bit 2: a 0 ms
// step budget), a chunk byte (pieces of 1 + byte % 64 bytes), then the
// page. It is loaded whole and in pieces into a page document of the
// simplified builder over a memory load, stepped after every piece and then
// to its end; both builds must finish within a bounded number of steps with
// the same tree and the same requests of the pre-scan, and closing must
// leave nothing allocated.
#include <cstring>
#include <string>

#include "engine/core/engine_context.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/simplified_builder.h"
#include "engine/net/load_request.h"
#include "fuzz_chunks.h"
#include "fuzz_host.h"

namespace {

std::string g_requests;

int32_t record(void *, PageView *, Atom url, int32_t kind)
{
    Heap_Lock(url);
    g_requests += std::to_string(kind) + std::string(Atom_Text(url), (size_t)Atom_Length(url)) + "\n";
    Heap_Unlock(url);
    return 0;
}

void serialise(DocumentTree *tree, void *node, std::string *out)
{
    for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
        *out += (char)('0' + Node_Type(c));
        if (Node_IsElement(c)) {
            NameText t;
            if (QName_Text(&((ElementNode *)c)->name, 1, &t)) {
                out->append(t.text, (size_t)t.length);
                QName_EndText(&((ElementNode *)c)->name, 1);
            }
        } else if (Node_Type(c) == NODE_TEXT) {
            const TextNode *t = (const TextNode *)c;
            out->append(Document_LockText(tree) + t->offset, (size_t)t->length);
            Document_UnlockText(tree);
        }
        *out += '(';
        serialise(tree, c, out);
        *out += ')';
    }
}

std::string build(SimplifiedBuilder *b, const std::string &page, size_t chunk)
{
    EngineContext *ctx = FuzzMarkup_Context();
    intptr_t settings[2] = {(intptr_t)NamespaceRegistry_Vocabulary(&ctx->registries.namespaces, VOCABULARY_UNKNOWN), 8};
    PageDocPool pool = {};
    pool.settings = settings;
    DocumentHolder holder;
    Holder_Init(&holder, &pool, nullptr);
    PageDocType type = {&b->html.base, nullptr, nullptr, nullptr};
    LoadHandle *load = FuzzMemoryLoad(ctx, "http://fuzz.test/dir/page.html", 10, CHARSET_UTF8);
    g_requests.clear();
    std::string out;
    if (PageDoc_Open(&holder, load, &type)) {
        PageDocument *pd = holder.current;
        FuzzWriteInPieces(load, page, chunk, [&] {
            for (int i = 0; i < 4 && !(pd->flags & PD_FINISHED); i++)
                PageDoc_Step(pd, nullptr);
        });
        size_t steps = 0;
        while (!(pd->flags & PD_FINISHED)) {
            FUZZ_CHECK(steps++ < page.size() * 16 + 64);
            PageDoc_Step(pd, nullptr);
        }
        out = (pd->flags & PD_FAILED) ? "failed:" : "";
        serialise(&pd->tree, pd->tree.heap.root, &out);
        out += "\n" + g_requests;
    } else {
        out = "not opened";
    }
    PageDoc_CloseAll(&holder);
    LoadHandle_Stop(load);
    LoadHandle_Release(load);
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
        static int32_t budget;
        budget = (flags & 4) ? 0 : -1;
        static SimplifiedBuilder b;
        FUZZ_CHECK(SimplifiedBuilder_Init(&b, ctx, nullptr, &budget));
        b.mode = (flags & 3) ? (int32_t)(flags & 3) : SIMPLIFIED_PRESCAN;
        b.request = record;
        std::string whole = build(&b, in.text, in.text.size() + 1);
        std::string pieces = build(&b, in.text, in.chunk);
        FUZZ_CHECK(whole == pieces);
    });
    return 0;
}
