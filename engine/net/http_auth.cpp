// http_auth.cpp: the credential cache and the Basic and Digest header values.
//
// The cache is an IdTree of three levels under one root (see http_auth.h).
// Invariants, checked by AuthCache_Check:
//   1. The root's children are the hosts; host_count is their number and
//      never exceeds host_limit; every host has a host name and a port
//      below 65536.
//   2. Every entry has a realm, a user name and a password (possibly
//      empty) and a nonce count of at least 1.
//   3. A path record's scheme is Basic or Digest.
// Bodies live in movable pages: they are copied out, changed and written
// back, never held by address across a call that may allocate.
//
// Divisions: tree access; life cycle and check; hosts; entries and paths;
// storing; entry records; challenge parameters; Digest arithmetic; the
// builders; the HTTP library's calls.
#include "http_auth.h"

#include <cassert>
#include <initializer_list>

#include "engine/base/dates.h"
#include "engine/base/host_random.h"
#include "engine/base/text_scan.h"
#include "engine/net/path_match.h"
#include "engine/net/text_codecs.h"
#include "engine/tls/crypto/md5.h"

// The fixed text mixed into every client nonce.
static const char kCnonceText[] = ":Brenholt.CO.LTD";

// ---------------------------------------------------------------- tree access

static int32_t first_child(IdTree *tree, int32_t id) { return IdTree_Links(tree, id).first_child; }
static int32_t next_sibling(IdTree *tree, int32_t id) { return IdTree_Links(tree, id).next; }

// Copies a node's body out of its page. Body must be the type the node was made with; nothing here
// checks it. The copy shares its string handles with the node, so a string freed through the copy
// leaves a dead handle in the node until the body is written back or the node is freed.
template <typename Body>
static Body read_body(IdTree *tree, int32_t id)
{
    Body body;
    IdTree_GetData(tree, id, (int32_t)sizeof body, &body);
    return body;
}

// Replaces the whole body of a node. Strings held by the old body are not freed here, so a caller
// that swaps a handle frees the old one first and then writes the changed copy back.
template <typename Body>
static void write_body(IdTree *tree, int32_t id, const Body &body)
{
    // The cursor keeps the page of the node locked while the body is assigned; the unlock that
    // follows lets the page move again, so the address must not be used after it.
    IdTreeCursor cursor{};
    *(Body *)IdTree_CursorMove(tree, id, &cursor) = body;
    Heap_Unlock(cursor.page);
}

// A new lone node holding body, or 0.
template <typename Body>
static int32_t new_node(IdTree *tree, const Body &body)
{
    int32_t node = IdTree_NewNode(tree, (int32_t)sizeof body);
    if (node)
        write_body(tree, node, body);
    return node;
}

// Clears only the variable it is given. When that is a field of a copied body, the node in the
// tree still holds the old handle until write_body stores the copy.
static void free_string(HandleString *string)
{
    Heap_FreeHandleAndBlock(*string);
    *string = nullptr;
}

// A copy of a C string, or 0 (also for a null text).
static HandleString copy_text(const char *text)
{
    return text ? HStr_Create(text, Str_Length(text)) : nullptr;
}

// ---------------------------------------------------------------- life cycle and check

static void init_fields(AuthCache *cache, int32_t host_limit)
{
    cache->host_limit = host_limit;
    cache->host_count = 0;
    cache->check_block = nullptr;
    // The table is indexed by scheme number, and AuthCache_BuildAuthorization picks the builder
    // with the scheme of the challenge it is given.
    cache->builders[AUTH_SCHEME_BASIC] = Auth_BuildBasic;
    cache->builders[AUTH_SCHEME_DIGEST] = Auth_BuildDigest;
}

// Sets up an empty cache: the fields first, then the tree and its root. The limit must be above
// zero, since AuthCache_AddHost links one host even after evicting another, and with a limit of 0
// that host would break the first invariant.
int AuthCache_Init(AuthCache *cache, int32_t host_limit)
{
    assert(host_limit > 0);
    init_fields(cache, host_limit);
    if (!IdTree_Init(&cache->tree))
        return 0;
    cache->tree.root = IdTree_NewNode(&cache->tree, 1);
    // Without a root the cache cannot hold hosts, so the page table made by IdTree_Init is given
    // back here. The root stays 0, which makes a later AuthCache_Free or Auth_ClearCredentials
    // return at once.
    if (!cache->tree.root) {
        HandleArray_FreeAll(&cache->tree.pages);
        Heap_Free(cache->tree.pages.table);
        cache->tree.pages.table = nullptr;
        return 0;
    }
    return 1;
}

// Can be called twice: the root is set to 0 at the end and tested at the start.
void AuthCache_Free(AuthCache *cache)
{
    if (!cache->tree.root)
        return;
    // Hosts go one at a time because freeing the pages alone would leave behind the strings and
    // atom references that the bodies point to. AuthCache_RemoveHost also checks the cache after
    // each removal, so the root has to stay until the loop is done.
    while (int32_t host = first_child(&cache->tree, cache->tree.root))
        AuthCache_RemoveHost(cache, host);
    HandleArray_FreeAll(&cache->tree.pages);
    Heap_Free(cache->tree.pages.table);
    cache->tree.pages.table = nullptr;
    cache->tree.root = 0;
}

// Removes the hosts of the server and proxy kinds with all their entries and paths, and keeps
// hosts of any other kind. The cache stays usable afterwards.
void Auth_ClearCredentials(AuthCache *cache)
{
    if (!cache->tree.root)
        return;
    int32_t iterator = 0;
    // A null host with port AUTH_PORT_LIMIT matches every host, so this walks the whole list. The
    // iterator already names the following host when one is returned, which is why the returned
    // host may be removed inside the loop.
    while (int32_t host = AuthCache_FindHost(cache, nullptr, AUTH_PORT_LIMIT, &iterator)) {
        int32_t kind = read_body<AuthHost>(&cache->tree, host).kind;
        if (kind == AUTH_KIND_SERVER || kind == AUTH_KIND_PROXY)
            AuthCache_RemoveHost(cache, host);
        // A zero iterator means that the last host was just handled. Calling AuthCache_FindHost
        // again with it would start over at the first host and, with a host of another kind left
        // in the list, never end.
        if (!iterator)
            break;
    }
    assert(AuthCache_Check(cache));
}

// Lets AuthCache_Check report and return in one statement; the reason is optional.
static int fail(const char **why, const char *reason)
{
    if (why)
        *why = reason;
    return 0;
}

// Walks all three levels and stops at the first broken rule, putting its text in *why when that is
// wanted. It changes nothing, so the asserts that call it can drop out of a build without altering
// behaviour.
int AuthCache_Check(AuthCache *cache, const char **why)
{
    IdTree *tree = &cache->tree;
    if (!tree->root)
        return fail(why, "no root");
    int32_t hosts = 0;
    for (int32_t host = first_child(tree, tree->root); host; host = next_sibling(tree, host)) {
        hosts++;
        AuthHost h = read_body<AuthHost>(tree, host);
        if (!h.host || h.port < 0 || h.port >= AUTH_PORT_LIMIT)
            return fail(why, "host without a name or with a bad port");
        for (int32_t entry = first_child(tree, host); entry; entry = next_sibling(tree, entry)) {
            AuthEntry e = read_body<AuthEntry>(tree, entry);
            if (!e.realm || !e.user || !e.password || e.nonce_count < 1)
                return fail(why, "entry without its texts or with nonce count 0");
            if (e.flags & ~AUTH_ENTRY_FLAGS)
                return fail(why, "entry with unknown flags");
            for (int32_t path = first_child(tree, entry); path; path = next_sibling(tree, path)) {
                int32_t scheme = read_body<AuthPath>(tree, path).scheme;
                if (scheme != AUTH_SCHEME_BASIC && scheme != AUTH_SCHEME_DIGEST)
                    return fail(why, "path record with an unknown scheme");
                // Paths are the lowest level: free_texts_below does not descend past them, so the
                // strings of anything under a path would be lost.
                if (first_child(tree, path))
                    return fail(why, "path record with children");
            }
        }
    }
    // host_count is kept by hand in AuthCache_AddHost and AuthCache_RemoveHost; this catches a
    // host linked or freed without it.
    if (hosts != cache->host_count)
        return fail(why, "host count differs from the hosts");
    if (hosts > cache->host_limit)
        return fail(why, "more hosts than the limit");
    return 1;
}

// ---------------------------------------------------------------- hosts

Atom Auth_ServerHostKey(const UrlParts *parts)
{
    // Builds the text scheme, two slashes, host and interns it. Scheme "HTTP" and host "h.org"
    // give "http//h.org", 4 + 2 + 5 = 11 characters. The port is not in the key, as the cache
    // compares it separately. The result is 0 when memory runs out.
    UrlRange scheme = parts->part[URL_SCHEME];
    UrlRange host = parts->part[URL_HOST];
    int32_t n = scheme.length + 2 + host.length;
    char *key = (char *)Heap_Alloc(n + 1);
    if (!key)
        return 0;
    // Only the scheme is put in lower case here; the host is copied as the parsed URL gives it.
    // Hosts are compared by atom, so two spellings of a scheme must lead to one key.
    for (int32_t k = 0; k < scheme.length; k++)
        key[k] = (char)Char_Lower((uint8_t)scheme.text[k]);
    key[scheme.length] = key[scheme.length + 1] = '/';
    Mem_Copy(key + scheme.length + 2, host.text, host.length);
    Atom atom = Atom_Intern(key, n, 0);
    Heap_Free(key);
    return atom;
}

// Finds the first host that fits, starting at *iterator when that is set and at the front
// otherwise. A null host fits any name. The match is moved to the front, so even a plain look-up
// reorders the list, and the last child becomes the host unused for longest.
int32_t AuthCache_FindHost(AuthCache *cache, Atom host, int32_t port, int32_t *iterator)
{
    IdTree *tree = &cache->tree;
    int32_t at = iterator && *iterator ? *iterator : first_child(tree, tree->root);
    for (; at; at = next_sibling(tree, at)) {
        AuthHost h = read_body<AuthHost>(tree, at);
        if ((!host || h.host == host) && (port >= AUTH_PORT_LIMIT - 1 || h.port == port))
            break;
    }
    // The successor is read before the move below, because moving the host changes its links; read
    // afterwards, it would lead back through hosts already visited.
    if (iterator)
        *iterator = at ? next_sibling(tree, at) : 0;
    if (at && first_child(tree, tree->root) != at)
        IdTree_InsertAfter(tree, tree->root, 0, at);
    return at;
}

// Links a new host at the front, evicting the last one when the cache is full. It does not look
// for an existing host of the same name and port; AuthCache_Store does that first. Returns 0 for a
// null name, a port outside 0 to 65535 or no memory.
int32_t AuthCache_AddHost(AuthCache *cache, Atom host, int32_t port, int32_t kind)
{
    if (!host || port < 0 || port >= AUTH_PORT_LIMIT || !cache->tree.root)
        return 0;
    IdTree *tree = &cache->tree;
    int32_t node = new_node(tree, AuthHost{host, port, kind});
    if (!node)
        return 0;
    // The reference is taken before the eviction, since the evicted host may hold the same atom,
    // for instance the same name at another port, and would give up its own reference to it.
    Atom_AddRef(host, 1);
    // The new node is neither linked nor counted yet, so it cannot be the one evicted, and the
    // check inside AuthCache_RemoveHost still sees a count that agrees with the list. With a limit
    // of 3 and 3 hosts, the count goes to 2 and then back to 3.
    if (cache->host_count >= cache->host_limit)
        AuthCache_RemoveHost(cache, IdTree_LastChild(tree, tree->root));
    IdTree_InsertAfter(tree, tree->root, 0, node);
    cache->host_count++;
    assert(AuthCache_Check(cache));
    return node;
}

// Frees the texts of every entry and path below host or entry `node`.
static void free_texts_below(IdTree *tree, int32_t node, int entry_level)
{
    // Works on copies of the bodies, so the nodes keep dead handles afterwards. The caller must
    // free the subtree next, without reading those strings again.
    for (int32_t child = first_child(tree, node); child; child = next_sibling(tree, child)) {
        if (entry_level) {
            // The paths of an entry are its children, so one more call with entry_level 0 frees
            // their texts before the texts of the entry itself.
            free_texts_below(tree, child, 0);
            AuthEntry e = read_body<AuthEntry>(tree, child);
            AuthEntry_Free(&e, 0);
        } else {
            AuthPath p = read_body<AuthPath>(tree, child);
            free_string(&p.path);
        }
    }
}

// Frees a host with everything below it; 0 is accepted and does nothing. Ids of its entries and
// paths are dead after this call, so callers must not keep them.
void AuthCache_RemoveHost(AuthCache *cache, int32_t host)
{
    if (!host)
        return;
    IdTree *tree = &cache->tree;
    free_texts_below(tree, host, 1);
    // The name is read while the node still exists, and its reference is dropped only once the
    // node that used it is gone.
    Atom name = read_body<AuthHost>(tree, host).host;
    IdTree_FreeSubtree(tree, host);
    Atom_AddRef(name, -1);
    cache->host_count--;
    assert(AuthCache_Check(cache));
}

// Removes one entry with its paths and leaves the host in place, even when that was its last
// entry. The strings go first because afterwards the bodies that name them can no longer be read.
void AuthCache_RemoveRealm(AuthCache *cache, int32_t entry)
{
    if (!entry)
        return;
    free_texts_below(&cache->tree, entry, 0);
    AuthEntry e = read_body<AuthEntry>(&cache->tree, entry);
    AuthEntry_Free(&e, 0);
    IdTree_FreeSubtree(&cache->tree, entry);
}

// Serves linked records and lone nodes alike: AuthCache_Store uses it to drop a path node that was
// never put under an entry.
void AuthCache_RemovePath(AuthCache *cache, int32_t path)
{
    if (!path)
        return;
    AuthPath p = read_body<AuthPath>(&cache->tree, path);
    free_string(&p.path);
    IdTree_FreeSubtree(&cache->tree, path);
}

// The handles in the copy still belong to the cache: the caller must not free them, and they die
// when the entry is changed or removed. The same holds for the host and path copies below.
void AuthCache_GetEntry(AuthCache *cache, int32_t entry, AuthEntry *out)
{
    *out = read_body<AuthEntry>(&cache->tree, entry);
}

void AuthCache_GetHost(AuthCache *cache, int32_t host, AuthHost *out)
{
    *out = read_body<AuthHost>(&cache->tree, host);
}

void AuthCache_GetPath(AuthCache *cache, int32_t path, AuthPath *out)
{
    *out = read_body<AuthPath>(&cache->tree, path);
}

// ---------------------------------------------------------------- entries and paths

int32_t AuthCache_AddRealm(AuthCache *cache, int32_t host, const char *user,
                           const char *password, const char *realm, const char *challenge)
{
    // User, password and realm are required because the second invariant wants all three present,
    // possibly empty; the challenge may be null. The new entry has no flags, so searches for
    // active entries pass over it until a caller sets them.
    if (!host || !user || !password || !realm)
        return 0;
    AuthEntry entry{};
    entry.nonce_count = 1;
    if (!AuthEntry_Set(&entry, user, password, realm, challenge))
        return 0;
    int32_t node = new_node(&cache->tree, entry);
    if (!node) {
        // Until the node exists the strings belong to the local record alone, so they are freed
        // here; once new_node succeeds, the tree owns them.
        AuthEntry_Free(&entry, 0);
        return 0;
    }
    IdTree_InsertAfter(&cache->tree, host, 0, node);
    return node;
}

// A lone path node, or 0.
static int32_t new_path(IdTree *tree, int32_t scheme, const char *path, int32_t length)
{
    // A null path makes a record without a text, while a failed copy of a real path gives 0, so
    // running out of memory is not mistaken for a null path. The node is not under an entry yet
    // and belongs to the caller.
    AuthPath body{scheme, nullptr};
    if (path && !(body.path = HStr_Create(path, length)))
        return 0;
    int32_t node = new_node(tree, body);
    if (!node)
        free_string(&body.path);
    return node;
}

// Links a new path node under the entry, removing the records of its
// scheme that lie below it.
static void link_path(AuthCache *cache, int32_t entry, int32_t node)
{
    IdTree *tree = &cache->tree;
    AuthPath added = read_body<AuthPath>(tree, node);
    const char *text = added.path ? (const char *)Heap_Lock(added.path) : nullptr;
    int32_t length = text ? Str_Length(text) : 0;
    for (int32_t at = first_child(tree, entry); at;) {
        // The successor is fetched first because the record at hand may be removed in this round.
        int32_t next = next_sibling(tree, at);
        AuthPath p = read_body<AuthPath>(tree, at);
        if (p.scheme == added.scheme && p.path) {
            const char *old = (const char *)Heap_Lock(p.path);
            // An answer of 1 marks the old record as lying below the new path, which now covers
            // it. Adding "/a/" thus drops an older "/a/b/" of the same scheme; records of the
            // other scheme stay.
            int below = Path_Compare(text, length, old, Str_Length(old)) == 1;
            Heap_Unlock(p.path);
            if (below)
                AuthCache_RemovePath(cache, at);
        }
        at = next;
    }
    if (text)
        Heap_Unlock(added.path);
    // The new node is linked last, so the loop above never compares it with itself.
    IdTree_InsertBefore(tree, entry, 0, node);
}

int32_t AuthCache_AddPath(AuthCache *cache, int32_t entry, int32_t scheme, const char *path,
                          int32_t path_length)
{
    if (!entry || (scheme != AUTH_SCHEME_BASIC && scheme != AUTH_SCHEME_DIGEST))
        return 0;
    int32_t node = new_path(&cache->tree, scheme, path, path_length);
    if (node)
        link_path(cache, entry, node);
    return node;
}

// Realm names are compared exactly, including case, among the entries of one host. With
// active_only set, entries without the active flag are skipped; AuthCache_Store passes 0 so that
// it reuses a deactivated entry instead of adding a second one for the realm.
int32_t AuthCache_FindRealm(AuthCache *cache, int32_t host, const char *realm,
                            int32_t realm_length, int active_only)
{
    if (!host || !realm)
        return 0;
    IdTree *tree = &cache->tree;
    for (int32_t at = first_child(tree, host); at; at = next_sibling(tree, at)) {
        AuthEntry e = read_body<AuthEntry>(tree, at);
        if (active_only && !(e.flags & AUTH_ENTRY_ACTIVE))
            continue;
        const char *text = (const char *)Heap_Lock(e.realm);
        int same = Str_Equal(text, Str_Length(text), realm, realm_length);
        Heap_Unlock(e.realm);
        if (same)
            return at;
    }
    return 0;
}

// Returns the first record that covers the path, whatever its scheme. The answer 1, which
// link_path reads as the stored record lying below the path, is no match here: credentials known
// for "/a/b/" say nothing about "/a/".
int32_t AuthCache_FindPath(AuthCache *cache, int32_t entry, const char *path, int32_t length)
{
    IdTree *tree = &cache->tree;
    for (int32_t at = first_child(tree, entry); at; at = next_sibling(tree, at)) {
        AuthPath p = read_body<AuthPath>(tree, at);
        const char *text = p.path ? (const char *)Heap_Lock(p.path) : nullptr;
        int relation = Path_Compare(path, length, text, text ? Str_Length(text) : 0);
        if (text)
            Heap_Unlock(p.path);
        if (relation == 0 || relation == 2)
            return at;
    }
    return 0;
}

// Finds the first active entry of the host with a record covering the path. *path_out gets that
// record, whose scheme tells how to answer, or 0 when nothing is found. A host of 0 counts as not
// found.
int32_t AuthCache_FindRealmForPath(AuthCache *cache, int32_t host, const char *path,
                                   int32_t length, int32_t *path_out)
{
    IdTree *tree = &cache->tree;
    int32_t found = 0;
    for (int32_t at = host ? first_child(tree, host) : 0; at && !found; at = next_sibling(tree, at)) {
        if (!(read_body<AuthEntry>(tree, at).flags & AUTH_ENTRY_ACTIVE))
            continue;
        if (int32_t p = AuthCache_FindPath(cache, at, path, length)) {
            found = at;
            if (path_out)
                *path_out = p;
        }
    }
    if (!found && path_out)
        *path_out = 0;
    return found;
}

// The realm's entry of {host, port}, any activity, or 0.
static int32_t entry_of(AuthCache *cache, Atom host, int32_t port, const char *realm)
{
    // The host look-up moves the host to the front of the list, so asking for credentials also
    // protects the host from being evicted next.
    int32_t h = realm ? AuthCache_FindHost(cache, host, port, nullptr) : 0;
    return h ? AuthCache_FindRealm(cache, h, realm, Str_Length(realm), 0) : 0;
}

// Answers 1 only when the entry carries the confirmed flag, which AuthCache_Store sets and
// AuthCache_Deactivate clears.
int AuthCache_HasCredentials(AuthCache *cache, Atom host, int32_t port, const char *realm)
{
    int32_t entry = entry_of(cache, host, port, realm);
    return entry && (read_body<AuthEntry>(&cache->tree, entry).flags & AUTH_ENTRY_CONFIRMED);
}

// Keeps the texts and the keep flags but takes the entry out of use: without the active flag and
// without paths, no search by path returns it. AuthCache_Store can bring it back with a new path.
void AuthCache_Deactivate(AuthCache *cache, int32_t entry)
{
    if (!entry)
        return;
    IdTree *tree = &cache->tree;
    AuthEntry e = read_body<AuthEntry>(tree, entry);
    e.flags &= ~(AUTH_ENTRY_ACTIVE | AUTH_ENTRY_CONFIRMED);
    write_body(tree, entry, e);
    // Each removal makes the next path the first child, so the loop ends when the entry has none
    // left.
    while (int32_t path = first_child(tree, entry))
        AuthCache_RemovePath(cache, path);
}

static uint32_t keep_bits(int keep_user, int keep_password)
{
    return (keep_user ? (uint32_t)AUTH_ENTRY_KEEP_USER : 0u) |
           (keep_password ? (uint32_t)AUTH_ENTRY_KEEP_PASSWORD : 0u);
}

// Replaces only the two keep bits; the active and confirmed bits stay as they were. The entry must
// be a real id, as it is read without a test.
void AuthCache_SetKeepFlags(AuthCache *cache, int32_t entry, int keep_user, int keep_password)
{
    AuthEntry e = read_body<AuthEntry>(&cache->tree, entry);
    e.flags = (e.flags & ~(AUTH_ENTRY_KEEP_USER | AUTH_ENTRY_KEEP_PASSWORD)) |
              keep_bits(keep_user, keep_password);
    write_body(&cache->tree, entry, e);
}

// Sets all flags at once, so a bit missing from the argument is cleared. Unknown bits are masked
// off because AuthCache_Check rejects them.
void AuthCache_SetFlags(AuthCache *cache, int32_t entry, uint32_t flags)
{
    AuthEntry e = read_body<AuthEntry>(&cache->tree, entry);
    e.flags = flags & AUTH_ENTRY_FLAGS;
    write_body(&cache->tree, entry, e);
}

int AuthCache_SetUserPassword(AuthCache *cache, int32_t entry, const char *user,
                              const char *password)
{
    AuthEntry e = read_body<AuthEntry>(&cache->tree, entry);
    // A null user or password leaves that text unchanged. On failure nothing was replaced in the
    // copy, so returning without a write leaves the entry intact; on success the old strings are
    // already freed and the write below is required.
    if (!AuthEntry_SetTexts(&e, user, password, nullptr))
        return 0;
    write_body(&cache->tree, entry, e);
    return 1;
}

// ---------------------------------------------------------------- storing

// Gives the found entry the new texts, or adds the entry. The entry id, 0.
static int32_t store_entry(AuthCache *cache, int32_t host, const char *user,
                           const char *password, const char *realm, const char *challenge,
                           uint32_t keep, int *created)
{
    IdTree *tree = &cache->tree;
    int32_t entry = AuthCache_FindRealm(cache, host, realm, Str_Length(realm), 0);
    *created = !entry;
    if (!entry) {
        // A new entry needs both user and password, or AuthCache_AddRealm refuses it. An existing
        // entry can be stored with either one missing and then keeps its old pair.
        entry = AuthCache_AddRealm(cache, host, user, password, realm, challenge);
        if (entry) {
            AuthEntry e = read_body<AuthEntry>(tree, entry);
            e.flags = keep;
            write_body(tree, entry, e);
        }
        return entry;
    }
    // User and password change only as a pair, so a new name is never joined to an old password.
    // The keep flags follow the pair for the same reason.
    int both = user && password;
    AuthEntry e = read_body<AuthEntry>(tree, entry);
    if (!AuthEntry_SetTexts(&e, both ? user : nullptr, both ? password : nullptr, challenge))
        return 0;
    if (both)
        e.flags = (e.flags & ~(AUTH_ENTRY_KEEP_USER | AUTH_ENTRY_KEEP_PASSWORD)) | keep;
    if (challenge) {
        // A new challenge brings its own nonce: a next nonce of the old one
        // would stand in its way and the count starts again.
        free_string(&e.next_nonce);
        e.nonce_count = 1;
    }
    write_body(tree, entry, e);
    return entry;
}

// Records credentials for a host, realm and path, creating what is missing and reusing what is
// there, and marks the entry active and confirmed. Returns the entry id, or 0 after undoing the
// nodes it added itself.
int32_t AuthCache_Store(AuthCache *cache, int32_t kind, int32_t scheme, Atom host, int32_t port,
                        const char *user, const char *password, const char *path,
                        int32_t path_length, const char *realm, const char *challenge,
                        int keep_user, int keep_password)
{
    if (!realm || (scheme != AUTH_SCHEME_BASIC && scheme != AUTH_SCHEME_DIGEST))
        return 0;
    IdTree *tree = &cache->tree;
    int32_t h = AuthCache_FindHost(cache, host, port, nullptr);
    // Remembered so that a failure further down removes the host only when this call added it; an
    // older host may hold other realms.
    int new_host = !h;
    if (new_host && !(h = AuthCache_AddHost(cache, host, port, kind)))
        return 0;
    // The path node is made before anything changes, so that a failure
    // leaves an existing entry as it was.
    int32_t existing = AuthCache_FindRealm(cache, h, realm, Str_Length(realm), 0);
    // A record that already covers the path is enough. With "/a/" stored, a store for "/a/b/" adds
    // nothing; one for "/c/" needs a node. A deactivated entry has no paths and so gets a new one.
    int need_path = !existing || !AuthCache_FindPath(cache, existing, path, path_length);
    int32_t path_node = need_path ? new_path(tree, scheme, path, path_length) : 0;
    int created = 0;
    int32_t entry = 0;
    if (!need_path || path_node)
        entry = store_entry(cache, h, user, password, realm, challenge,
                            keep_bits(keep_user, keep_password), &created);
    if (!entry) {
        // The node is still outside the tree of hosts here, so removing the host would not free
        // it.
        if (path_node)
            AuthCache_RemovePath(cache, path_node);
        if (new_host)
            AuthCache_RemoveHost(cache, h);
        return 0;
    }
    AuthEntry e = read_body<AuthEntry>(tree, entry);
    e.flags |= AUTH_ENTRY_ACTIVE | AUTH_ENTRY_CONFIRMED;
    write_body(tree, entry, e);
    // Linking comes last because it needs no new node and cannot fail, but does remove the older
    // records the new path covers.
    if (path_node)
        link_path(cache, entry, path_node);
    assert(AuthCache_Check(cache));
    return entry;
}

// ---------------------------------------------------------------- entry records

int AuthEntry_SetTexts(AuthEntry *entry, const char *user, const char *password,
                       const char *challenge)
{
    // All copies are made before any field is touched, so the record changes completely or not at
    // all. A null argument leaves its field alone, while an empty text replaces it.
    HandleString u = copy_text(user), p = copy_text(password), c = copy_text(challenge);
    if ((user && !u) || (password && !p) || (challenge && !c)) {
        free_string(&u);
        free_string(&p);
        free_string(&c);
        return 0;
    }
    if (user) {
        free_string(&entry->user);
        entry->user = u;
    }
    if (password) {
        free_string(&entry->password);
        entry->password = p;
    }
    if (challenge) {
        free_string(&entry->challenge);
        entry->challenge = c;
    }
    return 1;
}

// Unlike AuthEntry_SetTexts, a failure here empties the whole record, including texts it held
// before. It therefore suits a record being built, as in AuthCache_AddRealm.
int AuthEntry_Set(AuthEntry *entry, const char *user, const char *password, const char *realm,
                  const char *challenge)
{
    HandleString r = copy_text(realm);
    if ((realm && !r) || !AuthEntry_SetTexts(entry, user, password, challenge)) {
        free_string(&r);
        AuthEntry_Free(entry, 0);
        return 0;
    }
    if (realm) {
        free_string(&entry->realm);
        entry->realm = r;
    }
    return 1;
}

// With keep_texts set, the handles are forgotten without being freed, for a record whose strings
// are owned elsewhere. Either way the record ends up empty with a nonce count of 1, the lowest
// value the invariants allow.
void AuthEntry_Free(AuthEntry *entry, int keep_texts)
{
    if (!keep_texts) {
        free_string(&entry->user);
        free_string(&entry->password);
        free_string(&entry->realm);
        free_string(&entry->challenge);
        free_string(&entry->next_nonce);
    }
    *entry = AuthEntry{};
    entry->nonce_count = 1;
}

// ---------------------------------------------------------------- challenge parameters

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Returns the position after the next comma that stands outside quotes, or the length. In
// a="x,y",b=1 the comma at 4 is quoted and the one at 7 ends the item, so the answer from 0 is 8.
// A backslash hides the character after it, so an escaped quote does not close the text.
int32_t Auth_SkipItem(const char *text, int32_t length, int32_t position)
{
    int quoted = 0;
    for (int32_t k = position; k < length; k++) {
        if (text[k] == '\\')
            k++;
        else if (text[k] == '"')
            quoted = !quoted;
        else if (text[k] == ',' && !quoted)
            return k + 1;
    }
    return length;
}

// The value that starts at text[k]: quoted or up to the next comma.
static AuthRange param_value(const char *text, int32_t length, int32_t k)
{
    while (k < length && is_blank(text[k]))
        k++;
    // The range points into the caller's text and excludes the quotes but keeps the backslashes;
    // Auth_Unescape removes those. A missing closing quote lets the value run to the end of the
    // text.
    if (k < length && text[k] == '"') {
        int32_t start = ++k;
        // An escaped pair is stepped over as one, but a backslash in the last position advances by
        // one, so k cannot pass the length.
        while (k < length && text[k] != '"')
            k += text[k] == '\\' && k + 1 < length ? 2 : 1;
        return AuthRange{text + start, k - start};
    }
    int32_t end = k;
    while (end < length && text[end] != ',')
        end++;
    const char *value = text + k;
    int32_t n = end - k;
    Str_Trim(&value, &n);
    return AuthRange{value, n};
}

// The name is given with its "=", as in "nonce=". The range is valid only as long as the text
// stays where it is, so text from a handle must remain locked while the value is in use.
int Auth_GetParam(const char *text, int32_t length, const char *name, AuthRange *value)
{
    *value = AuthRange{nullptr, 0};
    if (!text)
        return 0;
    int32_t word = Str_Length(name) - 1;   // the name without its "="
    assert(word > 0 && name[word] == '=');
    // Names are tried only at the start of an item. That keeps "nonce=" from matching inside
    // "nextnonce=" or inside a quoted value.
    for (int32_t k = 0; k < length; k = Auth_SkipItem(text, length, k)) {
        while (k < length && is_blank(text[k]))
            k++;
        if (!Str_StartsWithNoCase(text + k, length - k, name, word))
            continue;
        // Blanks are allowed before the "=". A longer name with the same beginning fails the test
        // for "=" and the search goes on with the next item.
        int32_t at = k + word;
        while (at < length && is_blank(text[at]))
            at++;
        if (at < length && text[at] == '=') {
            *value = param_value(text, length, at + 1);
            return 1;
        }
    }
    return 0;
}

// Drops each backslash and keeps the character after it; a lone one at the end is kept. The output
// needs room for value.length bytes at most and gets no terminator, so the caller uses the
// returned count.
int32_t Auth_Unescape(AuthRange value, char *out)
{
    int32_t n = 0;
    for (int32_t k = 0; k < value.length; k++) {
        if (value.text[k] == '\\' && k + 1 < value.length)
            k++;
        out[n++] = value.text[k];
    }
    return n;
}

// Chooses from a list such as "auth, auth-int": "auth-int" when a digest of the body is at hand,
// otherwise "auth". A list offering only "auth-int" without a body digest gives null, and the
// answer is then built without qop.
const char *Auth_ChooseQop(AuthRange list, int have_entity_digest)
{
    int auth = 0, auth_int = 0;
    for (int32_t k = 0; k < list.length;) {
        int32_t end = k;
        while (end < list.length && list.text[end] != ',')
            end++;
        const char *token = list.text + k;
        int32_t n = end - k;
        Str_Trim(&token, &n);
        auth |= Str_EqualNoCase(token, n, "auth", 4);
        auth_int |= Str_EqualNoCase(token, n, "auth-int", 8);
        k = end + 1;
    }
    if (have_entity_digest && auth_int)
        return "auth-int";
    return auth ? "auth" : nullptr;
}

// ---------------------------------------------------------------- Digest arithmetic

static void md5_part(Md5Context *md5, AuthRange range)
{
    Md5_Update(md5, range.text, (uint32_t)(range.length > 0 ? range.length : 0));
}

static void md5_colon(Md5Context *md5) { Md5_Update(md5, ":", 1); }

// Writes 32 lower-case or upper-case digits as Str_ToHex is told, and a terminator, so out needs
// 33 bytes. The context is finished and needs Md5_Init before it is used again.
static void finish_hex(Md5Context *md5, char *out)
{
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5_Final(md5, digest);
    Str_ToHex(out, digest, MD5_DIGEST_SIZE, 0);
    out[2 * MD5_DIGEST_SIZE] = 0;
}

static AuthRange range_of(const char *text)
{
    return AuthRange{text, text ? Str_Length(text) : 0};
}

// Leaves the hex MD5 of user:realm:password in out. For MD5-sess that hex text, not the raw
// digest, is hashed again with nonce and client nonce, so both must be the values the answer
// sends.
void Digest_ComputeHA1(AuthRange algorithm, AuthRange user, AuthRange realm, AuthRange password,
                       AuthRange nonce, AuthRange cnonce, char *out)
{
    Md5Context md5;
    Md5_Init(&md5);
    md5_part(&md5, user);
    md5_colon(&md5);
    md5_part(&md5, realm);
    md5_colon(&md5);
    md5_part(&md5, password);
    finish_hex(&md5, out);
    if (Str_EqualNoCase(algorithm.text, algorithm.length, "md5-sess", 8)) {
        Md5_Init(&md5);
        Md5_Update(&md5, out, 2 * MD5_DIGEST_SIZE);
        md5_colon(&md5);
        md5_part(&md5, nonce);
        md5_colon(&md5);
        md5_part(&md5, cnonce);
        finish_hex(&md5, out);
    }
}

void Digest_ComputeResponse(const char *ha1, AuthRange nonce, AuthRange nc, AuthRange cnonce,
                            AuthRange qop, AuthRange method, AuthRange uri,
                            const char *entity_hex, char *out)
{
    char ha2[AUTH_HEX_SIZE];
    Md5Context md5;
    Md5_Init(&md5);
    md5_part(&md5, method);
    md5_colon(&md5);
    md5_part(&md5, uri);
    // The body digest enters only under "auth-int"; hashing it under "auth" would give a response
    // the server cannot reproduce.
    if (entity_hex && Str_EqualNoCase(qop.text, qop.length, "auth-int", 8)) {
        md5_colon(&md5);
        Md5_Update(&md5, entity_hex, 2 * MD5_DIGEST_SIZE);
    }
    finish_hex(&md5, ha2);

    Md5_Init(&md5);
    Md5_Update(&md5, ha1, 2 * MD5_DIGEST_SIZE);
    md5_colon(&md5);
    md5_part(&md5, nonce);
    md5_colon(&md5);
    // Count, client nonce and qop are covered only when a qop was chosen. Without one the hash is
    // over HA1:nonce:HA2, the older form of the scheme, and the header then leaves out qop and nc
    // too.
    if (qop.length > 0) {
        md5_part(&md5, nc);
        md5_colon(&md5);
        md5_part(&md5, cnonce);
        md5_colon(&md5);
        md5_part(&md5, qop);
        md5_colon(&md5);
    }
    Md5_Update(&md5, ha2, 2 * MD5_DIGEST_SIZE);
    finish_hex(&md5, out);
}

// A fresh client nonce: the MD5 of 16 secret random bytes, the time and a
// fixed text, as 32 hex digits. 0 when the host gives no random bytes.
static int make_cnonce(char *out)
{
    uint8_t seed[24];
    if (!Host_RandomFill(seed, 16))
        return 0;
    DateTime now;
    Date_Now(&now);
    // Days and milliseconds are laid out byte by byte, lowest first, in bytes 16 to 19 and 20 to
    // 23, which fills the 24-byte seed on any byte order.
    for (int k = 0; k < 4; k++) {
        seed[16 + k] = (uint8_t)((uint32_t)now.days >> (8 * k));
        seed[20 + k] = (uint8_t)((uint32_t)now.ms >> (8 * k));
    }
    Md5Context md5;
    Md5_Init(&md5);
    Md5_Update(&md5, seed, sizeof seed);
    Md5_Update(&md5, kCnonceText, sizeof kCnonceText - 1);
    finish_hex(&md5, out);
    // The random bytes are wiped, since only their hash is meant to leave this function.
    Mem_Set(seed, 0, sizeof seed);
    return 1;
}

// ---------------------------------------------------------------- the builders

HandleString Auth_BuildBasic(AuthEntry *entry, const char *, const char *, int32_t,
                             const uint8_t *, const char *)
{
    const char *user = entry->user ? (const char *)Heap_Lock(entry->user) : "";
    const char *password = entry->password ? (const char *)Heap_Lock(entry->password) : "";
    int32_t user_length = Str_Length(user), password_length = Str_Length(password);
    // One byte is added for the colon, so the size is at least 1 even with both texts empty. User
    // "ann" and password "x1" give 3 + 1 + 2 = 6 bytes, "ann:x1", and the value "Basic YW5uOngx".
    int32_t n = user_length + 1 + password_length;
    char *pair = (char *)Heap_Alloc(n);
    HandleString value = pair ? HStr_Create("Basic ", 6) : nullptr;
    if (value) {
        Mem_Copy(pair, user, user_length);
        pair[user_length] = ':';
        Mem_Copy(pair + user_length + 1, password, password_length);
        StrBuf buffer;
        StrBuf_Begin(value, &buffer);
        int ok = Base64_AppendEncoded(value, &buffer, pair, n);
        StrBuf_End(value, &buffer);
        if (!ok)
            free_string(&value);
        // The joined pair holds the password in plain text, so it is wiped before the block goes
        // back to the heap. It is filled only in this branch, so the other one has nothing to
        // wipe.
        Mem_Set(pair, 0, n);
    }
    Heap_Free(pair);
    if (entry->user)
        Heap_Unlock(entry->user);
    if (entry->password)
        Heap_Unlock(entry->password);
    return value;
}

// Everything a Digest value is made of; ranges point into locked texts.
struct DigestParts {
    AuthRange user, realm, password, nonce, opaque, algorithm, uri, method, nc, cnonce, qop;
    char response[AUTH_HEX_SIZE];
};

// Used on the texts that go into the header or the hash: a carriage return or line feed inside one
// would end the header line and turn the rest into another.
static int has_line_break(AuthRange r)
{
    for (int32_t k = 0; k < r.length; k++)
        if (r.text[k] == '\r' || r.text[k] == '\n')
            return 1;
    return 0;
}

// Appends ", name=value" (the first field without ", "), the value quoted
// or bare. A quoted user name gets backslashes before its quotes and
// backslashes; other quoted values come from the challenge as they were
// quoted there.
enum : int { FIELD_BARE = 0, FIELD_QUOTED = 1, FIELD_ESCAPED = 3, FIELD_FIRST = 4 };

static int append_field(HandleString value, StrBuf *buffer, const char *name, AuthRange v,
                        int how)
{
    // FIELD_ESCAPED contains the bit of FIELD_QUOTED, so escaping is tested by comparing both
    // bits: 1 & 3 is 1, quoted only, while 3 & 3 is 3, quoted and escaped.
    int quoted = how & FIELD_QUOTED, escape = (how & FIELD_ESCAPED) == FIELD_ESCAPED;
    int ok = ((how & FIELD_FIRST) || StrBuf_AppendBytes(value, buffer, ", ", 2)) &&
             StrBuf_AppendCStr(value, buffer, name) &&
             (!quoted || StrBuf_AppendByte(value, buffer, '"'));
    for (int32_t k = 0; ok && k < v.length; k++) {
        if (escape && (v.text[k] == '"' || v.text[k] == '\\'))
            ok = StrBuf_AppendByte(value, buffer, '\\');
        ok = ok && StrBuf_AppendByte(value, buffer, (uint8_t)v.text[k]);
    }
    return ok && (!quoted || StrBuf_AppendByte(value, buffer, '"'));
}

// Joins the finished parts into the header value, stopping at the first append that fails; a
// partial value is freed, not returned. Opaque is sent back whenever the challenge had it, even
// when empty, hence the test of its text and not its length.
static HandleString compose_digest(const DigestParts &d)
{
    HandleString value = HStr_Create("Digest ", 7);
    if (!value)
        return nullptr;
    StrBuf b;
    StrBuf_Begin(value, &b);
    int ok = append_field(value, &b, "username=", d.user, FIELD_ESCAPED | FIELD_FIRST) &&
             append_field(value, &b, "realm=", d.realm, FIELD_QUOTED) &&
             append_field(value, &b, "nonce=", d.nonce, FIELD_QUOTED) &&
             append_field(value, &b, "uri=", d.uri, FIELD_QUOTED) &&
             append_field(value, &b, "response=", range_of(d.response), FIELD_QUOTED) &&
             append_field(value, &b, "algorithm=", d.algorithm, FIELD_BARE) &&
             (!d.opaque.text || append_field(value, &b, "opaque=", d.opaque, FIELD_QUOTED));
    if (ok && d.qop.length > 0)
        ok = append_field(value, &b, "qop=", d.qop, FIELD_BARE) &&
             append_field(value, &b, "cnonce=", d.cnonce, FIELD_QUOTED) &&
             append_field(value, &b, "nc=", d.nc, FIELD_BARE);
    else if (ok && d.cnonce.length > 0)
        ok = append_field(value, &b, "cnonce=", d.cnonce, FIELD_QUOTED);   // MD5-sess without qop
    StrBuf_End(value, &b);
    if (!ok)
        free_string(&value);
    return value;
}

// The request-URI of the URL: its path and query ("/" when empty).
static AuthRange request_uri(const char *url, int32_t length)
{
    UrlParts parts;
    Url_Parse(url, length, &parts);
    UrlRange pq = parts.part[URL_PATH_QUERY];
    return pq.length > 0 ? AuthRange{pq.text, pq.length} : AuthRange{"/", 1};
}

// Builds the Digest answer from a copy of an entry. The texts stay locked until the value is
// composed, because the ranges in d point into them. Returns null when the nonce is missing, a
// text holds a line break, or memory or random bytes run out.
HandleString Auth_BuildDigest(AuthEntry *entry, const char *method, const char *url,
                              int32_t url_length, const uint8_t *entity_digest,
                              const char *cnonce)
{
    const char *challenge = entry->challenge ? (const char *)Heap_Lock(entry->challenge) : "";
    int32_t challenge_length = Str_Length(challenge);
    const char *next_nonce = entry->next_nonce ? (const char *)Heap_Lock(entry->next_nonce) : nullptr;
    DigestParts d{};
    d.user = range_of(entry->user ? (const char *)Heap_Lock(entry->user) : "");
    d.password = range_of(entry->password ? (const char *)Heap_Lock(entry->password) : "");
    d.realm = range_of(entry->realm ? (const char *)Heap_Lock(entry->realm) : "");
    // A nonce announced by the server for the next request takes the place of the one in the
    // challenge; AuthCache_TakeNextNonce stores it and restarts the count to match.
    if (next_nonce)
        d.nonce = range_of(next_nonce);
    else
        Auth_GetParam(challenge, challenge_length, "nonce=", &d.nonce);
    AuthRange algorithm;
    Auth_GetParam(challenge, challenge_length, "algorithm=", &algorithm);
    int sess = Str_EqualNoCase(algorithm.text, algorithm.length, "md5-sess", 8);
    d.algorithm = range_of(sess ? "MD5-sess" : "MD5");
    Auth_GetParam(challenge, challenge_length, "opaque=", &d.opaque);
    AuthRange qop_list;
    if (Auth_GetParam(challenge, challenge_length, "qop=", &qop_list))
        d.qop = range_of(Auth_ChooseQop(qop_list, entity_digest != nullptr));
    d.uri = request_uri(url, url_length);
    d.method = range_of(method);
    char nc[9], made_cnonce[AUTH_HEX_SIZE];
    // Writes the count as eight hex digits, highest first: the shift runs from 28 down to 0, so a
    // count of 26 gives "0000001a".
    for (int k = 0; k < 8; k++)
        nc[k] = "0123456789abcdef"[(entry->nonce_count >> (28 - 4 * k)) & 15];
    nc[8] = 0;
    d.nc = range_of(nc);

    int ok = 1;
    if (cnonce)
        d.cnonce = range_of(cnonce);
    else if (d.qop.length > 0 || sess) {
        ok = make_cnonce(made_cnonce);
        d.cnonce = range_of(made_cnonce);
    }
    // A client nonce given by the caller is dropped when neither qop nor MD5-sess uses it in a
    // hash.
    if (d.qop.length == 0 && !sess)
        d.cnonce = AuthRange{nullptr, 0};   // nothing covers it: not sent
    for (AuthRange r : {d.user, d.realm, d.nonce, d.opaque, d.uri, d.method, d.cnonce})
        ok = ok && !has_line_break(r);

    ok = ok && d.nonce.text;   // a challenge without a nonce cannot be answered
    // The digests cover realm and nonce as the server means them: without
    // the backslashes its quoting put in.
    char *realm = ok ? (char *)Heap_Alloc(d.realm.length + 1) : nullptr;
    // The second block is asked for only when the first exists, so a null nonce stands for every
    // earlier failure. The extra byte keeps the size above zero for an empty text.
    char *nonce = realm ? (char *)Heap_Alloc(d.nonce.length + 1) : nullptr;
    HandleString value = nullptr;
    if (nonce) {
        AuthRange plain_realm{realm, Auth_Unescape(d.realm, realm)};
        AuthRange plain_nonce{nonce, Auth_Unescape(d.nonce, nonce)};
        char ha1[AUTH_HEX_SIZE], entity_hex[AUTH_HEX_SIZE];
        if (entity_digest) {
            Str_ToHex(entity_hex, entity_digest, MD5_DIGEST_SIZE, 0);
            entity_hex[2 * MD5_DIGEST_SIZE] = 0;
        }
        // The hashes take the unescaped realm and nonce, while compose_digest sends them as the
        // challenge had them. The algorithm, qop and client nonce hashed here are the ones sent,
        // so the server can repeat the calculation.
        Digest_ComputeHA1(d.algorithm, d.user, plain_realm, d.password, plain_nonce, d.cnonce, ha1);
        Digest_ComputeResponse(ha1, plain_nonce, d.nc, d.cnonce, d.qop, d.method, d.uri,
                               entity_digest ? entity_hex : nullptr, d.response);
        value = compose_digest(d);
        // HA1 stands in for the password in later answers for the realm, so it is wiped like one.
        Mem_Set(ha1, 0, sizeof ha1);
    }
    Heap_Free(realm);
    Heap_Free(nonce);
    for (HandleString s : {entry->challenge, entry->next_nonce, entry->user, entry->password,
                           entry->realm})
        if (s)
            Heap_Unlock(s);
    // The count rises only when a value was really made. It rises in the caller's record, so
    // AuthCache_BuildAuthorization writes the entry back; otherwise the next request would repeat
    // the same count for the nonce.
    if (value)
        entry->nonce_count++;
    return value;
}

// ---------------------------------------------------------------- header values

int AuthCache_TakeNextNonce(AuthCache *cache, int32_t entry, const char *value, int32_t length)
{
    AuthRange next;
    // Finding no "nextnonce=" is the normal case and counts as success; 0 is returned only when
    // the copy cannot be made, and the entry is then unchanged.
    if (!entry || !Auth_GetParam(value, length, "nextnonce=", &next))
        return 1;
    HandleString copy = HStr_Create(next.text, next.length);
    if (!copy)
        return 0;
    AuthEntry e = read_body<AuthEntry>(&cache->tree, entry);
    free_string(&e.next_nonce);
    e.next_nonce = copy;
    e.nonce_count = 1;
    write_body(&cache->tree, entry, e);
    return 1;
}

// ---------------------------------------------------------------- the HTTP library's calls

static const AuthChallenge kChallenges[AUTH_SCHEME_COUNT] = {{AUTH_SCHEME_BASIC},
                                                              {AUTH_SCHEME_DIGEST}};

// The directory as a path that covers it and what lies below: "/a/b" as
// "/a/b/". A new HandleString, 0 for a null directory; *failed on memory.
static HandleString directory_path(HandleString directory, int *failed)
{
    *failed = 0;
    if (!directory)
        return nullptr;
    // The slash goes on a duplicate, so the caller's directory string stays as it was. The caller
    // of this function frees the result.
    HandleString path = HStr_Duplicate(directory);
    if (!path || !HStr_Append(path, "/", 1)) {
        free_string(&path);
        *failed = 1;
    }
    return path;
}

// Finds the active entry for a directory and, when asked, the challenge kind of the matching path
// record. *challenge_out points into a constant table, so it stays valid and is not freed; it is
// null when nothing is found.
AuthEntryId AuthCache_FindByPath(AuthCache *cache, AuthServerId server, HandleString directory,
                                 const AuthChallenge **challenge_out)
{
    if (challenge_out)
        *challenge_out = nullptr;
    if (!server)
        return 0;
    IdTree *tree = &cache->tree;
    int32_t entry = 0, path = 0;
    // With no directory, the first active entry that has a path record is taken, and its first
    // record supplies the scheme.
    if (!directory) {
        for (int32_t at = first_child(tree, server); at && !entry; at = next_sibling(tree, at))
            if ((read_body<AuthEntry>(tree, at).flags & AUTH_ENTRY_ACTIVE) &&
                (path = first_child(tree, at)))
                entry = at;
    } else {
        int failed;
        HandleString p = directory_path(directory, &failed);
        if (failed)
            return 0;
        const char *text = (const char *)Heap_Lock(p);
        entry = AuthCache_FindRealmForPath(cache, server, text, Str_Length(text), &path);
        Heap_Unlock(p);
        free_string(&p);
    }
    if (entry && challenge_out)
        *challenge_out = &kChallenges[read_body<AuthPath>(tree, path).scheme];
    return entry;
}

// Tells the scheme of a challenge and sets *parameters behind the scheme word. In Digest realm="x"
// they start at realm; left in front, the word would hide the first parameter from Auth_GetParam,
// which looks at the start of each item.
int32_t Auth_ChallengeScheme(const char *text, const char **parameters)
{
    *parameters = text;
    if (!text)
        return AUTH_SCHEME_BASIC;
    const char *p = text;
    int32_t n = Str_Length(p);
    Str_SkipSpace(&p, &n);
    for (int32_t scheme : {AUTH_SCHEME_DIGEST, AUTH_SCHEME_BASIC}) {
        const char *word = scheme == AUTH_SCHEME_DIGEST ? "Digest" : "Basic";
        int32_t w = Str_Length(word);
        // The word must end the text or be followed by a blank, so "Basically" is not taken for
        // "Basic".
        if (Str_StartsWithNoCase(p, n, word, w) && (n == w || is_blank(p[w]))) {
            p += w, n -= w;
            Str_SkipSpace(&p, &n);
            *parameters = p;
            return scheme;
        }
    }
    AuthRange nonce;
    // Without a scheme word, a nonce decides: Digest needs one and Basic has none. *parameters
    // then still covers the whole text.
    return Auth_GetParam(text, Str_Length(text), "nonce=", &nonce) ? AUTH_SCHEME_DIGEST
                                                                    : AUTH_SCHEME_BASIC;
}

// Sets the next nonce and the count together; a null text removes the next nonce, so the nonce of
// the challenge applies again. The text is duplicated and stays with the caller. Returns 0 for no
// entry or no memory.
int AuthCache_SetDigestState(AuthCache *cache, AuthEntryId entry, HandleString text,
                             uint32_t word)
{
    if (!entry)
        return 0;
    HandleString copy = text ? HStr_Duplicate(text) : nullptr;
    if (text && !copy)
        return 0;
    AuthEntry e = read_body<AuthEntry>(&cache->tree, entry);
    free_string(&e.next_nonce);
    e.next_nonce = copy;
    // A count of 0 is stored as 1, because the invariants ask for at least 1.
    e.nonce_count = word ? word : 1;
    write_body(&cache->tree, entry, e);
    return 1;
}

// Runs the builder of the scheme on a copy of the entry and returns a new string that the caller
// owns, or null. It passes no body digest, so "auth-int" is not chosen on this way, and no client
// nonce, so Digest makes a fresh one.
HandleString AuthCache_BuildAuthorization(AuthCache *cache, AuthEntryId entry,
                                          const AuthChallenge *challenge, const char *method_name,
                                          Atom url)
{
    if (!entry || !challenge || challenge->scheme < 0 || challenge->scheme >= AUTH_SCHEME_COUNT)
        return nullptr;
    AuthBuildFn build = cache->builders[challenge->scheme];
    if (!build)
        return nullptr;
    const char *text = url ? (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET : "";
    AuthEntry e = read_body<AuthEntry>(&cache->tree, entry);
    HandleString value = build(&e, method_name, text, url ? Atom_Length(url) : 0, nullptr, nullptr);
    // Stores the nonce count that the Digest builder raised. The builder leaves the string handles
    // as they are, so writing the whole copy back is sound.
    write_body(&cache->tree, entry, e);
    if (url)
        Heap_Unlock(url);
    return value;
}

static const char *lock_text(HandleString s) { return s ? (const char *)Heap_Lock(s) : nullptr; }
static void unlock_text(HandleString s)
{
    if (s)
        Heap_Unlock(s);
}

// Stores credentials given as string handles. On success the cache has its own copies, and user
// and password are freed here, so the caller must not use them again. On failure they remain the
// caller's. Directory, realm and challenge stay with the caller in both cases.
AuthEntryId AuthCache_Add(AuthCache *cache, int is_proxy, int with_user, int32_t scheme, Atom host,
                          int32_t port, HandleString user, HandleString password,
                          HandleString directory, HandleString realm, HandleString challenge,
                          uint32_t word_a, uint32_t word_b)
{
    int failed;
    HandleString path = directory_path(directory, &failed);
    if (failed)
        return 0;
    HandleString texts[] = {user, password, realm, challenge, path};
    const char *t[5];
    for (int k = 0; k < 5; k++)
        t[k] = lock_text(texts[k]);
    const char *parameters;
    // Called even when the scheme is given, because the parameters behind the scheme word are what
    // gets stored as the challenge.
    int32_t named = Auth_ChallengeScheme(t[3], &parameters);
    if (scheme == AUTH_SCHEME_FROM_TEXT)
        scheme = named;
    int32_t entry = AuthCache_Store(cache, is_proxy ? AUTH_KIND_PROXY : AUTH_KIND_SERVER, scheme,
                                    host, port, with_user && t[0] ? t[0] : "",
                                    t[1] ? t[1] : "", t[4], t[4] ? Str_Length(t[4]) : 0, t[2],
                                    parameters, word_a != 0, word_b != 0);
    // Unlocking waits until the store is done: the parameters point into the locked challenge
    // text, and the other arguments into the other locked strings.
    for (HandleString s : texts)
        unlock_text(s);
    free_string(&path);
    if (entry) {
        Heap_FreeHandleAndBlock(user);
        Heap_FreeHandleAndBlock(password);
    }
    return entry;
}


// Hands out copies of the user and password for a realm, active or not. The caller owns both and
// frees them. The outputs are cleared first, so a result of 0 leaves null handles and zero flags.
int AuthCache_GetCredentials(AuthCache *cache, Atom host, int32_t port, HandleString realm,
                             HandleString *user_out, HandleString *password_out,
                             uint32_t *keep_user_out, uint32_t *keep_password_out)
{
    *user_out = *password_out = nullptr;
    *keep_user_out = *keep_password_out = 0;
    const char *r = lock_text(realm);
    int32_t entry = entry_of(cache, host, port, r);
    unlock_text(realm);
    if (!entry)
        return 0;
    AuthEntry e = read_body<AuthEntry>(&cache->tree, entry);
    HandleString user = HStr_Duplicate(e.user), password = HStr_Duplicate(e.password);
    // Both copies or neither: when one fails, the other is freed, so the caller never gets half a
    // pair.
    if (!user || !password) {
        free_string(&user);
        free_string(&password);
        return 0;
    }
    *user_out = user;
    *password_out = password;
    *keep_user_out = (e.flags & AUTH_ENTRY_KEEP_USER) != 0;
    *keep_password_out = (e.flags & AUTH_ENTRY_KEEP_PASSWORD) != 0;
    return 1;
}
