// simplified_builder_test.cpp: the HTML builder of the simplified display modes.
//
// Pages built by the simplified builder print in html5lib's tree form
// (support/markup_trees.h); the cases are the modes' rules: image texts,
// tables as lines, image inputs as submit buttons.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/markup/html_wrapper.h"
#include "engine/markup/simplified_builder.h"
#include "support/document_checks.h"
#include "support/html_page_view.h"
#include "support/markup_trees.h"
#include "support/test_host.h"

namespace {

// One builder serves a whole test and is switched by its mode field, so repeated parses also show
// that nothing is carried over from one page to the next.
class SimplifiedTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        DocumentChecks_Begin();
        // The order matters: the pages start on the context, and the builder is given the decoder
        // and budget that belong to the pages.
        ASSERT_EQ(1, EngineContext_Init(&ctx));
        pages.Start(&ctx);
        ASSERT_EQ(1, SimplifiedBuilder_Init(&builder, &ctx, &pages.decoder, &pages.budget));
        // Puts the builder under test into the page type, so that the pages parsed below are built
        // by it.
        pages.type.builder = &builder.html.base;
    }
    void TearDown() override
    {
        DocumentChecks_End();
        pages.Stop();
        EngineContext_Term(&ctx);
        MovingHeapTest::TearDown();
    }
    // The body's part of the tree (the lines after "|   <body>").
    std::string body_of(const std::string &html, int32_t mode, std::vector<size_t> cuts = {})
    {
        // The mode is set before the parse, as it governs how the page is built. The cuts are the
        // offsets at which the input is split; without them the page goes in whole.
        builder.mode = mode;
        PageDocument *pd = pages.Parse(html, cuts);
        if (!pd)
            return "(no document)";
        std::string tree = HtmlPages_Dump(pd);
        size_t at = tree.find("|   <body>\n");
        // The 11 is the length of the searched line with its line feed. If there is no such line,
        // the whole tree is returned, so a failure shows what was built.
        return at == std::string::npos ? tree : tree.substr(at + 11);
    }
    EngineContext ctx;
    HtmlPages pages;
    SimplifiedBuilder builder;
};

struct Case {
    const char *name;
    int32_t mode;
    const char *html;
    const char *body;
};

TEST_F(SimplifiedTest, Cases)
{
    // The expected texts spell out the label rules. An alt of 30 characters is cut to its first 26
    // plus three dots, with a space on either side. From /images/banner.gif?x=1 the folder, the
    // extension and the query are dropped, which leaves banner.
    const std::vector<Case> cases = {
        {"an alt text between spaces", 1, "<p>A<img src=logo.gif alt='Company logo'>B",
         "|     <p>\n|       \"A Company logo B\"\n"},
        {"a linked image without alt: its file name in brackets", 1,
         "<a href=/x><img src='/images/banner.gif?x=1'></a>",
         "|     <a>\n|       href=\"/x\"\n|       \"[banner]\"\n"},
        {"an image neither linked nor with alt: a space", 2, "<p>A<img src=a.gif>B", "|     <p>\n|       \"A B\"\n"},
        {"an alt text longer than 26 characters is cut", 1,
         "<img alt='abcdefghijklmnopqrstuvwxyz0123'>", "|     \" abcdefghijklmnopqrstuvwxyz... \"\n"},
        {"a long file name is cut", 1, "<a href=/><img src='abcdefghijklmnopqrstuvwxyz0123.png'></a>",
         "|     <a>\n|       href=\"/\"\n|       \"[abcdefghijklmnopqrstuvwxyz...]\"\n"},
        {"mode 3 keeps images", 3, "<img src=a.gif alt=A>", "|     <img>\n|       alt=\"A\"\n|       src=\"a.gif\"\n"},
        {"a table becomes divs of spans, one div a row", 1,
         "<table><tr><td>a</td><th>b</th></tr><tr><td>c</td></tr></table>",
         // Content that is no table part stands in the table's stray-content holder.
         "|     <table>\n|       <_x_caption>\n"
         "|         <div>\n|           <span>\n|             \"a\"\n|           <span>\n|             \"b\"\n"
         "|         <div>\n|           <span>\n|             \"c\"\n"},
        {"an image input becomes a submit button labelled by its alt", 1,
         "<form><input type=image src=go.gif alt=Search name=q></form>",
         "|     <form>\n|       <input>\n|         name=\"q\"\n|         src=\"go.gif\"\n|         type=\"submit\"\n"
         "|         value=\"Search\"\n|       <_end-form>\n"},
        {"an image input with a value shows the alt", 2, "<input type=IMAGE value=x alt=Go>",
         "|     <input>\n|       alt=\"Go\"\n|       type=\"submit\"\n|       value=\"Go\"\n"},
        {"mode 3 keeps image inputs", 3, "<input type=image alt=Go>",
         "|     <input>\n|       alt=\"Go\"\n|       type=\"image\"\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.body, body_of(k.html, k.mode));
        // The same fed a byte at a time.
        std::vector<size_t> cuts;
        // Cuts at 1 up to the length less one leave pieces of a single byte, so tags, names and
        // values are split at every possible place.
        for (size_t i = 1; i < std::string(k.html).size(); i++)
            cuts.push_back(i);
        EXPECT_EQ(k.body, body_of(k.html, k.mode, cuts));
    }
}

TEST_F(SimplifiedTest, AnotherModeIsRefused)
{
    // Mode 7 is not one of the builder's modes, so the parse must give no document at all.
    builder.mode = 7;
    EXPECT_EQ(nullptr, pages.Parse("text<b>bold</b>", {}));
}

// ---- The pre-scan of mode 2

std::vector<std::string> g_requests;

// A plain function has no access to the fixture, so the requests go to a global list that the
// tests clear themselves. The kind is used as an index and must be 0 to 2. Scripts are answered
// with -8, and the images expected after them show that the scan goes on.
int32_t record_request(void *, PageView *, Atom url, int32_t kind)
{
    static const char *const kinds[] = {"image", "sheet", "script"};
    Heap_Lock(url);
    g_requests.push_back(std::string(kinds[kind]) + " " + std::string(Atom_Text(url), (size_t)Atom_Length(url)));
    Heap_Unlock(url);
    return kind == PRESCAN_REQUEST_SCRIPT ? -8 : 0;   // a refusal is no error
}

// Beside the wanted resources the page holds ones that must not be asked for: an alternate sheet,
// a print sheet, a sheet of type text/plain, a VBScript, the image in noscript and the fallback
// image inside the object.
const char kPage[] =
    "<html><head><base href='http://b.test/dir/'><link rel=stylesheet href=s.css>"
    "<link rel='alternate stylesheet' href=alt.css><link rel=stylesheet media=print href=p.css>"
    "<link rel=stylesheet type=text/plain href=t.css><script src=j.js></script>"
    "<script type=text/vbscript src=vb.vbs></script><style>img { }</style></head>"
    "<body><img src=i.png><input type=image src=in.png alt=Go><noscript><img src=ns.png></noscript>"
    "<object type=image/png data=o.png><img src=fallback.png></object><p>text <img src='a b.png'></body></html>";

TEST_F(SimplifiedTest, ThePrescanAsksForImagesSheetsAndScriptsAhead)
{
    builder.request = record_request;
    // Clears the bit that turns scripts off; with it set, this page could not show script
    // requests.
    pages.view.page.page_options[1] &= ~PAGE_OPT2_SCRIPTS_OFF;
    // The order is that of the page. Relative addresses are resolved against the base element, not
    // the page's own address, and the space in "a b.png" is written as %20.
    const std::vector<std::string> all = {
        "sheet http://b.test/dir/s.css", "script http://b.test/dir/j.js", "image http://b.test/dir/i.png",
        "image http://b.test/dir/in.png", "image http://b.test/dir/o.png", "image http://b.test/dir/a%20b.png"};
    g_requests.clear();
    std::string built = body_of(kPage, SIMPLIFIED_PRESCAN);
    EXPECT_EQ(all, g_requests);
    // The build is the one mode 1 makes, and fed a byte at a time the same requests come.
    g_requests.clear();
    // The callback is still set here, so the empty list shows that mode 1 does not scan ahead, and
    // not that nobody was listening.
    EXPECT_EQ(built, body_of(kPage, SIMPLIFIED_IMAGE_TEXTS));
    EXPECT_TRUE(g_requests.empty());
    std::vector<size_t> cuts;
    // The size of kPage counts its closing NUL, hence the one less; the last cut then falls just
    // before the final character.
    for (size_t i = 1; i < sizeof kPage - 1; i++)
        cuts.push_back(i);
    EXPECT_EQ(built, body_of(kPage, SIMPLIFIED_PRESCAN, cuts));
    EXPECT_EQ(all, g_requests);

    // With images off only the sheets and scripts are asked for.
    g_requests.clear();
    // Turning images off also drops the image input and the object of type image/png, not just the
    // img elements.
    pages.view.page.page_options[1] |= PAGE_OPT2_IMAGES_OFF;
    body_of(kPage, SIMPLIFIED_PRESCAN);
    EXPECT_EQ((std::vector<std::string>{"sheet http://b.test/dir/s.css", "script http://b.test/dir/j.js"}), g_requests);
}

TEST_F(SimplifiedTest, AFramesetStopsThePrescan)
{
    builder.request = record_request;
    g_requests.clear();
    body_of("<html><head><link rel=stylesheet href=a.css></head><frameset><frame src=f.html></frameset>"
            "<img src=after.png>",
            SIMPLIFIED_PRESCAN);
    EXPECT_EQ((std::vector<std::string>{"sheet http://a.test/a.css"}), g_requests);
    // After visible content a frameset does not stop it.
    g_requests.clear();
    // The paragraph comes first this time, so the frameset no longer counts and the scan reaches
    // the image behind it.
    body_of("<p>text</p><frameset></frameset><img src=after.png>", SIMPLIFIED_PRESCAN);
    EXPECT_EQ((std::vector<std::string>{"image http://a.test/after.png"}), g_requests);
}

}  // namespace
