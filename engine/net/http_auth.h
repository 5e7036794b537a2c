// http_auth.h: HTTP Basic and Digest authentication and the credential cache.
//
// The AuthCache keeps the credentials of servers and proxies in a tree of
// three levels under one root node:
//   host   {host name, port, kind}     most recently used first, at most 5;
//   entry  AuthEntry, one per realm    newest first;
//   path   {scheme, path or none}      where the credentials were used.
// The HTTP library asks it for an "Authorization:" or
// "Proxy-Authorization:" value when a request's path lies inside a known
// protection space, feeds it the "nextnonce=" of "Authentication-Info:",
// and stores the user's answers to challenges. The password-store image
// (password_store.h) saves the entries whose texts the user chose to keep.
//
// Texts given to these calls are NUL-terminated byte strings (or byte
// ranges where a length is given); none may lie in an unlocked movable
// block, since the calls allocate. Every text the cache keeps is its own
// copy in a HandleString. Ids are IdTree ids; 0 = none.
//
// Server hosts are keyed by origin: Auth_ServerHostKey gives the host name
// with its scheme in front ("https://example.com"), so that credentials
// given to an https server are never offered to the plain http server of
// the same host and port. Proxies are keyed by their bare host name.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/id_tree.h"
#include "engine/base/strings.h"
#include "engine/net/url.h"

// Host kinds.
enum : int32_t { AUTH_KIND_SERVER = 0, AUTH_KIND_PROXY = 1 };
// Schemes of a path record and of the builders.
enum : int32_t {
    AUTH_SCHEME_FROM_TEXT = -1,       // AuthCache_Add: the challenge text names the scheme
    AUTH_SCHEME_BASIC = 0,
    AUTH_SCHEME_DIGEST = 1,
    AUTH_SCHEME_COUNT = 2,
};

// AuthEntry flags.
enum : uint32_t {
    AUTH_ENTRY_ACTIVE = 0x1,          // offered for pre-emptive authorisation
    AUTH_ENTRY_KEEP_USER = 0x2,       // keep the user name when saving
    AUTH_ENTRY_KEEP_PASSWORD = 0x4,   // keep the password when saving
    AUTH_ENTRY_CONFIRMED = 0x8,       // credentials confirmed
    AUTH_ENTRY_FLAGS = 0xf,
};

enum : int32_t {
    AUTH_HOST_LIMIT = 5,              // hosts kept
    AUTH_PORT_LIMIT = 65536,          // ports are 0 .. 65535; 65535 or more means any in a search
    AUTH_HEX_SIZE = 33,               // 32 hex digits and a NUL
    AUTH_ANSWER_LIMIT = 3,            // answers to challenges of one side per job
};

// A byte range inside a text (not NUL-terminated); {null, 0} when missing.
struct AuthRange {
    const char *text;
    int32_t length;
};

// Body of a host node.
struct AuthHost {
    Atom host;                 // the key's host name; one reference
    int32_t port;              // 0 .. 65535
    int32_t kind;              // AUTH_KIND_*
};

// The credentials of one realm of a host. Kept as the body of an entry
// node; the texts are the entry's own HandleStrings (0 = none).
struct AuthEntry {
    uint32_t flags;            // AUTH_ENTRY_*
    HandleString user;         // user name
    HandleString password;
    HandleString realm;
    HandleString challenge;    // the challenge's parameter text (after the scheme word), or 0
    HandleString next_nonce;   // the server's "nextnonce=", or 0
    uint32_t nonce_count;      // the next Digest "nc", starts at 1
};

// Body of a path node.
struct AuthPath {
    int32_t scheme;            // AUTH_SCHEME_*
    HandleString path;         // 0: none (proxies)
};

// A builder of a header value for an entry. It reads the entry, and a
// Digest builder raises its nonce count when the value is complete. url is
// the request URL's text; entity_digest (16 bytes, or null) is the MD5 of
// the request body for qop "auth-int"; cnonce (or null: a fresh one) is the
// client nonce. A new HandleString (the caller's), or 0.
typedef HandleString (*AuthBuildFn)(AuthEntry *entry, const char *method, const char *url,
                                    int32_t url_length, const uint8_t *entity_digest,
                                    const char *cnonce);

// The check block that ties a password-store image to a device. With a
// null buffer: the block's size; else writes up to size bytes of it and
// returns the bytes written.
typedef int32_t (*AuthCheckBlockFn)(uint8_t *buffer, int32_t size);

// The credential cache, embedded in the HTTP library. AuthCache_Init sets
// it up, AuthCache_Free takes it down.
struct AuthCache {
    IdTree tree;                           // hosts under tree.root
    int32_t host_limit;                    // AUTH_HOST_LIMIT
    int32_t host_count;                    // children of the root
    AuthCheckBlockFn check_block;          // none in this program
    AuthBuildFn builders[AUTH_SCHEME_COUNT];  // Auth_BuildBasic, Auth_BuildDigest
};

// ---- Life cycle ----

// An empty cache with its root node, keeping at most host_limit hosts
// (above 0). 1, 0 out of memory.
[[nodiscard]] int AuthCache_Init(AuthCache *cache, int32_t host_limit = AUTH_HOST_LIMIT);
// Removes every host, then frees the tree's pages.
void AuthCache_Free(AuthCache *cache);
// Removes every host of kind 0 or 1 with everything below it.
void Auth_ClearCredentials(AuthCache *cache);
// Consistency walker for asserts and tests: 1, or 0 with a reason in *why.
int AuthCache_Check(AuthCache *cache, const char **why = nullptr);

// ---- Hosts, entries and paths ----

// The interned key of a server URL's host: its scheme (lower case, with
// its colon), "//" and the host as written. One reference, or 0.
Atom Auth_ServerHostKey(const UrlParts *parts);

// The first host matching host (null: any) and port (65535 or more: any),
// searched from *iterator (when given and not 0) on. The host found moves
// to the front; *iterator gets the host that followed it. Host id or 0.
int32_t AuthCache_FindHost(AuthCache *cache, Atom host, int32_t port, int32_t *iterator);
// A new host in front (taking a reference to host). When the cache is
// full, the least recently used host goes first. 0 for a port outside
// 0 .. 65535, a null host or out of memory (nothing changed).
int32_t AuthCache_AddHost(AuthCache *cache, Atom host, int32_t port, int32_t kind);
// A new entry first under the host with copies of the texts; user,
// password and realm are required. Not active, nonce count 1. Id or 0.
int32_t AuthCache_AddRealm(AuthCache *cache, int32_t host, const char *user,
                           const char *password, const char *realm, const char *challenge);
// A new path record under the entry (path null: none). Records of the same
// scheme below the new path go. Id or 0.
int32_t AuthCache_AddPath(AuthCache *cache, int32_t entry, int32_t scheme, const char *path,
                          int32_t path_length);
// The entry of the realm (compared byte for byte; active only when asked).
int32_t AuthCache_FindRealm(AuthCache *cache, int32_t host, const char *realm,
                            int32_t realm_length, int active_only);
// The entry's path record that equals or contains the request path, or 0.
// A missing request path (null) matches a record without a path.
int32_t AuthCache_FindPath(AuthCache *cache, int32_t entry, const char *path, int32_t length);
// The first active entry of the host with a path record covering the
// request path; its path record in *path_out (may be null). Entry or 0.
int32_t AuthCache_FindRealmForPath(AuthCache *cache, int32_t host, const char *path,
                                   int32_t length, int32_t *path_out);
// 1 when the realm's entry of that host has its credentials-confirmed bit.
int AuthCache_HasCredentials(AuthCache *cache, Atom host, int32_t port, const char *realm);

// Stores credentials for a request (the user's answer to a challenge, or
// credentials from a provider): finds or adds the host, finds the realm's
// entry (any activity) and replaces its user name and password (when both
// are given, with the keep flags) and its challenge text (when given), or
// adds the entry; makes it active and confirmed; records the path with the
// scheme unless a record already covers it. Entry id, or 0 with the cache
// as it was (an existing host may have moved to the front).
int32_t AuthCache_Store(AuthCache *cache, int32_t kind, int32_t scheme, Atom host, int32_t port,
                        const char *user, const char *password, const char *path,
                        int32_t path_length, const char *realm, const char *challenge,
                        int keep_user, int keep_password);
// Credentials that failed: clears the active and confirmed bits and
// removes the entry's paths.
void AuthCache_Deactivate(AuthCache *cache, int32_t entry);
void AuthCache_SetKeepFlags(AuthCache *cache, int32_t entry, int keep_user, int keep_password);
// Sets the entry's flags word to flags & AUTH_ENTRY_FLAGS (entries read back
// from the password store carry their saved flags).
void AuthCache_SetFlags(AuthCache *cache, int32_t entry, uint32_t flags);
// Replaces user name and password. 1, 0 out of memory (unchanged).
int AuthCache_SetUserPassword(AuthCache *cache, int32_t entry, const char *user,
                              const char *password);
// Remove the record with everything below it.
void AuthCache_RemoveHost(AuthCache *cache, int32_t host);
void AuthCache_RemoveRealm(AuthCache *cache, int32_t entry);
void AuthCache_RemovePath(AuthCache *cache, int32_t path);

// A copy of the entry record (its texts stay the cache's), or of the host
// or path body. For reading only.
void AuthCache_GetEntry(AuthCache *cache, int32_t entry, AuthEntry *out);
void AuthCache_GetHost(AuthCache *cache, int32_t host, AuthHost *out);
void AuthCache_GetPath(AuthCache *cache, int32_t path, AuthPath *out);

// ---- Entry records ----

// Replace the given (non-null) texts with copies; AuthEntry_Set also the
// realm. 1, or 0 out of memory: AuthEntry_SetTexts leaves the entry as it
// was, AuthEntry_Set empties it.
int AuthEntry_Set(AuthEntry *entry, const char *user, const char *password, const char *realm,
                  const char *challenge);
int AuthEntry_SetTexts(AuthEntry *entry, const char *user, const char *password,
                       const char *challenge);
// Frees the texts unless keep_texts, then empties the entry (nonce count 1).
void AuthEntry_Free(AuthEntry *entry, int keep_texts);

// ---- Header values ----

// Takes the "nextnonce=" of an "Authentication-Info:" value: it becomes the
// entry's nonce and the count returns to 1. 1 (also without one), 0 out of
// memory (unchanged).
int AuthCache_TakeNextNonce(AuthCache *cache, int32_t entry, const char *value,
                            int32_t length);

// "Basic " and the base64 of user name ":" password.
HandleString Auth_BuildBasic(AuthEntry *entry, const char *method, const char *url,
                             int32_t url_length, const uint8_t *entity_digest,
                             const char *cnonce);
// "Digest " with username, realm, nonce, uri, response, algorithm and, as
// the challenge asks, opaque, qop, cnonce and nc (cnonce also for
// MD5-sess without qop, whose HA1 covers it). Realm and nonce are hashed
// with their backslash escapes resolved and sent as the challenge quoted
// them. 0 without a nonce, when a text holds a line break, or when no
// client nonce can be drawn.
HandleString Auth_BuildDigest(AuthEntry *entry, const char *method, const char *url,
                              int32_t url_length, const uint8_t *entity_digest,
                              const char *cnonce);

// ---- Challenge parameters and Digest arithmetic ----

// The position after the next comma outside double quotes (a backslash
// makes the next byte ordinary), or length.
int32_t Auth_SkipItem(const char *text, int32_t length, int32_t position);
// The value of the parameter whose item begins with name (given with its
// "="; compared without ASCII case; blanks may stand around the "="): a
// quoted value without its quotes (backslash pairs kept as they are),
// else the text up to the next comma, trimmed. 1 found, 0 not ({null, 0}).
// This is the one reader of challenge and Authentication-Info parameters.
int Auth_GetParam(const char *text, int32_t length, const char *name, AuthRange *value);
// A quoted value's text with its backslash pairs resolved ("a\"b" gives
// a"b) into out, which has room for value.length bytes: the length.
int32_t Auth_Unescape(AuthRange value, char *out);
// The qop to answer a "qop=" list with: "auth-int" when a body digest is
// at hand and the list names it, else "auth" when named, else null.
const char *Auth_ChooseQop(AuthRange list, int have_entity_digest);
// HA1 as 32 lowercase hex digits and a NUL: MD5 of user ":" realm ":"
// password; for the algorithm "MD5-sess" (any case) the MD5 of that hex
// text ":" nonce ":" cnonce.
void Digest_ComputeHA1(AuthRange algorithm, AuthRange user, AuthRange realm, AuthRange password,
                       AuthRange nonce, AuthRange cnonce, char *out);
// The response digest (32 hex digits and a NUL). HA2 is the MD5 of method
// ":" uri, with ":" and entity_hex appended for qop "auth-int"; with a qop
// (length above 0) the response covers nc, cnonce and qop.
void Digest_ComputeResponse(const char *ha1, AuthRange nonce, AuthRange nc, AuthRange cnonce,
                            AuthRange qop, AuthRange method, AuthRange uri,
                            const char *entity_hex, char *out);

// ---- Calls of the HTTP library ----
//
// The HTTP library's request builder and response reader reach the cache
// through these. A server's key directory is the request path up to its
// last "/" without it; the cache records it as a path with that "/", so
// that it covers the directory and everything below it.

// A challenge record: the scheme a credentials entry answers with.
struct AuthChallenge {
    int32_t scheme;            // AUTH_SCHEME_*
};

typedef int32_t AuthServerId;  // a host id
typedef int32_t AuthEntryId;   // an entry id

// The scheme a challenge text names when its first word is "Digest" or
// "Basic" (any case), with *parameters at the text after that word; a
// bare parameter text is Digest when it holds "nonce=", else Basic (then
// *parameters is the text). A null text is Basic.
int32_t Auth_ChallengeScheme(const char *text, const char **parameters);
// AuthCache_Store of a server (is_proxy 0) or proxy for the library, with
// its texts in HandleStrings: the user name only when with_user (else
// empty); word_a and word_b are the keep flags; the scheme is the one the
// challenge named, or AUTH_SCHEME_FROM_TEXT to read it from the challenge
// text (Auth_ChallengeScheme). The directory (or null) is recorded as the
// path that covers it. On success the cache owns user and password (their
// handles are freed, the texts copied); other texts are copied. The
// entry, or 0 (the caller keeps its texts).
AuthEntryId AuthCache_Add(AuthCache *cache, int is_proxy, int with_user, int32_t scheme, Atom host,
                          int32_t port, HandleString user, HandleString password,
                          HandleString directory, HandleString realm, HandleString challenge,
                          uint32_t word_a, uint32_t word_b);
// The active credentials whose protection space covers the directory
// (null: the first active entry), and their challenge record (a constant
// record; may be null). Entry or 0.
AuthEntryId AuthCache_FindByPath(AuthCache *cache, AuthServerId server, HandleString directory,
                                 const AuthChallenge **challenge_out);
// Keeps a Digest state with an entry: the text becomes the next nonce
// (copied), the word the nonce count (0 counts as 1). 1, 0 out of memory.
int AuthCache_SetDigestState(AuthCache *cache, AuthEntryId entry, HandleString text,
                             uint32_t word);
// The "Authorization:" value of the entry for a request: the builder of the
// challenge record's scheme, for the method and the URL. The entry's nonce
// count grows by one for a complete Digest value. A new HandleString, or 0.
HandleString AuthCache_BuildAuthorization(AuthCache *cache, AuthEntryId entry,
                                          const AuthChallenge *challenge, const char *method_name,
                                          Atom url);
// 1 with new copies (the caller's) of the user name and password of the
// realm's entry of {host, port} (any activity; null realm: none) and its
// keep flags; 0 with every output 0.
int AuthCache_GetCredentials(AuthCache *cache, Atom host, int32_t port, HandleString realm,
                             HandleString *user_out, HandleString *password_out,
                             uint32_t *keep_user_out, uint32_t *keep_password_out);
