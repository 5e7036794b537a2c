// http_standins.h: empty stand-ins for the credential cache and the cookie jar.
//
// The HTTP library embeds an AuthCache and a CookieJar and calls them
// through the operations below. Until the authentication and cookie
// modules exist, these stand-ins keep nothing: every look-up finds
// nothing, every store fails, a Set-Cookie value is dropped and no Cookie
// value is ever built. They have the shapes the library calls, so that the
// real modules replace this file and nothing else.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"

// ---------------------------------------------------------------- credentials

// A challenge record: what a server's challenge asked for.
struct AuthChallenge {
    int32_t scheme;              // 0 Basic, 1 Digest
};

enum : int32_t { AUTH_SCHEME_BASIC = 0, AUTH_SCHEME_DIGEST = 1 };

// Servers and credentials entries are ids; 0 = none.
typedef int32_t AuthServerId;
typedef int32_t AuthEntryId;

struct AuthCache {
    int32_t host_limit;          // servers kept, 5
    int32_t host_count;          // servers held: always 0 here
};

// 1, 0 out of memory.
int AuthCache_Init(AuthCache *cache, int32_t host_limit);
// Removes every server with its credentials.
void Auth_ClearCredentials(AuthCache *cache);
// The server entry of {host, port} (a port of 65535 or more matches any), or 0.
AuthServerId AuthCache_FindServer(AuthCache *cache, Atom host, int32_t port, int32_t *cursor);
// The active credentials whose protection space covers the directory (null:
// any) and their challenge record, or 0.
AuthEntryId AuthCache_FindByPath(AuthCache *cache, AuthServerId server, HandleString directory,
                                 const AuthChallenge **challenge_out);
// The credentials of a realm ({text, length}), or 0.
AuthEntryId AuthCache_FindByRealm(AuthCache *cache, AuthServerId server, const char *realm,
                                  int32_t realm_length, int active_only);
// Stores credentials; on success the cache owns user and password (the
// other texts are copied). The entry, or 0 (the caller keeps its texts).
AuthEntryId AuthCache_Add(AuthCache *cache, int is_proxy, int with_user, Atom host, int32_t port,
                          HandleString user, HandleString password, HandleString directory,
                          HandleString realm, HandleString challenge, uint32_t word_a,
                          uint32_t word_b);
// Keeps a Digest state text (copied) and word with an entry. 1, 0.
int AuthCache_SetDigestState(AuthCache *cache, AuthEntryId entry, HandleString text,
                             uint32_t word);
// The Authorization value for the method and URL: a new HandleString, or 0.
HandleString AuthCache_BuildAuthorization(AuthCache *cache, AuthEntryId entry,
                                          const AuthChallenge *challenge, const char *method_name,
                                          Atom url);
// Takes a "nextnonce=" from an Authentication-Info value. 1, 0 refused.
int AuthCache_ApplyAuthInfo(AuthCache *cache, AuthEntryId entry, const char *value,
                            int32_t length);
// The credentials are no longer offered.
void AuthCache_Forget(AuthCache *cache, AuthEntryId entry);
// 1 with new copies of user name and password (the caller's) and the two
// flags; 0 none.
int AuthCache_GetCredentials(AuthCache *cache, Atom host, int32_t port, HandleString realm,
                             HandleString *user_out, HandleString *password_out,
                             uint32_t *flag_a_out, uint32_t *flag_b_out);
// 1 when the realm's entry holds credentials.
int AuthCache_HasRealm(AuthCache *cache, Atom host, int32_t port, int32_t unused,
                       HandleString realm);

// ---------------------------------------------------------------- cookies

struct CookieJar {
    uint32_t flags;              // policy flags, 0x56
    int32_t mode;                // 1 accept
    void *host_callback;         // none
    int32_t max_cookies;         // 1000
    int32_t max_per_domain;      // 20
    int32_t max_size;            // 4096
    int32_t cookie_count;        // 0
    int64_t count_limit;         // -1
};

// An empty jar with the defaults above.
void Cookie_InitJar(CookieJar *jar);
// Removes every cookie.
void Cookie_ClearJar(CookieJar *jar);
// Offers a Set-Cookie value for the URL: 0 handled, -1, -6.
[[nodiscard]] int Cookie_Accept(CookieJar *jar, Atom url, const char *value, int32_t length);
// The Cookie value for the URL text (a new HandleString and its length), or 0.
HandleString Cookie_BuildHeader(CookieJar *jar, const char *url, int32_t url_length, int secure,
                                int32_t *length_out);
