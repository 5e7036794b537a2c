// location_pages_test.cpp: window.location end to end through qvjs --page
// on pages nginx serves. The eight URL parts a page reads are checked
// against Python's urllib.parse splitting the same address; assignments to
// location, to document.location and to a part navigate where they should
// (a new fragment without loading the page again), and an empty text
// navigates nowhere.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/nginx.h"
#include "support/scratch_folder.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// Prints the parts of the top page's location, tab-separated.
const char kPrintParts[] =
    "print([location.href, location.protocol, location.host, location.hostname, location.port,"
    " location.pathname, location.search, location.hash].join('\\t'));\n";

// The same eight parts as Python splits the address.
const char kPythonParts[] =
    "import sys, urllib.parse\n"
    "for url in sys.argv[1:]:\n"
    "    u = urllib.parse.urlsplit(url)\n"
    "    print('\\t'.join([url, u.scheme + ':', u.netloc, u.hostname or '', str(u.port or ''), u.path,\n"
    "                     '?' + u.query if u.query else '', '#' + u.fragment if u.fragment else '']))\n";

// A page that does one assignment, named by its query ("go=NAME"), and
// prints a line each time it runs.
const char kNavigatePage[] =
    "<!DOCTYPE html><html><head><title>nav</title></head><body><p id=p>nav</p><script>\n"
    "print('ran', location.pathname + location.search);\n"
    "var go = /go=([a-z-]+)/.exec(location.search);\n"
    "var doc = $id('p').ownerDocument;\n"
    "var ops = {\n"
    "  'hash': function () { location.hash = 'two'; },\n"
    "  'hash-mark': function () { location.hash = '#three'; },\n"
    "  'href': function () { location.href = 'target.html'; },\n"
    "  'window': function () { window.location = '../other/target.html'; },\n"
    "  'bare': function () { location = 'target.html?b=1'; },\n"
    "  'document': function () { doc.location = 'target.html?d=1'; },\n"
    "  'empty': function () { window.location = ''; },\n"
    "  'empty-document': function () { doc.location = ''; },\n"
    "  'search': function () { location.search = 'x=9'; },\n"
    "  'pathname': function () { location.pathname = '/other/target.html'; },\n"
    "  'object': function () { location.href = { toString: function () { return 'target.html?o=1'; } }; },\n"
    "  'same': function () { print('same', location === window.location, location === doc.location); }\n"
    "};\n"
    "if (go) ops[go[1]]();\n"
    "</script></body></html>\n";
const char kTargetPage[] =
    "<!DOCTYPE html><html><body><script>print('ran', location.pathname + location.search);</script>"
    "</body></html>\n";

class LocationPagesTest : public ::testing::Test {
protected:
    static NginxServer server, other;   // two ports: two origins

    static void SetUpTestSuite()
    {
        if (!Nginx_Available() || !Nginx_Start(&server))
            return;
        if (!Nginx_Start(&other)) {
            Nginx_Stop(&server);
            return;
        }
        const char child[] = "<!DOCTYPE html><html><body><p id=kid>child</p>"
                             "<script>print('ran', location.pathname);</script></body></html>\n";
        for (NginxServer *s : {&server, &other}) {
            Nginx_WriteFile(s, "dir/child.html", child);
            Nginx_WriteFile(s, "dir/target.html", kTargetPage);
        }
        Nginx_WriteFile(&server, "sub/target.html", kTargetPage);
        Nginx_WriteFile(&server, "sub/frames.html",
                        "<!DOCTYPE html><html><body onload=\"if (/go/.test(location.search)) go()\">"
                        "<iframe src=\"/dir/child.html\"></iframe><iframe src=\"" +
                            Nginx_Url(&other, "/dir/child.html") +
                            "\"></iframe><script>function go() { $frame(0).location.href = 'target.html';"
                            " $frame(1).location.href = 'target.html'; }</script></body></html>\n");
        Nginx_WriteFile(&server, "dir/page.html", "<!DOCTYPE html><html><body><p>page</p></body></html>\n");
        Nginx_WriteFile(&server, "dir/nav.html", kNavigatePage);
        Nginx_WriteFile(&server, "dir/target.html", kTargetPage);
        Nginx_WriteFile(&server, "other/target.html", kTargetPage);
    }
    static void TearDownTestSuite()
    {
        if (other.pid > 0)
            Nginx_Stop(&other);
        if (server.pid > 0)
            Nginx_Stop(&server);
    }
    void SetUp() override
    {
        if (server.pid <= 0)
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_FALSE(scratch.path.empty());
    }
    // qvjs --page url, then the script file in the top page's realm.
    std::vector<std::string> Page(const std::string &url, const std::string &script)
    {
        int status = -1;
        std::vector<std::string> lines =
            CommandLines(ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 --page " + ShellQuote(url) + " " +
                             ShellQuote(scratch.Write("run.js", script)),
                         &status);
        EXPECT_EQ(0, status) << url;
        return lines;
    }
    ScratchFolder scratch{"qv-location"};
};
NginxServer LocationPagesTest::server, LocationPagesTest::other;

TEST_F(LocationPagesTest, PartsSplitAsPythonSplitsThem)
{
    // A query or fragment that is only its mark reads as the mark: the URL
    // parts keep the component as the parser splits it, where Python (and
    // the URL standard) read an empty one. Those cases name the field.
    enum Field { NONE = 0, SEARCH = 6, HASH = 7 };
    struct Case {
        const char *suffix;
        Field lone_mark;
    } cases[] = {
        {"/dir/page.html", NONE},
        {"/dir/page.html?a=1&b=2", NONE},
        {"/dir/page.html#frag", NONE},
        {"/dir/page.html?q=x%20y#f%20g", NONE},
        {"/dir/page.html?a=b?c#d", NONE},
        {"/dir/page.html?", SEARCH},
        {"/dir/page.html#", HASH},
        {"/dir/page.html?x=1#", HASH},
        {"/dir/", NONE},
    };
    std::vector<std::string> urls;
    std::string python = ShellQuote("python3") + " " + ShellQuote(scratch.Write("parts.py", kPythonParts));
    for (const Case &c : cases) {
        urls.push_back(Nginx_Url(&server, c.suffix));
        python += " " + ShellQuote(urls.back());
    }
    std::vector<std::string> expected = CommandLines(python);
    ASSERT_EQ(urls.size(), expected.size());
    for (size_t i = 0; i < urls.size(); i++) {
        SCOPED_TRACE(urls[i]);
        std::string want = expected[i];
        if (cases[i].lone_mark != NONE) {
            // The field's place: after lone_mark tabs.
            size_t at = 0;
            for (int t = 0; t < cases[i].lone_mark; t++)
                at = want.find('\t', at) + 1;
            ASSERT_TRUE(at < want.size() ? want[at] == '\t' : at == want.size());
            want.insert(at, cases[i].lone_mark == SEARCH ? "?" : "#");
        }
        std::vector<std::string> lines = Page(urls[i], kPrintParts);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(want, lines[0]);
    }
}

TEST_F(LocationPagesTest, AssignmentsNavigate)
{
    struct Case {
        const char *go;
        std::vector<std::string> ran;   // the "ran" lines, in order
        const char *final_suffix;       // where the top frame ends up
    } cases[] = {
        // A new fragment: the same document, not loaded again.
        {"hash", {"/dir/nav.html?go=hash"}, "/dir/nav.html?go=hash#two"},
        {"hash-mark", {"/dir/nav.html?go=hash-mark"}, "/dir/nav.html?go=hash-mark#three"},
        {"href", {"/dir/nav.html?go=href", "/dir/target.html"}, "/dir/target.html"},
        {"window", {"/dir/nav.html?go=window", "/other/target.html"}, "/other/target.html"},
        {"bare", {"/dir/nav.html?go=bare", "/dir/target.html?b=1"}, "/dir/target.html?b=1"},
        {"document", {"/dir/nav.html?go=document", "/dir/target.html?d=1"}, "/dir/target.html?d=1"},
        {"empty", {"/dir/nav.html?go=empty"}, "/dir/nav.html?go=empty"},
        {"empty-document", {"/dir/nav.html?go=empty-document"}, "/dir/nav.html?go=empty-document"},
        {"search", {"/dir/nav.html?go=search", "/dir/nav.html?x=9"}, "/dir/nav.html?x=9"},
        {"pathname", {"/dir/nav.html?go=pathname", "/other/target.html?go=pathname"},
         "/other/target.html?go=pathname"},
        {"object", {"/dir/nav.html?go=object", "/dir/target.html?o=1"}, "/dir/target.html?o=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.go);
        std::vector<std::string> lines =
            Page(Nginx_Url(&server, std::string("/dir/nav.html?go=") + c.go), "print('final', location.href);\n");
        std::vector<std::string> expected;
        for (const std::string &r : c.ran)
            expected.push_back("ran " + r);
        expected.push_back("final " + Nginx_Url(&server, c.final_suffix));
        EXPECT_EQ(expected, lines);
    }
}

// window.location and document.location are one object, made once; its
// text is href's, fragment included.
TEST_F(LocationPagesTest, OneLocationPerWindow)
{
    std::vector<std::string> lines =
        Page(Nginx_Url(&server, "/dir/nav.html?go=same#f%20g"),
             "print(location === location, String(location) === location.href, location.valueOf() + '',"
             " typeof location.assign);\n");
    std::vector<std::string> expected = {"ran /dir/nav.html?go=same", "same true true",
                                         "true true " + Nginx_Url(&server, "/dir/nav.html?go=same#f%20g") +
                                             " function"};
    EXPECT_EQ(expected, lines);
}

// Frames of the page's own origin and of another.
TEST_F(LocationPagesTest, FramesOfTwoOrigins)
{
    const char reads[] =
        "print('same', typeof $frame(0).kid, $frame(0).location.pathname);\n"
        "print('other', typeof $frame(1).kid);\n"
        "try { print($frame(1).location.href); } catch (e) { print('read', e.message); }\n"
        "try { print($frame(1).location.hash); } catch (e) { print('read', e.message); }\n";
    std::vector<std::string> expected = {
        "ran /dir/child.html", "ran /dir/child.html", "same object /dir/child.html", "other undefined",
        "read operation is inhibited", "read operation is inhibited",
    };
    EXPECT_EQ(expected, Page(Nginx_Url(&server, "/sub/frames.html"), reads));
    // Assigned from the top page: both frames load the top page's
    // neighbour, the second one crossing back to the page's origin.
    std::vector<std::string> lines = Page(Nginx_Url(&server, "/sub/frames.html?go"),
                                          "print($frame(0).location.href); print($frame(1).location.href);\n");
    expected = {
        "ran /dir/child.html", "ran /dir/child.html", "ran /sub/target.html", "ran /sub/target.html",
        Nginx_Url(&server, "/sub/target.html"), Nginx_Url(&server, "/sub/target.html"),
    };
    EXPECT_EQ(expected, lines);
}

}  // namespace
