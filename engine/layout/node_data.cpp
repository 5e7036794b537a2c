// node_data.cpp: the typed records hung under an element's FocusItem:
// links, image-map names, form-control reactions, state styles, attribute
// texts, script listeners, WML tasks and marquees.
//
// A record is a child node of its holder (the FocusItem) in the page
// view's node heap; its kind says what its value words hold (interaction.h
// lists them). Page-event dispatch walks a holder's records as the
// element's listeners (page_events.cpp). A record flagged ND_REMOVED stays
// linked until its holder goes, but no search ever finds it. Whatever a
// record holds (atoms, text blocks, a task's own words) is let go by
// NodeData_Release, which FocusItem_Remove calls for each child.
#include <cstring>

#include "engine/base/charset_text.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"

namespace {

NodeData *first_record(PageView *view, FocusItem *holder)
{
    return holder ? (NodeData *)NodeHeap_Header(&view->heap, holder)->first_child : nullptr;
}
NodeData *next_record(PageView *view, NodeData *record)
{
    return (NodeData *)NodeHeap_Header(&view->heap, record)->next;
}
bool live(const NodeData *record) { return !(record->flags & ND_REMOVED); }

// A new record of the kind attached last under the holder, or null.
NodeData *attach_new(PageView *view, FocusItem *holder, uint16_t kind, uint16_t flags, int32_t key)
{
    NodeData *record = NodeData_New(view, kind, flags, key);
    if (record)
        NodeData_Attach(view, holder, record);
    return record;
}

void drop_atom_word(intptr_t *word)
{
    if (*word)
        Atom_AddRef((Atom)*word, -1);
    *word = 0;
}

void free_text_word(intptr_t *word)
{
    if (*word)
        Heap_FreeHandleAndBlock((HeapHandle)*word);
    *word = 0;
}

// The document tree the page view shows, or null.
DocumentTree *document_tree(PageView *view)
{
    DocumentFrame *frame = view->frame;
    PageDocument *document = frame ? frame->documents.current : nullptr;
    return document ? &document->tree : nullptr;
}

}  // namespace

NodeData *NodeData_New(PageView *view, uint16_t kind, uint16_t flags, int32_t key)
{
    if (!view->heap.pages.handles)
        return nullptr;
    NodeData *record = (NodeData *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(NodeData));
    if (!record)
        return nullptr;
    std::memset(record, 0, sizeof *record);
    record->kind = kind;
    record->flags = flags;
    record->key = key;
    return record;
}

void NodeData_Attach(PageView *view, FocusItem *holder, NodeData *record)
{
    NodeHeap_InsertBefore(&view->heap, holder, nullptr, record);
    if (view->flags & VIEW_BUILDING)
        holder->flags |= FI_HIDDEN;
    if (record->flags & ND_LISTENS)
        holder->flags |= FI_FOCUSABLE;
    if (record->flags & ND_CAPTURE)
        view->flags |= VIEW_CAPTURE_LISTENERS;
}

NodeData *NodeData_Find(PageView *view, FocusItem *holder, int32_t zero, uint16_t kind)
{
    (void)zero;
    for (NodeData *r = first_record(view, holder); r; r = next_record(view, r))
        if (r->kind == kind && live(r))
            return r;
    return nullptr;
}

NodeData *NodeData_FindKeyed(PageView *view, FocusItem *holder, uint16_t kind, int32_t key)
{
    for (NodeData *r = first_record(view, holder); r; r = next_record(view, r))
        if (r->kind == kind && r->key == key && live(r))
            return r;
    return nullptr;
}

NodeData *NodeData_FindListener(PageView *view, FocusItem *holder, int32_t type, const char *name,
                                int32_t name_length, intptr_t function, uint16_t capture)
{
    for (NodeData *r = first_record(view, holder); r; r = next_record(view, r)) {
        if (r->kind != NODE_DATA_LISTENER || !live(r) || r->value2 != function || r->key != type ||
            (r->flags & ND_CAPTURE) != capture)
            continue;
        if (type != EVENT_USER)
            return r;
        if (r->name && name && name_length >= 0 && Atom_Length(r->name) == name_length &&
            std::memcmp(Atom_Text(r->name), name, (size_t)name_length) == 0)
            return r;
    }
    return nullptr;
}

NodeData *NodeData_SetKind0(PageView *view, FocusItem *holder, Atom href, Atom target)
{
    NodeData *record = NodeData_Find(view, holder, 0, NODE_DATA_LINK);
    if (!record && !(record = attach_new(view, holder, NODE_DATA_LINK, 0, EVENT_KEY_NONE)))
        return nullptr;
    drop_atom_word(&record->value);
    drop_atom_word(&record->value2);
    if (href) {
        Atom_AddRef(href, 1);
        record->key = EVENT_DOM_ACTIVATE;
        record->flags = ND_LISTENS;
        record->value = (intptr_t)href;
        holder->flags |= FI_FOCUSABLE;
    } else {
        record->key = EVENT_KEY_NONE;
        record->flags = 0;
    }
    if (target) {
        Atom_AddRef(target, 1);
        record->value2 = (intptr_t)target;
    }
    return record;
}

NodeData *NodeData_SetMapName(PageView *view, FocusItem *holder, const char *name, int32_t length)
{
    if (!name || length < 0)
        return nullptr;
    Atom atom = Atom_Intern(name, length, 0);
    if (!atom)
        return nullptr;
    NodeData *record = NodeData_Find(view, holder, 0, NODE_DATA_MAP_USE);
    if (!record && !(record = attach_new(view, holder, NODE_DATA_MAP_USE, 0, EVENT_KEY_NONE))) {
        Atom_AddRef(atom, -1);
        return nullptr;
    }
    drop_atom_word(&record->value);
    record->value = (intptr_t)atom;
    record->value2 = 0;
    holder->flags = (holder->flags & ~FI_MAP_UNNAMED) | FI_MAP_IMAGE;
    // The map use stands in front of the server-side map link.
    NodeData *ismap = NodeData_Find(view, holder, 0, NODE_DATA_ISMAP);
    if (ismap) {
        NodeHeap_Unlink(&view->heap, record);
        NodeHeap_InsertBefore(&view->heap, holder, ismap, record);
    }
    return record;
}

NodeData *NodeData_SetPair(PageView *view, FocusItem *holder, int32_t mask, intptr_t value)
{
    NodeData *record = NodeData_Find(view, holder, 0, NODE_DATA_STATE_STYLE);
    if (!record && !(record = attach_new(view, holder, NODE_DATA_STATE_STYLE, ND_STATE_STYLE, mask)))
        return nullptr;
    record->key = mask;
    record->value = value;
    return record;
}

NodeData *NodeData_CreateText(PageView *view, int32_t key, uint32_t offset, int32_t length)
{
    DocumentTree *tree = document_tree(view);
    if (!tree || length < 0 || !tree->text || (int64_t)offset + length > (int64_t)tree->text_used)
        return nullptr;
    NodeData *record = NodeData_New(view, NODE_DATA_TEXT, 0, key);
    if (!record)
        return nullptr;
    const char *text = Document_LockText(tree);
    HandleString converted = HStr_FromCharset(text + offset, length, tree->charset, nullptr);
    Document_UnlockText(tree);
    if (!converted) {
        NodeHeap_FreeSubtree(&view->heap, record);
        return nullptr;
    }
    record->value = (intptr_t)converted;
    return record;
}

void NodeData_ReplaceText(PageView *view, NodeData *record, intptr_t script_value)
{
    free_text_word(&record->value);
    record->flags |= ND_LOCKED;
    record->value2 = script_value;
    if (!script_value)
        return;
    FocusItem *holder = (FocusItem *)NodeHeap_Header(&view->heap, record)->parent;
    if (holder)
        holder->flags |= FI_TEXT_REPLACED;
}

NodeData *NodeData_SetText(PageView *view, FocusItem *holder, int32_t key, const char *text, int32_t length)
{
    if (length < 0)
        return nullptr;
    NodeData *record = NodeData_FindKeyed(view, holder, NODE_DATA_TEXT, key);
    if (!record && !(record = attach_new(view, holder, NODE_DATA_TEXT, 0, key)))
        return nullptr;
    if (record->flags & ND_LOCKED)
        return record;
    HandleString copy = HStr_Create(text ? text : "", text ? length : 0);
    if (!copy)
        return nullptr;
    free_text_word(&record->value);
    record->value = (intptr_t)copy;
    return record;
}

void NodeData_Release(PageView *view, NodeData *record)
{
    (void)view;
    if (record->name) {
        Atom_AddRef(record->name, -1);
        record->name = nullptr;
    }
    switch (record->kind) {
    case NODE_DATA_LINK:
        drop_atom_word(&record->value);
        drop_atom_word(&record->value2);
        break;
    case NODE_DATA_MAP_USE:
    case NODE_DATA_LABEL:
        drop_atom_word(&record->value);
        break;
    case NODE_DATA_TEXT:
    case NODE_DATA_LISTENER:
        // Kind 8's value is its handler's source text; value2 the script's
        // function object, which the script side owns.
        free_text_word(&record->value);
        record->value2 = 0;
        break;
    case NODE_DATA_WML_TASK:
        if (record->value2) {
            WmlTaskRelease release = (WmlTaskRelease)record->value2;
            record->value2 = 0;   // once: a released record may be released again with its holder
            release(record);
        }
        break;
    default:
        break;
    }
}
