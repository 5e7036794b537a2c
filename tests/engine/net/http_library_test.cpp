// http_library_test.cpp: the HTTP library's record, address cache, credential keys and proxy URL.
#include <string>

#include "engine/net/http_library.h"
#include "engine/net/resolver.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

class HttpLibraryTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        library = (HttpLibrary *)Heap_Alloc((int64_t)sizeof(HttpLibrary));
        ASSERT_NE(nullptr, library);
        ASSERT_EQ(1, Http_InitLibrary(library));
        HeapDebugMoveAll = 1;
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        for (Atom a : atoms)
            Atom_AddRef(a, -1);
        Http_FreeLibrary(library);
        Heap_Free(library);
        NetHost_Stop();
        EngineTest::TearDown();
    }
    Atom atom(const std::string &text)
    {
        Atom a = Atom_Intern(text.data(), (int32_t)text.size(), 0);
        atoms.push_back(a);
        return a;
    }
    std::string text(HeapHandle h)
    {
        if (!h)
            return "(null)";
        std::string t((const char *)Heap_Lock(h));
        Heap_Unlock(h);
        return t;
    }
    std::string atom_text(Atom a)
    {
        return a ? std::string(Atom_Text(a), Atom_Length(a)) : "(null)";
    }
    static NetAddress ipv4(uint8_t last)
    {
        NetAddress a = {};
        a.kind = 4;
        a.address[0] = 10;
        a.address[3] = last;
        return a;
    }

    HttpLibrary *library = nullptr;
    std::vector<Atom> atoms;
};

TEST_F(HttpLibraryTest, StartsWithItsDefaults)
{
    EXPECT_EQ(56u, library->flags);
    EXPECT_EQ(80, library->http_port);
    EXPECT_EQ(443, library->https_port);
    EXPECT_EQ(8080, library->proxy_port_http);
    EXPECT_EQ(8080, library->proxy_port_https);
    EXPECT_EQ(-1, library->max_request_line);
    EXPECT_EQ(-1, library->max_request_body);
    EXPECT_EQ(10, library->address_cache_limit);
    EXPECT_EQ(20000, library->timeout_connect);
    EXPECT_EQ(20000, library->timeout_receive);
    EXPECT_EQ(20000, library->timeout_send);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(0xffffffffu, library->request_header_mask[i]);
        EXPECT_EQ(0xffffffffu, library->response_header_mask[i]);
    }
    EXPECT_EQ("", atom_text(library->proxy_host));
    EXPECT_EQ("Tovan HTTP Stream Library", atom_text(library->user_agent));
    EXPECT_EQ("Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n",
              text(library->default_headers));
    EXPECT_NE(0u, library->resolver);
    EXPECT_EQ(1, ResolverShared.users);
    EXPECT_TRUE(library->pool.flags & POOL_READY);
    EXPECT_EQ(1, library->cookies.mode);
    EXPECT_EQ((uint32_t)COOKIE_JAR_DEFAULT_FLAGS, library->cookies.flags);
    EXPECT_EQ(0, library->streams.count);
    EXPECT_EQ(nullptr, library->on_address_ready.function);
    EXPECT_EQ(nullptr, library->stream_events.function);
}

TEST_F(HttpLibraryTest, StartFailureLeavesNothingBehind)
{
    HttpLibrary *second = (HttpLibrary *)Heap_Alloc((int64_t)sizeof(HttpLibrary));
    Http_FreeLibrary(library);  // the resolver thread ends with its last user
    NetHost_FailCall(NETCALL_THREAD_CREATE, 0);
    EXPECT_EQ(0, Http_InitLibrary(second));
    EXPECT_EQ(0, ResolverShared.users);
    NetHost_FailCall(NETCALL_THREAD_CREATE, -1);
    Heap_Free(second);
    ASSERT_EQ(1, Http_InitLibrary(library));
}

TEST_F(HttpLibraryTest, TextAndAtomFields)
{
    EXPECT_EQ(1, Http_SetTextField(&library->no_proxy_hosts, "a.test, b.test", 14));
    EXPECT_EQ("a.test, b.test", text(library->no_proxy_hosts));
    EXPECT_EQ(1, Http_SetTextField(&library->no_proxy_hosts, nullptr, 0));
    EXPECT_EQ(nullptr, library->no_proxy_hosts);
    Atom agent = atom("Agent/1.0");
    EXPECT_EQ(1, Http_SetHandleField(&library->user_agent, agent));
    EXPECT_EQ(2, Atom_AddRef(agent, 0));  // the test's and the library's
    EXPECT_EQ(1, Http_SetHandleField(&library->user_agent, 0));
    EXPECT_EQ(1, Atom_AddRef(agent, 0));
}

TEST_F(HttpLibraryTest, AddressCacheKeepsTheTenMostRecent)
{
    std::vector<Atom> hosts;
    for (int i = 0; i < 11; i++) {
        hosts.push_back(atom("host" + std::to_string(i) + ".test"));
        NetAddress a = ipv4((uint8_t)i);
        ASSERT_EQ(HTTP_OK, DnsCache_Add(library, hosts[i], &a, HTTP_RESOLVED_LIFETIME));
    }
    NetAddress out;
    EXPECT_EQ(HTTP_NOT_FOUND, DnsCache_Lookup(library, hosts[0], &out));
    for (int i = 1; i < 11; i++) {
        ASSERT_EQ(HTTP_OK, DnsCache_Lookup(library, hosts[i], &out)) << i;
        EXPECT_EQ(i, out.address[3]);
    }
    // Looking host1 up made it the most recent: the next one pushes out host2.
    ASSERT_EQ(HTTP_OK, DnsCache_Lookup(library, hosts[1], &out));
    NetAddress a = ipv4(99);
    ASSERT_EQ(HTTP_OK, DnsCache_Add(library, atom("new.test"), &a, -1));
    EXPECT_EQ(HTTP_OK, DnsCache_Lookup(library, hosts[1], &out));
    EXPECT_EQ(HTTP_NOT_FOUND, DnsCache_Lookup(library, hosts[2], &out));
    // The same host added again: the newer record is found first.
    a = ipv4(42);
    ASSERT_EQ(HTTP_OK, DnsCache_Add(library, hosts[5], &a, -1));
    ASSERT_EQ(HTTP_OK, DnsCache_Lookup(library, hosts[5], &out));
    EXPECT_EQ(42, out.address[3]);
    EXPECT_EQ(HTTP_REFUSED, DnsCache_Add(library, hosts[5], &a, 0));
    EXPECT_EQ(HTTP_NO_MEMORY, DnsCache_Add(library, 0, &a, 10));
}

TEST_F(HttpLibraryTest, AddressCacheRecordsExpireOnTheClock)
{
    Atom host = atom("expiring.test"), forever = atom("forever.test"), far = atom("far.test");
    NetAddress a = ipv4(1), out;
    ASSERT_EQ(HTTP_OK, DnsCache_Add(library, host, &a, HTTP_RESOLVED_LIFETIME));
    ASSERT_EQ(HTTP_OK, DnsCache_Add(library, forever, &a, -1));
    ASSERT_EQ(HTTP_OK, DnsCache_Add(library, far, &a, 0x100000000LL));
    TestHost_AdvanceMs(9999);
    EXPECT_EQ(HTTP_OK, DnsCache_Lookup(library, host, &out));
    TestHost_AdvanceMs(1);
    EXPECT_EQ(HTTP_REFUSED, DnsCache_Lookup(library, host, &out));
    EXPECT_EQ(HTTP_NOT_FOUND, DnsCache_Lookup(library, host, &out));  // removed
    EXPECT_EQ(1, Atom_AddRef(host, 0));                                 // its reference dropped
    TestHost_AdvanceMs(1000LL * 0x7fffffff);
    EXPECT_EQ(HTTP_OK, DnsCache_Lookup(library, forever, &out));
    EXPECT_EQ(HTTP_OK, DnsCache_Lookup(library, far, &out));
    // Without a clock records never expire.
    TestHost_SetClockFails(1);
    ASSERT_EQ(HTTP_OK, DnsCache_Add(library, host, &a, 1));
    TestHost_SetClockFails(0);
    TestHost_AdvanceMs(5000);
    EXPECT_EQ(HTTP_OK, DnsCache_Lookup(library, host, &out));
}

TEST_F(HttpLibraryTest, CredentialKeysFromUrls)
{
    struct Case {
        const char *url;
        const char *host;
        int32_t port;
        const char *directory;
    } cases[] = {
        {"http://Example.test/a/b/c.html", "http://Example.test", 80, "/a/b"},
        {"http://example.test/", "http://example.test", 80, ""},
        {"http://example.test", "http://example.test", 80, ""},
        {"HTTPS://secure.test/dir/", "https://secure.test", 443, "/dir"},
        {"https://secure.test:8443/x?q=/y", "https://secure.test", 8443, ""},
        {"ftp://other.test:21/a/b", "ftp://other.test", 21, "/a"},
    };
    library->http_port = 80;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Atom host = 0;
        int32_t port = -1;
        HandleString directory = 0;
        ASSERT_EQ(1, Http_AuthKeyFromUrl(library, atom(c.url), &host, &port, &directory));
        EXPECT_EQ(c.host, atom_text(host));
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.directory, text(directory));
        Atom_AddRef(host, -1);
        Heap_FreeHandleAndBlock(directory);
    }
    // The credential cache finds nothing and the wrappers say so.
    HandleString user = (HandleString)1, password = (HandleString)1;
    uint32_t a = 7, b = 7;
    EXPECT_EQ(0, Http_FindCredentials(library, atom("http://example.test/"), 0, 0, 0, 0, &user,
                                      &password, &a, &b));
    EXPECT_EQ(nullptr, user);
    EXPECT_EQ(nullptr, password);
    EXPECT_EQ(0u, a + b);
    EXPECT_EQ(0, Http_FindAuthEntry(library, 0, atom("http://example.test/a/"), 0, 0, nullptr, 0,
                                    nullptr));
    EXPECT_EQ(HTTP_OK, Http_ForgetCredentials(library, atom("http://example.test/a/")));

    // Credentials given to the http server are not offered to https on the
    // same host and port; a proxy's are found by its bare host name.
    HandleString realm = HStr_Create("r", 1);
    ASSERT_EQ(1, Http_SaveCredentials(library, 1, 0, AUTH_SCHEME_BASIC, "u", 1, "p", 1, realm, 0,
                                      atom("http://example.test:8000/a/x"), 0, 0, 1, 1));
    EXPECT_NE(0, Http_FindAuthEntry(library, 0, atom("http://example.test:8000/a/y"), 0, 0,
                                    nullptr, 0, nullptr));
    EXPECT_EQ(0, Http_FindAuthEntry(library, 0, atom("https://example.test:8000/a/y"), 0, 0,
                                    nullptr, 0, nullptr));
    HttpCredentialsRecord record{};
    record.kind = 1;
    record.user = HStr_Create("pu", 2);
    record.password = HStr_Create("pp", 2);
    record.realm = realm;
    ASSERT_EQ(HTTP_OK, Http_AddCredentialsRecord(library, 1, atom("http://proxy.test:3128"), 3128,
                                                 &record));
    EXPECT_EQ(1, Http_HasCredentials(library, 0, 1, atom("proxy.test"), 3128, realm));
    Heap_FreeHandleAndBlock(realm);
}

TEST_F(HttpLibraryTest, ProxyUrlAndCookieHeader)
{
    Atom url;
    EXPECT_EQ(HTTP_NOT_FOUND, Http_ProxyUrl(library, 0, &url));
    EXPECT_EQ(nullptr, url);
    Http_SetHandleField(&library->proxy_host, atom("proxy.test"));
    library->proxy_port_http = 3128;
    library->proxy_port_https = 8443;
    ASSERT_EQ(HTTP_OK, Http_ProxyUrl(library, 1, &url));
    EXPECT_EQ("http://proxy.test:8443", atom_text(url));
    Atom_AddRef(url, -1);
    ASSERT_EQ(HTTP_OK, Http_ProxyUrl(library, 0, &url));
    EXPECT_EQ("http://proxy.test:3128", atom_text(url));
    Atom_AddRef(url, -1);
    EXPECT_EQ(nullptr, Http_GetCookieHeader(library, atom("ftp://example.test/"), 0));
    EXPECT_EQ(nullptr, Http_GetCookieHeader(library, 0, 0));
}

}  // namespace
