// page_links.cpp: the link addresses of a holder's current document.
#include "engine/markup/page_links.h"
#include "engine/base/status.h"

#include "engine/core/engine_context.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"

// Walks the node tree once with a cursor and, at an a or area element with an href, copies the
// value, resolves it to an Atom and hands that to the callback. The return value has three
// sources: 0 for a finished walk or no usable document, ST_NO_MEMORY for a failed allocation,
// otherwise the callback's own non-zero answer.
int PageDoc_EachLink(DocumentHolder *holder, int (*each)(void *context, Atom url), void *context)
{
    PageDocument *pd = holder ? holder->current : nullptr;
    if (!pd || !pd->resource || (pd->flags & PD_ABORTED) || !pd->url)
        return 0;
    DocumentTree *tree = &pd->tree;
    EngineContext *engine = pd->session.builder ? pd->session.builder->engine : nullptr;
    NodeWalkCursor c;
    if (!engine || !tree->heap.root || !NodeHeap_StartCursor(&tree->heap, tree->heap.root, &c))
        return 0;
    for (;;) {
        void *node;
        int enter;
        NodeHeap_WalkNext(&c, &tree->heap, &node, &enter);
        if (!node)
            return 0;
        // The cursor also reports a node on leaving it; taking only the entering visit hands each
        // link over once.
        if (!enter || !Node_IsElement(node))
            continue;
        int32_t id = Html_RowId(&Node_ElementEntry(node, nullptr)->key);
        int32_t offset = 0, length = 0;
        if ((id != HTML_EL_A && id != HTML_EL_AREA) ||
            !Attr_FindOnElement(tree, node, nullptr, HTML_AT_HREF, HTML_VOCABULARY, &offset, &length) || offset < 0)
            continue;
        // The value is copied out: resolving allocates, which may move the text buffer.
        HandleString value = HStr_Create(nullptr, 0);
        if (!value)
            return ST_NO_MEMORY;
        const char *base = Document_LockText(tree);
        int ok = HStr_Append(value, base + offset, length);
        Document_UnlockText(tree);
        Atom url = nullptr;
        int r = ok ? Attr_ResolveUrl(pd->url, (const char *)Heap_Lock(value), length, tree->charset, nullptr,
                                     &engine->schemes, &url, nullptr)
                   : -6;
        Heap_Unlock(value);
        Heap_FreeHandleAndBlock(value);
        if (r == -6)
            return ST_NO_MEMORY;
        // An address that does not resolve is passed over and the walk goes on; of the failures,
        // only -6 ends it.
        if (r != 0 || !url)
            continue;
        int answer = each(context, url);
        // Gives up this function's reference after the call, so a callback that keeps the Atom
        // must have added its own.
        Atom_AddRef(url, -1);
        if (answer)
            return answer;
    }
}
