// The engine's HTML builder end to end: pages from nginx loaded into a
// hidden window's frame are the trees qvparse prints for the same files,
// and a background fetch collects the page's distinct link addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/background_window.h"
#include "engine/core/content_registry.h"
#include "engine/markup/page_document.h"
#include "engine/net/media_type.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/markup_trees.h"
#include "support/net_host.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char kLinks[] = "<html><body><a href=\"b.html#top\">b</a><a href=\"b.html\">b</a><a name=x>no href</a>"
                      "<map><area href=\"/c.html\"></map><p><a href='http://other.test/d#e'>d</a>"
                      "<a href=\"b.html#other\">b</a></body></html>";

class HtmlNginxTest : public NginxEngineTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"page.html", read_file(std::string(QV_TESTDATA_DIR) + "/markup/page.html")},
                     {"tree.html", read_file(std::string(QV_TESTDATA_DIR) + "/html_builder/sjis.html")},
                     {"links.html", kLinks}});
    }
    void SetUp() override
    {
        NginxEngineTest::SetUp();
        ASSERT_NE(nullptr, ctx.registries.builders.html) << "the engine's start makes the HTML builder";
        ContentHandlerRegistry *registry = &ctx.registries.content;
        int32_t handler = ContentRegistry_NewDisplayHandler(registry, ctx.registries.builders.html, nullptr);
        int32_t html = MediaTypes_Lookup(&ctx.media_types, "text/html", 9, MEDIA_BY_NAME);
        ASSERT_TRUE(handler && ContentRegistry_Register(registry, html, handler, nullptr));
    }
    int run(BackgroundFetch *fetch)
    {
        int status = -2;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (status == -2 && std::chrono::steady_clock::now() < end) {
            status = BackgroundWindow_Step(fetch, 0, 0);
            if (status == -2 && fetch->last_delay > 0)
                NetHost_WaitNotify(fetch->last_delay < 20 ? fetch->last_delay : 20);
        }
        return status;
    }
    // Loads the path in a hidden window: the document's tree in UTF-8.
    std::string load(const char *path, BackgroundFetch *fetch)
    {
        const std::string url = Nginx_Url(&server, path);
        if (BackgroundWindow_Load(&ctx, fetch->window, 0, url.data(), (int32_t)url.size(), 0, nullptr) != 0 ||
            run(fetch) != 0)
            return "(not loaded)";
        PageDocument *pd = fetch->window->top_frame ? fetch->window->top_frame->documents.current : nullptr;
        if (!pd)
            return "(no document)";
        std::string tree = TreePrinter_PrintDocument(&pd->tree, &pd->session.decoder);
        if (pd->tree.charset < 0 || pd->tree.charset == CHARSET_UTF8)
            return tree;
        CharsetRange range = {tree.data(), (int32_t)tree.size()};
        std::string out(tree.size() * 4 + 4, '\0');
        int32_t n = Charset_Convert(&out[0], &range, CHARSET_UTF8, pd->tree.charset);
        out.resize(n > 0 ? (size_t)n : 0);
        return out;
    }
};

TEST_F(HtmlNginxTest, FrameTreeIsTheTreeQvparsePrints)
{
    struct Case {
        const char *path, *file;
    } cases[] = {{"/page.html", "markup/page.html"}, {"/tree.html", "html_builder/sjis.html"}};
    for (const Case &c : cases) {
        BackgroundFetch fetch;
        ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
        std::string tree = load(c.path, &fetch);
        std::string expected = CommandOutput(std::string(QV_TOOLS_DIR) + "/qvparse " + QV_TESTDATA_DIR + "/" + c.file);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(expected, tree) << c.path;
        BackgroundWindow_Destroy(&ctx, fetch.window);
        BackgroundFetch_Free(&fetch);
    }
}

TEST_F(HtmlNginxTest, BackgroundFetchCollectsDistinctLinks)
{
    BackgroundFetch fetch;
    ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
    EXPECT_NE("(not loaded)", load("/links.html", &fetch));
    std::vector<std::string> links;
    for (int32_t id = fetch.links.head; id;) {
        Atom url = nullptr;
        ListPool_GetData(&fetch.links, id, &url);
        links.emplace_back(Atom_Text(url), (size_t)Atom_Length(url));
        id = ListPool_Next(&fetch.links, id);
        if (id == fetch.links.head)
            break;
    }
    EXPECT_EQ((std::vector<std::string>{Nginx_Url(&server, "/b.html"), Nginx_Url(&server, "/c.html"),
                                        "http://other.test/d"}),
              links);
    BackgroundWindow_Destroy(&ctx, fetch.window);
    BackgroundFetch_Free(&fetch);
}

}  // namespace
