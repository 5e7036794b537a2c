// The HTML builder: fixture pages and their trees, fed whole, byte by byte
// and at random cuts, and the side effects a page view sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/core/content_registry.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/page_document.h"
#include "engine/net/loader.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "engine/markup/serialize.h"
#include "engine/markup/tree_edits.h"
#include "support/document_checks.h"
#include "support/html_page_view.h"
#include "support/markup_trees.h"
#include "support/memory_sweep.h"
#include "support/test_paths.h"

namespace {

struct Fixture {
    std::string file;
    // Where the case's #data marker stands, counted from 1, so that a failure message leads to the
    // case.
    int line;
    std::string data;
    std::string options;   // words: forced=N, quirks-check (see below)
    std::string document;
};

// A file that cannot be opened gives an empty string, so callers such as RunFile assert on
// emptiness.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// html5lib's tree-construction file form: #data, optional #options, #document.
std::vector<Fixture> read_fixtures(const std::string &name)
{
    std::vector<Fixture> out;
    std::istringstream in(read_file(TestPaths_Data() + "/html_builder/" + name));
    // section points at the string of the current case that takes the next lines. While it is
    // null, lines before the first #data are skipped.
    std::string line, *section = nullptr;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        // Markers are recognised as whole lines, so a page or tree in a fixture cannot contain a
        // line that reads exactly like one of them.
        if (line == "#data") {
            if (!out.empty() && !out.back().data.empty() && out.back().data.back() == '\n')
                out.back().data.pop_back();
            out.push_back({name, number, "", "", ""});
            // The push above may move the vector's elements, which would leave the old pointer
            // dangling, so section is set again to the new last case at once.
            section = &out.back().data;
        } else if (line == "#options" && section) {
            section = &out.back().options;
        } else if (line == "#document" && section) {
            // Lines are stored with a newline each, and the one before #document belongs to the
            // file's form and not to the page: a case written as <p>a is collected with a newline
            // after it and kept without.
            if (out.back().data.size() && out.back().data.back() == '\n')
                out.back().data.pop_back();
            section = &out.back().document;
        } else if (section) {
            *section += line + "\n";
        }
    }
    for (Fixture &f : out) {
        // The blank line that separates cases is collected as part of the tree. Cutting back to a
        // single newline leaves the ending that a dump has, so the two compare equal.
        while (f.document.size() >= 2 && f.document.substr(f.document.size() - 2) == "\n\n")
            f.document.pop_back();
        if (!f.options.empty() && f.options.back() == '\n')
            f.options.pop_back();
    }
    return out;
}

// Dump turns one parse into text, Apply puts a case's options on the page view, and RunFile
// applies both to every case of a fixture file.
class HtmlBuilderTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        DocumentChecks_Begin();
        pages.Start(&ctx);
    }
    void TearDown() override
    {
        // The checks end before the pages are stopped, and the core goes last because pages was
        // started with its ctx.
        DocumentChecks_End();
        pages.Stop();
        CoreTest::TearDown();
    }
    // The first ten characters of a dump are its "#document" line with the newline, which callers
    // cut off with substr(10). The text for an unfinished parse has 14 characters, so the same cut
    // is in range and leaves "hed)", which matches no tree.
    std::string Dump(const std::string &body, const std::vector<size_t> &cuts = {}, int32_t type = 10,
                     int32_t charset = CHARSET_UTF8)
    {
        PageDocument *pd = pages.Parse(body, cuts, type, charset);
        return pd ? "#document\n" + HtmlPages_Dump(pd).substr(10) : "(not finished)";
    }
    void Apply(const Fixture &f)
    {
        // Both fields are reset before the words are read, so a case without options does not
        // inherit those of the case before it.
        pages.view.page.forced_mode = 0;
        pages.view.page.page_options[0] = 0;
        std::istringstream words(f.options);
        std::string w;
        while (words >> w) {
            // rfind with position 0 tests for a prefix, and the 7 skips "forced=": the word
            // forced=2 gives 2. Words not listed here are passed over.
            if (w.rfind("forced=", 0) == 0)
                pages.view.page.forced_mode = atoi(w.c_str() + 7);
            else if (w == "tables-off")
                pages.view.page.page_options[0] |= PAGE_OPT_TABLES_OFF;
            else if (w == "frames-off")
                pages.view.page.page_options[0] |= PAGE_OPT_FRAMES_OFF;
        }
    }
    void RunFile(const char *name)
    {
        std::vector<Fixture> fixtures = read_fixtures(name);
        // Without this, a missing or misnamed fixture file would pass as a run of no cases.
        ASSERT_FALSE(fixtures.empty()) << name;
        // QV_PRINT_TREES=FILE writes the file's cases with the trees this build makes (to review).
        const char *print = getenv("QV_PRINT_TREES");
        // The file is opened afresh for each fixture file, so a run of several tests leaves the
        // cases of the last one. If it cannot be opened, nothing is printed and the checks still
        // run.
        FILE *printed = print ? fopen(print, "w") : nullptr;
        for (const Fixture &f : fixtures) {
            Apply(f);
            std::string whole = Dump(f.data);
            if (printed)
                fprintf(printed, "#data\n%s\n%s%s#document\n%s\n", f.data.c_str(), f.options.empty() ? "" : "#options\n",
                        f.options.empty() ? "" : (f.options + "\n").c_str(), whole.substr(10).c_str());
            // The whole parse is held against the fixture; the parses in pieces below are held
            // against the whole parse. A wrong tree and a tree that depends on the cuts therefore
            // show as different failures.
            EXPECT_EQ(f.document, whole.substr(10)) << f.file << ":" << f.line << "\n" << f.data;
            EXPECT_EQ(whole, Dump(f.data, Cuts_EveryByte(f.data.size()))) << f.file << ":" << f.line << " byte by byte";
            // Fixed seeds give the same cuts on each run, so a failing case can be repeated.
            for (uint32_t seed : {1u, 2u, 3u})
                EXPECT_EQ(whole, Dump(f.data, Cuts_Random(f.data.size(), seed))) << f.file << ":" << f.line << " seed " << seed;
            pages.budget = 0;
            EXPECT_EQ(whole, Dump(f.data, Cuts_Random(f.data.size(), 4))) << f.file << ":" << f.line << " budget 0";
            // Put back for the next case, whose first parse must run without the budget of 0.
            pages.budget = -1;
        }
        if (printed)
            fclose(printed);
    }
    HtmlPages pages;
};

TEST_F(HtmlBuilderTest, EngineStartBindsTheBuilder)
{
    ASSERT_NE(nullptr, ctx.markup);
    ASSERT_NE(nullptr, ctx.markup->builders);
    // The registries hold the builder through its DocumentBuilder base, so the address of that
    // base is what the pointers are compared with.
    DocumentBuilder *html = &ctx.markup->builders->html.base;
    EXPECT_EQ(html, ctx.registries.builders.html);
    EXPECT_EQ(HTML_OPT_XHTML_XML | HTML_OPT_XHTML_NAMESPACES | HTML_OPT_XML_WRITABLE,
              ctx.markup->builders->html.options) << "XHTML types with XML syntax and namespaces";
    ContentHandlerRegistry *registry = &ctx.registries.content;
    // Three media type ids must lead to the same builder; the tests below use 10 for HTML syntax
    // and 11 for XHTML.
    for (int32_t type : {10, 11, 40}) {
        ContentHandlerRecord record;
        ASSERT_EQ(1, ContentRegistry_GetHandler(registry, ContentRegistry_Lookup(registry, type), &record)) << type;
        EXPECT_EQ(CONTENT_HANDLER_DISPLAY, record.kind) << type;
        EXPECT_EQ(html, record.display.builder) << type;
    }
}

TEST_F(HtmlBuilderTest, TreeConstruction) { RunFile("tree.dat"); }
TEST_F(HtmlBuilderTest, AttributesReferencesAndText) { RunFile("attributes.dat"); }
TEST_F(HtmlBuilderTest, DispatchAndWhiteSpace) { RunFile("dispatch.dat"); }

// Text is kept as written and reaches the builder line by line while a page
// arrives, so what it drops before the first visible content must not
// depend on where the lines were cut: control bytes are text, and white
// space leading the first text goes with the white-space-only lines before
// it. Each page whole, at every byte, in random pieces, and with no step
// budget.
TEST_F(HtmlBuilderTest, TextBeforeVisibleContentIsAlikeInPieces)
{
    const std::string head = "| <html>\n|   <head>\n|   <body>\n";
    // In the first case the control bytes are the first text, so the line break after them
    // survives as a newline. In the third there is nothing but white space before the p, and no
    // text node is made. In the pre, the first newline after the tag goes and the others stay.
    struct Case {
        std::string data, document;
    } cases[] = {
        {"\x01\x7f\r\nN<p>a", head + "|     \"\x01\x7f\\nN\"\n|     <p>\n|       \"a\"\n"},
        {std::string(100, '\n') + "\x06\x05<p>a", head + "|     \"\x06\x05\"\n|     <p>\n|       \"a\"\n"},
        {"\r\n\r\n \t\f\r\n<p>a", head + "|     <p>\n|       \"a\"\n"},
        {"<title>t</title>\r\n\r\n  one\n  two", "| <html>\n|   <head>\n|     <title>\n|       \"t\"\n|   <body>\n"
                                                "|     \"one\\n  two\"\n"},
        {"<div>\n\n  a\r\n  b</div>", head + "|     <div>\n|       \"a\\n  b\"\n"},
        {"\n\n<pre>\n\n a\r\n\r\n</pre>", head + "|     <pre>\n|       \"\\n a\\n\\n\"\n"},
        {"<table>\n\x01\n<tr><td>\n\na\n</table>", head + "|     <table>\n|       <_x_caption>\n|         \"\x01\\n\"\n"
                                                 "|       <tbody>\n|         <tr>\n|           <td>\n"
                                                 "|             \"\\n\\na\\n\"\n"},
    };
    for (const Case &c : cases) {
        std::string whole = Dump(c.data);
        EXPECT_EQ(c.document, whole.substr(10)) << c.data;
        EXPECT_EQ(whole, Dump(c.data, Cuts_EveryByte(c.data.size()))) << c.data << " byte by byte";
        for (uint32_t seed : {1u, 2u, 3u})
            EXPECT_EQ(whole, Dump(c.data, Cuts_Random(c.data.size(), seed))) << c.data << " seed " << seed;
        pages.budget = 0;
        EXPECT_EQ(whole, Dump(c.data, Cuts_Random(c.data.size(), 4))) << c.data << " budget 0";
        // The budget lives on the shared helper, so it is put back before the next case is parsed
        // whole.
        pages.budget = -1;
    }
}

// SVG and MathML in HTML syntax (trees as html5lib builds them).
TEST_F(HtmlBuilderTest, ForeignContent) { RunFile("foreign.dat"); }

// A null atom prints as "(none)", which keeps a missing identifier apart from an empty one in the
// comparisons.
std::string atom(Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : "(none)"; }

TEST_F(HtmlBuilderTest, DoctypeGivesTheModeAndIsStoredOnce)
{
    // For the 4.01 Transitional and Frameset types the system identifier decides: almost standards
    // with it, quirks without. The 4.01 strict type is standards either way. A doctype after
    // content is neither stored nor heeded, and a second doctype does not replace the first.
    struct Case {
        const char *page;
        // 0 leaves the mode to the doctype; in the last cases 1 forces quirks, 2 almost standards
        // and 3 standards. The doctype is stored as written all the same.
        int forced;
        int32_t mode;
        const char *name, *public_id, *system_id;
    } cases[] = {
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><p>x", 0,
         MODE_STANDARDS, "HTML", "-//W3C//DTD HTML 4.01//EN", "http://www.w3.org/TR/html4/strict.dtd"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><p>x", 0, MODE_STANDARDS, "HTML",
         "-//W3C//DTD HTML 4.01//EN", "(none)"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">", 0,
         MODE_ALMOST, "HTML", "-//W3C//DTD HTML 4.01 Transitional//EN", "http://www.w3.org/TR/html4/loose.dtd"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", 0, MODE_QUIRKS, "HTML",
         "-//W3C//DTD HTML 4.01 Transitional//EN", "(none)"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" \"http://www.w3.org/TR/html4/frameset.dtd\">", 0,
         MODE_ALMOST, "HTML", "-//W3C//DTD HTML 4.01 Frameset//EN", "http://www.w3.org/TR/html4/frameset.dtd"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">", 0, MODE_QUIRKS, "HTML",
         "-//W3C//DTD HTML 4.01 Frameset//EN", "(none)"},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
         0, MODE_STANDARDS, "html", "-//W3C//DTD XHTML 1.0 Strict//EN", "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
         0, MODE_ALMOST, "html", "-//W3C//DTD XHTML 1.0 Transitional//EN",
         "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", 0, MODE_QUIRKS, "HTML",
         "-//W3C//DTD HTML 3.2 Final//EN", "(none)"},
        {"<!DOCTYPE html><p>x", 0, MODE_STANDARDS, "html", "(none)", "(none)"},
        {"<p>x", 0, MODE_QUIRKS, "(none)", "(none)", "(none)"},
        {"<p>x<!DOCTYPE html>", 0, MODE_QUIRKS, "(none)", "(none)", "(none)"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", 3, MODE_STANDARDS, "HTML",
         "-//W3C//DTD HTML 3.2 Final//EN", "(none)"},
        {"<!DOCTYPE html>", 1, MODE_QUIRKS, "html", "(none)", "(none)"},
        {"<!DOCTYPE html><!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", 2, MODE_ALMOST, "html", "(none)", "(none)"},
    };
    for (const Case &c : cases) {
        // Assigned for each case, zero included, so a forced mode does not leak into the next
        // page.
        pages.view.page.forced_mode = c.forced;
        PageDocument *pd = pages.Parse(c.page, {}, 10, CHARSET_UTF8);
        ASSERT_NE(nullptr, pd) << c.page;
        EXPECT_EQ(c.mode, HtmlBuilder_RenderingMode(&pd->session)) << c.page;
        EXPECT_EQ(c.mode == MODE_QUIRKS, (pd->tree.flags & TREE_QUIRKS) != 0) << c.page;
        // The almost standards mode sets neither tree flag: together with the line above, both
        // flags must be clear for it.
        EXPECT_EQ(c.mode == MODE_STANDARDS, (pd->tree.flags & TREE_STANDARDS) != 0) << c.page;
        EXPECT_EQ(c.mode == MODE_QUIRKS, (pages.view.page.page_flags & PAGE_FLAG_QUIRKS) != 0) << c.page;
        // The page view is given style sheet 0 in quirks mode and 1 in the other two modes.
        EXPECT_EQ(c.mode == MODE_QUIRKS ? 0 : 1, pages.view.page.style_sheet) << c.page;
        EXPECT_EQ(c.name, atom(pd->tree.doctype_name)) << c.page;
        EXPECT_EQ(c.public_id, atom(pd->tree.doctype_public)) << c.page;
        EXPECT_EQ(c.system_id, atom(pd->tree.doctype_system)) << c.page;
    }
}

}  // namespace

namespace {

// Tests from here on look at what reaches the page view: titles, sheets, scripts, handlers and
// notices, besides the tree itself.
class HtmlSideEffectsTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        DocumentChecks_Begin();
        pages.Start(&ctx);
    }
    void TearDown() override
    {
        DocumentChecks_End();
        pages.Stop();
        CoreTest::TearDown();
    }
    // Cuts the page at random places from a fixed seed, so the side effects are also checked on
    // pages arriving in pieces. It passes UTF-8 as the transport charset; tests in which a meta
    // must be read call pages.Parse with -1 instead.
    PageDocument *Parse(const std::string &page) { return pages.Parse(page, Cuts_Random(page.size(), 7), 10, CHARSET_UTF8); }
    HtmlPages pages;
    // An alias and not a copy: a setting made through view is what the next parse sees.
    TestPageView &view = pages.view;
};

TEST_F(HtmlSideEffectsTest, TitlesAndBases)
{
    // The first title counts, the second is ignored, and its run of two spaces comes out as one.
    ASSERT_NE(nullptr, Parse("<title>One  x</title><title>Two</title><p>x"));
    EXPECT_EQ("One x", view.Title());
    // A title without an end tag gives the page no title.
    ASSERT_NE(nullptr, Parse("<title>never closed<p>x"));
    EXPECT_EQ("", view.Title());
    // The first href is the base later URLs resolve against; the last target counts.
    PageDocument *pd = Parse("<base href=/one/ target=a><base href=/two/ target=b><base target=c>"
                             "<link rel=stylesheet href=s.css>");
    ASSERT_NE(nullptr, pd);
    // /one/ is resolved against the page's own address on a.test. The second base changes the
    // target but not the address, and the third has no href, so it adds a target alone.
    EXPECT_EQ("http://a.test/one/", atom(pd->second_url));
    EXPECT_EQ("c", atom(pd->target));
    ASSERT_EQ(1u, view.sheets.size());
    EXPECT_EQ("http://a.test/one/s.css", view.sheets[0].url);
}

TEST_F(HtmlSideEffectsTest, StyleSheets)
{
    // Seven candidates, of which five reach the view: the link and the style element typed
    // text/plain are left out. A parameter after text/css does no harm, and rel is read without
    // regard to case or doubled spaces.
    ASSERT_NE(nullptr, Parse("<link rel=stylesheet href=a.css>"
                             "<link rel='Alternate  StyleSheet' href=b.css title=B media=print>"
                             "<link rel=stylesheet type=text/plain href=c.txt>"
                             "<link rel=stylesheet type='text/css; charset=utf-8' href=e.css>"
                             "<style>p { }</style><style type=text/plain>q</style>"
                             "<p>x<link rel=stylesheet href=d.css>"));
    ASSERT_EQ(5u, view.sheets.size());
    EXPECT_EQ("http://a.test/a.css", view.sheets[0].url);
    EXPECT_EQ(SHEET_EXTERNAL, view.sheets[0].flags);
    EXPECT_EQ(0x80u, view.sheets[0].media) << "the page view's default media";
    EXPECT_EQ("http://a.test/b.css", view.sheets[1].url);
    EXPECT_EQ(SHEET_EXTERNAL | SHEET_ALTERNATE, view.sheets[1].flags);
    EXPECT_EQ("B", view.sheets[1].title);
    // The print medium is bit 5 of the mask, that is 32.
    EXPECT_EQ(1u << 5, view.sheets[1].media);
    EXPECT_EQ("http://a.test/e.css", view.sheets[2].url);
    EXPECT_EQ("", view.sheets[3].url) << "the inline sheet";
    EXPECT_EQ(0u, view.sheets[3].flags);
    EXPECT_EQ("http://a.test/d.css", view.sheets[4].url);
    // This link comes after a p has opened the body, and that is what adds the in-body flag.
    EXPECT_EQ(SHEET_EXTERNAL | SHEET_IN_BODY, view.sheets[4].flags);
}

TEST_F(HtmlSideEffectsTest, FrameNoticesOncePerDocument)
{
    struct Case {
        const char *page;
        int frameset;
    } cases[] = {
        {"<p>a<img src=x><p>b", 0},
        {"<frameset cols=50%,50%><frame src=a><frame src=b></frameset>", 1},
        {"<title>t</title>", 0},   // at the end of an empty page
    };
    for (const Case &c : cases) {
        ASSERT_NE(nullptr, Parse(c.page));
        // The count is 1 after each of the three parses, so it starts again with every page; a
        // second notice for one document would show as 2.
        EXPECT_EQ(1, view.page.frame_notices) << c.page;
        EXPECT_EQ(c.frameset, view.page.frameset) << c.page;
    }
}

TEST_F(HtmlSideEffectsTest, EventHandlers)
{
    PageDocument *pd = Parse("<title onclick=t>x</title><body onload=\"init()\" onclick=b><p onclick='go()' onmouseover=m>x"
                             "<body onload=second>");
    ASSERT_NE(nullptr, pd);
    void *root = pd->tree.heap.root;
    // Six handlers are written and four arrive: the one on the title is not passed on, nor is the
    // onload of the second body tag. The first body's handlers are attached to the root, the p's
    // to the element itself.
    ASSERT_EQ(4u, view.handlers.size());
    EXPECT_EQ(root, view.handlers[0].node);
    EXPECT_EQ("init()", view.handlers[0].text);
    EXPECT_EQ(root, view.handlers[1].node);
    EXPECT_EQ("b", view.handlers[1].text);
    EXPECT_NE(root, view.handlers[2].node);
    EXPECT_EQ("go()", view.handlers[2].text);
    EXPECT_EQ("m", view.handlers[3].text);
}

TEST_F(HtmlSideEffectsTest, ScriptsAndLanguage)
{
    view.jobs.allowed = 0;
    // Gives the view an empty body for this address, so the external script has something to load
    // and writes nothing.
    view.external["http://a.test/a.js"] = "";
    // No transport charset: the meta is read.
    PageDocument *pd = pages.Parse("<meta http-equiv=Content-Language content=de>\n\n<script src=a.js></script>\n"
                                   "<script>x</script><script type=text/vbscript>y</script>", {}, 10, -1);
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ((std::vector<std::string>{"http://a.test/a.js", "inline@4", "registered"}), view.Scripts());
    EXPECT_EQ(std::vector<std::string>{"http://a.test/a.js"}, view.requested);
    EXPECT_EQ("de", atom(pd->tree.extra_name));
    // With -8 the page view turns the scripts down and the parse goes on, registering both. With
    // -6 the build fails, which shows either as no document or as one marked PD_FAILED.
    for (int32_t answer : {-8, -6}) {
        view.jobs.allowed = answer;
        pd = Parse("<script src=a.js></script><script>x</script>");
        EXPECT_EQ(answer == -6, !pd || (pd->flags & PD_FAILED)) << "out of memory fails the build: " << answer;
        if (answer == -8) {
            EXPECT_EQ((std::vector<std::string>{"registered", "registered"}), view.Scripts());
        }
        EXPECT_TRUE(view.requested.empty());
    }
    // A page view whose state disables scripts registers them only.
    view.jobs.allowed = 0;
    view.page.state = PAGE_STATE_SCRIPTS_DISABLED;
    ASSERT_NE(nullptr, Parse("<script src=a.js></script><script>write('<b>x</b>')</script>"));
    // The state is set back as soon as the parse is over, so that scripts are not disabled for
    // anything that follows.
    view.page.state = 0;
    EXPECT_EQ((std::vector<std::string>{"registered", "registered"}), view.Scripts());
    EXPECT_TRUE(view.compiled.empty());
}

TEST_F(HtmlSideEffectsTest, ScriptsAreCompiledWithoutTheirCommentWrapper)
{
    view.jobs.allowed = 0;
    // A last line that is nothing but the comment's end is cut off together with the line break
    // before it. Behind // it is part of a script comment and stays. The opening of the wrapper is
    // kept in both cases.
    struct Case {
        const char *page, *compiled;
        // The source line on which the script's text starts: 2 in the first case, where a line
        // break comes before the script tag.
        int32_t line;
    } cases[] = {
        {"<p>\n<script><!--\nwrite('<b>a</b>')\n-->\n</script>", "<!--\nwrite('<b>a</b>')", 2},
        {"<script><!--\nwrite('<b>a</b>')\n// -->\n</script>", "<!--\nwrite('<b>a</b>')\n// -->", 1},
        {"<script>write('<b>a</b>')</script>", "write('<b>a</b>')", 1},
    };
    for (const Case &c : cases) {
        // Cleared by hand so that the count of one below speaks for this page and not for the
        // earlier ones.
        view.compiled.clear();
        view.compiled_lines.clear();
        PageDocument *pd = Parse(c.page);
        ASSERT_NE(nullptr, pd) << c.page;
        ASSERT_EQ(1u, view.compiled.size()) << c.page;
        EXPECT_EQ(c.compiled, view.compiled[0]) << c.page;
        EXPECT_EQ(c.line, view.compiled_lines[0]) << c.page;
        // The search includes the newline because the script's own text also contains <b>; in the
        // dump, an element's start tag is what ends its line.
        EXPECT_NE(std::string::npos, HtmlPages_Dump(pd).find("<b>\n")) << "the compiled script ran: " << c.page;
    }
    // An external script's body, from line 1, once its load has finished.
    view.compiled.clear();
    view.compiled_lines.clear();
    // The external body ends in a comment end on its own line too, so this also shows that the
    // cutting applies to loaded scripts.
    view.external["http://a.test/e.js"] = "write('<i>e</i>')\n-->\n";
    PageDocument *pd = Parse("<p><script src=e.js></script>x");
    ASSERT_NE(nullptr, pd);
    ASSERT_EQ(1u, view.compiled.size());
    EXPECT_EQ("write('<i>e</i>')", view.compiled[0]);
    EXPECT_EQ(1, view.compiled_lines[0]);
    // The slot answers for records it cannot compile.
    ScriptRecord refused = {SCRIPT_RECORD_REFUSED, nullptr, nullptr, 0, nullptr};
    // A record without the refused flag and without any text. Like the refused one it is answered
    // with -8, and the output pointer stays null.
    ScriptRecord none = {0, nullptr, nullptr, 0, nullptr};
    void *module = nullptr, *compiled = nullptr;
    EXPECT_EQ(-8, pd->session.builder->compile_script(&pd->session, &refused, &module, &compiled));
    EXPECT_EQ(-8, pd->session.builder->compile_script(&pd->session, &none, &module, &compiled));
    EXPECT_EQ(nullptr, compiled);
}

TEST_F(HtmlSideEffectsTest, OverrideSlotsAndTheAttributeObserver)
{
    // The handler below is a lambda that captures nothing, so it can reach a static but not an
    // ordinary local variable.
    static int comments;
    // A static keeps its value if the test is repeated in the same process, so the count is set
    // back at the start.
    comments = 0;
    // A replaced comment handler sees each comment; the built-in one is not run.
    pages.builder.overrides[HTML_OVERRIDE_COMMENT] = [](ParseSession *, const MarkupToken *, int32_t type) {
        comments++;
        return type == TOKEN_COMMENT ? 0 : 3;
    };
    // The observer keeps the first attribute of each element.
    pages.builder.attribute_observer = [](ParseSession *, const HtmlElementRow *, int32_t count) {
        // The result is how many attributes are kept: the p goes from three to one, leaving id,
        // and the a from two to one, leaving href. An element without attributes answers 0.
        return count > 1 ? 1 : count;
    };
    PageDocument *pd = Parse("<p id=a class=b title=c>x<!-- gone --><a href=h name=n>y</a>");
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ("#document\n| <html>\n|   <head>\n|   <body>\n|     <p>\n|       id=\"a\"\n|       \"x\"\n"
              "|       <a>\n|         href=\"h\"\n|         \"y\"\n",
              HtmlPages_Dump(pd));
    EXPECT_EQ(1, comments);
}

TEST(HtmlBuilderText, StripCommentWrapper)
{
    // The function returns a length, so what is kept is a prefix of the text and the opening mark
    // cannot be taken off. The fourth case drops the line break, the spaces and the mark, which
    // leaves the 4 characters of f(); and a text that is the mark alone gives 0. A mark at the end
    // of a line of code stays.
    struct Case {
        const char *text, *kept;
    } cases[] = {
        {"<!--\nf();\n-->", "<!--\nf();"},
        {"<!--\nf();\n// -->\n", "<!--\nf();\n// -->"},
        {"<!-- f(); -->", "<!-- f(); -->"},
        {"f();\r\n  -->  \n", "f();"},
        {"-->", ""},
        {"f();", "f();"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.kept, std::string(c.text, (size_t)HtmlBuilder_StripCommentWrapper(c.text, (int32_t)strlen(c.text))))
            << c.text;
}

}  // namespace

namespace {

std::string fixture_path(const char *name) { return TestPaths_Data() + "/html_builder/" + name; }

// The text of the p element with id t, converted to UTF-8.
std::string paragraph_text(PageDocument *pd)
{
    // Works on the printed tree: it finds the id attribute's line and takes what stands between
    // the quotes on the next line, so the fixture's paragraph must be plain text without a double
    // quote in it.
    std::string dump = HtmlPages_Dump(pd);
    size_t at = dump.find("id=\"t\"\n");
    if (at == std::string::npos)
        return "(no paragraph)";
    // Starting after the line break skips the quotes of the attribute itself and lands on the one
    // that opens the text.
    size_t open = dump.find('"', dump.find('\n', at) + 1);
    size_t close = dump.find('"', open + 1);
    std::string text = dump.substr(open + 1, close - open - 1);
    if (pd->tree.charset < 0 || pd->tree.charset == CHARSET_UTF8)
        return text;
    CharsetRange range = {text.data(), (int32_t)text.size()};
    // The tree is in the document's charset, and four bytes for each source byte leave room for
    // its UTF-8 form.
    std::string out(text.size() * 4 + 4, '\0');
    int32_t n = Charset_Convert(&out[0], &range, CHARSET_UTF8, pd->tree.charset);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// What iconv makes of the paragraph's source bytes.
std::string iconv_paragraph(const char *file)
{
    std::string source = read_file(fixture_path(file));
    // The 8 is the length of the p tag as it is written in the fixture, so start is the first byte
    // of the text.
    size_t start = source.find("<p id=t>") + 8;
    size_t end = source.find("</p>", start);
    std::string command = "/usr/bin/iconv -f SHIFT_JIS -t UTF-8";
    // The process id in the name keeps test runs side by side from writing to the same file.
    std::string path = testing::TempDir() + "html_builder_sjis_" + std::to_string(getpid()) + ".txt";
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before iconv reads it.
    std::ofstream(path, std::ios::binary) << source.substr(start, end - start);
    std::string out = CommandOutput(command + " " + path);
    std::remove(path.c_str());
    return out;
}

TEST_F(HtmlSideEffectsTest, MetaCharsetRebuildsOnce)
{
    std::string page = read_file(fixture_path("sjis.html"));
    ASSERT_FALSE(page.empty());
    std::string expected = iconv_paragraph("sjis.html");
    ASSERT_FALSE(expected.empty());
    // However the page arrives, the document begun before the meta was read is dropped once and
    // the page is built again in the declared charset.
    for (const std::vector<size_t> &cuts : {std::vector<size_t>{}, Cuts_Random(page.size(), 5), Cuts_EveryByte(page.size())}) {
        // A charset of -1 says that the transport named none, which leaves the decision to the
        // page.
        PageDocument *pd = pages.Parse(page, cuts, 10, -1);
        ASSERT_NE(nullptr, pd);
        EXPECT_EQ(expected, paragraph_text(pd));
        EXPECT_EQ(1, view.dropped) << "rebuilt once";
        EXPECT_EQ(1, view.plugin_destroys) << "the plug-in instances go with the dropped document";
        EXPECT_EQ("x", view.Title());
    }
    // A transport charset wins: no rebuild, the bytes read as windows-1252.
    const CharsetDescriptor *latin = Charset_FindByName("windows-1252", 12);
    PageDocument *pd = pages.Parse(page, {}, 10, CharsetDescriptor_Id(latin));
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ(0, view.dropped);
    EXPECT_NE(expected, paragraph_text(pd));
    EXPECT_EQ(0, view.plugin_destroys);

    // Two metas switch once; a meta after the body started changes nothing.
    pd = pages.Parse(read_file(fixture_path("sjis_two_metas.html")), {}, 10, -1);
    ASSERT_NE(nullptr, pd);
    // The bound allows no rebuild as well as one. What matters is that the second meta does not
    // cause another, and that the text below comes out right.
    EXPECT_LE(view.dropped, 1);
    EXPECT_EQ(iconv_paragraph("sjis_two_metas.html"), paragraph_text(pd));
    // The same kind of declaration comes too late here, after the body has started, so the
    // document must stand and nothing may be dropped.
    pd = pages.Parse(read_file(fixture_path("sjis_late_meta.html")), {}, 10, -1);
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ(0, view.dropped);
}

// A charset attribute declares the charset as a content-type meta does: a
// UTF-8 page with a few non-ASCII letters is found so by the classifier's
// scan (no rebuild), a Shift_JIS page whose meta lies past the scanned
// window by the builder (one rebuild). In pieces of one byte and whole.
TEST_F(HtmlSideEffectsTest, MetaCharsetAttributeDeclaresTheCharset)
{
    std::string page = read_file(fixture_path("utf8_meta.html"));
    ASSERT_FALSE(page.empty());
    // Skips the 8 characters of the p tag, so that the expected text starts right after it.
    size_t start = page.find("<p id=t>") + 8;
    std::string expected = page.substr(start, page.find("</p>", start) - start);   // the source is UTF-8
    std::string sjis = read_file(fixture_path("sjis_meta_charset.html"));
    ASSERT_FALSE(sjis.empty());
    std::string sjis_expected = iconv_paragraph("sjis_meta_charset.html");
    ASSERT_FALSE(sjis_expected.empty());
    for (bool whole : {true, false}) {
        PageDocument *pd = pages.Parse(page, whole ? std::vector<size_t>{} : Cuts_EveryByte(page.size()), 10, -1);
        ASSERT_NE(nullptr, pd);
        EXPECT_EQ(CHARSET_UTF8, pd->tree.charset) << (whole ? "whole" : "bytes");
        EXPECT_EQ(expected, paragraph_text(pd)) << (whole ? "whole" : "bytes");
        // The tree is already UTF-8 on the first build, so no document may be dropped; the
        // Shift_JIS page below has to show exactly one.
        EXPECT_EQ(0, view.dropped) << (whole ? "whole" : "bytes");
        pd = pages.Parse(sjis, whole ? std::vector<size_t>{} : Cuts_EveryByte(sjis.size()), 10, -1);
        ASSERT_NE(nullptr, pd);
        EXPECT_EQ(sjis_expected, paragraph_text(pd)) << (whole ? "whole" : "bytes");
        EXPECT_EQ(1, view.dropped) << (whole ? "whole" : "bytes");
    }
}

}  // namespace

namespace {

// The first element of the id in document order, or null.
void *find_element(DocumentTree *tree, int32_t id, void *from = nullptr)
{
    NodeWalkCursor c;
    // With from given, the search covers that part of the tree; without it, the walk starts at the
    // root.
    if (!NodeHeap_StartCursor(&tree->heap, from ? from : tree->heap.root, &c))
        return nullptr;
    for (;;) {
        void *n;
        int enter;
        NodeHeap_WalkNext(&c, &tree->heap, &n, &enter);
        if (!n)
            return nullptr;
        // The walk also reports a node when leaving it, so the test for enter keeps an element
        // from being looked at a second time. A null node marks the end of the walk.
        if (enter && Node_IsElement(n) && Html_RowId(&Node_ElementEntry(n, nullptr)->key) == id)
            return n;
    }
}

// SVG's title, script, style and a are not HTML's: the page's title stays,
// no script is registered and no sheet queued, and their entries are the
// unknown element's. So in HTML syntax and in XHTML served as such.
TEST_F(HtmlSideEffectsTest, ForeignElementsActNotAsHtml)
{
    // Scripts are allowed on purpose: if the SVG script were taken for an HTML one, it would show
    // up in the view's list.
    view.jobs.allowed = 0;
    const std::string page = "<html xmlns='http://www.w3.org/1999/xhtml'><head><title>Page</title></head><body>"
                             "<svg xmlns='http://www.w3.org/2000/svg'><title>Icon</title><script>x()</script>"
                             "<style>p{}</style><a/></svg><p>after</p></body></html>";
    for (int32_t type : {10, 11}) {
        PageDocument *pd = pages.Parse(page, Cuts_Random(page.size(), 5), type, CHARSET_UTF8);
        ASSERT_NE(nullptr, pd) << type;
        EXPECT_EQ("Page", view.Title()) << type;
        EXPECT_TRUE(view.Scripts().empty()) << type;
        EXPECT_TRUE(view.sheets.empty()) << type;
        // The search starts at the body because the head holds a real HTML title, which a search
        // from the root would find.
        void *body = find_element(&pd->tree, HTML_EL_BODY);
        ASSERT_NE(nullptr, body) << type;
        for (int32_t id : {HTML_EL_TITLE, HTML_EL_SCRIPT, HTML_EL_STYLE, HTML_EL_A})
            EXPECT_EQ(nullptr, find_element(&pd->tree, id, body)) << type << " " << id;
        EXPECT_NE(std::string::npos, HtmlPages_Dump(pd).find("<{http://www.w3.org/2000/svg}title>\n")) << type;
    }
}

// Each allocation of a build with foreign content fails once: the build
// fails or gives the whole tree, and leaves nothing behind.
TEST_F(HtmlSideEffectsTest, ForeignContentUnderMemoryShortage)
{
    const std::string page = "<p>a<svg viewbox='0 0 1 1' xlink:href=x><clippath id=c><rect/></clippath>"
                             "<foreignObject><b>b</b></foreignObject></svg><math><mi>x</mi></math>";
    PageDocument *pd = pages.Parse(page, {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    // The reference tree is built before any allocation is made to fail, and the check after it
    // makes sure that it really contains foreign content.
    const std::string expected = HtmlPages_Dump(pd);
    ASSERT_NE(std::string::npos, expected.find("<{http://www.w3.org/2000/svg}clipPath>"));
    int failed_builds = 0;
    int failures = FailEachAllocation([&] {
        PageDocument *d = pages.Parse(page, {}, 10, CHARSET_UTF8);
        // Two outcomes are allowed for a document that comes back: it is marked failed and
        // counted, or it equals the reference tree. A half-built tree without the mark fails the
        // comparison. A parse that gives no document is not counted.
        if (d && (d->flags & PD_FAILED))
            failed_builds++;
        else if (d)
            EXPECT_EQ(expected, HtmlPages_Dump(d));
    });
    // A failed build can only come from a failed allocation, so the number of failures is the
    // upper bound. The check below it keeps the sweep from passing without having reached the
    // builder.
    EXPECT_GE(failures, failed_builds);
    EXPECT_GT(failed_builds, 20) << "failures inside the build itself";
}

TEST_F(HtmlSideEffectsTest, FragmentsAndEdits)
{
    view.jobs.allowed = 0;
    PageDocument *pd = Parse("<script>old</script><form><input></form><p>x");
    ASSERT_NE(nullptr, pd);
    DocumentTree *tree = &pd->tree;
    void *script = find_element(tree, HTML_EL_SCRIPT);
    ASSERT_NE(nullptr, script);
    // 18 is the length of the markup. Inside a script it is taken as raw text: the end tag does
    // not close anything, no b is made and the reference is not decoded.
    ASSERT_EQ(0, Fragment_Insert(pd, script, "a</script><b>&amp;", 18, FRAGMENT_INNER, 0, 0, nullptr));
    EXPECT_EQ("| \"a</script><b>&amp;\"\n", TreePrinter_Print(tree, script, nullptr)) << "raw text";

    void *p = find_element(tree, HTML_EL_P);
    // 38 is the length of the markup. In the context of a p the td tags are ignored and their text
    // stays, while the loose text in the new table goes into an implied caption.
    ASSERT_EQ(0, Fragment_Insert(pd, p, "<td>c</td><script>s()</script><table>t", 38, FRAGMENT_INNER, 0, 0, nullptr));
    EXPECT_EQ("| \"c\"\n| <script>\n|   \"s()\"\n| <table>\n|   <_x_caption>\n|     \"t\"\n",
              TreePrinter_Print(tree, p, nullptr));
    // The first entry is the script of the page itself, the second the one from the fragment.
    EXPECT_EQ((std::vector<std::string>{"inline@1", "registered"}), view.Scripts())
        << "a script of a fragment is registered, never requested";

    void *html = find_element(tree, HTML_EL_HTML);
    // The html element cannot take a fragment, neither through Fragment_Insert nor through the
    // builder's own call.
    EXPECT_EQ(-8, Fragment_Insert(pd, html, "<p>y", 4, FRAGMENT_INNER, 0, 0, nullptr));
    EXPECT_EQ(-8, pd->session.builder->begin_fragment(&pd->session, html, 0));
    ASSERT_EQ(0, pd->session.builder->begin_fragment(&pd->session, p, 0));
    // One fragment can be open at a time. The one begun for the p has to be ended below before the
    // builder can take another.
    EXPECT_EQ(-2, pd->session.builder->begin_fragment(&pd->session, p, 0)) << "a second fragment";
    void *root = nullptr;
    ASSERT_EQ(0, pd->session.builder->end_fragment(&pd->session, 0, &root));
    ASSERT_NE(nullptr, root);
    // end_fragment hands over the fragment's root still linked into the heap, so the test takes it
    // out first and then frees it.
    NodeHeap_Unlink(&tree->heap, root);
    Node_Free(tree, root);

    // A child appended to a form lands before its end marker.
    void *form = find_element(tree, HTML_EL_FORM);
    void *b = nullptr;
    ASSERT_EQ(0, PageDoc_CreateElement(pd, "b", 1, 0, &b));
    // The null reference node asks for the end of the form, yet the new element is placed in front
    // of the marker that closes the form's children, which has to stay last.
    ASSERT_EQ(0, PageDoc_InsertBefore(pd, form, nullptr, b, b, nullptr));
    EXPECT_EQ("| <input>\n| <b>\n| <_end-form>\n", TreePrinter_Print(tree, form, nullptr));
    void *body = find_element(tree, HTML_EL_BODY);
    EXPECT_EQ(-8, PageDoc_RemoveChild(pd, html, body, body, nullptr)) << "the body stays";
    EXPECT_EQ(0, PageDoc_RemoveChild(pd, form, b, b, nullptr));
}

// Markup given to a table part, a select or an optgroup is read in that
// element's context: rows, cells and options are kept, and the markup
// cannot close the context. With each allocation failing once, the
// insertion either gives the whole fragment or fails and leaves the
// element as it was.
TEST_F(HtmlSideEffectsTest, FragmentsKeepTheirContextsParts)
{
    const std::string page = "<table><tbody><tr><td>x</td></tr></tbody></table>"
                             "<select><optgroup label=g><option>o</optgroup></select>";
    // In the tr case the inner row tag is ignored and both cells become children of the row
    // itself. In the tbody case a cell without a row gets one implied. In the select case the end
    // tag is ignored, so option c still falls into the open group h.
    const struct {
        int32_t id;
        const char *markup;
        const char *tree;
    } cases[] = {
        {HTML_EL_TABLE, "<tr><td>1</td><td>2</td></tr>",
         "| <tbody>\n|   <tr>\n|     <td>\n|       \"1\"\n|     <td>\n|       \"2\"\n"},
        {HTML_EL_TBODY, "<td>3</td><tbody><tr><th>4</tbody>",
         "| <tr>\n|   <td>\n|     \"3\"\n| <tr>\n|   <th>\n|     \"4\"\n"},
        {HTML_EL_TR, "<td>5</td><tr><td>6</td></tr>", "| <td>\n|   \"5\"\n| <td>\n|   \"6\"\n"},
        {HTML_EL_SELECT, "<option>a<optgroup label=h><option>b</select><option>c",
         "| <option>\n|   \"a\"\n| <optgroup>\n|   label=\"h\"\n|   <option>\n|     \"b\"\n|   <option>\n|     \"c\"\n"},
        {HTML_EL_OPTGROUP, "<option>d</optgroup><option>e", "| <option>\n|   \"d\"\n| <option>\n|   \"e\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markup);
        // Each case starts from a fresh page, since an inner fragment replaces the element's
        // children.
        PageDocument *pd = Parse(page);
        ASSERT_NE(nullptr, pd);
        void *element = find_element(&pd->tree, c.id);
        ASSERT_NE(nullptr, element);
        ASSERT_EQ(0, Fragment_Insert(pd, element, c.markup, (int32_t)std::strlen(c.markup), FRAGMENT_INNER, 0, 0,
                                     nullptr));
        EXPECT_EQ(c.tree, TreePrinter_Print(&pd->tree, element, nullptr));
        int refused = 0;
        FailEachAllocation([&] {
            PageDocument *d = pages.Parse(page, {}, 10, CHARSET_UTF8);
            // The sweep also fails allocations of the page's own build. Those rounds have no
            // element to insert into and are left out.
            if (!d || (d->flags & PD_FAILED))
                return;
            void *e = find_element(&d->tree, c.id);
            ASSERT_NE(nullptr, e);
            // Printed before the insertion, so that a refused fragment can be checked to have
            // changed nothing.
            const std::string before = TreePrinter_Print(&d->tree, e, nullptr);
            int32_t status = Fragment_Insert(d, e, c.markup, (int32_t)std::strlen(c.markup), FRAGMENT_INNER, 0, 0,
                                             nullptr);
            EXPECT_EQ(status == 0 ? std::string(c.tree) : before, TreePrinter_Print(&d->tree, e, nullptr));
            refused += status != 0;
        });
        // Makes sure that some of the failures fell into the insertion and not all into the build
        // before it.
        EXPECT_GT(refused, 0) << "failures inside the fragment";
    }
}

TEST_F(HtmlSideEffectsTest, OpenElementsCannotMoveWhileLoading)
{
    Atom url = Atom_Intern("http://a.test/open", 18, 0);
    LoadHandle *load = nullptr;
    ASSERT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, url, 10, CHARSET_UTF8, 0, &load));
    Tree_ReleaseAtom(url);
    // The handle is put among the helper's own loads instead of being released in this test.
    pages.loads.push_back(load);
    ASSERT_TRUE(PageDoc_Open(&pages.holder, load, &pages.type));
    PageDocument *pd = pages.holder.current;
    // The page leaves the div and the span open on purpose, while the first p has its end tag.
    std::string page = "<div id=d><p>one</p><span>x";
    ASSERT_TRUE(LoadHandle_WriteData(load, page.data(), (int32_t)page.size()));
    int32_t timeout = 1000;
    // Steps until the reader has taken in the whole page. The load has not been ended, so the
    // document is still loading and its open elements remain open.
    for (int i = 0; i < 8 && pd->session.reader.position < (int32_t)page.size(); i++)
        PageDoc_Step(pd, &timeout);
    DocumentTree *tree = &pd->tree;
    void *div = find_element(tree, HTML_EL_DIV);
    void *p = find_element(tree, HTML_EL_P);
    ASSERT_NE(nullptr, div);
    ASSERT_NE(nullptr, p);
    // The parser still adds children to the div, so taking it out now is refused with -8. The p is
    // closed, and its removal goes through.
    EXPECT_EQ(-8, PageDoc_RemoveChild(pd, Node_Parent(tree, div), div, div, nullptr)) << "still open";
    EXPECT_EQ(0, PageDoc_RemoveChild(pd, div, p, p, nullptr)) << "closed already";
    LoadHandle_EndData(load);
    for (int i = 0; i < 8 && !(pd->flags & PD_FINISHED); i++)
        PageDoc_Step(pd, &timeout);
    // The finished tree has the span and its text but not the p: the parse went on correctly after
    // an edit in the middle of it.
    EXPECT_EQ("| <html>\n|   <head>\n|   <body>\n|     <div>\n|       id=\"d\"\n|       <span>\n|         \"x\"\n",
              TreePrinter_Print(tree, tree->heap.root, nullptr));
}

}  // namespace

namespace {

TEST_F(HtmlSideEffectsTest, DocumentWriteInsertsAtTheScript)
{
    // Each page is paired with one whose source has the written markup right after the script. The
    // second case closes and opens a cell from within a script, and the third joins two writes
    // into a single element.
    struct Case {
        const char *page, *equivalent;
    } cases[] = {
        {"<p>a<script>write('<b>w</b>')</script>c",
         "<p>a<script>write('<b>w</b>')</script><b>w</b>c"},
        {"<table><tr><td>x<script>write('</td><td>y')</script></td></tr></table>",
         "<table><tr><td>x<script>write('</td><td>y')</script></td><td>y</td></tr></table>"},
        {"<p>a<script>write('<i>one')write(' two</i>')</script>b",
         "<p>a<script>write('<i>one')write(' two</i>')</script><i>one two</i>b"},
    };
    for (const Case &c : cases) {
        std::string page = c.page;
        std::string expected;
        {
            // With -8 the scripts of the comparison page do not run; otherwise they would write
            // the markup a second time next to the copy in the source.
            view.jobs.allowed = -8;
            PageDocument *pd = pages.Parse(c.equivalent, {}, 10, CHARSET_UTF8);
            ASSERT_NE(nullptr, pd);
            expected = HtmlPages_Dump(pd);
            view.jobs.allowed = 0;
        }
        // Cutting at every byte also splits the script's text and its end tag, and the written
        // text must still land directly after the script.
        for (const std::vector<size_t> &cuts : {std::vector<size_t>{}, Cuts_EveryByte(page.size()), Cuts_Random(page.size(), 9)}) {
            PageDocument *pd = pages.Parse(page, cuts, 10, CHARSET_UTF8);
            ASSERT_NE(nullptr, pd) << c.page;
            EXPECT_EQ(expected, HtmlPages_Dump(pd)) << c.page << " in " << cuts.size() + 1 << " pieces";
        }
    }
}

TEST_F(HtmlSideEffectsTest, NestedWritesStopAtTheFourthAndDeferredScriptsWait)
{
    view.jobs.allowed = 0;
    // As the tree shows, nest N puts a script with N-1 into the page, followed by a b element
    // holding N. The inner script runs before the rest of the outer one's text is read, so the
    // numbers come out as 2, 3, 4, 5, ahead of the page's own "end".
    PageDocument *pd = Parse("<p><script>nest 5</script>end");
    ASSERT_NE(nullptr, pd);
    // Four writers run; the fifth script is registered and never run, so no <b>1</b>.
    EXPECT_EQ("#document\n| <html>\n|   <head>\n|   <body>\n|     <p>\n"
              "|       <script>\n|         \"nest 5\"\n|       <script>\n|         \"nest 4\"\n"
              "|       <script>\n|         \"nest 3\"\n|       <script>\n|         \"nest 2\"\n"
              "|       <script>\n|         \"nest 1\"\n|       <b>\n|         \"2\"\n|       <b>\n|         \"3\"\n"
              "|       <b>\n|         \"4\"\n|       <b>\n|         \"5\"\n|       \"end\"\n",
              HtmlPages_Dump(pd));
    EXPECT_EQ((std::vector<std::string>{"inline@1", "inline@1", "inline@1", "inline@1", "registered"}), view.Scripts());

    view.compiled.clear();
    // The script would write a b element if it ran, so both the list of compiled scripts and the
    // tree can show that it did not.
    pd = Parse("<p>a<script defer>write('<b>no</b>')</script>b");
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ(std::vector<std::string>{"inline@1+deferred"}, view.Scripts());
    EXPECT_TRUE(view.compiled.empty()) << "not run at its end tag";
    EXPECT_EQ(std::string::npos, HtmlPages_Dump(pd).find("<b>\n")) << "nothing was written";
}

}  // namespace

namespace {

TEST_F(HtmlSideEffectsTest, XhtmlWithXmlSyntaxKeepsStyleSheetInstructions)
{
    // Assigned and not added, so the namespaces option is off in this test.
    pages.builder.options = HTML_OPT_XHTML_XML | HTML_OPT_XML_WRITABLE;
    const std::string page = "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"s.css\" type=\"text/css\"?>"
                             "<?xml-stylesheet href='a.css' alternate='yes' title='A' media='print'?>"
                             "<?xml-stylesheet href='x.css' href='y.css'?><?xml-stylesheet href='t.txt' type='text/plain'?>"
                             "<html><body><p>x<br/>y<![CDATA[a<b]]></p><?other data?></body></html>";
    PageDocument *pd = pages.Parse(page, Cuts_Random(page.size(), 3), 11, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    // Four instructions, two sheets: the one with href given twice and the one typed text/plain
    // are not queued. The tree below still holds all four, placed before the html element.
    ASSERT_EQ(2u, view.sheets.size());
    EXPECT_EQ("http://a.test/s.css", view.sheets[0].url);
    EXPECT_EQ(SHEET_EXTERNAL, view.sheets[0].flags);
    EXPECT_EQ("http://a.test/a.css", view.sheets[1].url);
    EXPECT_EQ(SHEET_EXTERNAL | SHEET_ALTERNATE, view.sheets[1].flags);
    EXPECT_EQ("A", view.sheets[1].title);
    EXPECT_EQ(1u << 5, view.sheets[1].media);
    EXPECT_EQ(MODE_STANDARDS, HtmlBuilder_RenderingMode(&pd->session)) << "XML syntax builds in standards mode";
    // The CDATA section stays a node of its own beside the text "y" and is not merged into it, and
    // the instruction inside the body keeps its place there.
    EXPECT_EQ("#document\n| <?xml-stylesheet href=\"s.css\" type=\"text/css\"?>\n"
              "| <?xml-stylesheet href='a.css' alternate='yes' title='A' media='print'?>\n"
              "| <?xml-stylesheet href='x.css' href='y.css'?>\n| <?xml-stylesheet href='t.txt' type='text/plain'?>\n"
              "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"x\"\n|       <br>\n|       \"y\"\n"
              "|       <![CDATA[a<b]]>\n|     <?other data?>\n",
              HtmlPages_Dump(pd));
}

}  // namespace

namespace {

TEST_F(HtmlSideEffectsTest, XhtmlPrefixesHoldWithinTheirElement)
{
    pages.builder.options = HTML_OPT_XHTML_XML | HTML_OPT_XHTML_NAMESPACES | HTML_OPT_XML_WRITABLE;
    // The prefix h is declared on the div. Inside it h:p and h:br become p and br; after its end
    // tag the prefix is unknown and h:p stays as the element's name. The prefix x has another
    // namespace, which is printed with the element.
    const std::string page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
                             "<div xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:p class=\"c\">in</h:p><h:br/></div>"
                             "<h:p>out</h:p><x:b xmlns:x=\"http://other.test/\">foreign</x:b></body></html>";
    PageDocument *pd = pages.Parse(page, Cuts_Random(page.size(), 11), 11, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ("#document\n| <html>\n|   <head>\n|   <body>\n|     <div>\n|       <p>\n|         class=\"c\"\n"
              "|         \"in\"\n|       <br>\n|     <h:p>\n|       \"out\"\n|     <{http://other.test/}b>\n"
              "|       \"foreign\"\n",
              HtmlPages_Dump(pd));
}

}  // namespace

namespace {

TEST_F(HtmlSideEffectsTest, BlockingScriptHoldsAndAWriteRollsBack)
{
    // Turns blocking on and leaves the builder's other options as they are.
    pages.builder.options |= HTML_OPT_BLOCKING_SCRIPTS;
    const std::string page = "<p>a<script src=x.js></script><p>b</p><p>c";
    std::string expected;
    {
        // The comparison page has the text that the script will write already in its source,
        // directly behind the script.
        PageDocument *pd = pages.Parse("<p>a<script src=x.js></script><i>w</i><p>b</p><p>c", {}, 10, CHARSET_UTF8);
        ASSERT_NE(nullptr, pd);
        expected = HtmlPages_Dump(pd);
    }
    view.jobs.allowed = 0;
    for (const std::vector<size_t> &cuts : {std::vector<size_t>{}, Cuts_Random(page.size(), 12)}) {
        // Load and not Parse, because the document cannot finish before the script's load does.
        PageDocument *pd = pages.Load(page, cuts, 10, CHARSET_UTF8);
        ASSERT_NE(nullptr, pd);
        EXPECT_TRUE(pd->flags & PD_HELD) << "the script's load has not finished";
        EXPECT_FALSE(pd->flags & PD_FINISHED);
        HandleString out = nullptr;
        // The serializer stops at the point where the script holds the page, while the dump
        // further down sees the whole tree, including what was parsed ahead.
        ASSERT_EQ(0, Markup_SerializeHtml(&pd->tree, pd->tree.heap.root, 0, &out));
        EXPECT_STREQ("<html><head></head><body><p>a<script src=\"x.js\"></script></p></body></html>",
                     (const char *)Heap_Lock(out)) << "nothing beyond the mark";
        Heap_Unlock(out);
        // The caller owns the serialized string, and unlocks it before freeing the handle and its
        // block.
        Heap_FreeHandleAndBlock(out);
        EXPECT_NE(std::string::npos, HtmlPages_Dump(pd).find("\"c\"")) << "the parse went on ahead";

        // The script writes, so what was parsed ahead of it no longer fits: p b and p c are undone
        // and read again behind the written i element.
        ASSERT_TRUE(view.FinishScript("http://a.test/x.js", "write('<i>w</i>')"));
        ASSERT_TRUE(pages.Finish(pd));
        EXPECT_FALSE(pd->flags & PD_HELD);
        EXPECT_EQ(expected, HtmlPages_Dump(pd)) << "rolled back and read again after the written text";
    }
    // A blocking script that writes nothing lets the held tree stand.
    PageDocument *pd = pages.Load(page, {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    ASSERT_TRUE(view.FinishScript("http://a.test/x.js", "nothing"));
    ASSERT_TRUE(pages.Finish(pd));
    // The tree is kept as text because another page is parsed before the comparison.
    std::string held = HtmlPages_Dump(pd);
    // With scripts refused there is no load to wait for, so the same page builds straight through
    // and gives the tree to compare with.
    view.jobs.allowed = -8;
    PageDocument *plain = pages.Parse(page, {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(HtmlPages_Dump(plain), held);
}

TEST_F(HtmlSideEffectsTest, ScriptStartTagsWaitForPendingLoads)
{
    pages.builder.options |= HTML_OPT_BLOCKING_SCRIPTS;
    view.jobs.allowed = 0;
    const std::string page = "<p>a<script src=x.js></script><p>b<script>write('<i>i</i>')</script><p>c";
    // One script blocks on its load and a second, inline one follows. The first may still write,
    // so parsing ahead ends where the second would start.
    PageDocument *pd = pages.Load(page, {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->flags & PD_HELD);
    std::string dump = HtmlPages_Dump(pd);
    EXPECT_NE(std::string::npos, dump.find("\"b\"")) << "the parse went on ahead";
    EXPECT_EQ(std::string::npos, dump.find("\"c\"")) << "and stopped at the next script start tag";
    EXPECT_EQ(std::vector<std::string>{"http://a.test/x.js"}, view.Scripts());
    // An empty body writes nothing, so the tree parsed ahead can stand and the parse goes on from
    // the second script.
    ASSERT_TRUE(view.FinishScript("http://a.test/x.js", ""));
    ASSERT_TRUE(pages.Finish(pd));
    std::string done = HtmlPages_Dump(pd);
    // The comparison page again has its scripts refused and the second script's output written
    // into its source.
    view.jobs.allowed = -8;
    PageDocument *plain =
        pages.Parse("<p>a<script src=x.js></script><p>b<script>write('<i>i</i>')</script><i>i</i><p>c", {}, 10,
                    CHARSET_UTF8);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(HtmlPages_Dump(plain), done);
}

}  // namespace

namespace {

TEST_F(HtmlSideEffectsTest, FramesAsATableOfLinks)
{
    ctx.frames_as_table = FRAMES_AS_TABLE;
    // The frames become rows of one table. Each row holds a link whose href is copied from src and
    // whose text is the frame's name, and what follows the frameset is dropped.
    const std::string page = "<frameset cols=\"50%,50%\"><frame name=a src=one.html>\n<frame src=two.html name=b>"
                             "</frameset><p>ignored";
    PageDocument *pd = Parse(page);
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ("#document\n| <html>\n|   <head>\n|   <body>\n|     <table>\n|       border=\"1\"\n"
              "|       cellspacing=\"0\"\n|       cols=\"50%,50%\"\n|       frame=\"void\"\n|       rules=\"all\"\n"
              "|       width=\"100%\"\n|       <tbody>\n|         <tr>\n|           <td>\n"
              "|             style=\"background-color: #ccf0ff; border-width: 1; border-color: white;\"\n"
              "|             <a>\n|               href=\"one.html\"\n|               name=\"a\"\n"
              "|               src=\"one.html\"\n|               \"a\"\n|         <tr>\n|           <td>\n"
              "|             style=\"background-color: #ccf0ff; border-width: 1; border-color: white;\"\n"
              "|             <a>\n|               href=\"two.html\"\n|               name=\"b\"\n"
              "|               src=\"two.html\"\n|               \"b\"\n",
              HtmlPages_Dump(pd));
    EXPECT_EQ(0, view.page.frame_notices) << "layout was never held back";

    // Two frames a row by the cols attribute; a width in the markup wins.
    ctx.frames_as_table = FRAMES_AS_TABLE | FRAMES_BY_COLS;
    // Two columns and three frames: x and y share the first row and z takes the second, which
    // gives the two rows counted below.
    pd = Parse("<frameset cols=\"1*,1*\" width=50%><frame src=x><frame src=y><frame src=z></frameset>");
    ASSERT_NE(nullptr, pd);
    std::string dump = HtmlPages_Dump(pd);
    EXPECT_NE(std::string::npos, dump.find("width=\"50%\"")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("width=\"100%\"")) << dump;
    size_t rows = 0;
    // The step past each match keeps the search from finding the same row again.
    for (size_t at = 0; (at = dump.find("<tr>", at)) != std::string::npos; at++)
        rows++;
    EXPECT_EQ(2u, rows) << dump;
}

}  // namespace
