// search_src_fuzz.cpp: ".src" definitions read into a list of engines and
// queries built from each engine: the list stays sound, a malformed text
// adds nothing, every GET query keeps to the bytes its encoding allows, and
// nothing leaks.
//
// Input: the user's text length byte, the text, then the definition.
#include <string>

#include "engine/markup/search_engines.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"
#include "fuzz_host.h"

namespace {

// Counts by walking the list with a heap iterator, which this function must free itself. The
// iterator already stands on the first engine when it is returned, so the loop counts before it
// advances; a null iterator counts as 0.
int32_t count_engines(SearchEngineList *list)
{
    SearchIterator *it = Search_FirstEngine(list);
    if (!it)
        return 0;
    int32_t n = 0;
    do
        n++;
    while (Search_NextEngine(it));
    Heap_Free(it);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        int text_length = in.Below(32);
        std::string text;
        for (int i = 0; i < text_length; i++)
            text.push_back((char)in.Below(256));
        // Taken last, since the definition is whatever the length byte and the text bytes leave
        // over.
        std::string src = in.Rest();
        IdTree tree;
        FUZZ_CHECK(IdTree_Init(&tree) == 1);
        SchemeRegistry registry = {&tree, IdTree_NewNode(&tree, 20), 7, 0, 80, 443, -2};
        SearchEngineList list;
        FUZZ_CHECK(SearchList_Init(&list, &registry) == 1);
        // The second round parses the same definition into the list the first round left, so a
        // definition that was accepted once meets its own earlier result.
        for (int round = 0; round < 2; round++) {
            int32_t before = count_engines(&list);
            int32_t result = Search_ParseDefinition(&list, src.data(), (int32_t)src.size());
            FUZZ_CHECK(result == (int32_t)src.size() || result == SEARCH_MALFORMED || result == -6);
            FUZZ_CHECK(SearchList_Check(&list));
            // Anything but the full size is a refusal, and the count must then equal the one taken
            // before this round. After a success the count is left open.
            if (result != (int32_t)src.size())
                FUZZ_CHECK(count_engines(&list) == before);
        }
        SearchIterator *it = Search_FirstEngine(&list);
        if (it) {
            do {
                // Both start null for each engine, so the checks and releases below see only what
                // this call produced.
                Atom url = nullptr;
                HeapHandle body = nullptr;
                int built = Search_BuildQuery(&list, it->engine, text.data(), (int32_t)text.size(), CHARSET_UTF8,
                                              &url, &body);
                FUZZ_CHECK(built == 0 || built == SEARCH_MALFORMED || built == -6);
                FUZZ_CHECK(built != 0 || url);
                FUZZ_CHECK(!it->action ? built != 0 : true);
                FUZZ_CHECK(body == nullptr || it->method == SEARCH_METHOD_POST);
                // Released whatever the result was, so a URL or body handed out by a failed build
                // is not reported as a leak.
                if (url)
                    Atom_AddRef(url, -1);
                if (body)
                    PostBody_Release(body);
            } while (Search_NextEngine(it));
            Heap_Free(it);
        }
        // The encoding alone: only letters, digits, "*-._+%" come out.
        HandleString out = HStr_Create(nullptr, 0);
        if (out) {
            StrBuf b;
            StrBuf_Begin(out, &b);
            int ok = Search_EncodeQueryText(out, &b, text.data(), (int32_t)text.size());
            // Closes the buffer on failure too, and before the text is locked and its length read.
            StrBuf_End(out, &b);
            if (ok) {
                const char *p = (const char *)Heap_Lock(out);
                for (int32_t i = 0; i < HStr_Length(out); i++) {
                    char c = p[i];
                    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '%');
                }
                Heap_Unlock(out);
            }
            Heap_FreeHandleAndBlock(out);
        }
        // The list goes first because its registry points at the tree, whose pages are freed next.
        SearchList_Term(&list);
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
    });
    return 0;
}
