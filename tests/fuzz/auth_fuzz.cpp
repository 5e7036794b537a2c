// auth_fuzz.cpp: authentication challenges and the answers built for them.
//
// Input: a flags byte, then the challenge text, a NUL, the user name, a
// NUL, the password, a NUL and an Authentication-Info value. The challenge
// is stored as credentials would be after a 401, and an Authorization value
// is built for it twice (the nonce count moves), then after the info value.
#include "engine/net/http_auth.h"
#include "fuzz_host.h"

namespace {

HandleString text(const std::string &s) { return HStr_Create(s.data(), (int32_t)s.size()); }

// Builds one Authorization value and fails the run if it holds a CR or LF, since either would end
// the header line early. A null result is accepted and leaves nothing to free.
void build(AuthCache *cache, AuthEntryId entry, const AuthChallenge *record, Atom url)
{
    HandleString value = AuthCache_BuildAuthorization(cache, entry, record, "GET", url);
    if (value) {
        const char *bytes = (const char *)Heap_Lock(value);
        for (const char *p = bytes; *p; p++)
            if (*p == '\r' || *p == '\n')
                FuzzHost_Fail("an Authorization value holds a line break");
        Heap_Unlock(value);
        Heap_FreeHandleAndBlock(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        // The three reads run left to right, each up to its NUL, so this order fixes which field
        // of the input is which.
        std::string challenge = in.Until(0), user = in.Until(0), password = in.Until(0);
        std::string info = in.Rest();

        AuthRange nonce, qop, algorithm, realm_value;
        (void)Auth_GetParam(challenge.data(), (int32_t)challenge.size(), "nonce=", &nonce);
        (void)Auth_GetParam(challenge.data(), (int32_t)challenge.size(), "realm=", &realm_value);
        // The qop range is used only when the parameter was found; bit 0 of the flags goes in as
        // the second argument.
        if (Auth_GetParam(challenge.data(), (int32_t)challenge.size(), "qop=", &qop))
            (void)Auth_ChooseQop(qop, flags & 1);
        (void)Auth_GetParam(challenge.data(), (int32_t)challenge.size(), "algorithm=", &algorithm);
        // Each skip must move forward by at least one byte and stay within the text, or the walk
        // could stall; 256 steps bound the work on long challenges.
        for (int32_t at = 0, steps = 0; at < (int32_t)challenge.size() && steps < 256; steps++) {
            int32_t next = Auth_SkipItem(challenge.data(), (int32_t)challenge.size(), at);
            FUZZ_CHECK(next > at && next <= (int32_t)challenge.size());
            at = next;
        }

        AuthCache cache;
        if (AuthCache_Init(&cache, 4) != 1)
            return;
        Atom host = Atom_Intern("http://h.example", 16, 0);
        Atom url = Atom_Intern("http://h.example/docs/page?x", 28, 0);
        HandleString dir = text("/docs"), realm = text((flags & 2) ? "" : "R");
        HandleString challenge_text = text(challenge), user_text = text(user);
        HandleString password_text = text(password);
        AuthEntryId entry = 0;
        // If an atom or string could not be made, entry stays 0 and control falls through to the
        // check and the cleanup.
        if (host && url && dir && realm && challenge_text && user_text && password_text)
            entry = AuthCache_Add(&cache, flags & 4 ? 1 : 0, 1, AUTH_SCHEME_FROM_TEXT, host, 80,
                                  user_text, password_text,
                                  dir, realm, challenge_text, 1, 1);
        if (entry) {
            // Zeroing them keeps the cleanup loop from freeing them a second time; when the add
            // fails they keep their handles and are freed there.
            user_text = password_text = 0;   // the cache owns them now
            AuthServerId server = AuthCache_FindHost(&cache, host, 80, nullptr);
            const AuthChallenge *record = nullptr;
            // The lookup uses the directory the entry was added under. If another entry or none
            // comes back, the builds are skipped without failing.
            if (server && AuthCache_FindByPath(&cache, server, dir, &record) == entry) {
                build(&cache, entry, record, url);
                build(&cache, entry, record, url);
                (void)AuthCache_TakeNextNonce(&cache, entry, info.data(), (int32_t)info.size());
                build(&cache, entry, record, url);
            }
        }
        const char *why = nullptr;
        // The cache is checked even when no entry was added, and before it is freed.
        if (!AuthCache_Check(&cache, &why))
            FuzzHost_Fail(why);
        for (HandleString h : {dir, realm, challenge_text, user_text, password_text})
            Heap_FreeHandleAndBlock(h);
        AuthCache_Free(&cache);
        Atom_AddRef(host, -1);
        Atom_AddRef(url, -1);
    });
    return 0;
}
