// password_store.cpp: building and parsing the password-store image.
//
// Image (integers unsigned 32-bit little-endian):
//   OFFSET   SIZE  DESCRIPTION
//   0        8     magic "QV30PWDB"
//   8        4     L, length of the host check block (written as 0)
//   12       L     host check block: ties the image to a device
//   12+L     ...   host groups
//   end-4    4     0 (a host group whose name length is 0 ends the image)
// Host group:
//   4  H, length of the host name (never 0)   H  host name, no terminator
//   4  port, 0 .. 65535                       4  kind: 0 server, 1 proxy
// The host name of a server is the credential cache's key for it: scheme,
// "://" and host ("http://example.com", Auth_ServerHostKey), so that https
// credentials stay with https; a proxy's is its bare host name. A server
// name without "://" (an image written with bare names) is read as http.
//   ... credential records                    4  0 (a flags word without bit 0)
// Credential record:
//   4  flags: the entry's, with bit 0 set     4  R, length of the realm
//   4  U, length of the user name's base64 (only with flag bit 1)
//   4  P, length of the password's base64 (only with flag bit 2)
//   R  realm   U  user name   P  password (base64, standard alphabet, no line breaks)
//   4  0 (record end)
// Hosts are written from the least recently used one and entries from the
// last, so that reading them back (each put in front) restores the order.
#include "password_store.h"

#include <cassert>

#include "engine/base/atoms.h"
#include "engine/net/text_codecs.h"

static const char kMagic[8] = {'Q', 'V', '3', '0', 'P', 'W', 'D', 'B'};

enum : int32_t { HEADER_SIZE = 12, WORD = 4 };

// ---------------------------------------------------------------- building

// Where the image goes; a null output only counts.
struct ImageWriter {
    uint8_t *out;        // null: size query
    int32_t size;        // room in out
    int32_t at;          // bytes written (or counted)
    int stopped;         // a record did not fit
};

static int fits(const ImageWriter *w, int64_t n) { return !w->out || w->at + n <= w->size; }

static void put32(ImageWriter *w, uint32_t v)
{
    if (w->out)
        for (int k = 0; k < WORD; k++)
            w->out[w->at + k] = (uint8_t)(v >> (8 * k));
    w->at += WORD;
}

static void put_bytes(ImageWriter *w, const void *bytes, int32_t n)
{
    if (w->out && n > 0)
        Mem_Copy(w->out + w->at, bytes, n);
    w->at += n;
}

// A locked text of the entry and its length; null stays null.
struct LockedText {
    HandleString string;
    const char *text;
    int32_t length;
};

static LockedText lock_text(HandleString string)
{
    LockedText t{string, "", 0};
    if (string) {
        t.text = (const char *)Heap_Lock(string);
        t.length = Str_Length(t.text);
    }
    return t;
}

static void unlock_text(const LockedText &t)
{
    if (t.string)
        Heap_Unlock(t.string);
}

// 1 when the entry keeps a text that is not empty.
static int is_kept(const AuthEntry &e)
{
    LockedText user = lock_text(e.user), password = lock_text(e.password);
    int kept = ((e.flags & AUTH_ENTRY_KEEP_USER) && user.length > 0) ||
               ((e.flags & AUTH_ENTRY_KEEP_PASSWORD) && password.length > 0);
    unlock_text(user);
    unlock_text(password);
    return kept;
}

// Writes one credential record unless it does not fit (w->stopped).
static void write_record(ImageWriter *w, const AuthEntry &e)
{
    uint32_t flags = (e.flags & AUTH_ENTRY_FLAGS) | AUTH_ENTRY_ACTIVE;
    LockedText realm = lock_text(e.realm), user = lock_text(e.user), password = lock_text(e.password);
    int32_t u = flags & AUTH_ENTRY_KEEP_USER ? Base64_Encode(nullptr, user.text, user.length, 0, nullptr) : -1;
    int32_t p = flags & AUTH_ENTRY_KEEP_PASSWORD
                    ? Base64_Encode(nullptr, password.text, password.length, 0, nullptr)
                    : -1;
    int64_t n = 3 * WORD + realm.length + (u >= 0 ? WORD + u : 0) + (p >= 0 ? WORD + p : 0);
    if (!fits(w, n)) {
        w->stopped = 1;
    } else {
        put32(w, flags);
        put32(w, (uint32_t)realm.length);
        if (u >= 0)
            put32(w, (uint32_t)u);
        if (p >= 0)
            put32(w, (uint32_t)p);
        put_bytes(w, realm.text, realm.length);
        if (u > 0)
            w->at += Base64_Encode(w->out ? (char *)w->out + w->at : nullptr, user.text,
                                   user.length, 0, nullptr);
        if (p > 0)
            w->at += Base64_Encode(w->out ? (char *)w->out + w->at : nullptr, password.text,
                                   password.length, 0, nullptr);
        put32(w, 0);
    }
    unlock_text(realm);
    unlock_text(user);
    unlock_text(password);
}

// Writes one host group; stops at the first record that does not fit.
static void write_host(ImageWriter *w, IdTree *tree, int32_t host)
{
    AuthHost h;
    IdTree_GetData(tree, host, (int32_t)sizeof h, &h);
    int32_t name_length = Atom_Length(h.host);
    if (!fits(w, 3 * WORD + name_length)) {
        w->stopped = 1;
        return;
    }
    put32(w, (uint32_t)name_length);
    put_bytes(w, Atom_Text(h.host), name_length);
    put32(w, (uint32_t)h.port);
    put32(w, (uint32_t)h.kind);
    for (int32_t entry = IdTree_LastChild(tree, host); entry && !w->stopped;
         entry = IdTree_PrevSibling(tree, entry)) {
        AuthEntry e;
        IdTree_GetData(tree, entry, (int32_t)sizeof e, &e);
        if (is_kept(e))
            write_record(w, e);
    }
    if (fits(w, WORD))
        put32(w, 0);  // ends the host's records
}

int32_t PasswordStore_Build(AuthCache *cache, uint8_t *buffer, int32_t size)
{
    if (buffer && size < HEADER_SIZE)
        return 0;
    ImageWriter w{buffer, size, 0, 0};
    put_bytes(&w, kMagic, sizeof kMagic);
    put32(&w, 0);
    IdTree *tree = &cache->tree;
    if (tree->root)
        for (int32_t host = IdTree_LastChild(tree, tree->root); host && !w.stopped;
             host = IdTree_PrevSibling(tree, host))
            write_host(&w, tree, host);
    if (fits(&w, WORD))
        put32(&w, 0);  // ends the image
    return w.at;
}

// ---------------------------------------------------------------- parsing

// The unread rest of the image.
struct ImageReader {
    const uint8_t *at;
    int64_t left;
};

static uint32_t get32(ImageReader *r)
{
    assert(r->left >= WORD);
    uint32_t v = (uint32_t)r->at[0] | (uint32_t)r->at[1] << 8 | (uint32_t)r->at[2] << 16 |
                 (uint32_t)r->at[3] << 24;
    r->at += WORD;
    r->left -= WORD;
    return v;
}

// A NUL-terminated fixed copy of n bytes, base64-decoded when asked; null
// when out of memory. Freed with Heap_Free.
static char *take_text(const uint8_t *bytes, int64_t n, int decode)
{
    int32_t size = decode ? Base64_Decode((const char *)bytes, (int32_t)n, nullptr, nullptr)
                          : (int32_t)n;
    char *text = (char *)Heap_Alloc((int64_t)size + 1);
    if (!text)
        return nullptr;
    if (decode)
        size = Base64_Decode((const char *)bytes, (int32_t)n, text, nullptr);
    else
        Mem_Copy(text, bytes, size);
    text[size] = 0;
    return text;
}

static void clear_text(char *text)
{
    if (text) {
        Mem_Set(text, 0, Str_Length(text));
        Heap_Free(text);
    }
}

// Reads one credential record after its flags word into the host.
static int read_record(AuthCache *cache, ImageReader *r, int32_t host, uint32_t flags)
{
    int has_user = (flags & AUTH_ENTRY_KEEP_USER) != 0;
    int has_password = (flags & AUTH_ENTRY_KEEP_PASSWORD) != 0;
    int words = 1 + has_user + has_password;
    if (r->left < (int64_t)words * WORD)
        return PASSWORD_STORE_MALFORMED;
    int64_t realm_length = get32(r);
    int64_t user_length = has_user ? get32(r) : 0;
    int64_t password_length = has_password ? get32(r) : 0;
    if (realm_length + user_length + password_length > r->left)
        return PASSWORD_STORE_MALFORMED;
    char *realm = take_text(r->at, realm_length, 0);
    char *user = take_text(r->at + realm_length, user_length, 1);
    char *password = take_text(r->at + realm_length + user_length, password_length, 1);
    r->at += realm_length + user_length + password_length;
    r->left -= realm_length + user_length + password_length;
    int32_t entry = realm && user && password
                        ? AuthCache_AddRealm(cache, host, user, password, realm, nullptr)
                        : 0;
    Heap_Free(realm);
    clear_text(user);
    clear_text(password);
    if (!entry)
        return PASSWORD_STORE_NO_MEMORY;
    // Kept texts and the confirmed bit as saved; not active.
    AuthCache_SetFlags(cache, entry, flags & ~(uint32_t)AUTH_ENTRY_ACTIVE);
    return 1;
}

// The cache's key of a host group's name (one reference), or 0: a
// server's bare host name gets the http scheme in front.
static Atom server_key(const uint8_t *name, int32_t length, uint32_t kind)
{
    static const char kHttp[] = "http://";
    const int32_t prefix = (int32_t)sizeof kHttp - 1;
    int has_scheme = 0;
    for (int32_t k = 0; k + 3 <= length && !has_scheme; k++)
        has_scheme = Mem_Compare(name + k, "://", 3) == 0;
    if (kind != AUTH_KIND_SERVER || has_scheme)
        return Atom_Intern((const char *)name, length, 0);
    char *key = (char *)Heap_Alloc((int64_t)prefix + length);
    if (!key)
        return 0;
    Mem_Copy(key, kHttp, prefix);
    Mem_Copy(key + prefix, name, length);
    Atom atom = Atom_Intern(key, prefix + length, 0);
    Heap_Free(key);
    return atom;
}

// Reads one host group after its name length. 1 read on, else a result.
static int read_host(AuthCache *cache, ImageReader *r, uint32_t name_length)
{
    if ((int64_t)name_length + 2 * WORD > r->left)
        return PASSWORD_STORE_MALFORMED;
    const uint8_t *name = r->at;
    r->at += name_length;
    r->left -= name_length;
    uint32_t port = get32(r);
    uint32_t kind = get32(r);
    if (port >= (uint32_t)AUTH_PORT_LIMIT || (kind != AUTH_KIND_SERVER && kind != AUTH_KIND_PROXY))
        return PASSWORD_STORE_MALFORMED;
    Atom atom = server_key(name, (int32_t)name_length, kind);
    int32_t host = atom ? AuthCache_AddHost(cache, atom, (int32_t)port, (int32_t)kind) : 0;
    if (atom)
        Atom_AddRef(atom, -1);
    if (!host)
        return PASSWORD_STORE_NO_MEMORY;
    for (;;) {
        if (r->left < WORD)
            return PASSWORD_STORE_OK;  // the image ends
        uint32_t flags = get32(r);
        if (!(flags & AUTH_ENTRY_ACTIVE))
            return 1;  // end of the host's records
        int result = read_record(cache, r, host, flags);
        if (result != 1)
            return result;
        if (r->left < WORD)
            return PASSWORD_STORE_OK;
        if (get32(r) != 0)
            return PASSWORD_STORE_MALFORMED;
    }
}

// Checks the image's check block against the device's. 1 or a result.
static int check_block(AuthCache *cache, ImageReader *r)
{
    int64_t length = (int32_t)get32(r);
    if (length < 0 || length > r->left)
        return PASSWORD_STORE_MALFORMED;
    if (length == 0)
        return 1;
    if (!cache->check_block || cache->check_block(nullptr, 0) != length)
        return PASSWORD_STORE_FOREIGN;
    uint8_t *expected = (uint8_t *)Heap_Alloc(length);
    if (!expected)
        return PASSWORD_STORE_NO_MEMORY;
    int same = cache->check_block(expected, (int32_t)length) == length &&
               Mem_Compare(expected, r->at, (int32_t)length) == 0;
    Heap_Free(expected);
    if (!same)
        return PASSWORD_STORE_FOREIGN;
    r->at += length;
    r->left -= length;
    return 1;
}

int PasswordStore_Parse(AuthCache *cache, const uint8_t *image, int32_t length)
{
    if (!image || !cache->tree.root || length < HEADER_SIZE ||
        Mem_Compare(image, kMagic, sizeof kMagic) != 0)
        return PASSWORD_STORE_MALFORMED;
    Auth_ClearCredentials(cache);
    ImageReader r{image + sizeof kMagic, length - (int64_t)sizeof kMagic};
    int result = check_block(cache, &r);
    while (result == 1) {
        if (r.left < WORD)
            return PASSWORD_STORE_OK;
        uint32_t name_length = get32(&r);
        if (name_length == 0)
            return PASSWORD_STORE_OK;
        result = read_host(cache, &r, name_length);
    }
    assert(AuthCache_Check(cache));
    return result;
}
