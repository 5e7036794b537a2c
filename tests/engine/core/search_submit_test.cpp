// search_submit_test.cpp: a search engine's request sent from a window to a
// recording server: the GET query and the POST bodies arrive as built; a
// multipart body parses with Python's email parser.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/markup/search_engines.h"
#include "engine/net/post_body.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/hex.h"
#include "support/net_host.h"
#include "support/test_paths.h"

namespace {

// Two servers are in use: the suite's nginx serves the window, and a recorder started for each
// test keeps the request it gets. Send runs the path from definition to query to submission and
// returns what the recorder saw.
class SearchSubmitTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite() { StartServer({{"index.html", "<p>index</p>"}}); }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        ASSERT_TRUE(LoopbackServer_Start(&recorder_server, {NetHost_ServerScript("recording_server.py")}));
        ASSERT_EQ(1, SearchList_Init(&list, &ctx.schemes));
    }
    void TearDown() override
    {
        // Released in the reverse order of SetUp; the list was made with the window context's
        // schemes, so it goes before the context.
        SearchList_Term(&list);
        LoopbackServer_Stop(&recorder_server);
        NginxWindowTest::TearDown();
    }
    // The request the server received whole, once it arrived.
    std::string Received()
    {
        std::string raw;
        // Asks again until a line starting with "raw " appears; its last field is the request in
        // hexadecimal.
        run([&] {
            for (const std::string &line : LoopbackServer_Ask(&recorder_server, "raw"))
                if (line.rfind("raw ", 0) == 0)
                    raw = line.substr(line.rfind(' ') + 1);
            return !raw.empty();
        });
        std::string bytes;
        // Two digits make one byte, so "4745" becomes "GE".
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            bytes += (char)std::stoi(raw.substr(i, 2), nullptr, 16);
        return bytes;
    }
    std::string Send(const std::string &enctype_and_method, const std::string &text)
    {
        std::string port = std::to_string(recorder_server.port);
        // The attributes are pasted into the action tag as they stand. The fixed input with a
        // space in its value shows how each encoding treats a second field.
        std::string src = "<site name=A><action url=http://127.0.0.1:" + port + "/search " + enctype_and_method +
                          "><query name=q charset=UTF-8><input name=k value='v w'></site>";
        EXPECT_EQ((int32_t)src.size(), Search_ParseDefinition(&list, src.data(), (int32_t)src.size()));
        SearchIterator *it = Search_FirstEngine(&list);
        EXPECT_NE(nullptr, it);
        if (!it)
            return "";
        // Runs the iterator to its end. With one site defined it stays on that engine, which is
        // used below.
        while (Search_NextEngine(it)) {
        }
        Atom url = nullptr;
        HeapHandle body = nullptr;
        EXPECT_EQ(0, Search_BuildQuery(&list, it->engine, text.data(), (int32_t)text.size(), CHARSET_UTF8, &url, &body));
        // A POST engine is submitted with 3, any other with 1.
        EXPECT_EQ(0, Search_Submit(&ctx, window, it->method == SEARCH_METHOD_POST ? 3 : 1, url, -1, body));
        Heap_Free(it);
        // The address and body are released before the request is awaited, so the submission must
        // hold what it still needs.
        Atom_AddRef(url, -1);
        if (body)
            PostBody_Release(body);
        return Received();
    }
    static std::string BodyOf(const std::string &request)
    {
        size_t at = request.find("\r\n\r\n");
        // The body starts after the first blank line; a request without one gives an empty string.
        return at == std::string::npos ? "" : request.substr(at + 4);
    }

    LoopbackServer recorder_server;
    SearchEngineList list;
};

TEST_F(SearchSubmitTest, GetQueryArrives)
{
    std::string request = Send("method=GET", "a b\r\nc");
    // Position 0 ties the match to the request line. Spaces become +, and the line break becomes
    // %0D%0A.
    EXPECT_EQ(0u, request.find("GET /search?q=a+b%0D%0Ac&k=v+w HTTP/1.1\r\n")) << request;
}

TEST_F(SearchSubmitTest, UrlEncodedAndTextBodiesArrive)
{
    std::string request = Send("method=POST", "a b&c");
    EXPECT_EQ(0u, request.find("POST /search HTTP/1.1\r\n")) << request;
    // The & in the typed text must arrive as %26, or it would start a new field.
    EXPECT_EQ("q=a+b%26c&k=v+w", BodyOf(request));
}

TEST_F(SearchSubmitTest, PlainTextBodyArrives)
{
    std::string request = Send("method=POST enctype=Text", "a b");
    // This form leaves spaces as they are and ends each field with a line break, the last one too.
    EXPECT_EQ("q=a b\r\nk=v w\r\n", BodyOf(request));
}

TEST_F(SearchSubmitTest, MultipartBodyParsesWithEmail)
{
    // Two three-byte UTF-8 characters, a space and a line break: all must arrive unchanged, so the
    // parts are compared in hexadecimal.
    std::string text = "\xe6\xa4\x9c\xe7\xb4\xa2 a\r\nb";
    std::string request = Send("method=POST enctype=Multipart", text);
    std::string path = TestHost_TempDir() + "/multipart_request.bin";
    std::ofstream(path, std::ios::binary) << request;
    std::vector<std::string> parts =
        CommandLines("/usr/bin/python3 " + TestPaths_Source() + "/tests/data/search/multipart.py " + path);
    ASSERT_EQ(2u, parts.size()) << request;
    EXPECT_EQ("q=" + HexOf(text), parts[0]);
    EXPECT_EQ("k=" + HexOf(std::string("v w")), parts[1]);
}

TEST_F(SearchSubmitTest, RefusedWithoutActionOrScheme)
{
    std::string src = "<site name=A><action url=http://s.test/><query name=q></site><site name=B><input name=k></site>";
    ASSERT_EQ((int32_t)src.size(), Search_ParseDefinition(&list, src.data(), (int32_t)src.size()));
    SearchIterator *it = Search_FirstEngine(&list);
    ASSERT_NE(nullptr, it);
    // One step leads to site B, which has an input but no action, so there is no address to build.
    ASSERT_EQ(1, Search_NextEngine(it));
    Atom url = nullptr;
    HeapHandle body = nullptr;
    EXPECT_EQ(-1, Search_BuildQuery(&list, it->engine, "x", 1, CHARSET_UTF8, &url, &body));
    Heap_Free(it);
    // 18 is the length of the text. Its scheme is not known, so Submit must refuse it.
    Atom other = Atom_Intern("nosuchscheme:thing", 18, 0);
    EXPECT_EQ(-1, Search_Submit(&ctx, window, 1, other, -1, nullptr));
    Atom_AddRef(other, -1);
}

}  // namespace
