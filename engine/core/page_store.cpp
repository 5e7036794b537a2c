// page_store.cpp: the saved-page set's life cycle, its entries and its
// alias table (see page_store.h).
#include "engine/core/page_store.h"

#include "engine/base/check.h"
#include "engine/base/status.h"

#include <cassert>

#include "engine/net/url.h"

// ---- Entries and the set ----

void PageStore_SetEntry(SavedPageEntry *entry, int free_owned, int clear_only)
{
    // With clear_only the old fields are never read, so an entry whose storage holds nothing to
    // release, or whose pointers belong elsewhere, can be reset. Any pointer it did hold is
    // dropped without being freed.
    if (!clear_only) {
        // The URL and the data follow the caller's word because a collected set borrows them. The
        // header text follows the entry's own flag instead, so one set can mix borrowed and owned
        // header texts.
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
    // These three values replace the zeros just stored, because 0 would read as a real type id or
    // as an empty but present block.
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
    // Offset 0 is a real place in a stream, so "no entry" has to be -1.
    set->entry_first = -1;
    set->entry_last = -1;
    // The high half says the stream version is unknown and the low half is format 0.
    // PageStore_ReadChunk tests that high half to decide whether it may still take the caller's
    // format.
    set->mode = 0xFFFFu << 16;
}

void PageStore_Free(SavedPageSet *set)
{
    if (set->callbacks && set->callbacks->release)
        set->callbacks->release(set);
    PageStore_FreeParts(&set->aliases);
    // A refusal by the callback leaves both the pointer and its reference as they are. The new URL
    // is passed as null, which tells the callback that the base is going away.
    if (set->base_url && (!set->base_url_changing || set->base_url_changing(set, set->base_url, nullptr))) {
        Atom_AddRef(set->base_url, -1);
        set->base_url = nullptr;
    }
    if (set->entries) {
        // The entries have to be released before their block, since the handles and atoms they
        // hold are found only through it.
        for (int32_t i = 0; i < set->entry_count; i++)
            PageStore_SetEntry(&set->entries[i], set->owns_data, 0);
        Heap_Free(set->entries);
    }
    set->entries = nullptr;
    set->entry_count = 0;
    if (set->archive_buffer)
        Heap_FreeHandleAndBlock(set->archive_buffer);
    set->archive_buffer = nullptr;
    if (set->gather)
        Heap_FreeHandleAndBlock(set->gather);
    set->gather = nullptr;
}

int PageStore_SetBaseUrl(SavedPageSet *set, const char *text, int32_t length)
{
    Atom url = nullptr;
    if (text) {
        if (length < 0)
            return 0;
        // Interning hands back a reference of its own. Every path below must either drop it or
        // pass it to the set.
        url = Atom_Intern(text, length, 0);
        if (!url)
            return 0;
    }
    // Interned text is compared by pointer. If the base is already this atom, its count has just
    // gone up by one, and dropping that one leaves the set's single reference. Two nulls also
    // count as unchanged.
    if (url == set->base_url) {
        if (url)
            Atom_AddRef(url, -1);
        return 1;
    }
    // The callback is asked while the old base is still in place, so a refusal needs nothing
    // undone except the new reference.
    if (set->base_url_changing && !set->base_url_changing(set, set->base_url, url)) {
        if (url)
            Atom_AddRef(url, -1);
        return 0;
    }
    if (set->base_url)
        Atom_AddRef(set->base_url, -1);
    set->base_url = url;
    return 1;
}

// A new movable block with the first `length` bytes of source (at most
// what it holds), and a NUL after them for text; null for no source. *ok
// becomes 0 out of memory. Text is copied by its length: header text may
// hold NULs.
static HeapHandle copy_block(HeapHandle source, int64_t length, int text, int *ok)
{
    if (!source)
        return nullptr;
    int64_t size = Heap_HandleSize(source);
    // A negative or too large length means the whole block: for a block of 10 bytes, -1 and 50
    // both give 10, while 4 stays 4.
    if (length < 0 || length > size)
        length = size;
    // Text gets one byte more than is copied. No line here writes the closing NUL, so it depends
    // on the block being handed out zeroed.
    HeapHandle copy = Heap_AllocHandle(length + text, 1);
    if (!copy) {
        *ok = 0;
        return nullptr;
    }
    Mem_Copy(Heap_Lock(copy), Heap_Lock(source), (int32_t)length);
    Heap_Unlock(source);
    Heap_Unlock(copy);
    return copy;
}

int PageStore_CopyEntry(SavedPageEntry *entry, const SavedPageEntry *source)
{
    // The plain fields come over in one assignment, but the handles in the copy still belong to
    // the source until the lines below replace them.
    SavedPageEntry copy = *source;
    int ok = 1;
    copy.headers = copy_block(source->headers, source->header_length, 1, &ok);
    copy.owns_headers = copy.headers != nullptr;
    copy.data = copy_block(source->data, source->data_length, 0, &ok);
    copy.certificates = copy_block(source->certificates, source->cert_length, 0, &ok);
    // The URL stays null until the blocks have been made. The failure path releases the copy as
    // owned and would otherwise drop a reference that belongs to the source.
    copy.url = nullptr;
    if (!ok) {
        // This frees whichever blocks were made before the failure. The target is then cleared
        // without being released, so the caller must not pass an entry that still owns something.
        PageStore_SetEntry(&copy, 1, 0);
        PageStore_SetEntry(entry, 0, 1);
        return ST_NO_MEMORY;
    }
    if (source->url) {
        copy.url = source->url;
        Atom_AddRef(copy.url, 1);
    }
    *entry = copy;
    return 0;
}

// ---- Chunk operations ----

PageStoreArchiveFormat PageStore_ArchiveFormat;

int64_t PageStore_WriteChunk(SavedPageSet *set, uint32_t mode, char *buffer, int64_t size)
{
    if (!set)
        return -1;
    set->mode = mode;
    uint32_t format = mode & PAGE_STORE_FORMAT_MASK;
    int64_t result = -1;
    if (format == PAGE_STORE_STREAM)
        result = PageStore_Write(set, buffer, size);
    else if (format == PAGE_STORE_ARCHIVE && ALWAYS(PageStore_ArchiveFormat.write))
        result = PageStore_ArchiveFormat.write(set, buffer, size);
    // A call without a buffer only asks for the size, so it returns before total and ended are
    // touched. The mode word has been stored by then all the same.
    if (!buffer)
        return result;
    // A result of -2 enters neither branch, so the set stays open and the caller can call again.
    if (result > 0) {
        set->total += result;
    } else if (result != -2) {
        set->ended = 1;
        set->total += size;
    }
    return result;
}

int64_t PageStore_ReadChunk(SavedPageSet *set, uint32_t mode, const char *bytes, int64_t count)
{
    if (!set)
        return -1;
    // After PageStore_Init the word is 0xFFFF0000, so a first call with mode 1 makes it
    // 0xFFFF0001. Only the low half is taken; the high half stays for the reader to fill. Once it
    // holds a known version, the mode argument is ignored.
    if ((set->mode >> 16) == PAGE_STREAM_UNKNOWN)
        set->mode = (set->mode & ~PAGE_STORE_FORMAT_MASK) | (mode & PAGE_STORE_FORMAT_MASK);
    uint32_t format = set->mode & PAGE_STORE_FORMAT_MASK;
    int64_t result = -1;
    if (format == PAGE_STORE_STREAM)
        result = PageStore_Read(set, bytes, count);
    else if (format == PAGE_STORE_ARCHIVE && ALWAYS(PageStore_ArchiveFormat.read))
        result = PageStore_ArchiveFormat.read(set, bytes, count);
    if (result > 0) {
        set->total += result;
        set->pending = 0;
    } else if (result == -2) {
        // Nothing was taken, so the whole count is pending; the next successful read sets it back
        // to 0.
        set->pending = count;
    } else {
        set->ended = 1;
    }
    return result;
}

int PageStore_Progress(SavedPageSet *set, Atom url, Atom alias, int32_t kind)
{
    if (!set || !url || !alias)
        return -1;
    // The callback runs before the offsets are reset, so it can still read the stream range of the
    // current entry.
    int code = set->alias_added ? set->alias_added(set, url, alias, kind) : 0;
    set->entry_first = -1;
    set->entry_last = -1;
    return code;
}

// ---- The alias table ----

static int enabled(const SavedPageAliases *table) { return table->url_context && table->tree; }

// The links are those of the node the cursor was last moved to. After a move to a child, this
// gives the child's siblings and no longer the parent's.
static const IdTreeLinks *links_of(const IdTreeCursor *cursor) { return (const IdTreeLinks *)cursor->address; }

// The cursor keeps the page of its current node locked, so each walk must end here. Clearing the
// page makes a second call harmless.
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
    // The second URL is passed as bare text, so its atom stays locked until the comparison is
    // done.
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
    // Groups are searched one after another, because URLs that differ as atoms may still compare
    // equal. When none matches, the walk runs out and group is 0, which is the answer for "not
    // found".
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
        // The kind is tested first, which spares a URL comparison for aliases that cannot match.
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
        // Aliases are kept in the order they were added, so the earliest part alias wins and
        // identities are passed over. The atom returned is borrowed from the table and lasts only
        // as long as its node.
        if (alias->kind == SAVED_ALIAS_PART)
            found = alias->alias;
        node = links_of(&cursor)->next;
    }
    cursor_done(&cursor);
    return found;
}

Atom PageStore_FindOwner(SavedPageAliases *table, Atom url, int32_t *kind)
{
    if (!enabled(table) || !table->root || !url)
        return nullptr;
    IdTreeCursor cursor{};
    IdTree_CursorMove(table->tree, table->root, &cursor);
    Atom owner = nullptr;
    for (int32_t group = links_of(&cursor)->first_child; group && !owner;) {
        Atom group_url = ((const SavedPageGroupNode *)IdTree_CursorMove(table->tree, group, &cursor))->url;
        // The next group must be read now: the inner loop moves the cursor onto the aliases, and
        // links_of would then follow their links.
        int32_t next_group = links_of(&cursor)->next;
        for (int32_t node = links_of(&cursor)->first_child; node;) {
            SavedPageAliasNode alias = *(const SavedPageAliasNode *)IdTree_CursorMove(table->tree, node, &cursor);
            node = links_of(&cursor)->next;
            if (same_url(table, alias.alias, url)) {
                owner = group_url;
                if (kind)
                    *kind = alias.kind;
                // This leaves only the inner loop; the outer one stops because owner is now set.
                break;
            }
        }
        group = next_group;
    }
    cursor_done(&cursor);
    return owner;
}

// A new node under parent (last child) whose body is the given bytes; 0
// when it cannot be made.
static int32_t append_node(IdTree *tree, int32_t parent, const void *body, int32_t size)
{
    int32_t node = IdTree_NewNode(tree, size);
    if (!node)
        return 0;
    IdTreeCursor cursor{};
    // The body is filled in before the node is linked under its parent, so a walk never meets a
    // node without its atom.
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
        // The reference is taken only once the node exists, so a failure leaves the atom's count
        // unchanged. If adding the alias fails later, the group stays, empty but valid, and
        // PageStore_FreeParts releases it.
        Atom_AddRef(url, 1);
    }
    // The kind is part of the match: adding the same alias with kinds 1 and 0 makes two nodes,
    // while repeating kind 1 adds neither a node nor a reference.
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
    // This also moves the caller's cursor to the node, and PageStore_FreeParts relies on that when
    // it reads the links next.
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
        // Freeing the subtree releases nodes, not the atoms inside them, so the references are
        // dropped here first. The node itself stays until the end, which keeps its links readable.
        Atom_AddRef(node_atom(tree, group, 1, &cursor), -1);
        int32_t next_group = links_of(&cursor)->next;
        for (int32_t node = links_of(&cursor)->first_child; node;) {
            Atom_AddRef(node_atom(tree, node, 0, &cursor), -1);
            node = links_of(&cursor)->next;
        }
        group = next_group;
    }
    // The cursor's page is unlocked before the nodes on it are freed.
    cursor_done(&cursor);
    IdTree_FreeSubtree(tree, table->root);
    // With the root at 0 a repeated call returns at once, and PageStore_AddPart can start a new
    // table.
    table->root = 0;
}

