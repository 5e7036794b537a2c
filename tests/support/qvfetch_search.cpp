// qvfetch_search.cpp: qvfetch's search mode.
#include "support/qvfetch_search.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/markup/search_engines.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"

// Reads the whole definition file into memory, parses it into an engine list and has the request
// for the first engine built from the text, then prints the URL and any body. The status starts at
// 2 for setup failures, drops to 1 once the list exists, and becomes 0 only after a request was
// built.
int SearchFetch_Run(const std::string &src_path, const std::string &text)
{
    std::ifstream in(src_path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "qvfetch: %s cannot be read\n", src_path.c_str());
        return 2;
    }
    std::stringstream content;
    content << in.rdbuf();
    std::string src = content.str();
    IdTree tree;
    if (!IdTree_Init(&tree))
        return 2;
    SchemeRegistry registry = {&tree, IdTree_NewNode(&tree, 20), 7, 0, 80, 443, -2};
    SearchEngineList list;
    int status = 2;
    if (SearchList_Init(&list, &registry)) {
        int32_t read = Search_ParseDefinition(&list, src.data(), (int32_t)src.size());
        // The parser must consume the entire file: if it stops at byte 150 of 200, no engine is
        // looked up and the definition is rejected.
        SearchIterator *it = read == (int32_t)src.size() ? Search_FirstEngine(&list) : nullptr;
        status = 1;
        // This result gives status 2, which also suppresses the message about a bad definition
        // below.
        if (read == -6)
            status = 2;
        if (it) {
            Atom url = nullptr;
            HeapHandle body = nullptr;
            int built = Search_BuildQuery(&list, it->engine, text.data(), (int32_t)text.size(), CHARSET_UTF8,
                                          &url, &body);
            if (built == 0) {
                printf("url %.*s\n", (int)Atom_Length(url), Atom_Text(url));
                HeapHandle bytes = nullptr;
                int32_t length = 0;
                // The serialized body is a heap handle: it is locked to get at the bytes and
                // unlocked before it is freed. It is written by length, so zero bytes in it do not
                // cut it short.
                if (body && PostBody_Serialize(body, &bytes, &length) == 0) {
                    printf("body ");
                    fwrite(Heap_Lock(bytes), 1, (size_t)length, stdout);
                    Heap_Unlock(bytes);
                    printf("\n");
                    Heap_FreeHandleAndBlock(bytes);
                }
                status = 0;
            } else {
                fprintf(stderr, "qvfetch: no request can be built (%d)\n", built);
                status = built == -6 ? 2 : 1;
            }
            if (url)
                Atom_AddRef(url, -1);
            if (body)
                PostBody_Release(body);
            Heap_Free(it);
        } else if (status == 1) {
            fprintf(stderr, "qvfetch: %s is no search definition\n", src_path.c_str());
        }
        SearchList_Term(&list);
    }
    // The tree's pages go last, because the registry used by the list points to the tree.
    HandleArray_FreeAll(&tree.pages);
    Heap_Free(tree.pages.table);
    return status;
}
