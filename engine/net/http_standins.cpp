// http_standins.cpp: the empty credential cache and cookie jar (see the header).
#include "engine/net/http_standins.h"

int AuthCache_Init(AuthCache *cache, int32_t host_limit)
{
    cache->host_limit = host_limit;
    cache->host_count = 0;
    return 1;
}

void Auth_ClearCredentials(AuthCache *cache) { cache->host_count = 0; }

AuthServerId AuthCache_FindServer(AuthCache *, Atom, int32_t, int32_t *) { return 0; }

AuthEntryId AuthCache_FindByPath(AuthCache *, AuthServerId, HandleString,
                                 const AuthChallenge **challenge_out)
{
    if (challenge_out)
        *challenge_out = nullptr;
    return 0;
}

AuthEntryId AuthCache_FindByRealm(AuthCache *, AuthServerId, const char *, int32_t, int)
{
    return 0;
}

AuthEntryId AuthCache_Add(AuthCache *, int, int, Atom, int32_t, HandleString, HandleString,
                          HandleString, HandleString, HandleString, uint32_t, uint32_t)
{
    return 0;
}

int AuthCache_SetDigestState(AuthCache *, AuthEntryId, HandleString, uint32_t) { return 0; }

HandleString AuthCache_BuildAuthorization(AuthCache *, AuthEntryId, const AuthChallenge *,
                                          const char *, Atom)
{
    return 0;
}

int AuthCache_ApplyAuthInfo(AuthCache *, AuthEntryId, const char *, int32_t) { return 0; }

void AuthCache_Forget(AuthCache *, AuthEntryId) {}

int AuthCache_GetCredentials(AuthCache *, Atom, int32_t, HandleString, HandleString *user_out,
                             HandleString *password_out, uint32_t *flag_a_out,
                             uint32_t *flag_b_out)
{
    *user_out = 0;
    *password_out = 0;
    *flag_a_out = 0;
    *flag_b_out = 0;
    return 0;
}

int AuthCache_HasRealm(AuthCache *, Atom, int32_t, int32_t, HandleString) { return 0; }

void Cookie_InitJar(CookieJar *jar)
{
    jar->flags = 0x56;
    jar->mode = 1;
    jar->host_callback = nullptr;
    jar->max_cookies = 1000;
    jar->max_per_domain = 20;
    jar->max_size = 4096;
    jar->cookie_count = 0;
    jar->count_limit = -1;
}

void Cookie_ClearJar(CookieJar *jar) { jar->cookie_count = 0; }

int Cookie_Accept(CookieJar *, Atom, const char *, int32_t) { return 0; }

HandleString Cookie_BuildHeader(CookieJar *, const char *, int32_t, int, int32_t *length_out)
{
    if (length_out)
        *length_out = 0;
    return 0;
}
