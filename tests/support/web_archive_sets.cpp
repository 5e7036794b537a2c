// web_archive_sets.cpp: saved-page sets for web archive tests (see web_archive_sets.h).
#include "support/web_archive_sets.h"

#include "engine/base/charset.h"
#include "engine/markup/web_archive.h"
#include "engine/net/media_type.h"
#include "engine/tls/crypto/sha2.h"
#include "support/hex.h"

// Turns plain entry specs into a saved-page set, passes the set through the archive writer or
// reader, and renders the result as text lines that tests can compare. A context supplies the tree
// and scheme registry that the set's callbacks point to, so it has to be set up first and freed
// after the sets that use it. Filling copies the spec's bytes into heap handles and interned
// atoms, and the listing locks those same handles to read them back. Writing and reading loop over
// caller-sized buffers, which lets a test split an archive at chosen byte positions.
int ArchiveContext_Init(ArchiveContext *context)
{
    *context = ArchiveContext{};
    if (!IdTree_Init(&context->tree))
        return 0;
    // Ids below SCHEME_BUILTIN_COUNT belong to the built-in schemes, so numbering of further ones
    // starts there.
    context->schemes.next_id = SCHEME_BUILTIN_COUNT;
    context->schemes.http_port = 80;
    context->schemes.https_port = 443;
    context->schemes.file_charset = -2;
    // The callbacks hold addresses inside this same context. Copying or moving the struct after
    // this point would leave them pointing at the old place.
    context->callbacks.url_context = &context->schemes;
    context->callbacks.tree = &context->tree;
    return 1;
}

void ArchiveContext_Free(ArchiveContext *context)
{
    // The pages go first, because the table freed next is where their handles are kept. Resetting
    // the tree then leaves no stale table pointer behind.
    HandleArray_FreeAll(&context->tree.pages);
    Heap_Free(context->tree.pages.table);
    context->tree = IdTree{};
}

static Atom intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }

int ArchiveSet_Fill(SavedPageSet *set, const std::vector<ArchiveEntrySpec> &specs)
{
    // An empty spec list still allocates room for one entry, so the request is not for 0 bytes;
    // entry_count stays 0.
    set->entries = (SavedPageEntry *)Heap_Alloc((int64_t)(specs.size() ? specs.size() : 1) * sizeof(SavedPageEntry));
    if (!set->entries)
        return 0;
    set->entry_count = (int32_t)specs.size();
    set->owns_data = 1;
    // All entries get their starting state before the first one is filled, so a return of 0
    // halfway does not leave later entries as raw heap memory.
    for (size_t i = 0; i < specs.size(); i++)
        PageStore_SetEntry(&set->entries[i], 0, 1);
    for (size_t i = 0; i < specs.size(); i++) {
        const ArchiveEntrySpec &spec = specs[i];
        SavedPageEntry *e = &set->entries[i];
        e->type = spec.type;
        if (!spec.charset.empty()) {
            const CharsetDescriptor *d = Charset_FindByName(spec.charset.data(), (int32_t)spec.charset.size());
            // The name is looked up again through the descriptor's id, so the entry does not point
            // into the spec's string. An unknown charset becomes null, which the listing shows as
            // "-".
            e->charset = d ? Charset_Name(CharsetDescriptor_Id(d)) : nullptr;
        }
        if (!spec.url.empty()) {
            e->url = intern(spec.url);
            if (!e->url)
                return 0;
            e->url_length = (int32_t)spec.url.size();
        }
        // An empty body gets length 0 and no handle. ArchiveSet_List then prints 0 and the digest
        // of zero bytes, since "-" is kept for negative lengths.
        e->data_length = (int32_t)spec.body.size();
        if (!spec.body.empty()) {
            e->data = Heap_AllocHandle((int64_t)spec.body.size(), 0);
            if (!e->data)
                return 0;
            Mem_Copy(Heap_Lock(e->data), spec.body.data(), (int32_t)spec.body.size());
            Heap_Unlock(e->data);
        }
        if (!spec.headers.empty()) {
            e->headers = HStr_Create(spec.headers.data(), (int32_t)spec.headers.size());
            if (!e->headers)
                return 0;
            e->header_length = (int32_t)spec.headers.size();
            e->owns_headers = 1;
        }
        e->stream_flags = spec.flags;
        e->freshness = spec.freshness;
        e->date = spec.date;
        e->expires = spec.expires;
    }
    return 1;
}

int ArchiveSet_AddAlias(SavedPageSet *set, const std::string &url, const std::string &alias, int32_t kind)
{
    // Interning gives this function a reference to each atom, and both are dropped below whether
    // or not the pair was stored.
    Atom a = intern(url), b = intern(alias);
    int ok = a && b && PageStore_AddPart(&set->aliases, a, b, kind);
    if (a)
        Atom_AddRef(a, -1);
    if (b)
        Atom_AddRef(b, -1);
    return ok;
}

std::string ArchiveSet_Write(SavedPageSet *set, size_t buffer_size, int64_t *status)
{
    std::string out;
    std::vector<char> buffer(buffer_size);
    int64_t n;
    // A positive result is the number of bytes to append; 0 or less ends the loop and becomes the
    // status. Results of 100, 100, 50 and 0 give a 250-byte string with status 0. After a failure
    // the bytes written so far are still returned.
    while ((n = WebArchive_Write(set, buffer.data(), (int64_t)buffer_size)) > 0)
        out.append(buffer.data(), (size_t)n);
    if (status)
        *status = n;
    return out;
}

int64_t ArchiveSet_Read(SavedPageSet *set, const std::string &bytes, size_t piece)
{
    // With 10 bytes and a piece of 4 the reader gets 4, 4 and 2 bytes. A result of 0 or less stops
    // the feeding early and is returned as it is. The piece must be at least 1, as the loop
    // advances by it.
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        int64_t result = WebArchive_Read(set, bytes.data() + at, (int64_t)n);
        if (result <= 0)
            return result;
    }
    // A length of 0 tells the reader that the input has ended. For empty input this is the sole
    // call.
    return WebArchive_Read(set, bytes.data(), 0);
}

std::string ArchiveSet_Text(Atom atom)
{
    if (!atom)
        return "";
    // The text is copied while the atom is locked, and by its stored length rather than up to a
    // terminator.
    Heap_Lock(atom);
    std::string text(Atom_Text(atom), (size_t)Atom_Length(atom));
    Heap_Unlock(atom);
    return text;
}

std::string ArchiveSet_Body(const SavedPageEntry *entry)
{
    if (!entry->data || entry->data_length <= 0)
        return "";
    std::string body((const char *)Heap_Lock(entry->data), (size_t)entry->data_length);
    Heap_Unlock(entry->data);
    return body;
}

std::string ArchiveSet_Sha256(const std::string &bytes)
{
    Sha256Context context;
    Sha256_Init(&context);
    Sha256_Update(&context, bytes.data(), (uint32_t)bytes.size());
    uint8_t digest[SHA256_DIGEST_SIZE];
    Sha256_Final(&context, digest);
    return HexOf(digest, sizeof digest);
}

// The alias lines, walking the set's alias table.
static void list_aliases(SavedPageSet *set, std::string *out)
{
    IdTree *tree = set->aliases.tree;
    if (!tree || !set->aliases.root)
        return;
    IdTreeCursor cursor{};
    IdTree_CursorMove(tree, set->aliases.root, &cursor);
    // The tree has two levels under the root: one group per key, and under each group its alias
    // nodes.
    int32_t group = ((const IdTreeLinks *)cursor.address)->first_child;
    while (group) {
        Atom url = ((const SavedPageGroupNode *)IdTree_CursorMove(tree, group, &cursor))->url;
        // The sibling and first child are read now, because the inner loop moves the cursor off
        // this group and cursor.address then belongs to an alias node.
        int32_t next_group = ((const IdTreeLinks *)cursor.address)->next;
        int32_t node = ((const IdTreeLinks *)cursor.address)->first_child;
        while (node) {
            SavedPageAliasNode alias = *(const SavedPageAliasNode *)IdTree_CursorMove(tree, node, &cursor);
            *out += "alias\t" + ArchiveSet_Text(url) + "\t" + ArchiveSet_Text(alias.alias) + "\t" +
                    std::to_string(alias.kind) + "\n";
            node = ((const IdTreeLinks *)cursor.address)->next;
        }
        IdTree_CursorMove(tree, group, &cursor);
        group = next_group;
    }
    // The cursor still holds its last page locked after the walk, so the lock is given back here.
    if (cursor.page)
        Heap_Unlock(cursor.page);
}

std::string ArchiveSet_List(SavedPageSet *set)
{
    std::string out;
    for (int32_t i = 0; i < set->entry_count; i++) {
        const SavedPageEntry *e = &set->entries[i];
        // A negative type id means no type and must not reach the name lookup.
        const char *type = e->type >= 0 ? MediaTypes_BuiltinName(e->type) : nullptr;
        std::string body = ArchiveSet_Body(e);
        out += (e->url ? ArchiveSet_Text(e->url) : "-") + "\t" + (type ? type : "-") + "\t" +
               (e->charset ? e->charset : "-") + "\t" + std::to_string(e->data_length) + "\t" +
               (e->data_length >= 0 ? ArchiveSet_Sha256(body) : "-") + "\n";
    }
    list_aliases(set, &out);
    return out;
}
