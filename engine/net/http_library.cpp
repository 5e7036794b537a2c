// http_library.cpp: the HTTP library record, its address cache and its small operations.
//
// Divisions: start and end; text and atom fields; the address cache (most
// recently used first, at most address_cache_limit records, expiry read
// from the host's clock); credential wrappers over the AuthCache, keyed by
// {host, port, directory} of a URL; the Cookie value and the proxy URL.
#include "engine/net/http_library.h"

#include <cassert>

#include "engine/base/handle_heap.h"
#include "engine/base/text_scan.h"
#include "engine/net/resolver.h"
#include "engine/net/url.h"

// ---------------------------------------------------------------- start and end

static void set_defaults(HttpLibrary *library)
{
    // Runs after the record was zeroed, so a field not set here starts at 0; the version slots
    // need the explicit -1 below because 0 would not mark them.
    library->flags = HTTP_DEFAULT_FLAGS;
    library->http_port = 80;
    library->https_port = 443;
    library->max_request_line = -1;
    library->max_request_body = -1;
    library->proxy_port_http = 8080;
    library->proxy_port_https = 8080;
    library->address_cache_limit = HTTP_ADDRESS_CACHE_LIMIT;
    library->timeout_connect = library->timeout_receive = library->timeout_send =
        HTTP_DEFAULT_TIMEOUT;
    for (int i = 0; i < 2; i++)
        library->request_header_mask[i] = library->response_header_mask[i] = 0xffffffffu;
    for (int16_t &v : library->conn_version)
        v = -1;
}

// Frees the pages of a list pool and its page table.
static void free_list(ListPool *list)
{
    // A list without a page table has nothing to free. The table pointer is cleared at the end, so
    // a second call on the same list returns here.
    if (!list->pages.table)
        return;
    HandleArray_FreeAll(&list->pages);
    Heap_Free(list->pages.table);
    list->pages.table = nullptr;
}

// Also used on a half-filled record when the start fails, so any of these fields may still be 0.
static void release_texts(HttpLibrary *library)
{
    Http_SetHandleField(&library->proxy_host, 0);
    Http_SetHandleField(&library->user_agent, 0);
    Http_SetTextField(&library->no_proxy_hosts, nullptr, 0);
    Http_SetTextField(&library->default_headers, nullptr, 0);
}

// The address cache's records hold one reference on their host each.
static void free_address_cache(HttpLibrary *library)
{
    ListPool *cache = &library->address_cache;
    // The walk only drops references. The records stay in their pages until free_list, which keeps
    // every id valid for ListPool_Next.
    for (int32_t id = cache->head; id; id = ListPool_Next(cache, id)) {
        CachedAddress record;
        ListPool_GetData(cache, id, &record);
        Atom_AddRef(record.host, -1);
    }
    free_list(cache);
}

// Returns 1, or 0 after undoing the finished steps. The labels at the end fall through in reverse
// order of the steps, so a new step needs its release at the matching place among them.
int Http_InitLibrary(HttpLibrary *library)
{
    // Must come first: release_texts, free_list and the resolver test in Http_FreeLibrary all take
    // 0 to mean that nothing is held.
    Mem_Set(library, 0, (int32_t)sizeof *library);
    set_defaults(library);
    if (!ListPool_Init(&library->address_cache, (int32_t)sizeof(ListLinks),
                       (int32_t)sizeof(CachedAddress)))
        return 0;
    // Resolver_Start reports success with 0, unlike the Init calls around it, which report it with
    // nonzero.
    if (Resolver_Start(&library->resolver) != 0)
        goto no_resolver;
    SocketTable_Init(&library->pool);
    if (!AuthCache_Init(&library->auth, HTTP_AUTH_HOST_LIMIT))
        goto no_auth;
    if (!ListPool_Init(&library->streams, (int32_t)sizeof(ListLinks), (int32_t)sizeof(HeapHandle)))
        goto no_streams;
    Cookie_InitJar(&library->cookies);
    // The reference returned by Atom_Intern passes straight into the field. Http_SetHandleField
    // would add a second one that nobody drops.
    library->proxy_host = Atom_Intern("", 0, 0);
    library->user_agent = Atom_Intern(HTTP_LIBRARY_NAME, Str_Length(HTTP_LIBRARY_NAME), 0);
    library->default_headers = HStr_Create(HTTP_DEFAULT_HEADERS, Str_Length(HTTP_DEFAULT_HEADERS));
    // The three creations do not depend on each other, so one test covers them; release_texts
    // skips those that came out 0.
    if (library->proxy_host && library->user_agent && library->default_headers)
        return 1;
    release_texts(library);
    free_list(&library->streams);
no_streams:
    AuthCache_Free(&library->auth);
no_auth:
    ConnPool_CloseAll(&library->pool);
    Resolver_Stop(&library->resolver);
no_resolver:
    // No address can have been added yet, so freeing the pages is enough and no host references
    // need dropping.
    free_list(&library->address_cache);
    return 0;
}

void Http_FreeLibrary(HttpLibrary *library)
{
    // Every stream must be gone before the library is freed; the list is released below without
    // looking at its entries.
    assert(library->streams.count == 0);
    release_texts(library);
    free_address_cache(library);
    free_list(&library->streams);
    ConnPool_CloseAll(&library->pool);
    Cookie_ClearJar(&library->cookies);
    AuthCache_Free(&library->auth);
    if (library->resolver)
        Resolver_Stop(&library->resolver);
}

// ---------------------------------------------------------------- fields

int Http_SetTextField(HandleString *field, const char *text, int32_t length)
{
    // The old text is freed before the new one is copied, so text must not point into the field's
    // own block. A null text just clears the field and counts as success; if the copy fails, the
    // field is left 0 and the result is 0.
    Heap_FreeHandleAndBlock(*field);
    *field = 0;
    if (!text)
        return 1;
    *field = HStr_Create(text, length);
    return *field != 0;
}

// The new reference is taken before the old one is dropped. Setting a field to the atom it already
// holds with a count of 1 thus goes 2, then 1, and never touches 0. Atom 0 clears the field.
int Http_SetHandleField(Atom *field, Atom atom)
{
    if (atom)
        Atom_AddRef(atom, 1);
    if (*field)
        Atom_AddRef(*field, -1);
    *field = atom;
    return 1;
}

// ---------------------------------------------------------------- address cache

static void remove_record(ListPool *cache, int32_t id)
{
    CachedAddress record;
    // The record is copied out first because its host is needed to drop the reference. The id is
    // dead after the delete, so a caller walking the list must not step on from it.
    ListPool_GetData(cache, id, &record);
    Atom_AddRef(record.host, -1);
    ListPool_Delete(cache, id);
}

// Searches from the most recently used record and compares atoms, not text. Gives HTTP_OK with the
// address, HTTP_REFUSED when the record found had expired (it is removed), or HTTP_NOT_FOUND;
// address_out is written only for HTTP_OK.
int DnsCache_Lookup(HttpLibrary *library, Atom host, NetAddress *address_out)
{
    ListPool *cache = &library->address_cache;
    for (int32_t id = cache->head; id; id = ListPool_Next(cache, id)) {
        CachedAddress record;
        ListPool_GetData(cache, id, &record);
        if (record.host != host)
            continue;
        DateTime now;
        // The expiry moment itself already counts as expired: a 60 second record made at 12:00:00
        // is refused from 12:01:00 on. If the clock cannot be read, the record is used as if still
        // valid.
        if (!record.permanent && Date_Now(&now) &&
            Date_Compare(&now, &record.expires, DATE_GREATER_EQUAL)) {
            remove_record(cache, id);
            return HTTP_REFUSED;
        }
        *address_out = record.address;
        // Moving after id 0 puts the record at the front, which keeps the tail the least recently
        // used one for the trimming in DnsCache_Add.
        if (id != cache->head)
            ListPool_MoveAfter(cache, 0, id);
        return HTTP_OK;
    }
    return HTTP_NOT_FOUND;
}

// A lifetime of 0 is refused, a negative one makes the record permanent, and a positive one sets
// an expiry time. An unreadable clock also makes the record permanent, since no expiry can be
// computed.
int DnsCache_Add(HttpLibrary *library, Atom host, const NetAddress *address,
                 int64_t lifetime_seconds)
{
    if (lifetime_seconds == 0)
        return HTTP_REFUSED;
    if (!host)
        return HTTP_NO_MEMORY;
    CachedAddress record;
    Mem_Set(&record, 0, (int32_t)sizeof record);
    record.host = host;
    record.address = *address;
    DateTime now;
    if (lifetime_seconds < 0 || !Date_Now(&now)) {
        record.permanent = 1;
    } else {
        // Date_AddSeconds is given 32-bit steps, so a long lifetime is added in pieces: 3000000000
        // seconds become 2147483647 and then 852516353.
        for (int64_t left = lifetime_seconds; left > 0; left -= 0x7fffffff)
            Date_AddSeconds(&now, (int32_t)(left > 0x7fffffff ? 0x7fffffff : left));
        record.expires = now;
    }
    ListPool *cache = &library->address_cache;
    // An earlier record of the same host is not searched for. The new one goes to the front, so
    // lookups meet it first.
    if (!ListPool_AddAfter(cache, 0, &record))
        return HTTP_NO_MEMORY;
    // Taken only once the record is in the list, so the failure above has nothing to undo, and
    // before the trimming, because remove_record drops a reference. With a limit of 0 the loop
    // removes the new record itself at once.
    Atom_AddRef(host, 1);
    while (cache->count > library->address_cache_limit && cache->count > 0)
        remove_record(cache, ListPool_Last(cache));
    return HTTP_OK;
}

// ---------------------------------------------------------------- credentials

int Http_AuthKeyFromUrl(HttpLibrary *library, Atom url, Atom *host_out, int32_t *port_out,
                        HandleString *directory_out)
{
    // The host and directory outputs are cleared first and stay 0 on failure, while port_out is
    // written only on success. A null output is skipped and its value not built. On success the
    // caller owns one host reference and the directory text.
    if (host_out)
        *host_out = 0;
    if (directory_out)
        *directory_out = 0;
    if (!url)
        return 0;
    // The parsed parts point into this locked block, so the host key and the directory must both
    // be made before the unlock.
    const char *text = (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET;
    UrlParts parts;
    Url_Parse(text, Atom_Length(url), &parts);
    UrlRange scheme = parts.part[URL_SCHEME];
    int32_t port = Str_EqualNoCase(scheme.text, scheme.length, "https:", 6) ? library->https_port
                                                                             : library->http_port;
    // A port in the URL wins only if it has digits; otherwise the library's port for the scheme
    // stays.
    int32_t digits;
    int32_t explicit_port = Url_PortNumber(&parts, -1, &digits);
    if (digits > 0)
        port = explicit_port;
    Atom host = 0;
    HandleString directory = 0;
    int ok = 1;
    if (host_out) {
        host = Auth_ServerHostKey(&parts);
        ok = host != 0;
    }
    if (ok && directory_out) {
        UrlRange path = parts.part[URL_PATH];
        // Backs up to just past the last slash, then cuts the slash off too: "/a/b/c.html" stops
        // at 5 and gives "/a/b". "/index.html" and a path without a slash both give an empty text,
        // which is still a real handle, so 0 means only that the creation failed.
        int32_t end = path.length;
        while (end > 0 && path.text[end - 1] != '/')
            end--;
        directory = HStr_Create(path.text, end > 0 ? end - 1 : 0);
        ok = directory != 0;
    }
    Heap_Unlock(url);
    if (!ok) {
        // Reached with a host when only the directory failed; nothing has been handed out yet, so
        // the reference is dropped here.
        if (host)
            Atom_AddRef(host, -1);
        return 0;
    }
    if (host_out)
        *host_out = host;
    if (port_out)
        *port_out = port;
    if (directory_out)
        *directory_out = directory;
    return 1;
}

// The host and port of a request for credentials: by URL or as given. The
// host out holds a reference. 1, 0.
static int server_key(HttpLibrary *library, Atom url, int by_host, Atom host, int32_t port,
                      Atom *host_out, int32_t *port_out)
{
    if (!by_host)
        return Http_AuthKeyFromUrl(library, url, host_out, port_out, nullptr);
    // The extra reference lets callers release the key the same way for both sources. A given host
    // may be 0, which is why they test it before dropping.
    if (host)
        Atom_AddRef(host, 1);
    *host_out = host;
    *port_out = port;
    return 1;
}

int Http_FindCredentials(HttpLibrary *library, Atom url, int by_host, Atom host, int32_t port,
                         HandleString realm, HandleString *user_out, HandleString *password_out,
                         uint32_t *flag_a_out, uint32_t *flag_b_out)
{
    *user_out = *password_out = 0;
    *flag_a_out = *flag_b_out = 0;
    Atom key_host;
    int32_t key_port;
    if (!server_key(library, url, by_host, host, port, &key_host, &key_port))
        return 0;
    int found = AuthCache_GetCredentials(&library->auth, key_host, key_port, realm, user_out,
                                         password_out, flag_a_out, flag_b_out);
    if (key_host)
        Atom_AddRef(key_host, -1);
    // Clears the outputs again, so a failed search hands back zeros whatever the cache wrote into
    // them.
    if (!found) {
        *user_out = *password_out = 0;
        *flag_a_out = *flag_b_out = 0;
    }
    return found;
}

int Http_HasCredentials(HttpLibrary *library, Atom url, int by_host, Atom host, int32_t port,
                        HandleString realm)
{
    Atom key_host;
    int32_t key_port;
    if (!server_key(library, url, by_host, host, port, &key_host, &key_port))
        return 0;
    // This cache call takes plain text rather than a handle, so the realm stays locked until it
    // returns. No realm is passed as null.
    const char *realm_text = realm ? (const char *)Heap_Lock(realm) : nullptr;
    int has = AuthCache_HasCredentials(&library->auth, key_host, key_port, realm_text);
    if (realm)
        Heap_Unlock(realm);
    if (key_host)
        Atom_AddRef(key_host, -1);
    return has != 0;
}

// With a realm the entry is searched by realm; without one, by the URL's directory, and only that
// search can fill challenge_out. For a proxy the given host and port are the key, url is not read
// and the directory is 0.
AuthEntryId Http_FindAuthEntry(HttpLibrary *library, int proxy, Atom url, Atom host, int32_t port,
                               const char *realm, int32_t realm_length,
                               const AuthChallenge **challenge_out)
{
    if (challenge_out)
        *challenge_out = nullptr;
    Atom key_host = host;
    int32_t key_port = port;
    HandleString directory = 0;
    if (!proxy && !Http_AuthKeyFromUrl(library, url, &key_host, &key_port, &directory))
        return 0;
    AuthEntryId entry = 0;
    AuthServerId server = AuthCache_FindHost(&library->auth, key_host, key_port, nullptr);
    if (server && realm)
        entry = AuthCache_FindRealm(&library->auth, server, realm, realm_length, 1);
    else if (server)
        entry = AuthCache_FindByPath(&library->auth, server, directory, challenge_out);
    // Only the key made from the URL is owned here. A proxy's host is the caller's and no
    // reference was added, so dropping one would take the caller's.
    if (!proxy) {
        Atom_AddRef(key_host, -1);
        Heap_FreeHandleAndBlock(directory);
    }
    return entry;
}

// Stores under the URL's key, or by host and port without a directory,
// for the scheme (AUTH_SCHEME_FROM_TEXT: the one the challenge text names).
static AuthEntryId store(HttpLibrary *library, int proxy, int with_user, int by_host, Atom url,
                         Atom host, int32_t port, int32_t scheme, HandleString user,
                         HandleString password, HandleString realm, HandleString challenge,
                         uint32_t a, uint32_t b)
{
    // A key by host and port has no directory, hence the 0, and the host reference remains the
    // caller's.
    if (by_host)
        return AuthCache_Add(&library->auth, proxy, with_user, scheme, host, port, user, password,
                             0, realm, challenge, a, b);
    Atom key_host;
    int32_t key_port;
    HandleString directory;
    if (!Http_AuthKeyFromUrl(library, url, &key_host, &key_port, &directory))
        return 0;
    AuthEntryId entry = AuthCache_Add(&library->auth, proxy, with_user, scheme, key_host, key_port,
                                      user, password, directory, realm, challenge, a, b);
    // The key parts are released whether or not the add worked. User and password are not touched
    // here: they belong to the cache after a success and to the caller after a failure.
    Atom_AddRef(key_host, -1);
    Heap_FreeHandleAndBlock(directory);
    return entry;
}

int Http_AddCredentialsForUrl(HttpLibrary *library, int proxy, HandleString user,
                              HandleString password, HandleString realm, HandleString challenge,
                              Atom url, uint32_t word_a, uint32_t word_b)
{
    return store(library, proxy, 1, 0, url, 0, 0, AUTH_SCHEME_FROM_TEXT, user, password, realm,
                 challenge, word_a, word_b) != 0;
}

// Copies the plain texts into handles and stores them. by_host is also passed as the proxy
// argument, so entries keyed by host and port are stored as proxy entries, and those keyed by URL
// as server entries.
int Http_SaveCredentials(HttpLibrary *library, int with_user, int by_host, int32_t scheme, const char *user,
                         int32_t user_length, const char *password, int32_t password_length,
                         HandleString realm, HandleString challenge, Atom url, Atom host,
                         int32_t port, uint32_t word_a, uint32_t word_b)
{
    HandleString user_copy = with_user ? HStr_Create(user, user_length) : 0;
    HandleString password_copy = HStr_Create(password, password_length);
    AuthEntryId entry = 0;
    // Without with_user a user handle of 0 is expected, so it counts as a failed copy only when a
    // user was asked for.
    if ((user_copy || !with_user) && password_copy)
        entry = store(library, by_host, with_user, by_host, url, host, port, scheme, user_copy,
                      password_copy, realm, challenge, word_a, word_b);
    // After a success the cache holds both copies, so they are freed only when no entry was made.
    if (!entry) {
        Heap_FreeHandleAndBlock(user_copy);
        Heap_FreeHandleAndBlock(password_copy);
    }
    return entry != 0;
}

// The URL's host as written, without its scheme: proxies are keyed by it.
// One reference, or 0.
static Atom bare_host(Atom url)
{
    if (!url)
        return 0;
    UrlParts parts;
    const char *text = (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET;
    Url_Parse(text, Atom_Length(url), &parts);
    UrlRange h = parts.part[URL_HOST];
    // Interned before the unlock, since the range points into the locked URL text.
    Atom host = Atom_Intern(h.text, h.length, 0);
    Heap_Unlock(url);
    return host;
}

// With by_host the url is the proxy's own URL: only its host is taken from it, and the port comes
// from the argument. Otherwise the port argument is ignored and the whole key comes from the URL.
int Http_AddCredentialsRecord(HttpLibrary *library, int by_host, Atom url, int32_t port,
                              const HttpCredentialsRecord *record)
{
    Atom host = 0;
    if (by_host && !(host = bare_host(url)))
        return HTTP_NO_MEMORY;
    AuthEntryId entry = store(library, record->kind, 1, by_host, url, host, port, AUTH_SCHEME_FROM_TEXT,
                              record->user, record->password, record->realm, record->challenge, 0, 0);
    if (host)
        Atom_AddRef(host, -1);
    if (!entry)
        return HTTP_NO_MEMORY;
    // Done last because the state is attached by entry id, which exists only after the store.
    if (record->digest_state &&
        !AuthCache_SetDigestState(&library->auth, entry, record->digest_state, record->digest_word))
        return HTTP_NO_MEMORY;
    return HTTP_OK;
}

// Deactivates the entry that covers the URL's directory rather than deleting it. Finding no entry
// is also HTTP_OK; the error means that no key could be made, which includes a url of 0.
int Http_ForgetCredentials(HttpLibrary *library, Atom url)
{
    Atom host;
    int32_t port;
    HandleString directory;
    if (!Http_AuthKeyFromUrl(library, url, &host, &port, &directory))
        return HTTP_NO_MEMORY;
    AuthServerId server = AuthCache_FindHost(&library->auth, host, port, nullptr);
    AuthEntryId entry =
        server ? AuthCache_FindByPath(&library->auth, server, directory, nullptr) : 0;
    if (entry)
        AuthCache_Deactivate(&library->auth, entry);
    Atom_AddRef(host, -1);
    Heap_FreeHandleAndBlock(directory);
    return HTTP_OK;
}

// ---------------------------------------------------------------- cookies and proxy

HandleString Http_GetCookieHeader(HttpLibrary *library, Atom url, int secure)
{
    if (!url)
        return 0;
    const char *text = (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET;
    int32_t length = Atom_Length(url);
    HandleString value = 0;
    int32_t value_length;
    // Cookies are looked up only for these two schemes; any other URL gives 0. The URL stays
    // locked across the call because the text is passed as a plain pointer.
    if (Str_StartsWithNoCase(text, length, "http:", 5) ||
        Str_StartsWithNoCase(text, length, "https:", 6))
        value = Cookie_BuildHeader(&library->cookies, text, length, secure, &value_length);
    Heap_Unlock(url);
    return value;
}

int Http_ProxyUrl(HttpLibrary *library, int for_https, Atom *url_out)
{
    *url_out = 0;
    if (!library->proxy_host || Atom_Length(library->proxy_host) == 0)
        return HTTP_NOT_FOUND;
    // Large enough for any 32-bit number: at most 11 characters with the sign, plus a terminator.
    char port[16];
    int32_t port_length =
        Str_FromInt(port, for_https ? library->proxy_port_https : library->proxy_port_http);
    HandleString text = HStr_Create("http://", 7);
    if (!text)
        return HTTP_NO_MEMORY;
    StrBuf b;
    StrBuf_Begin(text, &b);
    // Stops at the first append that fails. StrBuf_End still runs in that case, so the buffer is
    // closed before the text is used or freed.
    int ok = StrBuf_AppendAtom(text, &b, library->proxy_host) && StrBuf_AppendByte(text, &b, ':') &&
             StrBuf_AppendBytes(text, &b, port, port_length);
    StrBuf_End(text, &b);
    if (ok)
        *url_out = Atom_InternHStr(text);
    Heap_FreeHandleAndBlock(text);
    // The output was set to 0 at the start, so this one test covers both a failed append and a
    // failed intern.
    return *url_out ? HTTP_OK : HTTP_NO_MEMORY;
}
