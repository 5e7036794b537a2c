// dom_adjacent.cpp: insertAdjacentHTML, insertAdjacentText and
// insertAdjacentElement.
//
// The three methods share the position names (matched without ASCII case
// and by length) and the error mapping. Markup and text go through the
// document's fragment insertion; an element (or a fragment's children) is
// moved by the page maker when the document is shown, else by the builder.
// An edit the document cannot take now pauses the context, so the call is
// made again when the run resumes; nothing changes on such a call.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

namespace {

struct PositionName {
    const char *name;
    int32_t mode;
};

const PositionName kPositions[] = {
    {"beforeBegin", FRAGMENT_BEFORE_BEGIN},
    {"afterBegin", FRAGMENT_AFTER_BEGIN},
    {"beforeEnd", FRAGMENT_BEFORE_END},
    {"afterEnd", FRAGMENT_AFTER_END},
};

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }

void answer(ScriptContextHandle ctx, ScriptValue v) { Script_SetResult(ctx, &v); }

// The mode of a position string, or 0 for an unknown one.
int32_t position_mode(ScriptString where)
{
    Heap_Lock(where);
    int32_t mode = 0;
    DomBind_InsertAdjacent(Script_StringBytes(where), Script_StringLength(where), &mode);
    Heap_Unlock(where);
    return mode;
}

// `this` as the node content is placed around: 1 with its node, or 0 with
// TypeError (not a live node) or NO_MODIFICATION_ALLOWED_ERR (an Attr).
int target_of(ScriptContextHandle ctx, int32_t self, PageDocument **pd, void **node)
{
    *pd = nullptr;
    *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!self || !DomBind_ObjectNodeChecked(engine_of(ctx), self, pd, node, nullptr, &iface) || !*pd || !*node) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    if (iface == IFACE_ATTR) {
        DomBind_ThrowException(ctx, DOM_NO_MODIFICATION_ALLOWED_ERR);
        return 0;
    }
    return 1;
}


int has_place(DocumentTree *tree, void *node, int32_t mode);

// insertAdjacentHTML (text 0) and insertAdjacentText (text 1).
void insert_content(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int text)
{
    ScriptString where = Script_ArgString(ctx, stack, 0);
    if (!where)
        return;
    Script_ReleaseString(where, 1);
    ScriptString content = Script_ArgString(ctx, stack, 1);
    if (!content) {
        Script_ReleaseString(where, -1);
        return;
    }
    Script_ReleaseString(content, 1);
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t mode = 0;
    if (target_of(ctx, self, &pd, &node)) {
        mode = position_mode(where);
        if (!mode)
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    }
    if (mode && !has_place(&pd->tree, node, mode)) {
        DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR);
        mode = 0;
    }
    if (mode) {
        OriginRecord origin;
        ScriptAdapter_ScriptOrigin(ctx, self, &origin);
        Heap_Lock(content);
        int32_t status = Fragment_Insert(pd, node, Script_StringBytes(content), Script_StringLength(content), mode,
                                         text ? 1 : 0, 0, &origin);
        Heap_Unlock(content);
        if (DomTree_EditDone(ctx, status))
            answer(ctx, Script_Undefined());
    }
    Script_ReleaseString(content, -1);
    Script_ReleaseString(where, -1);
}

// The node's parent in the document, or null: the roots that hold the
// nodes scripts made and took out are no parents.
void *parent_of(DocumentTree *tree, void *node)
{
    void *parent = Node_Parent(tree, node);
    return parent == tree->creation_root || parent == tree->removal_root ? nullptr : parent;
}

// 1 when content can go at the mode around node: the modes outside the
// node need a parent.
int has_place(DocumentTree *tree, void *node, int32_t mode)
{
    return (mode != FRAGMENT_BEFORE_BEGIN && mode != FRAGMENT_AFTER_END) || parent_of(tree, node);
}

// The parent and the reference the run goes under and before for a mode
// around node; 0 when the node has no parent for a mode that needs one.
int place_of(PageDocument *pd, void *node, int32_t mode, void **parent, void **reference)
{
    DocumentTree *tree = &pd->tree;
    switch (mode) {
    case FRAGMENT_BEFORE_BEGIN:
        *parent = parent_of(tree, node);
        *reference = node;
        return *parent != nullptr;
    case FRAGMENT_AFTER_BEGIN:
        *parent = node;
        *reference = Node_FirstChild(tree, node);
        return 1;
    case FRAGMENT_BEFORE_END:
        *parent = node;
        *reference = nullptr;
        return 1;
    default:
        *parent = parent_of(tree, node);
        *reference = *parent ? Node_Next(tree, node) : nullptr;
        return *parent != nullptr;
    }
}

// 1 when node is one of the siblings first..last.
int in_run(DocumentTree *tree, void *node, void *first, void *last)
{
    for (void *n = first; n; n = Node_Next(tree, n)) {
        if (n == node)
            return 1;
        if (n == last)
            break;
    }
    return 0;
}

}  // namespace

int DomBind_InsertAdjacent(const char *text, int32_t length, int32_t *mode_out)
{
    *mode_out = 0;
    if (!text || length <= 0)
        return 0;
    for (const PositionName &p : kPositions) {
        if (Str_EqualNoCase(text, length, p.name, (int32_t)std::strlen(p.name))) {
            *mode_out = p.mode;
            return 1;
        }
    }
    return 0;
}

void DomAdjacent_InsertHTML(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    insert_content(ctx, self, stack, 0);
}

void DomAdjacent_InsertText(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    insert_content(ctx, self, stack, 1);
}

void DomAdjacent_InsertElement(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptString where = Script_ArgString(ctx, stack, 0);
    if (!where)
        return;
    Script_ReleaseString(where, 1);
    int32_t element = 0;
    if (DomBind_ArgHostObject(stack, 1, &element) != BIND_DONE || !element) {
        Script_ReleaseString(where, -1);
        answer(ctx, Script_Null());
        return;
    }
    int32_t mode = position_mode(where);
    Script_ReleaseString(where, -1);
    PageDocument *range_pd = nullptr;
    void *first = nullptr, *last = nullptr;
    if (!DomBind_InsertableNodes(engine, element, &range_pd, &first, &last)) {
        DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR);
        return;
    }
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!target_of(ctx, self, &pd, &node))
        return;
    if (range_pd != pd) {
        DomBind_ThrowException(ctx, DOM_WRONG_DOCUMENT_ERR);
        return;
    }
    if (!mode) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    if (first) {
        void *parent = nullptr, *reference = nullptr;
        if (!place_of(pd, node, mode, &parent, &reference)) {
            DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR);
            return;
        }
        // A run placed next to itself stays where it is: the place is then
        // before the node that follows the run.
        if (reference && in_run(&pd->tree, reference, first, last))
            reference = Node_Next(&pd->tree, last);
        OriginRecord origin;
        ScriptAdapter_ScriptOrigin(ctx, self, &origin);
        if (!DomTree_EditDone(ctx, PageDoc_InsertBefore(pd, parent, reference, first, last, &origin)))
            return;
    }
    Script_ReturnObject(ctx, element);
}
