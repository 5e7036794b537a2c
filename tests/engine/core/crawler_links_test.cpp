// crawler_links_test.cpp: the crawl job's site flags applied to links of a
// small site: subdirectory, upper directory, unrelated directory, another
// host name for the same server, another scheme.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/crawler_links.h"
#include "engine/net/url.h"
#include "support/test_host.h"

namespace {

// Checks two link decisions of the crawler on interned URLs alone, with no server and no running
// crawl. The fixture gives each test a fresh id tree and a scheme registry built on it.
// Crawler_LinkFilter gets that registry, the flags, the start page, the page holding the link and
// the link itself; Crawler_IsCrawlable needs only link and page. Atoms made through A() carry a
// reference that the test must drop before the fixture frees the tree and the base fixture tears
// down.
class CrawlerLinksTest : public EngineTest {
protected:
    IdTree tree;
    SchemeRegistry registry;
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, IdTree_Init(&tree));
        // The initializer is positional, so its order must follow the fields of SchemeRegistry.
        // The tree has to be initialised first, because a node is taken from it here.
        registry = SchemeRegistry{&tree, IdTree_NewNode(&tree, 20), 7, 0, 80, 443, -2};
    }
    void TearDown() override
    {
        // The handles go before the table that lists them, and both before the base teardown.
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        EngineTest::TearDown();
    }
    Atom A(const std::string &s) { return Atom_Intern(s.data(), (int32_t)s.size(), 0); }
};

TEST_F(CrawlerLinksTest, SiteFlags)
{
    const std::string start = "http://127.0.0.1:8080/site/index.html";
    const std::string page = "http://127.0.0.1:8080/site/a/page.html";
    // Directories are judged against the page in /site/a/, not the start page in /site/. So
    // /site/up.html is an upper directory although the start page lies in it, and
    // /site/a/other.html is the same directory, refused by 0x40 and kept by 0x20.
    struct Row {
        const char *what;
        const char *link;
        uint32_t flags;
        int allowed;
    } rows[] = {
        {"subdirectory, no flags", "http://127.0.0.1:8080/site/a/sub/x.html", 0, 1},
        {"subdirectory refused by 0x20", "http://127.0.0.1:8080/site/a/sub/x.html", 0x20, 0},
        {"subdirectory accepted by 0x40 alone", "http://127.0.0.1:8080/site/a/sub/x.html", 0x40, 1},
        {"same directory refused by 0x40", "http://127.0.0.1:8080/site/a/other.html", 0x40, 0},
        {"same directory kept by 0x20", "http://127.0.0.1:8080/site/a/other.html", 0x20, 1},
        {"upper directory refused by 0x40", "http://127.0.0.1:8080/site/up.html", 0x40, 0},
        {"upper directory kept by 0x20", "http://127.0.0.1:8080/site/up.html", 0x20, 1},
        {"unrelated directory refused by 0x20", "http://127.0.0.1:8080/other/x.html", 0x20, 0},
        {"unrelated directory kept by 0x40", "http://127.0.0.1:8080/other/x.html", 0x40, 1},
        {"other host name refused by 0x10", "http://localhost:8080/site/a/x.html", 0x10, 0},
        {"other host name kept without 0x10", "http://localhost:8080/site/a/x.html", 0x60, 1},
        {"other scheme refused by 0x10", "https://127.0.0.1:8080/site/a/x.html", 0x10, 0},
        {"same host other port counts as the host", "http://127.0.0.1:9090/site/a/x.html", 0x10, 1},
        {"not http", "ftp://127.0.0.1/site/a/x.html", 0, 0},
        {"mailto", "mailto:someone@example.test", 0, 0},
    };
    Atom s = A(start), p = A(page);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Atom l = A(r.link);
        EXPECT_EQ(r.allowed ? CRAWL_LINK_ALLOWED : CRAWL_LINK_REFUSED,
                  Crawler_LinkFilter(&registry, r.flags, s, p, l));
        Atom_AddRef(l, -1);
    }
    Atom_AddRef(s, -1);
    Atom_AddRef(p, -1);
}

TEST_F(CrawlerLinksTest, Crawlable)
{
    Atom page = A("http://h.test/a.html");
    // The scheme is compared without regard to case and must end at a colon: "Http:relative"
    // passes without slashes, while "httpx:" and a bare "http" fail.
    struct Row {
        const char *link;
        int crawlable;
    } rows[] = {
        {"http://h.test/b.html", 1}, {"HTTPS://h.test/b.html", 1}, {"Http:relative", 1},
        {"ftp://h.test/", 0}, {"javascript:go()", 0}, {"httpx://h.test/", 0}, {"http", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.link);
        Atom l = A(r.link);
        EXPECT_EQ(r.crawlable, Crawler_IsCrawlable(l, page));
        Atom_AddRef(l, -1);
    }
    EXPECT_EQ(0, Crawler_IsCrawlable(page, page));   // the page itself
    EXPECT_EQ(0, Crawler_IsCrawlable(nullptr, page));
    Atom_AddRef(page, -1);
}

}  // namespace
