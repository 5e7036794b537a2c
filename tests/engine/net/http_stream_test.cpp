// http_stream_test.cpp: HTTP streams against loopback servers.
//
// Request texts are captured byte for byte by tests/support/servers/
// http_scenarios.py, which also plays the servers that misbehave (HTTP/0.9,
// interim answers, early answers, cut and stalled bodies, chunked bodies);
// Python's own http.server is the HTTP/1.0 peer. Every block moves at each
// allocation, so that a pointer kept across one fails loudly.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/net/http_stream.h"
#include "engine/net/http_stream_internal.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "engine/net/resolver.h"
#include "support/heap_count.h"
#include "support/localhost.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

// Runs HTTP streams against a scripted loopback server, and checks header composition, restart
// rules and text parsers without one. A typical test creates a stream, composes its headers,
// attaches a body if it has one and lets fetch() step it to its end; it then looks at the stream
// record, the reply and the request bytes the server logged. Connections belong to the library's
// pool and outlive the streams, so earlier requests in a test decide which connection a later one
// gets. The fixture keeps the stream handles and atoms it hands out and releases them before the
// library.
const std::string kAccept =
    "Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";
const std::string kAgent = "User-Agent: Tovan HTTP Stream Library\r\n";
const std::string kTail = "Connection: Keep-Alive\r\nAccept-Encoding: deflate, gzip\r\n";

// Takes two digits at a time, so "4745" gives "GE". A single digit left over at the end is
// ignored, and a pair that does not begin with a hex digit makes std::stoi throw.
std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

// The search goes on behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again. The pattern must not be empty: it would match at every position and the
// loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

struct Reply {
    int result = 1;
    std::string body;
};

// One request as the server saw it: the number the server gave the connection, and the decoded
// bytes.
struct Logged {
    int conn;
    std::string bytes;
};

class HttpStreamTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        library = (HttpLibrary *)Heap_Alloc((int64_t)sizeof(HttpLibrary));
        ASSERT_NE(nullptr, library);
        ASSERT_EQ(1, Http_InitLibrary(library));
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("http_scenarios.py")}));
        port = std::to_string(server.port);
        // Switched on last, so the library and the server are set up before blocks begin to move.
        // TearDown switches it off first.
        HeapDebugMoveAll = 1;
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        // Streams hold slots in the library's pool, so they have to go while the library still
        // exists.
        for (HeapHandle s : streams)
            HttpStream_Destroy(s);
        for (Atom a : atoms)
            Atom_AddRef(a, -1);
        Http_FreeLibrary(library);
        // Counted after the library is freed, because idle kept-alive connections legitimately
        // hold their sockets open until then. A socket still open here has leaked.
        EXPECT_EQ(0, NetHost_OpenSockets());
        LoopbackServer_Stop(&server);
        LoopbackServer_Stop(&other);
        Heap_Free(library);
        NetHost_Stop();
        EngineTest::TearDown();
    }

    HeapHandle stream()
    {
        HeapHandle h = HttpStream_Create(library);
        EXPECT_NE(nullptr, h);
        streams.push_back(h);
        return h;
    }
    // Also takes the handle off the fixture's list, or TearDown would destroy it a second time.
    // The handle must come from stream(): for one that is not on the list, erase would be given
    // the end iterator.
    void destroy(HeapHandle h)
    {
        HttpStream_Destroy(h);
        streams.erase(std::find(streams.begin(), streams.end(), h));
    }
    // Each call notes one reference for TearDown to give back, so interning the same text twice
    // puts it on the list twice.
    Atom atom(const std::string &text)
    {
        Atom a = Atom_Intern(text.data(), (int32_t)text.size(), 0);
        atoms.push_back(a);
        return a;
    }
    std::string local(const std::string &path) { return "http://127.0.0.1:" + port + path; }
    HandleString hstr(const std::string &text)
    {
        return HStr_Create(text.data(), (int32_t)text.size());
    }
    // Builds the request text but sends nothing, and returns the builder's result, 0 on success.
    // Without extra lines the builder gets 0 instead of an empty string. The string of extra lines
    // is freed as soon as the builder returns.
    int compose(HeapHandle s, const std::string &url, int32_t method = METHOD_GET,
                int16_t version = HS_HTTP_11, int32_t cache = HS_CACHE_NONE,
                const std::string &extra = "", int pipeline = 0)
    {
        HandleString e = extra.empty() ? 0 : hstr(extra);
        int r = Http_BuildRequestHeaders(s, method, atom(url), e, version, cache, pipeline, 0);
        Heap_FreeHandleAndBlock(e);
        return r;
    }
    // A copy of the stream record.
    HttpStream view(HeapHandle h)
    {
        // The record is copied because its block may move at the next allocation. The copy is a
        // snapshot: after another step it is out of date, and pointers in it may be stale, so
        // tests call view() again each time.
        HttpStream copy = *(HttpStream *)Heap_Lock(h);
        Heap_Unlock(h);
        return copy;
    }
    // A negative length reads up to the terminating zero; a null handle gives an empty text.
    std::string text_of(HeapHandle string, int32_t length = -1)
    {
        if (!string)
            return "";
        const char *p = (const char *)Heap_Lock(string);
        std::string t(p, length < 0 ? strlen(p) : (size_t)length);
        Heap_Unlock(string);
        return t;
    }
    // Calls a step until it answers something other than -2 or -3, waiting
    // for socket notifications in between; -1000 when 10 s pass.
    int drive(const std::function<int()> &step)
    {
        // The limit uses the real clock, not the engine clock, so drive() also ends in a test that
        // has stopped the engine clock. It is looked at only after a step, so a step that finishes
        // late still counts.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int r = step();
            if (r != HTTP_IN_PROGRESS && r != HTTP_WAITING)
                return r;
            if (std::chrono::steady_clock::now() > deadline)
                return -1000;
            // A waiting step has nothing to do until the network moves, so a pause is allowed
            // here. A step still in progress can go on at once and gets a wait of 0.
            NetHost_WaitNotify(r == HTTP_WAITING ? 20 : 0);
        }
    }
    // Returns when the whole request is out or has failed. The answer stays unread, which leaves
    // the stream holding its connection; several tests depend on that.
    int send(HeapHandle s)
    {
        int32_t left;
        return drive([&] { return HttpStream_SendStep(s, &left); });
    }
    // Runs the stream as the scheme handler does: the send step below
    // state 14 (a restart goes back there), the receive step after it.
    Reply fetch(HeapHandle s, int32_t chunk = 4096)
    {
        Reply reply;
        std::vector<char> buffer((size_t)chunk);
        reply.result = drive([&] {
            int32_t count = 0, left;
            if (view(s).state < HS_FIRST_BYTES) {
                int r = HttpStream_SendStep(s, &left);
                // For the send step 0 means that the request is out, not that the exchange is
                // over. Passing it on would end drive() before the answer is read, so it becomes
                // "in progress"; errors go through unchanged.
                return r == 0 ? (int)HTTP_IN_PROGRESS : r;
            }
            int r = HttpStream_ReceiveStep(s, buffer.data(), chunk, &count, &left);
            // Added before the result is looked at, so bytes delivered ahead of a failure are
            // kept: /cut returns HTTP_READ together with 100 bytes of body.
            reply.body.append(buffer.data(), (size_t)count);
            return r;
        });
        return reply;
    }
    // Asks the server for its whole log, oldest request first, so the latest one is at back(). In
    // each line the text between the first two spaces is the connection number and the rest is the
    // request in hex.
    std::vector<Logged> log(LoopbackServer *s = nullptr)
    {
        std::vector<Logged> out;
        for (const std::string &line : LoopbackServer_Ask(s ? s : &server, "log")) {
            size_t a = line.find(' '), b = line.find(' ', a + 1);
            out.push_back({std::stoi(line.substr(a + 1, b - a - 1)), unhex(line.substr(b + 1))});
        }
        return out;
    }
    // The caller owns the returned body. It may release it right after HttpStream_SetPostBody,
    // since the stream can still send the body after that.
    HeapHandle form(uint32_t kind, const std::vector<std::pair<std::string, std::string>> &fields)
    {
        HeapHandle body = PostBody_Create(POST_BODY_ITEMS, kind);
        for (auto &f : fields)
            EXPECT_EQ(0, PostBody_AddField(body, f.first.data(), (int32_t)f.first.size(),
                                           f.second.data(), (int32_t)f.second.size()));
        return body;
    }
    // The lookup gives a position inside the response text, not a copy. "(none)" stands for a
    // header that is absent or hidden by the library's response mask.
    std::string header(HeapHandle h, int32_t index)
    {
        int32_t offset, length;
        if (!HttpStream_GetResponseHeader(h, index, 0, &offset, &length))
            return "(none)";
        return text_of(view(h).response_text).substr((size_t)offset, (size_t)length);
    }
    // Three busy connections leave the fourth, kept alive after its first
    // answer ("conn=4 req=1"), as the only one further requests can share.
    void leave_one_kept_alive()
    {
        // These streams are not destroyed here. They stay on the fixture's list until TearDown,
        // and their unfinished answers keep three connections occupied for the rest of the test.
        for (int i = 0; i < 3; i++) {
            HeapHandle busy = stream();
            ASSERT_EQ(0, compose(busy, local("/stall")));
            ASSERT_EQ(0, send(busy));
        }
        HeapHandle a = stream();
        ASSERT_EQ(0, compose(a, local("/echo")));
        // The number 4 shows that the three stalled requests took connections of their own.
        // Destroying the stream then frees the connection without closing it, so the next request
        // on it is req=2.
        EXPECT_EQ("conn=4 req=1", fetch(a).body);
        destroy(a);
    }
    // Counts idle kept-alive connections as well as busy ones.
    int open_connections()
    {
        int n = 0;
        for (const PoolConn &c : library->pool.conns)
            n += (c.flags & CONN_OPEN) != 0;
        return n;
    }

    HttpLibrary *library = nullptr;
    LoopbackServer server, other;
    std::string port;
    std::vector<HeapHandle> streams;
    std::vector<Atom> atoms;
};

// ---------------------------------------------------------------- request texts

TEST_F(HttpStreamTest, RequestTextsAreExact)
{
    // PORT in the URL and in the expected text is replaced when the case runs, because the
    // server's port is known only then. configure changes the library before the request is
    // composed and is null where the defaults will do.
    struct Case {
        const char *name;
        std::function<void(HttpLibrary *)> configure;
        std::string url;
        int16_t version;
        int32_t cache;
        std::string extra;
        std::string expected;
    };
    const std::string host = "Host: 127.0.0.1:PORT\r\n";
    std::vector<Case> cases = {
        {"explicit port", nullptr, "http://127.0.0.1:PORT/echo?a=1", HS_HTTP_11, HS_CACHE_NONE, "",
         "GET /echo?a=1 HTTP/1.1\r\n" + kAccept + host + kAgent + kTail + "\r\n"},
        {"default port is never written",
         [this](HttpLibrary *l) { l->http_port = server.port; },
         "http://127.0.0.1/echo", HS_HTTP_11, HS_CACHE_NONE, "",
         "GET /echo HTTP/1.1\r\n" + kAccept + "Host: 127.0.0.1\r\n" + kAgent + kTail + "\r\n"},
        {"revalidate", nullptr, "http://127.0.0.1:PORT/echo", HS_HTTP_11, HS_CACHE_REVALIDATE, "",
         "GET /echo HTTP/1.1\r\n" + kAccept + host + kAgent + "Cache-Control: max-age=0\r\n" +
             kTail + "\r\n"},
        {"reload", nullptr, "http://127.0.0.1:PORT/echo", HS_HTTP_11, HS_CACHE_RELOAD, "",
         "GET /echo HTTP/1.1\r\n" + kAccept + host + kAgent +
             "Pragma: no-cache\r\nCache-Control: no-cache\r\n" + kTail + "\r\n"},
        {"revalidate over HTTP/1.0", nullptr, "http://127.0.0.1:PORT/echo", HS_HTTP_10,
         HS_CACHE_REVALIDATE, "",
         "GET /echo HTTP/1.0\r\n" + kAccept + host + kAgent + "Pragma: no-cache\r\n" + kTail +
             "\r\n"},
        {"proxy sends HTTP/1.0",
         [](HttpLibrary *l) { l->flags |= HTTP_USE_PROXY; },
         "http://origin.test:8080/echo?q=1", HS_HTTP_11, HS_CACHE_REVALIDATE, "",
         "GET http://origin.test:8080/echo?q=1 HTTP/1.0\r\n" + kAccept +
             "Host: origin.test:8080\r\n" + kAgent +
             "Pragma: no-cache\r\nProxy-Connection: Keep-Alive\r\n"
             "Accept-Encoding: deflate, gzip\r\n\r\n"},
        {"proxy keeps HTTP/1.1",
         [](HttpLibrary *l) { l->flags |= HTTP_USE_PROXY | HTTP_HTTP11_OVER_PROXY; },
         "http://origin.test/echo", HS_HTTP_11, HS_CACHE_RELOAD, "",
         "GET http://origin.test/echo HTTP/1.1\r\n" + kAccept + "Host: origin.test\r\n" + kAgent +
             "Pragma: no-cache\r\nCache-Control: no-cache\r\n"
             "Proxy-Connection: Keep-Alive\r\nAccept-Encoding: deflate, gzip\r\n\r\n"},
        {"caller's lines, own User-Agent", nullptr, "http://127.0.0.1:PORT/echo", HS_HTTP_11,
         HS_CACHE_NONE, "user-agent: mine\r\nX-Extra: 1\r\n",
         "GET /echo HTTP/1.1\r\n" + kAccept + host + kTail +
             "user-agent: mine\r\nX-Extra: 1\r\n\r\n"},
        {"masks and default block",
         [](HttpLibrary *l) {
             // The first mask word covers header indexes 0 to 31, one bit each. With these two
             // bits cleared both lines of kTail disappear from the request.
             l->request_header_mask[0] &= ~(1u << HEADER_CONNECTION | 1u << HEADER_ACCEPT_ENCODING);
             // The block takes the place of the built-in Accept line and is written directly after
             // the request line.
             const char *block = "Accept: text/html\r\nAccept-Language: de\r\n";
             Http_SetTextField(&l->default_headers, block, (int32_t)strlen(block));
         },
         "http://127.0.0.1:PORT/echo", HS_HTTP_11, HS_CACHE_NONE, "",
         "GET /echo HTTP/1.1\r\nAccept: text/html\r\nAccept-Language: de\r\n" + host + kAgent +
             "\r\n"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The library is set up again in place, which also drops the pooled connections. The
        // previous case has destroyed its stream by now, so no slot is still held.
        Http_FreeLibrary(library);  // fresh defaults for each case
        ASSERT_EQ(1, Http_InitLibrary(library));
        // Set for every case but used only where HTTP_USE_PROXY is on. Because the proxy is the
        // test server, requests for origin.test arrive there without the name being looked up.
        Http_SetHandleField(&library->proxy_host, atom("127.0.0.1"));
        library->proxy_port_http = server.port;
        if (c.configure)
            c.configure(library);
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, replace_all(c.url, "PORT", port), METHOD_GET, c.version, c.cache,
                             c.extra));
        Reply reply = fetch(s);
        EXPECT_EQ(0, reply.result);
        EXPECT_EQ(200, view(s).status);
        destroy(s);
        std::vector<Logged> requests = log();
        ASSERT_FALSE(requests.empty());
        // The log grows from case to case; the last entry belongs to this one.
        EXPECT_EQ(replace_all(c.expected, "PORT", port), requests.back().bytes);
    }
}

TEST_F(HttpStreamTest, PostBodiesAreSentWithTheirHeaders)
{
    // The values hold characters that the encodings treat differently. URL encoding turns "x y"
    // into "x+y" and "1&2" into "1%262", while the plain and multipart bodies carry both
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> fields = {{"a", "x y"}, {"b", "1&2"}};
    struct Case {
        uint32_t kind;
        std::string type;  // "B" stands for the boundary
        std::string body;
    };
    std::vector<Case> cases = {
        {POST_KIND_URLENCODED, "application/x-www-form-urlencoded", "a=x+y&b=1%262"},
        {POST_KIND_PLAIN, "text/plain", "a=x y\r\nb=1&2\r\n"},
        {POST_KIND_MULTIPART, "multipart/form-data; boundary=B",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx y\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n1&2\r\n--B--\r\n"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.type);
        HeapHandle body = form(c.kind, fields);
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, local("/echo"), METHOD_POST));
        ASSERT_EQ(0, HttpStream_SetPostBody(s, body));
        PostBody_Release(body);
        std::string boundary;
        // The boundary exists only once the body is attached, and is read from the body reader
        // before the stream runs. The other two kinds have no capital B in their texts, so an
        // empty boundary changes nothing there.
        if (c.kind == POST_KIND_MULTIPART)
            boundary = text_of(view(s).body_reader->boundary);
        // The boundary goes in before the size is taken, because its length is part of the
        // Content-Length expected below.
        std::string expected_body = replace_all(c.body, "B", boundary);
        Reply reply = fetch(s);
        EXPECT_EQ(0, reply.result);
        EXPECT_FALSE(view(s).flags & HS_MAY_PIPELINE);
        destroy(s);
        std::string expected = "POST /echo HTTP/1.1\r\n" + kAccept + "Host: 127.0.0.1:" + port +
                               "\r\n" + kAgent + kTail + "Content-Type: " +
                               replace_all(c.type, "B", boundary) + "\r\nContent-Length: " +
                               std::to_string(expected_body.size()) + "\r\n\r\n" + expected_body;
        EXPECT_EQ(expected, log().back().bytes);
    }
}

// For an https URL behind a proxy the stream first asks for a tunnel with CONNECT. The proxy
// answers 407, so that answer becomes the stream's response and the composed GET is never sent:
// the log holds exactly one request.
TEST_F(HttpStreamTest, ConnectRequestGoesToTheProxyAndItsRefusalIsTheResponse)
{
    library->flags |= HTTP_USE_PROXY;
    Http_SetHandleField(&library->proxy_host, atom("127.0.0.1"));
    library->proxy_port_https = server.port;
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, "https://secure.test/a/b?c=d", METHOD_GET, HS_HTTP_11));
    EXPECT_FALSE(view(s).flags & HS_MAY_PIPELINE);
    // The first 23 characters are the request line with its line end. HTTP/1.1 was asked for, but
    // the line says 1.0 because HTTP_HTTP11_OVER_PROXY is not set.
    EXPECT_EQ("GET /a/b?c=d HTTP/1.0\r\n", text_of(view(s).request_text).substr(0, 23));
    Reply reply = fetch(s);
    EXPECT_EQ(0, reply.result);
    EXPECT_EQ(407, view(s).status);
    EXPECT_EQ("proxy credentials wanted", reply.body);
    EXPECT_EQ("Basic realm=\"proxy\"", header(s, HEADER_PROXY_AUTHENTICATE));
    EXPECT_FALSE(view(s).flags & HS_KEEP_ALIVE);  // a refused tunnel is never reused
    std::vector<Logged> requests = log();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("CONNECT secure.test:443 HTTP/1.0\r\nHost: secure.test:443\r\n" + kAgent + "\r\n",
              requests[0].bytes);
    destroy(s);
    // The refused connection must be closed, not left idle in the pool.
    EXPECT_EQ(0, open_connections());
}

// ---------------------------------------------------------------- composition alone

TEST_F(HttpStreamTest, RouteFollowsTheNoProxyList)
{
    // Only composition runs here, so neither proxy.test nor the hosts in the URLs are contacted.
    library->flags |= HTTP_USE_PROXY;
    Http_SetHandleField(&library->proxy_host, atom("proxy.test"));
    // An entry matches the whole host or an ending that starts after a dot: "example" covers
    // a.example, "ample" does not. Spaces around entries are ignored, and letter case counts.
    // "a.example" also covers b.a.example, but not the other way round.
    struct Case {
        const char *list;
        const char *url;
        bool via_proxy;
    } cases[] = {
        {nullptr, "http://a.example/", true},
        {"a.example", "http://a.example/", false},
        {" other , a.example ", "http://a.example/", false},
        {"example", "http://a.example/", false},
        {"ample", "http://a.example/", true},
        {"A.example", "http://a.example/", true},
        {"a.example", "http://b.a.example/", false},
        {"b.a.example", "http://a.example/", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.list ? c.list : "(none)") + " " + c.url);
        // A null text of length 0 empties the list, which sends the first case through the proxy.
        Http_SetTextField(&library->no_proxy_hosts, c.list, c.list ? (int32_t)strlen(c.list) : 0);
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, c.url));
        HttpStream v = view(s);
        EXPECT_EQ(c.via_proxy, (v.flags & HS_VIA_PROXY) != 0);
        // On the direct route the stream connects to the URL's own host on port 80. Otherwise it
        // takes the proxy, on port 8080 because this test sets no proxy port.
        EXPECT_EQ(c.via_proxy ? library->proxy_host : v.host, v.connect_host);
        EXPECT_EQ(c.via_proxy ? 8080 : 80, v.connect_port);
        destroy(s);
    }
}

TEST_F(HttpStreamTest, CompositionRulesAndRefusals)
{
    // One stream serves nearly the whole test: composing again replaces the request text and the
    // flags of the previous round.
    HeapHandle s = stream();
    // Pipelining: idempotent plain requests only.
    struct {
        int32_t method;
        const char *url;
        bool pipeline;
    } cases[] = {
        {METHOD_GET, "http://h.test/", true},   {METHOD_HEAD, "http://h.test/", true},
        {METHOD_PUT, "http://h.test/", true},   {METHOD_POST, "http://h.test/", false},
        {METHOD_CONNECT, "http://h.test/", false}, {METHOD_GET, "https://h.test/", false},
    };
    for (auto &c : cases) {
        // The last argument only asks for pipelining. HS_MAY_PIPELINE in the record tells whether
        // method and scheme allowed it.
        ASSERT_EQ(0, compose(s, c.url, c.method, HS_HTTP_11, HS_CACHE_NONE, "", 1));
        EXPECT_EQ(c.pipeline, (view(s).flags & HS_MAY_PIPELINE) != 0) << c.method << c.url;
    }
    // A request line longer than allowed stops before the header lines.
    library->max_request_line = 20;
    // This request line has 24 characters without its line end, over the limit of 20. The line
    // itself is kept and the stream counts as composed, but no header lines follow.
    EXPECT_EQ(HTTP_LINE_TOO_LONG, compose(s, "http://h.test/0123456789"));
    EXPECT_EQ("GET /0123456789 HTTP/1.1\r\n", text_of(view(s).request_text));
    EXPECT_EQ(HS_COMPOSED, view(s).state);
    library->max_request_line = -1;
    // A target or host with a control byte or a space is refused: it could
    // end the request line and start a header line of its own; so is a
    // port that would be cut to 16 bits.
    for (const char *url : {"http://h.test/a b", "http://h.test/a\r\nX-Injected: 1/b",
                            "http://h.test/?q=\x7f" "x", "http://h\ttest/", "http://h.test:83616/"})
        EXPECT_EQ(HTTP_FAILED, compose(s, url)) << url;
    // Header lines are replaced and removed while the block is open.
    ASSERT_EQ(0, compose(s, "http://h.test/", METHOD_GET, HS_HTTP_11, HS_CACHE_NONE,
                         "Referer: old\r\n"));
    // A new value replaces the line that came in with the extra text. A null value of length 0, as
    // for Host below, removes the line.
    EXPECT_EQ(1, HttpStream_SetHeader(s, HEADER_REFERER, "http://new.test/", 16));
    EXPECT_EQ(1, HttpStream_SetHeader(s, HEADER_HOST, nullptr, 0));
    std::string text = text_of(view(s).request_text);
    EXPECT_EQ(std::string::npos, text.find("old"));
    EXPECT_EQ(std::string::npos, text.find("Host:"));
    EXPECT_NE(std::string::npos, text.find("\r\nReferer: http://new.test/\r\n"));
    // Clearing the mask bit does not touch a line already in the text, so the call that follows
    // must still find the old Referer and take it out.
    library->request_header_mask[0] &= ~(1u << HEADER_REFERER);
    EXPECT_EQ(1, HttpStream_SetHeader(s, HEADER_REFERER, "x", 1));  // masked: only removed
    EXPECT_EQ(std::string::npos, text_of(view(s).request_text).find("Referer"));
    EXPECT_EQ(0, HttpStream_SetHeader(s, 54, "x", 1));
    // Bodies: none, too large, and Content-Type by kind under a cleared mask bit.
    EXPECT_EQ(HTTP_NO_BODY, HttpStream_SetPostBody(s, 0));
    HeapHandle small = form(POST_KIND_URLENCODED, {{"k", "v"}});
    // The encoded body "k=v" has 3 bytes, one more than allowed. It is not attached, so
    // body_length stays at -1, the value for no body.
    library->max_request_body = 2;
    EXPECT_EQ(HTTP_BODY_TOO_LARGE, HttpStream_SetPostBody(s, small));
    EXPECT_EQ(-1, view(s).body_length);
    library->max_request_body = -1;
    // Indexes from 32 up have their bits in the second mask word, hence the subtraction.
    library->request_header_mask[1] &= ~(1u << (HEADER_CONTENT_TYPE - 32));
    HeapHandle multi = form(POST_KIND_MULTIPART, {{"k", "v"}});
    for (HeapHandle body : {small, multi}) {
        ASSERT_EQ(0, compose(s, "http://h.test/", METHOD_POST));
        ASSERT_EQ(0, HttpStream_SetPostBody(s, body));
        HttpStream *locked = (HttpStream *)Heap_Lock(s);
        // Called directly to complete the header block without a connection. It works on the
        // locked record, so the block stays locked for the call.
        EXPECT_EQ(HTTP_IN_PROGRESS, hs_finish_headers(locked));
        Heap_Unlock(s);
        text = text_of(view(s).request_text);
        // Under the cleared mask bit the URL-encoded body loses its type line. The multipart body
        // keeps it, because without the boundary named there the receiver could not split the
        // parts.
        EXPECT_EQ(body == multi, text.find("Content-Type:") != std::string::npos) << text;
        EXPECT_NE(std::string::npos, text.find("Content-Length: "));
        EXPECT_EQ(0, HttpStream_SetHeader(s, HEADER_RANGE, "bytes=0-", 8));  // block is closed
    }
    PostBody_Release(small);
    PostBody_Release(multi);
}

TEST_F(HttpStreamTest, OpenAddsTheReferer)
{
    HeapHandle s = stream();
    Atom referer = atom("http://from.test/page");
    // No cache mode is passed to this call, yet the text below contains max-age=0, so opening a
    // stream this way asks for revalidation.
    ASSERT_EQ(0, HttpStream_Open(s, METHOD_GET, atom("http://h.test/"), 0, referer, HS_HTTP_11, 0));
    std::string text = text_of(view(s).request_text);
    EXPECT_NE(std::string::npos, text.find("Cache-Control: max-age=0\r\n"));
    EXPECT_NE(std::string::npos, text.find("Referer: http://from.test/page\r\n"));
    // Never user information or a fragment; nothing from https: to http:.
    struct {
        // sent is the expected value of the Referer line, or null when there must be no such line.
        const char *referer, *url, *sent;
    } cases[] = {
        {"http://u:pw@from.test/p?q=1#f", "http://h.test/", "http://from.test/p?q=1"},
        {"https://from.test/p", "https://h.test/", "https://from.test/p"},
        {"https://from.test/p", "http://h.test/", nullptr},
    };
    for (auto &c : cases) {
        ASSERT_EQ(0, HttpStream_Open(s, METHOD_GET, atom(c.url), 0, atom(c.referer), HS_HTTP_11, 0));
        text = text_of(view(s).request_text);
        if (c.sent)
            EXPECT_NE(std::string::npos, text.find(std::string("Referer: ") + c.sent + "\r\n")) << text;
        else
            EXPECT_EQ(std::string::npos, text.find("Referer")) << text;
    }
    // The flag is on by default, as the cases above rely on it. With it off, the same referer atom
    // leaves no line in the request.
    library->flags &= ~HTTP_SEND_REFERER;
    ASSERT_EQ(0, HttpStream_Open(s, METHOD_GET, atom("http://h.test/"), 0, referer, HS_HTTP_11, 0));
    EXPECT_EQ(std::string::npos, text_of(view(s).request_text).find("Referer"));
}

// ---------------------------------------------------------------- responses

TEST_F(HttpStreamTest, Http10ServerWithCloseDelimitedConnection)
{
    std::string dir = TestHost_TempDir() + "/www";
    ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
    std::string content;
    // The repeating alphabet makes a lost, doubled or misplaced piece of the 3000 bytes show up in
    // the comparison.
    for (int i = 0; i < 3000; i++)
        content += (char)('a' + i % 26);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server starts.
    std::ofstream(dir + "/page.txt") << content;
    ASSERT_TRUE(LoopbackServer_Start(
        &other, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir}));
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, "http://127.0.0.1:" + std::to_string(other.port) + "/page.txt"));
    Reply reply = fetch(s);
    ASSERT_EQ(0, reply.result);
    HttpStream v = view(s);
    EXPECT_EQ(HS_HTTP_10, v.response_version);
    EXPECT_EQ(200, v.status);
    EXPECT_EQ(content, reply.body);
    // At the end expected_length equals the size of the file, and HS_KEEP_ALIVE is clear for this
    // HTTP/1.0 answer.
    EXPECT_EQ((int32_t)content.size(), v.expected_length);
    EXPECT_FALSE(v.flags & HS_KEEP_ALIVE);
    EXPECT_EQ(HS_CLOSED, v.state);
    HttpStream_Close(s);
    // Closing the stream must also close a connection that is not kept alive, instead of leaving
    // it in the pool.
    EXPECT_EQ(0, open_connections());
    // A missing file: the error answer and its body arrive the same way.
    ASSERT_EQ(0, compose(s, "http://127.0.0.1:" + std::to_string(other.port) + "/none.txt"));
    reply = fetch(s);
    EXPECT_EQ(0, reply.result);
    EXPECT_EQ(404, view(s).status);
    EXPECT_NE(std::string::npos, reply.body.find("404"));
    // Composing again and destroying free each response's text.
    Atom again = atom("http://127.0.0.1:" + std::to_string(other.port) + "/page.txt");
    // The URL is interned before this count, so whatever the atom takes up is in both counts. The
    // stream is created after it and destroyed before the second count, outside the fixture's
    // list.
    int64_t handles = HeapHandlesInUse();
    HeapHandle t = HttpStream_Create(library);
    for (int i = 0; i < 2; i++) {
        // The second round composes on a stream that still holds the first response; the final
        // destroy has to free the second.
        ASSERT_EQ(0, Http_BuildRequestHeaders(t, METHOD_GET, again, 0, HS_HTTP_11, HS_CACHE_NONE, 0, 0));
        ASSERT_EQ(0, fetch(t).result);
    }
    HttpStream_Destroy(t);
    EXPECT_EQ(handles, HeapHandlesInUse());
}

// The paths differ in what ends the body. /http09 and /close are read until the server closes, so
// their connections cannot be used again, and expected_length ends as the number of bytes
// received: 23 and 13. The chunked answers announce their own end and keep the connection.
TEST_F(HttpStreamTest, BodiesByTheirDelimiters)
{
    struct Case {
        const char *path;
        int16_t version;
        std::string body;
        int32_t expected_length;  // at the end
        bool keep_alive;
    } cases[] = {
        {"/http09", HS_HTTP_09, "<html>zero-nine</html>\n", 23, false},
        {"/blanklines", HS_HTTP_11, "blank", 5, true},
        {"/close", HS_HTTP_11, "until the end", 13, false},
        {"/lengthjunk", HS_HTTP_11, "junk length body", 16, false},
        {"/chunked?pieces=3", HS_HTTP_11, "hello world", 11, true},
        {"/chunked", HS_HTTP_11, "hello world", 11, true},
        {"/gzip", HS_HTTP_11, std::string(), 0, true},
    };
    std::string fox;
    for (int i = 0; i < 40; i++)
        fox += "The quick brown fox jumps over the lazy dog. ";
    // The index is the position of the /gzip row and has to follow it if rows are added before it.
    // The text is 40 times 45, or 1800, characters and must equal what the server script
    // compresses.
    cases[6].body = fox;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, local(c.path)));
        Reply reply = fetch(s);
        EXPECT_EQ(0, reply.result);
        HttpStream v = view(s);
        EXPECT_EQ(c.version, v.response_version);
        EXPECT_EQ(c.body, reply.body);
        // A length of 0 in the table means that it is not checked, as for /gzip.
        if (c.expected_length) {
            EXPECT_EQ(c.expected_length, v.expected_length);
        }
        EXPECT_EQ(c.keep_alive, (v.flags & HS_KEEP_ALIVE) != 0);
        if (std::string(c.path).find("/chunked") == 0) {
            // Expires arrives in the trailer after the last chunk. It is appended behind the blank
            // line of the header text, and the lookup finds it there like an ordinary header.
            EXPECT_EQ("Thu, 01 Jan 2037 00:00:00 GMT", header(s, HEADER_EXPIRES));
            EXPECT_NE(std::string::npos, text_of(v.response_text).find("\r\n\r\nExpires: "));
            // The mask hides the header from the lookup only. It is set back to all ones below so
            // that the following rows see every header.
            library->response_header_mask[1] &= ~(1u << (HEADER_EXPIRES - 32));
            EXPECT_EQ("(none)", header(s, HEADER_EXPIRES));
            library->response_header_mask[1] = 0xffffffffu;
        }
        if (std::string(c.path) == "/blanklines") {
            EXPECT_EQ("text/plain; charset=utf-8", header(s, HEADER_CONTENT_TYPE));
        }
        destroy(s);
    }
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, local("/badchunk")));
    // A broken chunk fails the whole request instead of passing off the part already read as a
    // complete body.
    EXPECT_EQ(HTTP_FAILED, fetch(s).result);
}

// The server sends one or two interim answers before the real one. They are counted in
// interim_count, while status and body must be those of the final answer.
TEST_F(HttpStreamTest, InterimContinueAnswersAreSkipped)
{
    for (int count : {1, 2}) {
        // The encoded body is "field=" with 6 bytes plus 5000 letters, hence the 5006 in the
        // server's answer.
        HeapHandle body = form(POST_KIND_URLENCODED, {{"field", std::string(5000, 'z')}});
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, local("/continue?count=" + std::to_string(count)), METHOD_POST));
        ASSERT_EQ(0, HttpStream_SetPostBody(s, body));
        PostBody_Release(body);
        Reply reply = fetch(s);
        EXPECT_EQ(0, reply.result);
        EXPECT_EQ("got 5006", reply.body);
        EXPECT_EQ(count, view(s).interim_count);
        EXPECT_EQ(200, view(s).status);
        destroy(s);
    }
}

TEST_F(HttpStreamTest, EarlyAnswerStopsTheUpload)
{
    HeapDebugMoveAll = 0;  // a large body: moving it at every allocation adds nothing here
    // The body has to be larger than the sockets take in at once. A short one would be sent
    // completely before the 401 is noticed, and there would be no upload left to stop.
    HeapHandle body = form(POST_KIND_URLENCODED, {{"upload", std::string(1000000, 'u')}});
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, local("/early401"), METHOD_POST));
    ASSERT_EQ(0, HttpStream_SetPostBody(s, body));
    PostBody_Release(body);
    Reply reply = fetch(s);
    EXPECT_EQ(0, reply.result);
    HttpStream v = view(s);
    EXPECT_EQ(401, v.status);
    EXPECT_EQ("denied", reply.body);
    EXPECT_TRUE(v.flags & HS_BODY_CUT);
    // sent counts header and body bytes together, so a smaller value than their sum means that
    // part of the body never left.
    EXPECT_LT(v.sent, v.request_length + v.body_length);
    // The server was promised more body than it got, so it could not tell where a next request
    // begins; the connection cannot be reused.
    EXPECT_FALSE(v.flags & HS_KEEP_ALIVE);
    HttpStream_Close(s);
    EXPECT_EQ(0, open_connections());
}

TEST_F(HttpStreamTest, ServerClosingMidBodyIsAnError)
{
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, local("/cut")));
    Reply reply = fetch(s);
    EXPECT_EQ(HTTP_READ, reply.result);
    EXPECT_EQ(std::string(100, 'x'), reply.body);
    // The state stays at HS_BODY, which tells a body that was broken off from one that ended
    // normally in HS_CLOSED.
    EXPECT_EQ(HS_BODY, view(s).state);
}

TEST_F(HttpStreamTest, StalledServerTimesOutOnTheEngineClock)
{
    TestHost_SetTickCount(1000);  // the test moves the engine clock itself
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, local("/stall")));
    ASSERT_EQ(0, send(s));
    std::string body;
    char buffer[64];
    int32_t count, left = 0;
    // fetch() does not fit here, because the answer never finishes. This step reports 1 as soon as
    // the 10 bytes that the server does send have arrived.
    int r = drive([&] {
        int q = HttpStream_ReceiveStep(s, buffer, sizeof buffer, &count, &left);
        body.append(buffer, (size_t)count);
        return body.size() == 10 ? 1 : q;
    });
    ASSERT_EQ(1, r);
    EXPECT_EQ(std::string(10, 'y'), body);
    r = HttpStream_ReceiveStep(s, buffer, sizeof buffer, &count, &left);
    EXPECT_EQ(HTTP_WAITING, r);
    // With the engine clock standing still, the full timeout is left after the last byte.
    EXPECT_EQ(HTTP_DEFAULT_TIMEOUT, left);
    TestHost_AdvanceMs(15000);
    EXPECT_EQ(HTTP_WAITING, HttpStream_ReceiveStep(s, buffer, sizeof buffer, &count, &left));
    // 15000 of 20000 ms have passed without data, so 5000 remain.
    EXPECT_EQ(5000, left);
    // Time spent answering the user does not count.
    StreamSlot *slot = &library->pool.slots[view(s).slot];
    // The pause is set by hand. The 60000 ms that follow are three times the whole timeout, yet
    // HttpStream_ResumeTimer takes them out again and 5000 ms are still left.
    slot->paused = 1;
    slot->pause_time = GetTickCount();
    TestHost_AdvanceMs(60000);
    HttpStream_ResumeTimer(s);
    EXPECT_EQ(HTTP_WAITING, HttpStream_ReceiveStep(s, buffer, sizeof buffer, &count, &left));
    EXPECT_EQ(5000, left);
    TestHost_AdvanceMs(5000);
    r = HttpStream_ReceiveStep(s, buffer, sizeof buffer, &count, &left);
    // These last 5000 ms use up the remainder, so the step now reports a timeout instead of
    // waiting.
    EXPECT_EQ(HTTP_RECEIVE_TIMEOUT, r);
    EXPECT_EQ(0, left);
}

// ---------------------------------------------------------------- connections

TEST_F(HttpStreamTest, KeptAliveConnectionsCarryTheNextRequest)
{
    for (int i = 1; i <= 3; i++) {
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, local("/echo")));
        Reply reply = fetch(s);
        EXPECT_EQ(0, reply.result);
        EXPECT_EQ("conn=1 req=" + std::to_string(i), reply.body);
        // Destroying the stream hands its connection back, so the next round finds it idle: conn
        // stays 1 while req counts up to 3.
        destroy(s);
    }
    EXPECT_EQ(1, open_connections());
    // HTTP/1.0 keeps its connection only with a Keep-Alive token; the
    // parameters reach the pool in either order of the two lines.
    for (const char *order : {"tok", "ka"}) {
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, local(std::string("/ten?order=") + order)));
        EXPECT_EQ("ten", fetch(s).body);
        // Looked up before the stream is destroyed, because its slot leads to the connection only
        // while the stream holds it.
        PoolConn *c = library->pool.slots[view(s).slot].conn;
        ASSERT_NE(nullptr, c);
        EXPECT_TRUE(c->flags & CONN_PERSISTENT);
        // These are the values the parser gives for "timeout=5, maxreq=10": 5 seconds less 500 ms,
        // and 10 requests.
        EXPECT_EQ(4500, c->keep_alive);
        EXPECT_EQ(10, c->budget);
        destroy(s);
    }
    // A 204 without a length ends at once; HEAD answers have no body.
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, local("/status?code=204")));
    EXPECT_EQ(0, fetch(s).result);
    EXPECT_EQ(0, view(s).expected_length);
    // The finished stream is composed again without being destroyed. The answer to HEAD ends with
    // its headers, so no body is expected whatever they say.
    ASSERT_EQ(0, compose(s, local("/echo"), METHOD_HEAD));
    EXPECT_EQ(0, fetch(s).result);
    EXPECT_EQ(200, view(s).status);
    EXPECT_EQ(0, view(s).expected_length);
}

TEST_F(HttpStreamTest, LostKeptAliveConnectionRestartsOnlyWhatIsSafe)
{
    HeapHandle first = stream();
    ASSERT_EQ(0, compose(first, local("/drop")));
    EXPECT_EQ("dropping next", fetch(first).body);
    destroy(first);
    // The server reads the next request on that connection and closes: a GET
    // goes again on a new connection.
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, local("/echo")));
    Reply reply = fetch(s);
    EXPECT_EQ(0, reply.result);
    // The answer comes from connection 2 as its first request, and retries shows that one lost
    // attempt lies behind it.
    EXPECT_EQ("conn=2 req=1", reply.body);
    EXPECT_EQ(1, view(s).retries);

    destroy(s);
    // Sets the same trap again for the POST below: the connection kept alive after this answer
    // will be dropped at its next request.
    ASSERT_EQ(0, compose(first = stream(), local("/drop")));
    EXPECT_EQ(0, fetch(first).result);
    destroy(first);
    // A POST whose body went out is never sent again on its own.
    HeapHandle body = form(POST_KIND_URLENCODED, {{"once", "only"}});
    s = stream();
    ASSERT_EQ(0, compose(s, local("/echo"), METHOD_POST));
    ASSERT_EQ(0, HttpStream_SetPostBody(s, body));
    PostBody_Release(body);
    reply = fetch(s);
    EXPECT_EQ(HTTP_READ, reply.result);
    int posts = 0;
    for (const Logged &l : log())
        posts += l.bytes.compare(0, 5, "POST ") == 0;
    EXPECT_EQ(1, posts);
    // The caller may send it again: the body is rewound.
    HttpStream_Restart(s);
    reply = fetch(s);
    EXPECT_EQ(0, reply.result);
    std::vector<Logged> requests = log();
    // The last two logged requests, the lost one and the one sent by the caller's restart, must be
    // equal byte for byte. A body not rewound would be missing from the second.
    EXPECT_EQ(requests[requests.size() - 2].bytes, requests.back().bytes);
    EXPECT_NE(std::string::npos, requests.back().bytes.find("\r\n\r\nonce=only"));
}

// On a new connection an answer without a status line is read as HTTP/0.9, as with /http09. This
// connection has already given a proper answer, so such bytes cannot be a body and the request
// goes out again. That counts in restarts, not in retries.
TEST_F(HttpStreamTest, NoStatusLineOnAConnectionThatHadOneIsGarbage)
{
    HeapHandle first = stream();
    ASSERT_EQ(0, compose(first, local("/garble")));
    EXPECT_EQ("garbling next", fetch(first).body);
    destroy(first);
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, local("/echo")));
    Reply reply = fetch(s);
    EXPECT_EQ(0, reply.result);
    EXPECT_EQ("conn=2 req=1", reply.body);  // sent again on a new connection
    EXPECT_EQ(1, view(s).restarts);
    EXPECT_EQ(HS_HTTP_11, view(s).response_version);
}

TEST_F(HttpStreamTest, PipelinedResponsesEachTakeTheirOwnBytes)
{
    // With the other connections stalled, both requests below have to share the one that is left.
    ASSERT_NO_FATAL_FAILURE(leave_one_kept_alive());
    HeapHandle b = stream(), c = stream();
    ASSERT_EQ(0, compose(b, local("/304chunked?delay=0.3"), METHOD_GET, HS_HTTP_11,
                         HS_CACHE_NONE, "", 1));
    ASSERT_EQ(0, compose(c, local("/echo"), METHOD_GET, HS_HTTP_11, HS_CACHE_NONE, "", 1));
    ASSERT_EQ(0, send(b));
    ASSERT_EQ(0, send(c));  // b's answer is still delayed: c's request goes out behind b's
    // Two slots pointing at the same connection prove that the requests are pipelined and not sent
    // side by side.
    EXPECT_EQ(library->pool.slots[view(b).slot].conn, library->pool.slots[view(c).slot].conn);
    Reply rb = fetch(b);
    EXPECT_EQ(0, rb.result);
    EXPECT_EQ(304, view(b).status);
    // A 304 has no body, whatever its headers say about chunks. Bytes taken here by mistake would
    // be missing from the next answer.
    EXPECT_EQ("", rb.body);
    Reply rc = fetch(c);
    EXPECT_EQ(0, rc.result);
    // Connection 4 has carried the request from leave_one_kept_alive, then b's and then c's, which
    // makes this its third.
    EXPECT_EQ("conn=4 req=3", rc.body);
}

// Pipelined requests waiting behind the one whose turn it is go out with
// it in one write (the host sees one send), and each finishes at its own
// turn with its own answer. Here the second request must wait (the
// answer to the first is still unread) and two more queue behind it. When
// the last goes away after its request went out with the others (before
// its turn came), the connection is not reused: its answer is still to
// come.
TEST_F(HttpStreamTest, QueuedPipelinedRequestsGoOutInOneWrite)
{
    ASSERT_NO_FATAL_FAILURE(leave_one_kept_alive());
    // Steps a pipelined stream until it waits in the transmit state.
    auto queue = [&](HeapHandle h, const std::string &path) {
        EXPECT_EQ(0, compose(h, local(path), METHOD_GET, HS_HTTP_11, HS_CACHE_NONE, "", 1));
        int32_t left;
        int r = HTTP_IN_PROGRESS;
        // Both conditions are needed: a stream can wait in an earlier state, and it can reach the
        // transmit state before its step reports waiting. Ten steps at most keep a failure from
        // looping forever.
        for (int i = 0; i < 10 && (view(h).state != HS_TRANSMIT || r != HTTP_WAITING); i++)
            r = HttpStream_SendStep(h, &left);
        EXPECT_EQ(HTTP_WAITING, r);
        EXPECT_EQ(HS_TRANSMIT, view(h).state);
        EXPECT_EQ(0, view(h).sent);
    };
    // Request 1 on this connection was made by leave_one_kept_alive. The count runs on through
    // both rounds: 2 to 5 in the first, 6 and 7 in the second.
    int request = 2;
    // The round in which the last stream leaves has to come second, because it costs the
    // connection on which the other round depends.
    for (bool last_leaves : {false, true}) {
        SCOPED_TRACE(last_leaves ? "the last goes away" : "all answered");
        HeapHandle b = stream();
        ASSERT_EQ(0, compose(b, local("/echo"), METHOD_GET, HS_HTTP_11, HS_CACHE_NONE, "", 1));
        ASSERT_EQ(0, send(b));
        PoolConn *conn = library->pool.slots[view(b).slot].conn;
        // Waits until b's answer has arrived but leaves it unread. While it is unread, b stays at
        // the head and the requests queued next cannot go out.
        ASSERT_TRUE(NetHost_RunUntil(
            [&] { return conn->table->wait(conn->table->slots, conn->socket, SOCKET_READABLE) == SOCKET_READABLE; },
            5000));
        std::vector<HeapHandle> queued = {stream(), stream(), stream()};
        for (size_t i = 0; i < queued.size(); i++) {
            queue(queued[i], "/echo?" + std::to_string(i));
            EXPECT_EQ(conn, library->pool.slots[view(queued[i]).slot].conn);
        }
        // Reading b's answer to its end passes the turn to queued[0].
        EXPECT_EQ("conn=4 req=" + std::to_string(request++), fetch(b).body);

        // Taken after b is finished, so that only the sends of the queued requests are counted
        // from here.
        int sends = NetHost_CallCount(NETCALL_SEND);
        int32_t left;
        EXPECT_EQ(0, HttpStream_SendStep(queued[0], &left));
        EXPECT_EQ(sends + 1, NetHost_CallCount(NETCALL_SEND));
        for (size_t i = 1; i < queued.size(); i++) {
            // Their bytes went out with the head's write, so sent is already complete although
            // their own state has not moved on.
            EXPECT_EQ(view(queued[i]).request_length, view(queued[i]).sent);
            EXPECT_EQ(HS_TRANSMIT, view(queued[i]).state);
        }
        if (last_leaves) {
            // The rest of the pipeline must reconnect; the head still reads its answer.
            destroy(queued.back());
            EXPECT_FALSE(conn->flags & CONN_PERSISTENT);
            EXPECT_TRUE(library->pool.slots[view(queued[1]).slot].flags & SLOT_RECONNECT);
            // Only the head can still read its answer here. queued[1] is dropped from this list
            // but stays on the fixture's, and TearDown destroys it.
            queued.resize(1);
        }
        for (HeapHandle h : queued) {
            Reply r = fetch(h);
            EXPECT_EQ(0, r.result);
            EXPECT_EQ("conn=4 req=" + std::to_string(request++), r.body);
        }
        // Stepping the other streams through their turns must not write their requests a second
        // time.
        EXPECT_EQ(sends + 1, NetHost_CallCount(NETCALL_SEND));
        EXPECT_EQ(!last_leaves, (conn->flags & CONN_PERSISTENT) != 0);
        if (!last_leaves) {
            // All three were answered, so the server has read them, in order.
            // (When the last goes away, whether the server still reads the
            // abandoned ones before the close is a race: not checked.)
            std::vector<Logged> requests = log();
            ASSERT_GE(requests.size(), 3u);
            // The last three log entries must be /echo?0, /echo?1 and /echo?2, the order in which
            // the streams queued.
            for (size_t i = 0; i < 3; i++)
                EXPECT_EQ(0u, requests[requests.size() - 3 + i].bytes.find("GET /echo?" + std::to_string(i) + " "))
                    << requests[requests.size() - 3 + i].bytes;
        }
        for (HeapHandle h : queued)
            destroy(h);
        destroy(b);
    }
}

TEST_F(HttpStreamTest, EventsFollowTheStates)
{
    // Static, because the lambda captures nothing and could not reach an ordinary local variable.
    // It outlives the test, so it is cleared before use.
    static std::vector<int32_t> seen;
    seen.clear();
    auto record = [](HeapHandle, Atom, int32_t value, void *) { seen.push_back(value); };
    library->stream_events = {record, nullptr};
    HeapHandle s = stream();
    ASSERT_EQ(0, compose(s, local("/echo")));
    EXPECT_EQ(0, fetch(s).result);
    destroy(s);
    // Checked after the destroy, so events raised while the stream goes away are included. Value
    // 14 is HS_FIRST_BYTES, the point where fetch() changes from the send step to the receive
    // step.
    EXPECT_EQ((std::vector<int32_t>{0, 3, 5, 6, 7, 12, 13, 14, 16, 17, 18, 19, 20, 21}), seen);
}

TEST(HttpRestartRules, NothingSentOrDeliveredTwiceAndLostConnectionsBounded)
{
    // The rule needs only the record's counters, so a plain record will do, without library, pool
    // or heap. Here the 200 header bytes are out, there is no body, and nothing has been
    // delivered.
    HttpStream s = {};
    s.body_length = -1;
    s.request_length = 200;
    s.sent = 200;
    s.delivered = -1;
    EXPECT_EQ(1, hs_may_restart(&s, 1));
    s.restarts = HS_MAX_RESTARTS;
    EXPECT_EQ(0, hs_may_restart(&s, 1));
    EXPECT_EQ(1, hs_may_restart(&s, 0));  // reused connections count their own retries
    s.restarts = 0;
    s.body_length = 10;
    EXPECT_EQ(1, hs_may_restart(&s, 1));  // the header block alone went out
    // One byte more than the header block means that the body has begun. From then on a restart is
    // refused for new and reused connections alike, because the server may already have acted on
    // the request.
    s.sent = 201;
    EXPECT_EQ(0, hs_may_restart(&s, 1));
    EXPECT_EQ(0, hs_may_restart(&s, 0));
    s.body_length = -1;
    // Once response bytes have reached the caller, a new attempt would deliver them twice.
    s.delivered = 1;
    EXPECT_EQ(0, hs_may_restart(&s, 0));
}

TEST_F(HttpStreamTest, SeventeenthStreamWaitsForASlot)
{
    std::vector<HeapHandle> held;
    int32_t left;
    for (int i = 0; i < POOL_STREAM_SLOTS; i++) {
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, local("/stall")));
        // One step is enough to claim a slot. How far the stream gets beyond that depends on the
        // connection, so all three results are accepted.
        int r = HttpStream_SendStep(s, &left);
        EXPECT_TRUE(r == 0 || r == HTTP_WAITING || r == HTTP_IN_PROGRESS) << r;
        EXPECT_GE(view(s).slot, 0);
        held.push_back(s);
    }
    HeapHandle last = stream();
    ASSERT_EQ(0, compose(last, local("/echo")));
    // All slots are held, so this stream waits in HS_SLOT without one until the destroys below
    // give slots back.
    EXPECT_EQ(HTTP_WAITING, HttpStream_SendStep(last, &left));
    EXPECT_EQ(HS_SLOT, view(last).state);
    EXPECT_EQ(-3, view(last).slot);
    for (HeapHandle s : held)
        destroy(s);
    // Only the prefix is compared, since the test does not fix which connection the stream ends up
    // with.
    EXPECT_EQ("conn=", fetch(last).body.substr(0, 5));
}

TEST_F(HttpStreamTest, HostNamesGoThroughTheResolverAndTheAddressCache)
{
    // The test needs a machine on which localhost can be resolved.
    ASSERT_TRUE(LocalhostResolves());
    int32_t left;
    // A stream destroyed while its name is being resolved leaves the
    // resolver free for the next one.
    NetHost_HoldResolver(true);
    HeapHandle pending = stream();
    ASSERT_EQ(0, compose(pending, "http://localhost:" + port + "/echo"));
    EXPECT_EQ(HTTP_IN_PROGRESS, HttpStream_SendStep(pending, &left));
    EXPECT_EQ(HS_RESOLVING, view(pending).state);
    // Destroying the stream makes sense only once the resolver really has the request in hand;
    // otherwise the case of a stream going away during a lookup would not be tested.
    ASSERT_TRUE(NetHost_ResolverHeld(5000));
    destroy(pending);
    NetHost_HoldResolver(false);
    EXPECT_TRUE(NetHost_RunUntil([] { return ResolverShared.state == RESOLVER_IDLE; }, 5000));
    // The answer is cached: the second stream to the host asks nobody.
    for (int i = 0; i < 2; i++) {
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, "http://localhost:" + port + "/echo"));
        // Held in the first round only, which makes the resolving state certain to be seen. The
        // second round must get past it in a single step without the resolver.
        NetHost_HoldResolver(i == 0);
        EXPECT_EQ(HTTP_IN_PROGRESS, HttpStream_SendStep(s, &left));
        if (i == 0)
            EXPECT_EQ(HS_RESOLVING, view(s).state);
        else
            EXPECT_GT(view(s).state, HS_SLOT);  // the address came from the cache
        // Released before fetch(), which would otherwise wait for an address that cannot come.
        NetHost_HoldResolver(false);
        EXPECT_EQ(0, fetch(s).result);
        NetAddress cached;
        EXPECT_EQ(HTTP_OK, DnsCache_Lookup(library, view(s).host, &cached));
        // The address is stored in network order, 127 first. memcmp is used because the bytes
        // contain zeros, at which a string comparison would stop.
        EXPECT_EQ(0, memcmp(cached.address, "\x7f\x00\x00\x01", 4));
        destroy(s);
    }
    // Names of numeric labels never reach the resolver, which would read
    // them as the address 127.0.0.1.
    for (const char *host : {"127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1"}) {
        HeapHandle s = stream();
        ASSERT_EQ(0, compose(s, std::string("http://") + host + ":" + port + "/echo"));
        // 2130706433 is 0x7f000001, 0177 is octal for 127, and 127.1 is a short form, so all of
        // these spell the loopback address. They fail by name before any connection is made.
        EXPECT_EQ(HTTP_NAME_REFUSED, fetch(s).result) << host;
        destroy(s);
    }
}

TEST(HttpParsers, StatusLinesAndKeepAliveParameters)
{
    // The text must begin with "HTTP/1." in either letter case, followed by at least one digit and
    // then a space, tab or line end. "HTTP/1.12" passes, while "HTTP/1.1" with nothing behind it
    // does not.
    struct {
        const char *text;
        int expected;
    } lines[] = {
        {"HTTP/1.1 200 OK", 1}, {"http/1.0 404", 1},    {"HTTP/1.12\t200", 1}, {"HTTP/1.1\r\n", 1},
        {"HTTP/1.1", 0},        {"HTTP/1. 200 OK", 0},  {"HTTP/2.0 200", 0},   {"HTTP/1.1x 200", 0},
        {"ICY 200 OK", 0},      {" HTTP/1.1 200", 0},
    };
    for (auto &l : lines)
        EXPECT_EQ(l.expected, Http_IsStatusLine(l.text, (int32_t)strlen(l.text))) << l.text;
    // The timeout is turned into milliseconds less 500, so 5 gives 4500 and 15 gives 14500. Order,
    // letter case and the separator do not matter. A value that is missing, unreadable or under
    // another name, such as "max", comes back as -1.
    struct {
        const char *value;
        int32_t timeout, maxreq;
    } params[] = {
        {"timeout=5, maxreq=10", 4500, 10},
        {"maxreq=10,timeout=5", 4500, 10},
        {"timeout=5, max=10", 4500, -1},
        {"TIMEOUT=15 MAXREQ=1", 14500, 1},
        {"timeout=x", -1, -1},
        {"", -1, -1},
    };
    for (auto &p : params) {
        // Both start at 0, so a -1 afterwards shows that the parser wrote the result itself, even
        // for an empty text.
        int32_t timeout = 0, maxreq = 0;
        Http_ParseKeepAlive(p.value, (int32_t)strlen(p.value), &timeout, &maxreq);
        EXPECT_EQ(p.timeout, timeout) << p.value;
        EXPECT_EQ(p.maxreq, maxreq) << p.value;
    }
}

}  // namespace
