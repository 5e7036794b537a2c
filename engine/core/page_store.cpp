// page_store.cpp: the saved-page set's life cycle, its entries and its
// alias table (see page_store.h).
#include "engine/core/page_store.h"

#include <cassert>

#include "engine/net/url.h"

// ---- Entries and the set ----

void PageStore_SetEntry(SavedPageEntry *entry, int free_owned, int clear_only)
{
    if (!clear_only) {
        if (free_owned && entry->url)
            Atom_AddRef(entry->url, -1);
        if (free_owned && entry->data)
            Heap_FreeHandleAndBlock(entry->data);
        if (entry->owns_headers && entry->headers)
            Heap_FreeHandleAndBlock(entry->headers);
        if (entry->certificates)
            Heap_FreeHandleAndBlock(entry->certificates);
    }
    *entry = SavedPageEntry{};
    entry->type = SAVED_TYPE_CLEARED;
    entry->data_length = -1;
    entry->size_hint = -1;
}

void PageStore_Init(SavedPageSet *set, const SavedPageCallbacks *callbacks)
{
    *set = SavedPageSet{};
    set->callbacks = callbacks;
    if (callbacks) {
        set->aliases.url_context = callbacks->url_context;
        set->aliases.tree = callbacks->tree;
    }
    set->entry_first = -1;
    set->entry_last = -1;
    set->mode = 0xFFFFu << 16;
}

void PageStore_Free(SavedPageSet *set)
{
    if (set->callbacks && set->callbacks->release)
        set->callbacks->release(set);
    PageStore_FreeParts(&set->aliases);
    if (set->base_url && (!set->base_url_changing || set->base_url_changing(set, set->base_url, nullptr))) {
        Atom_AddRef(set->base_url, -1);
        set->base_url = nullptr;
    }
    if (set->entries) {
        for (int32_t i = 0; i < set->entry_count; i++)
            PageStore_SetEntry(&set->entries[i], set->owns_data, 0);
        Heap_Free(set->entries);
    }
    set->entries = nullptr;
    set->entry_count = 0;
    if (set->archive_buffer)
        Heap_FreeHandleAndBlock(set->archive_buffer);
    set->archive_buffer = nullptr;
}

int PageStore_Progress(SavedPageSet *set, Atom url, Atom alias, int32_t kind)
{
    if (!set || !url || !alias)
        return -1;
    int code = set->alias_added ? set->alias_added(set, url, alias, kind) : 0;
    set->entry_first = -1;
    set->entry_last = -1;
    return code;
}

// ---- The alias table ----

static int enabled(const SavedPageAliases *table) { return table->url_context && table->tree; }

static const IdTreeLinks *links_of(const IdTreeCursor *cursor) { return (const IdTreeLinks *)cursor->address; }

static void cursor_done(IdTreeCursor *cursor)
{
    if (cursor->page)
        Heap_Unlock(cursor->page);
    cursor->page = nullptr;
}

// 1 when the two URLs are equal in every component.
static int same_url(const SavedPageAliases *table, Atom a, Atom b)
{
    if (a == b)
        return 1;
    Heap_Lock(b);
    int equal = Url_Compare(table->url_context, a, Atom_Text(b), Atom_Length(b), URL_CMP_ALL);
    Heap_Unlock(b);
    return equal;
}

int32_t PageStore_FindGroup(SavedPageAliases *table, Atom url)
{
    if (!enabled(table) || !table->root || !url)
        return 0;
    IdTreeCursor cursor{};
    IdTree_CursorMove(table->tree, table->root, &cursor);
    int32_t group = links_of(&cursor)->first_child;
    while (group) {
        Atom group_url = ((const SavedPageGroupNode *)IdTree_CursorMove(table->tree, group, &cursor))->url;
        if (same_url(table, group_url, url))
            break;
        group = links_of(&cursor)->next;
    }
    cursor_done(&cursor);
    return group;
}

int32_t PageStore_FindAlias(SavedPageAliases *table, int32_t group, Atom url, int32_t kind)
{
    if (!enabled(table) || !group || !url)
        return 0;
    IdTreeCursor cursor{};
    IdTree_CursorMove(table->tree, group, &cursor);
    int32_t node = links_of(&cursor)->first_child;
    while (node) {
        SavedPageAliasNode alias = *(const SavedPageAliasNode *)IdTree_CursorMove(table->tree, node, &cursor);
        if ((kind < 0 || alias.kind == kind) && same_url(table, alias.alias, url))
            break;
        node = links_of(&cursor)->next;
    }
    cursor_done(&cursor);
    return node;
}

Atom PageStore_FindPart(SavedPageAliases *table, Atom url)
{
    int32_t group = PageStore_FindGroup(table, url);
    if (!group)
        return nullptr;
    IdTreeCursor cursor{};
    IdTree_CursorMove(table->tree, group, &cursor);
    int32_t node = links_of(&cursor)->first_child;
    Atom found = nullptr;
    while (node && !found) {
        const SavedPageAliasNode *alias = (const SavedPageAliasNode *)IdTree_CursorMove(table->tree, node, &cursor);
        if (alias->kind == SAVED_ALIAS_PART)
            found = alias->alias;
        node = links_of(&cursor)->next;
    }
    cursor_done(&cursor);
    return found;
}

// A new node under parent (last child) whose body is the given bytes; 0
// when it cannot be made.
static int32_t append_node(IdTree *tree, int32_t parent, const void *body, int32_t size)
{
    int32_t node = IdTree_NewNode(tree, size);
    if (!node)
        return 0;
    IdTreeCursor cursor{};
    Mem_Copy(IdTree_CursorMove(tree, node, &cursor), body, size);
    cursor_done(&cursor);
    IdTree_InsertBefore(tree, parent, 0, node);
    return node;
}

int PageStore_AddPart(SavedPageAliases *table, Atom url, Atom alias, int32_t kind)
{
    if (!enabled(table))
        return 1;
    if (!url || !alias)
        return 0;
    if (!table->root) {
        table->root = IdTree_NewNode(table->tree, 4);
        if (!table->root)
            return 0;
    }
    int32_t group = PageStore_FindGroup(table, url);
    if (!group) {
        SavedPageGroupNode body = {url};
        group = append_node(table->tree, table->root, &body, (int32_t)sizeof body);
        if (!group)
            return 0;
        Atom_AddRef(url, 1);
    }
    if (PageStore_FindAlias(table, group, alias, kind))
        return 1;
    SavedPageAliasNode body = {alias, kind};
    if (!append_node(table->tree, group, &body, (int32_t)sizeof body))
        return 0;
    Atom_AddRef(alias, 1);
    return 1;
}

// The atom a node of the table holds (the group's URL or the alias).
static Atom node_atom(IdTree *tree, int32_t id, int is_group, IdTreeCursor *cursor)
{
    void *body = IdTree_CursorMove(tree, id, cursor);
    return is_group ? ((SavedPageGroupNode *)body)->url : ((SavedPageAliasNode *)body)->alias;
}

void PageStore_FreeParts(SavedPageAliases *table)
{
    if (!table->tree || !table->root)
        return;
    IdTree *tree = table->tree;
    IdTreeCursor cursor{};
    IdTree_CursorMove(tree, table->root, &cursor);
    for (int32_t group = links_of(&cursor)->first_child; group;) {
        Atom_AddRef(node_atom(tree, group, 1, &cursor), -1);
        int32_t next_group = links_of(&cursor)->next;
        for (int32_t node = links_of(&cursor)->first_child; node;) {
            Atom_AddRef(node_atom(tree, node, 0, &cursor), -1);
            node = links_of(&cursor)->next;
        }
        group = next_group;
    }
    cursor_done(&cursor);
    IdTree_FreeSubtree(tree, table->root);
    table->root = 0;
}

// ---- Stubs (to be filled) ----
PageStoreArchiveFormat PageStore_ArchiveFormat;
int PageStore_SetBaseUrl(SavedPageSet *, const char *, int32_t) { return 0; }
int PageStore_CopyEntry(SavedPageEntry *, const SavedPageEntry *) { return -6; }
int64_t PageStore_WriteChunk(SavedPageSet *, uint32_t, char *, int64_t) { return -1; }
int64_t PageStore_ReadChunk(SavedPageSet *, uint32_t, const char *, int64_t) { return -1; }
int64_t PageStore_Write(SavedPageSet *, char *, int64_t) { return -1; }
int64_t PageStore_Read(SavedPageSet *, const char *, int64_t) { return -1; }
Atom PageStore_FindOwner(SavedPageAliases *, Atom, int32_t *) { return nullptr; }
