// http_auth_test.cpp: the credential cache and the Basic and Digest values.
//
// Digest values are checked three ways: RFC 2617's own example with its
// client nonce, Python's hashlib recomputing the response from the value's
// fields (tests/data/auth/digest_check.py), and a loopback server
// (tests/support/servers/auth_server.py) that demands credentials and
// checks them. Against the server the test plays the HTTP library and the
// handler: it sends the requests itself, hands challenges to the cache as
// the handler will, and asks the cache for the value of the next request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/net/http_auth.h"
#include "engine/tls/crypto/md5.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/command_output.h"
#include "support/test_paths.h"

#include "auth_fixture.h"

namespace {

// ---------------------------------------------------------------- helpers

std::string take(HandleString s)
{
    // A null handle is how the builders refuse, so it becomes the marker "(none)" that a test can
    // compare as plain text.
    if (!s)
        return "(none)";
    // The text is copied while the block is locked and the handle is then freed with its block, so
    // take consumes its argument and the caller must not use that handle again.
    std::string text((const char *)Heap_Lock(s));
    Heap_Unlock(s);
    Heap_FreeHandleAndBlock(s);
    return text;
}

HandleString HStr(const char *text) { return HStr_Create(text, (int32_t)strlen(text)); }

std::string param(const std::string &text, const char *name)
{
    // The name is passed with its "=", as in "realm=". A missing parameter comes back as
    // "(absent)", which keeps it apart from a present but empty one: opaque="" gives "".
    AuthRange v;
    if (!Auth_GetParam(text.data(), (int32_t)text.size(), name, &v))
        return "(absent)";
    // The quotes are gone from the range but backslash pairs are still in it; undoing those is
    // left to Auth_Unescape.
    return std::string(v.text, v.length);
}

std::string hex(const std::string &bytes)
{
    std::string out;
    char two[3];
    // Reading each byte as unsigned keeps 0xff at "ff"; a negative char would be widened to int
    // and no longer print as two digits.
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// Runs digest_check.py over (password, method, body, value) lines: "ok" or "bad ...".
std::vector<std::string> python_check(const std::vector<std::vector<std::string>> &cases)
{
    // The name is fixed, so a second call in the same directory overwrites the cases of the first.
    std::string path = TestHost_TempDir() + "/digest_cases.txt";
    FILE *f = std::fopen(path.c_str(), "w");
    // One line for each case, fields split by tabs. Only the body travels as hex because it may
    // hold bytes that are not text; the password and the value go in raw, so they must contain no
    // tab or newline.
    for (const auto &c : cases)
        std::fprintf(f, "%s\t%s\t%s\t%s\n", c[0].c_str(), c[1].c_str(), hex(c[2]).c_str(),
                     c[3].c_str());
    // Closing writes out the buffered lines before the script opens the file.
    std::fclose(f);
    std::string command =
        "/usr/bin/python3 " + TestPaths_Source() + "/tests/data/auth/digest_check.py < " + path;
    // The caller matches answers to cases by position, so the script has to print one line for
    // each case in the order given.
    return CommandLines(command);
}

// Helpers shared by the tests below. Entry and Digest work on a single record without the cache,
// while Store and Build go through the fixture's cache, so a test can check a value apart from the
// lookup that leads to it.
class AuthTest : public AuthCacheTest {
protected:
    // An entry on its own, outside the cache, as the builders take it.
    AuthEntry Entry(const char *user, const char *password, const char *realm,
                    const char *challenge)
    {
        // The record starts zeroed and its count is set by hand to 1, so the first Digest value
        // built from it carries nc=00000001. The caller frees the record with AuthEntry_Free.
        AuthEntry e{};
        e.nonce_count = 1;
        // EXPECT is needed here: the ASSERT macros return without a value and cannot be used in a
        // method that returns one.
        EXPECT_EQ(1, AuthEntry_Set(&e, user, password, realm, challenge));
        return e;
    }
    std::string Digest(AuthEntry *e, const char *method, const std::string &url,
                       const std::string *body = nullptr, const char *cnonce = nullptr)
    {
        uint8_t digest[MD5_DIGEST_SIZE];
        // A null body means that the request has no body digest, which rules out auth-int. An
        // empty string is still a body and gets the digest of zero bytes.
        if (body)
            Md5_Compute(body->data(), (uint32_t)body->size(), digest);
        // With a null cnonce the builder makes a fresh client nonce when the value needs one;
        // passing one makes the response repeatable. A built value also raises the count in e.
        return take(Auth_BuildDigest(e, method, url.data(), (int32_t)url.size(),
                                     body ? digest : nullptr, cnonce));
    }
    // The value for the entry with the scheme of its path record.
    std::string Build(int32_t entry, int32_t path, const char *method, const std::string &url)
    {
        // The scheme is taken from the path record and not from the entry, because one entry can
        // hold Basic and Digest records side by side.
        AuthPath record;
        AuthCache_GetPath(&cache, path, &record);
        AuthChallenge challenge{record.scheme};
        return take(AuthCache_BuildAuthorization(&cache, entry, &challenge, method, Intern(url)));
    }
    int32_t Store(Atom host, int32_t port, const char *path, const char *realm,
                  const char *challenge = nullptr, int32_t scheme = AUTH_SCHEME_BASIC,
                  const char *user = "u", const char *password = "p", int32_t kind = 0)
    {
        // A null path goes with length 0 and stands for no directory, as proxies use it. The two
        // closing zeros are the keep flags for user and password.
        return AuthCache_Store(&cache, kind, scheme, host, port, user, password, path,
                               path ? (int32_t)strlen(path) : 0, realm, challenge, 0, 0);
    }
    int32_t HostCount() { return cache.host_count; }
    int32_t PathCount(int32_t entry)
    {
        // Counts the path records of an entry by walking its children in the tree, from the first
        // child along the next links.
        int n = 0;
        IdTreeCursor cursor;
        IdTree_CursorBegin(&cache.tree, entry, &cursor);
        // The link is read before the page is unlocked, since the cursor's address points into
        // that locked page. The loop below keeps the same order.
        int32_t at = ((IdTreeLinks *)cursor.address)->first_child;
        Heap_Unlock(cursor.page);
        // An id of 0 ends the list, so an entry without path records gives 0.
        for (; at; n++) {
            IdTree_CursorBegin(&cache.tree, at, &cursor);
            at = ((IdTreeLinks *)cursor.address)->next;
            Heap_Unlock(cursor.page);
        }
        return n;
    }
};

// ---------------------------------------------------------------- challenge parameters

TEST(AuthParams, GetParam)
{
    struct Case {
        const char *text, *name, *value;
    } cases[] = {
        {"realm=\"a, b\", nonce=\"n1\"", "realm=", "a, b"},          // comma inside quotes
        {"realm=\"a, b\", nonce=\"n1\"", "nonce=", "n1"},
        {"REALM=\"x\"", "realm=", "x"},                              // name without case
        {"realm=\"x\\\"y\", qop=auth", "realm=", "x\\\"y"},          // backslash pair kept
        {"realm=\"x\\\"y\", qop=auth", "qop=", "auth"},               // skipped past the escaped quote
        {"  algorithm = MD5 ,qop=auth", "algorithm=", "MD5"},        // blanks around "="
        {"realm =\t\"a b\", nonce=n", "realm=", "a b"},
        {"realmx=\"a\", realm=\"b\"", "realm=", "b"},                // a longer name is another
        {"realm \"a\"", "realm=", "(absent)"},                      // no "=" at all
        {"algorithm=  MD5-sess  , qop=auth", "algorithm=", "MD5-sess"},  // bare value trimmed
        {"nextnonce=\"b\"", "nonce=", "(absent)"},                   // not a nonce= item
        {"cnonce=\"c\", nonce=\"d\"", "nonce=", "d"},
        {"realm=\"unterminated", "realm=", "unterminated"},
        {"opaque=\"\"", "opaque=", ""},
        {"", "realm=", "(absent)"},
        {"stale=TRUE,realm=r", "stale=", "TRUE"},
    };
    // The expected text is compared with a std::string, so characters are compared and not
    // pointers.
    for (const Case &c : cases)
        EXPECT_EQ(c.value, param(c.text, c.name)) << c.text << " / " << c.name;
    // The nine characters are a, =, quote, backslash, quote, comma, quote, comma, b. The comma at
    // index 5 is inside the quotes, the one at index 7 ends the item, and the next item starts at
    // 8.
    EXPECT_EQ(8, Auth_SkipItem("a=\"\\\",\",b", 9, 0));  // the comma inside quotes is passed over
    // Quoted values lose their backslash pairs when read as text; a
    // backslash at the very end stays.
    struct Unescaped {
        const char *quoted, *plain;
    } unescaped[] = {{"x\\\"y", "x\"y"}, {"\\\\", "\\"}, {"plain", "plain"}, {"end\\", "end\\"}};
    for (const Unescaped &u : unescaped) {
        // The output is read by the returned length and not up to a terminator, so the longest
        // case only has to fit in 16 bytes.
        char out[16];
        int32_t n = Auth_Unescape(AuthRange{u.quoted, (int32_t)strlen(u.quoted)}, out);
        EXPECT_EQ(u.plain, std::string(out, (size_t)n)) << u.quoted;
    }
}

TEST(AuthParams, ChooseQop)
{
    // The digest flag says whether a body digest is at hand. With it auth-int wins over auth;
    // without it auth-int cannot be used, so a list with nothing else gives null. Names match as
    // whole words without regard to case: " AUTH , x" gives "auth", but "authx" gives nothing.
    struct Case {
        const char *list;
        int digest;
        const char *qop;
    } cases[] = {
        {"auth,auth-int", 0, "auth"},   {"auth,auth-int", 1, "auth-int"},
        {"auth-int", 0, nullptr},       {"auth-int", 1, "auth-int"},
        {" AUTH , x", 1, "auth"},       {"authx,auth-intx", 1, nullptr},
        {"", 1, nullptr},
    };
    for (const Case &c : cases) {
        const char *got = Auth_ChooseQop(AuthRange{c.list, (int32_t)strlen(c.list)}, c.digest);
        // EXPECT_STREQ also takes null on either side and treats null as equal only to null, which
        // the refused rows need.
        EXPECT_STREQ(c.qop, got) << c.list << " " << c.digest;
    }
}

// ---------------------------------------------------------------- the values

TEST_F(AuthTest, Rfc2617Example)
{
    // The challenge offers auth and auth-int; no body is passed to Digest below, so auth is
    // chosen.
    AuthEntry e = Entry("Mufasa", "Circle Of Life", "testrealm@host.com",
                        "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // The whole value is compared, which also pins the order of the fields and which of them are
    // quoted. The client nonce is passed in, as a fresh one would change the response each time.
    // algorithm=MD5 is written although the challenge names none.
    EXPECT_EQ("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, cnonce=\"0a4f113b\", "
              "nc=00000001",
              Digest(&e, "GET", "http://www.nowhere.org/dir/index.html", nullptr, "0a4f113b"));
    // Building a value uses up one count: 1 went into nc and 2 waits for the next request.
    EXPECT_EQ(2u, e.nonce_count);
    AuthEntry_Free(&e, 0);
}

TEST_F(AuthTest, Basic)
{
    AuthEntry e = Entry("Aladdin", "open sesame", "r", nullptr);
    EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", take(Auth_BuildBasic(&e, "GET", "", 0, nullptr, nullptr)));
    AuthEntry_Free(&e, 0);
    e = Entry("", "", "r", nullptr);
    // An empty user and password still leave the colon between them, the single byte 0x3a, which
    // is "Og==" in base64.
    EXPECT_EQ("Basic Og==", take(Auth_BuildBasic(&e, "GET", "", 0, nullptr, nullptr)));
    AuthEntry_Free(&e, 0);
}

// The choices a challenge makes, and the response checked by hashlib.
TEST_F(AuthTest, DigestChoicesAgreeWithHashlib)
{
    // The rows pair a challenge with the presence of a body. Spellings such as MD5-SESS and
    // md5-sess both come out as MD5-sess, a SHA-256 challenge is expected to give algorithm=MD5,
    // and auth-int without a body falls back to a value with no qop.
    struct Case {
        const char *challenge;
        const char *method, *url;
        bool body;
        const char *algorithm, *qop;  // expected; qop null: no qop, cnonce or nc
    } cases[] = {
        {"realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", "GET", "http://h/a/b?q=1", false, "MD5", "auth"},
        {"realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", "POST", "http://h/a", true, "MD5", "auth-int"},
        {"realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "GET", "http://h/", false, "MD5", nullptr},
        {"realm=\"r\", nonce=\"n\", qop=auth-int", "PUT", "http://h/x", true, "MD5", "auth-int"},
        {"realm=\"r\", nonce=\"n\", algorithm=MD5-SESS, qop=\"auth\"", "GET", "http://h/s", false, "MD5-sess", "auth"},
        {"realm=\"r\", nonce=\"n\", algorithm=\"md5-sess\", qop=\"auth-int\"", "POST", "http://h/s", true, "MD5-sess", "auth-int"},
        {"realm=\"r\", nonce=\"n\", algorithm=SHA-256, qop=\"auth\"", "GET", "http://h/u", false, "MD5", "auth"},
        {"realm=\"r\", nonce=\"n\"", "GET", "http://h", false, "MD5", nullptr},
    };
    std::vector<std::vector<std::string>> checks;
    // The last two bytes are not printable text, so the body digest is tested on raw bytes;
    // python_check carries them as hex.
    std::string body = "field=value&x=\x01\xff";
    for (const Case &c : cases) {
        AuthEntry e = Entry("Mufasa", "Circle Of Life", "r", c.challenge);
        std::string v = Digest(&e, c.method, c.url, c.body ? &body : nullptr);
        // Skips the seven characters of "Digest " so that the rest can be read as a parameter
        // list.
        std::string fields = v.substr(7);
        EXPECT_EQ(c.algorithm, param(fields, "algorithm=")) << v;
        EXPECT_EQ(c.qop ? c.qop : "(absent)", param(fields, "qop=")) << v;
        EXPECT_EQ(c.qop ? "00000001" : "(absent)", param(fields, "nc=")) << v;
        std::string cnonce = param(fields, "cnonce=");
        // A generated client nonce is 32 characters long and goes with qop. The two MD5-sess rows
        // both have a qop, so this rule does not cover MD5-sess without one; that case is tested
        // against the server further down.
        if (c.qop)
            EXPECT_EQ(32u, cnonce.size()) << v;
        else
            EXPECT_EQ("(absent)", cnonce) << v;
        // None of these challenges has an opaque, so there is none to send back.
        EXPECT_EQ("(absent)", param(fields, "opaque=")) << v;
        checks.push_back({"Circle Of Life", c.method, c.body ? body : "", v});
        AuthEntry_Free(&e, 0);
    }
    // The uri is the request target: path and query, "/" for none.
    EXPECT_EQ("/a/b?q=1", param(checks[0][3].substr(7), "uri="));
    EXPECT_EQ("/", param(checks[7][3].substr(7), "uri="));
    // A user name with a quote and a backslash travels escaped.
    AuthEntry e = Entry("q\"uo\\te", "x", "r", "realm=\"r\", nonce=\"n\", qop=auth");
    std::string v = Digest(&e, "GET", "http://h/");
    // The escaped form is for the wire only; the hashlib check that follows also covers this
    // value.
    EXPECT_NE(std::string::npos, v.find("username=\"q\\\"uo\\\\te\"")) << v;
    checks.push_back({"x", "GET", "", v});
    AuthEntry_Free(&e, 0);

    std::vector<std::string> answers = python_check(checks);
    // The sizes are compared first because the loop indexes answers by the case number, and a
    // script that did not run gives too few lines.
    ASSERT_EQ(checks.size(), answers.size()) << "python3 did not answer";
    for (size_t k = 0; k < checks.size(); k++)
        EXPECT_EQ("ok", answers[k]) << checks[k][3];
}

TEST_F(AuthTest, NonceCountAndNextNonce)
{
    Atom host = Intern("http://h");
    int32_t entry = Store(host, 80, "/d/", "r", "realm=\"r\", nonce=\"first\", qop=\"auth\"",
                          AUTH_SCHEME_DIGEST);
    ASSERT_NE(0, entry);
    int32_t path = 0;
    // The lookup also yields the path record, which Build needs for the scheme. The 4 is the
    // length of "/d/x", a path below the stored "/d/".
    ASSERT_EQ(entry, AuthCache_FindRealmForPath(&cache, AuthCache_FindHost(&cache, host, 80, nullptr),
                                                "/d/x", 4, &path));
    // Each Build takes the next count from the cached entry while the nonce stays "first".
    for (const char *nc : {"00000001", "00000002", "00000003"}) {
        std::string v = Build(entry, path, "GET", "http://h/d/x").substr(7);
        EXPECT_EQ(nc, param(v, "nc="));
        EXPECT_EQ("first", param(v, "nonce="));
    }
    const char info[] = "qop=auth, rspauth=\"x\", nextnonce=\"second\"";
    // The length leaves out the terminating NUL. Taking a next nonce also starts its count again,
    // so nc goes from 3 back to 1.
    EXPECT_EQ(1, AuthCache_TakeNextNonce(&cache, entry, info, sizeof info - 1));
    std::string v = Build(entry, path, "GET", "http://h/d/x").substr(7);
    EXPECT_EQ("00000001", param(v, "nc="));
    EXPECT_EQ("second", param(v, "nonce="));
    // Without nextnonce= nothing changes.
    EXPECT_EQ(1, AuthCache_TakeNextNonce(&cache, entry, "qop=auth", 8));
    // The call above returned 1 although the text named no nonce, so that result does not mean
    // that a new one was taken; the count simply goes on from 1 to 2.
    EXPECT_EQ("00000002", param(Build(entry, path, "GET", "http://h/d/x").substr(7), "nc="));
    // A new challenge (a stale nonce answered again) replaces the next nonce.
    EXPECT_EQ(entry, Store(host, 80, "/d/", "r", "realm=\"r\", nonce=\"third\", qop=\"auth\", stale=true",
                           AUTH_SCHEME_DIGEST, nullptr, nullptr));
    // The null user and password in the store above keep the stored ones: the same entry id comes
    // back and a value can still be built from it.
    v = Build(entry, path, "GET", "http://h/d/x").substr(7);
    EXPECT_EQ("third", param(v, "nonce="));
    EXPECT_EQ("00000001", param(v, "nc="));
}

TEST_F(AuthTest, UnsafeOrUnbuildableDigestGivesNone)
{
    // The line break in the user name would end the header line early, so the builder gives no
    // value at all. The count stays at 1 because nothing was built.
    AuthEntry e = Entry("user\r\nX-Injected: 1", "p", "r", "realm=\"r\", nonce=\"n\", qop=auth");
    EXPECT_EQ("(none)", Digest(&e, "GET", "http://h/"));
    EXPECT_EQ(1u, e.nonce_count);
    AuthEntry_Free(&e, 0);

    // No secret randomness: no client nonce, no value, the count stays.
    e = Entry("user", "p", "r", "realm=\"r\", nonce=\"n\", qop=auth");
    // The random source is global, so the old one is saved here. The replacement fills no bytes
    // and returns 1, which the builder must take as having no randomness.
    HostRandom saved = HostRandomServices;
    HostRandomServices = HostRandom{nullptr, [](void *, void *, size_t) { return 1; }};
    EXPECT_EQ("(none)", Digest(&e, "GET", "http://h/"));
    EXPECT_EQ(1u, e.nonce_count);
    // Restored before the next build, which needs real random bytes for its client nonce, and so
    // that later tests do not inherit the stub.
    HostRandomServices = saved;
    // Fresh client nonces differ even at the same instant.
    std::string a = param(Digest(&e, "GET", "http://h/").substr(7), "cnonce=");
    std::string b = param(Digest(&e, "GET", "http://h/").substr(7), "cnonce=");
    EXPECT_EQ(32u, a.size());
    EXPECT_NE(a, b);
    AuthEntry_Free(&e, 0);
    // A challenge without a nonce is never answered (nor with Basic).
    e = Entry("user", "p", "r", "realm=\"r\", qop=auth");
    // The challenge has a qop and a realm but no nonce to hash, so the result is null and again no
    // count is used.
    EXPECT_EQ("(none)", Digest(&e, "GET", "http://h/"));
    EXPECT_EQ(1u, e.nonce_count);
    AuthEntry_Free(&e, 0);
}

// ---------------------------------------------------------------- the cache

TEST_F(AuthTest, HostsAgeOutLeastRecentlyUsedFirst)
{
    const char *names[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
    Atom hosts[6];
    for (int k = 0; k < 6; k++)
        hosts[k] = Intern(names[k]);
    // After these five adds h1 is the oldest. The lookup that follows moves it to the front, which
    // leaves h2 as the oldest and so the one to make room for h6; the count stays at five.
    for (int k = 0; k < 5; k++)
        ASSERT_NE(0, AuthCache_AddHost(&cache, hosts[k], 80, 0));
    EXPECT_NE(0, AuthCache_FindHost(&cache, hosts[0], 80, nullptr));  // h1 to the front
    EXPECT_EQ(0, AuthCache_FindHost(&cache, hosts[0], 81, nullptr));
    EXPECT_NE(0, AuthCache_FindHost(&cache, hosts[0], 65535, nullptr));  // any port
    ASSERT_NE(0, AuthCache_AddHost(&cache, hosts[5], 80, 0));           // h2 goes
    EXPECT_EQ(5, HostCount());
    EXPECT_EQ(0, AuthCache_FindHost(&cache, hosts[1], 80, nullptr));
    for (int k : {0, 2, 3, 4, 5})
        EXPECT_NE(0, AuthCache_FindHost(&cache, hosts[k], 80, nullptr)) << names[k];
    // Iterating over every host.
    int seen = 0, iterator = 0;
    // A null host and port 65535 match any host, and the iterator steps to the next match on each
    // call. It is 0 both at the start and after the last host, so the test has to come after the
    // body.
    do {
        seen += AuthCache_FindHost(&cache, nullptr, 65535, &iterator) != 0;
    } while (iterator);
    EXPECT_EQ(5, seen);
    // 65536 and -1 lie just outside the range of port numbers, so no host is added for them.
    EXPECT_EQ(0, AuthCache_AddHost(&cache, hosts[1], 65536, 0));
    EXPECT_EQ(0, AuthCache_AddHost(&cache, hosts[1], -1, 0));
    Auth_ClearCredentials(&cache);
    EXPECT_EQ(0, HostCount());
}

TEST_F(AuthTest, PathsCoverTheirDirectories)
{
    Atom host = Intern("http://h");
    int32_t entry = Store(host, 80, "/a/b/", "r");
    ASSERT_NE(0, entry);
    EXPECT_EQ(entry, Store(host, 80, "/a/b/c/", "r"));  // covered: no new record
    EXPECT_EQ(1, PathCount(entry));
    EXPECT_EQ(entry, Store(host, 80, "/a/", "r"));       // replaces /a/b/
    EXPECT_EQ(1, PathCount(entry));
    AuthPath p;
    int32_t h = AuthCache_FindHost(&cache, host, 80, nullptr);
    int32_t path = 0;
    // A stored directory covers what begins with it, its closing slash included. "/a" lacks that
    // slash and "/ab/" only shares the first letters, so neither is covered by "/a/".
    struct Case {
        const char *request;
        bool covered;
    } cases[] = {{"/a/", true}, {"/a/x/y/z", true}, {"/a/b", true}, {"/a", false},
                 {"/ab/", false}, {"/", false}};
    for (const Case &c : cases)
        EXPECT_EQ(c.covered ? entry : 0,
                  AuthCache_FindRealmForPath(&cache, h, c.request, (int32_t)strlen(c.request), &path))
            << c.request;
    // The last lookup of the loop, for "/", found nothing, so path is fetched again before its
    // record is read.
    AuthCache_FindRealmForPath(&cache, h, "/a/", 3, &path);
    AuthCache_GetPath(&cache, path, &p);
    EXPECT_STREQ("/a/", (const char *)Heap_Lock(p.path));
    Heap_Unlock(p.path);
    // A Digest record beside the Basic one stays when a Basic path above it comes.
    EXPECT_EQ(entry, Store(host, 80, "/z/y/", "r", nullptr, AUTH_SCHEME_DIGEST));
    EXPECT_EQ(entry, Store(host, 80, "/z/", "r", nullptr, AUTH_SCHEME_BASIC));
    // The three are "/a/" and "/z/" for Basic and "/z/y/" for Digest. With one scheme throughout,
    // "/z/" would have replaced "/z/y/", as "/a/" replaced "/a/b/" above.
    EXPECT_EQ(3, PathCount(entry));
    // Realms are separate entries; the newest comes first.
    int32_t other = Store(host, 80, "/a/", "R");
    // Realm names differ by case: "R" makes an entry of its own beside "r".
    EXPECT_NE(entry, other);
    EXPECT_EQ(other, AuthCache_FindRealmForPath(&cache, h, "/a/", 3, nullptr));
    EXPECT_EQ(entry, AuthCache_FindRealm(&cache, h, "r", 1, 1));
    // The realm is compared over its full length, so a trailing blank makes it another realm.
    EXPECT_EQ(0, AuthCache_FindRealm(&cache, h, "r ", 2, 1));
}

TEST_F(AuthTest, RejectedCredentialsAreNoLongerOffered)
{
    Atom host = Intern("http://h");
    int32_t entry = Store(host, 80, "/p/", "r", nullptr, AUTH_SCHEME_BASIC, "user", "pw");
    int32_t h = AuthCache_FindHost(&cache, host, 80, nullptr);
    EXPECT_EQ(1, AuthCache_HasCredentials(&cache, host, 80, "r"));
    // Deactivating drops the path records, so the entry is no longer offered, but the entry itself
    // stays under the same id.
    AuthCache_Deactivate(&cache, entry);  // a 401 answered the value of this entry
    EXPECT_EQ(0, AuthCache_FindRealmForPath(&cache, h, "/p/x", 4, nullptr));
    EXPECT_EQ(0, PathCount(entry));
    EXPECT_EQ(0, AuthCache_HasCredentials(&cache, host, 80, "r"));
    // The last argument chooses what may be found: 1 asks for active entries only, 0 also accepts
    // a deactivated one.
    EXPECT_EQ(0, AuthCache_FindRealm(&cache, h, "r", 1, 1));
    EXPECT_EQ(entry, AuthCache_FindRealm(&cache, h, "r", 1, 0));  // kept for the prompt
    // Storing the user's new answer brings it back with the new password.
    EXPECT_EQ(entry, Store(host, 80, "/p/", "r", nullptr, AUTH_SCHEME_BASIC, "user", "new"));
    int32_t path;
    EXPECT_EQ(entry, AuthCache_FindRealmForPath(&cache, h, "/p/x", 4, &path));
    // The base64 text is "user:new", which shows that the new password replaced "pw" in the reused
    // entry.
    EXPECT_EQ("Basic dXNlcjpuZXc=", Build(entry, path, "GET", "http://h/p/x"));
    AuthEntry e;
    AuthCache_GetEntry(&cache, entry, &e);
    EXPECT_EQ(AUTH_ENTRY_ACTIVE | AUTH_ENTRY_CONFIRMED, e.flags);
    // Required texts.
    EXPECT_EQ(0, Store(host, 80, "/q/", "r2", nullptr, AUTH_SCHEME_BASIC, nullptr, "p"));
    // A missing realm and a scheme number that is none of the known ones are refused with 0, as
    // was the missing user for the new realm. Null texts are accepted only where the realm already
    // has an entry to keep them from, as in NonceCountAndNextNonce.
    EXPECT_EQ(0, Store(host, 80, "/q/", nullptr));
    EXPECT_EQ(0, Store(host, 80, "/q/", "r2", nullptr, 7));
}

TEST_F(AuthTest, CredentialsAndKeepFlags)
{
    Atom host = Intern("http://h");
    // The last two arguments are the keep flags, user first: 1 and 0 here, which come back as
    // keep_user and keep_password.
    int32_t entry = AuthCache_Store(&cache, 0, 0, host, 80, "me", "secret", "/", 1, "realm", nullptr, 1, 0);
    ASSERT_NE(0, entry);
    HandleString realm = HStr_Create("realm", 5), user, password;
    uint32_t keep_user, keep_password;
    // The two strings handed out belong to the caller, and take frees them, so each successful
    // call needs its own pair of take calls.
    ASSERT_EQ(1, AuthCache_GetCredentials(&cache, host, 80, realm, &user, &password, &keep_user,
                                          &keep_password));
    EXPECT_EQ("me", take(user));
    EXPECT_EQ("secret", take(password));
    EXPECT_EQ(1u, keep_user);
    EXPECT_EQ(0u, keep_password);
    // The flags and the texts are changed by separate calls; setting the new user and password
    // afterwards leaves the flags just set as they are.
    AuthCache_SetKeepFlags(&cache, entry, 0, 1);
    ASSERT_EQ(1, AuthCache_SetUserPassword(&cache, entry, "you", "other"));
    ASSERT_EQ(1, AuthCache_GetCredentials(&cache, host, 80, realm, &user, &password, &keep_user,
                                          &keep_password));
    EXPECT_EQ("you", take(user));
    EXPECT_EQ("other", take(password));
    EXPECT_EQ(0u, keep_user);
    EXPECT_EQ(1u, keep_password);
    EXPECT_EQ(1, AuthCache_HasCredentials(&cache, host, 80, "realm"));
    // Only the port differs from the stored server, and that is enough to find nothing.
    EXPECT_EQ(0, AuthCache_GetCredentials(&cache, host, 81, realm, &user, &password, &keep_user,
                                          &keep_password));
    // A failed call sets user to null. The variable still held the handle that take freed above,
    // so a leftover value would point to freed memory.
    EXPECT_EQ(nullptr, user);
    Heap_FreeHandleAndBlock(realm);
}

// Credentials given to an https server stay with it.
TEST_F(AuthTest, TheSchemeIsPartOfTheServerKey)
{
    // Parses a URL and returns the key under which the cache files its server; the key is also
    // added to the fixture's list of atoms.
    auto key = [&](const char *url) {
        UrlParts parts;
        Url_Parse(url, (int32_t)strlen(url), &parts);
        atoms.push_back(Auth_ServerHostKey(&parts));
        return atoms.back();
    };
    Atom secure = key("HTTPS://Example.com:8080/a/b");
    Atom plain = key("http://Example.com:8080/a/b");
    // The scheme is written in lower case, the host keeps its spelling, and the port is left out
    // because the cache takes it as a separate argument.
    EXPECT_STREQ("https://Example.com", Atom_Text(secure));
    EXPECT_NE(secure, plain);
    // Equal texts give the same atom, so comparing pointers is enough; the path and the missing
    // port make no difference.
    EXPECT_EQ(secure, key("https://Example.com/x"));
    ASSERT_NE(0, Store(secure, 8080, "/a/", "r"));
    // Both URLs name the same host and port 8080, so the scheme alone keeps the stored credentials
    // from the plain server.
    EXPECT_EQ(0, AuthCache_FindHost(&cache, plain, 8080, nullptr));
    EXPECT_NE(0, AuthCache_FindHost(&cache, secure, 8080, nullptr));
}

// The HTTP library's calls: directories, challenge records and ownership.
TEST_F(AuthTest, LibraryCalls)
{
    // This second cache only shows that the given host limit is kept; it is a local, so the test
    // frees it itself.
    AuthCache own;
    ASSERT_EQ(1, AuthCache_Init(&own, 2));
    EXPECT_EQ(2, own.host_limit);
    AuthCache_Free(&own);

    Atom host = Intern("http://h");
    HandleString dir = HStr("/docs"), realm = HStr("R");
    // The text begins with its scheme word, which is what AUTH_SCHEME_FROM_TEXT has the cache read
    // below.
    HandleString challenge = HStr("Digest realm=\"R\", nonce=\"abc\", qop=\"auth\"");
    HandleString user = HStr("u"), password = HStr("p");
    AuthEntryId entry = AuthCache_Add(&cache, 0, 1, AUTH_SCHEME_FROM_TEXT, host, 80, user, password,
                                      dir, realm, challenge, 1, 1);
    ASSERT_NE(0, entry);  // user and password now belong to the cache
    AuthServerId server = AuthCache_FindHost(&cache, host, 80, nullptr);
    const AuthChallenge *record = nullptr;
    // The directory was given without a closing slash, yet it covers itself and what lies below
    // it.
    for (const char *d : {"/docs", "/docs/sub"}) {
        HandleString request = HStr_Create(d, (int32_t)strlen(d));
        EXPECT_EQ(entry, AuthCache_FindByPath(&cache, server, request, &record)) << d;
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(AUTH_SCHEME_DIGEST, record->scheme);
        Heap_FreeHandleAndBlock(request);
    }
    // "/doc" is the start of "/docs" but not inside it. The miss also resets record to null, so
    // the result of the preceding lookup cannot be used by mistake.
    HandleString outside = HStr_Create("/doc", 4);
    EXPECT_EQ(0, AuthCache_FindByPath(&cache, server, outside, &record));
    EXPECT_EQ(nullptr, record);
    // A null request leaves the path out of the search and finds the server's entry. It also sets
    // record again, which the builds below depend on after the miss.
    EXPECT_EQ(entry, AuthCache_FindByPath(&cache, server, nullptr, &record));
    EXPECT_EQ(entry, AuthCache_FindRealm(&cache, server, "R", 1, 1));

    Atom url = Intern("http://h/docs/page?x");
    std::string v = take(AuthCache_BuildAuthorization(&cache, entry, record, "GET", url));
    EXPECT_EQ("abc", param(v.substr(7), "nonce="));
    EXPECT_EQ("/docs/page?x", param(v.substr(7), "uri="));
    // 15 is the length of the text: ten characters up to the "=" and five for the quoted def.
    EXPECT_EQ(1, AuthCache_TakeNextNonce(&cache, entry, "nextnonce=\"def\"", 15));
    v = take(AuthCache_BuildAuthorization(&cache, entry, record, "GET", url));
    EXPECT_EQ("def", param(v.substr(7), "nonce="));
    HandleString state = HStr_Create("ghi", 3);
    // Sets the nonce and its count together, so the next value carries 5 and not 1. The cache does
    // not take over the state handle, which the test frees below.
    EXPECT_EQ(1, AuthCache_SetDigestState(&cache, entry, state, 5));
    v = take(AuthCache_BuildAuthorization(&cache, entry, record, "GET", url));
    EXPECT_EQ("ghi", param(v.substr(7), "nonce="));
    EXPECT_EQ("00000005", param(v.substr(7), "nc="));
    Heap_FreeHandleAndBlock(state);

    AuthCache_Deactivate(&cache, entry);
    // The lookup uses the very directory that was stored, so only the deactivation can explain the
    // miss.
    EXPECT_EQ(0, AuthCache_FindByPath(&cache, server, dir, &record));

    // Challenge texts without the scheme word, and none; a proxy by host.
    struct Case {
        // Where no scheme word is given the parameters decide: a nonce means Digest, and a realm
        // alone or no text at all means Basic.
        const char *challenge;
        int32_t scheme;
    } cases[] = {{"realm=\"x\", nonce=\"n\"", AUTH_SCHEME_DIGEST}, {"realm=\"x\"", AUTH_SCHEME_BASIC},
                 {"basic realm=\"x\"", AUTH_SCHEME_BASIC}, {nullptr, AUTH_SCHEME_BASIC}};
    Atom proxy = Intern("proxy");
    for (const Case &c : cases) {
        HandleString ch = c.challenge ? HStr_Create(c.challenge, (int32_t)strlen(c.challenge)) : nullptr;
        // A new pair is needed on each turn because AuthCache_Add takes both handles over; the
        // challenge handle stays with the test and is freed at the end of the turn.
        HandleString u = HStr_Create("pu", 2), pw = HStr_Create("pp", 2);
        AuthEntryId e = AuthCache_Add(&cache, 1, 0, AUTH_SCHEME_FROM_TEXT, proxy, 3128, u, pw, nullptr,
                                      realm, ch, 0, 0);
        ASSERT_NE(0, e);
        AuthServerId s = AuthCache_FindHost(&cache, proxy, 3128, nullptr);
        EXPECT_EQ(e, AuthCache_FindByPath(&cache, s, nullptr, &record));
        EXPECT_EQ(c.scheme, record->scheme) << (c.challenge ? c.challenge : "none");
        // Drops this turn's record, so that the next lookup for the same proxy and realm can only
        // meet the record its own add made.
        AuthCache_Deactivate(&cache, e);
        Heap_FreeHandleAndBlock(ch);
    }
    AuthHost h;
    AuthCache_GetHost(&cache, AuthCache_FindHost(&cache, proxy, 3128, nullptr), &h);
    EXPECT_EQ(AUTH_KIND_PROXY, h.kind);
    // These four handles stayed with the test, unlike user and password, which the cache took
    // over.
    for (HandleString s : {dir, realm, challenge, outside})
        Heap_FreeHandleAndBlock(s);
}

// ---------------------------------------------------------------- memory exhaustion

class AuthNoMemoryTest : public AuthTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.budget = 1 << 20;  // the main arena only
        return o;
    }
};

// Storing into a full heap fails with the cache as it was, until it fits.
TEST_F(AuthNoMemoryTest, StoreFailsCleanly)
{
    // Both atoms are made before the free pages are counted and before memory runs out, so they
    // neither fail in the loop nor show up as a leak at the end.
    Atom host = Intern("http://h");
    Atom other = Intern("http://other");
    int32_t free_pages = HeapMainArena.free_pages;
    ASSERT_NE(0, Store(host, 80, "/old/", "r", "realm=\"r\", nonce=\"n\"", AUTH_SCHEME_DIGEST));
    // From here on the host is to grant no further memory, so the filler loop below runs until the
    // heap is full.
    TestHost_FailHostAllocAfter(0);
    std::vector<void *> fillers;
    // Going from large blocks to small ones lets the later sizes fill the gaps in which the
    // earlier ones no longer fit.
    for (int64_t size : {2000, 500, 100, 20, 8})
        while (void *p = Heap_Alloc(size))
            fillers.push_back(p);
    int failures = 0;
    const char *challenge = "realm=\"r\", nonce=\"a-new-and-much-longer-nonce-value\"";
    // Each round tries both stores with a little more free memory than the one before, so the
    // shortage strikes at different steps inside them. After each round the cache must still pass
    // its own check.
    for (;;) {
        // A new realm under a new host, and new texts for the old entry.
        int32_t a = Store(other, 80, "/x/y/z/", "another realm", nullptr, AUTH_SCHEME_BASIC,
                          "someone", "something");
        // The second store runs only when the first one fitted; otherwise b is 0 and the round
        // counts as a failure.
        int32_t b = a ? Store(host, 80, "/new/", "r", challenge, AUTH_SCHEME_DIGEST, "u2", "p2") : 0;
        const char *why = "";
        ASSERT_EQ(1, AuthCache_Check(&cache, &why)) << why;
        if (a && b)
            break;
        failures++;
        if (a) {
            // The first store succeeded, so its host is taken out again; the next round then
            // starts from the same single host.
            AuthCache_RemoveHost(&cache, AuthCache_FindHost(&cache, other, 80, nullptr));
            // The old entry is as it was: its one path, its old texts.
            int32_t h = AuthCache_FindHost(&cache, host, 80, nullptr);
            // The 0 accepts an inactive entry too, so the entry is found whatever state the failed
            // store left it in.
            int32_t e = AuthCache_FindRealm(&cache, h, "r", 1, 0);
            EXPECT_EQ(1, PathCount(e));
            AuthEntry entry;
            AuthCache_GetEntry(&cache, e, &entry);
            EXPECT_STREQ("u", (const char *)Heap_Lock(entry.user));
            Heap_Unlock(entry.user);
        }
        // Holds for both kinds of failure: a failed first store must not leave an empty host
        // behind, and a successful one was removed just above.
        EXPECT_EQ(1, HostCount());
        ASSERT_FALSE(fillers.empty()) << "never succeeded";
        // The smallest fillers were added last and are freed first, so memory comes back in small
        // steps and the stores are not let through too early.
        for (int k = 0; k < 3 && !fillers.empty(); k++) {
            Heap_Free(fillers.back());
            fillers.pop_back();
        }
    }
    // A run in which both stores fitted at once would have tested nothing, so at least one failure
    // is required.
    EXPECT_GT(failures, 0) << "never ran short of memory";
    for (void *p : fillers)
        Heap_Free(p);
    // The fillers and the credentials must both be gone before the pages are compared with the
    // count taken at the start.
    Auth_ClearCredentials(&cache);
    EXPECT_EQ(free_pages, HeapMainArena.free_pages) << "something leaked";
}

// ---------------------------------------------------------------- against a server

struct Reply {
    // Stays 0 when connecting, writing or parsing fails, so the caller's check of the status
    // reports it.
    int status = 0;
    std::string head, body;
};

// One request on a new connection; the server closes after its answer.
Reply send_request(int port, const std::string &method, const std::string &target,
                   const std::vector<std::string> &headers, const std::string &body = "")
{
    Reply reply;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A server that goes silent ends the read after five seconds instead of hanging the test.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&address, sizeof address) != 0) {
        close(fd);
        return reply;
    }
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const std::string &h : headers)
        text += h + "\r\n";
    // The length is sent for GET as well, as 0, and the body follows the blank line directly.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A partial write counts as failure; these requests are small enough to go out in a single
    // call.
    if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
        close(fd);
        return reply;
    }
    std::string got;
    char buffer[4096];
    ssize_t n;
    // Reads until the server closes the connection, so Content-Length in the answer is not needed.
    // A timeout ends the loop as well, and whatever arrived by then is parsed.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        got.append(buffer, (size_t)n);
    close(fd);
    size_t end = got.find("\r\n\r\n");
    // Twelve characters are the least that hold "HTTP/1.1 200": nine up to the status and three
    // digits of it.
    if (got.size() < 12 || end == std::string::npos)
        return reply;
    reply.status = std::stoi(got.substr(9, 3));
    // The head keeps the line end of its last header, so that header() finds an end for that line
    // too; the body starts after all four characters of the blank line.
    reply.head = got.substr(0, end + 2);
    reply.body = got.substr(end + 4);
    return reply;
}

std::string header(const Reply &r, const std::string &name)
{
    // Only the copies are lowered. Their length does not change, so a position found in them also
    // fits r.head, from which the value is cut with its case intact, as a nonce needs.
    std::string lower_head = r.head, lower_name = name + ":";
    for (char &c : lower_head)
        c = (char)tolower((unsigned char)c);
    for (char &c : lower_name)
        c = (char)tolower((unsigned char)c);
    // The line end in front ties the name to the start of a line, so "Authenticate" alone would
    // not match inside "WWW-Authenticate". The status line comes first, so each header has such a
    // line end before it.
    size_t at = lower_head.find("\r\n" + lower_name);
    if (at == std::string::npos)
        return "";
    at += 2 + lower_name.size();
    size_t end = r.head.find("\r\n", at);
    std::string value = r.head.substr(at, end - at);
    size_t start = value.find_first_not_of(' ');
    // A missing header and one with only blanks both give an empty string.
    return start == std::string::npos ? "" : value.substr(start);
}

// Plays the client against the running server: Get sends what the cache offers, Answer stores
// credentials for the challenge of a refused reply, and the next Get should then carry them.
class AuthServerTest : public AuthTest {
protected:
    LoopbackServer server;
    int port = 0;
    Atom key = nullptr;   // the server's key: "http://127.0.0.1"

    void SetUp() override
    {
        AuthTest::SetUp();
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("auth_server.py")}));
        port = server.port;
        std::string url = Url("/");
        UrlParts parts;
        Url_Parse(url.data(), (int32_t)url.size(), &parts);
        // The key holds no port, so the lookups below pass the port beside it.
        key = Auth_ServerHostKey(&parts);
        atoms.push_back(key);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the server goes first, then the heap and
        // cache of the base fixture.
        LoopbackServer_Stop(&server);
        AuthTest::TearDown();
    }
    std::string Url(const std::string &target)
    {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }
    void Command(const std::string &line) { LoopbackServer_Ask(&server, line); }

    // Stores the user's answer to the challenge of a 401 or 407 as the
    // handler will: scheme word, parameter text, realm, the directory.
    int32_t Answer(const Reply &r, int32_t kind, Atom host, const std::string &directory,
                   const char *user = "Mufasa", const char *password = "Circle Of Life")
    {
        std::string value = header(r, kind == AUTH_KIND_PROXY ? "Proxy-Authenticate" : "WWW-Authenticate");
        size_t space = value.find(' ');
        std::string word = value.substr(0, space), parameters = value.substr(space + 1);
        // Any word other than "Digest" is stored as Basic.
        int32_t scheme = word == "Digest" ? AUTH_SCHEME_DIGEST : AUTH_SCHEME_BASIC;
        // The realm goes to the cache as it stood between the quotes, backslash pairs included;
        // the /quote/ case below goes through here.
        std::string realm = param(parameters, "realm=");
        EXPECT_NE("(absent)", realm) << value;
        // Proxy credentials hold for the whole proxy, so they are stored with no directory,
        // whatever the caller passed.
        return AuthCache_Store(&cache, kind, scheme, host, port, user, password,
                               kind ? nullptr : directory.c_str(),
                               kind ? 0 : (int32_t)directory.size(), realm.c_str(),
                               parameters.c_str(), 0, 0);
    }
    // The Authorization value the cache offers for a request, or "".
    std::string Offer(Atom host, const char *path, const std::string &method,
                      const std::string &url, int32_t *entry_out = nullptr)
    {
        // An unknown host or an uncovered path gives an empty string. For Digest, asking has an
        // effect: building the value uses up a nonce count, even if the value is never sent.
        int32_t h = AuthCache_FindHost(&cache, host, port, nullptr);
        int32_t p = 0;
        int32_t entry = h ? AuthCache_FindRealmForPath(&cache, h, path, path ? (int32_t)strlen(path) : 0, &p) : 0;
        if (entry_out)
            *entry_out = entry;
        return entry ? Build(entry, p, method.c_str(), url) : "";
    }
    // A request to the server with what the cache offers for it.
    Reply Get(const std::string &target, const char *directory)
    {
        // The directory argument is the path used for the lookup and carries no query, while
        // target is sent as it is. With nothing to offer, the request goes out without the header.
        std::string value = Offer(key, directory, "GET", Url(target));
        std::vector<std::string> headers;
        if (!value.empty())
            headers.push_back("Authorization: " + value);
        return send_request(port, "GET", target, headers);
    }
};

TEST_F(AuthServerTest, BasicReusedForTheDirectory)
{
    // The cache is still empty, so this request carries no credentials and its 401 supplies the
    // challenge that Answer stores.
    Reply r = Get("/basic/dir/a.html", "/basic/dir/a.html");
    ASSERT_EQ(401, r.status) << r.head;
    ASSERT_NE(0, Answer(r, AUTH_KIND_SERVER, key, "/basic/dir/"));
    EXPECT_EQ(200, Get("/basic/dir/a.html", "/basic/dir/a.html").status);
    r = Get("/basic/dir/sub/b.html", "/basic/dir/sub/b.html");  // below: offered at once
    EXPECT_EQ(200, r.status) << r.body;
    EXPECT_EQ(401, Get("/basic/other.html", "/basic/other.html").status);  // outside: not offered
}

TEST_F(AuthServerTest, DigestQopAuthWithNonceCountsAndNextNonce)
{
    Reply r = Get("/auth/dir/index.html?x=1", "/auth/dir/index.html");
    ASSERT_EQ(401, r.status);
    int32_t entry = Answer(r, AUTH_KIND_SERVER, key, "/auth/dir/");
    ASSERT_NE(0, entry);
    // The same nonce with a growing count (the server refuses a count that does not grow).
    for (const char *nc : {"00000001", "00000002", "00000003"}) {
        r = Get("/auth/dir/index.html?x=1", "/auth/dir/index.html");
        ASSERT_EQ(200, r.status) << r.body;
        EXPECT_EQ(std::string("ok Mufasa auth ") + nc + " /auth/dir/index.html?x=1", r.body);
    }
    // A granted answer that names the next nonce.
    Command("nextnonce on");
    // The first turn still uses the old nonce, whose count has reached 4. Its answer names a new
    // nonce, and so does each one after it, so the later turns both start again at 1.
    for (int k = 0; k < 3; k++) {
        r = Get("/auth/dir/page", "/auth/dir/page");
        ASSERT_EQ(200, r.status) << r.body;
        EXPECT_EQ(k == 0 ? "ok Mufasa auth 00000004 /auth/dir/page" : "ok Mufasa auth 00000001 /auth/dir/page",
                  r.body);
        std::string info = header(r, "Authentication-Info");
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(1, AuthCache_TakeNextNonce(&cache, entry, info.data(), (int32_t)info.size()));
    }
}

TEST_F(AuthServerTest, StaleNonceIsAnsweredOnceMore)
{
    Reply r = Get("/auth/a", "/auth/a");
    ASSERT_EQ(401, r.status);
    ASSERT_NE(0, Answer(r, AUTH_KIND_SERVER, key, "/auth/"));
    ASSERT_EQ(200, Get("/auth/a", "/auth/a").status);
    Command("stale");
    r = Get("/auth/a", "/auth/a");
    ASSERT_EQ(401, r.status);
    std::string challenge = header(r, "WWW-Authenticate");
    // Skips "Digest " as above. The stale mark says that the nonce was refused and not the
    // password, which is why the stored credentials are used again.
    EXPECT_EQ("TRUE", param(challenge.substr(7), "stale="));
    // The handler retries once with the stored credentials and the new challenge.
    ASSERT_NE(0, Answer(r, AUTH_KIND_SERVER, key, "/auth/", nullptr, nullptr));
    r = Get("/auth/a", "/auth/a");
    EXPECT_EQ(200, r.status) << r.body;
    // The count is back at 1 because the new challenge brought a new nonce.
    EXPECT_EQ("ok Mufasa auth 00000001 /auth/a", r.body);
}

TEST_F(AuthServerTest, AuthIntAndMd5SessAndNoQop)
{
    // auth-int: the body's digest goes into the value.
    Reply r = send_request(port, "POST", "/authint/form", {}, "a=1&b=2");
    ASSERT_EQ(401, r.status);
    int32_t entry = Answer(r, AUTH_KIND_SERVER, key, "/authint/");
    // The value is built from this record directly, because Build has no way to pass the digest of
    // a body.
    AuthEntry e;
    AuthCache_GetEntry(&cache, entry, &e);
    std::string body = "a=1&b=2";
    std::string value = Digest(&e, "POST", Url("/authint/form"), &body);
    r = send_request(port, "POST", "/authint/form", {"Authorization: " + value}, body);
    EXPECT_EQ(200, r.status) << r.body;
    EXPECT_EQ("ok Mufasa auth-int 00000001 /authint/form", r.body);
    // A tampered body fails.
    value = Digest(&e, "POST", Url("/authint/form"), &body);
    // The value was made for "b=2" and has a count that grew, so the changed body alone causes the
    // refusal.
    EXPECT_EQ(401, send_request(port, "POST", "/authint/form", {"Authorization: " + value}, "a=1&b=3").status);

    for (const char *space : {"/sess/", "/plain/"}) {
        std::string target = std::string(space) + "x";
        r = Get(target, target.c_str());
        ASSERT_EQ(401, r.status) << space;
        ASSERT_NE(0, Answer(r, AUTH_KIND_SERVER, key, space));
        for (int k = 0; k < 2; k++) {
            r = Get(target, target.c_str());
            EXPECT_EQ(200, r.status) << space << " " << r.body;
        }
        // The body is that of the second turn: /sess/ has reached count 2, while /plain/ has no
        // qop and so shows dashes instead of a count.
        EXPECT_EQ(space[1] == 's' ? "ok Mufasa auth 00000002 /sess/x" : "ok Mufasa - - /plain/x", r.body);
    }
}

// Challenges as RFC 7235 and RFC 7616 allow them: a realm quoted with
// backslash escapes (hashed without them, as curl does), blanks around
// every "=", and MD5-sess without qop (the server needs the cnonce its HA1
// covers). The server checks each answer with hashlib.
TEST_F(AuthServerTest, EscapedRealmsSpacedParametersAndSessWithoutQop)
{
    struct Case {
        const char *space, *granted;
    } cases[] = {{"/quote/", "ok q\"uo\\te auth 00000001 /quote/x"},
                 {"/spaced/", "ok Mufasa auth 00000001 /spaced/x"},
                 {"/sessplain/", "ok Mufasa - - /sessplain/x"}};
    for (const Case &c : cases) {
        std::string target = std::string(c.space) + "x";
        Reply r = Get(target, target.c_str());
        ASSERT_EQ(401, r.status) << c.space;
        // The /quote/ space expects a user name that itself holds a quote and a backslash, so the
        // escaping of the name is tested along with that of the realm.
        bool quote = c.space[1] == 'q';
        ASSERT_NE(0, Answer(r, AUTH_KIND_SERVER, key, c.space, quote ? "q\"uo\\te" : "Mufasa",
                            quote ? "x" : "Circle Of Life"));
        r = Get(target, target.c_str());
        EXPECT_EQ(200, r.status) << c.space << " " << r.body;
        EXPECT_EQ(c.granted, r.body);
    }
}

TEST_F(AuthServerTest, WrongPasswordInvalidatesTheEntry)
{
    Reply r = Get("/auth/a", "/auth/a");
    ASSERT_EQ(401, r.status);
    int32_t entry = Answer(r, AUTH_KIND_SERVER, key, "/auth/", "Mufasa", "wrong");
    int32_t offered = 0;
    std::string value = Offer(key, "/auth/a", "GET", Url("/auth/a"), &offered);
    ASSERT_EQ(entry, offered);
    // Sent by hand and not through Get, so that the test knows which entry the refused value came
    // from.
    r = send_request(port, "GET", "/auth/a", {"Authorization: " + value});
    ASSERT_EQ(401, r.status);
    EXPECT_EQ("wrong response", r.body);
    // The response reader sees a 401 for the entry it offered: it is the
    // entry the URL finds again, so it is invalidated.
    Offer(key, "/auth/a", "GET", Url("/auth/a"), &offered);
    ASSERT_EQ(entry, offered);
    AuthCache_Deactivate(&cache, entry);
    EXPECT_EQ("", Offer(key, "/auth/a", "GET", Url("/auth/a")));
    // The user's next answer is right.
    ASSERT_EQ(entry, Answer(r, AUTH_KIND_SERVER, key, "/auth/"));
    // The answer just stored took its nonce from the 401 that r still holds, and it revived the
    // same entry instead of adding a second one.
    EXPECT_EQ(200, Get("/auth/a", "/auth/a").status);
}

TEST_F(AuthServerTest, ProxyCredentials)
{
    Atom proxy = Intern("127.0.0.1");
    for (const char *path : {"/open/page", "/dproxy/page"}) {
        std::string url = "http://origin.test" + std::string(path);
        // The request names the full URL, as requests to a proxy do. The connection goes to the
        // loopback port, so the origin host is never looked up.
        Reply r = send_request(port, "GET", url, {});
        ASSERT_EQ(407, r.status) << path;
        int32_t entry = Answer(r, AUTH_KIND_PROXY, proxy, "");
        ASSERT_NE(0, entry);
        // The second turn shows that the stored answer is offered again without a new challenge.
        for (int k = 0; k < 2; k++) {
            int32_t offered = 0;
            std::string value = Offer(proxy, nullptr, "GET", url, &offered);
            EXPECT_EQ(entry, offered);
            r = send_request(port, "GET", url, {"Proxy-Authorization: " + value});
            EXPECT_EQ(200, r.status) << path << " " << r.body;
        }
        AuthHost h;
        AuthCache_GetHost(&cache, AuthCache_FindHost(&cache, proxy, port, nullptr), &h);
        EXPECT_EQ(AUTH_KIND_PROXY, h.kind);
        // Removes the entry so that the second path starts with a challenge and credentials of its
        // own.
        AuthCache_RemoveRealm(&cache, entry);
    }
    // Proxy and server records are apart: the server key finds nothing.
    EXPECT_EQ("", Offer(key, "/open/page", "GET", Url("/open/page")));
}

}  // namespace
