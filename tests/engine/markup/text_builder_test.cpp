// text_builder_test.cpp: the plain-text builder: the trees texts make (links,
// line ends, tabs, control bytes), fed whole and in pieces cut anywhere;
// the detectors' rules; full-width telephone numbers in Japanese charsets;
// the link limit; hostile lengths; and that no link ever names a scheme
// other than http, https, ftp, tel, tel-av or mailto.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/content_registry.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/link_detectors.h"
#include "engine/markup/page_document.h"
#include "engine/markup/text_builder.h"
#include "engine/markup/viewer_page.h"
#include "support/core_host.h"
#include "support/document_checks.h"
#include "support/html_page_view.h"
#include "support/markup_trees.h"

namespace {

// Parses short texts through the engine's own plain-text builder and compares the dumped trees.
// Tree parses and dumps, Pre cuts the dump down to the pre element's content, and Hrefs picks the
// link targets out of a dump. The same text is parsed whole and in pieces, and both trees must be
// equal. The builder belongs to the engine's registries and not to the fixture: its link_limit and
// the step budget are shared state, so a test that changes them relies on their being put back.
class TextBuilderTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        DocumentChecks_Begin();
        pages.Start(&ctx);
        builder = (AutoLinkBuilder *)ctx.registries.builders.plain_text;
        ASSERT_NE(nullptr, builder);
        pages.type.builder = &builder->base;
    }
    void TearDown() override
    {
        DocumentChecks_End();
        // Put back to the value the start-up test expects, because LinksPastTheLimitStayText
        // lowers the limit on the engine's builder.
        builder->link_limit = 2147483647;
        pages.Stop();
        CoreTest::TearDown();
    }
    // The tree of the text (html5lib's form), or "(not finished)".
    std::string Tree(const std::string &text, const std::vector<size_t> &cuts = {}, int32_t charset = CHARSET_UTF8)
    {
        // 12 is the content type whose registry record holds this builder, as the first test
        // checks. A null document means that the parse did not finish.
        PageDocument *pd = pages.Parse(text, cuts, 12, charset);
        return pd ? HtmlPages_Dump(pd) : "(not finished)";
    }
    // The pre element's children, one level less indented.
    std::string Pre(const std::string &text, const std::vector<size_t> &cuts = {}, int32_t charset = CHARSET_UTF8)
    {
        std::string tree = Tree(text, cuts, charset);
        const std::string head = "#document\n| <html>\n|   <head>\n|   <body>\n|     <pre>\n";
        // A dump with another skeleton, or the text for an unfinished parse, comes back whole
        // behind a marker, so the failing comparison shows what was really built.
        if (tree.compare(0, head.size(), head) != 0)
            return "(no skeleton) " + tree;
        std::string out, line;
        for (size_t at = head.size(); at < tree.size();) {
            size_t end = tree.find('\n', at);
            line = tree.substr(at, end - at);
            // A child's line starts with a bar and seven spaces; cutting seven characters and
            // putting a bar in front leaves one space. The min keeps substr from throwing on a
            // line shorter than seven characters.
            out += "|" + line.substr(std::min<size_t>(7, line.size())) + "\n";
            at = end == std::string::npos ? tree.size() : end + 1;
        }
        return out;
    }
    // Every href of the tree's "a" elements, in order.
    static std::vector<std::string> Hrefs(const std::string &tree)
    {
        std::vector<std::string> out;
        // Quotes inside a dumped text are written with a backslash, so a text that happens to say
        // href=" is not taken for an attribute.
        for (size_t at = tree.find("href=\""); at != std::string::npos; at = tree.find("href=\"", at + 1)) {
            size_t line_end = tree.find('\n', at);
            // The closing quote is looked for from the end of the line backwards, so a quote
            // inside the value would not cut it short. The 6 below is the length of href=" itself:
            // href="tel:1" gives tel:1.
            size_t end = tree.rfind('"', line_end == std::string::npos ? tree.size() : line_end);
            out.push_back(tree.substr(at + 6, end - at - 6));
        }
        return out;
    }
    HtmlPages pages;
    AutoLinkBuilder *builder = nullptr;
};

TEST_F(TextBuilderTest, EngineStartMakesAndBindsTheBuilders)
{
    ContentHandlerRegistry *registry = &ctx.registries.content;
    ContentHandlerRecord record;
    ASSERT_EQ(1, ContentRegistry_GetHandler(registry, ContentRegistry_Lookup(registry, 12), &record));
    EXPECT_EQ(CONTENT_HANDLER_DISPLAY, record.kind);
    EXPECT_EQ(&builder->base, record.display.builder);
    ASSERT_NE(nullptr, ctx.registries.builders.page_maker);
    ASSERT_EQ(1, ContentRegistry_GetHandler(registry, ContentRegistry_Lookup(registry, CONTENT_TYPE_PAGE_MAKER), &record));
    EXPECT_EQ(ctx.registries.builders.page_maker, record.display.builder);
    const ViewerPageBuilder *viewer = (const ViewerPageBuilder *)ctx.registries.builders.page_maker;
    // The viewer points at the registries' own slot table and not at a copy, so a builder bound
    // there is the one the viewer sees.
    ASSERT_EQ(&ctx.registries.page_maker, viewer->sub_builders);
    std::vector<std::pair<int32_t, DocumentBuilder *>> bound;
    for (const PageMakerSlot &slot : viewer->sub_builders->slots)
        if (slot.type != -1)
            bound.push_back({slot.type, slot.builder});
    // Slots of type -1 are empty and were skipped; exactly two bindings must be left, in slot
    // order: 10 for the HTML builder and 12 for the plain-text one.
    EXPECT_EQ((std::vector<std::pair<int32_t, DocumentBuilder *>>{{10, ctx.registries.builders.html}, {12, &builder->base}}),
              bound);
    EXPECT_EQ(2147483647, builder->link_limit);
    EXPECT_EQ(3, builder->matcher.registrations.count);
}

// Whole, byte by byte, at random cuts and with a spent budget: one tree.
TEST_F(TextBuilderTest, TextsMakeTheirTrees)
{
    // A scheme is added only where none was typed. In TEL:+44 2079460000 the space leaves +44 with
    // too few digits, so just the ten digits after it become a link and get tel: in front, while
    // Tel:0312345678 keeps its scheme as typed.
    struct Case {
        std::string text;
        std::string pre;   // the pre element's content
    } cases[] = {
        // The Part's case: a URL, a telephone number and a mail address.
        {"see http://example.com/a?b=1 or call 0312345678, mail me@example.org.",
         "| \"see \"\n| <a>\n|   href=\"http://example.com/a?b=1\"\n|   \"http://example.com/a?b=1\"\n"
         "| \" or call \"\n| <a>\n|   href=\"tel:0312345678\"\n|   \"0312345678\"\n| \", mail \"\n"
         "| <a>\n|   href=\"mailto:me@example.org\"\n|   \"me@example.org\"\n| \".\"\n"},
        {"", ""},
        {"plain text only", "| \"plain text only\"\n"},
        {"tel-av:+81-3-1234-5678", "| <a>\n|   href=\"tel-av:+81-3-1234-5678\"\n|   \"tel-av:+81-3-1234-5678\"\n"},
        {"TEL:+44 2079460000 tel:+442079460000 Tel:0312345678",
         "| \"TEL:+44 \"\n| <a>\n|   href=\"tel:2079460000\"\n|   \"2079460000\"\n| \" \"\n"
         "| <a>\n|   href=\"tel:+442079460000\"\n|   \"tel:+442079460000\"\n| \" \"\n"
         "| <a>\n|   href=\"Tel:0312345678\"\n|   \"Tel:0312345678\"\n"},
        {"mailto:Someone.Else@Mail.Example.COM",
         "| <a>\n|   href=\"mailto:Someone.Else@Mail.Example.COM\"\n|   \"mailto:Someone.Else@Mail.Example.COM\"\n"},
        {"HTTPS://Example.com/Path_(x)", "| <a>\n|   href=\"HTTPS://Example.com/Path_(x)\"\n|   \"HTTPS://Example.com/Path_(x)\"\n"},
        {"(see https://example.com/x).",
         "| \"(see \"\n| <a>\n|   href=\"https://example.com/x\"\n|   \"https://example.com/x\"\n| \").\"\n"},
        {"ftp://ftp.example.net/pub/file.tar.gz;", "| <a>\n|   href=\"ftp://ftp.example.net/pub/file.tar.gz\"\n"
                                                  "|   \"ftp://ftp.example.net/pub/file.tar.gz\"\n| \";\"\n"},
        {"<http://example.com/?q=a&amp;b&lt;c>",
         "| \"<\"\n| <a>\n|   href=\"http://example.com/?q=a&amp;b&lt;c\"\n|   \"http://example.com/?q=a&amp;b&lt;c\"\n| \">\"\n"},
        {"\"http://example.com/\"", "| \"\\\"\"\n| <a>\n|   href=\"http://example.com/\"\n|   \"http://example.com/\"\n| \"\\\"\"\n"},
        {"http://example.com/a)b) [http://example.com/[x]]",
         "| <a>\n|   href=\"http://example.com/a)b\"\n|   \"http://example.com/a)b\"\n| \") [\"\n"
         "| <a>\n|   href=\"http://example.com/[x]\"\n|   \"http://example.com/[x]\"\n| \"]\"\n"},
        // Only the listed schemes, and only where a word begins.
        {"javascript:alert(1) JAVASCRIPT://example.com/%0aalert(1) data:text/html,x vbscript:x file:///etc/passwd",
         "| \"javascript:alert(1) JAVASCRIPT://example.com/%0aalert(1) data:text/html,x vbscript:x file:///etc/passwd\"\n"},
        // A control byte is no colon, whatever its case bit says.
        {"http\x1a//example.com/ MAILTO\x1a" "a@example.com tel\x1a" "0312345678",
         "| \"http\x1a//example.com/ MAILTO\x1a\"\n| <a>\n|   href=\"mailto:a@example.com\"\n|   \"a@example.com\"\n"
         "| \" tel\x1a\"\n| <a>\n|   href=\"tel:0312345678\"\n|   \"0312345678\"\n"},
        {"xhttp://example.com/ 9ftp://example.com/ http:// http://-x/",
         "| \"xhttp://example.com/ 9ftp://example.com/ http:// http://-x/\"\n"},
        {"www.example.com example.com", "| \"www.example.com example.com\"\n"},
        // Telephone numbers: 10 to 15 digits, single hyphens between digits.
        {"123456789 1234567890 123456789012345 1234567890123456",
         "| \"123456789 \"\n| <a>\n|   href=\"tel:1234567890\"\n|   \"1234567890\"\n| \" \"\n"
         "| <a>\n|   href=\"tel:123456789012345\"\n|   \"123456789012345\"\n| \" 1234567890123456\"\n"},
        {"03--1234-5678 03-1234-5678- v1234567890 3.1415926535",
         "| \"03--1234-5678 \"\n| <a>\n|   href=\"tel:03-1234-5678\"\n|   \"03-1234-5678\"\n"
         "| \"- v1234567890 3.1415926535\"\n"},
        // Mail addresses.
        {"a@b .x@example.com x.@example.com a..b@example.com user@localhost user@example.c0m",
         "| \"a@b .x@example.com x.@example.com a..b@example.com user@localhost user@example.c0m\"\n"},
        {"user+tag@sub-domain.example.co.uk.", "| <a>\n|   href=\"mailto:user+tag@sub-domain.example.co.uk\"\n"
                                              "|   \"user+tag@sub-domain.example.co.uk\"\n| \".\"\n"},
        // A web address wins over the mail address and number inside it.
        {"http://user@example.com/0312345678", "| <a>\n|   href=\"http://user@example.com/0312345678\"\n"
                                              "|   \"http://user@example.com/0312345678\"\n"},
        // Line ends, tabs after a link, NUL and other control bytes.
        {"a\r\nb\rc\nd\r\n\r\ne", "| \"a\\nb\\nc\\nd\\n\\ne\"\n"},
        {"\tx\n12\t|\nhttp://a.example/\t|",
         "| \"        x\\n12      |\\n\"\n| <a>\n|   href=\"http://a.example/\"\n|   \"http://a.example/\"\n| \"       |\"\n"},
        {std::string("a\0b\x01\x7f", 5), "| \"a\xEF\xBF\xBD" "b\x01\x7f\"\n"},
        {"caf\xC3\xA9 http://example.com/\xC3\xA9t\xC3\xA9",
         "| \"caf\xC3\xA9 \"\n| <a>\n|   href=\"http://example.com/\"\n|   \"http://example.com/\"\n| \"\xC3\xA9t\xC3\xA9\"\n"},
    };
    for (const Case &c : cases) {
        const std::string &text = c.text;
        // The whole parse is the reference: it is compared with the expected tree once, and the
        // cut parses are compared with it, so a failure tells a wrong tree from one that depends
        // on the cuts.
        std::string whole = Pre(text);
        EXPECT_EQ(c.pre, whole) << text;
        // These cuts fall inside schemes, between CR and LF and inside UTF-8 characters, so the
        // builder has to carry unfinished pieces over.
        EXPECT_EQ(whole, Pre(text, Cuts_EveryByte(text.size()))) << "byte by byte: " << text;
        for (uint32_t seed : {1u, 2u})
            EXPECT_EQ(whole, Pre(text, Cuts_Random(text.size(), seed))) << "seed " << seed << ": " << text;
        // A budget of 0 is spent from the start, so a parse that only worked within one long step
        // would end unfinished or with another tree.
        ctx.markup->builders->step_budget = 0;
        EXPECT_EQ(whole, Pre(text, Cuts_Random(text.size(), 3))) << "budget 0: " << text;
        // Restored inside the loop, because the next case's whole parse has to run with the normal
        // budget again.
        ctx.markup->builders->step_budget = BUILDER_STEP_BUDGET_MS;
    }
}

TEST_F(TextBuilderTest, FullWidthNumbersInJapaneseTextsGetOneByteTargets)
{
    // "TEL" then a full-width plus and 11 full-width digits, in Shift_JIS and in EUC-JP.
    std::string sjis = "TEL \x81\x7B", euc = "TEL \xA1\xDC", utf8 = "TEL \xEF\xBC\x8B";
    // Each digit is written in its full-width form in three encodings: 8 becomes 82 57 in
    // Shift_JIS (0x4F + 8), A3 B8 in EUC-JP (0xB0 + 8) and EF BC 98 in UTF-8 (0x90 + 8).
    for (char d : std::string("81312345678")) {
        sjis += std::string("\x82") + (char)(0x4F + (d - '0'));
        euc += std::string("\xA3") + (char)(0xB0 + (d - '0'));
        utf8 += std::string("\xEF\xBC") + (char)(0x90 + (d - '0'));
    }
    // substr(4) drops the four bytes of "TEL ". The link's text keeps the full-width characters,
    // while its target is spelled in ASCII.
    std::string link = "| \"TEL \"\n| <a>\n|   href=\"tel:+81312345678\"\n|   \"" + utf8.substr(4) + "\"\n";
    EXPECT_EQ(link, Pre(sjis, {}, CHARSET_SHIFT_JIS));
    // Here the two bytes of each full-width character arrive in separate pieces.
    EXPECT_EQ(link, Pre(sjis, Cuts_EveryByte(sjis.size()), CHARSET_SHIFT_JIS));
    EXPECT_EQ(link, Pre(euc, {}, CHARSET_EUC_JP));
    EXPECT_EQ(link, Pre(euc, Cuts_EveryByte(euc.size()), CHARSET_EUC_JP));
    // In other texts full-width digits are no number.
    EXPECT_EQ("| \"" + utf8 + "\"\n", Pre(utf8, {}, CHARSET_UTF8));
}

TEST_F(TextBuilderTest, LinksPastTheLimitStayText)
{
    // The web address and the mail address use up both links, so one count covers the different
    // kinds; the number and the last address stay in a single text node behind them.
    builder->link_limit = 2;
    EXPECT_EQ("| <a>\n|   href=\"http://a.example/\"\n|   \"http://a.example/\"\n| \" \"\n"
              "| <a>\n|   href=\"mailto:b@b.example\"\n|   \"b@b.example\"\n| \" 0312345678 http://c.example/\"\n",
              Pre("http://a.example/ b@b.example 0312345678 http://c.example/"));
}

TEST_F(TextBuilderTest, LinksKeepTheirSourcePositions)
{
    const std::string text = "ab\ncd http://x.example/ ef me@x.example";
    for (const std::vector<size_t> &cuts : {std::vector<size_t>{}, Cuts_EveryByte(text.size())}) {
        PageDocument *pd = pages.Parse(text, cuts, 12, CHARSET_UTF8);
        ASSERT_NE(nullptr, pd);
        void *pre = Node_FirstChild(&pd->tree, Document_BodyElement(&pd->tree));
        std::vector<int32_t> positions;
        for (void *n = Node_FirstChild(&pd->tree, pre); n; n = Node_Next(&pd->tree, n))
            if (Node_IsElement(n))
                positions.push_back(((NodeRecord *)n)->source_position);
        // Positions count source characters, line end included: ab, the line end, cd and a space
        // put http at 6; its 17 characters end at 23, and " ef " puts me@ at 27.
        EXPECT_EQ((std::vector<int32_t>{6, 27}), positions);
        EXPECT_TRUE(pd->tree.flags & TREE_COMPLETE);
    }
    // An empty text is offered to nobody, and still ends complete.
    PageDocument *pd = pages.Parse("", {}, 12, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->tree.flags & TREE_COMPLETE);
    EXPECT_FALSE(pd->flags & PD_FAILED);
}

// Long runs are settled without waiting for ever and without a link past the bound.
TEST_F(TextBuilderTest, HostileLengthsEndWithBoundedLinks)
{
    // The scheme takes 7 characters, so this address is exactly LINK_URL_MAX long and still a
    // link. With one more character it gets no link at all, not a shortened one, but a fitting
    // address later in the same text is still found.
    std::string at_bound = "http://" + std::string(LINK_URL_MAX - 7, 'a');
    std::string repeated;
    while (repeated.size() < 200000)
        repeated += "http://";
    struct Case {
        std::string text;
        size_t links;
    } cases[] = {
        {at_bound, 1},
        {at_bound + "a", 0},
        {at_bound + "a x " + at_bound, 1},
        {repeated, 0},
        {std::string(300000, '7'), 0},
        {std::string(300000, 'a') + "@example.com", 0},
        {[] { std::string t; while (t.size() < 200000) t += "a@"; return t; }(), 0},
        {"x@" + [] { std::string t; while (t.size() < 200000) t += "a."; return t; }() + "com", 0},
        {std::string(100000, '\t') + "http://a.example/", 1},
        {std::string(300000, '\0'), 0},
    };
    for (const Case &c : cases) {
        std::vector<size_t> cuts;
        for (size_t at = 4096; at < c.text.size(); at += 4096)
            cuts.push_back(at);
        PageDocument *pd = pages.Parse(c.text, cuts, 12, CHARSET_UTF8);
        ASSERT_NE(nullptr, pd) << c.text.substr(0, 40);
        std::string tree = HtmlPages_Dump(pd);
        // Only the number of links comes from the table; the next check compares the full tree
        // with that of an uncut parse.
        EXPECT_EQ(c.links, Hrefs(tree).size()) << c.text.substr(0, 40);
        EXPECT_EQ(Tree(c.text), tree) << c.text.substr(0, 40);
    }
}

// Random texts made of link-like pieces: every href names one of the six schemes.
TEST_F(TextBuilderTest, LinksNameOnlyTheListedSchemes)
{
    static const char *const kPieces[] = {
        "http://", "https://", "ftp://", "javascript:", "JavaScript://", "data:", "vbscript:", "mailto:", "tel:",
        "tel-av:", "file:", "x", "a", "0", "5", "+", "-", ".", "@", "/", ":", "(", ")", "[", "]", "&", "%0a", " ",
        "\n", "\t", "\r", "<", ">", "\"", "'", "example.com", "\xEF\xBC\x90", "\xC3\xA9", std::string(1, '\0').c_str(),
    };
    std::mt19937 random(7);
    for (int round = 0; round < 150; round++) {
        std::string text;
        for (int i = 0, n = 1 + (int)(random() % 40); i < n; i++) {
            size_t k = random() % (sizeof kPieces / sizeof kPieces[0]);
            // The last index adds its NUL by length, because a std::string made from a C string
            // stops before the NUL and would add nothing.
            text += k + 1 == sizeof kPieces / sizeof kPieces[0] ? std::string(1, '\0') : std::string(kPieces[k]);
        }
        std::string tree = Tree(text);
        ASSERT_NE("(not finished)", tree) << text;
        for (const std::string &href : Hrefs(tree)) {
            bool listed = false;
            for (const char *scheme : {"http://", "https://", "ftp://", "tel:", "tel-av:", "mailto:"})
                listed |= href.size() > strlen(scheme) && Str_EqualNoCase(href.data(), (int32_t)strlen(scheme), scheme,
                                                                          (int32_t)strlen(scheme));
            EXPECT_TRUE(listed) << href << " in " << text;
            // A target may hold only characters from 0x21 to 0x7E: a space, a control byte or a
            // byte of a UTF-8 character fails here even behind a listed scheme.
            for (char c : href)
                EXPECT_TRUE((uint8_t)c > 0x20 && (uint8_t)c < 0x7f) << href;
        }
        EXPECT_EQ(tree, Tree(text, Cuts_Random(text.size(), round))) << text;
    }
}

}  // namespace
