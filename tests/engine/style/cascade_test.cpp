// The cascade over pages built by the HTML builder: matching, collection,
// ordering, shared sets, style attributes and the state walk.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/style/cascade.h"
#include "support/growth_check.h"
#include "support/memory_sweep.h"
#include "support/styled_page.h"

namespace {

class CascadeTest : public StyledPageTest {
protected:
    StyledPage *Open(const std::string &body, const std::string &css,
                     StyledPageOptions options = StyledPageOptions())
    {
        return OpenPage("<!DOCTYPE html><html><head></head><body>" + body + "</body></html>", css,
                        options);
    }
    // The page in standards mode, or in quirks mode (no doctype).
    StyledPage *OpenInMode(const std::string &body, const std::string &css, bool standards)
    {
        StyledPageOptions options;
        options.standards = standards;
        return OpenPage(std::string(standards ? "<!DOCTYPE html>" : "") + "<html><head></head><body>" + body +
                            "</body></html>",
                        css, options);
    }
    // Matches one element again, counting what matching did into counters;
    // Css_ApplyRules's answer.
    int CountedMatch(StyledPage *page, void *element, CssCascadeCounters *counters)
    {
        const CssMatchSet *set = nullptr;
        Css_SetCascadeCounters(counters);
        int ok = Css_ApplyRules(&page->view.parser, &page->document->tree, nullptr, element,
                                ((ElementNode *)element)->attributes, &set);
        Css_SetCascadeCounters(nullptr);
        return ok;
    }
    void *ById(StyledPage *page, const char *id)
    {
        void *e = StyledPage_ById(page, id);
        EXPECT_NE(nullptr, e) << id;
        return e;
    }
    // The declared value of one property, or "" when the list has none.
    std::string Value(StyledPage *page, const char *id, const std::string &property, uint32_t state = 0)
    {
        for (const std::string &line : StyledPage_Declared(page, ById(page, id), state))
            if (line.compare(0, property.size() + 2, property + ": ") == 0)
                return line.substr(property.size() + 2, line.rfind(" (origin") - property.size() - 2);
        return "";
    }
    bool Matches(StyledPage *page, const char *id, uint32_t state = 0)
    {
        return Value(page, id, "color", state) == "#000001";
    }
};

// Cascade order inside a set: priorities never fall.
void ExpectOrdered(const CssMatchSet *set)
{
    if (!set)
        return;
    const CssMatchEntry *e = CssMatchSet_Entries(set);
    for (int32_t i = 1; i < set->count; i++)
        EXPECT_LE(e[i - 1].priority, e[i].priority) << i;
}

TEST_F(CascadeTest, LaterDeclarationWinsAtEqualPriority)
{
    StyledPage *page = Open("<p id=p>x</p>", "p { color: #000001 } p { color: #000002 }");
    EXPECT_EQ("#000002", Value(page, "p", "color"));
    const CssMatchSet *set = TestViewer_Set(&page->viewer, ById(page, "p"));
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(1, set->count);
}

TEST_F(CascadeTest, DynamicStateEntriesStayApartAndApplyOnlyInTheirState)
{
    StyledPage *page = Open("<p id=p>x</p>", "p { color: #000001 } p:hover { color: #000002 }");
    const CssMatchSet *set = TestViewer_Set(&page->viewer, ById(page, "p"));
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(2, set->count);
    EXPECT_EQ(CSS_PSEUDO_BIT_HOVER, set->keys);
    EXPECT_EQ("#000001", Value(page, "p", "color"));
    EXPECT_EQ("#000002", Value(page, "p", "color", CSS_PSEUDO_BIT_HOVER));
    EXPECT_EQ("#000001", Value(page, "p", "color", CSS_PSEUDO_BIT_FOCUS));
}

TEST_F(CascadeTest, ImportanceOutranksLevels)
{
    StyledPageOptions options;
    options.default_sheet = "p { color: #000001 !important; background-color: #000001 }";
    StyledPage *page = Open("<p id=p style='color: #000002; background-color: #000002'>x</p>",
                            "p { color: #000003 }", options);
    EXPECT_EQ("#000001", Value(page, "p", "color"));
    EXPECT_EQ("#000002", Value(page, "p", "background-color"));
    ExpectOrdered(TestViewer_Set(&page->viewer, ById(page, "p")));
}

TEST_F(CascadeTest, LanguageConditionMatchesPrefixesEndingAtAHyphen)
{
    StyledPageOptions options;
    options.languages = "fr, EN-gb";
    StyledPage *page = Open(
        "<p id=us lang=en-US>a</p><p id=up lang=EN>b</p><p id=eng lang=eng>c</p>"
        "<div lang=en><span id=inner>d</span><span id=other lang=de>e</span></div>"
        "<p id=doc>f</p><p id=empty lang=''>g</p>",
        "p:lang(en), span:lang(en) { color: #000001 }", options);
    EXPECT_TRUE(Matches(page, "us"));
    EXPECT_TRUE(Matches(page, "up"));
    EXPECT_FALSE(Matches(page, "eng"));
    EXPECT_TRUE(Matches(page, "inner"));
    EXPECT_FALSE(Matches(page, "other"));
    EXPECT_TRUE(Matches(page, "doc"));      // from the document's language list
    EXPECT_FALSE(Matches(page, "empty"));   // its own empty lang decides
}

TEST_F(CascadeTest, SelectorsBacktrackToTheLastDescendantCombinator)
{
    const char *body =
        "<div class=a><div class=b><div><div class=b><p id=deep>x</p></div></div></div></div>"
        "<div class=b><div class=a><div><div class=b><p id=none>y</p></div></div></div></div>"
        "<h1></h1><div class=n><center><p id=sib>z</p></center></div>";
    struct Case {
        const char *css;
        const char *id;
        bool matches;
    } cases[] = {
        {"div.a div.b p", "deep", true},
        {"div.a > div.b p", "deep", true},      // the nearest div.b's parent is no div.a
        {"div.a > div.b p", "none", false},
        {"div.b > div.a div p", "none", true},
        {"h1 + div center > p", "sib", true},
        {"h1 + div > p", "sib", false},
        {"body > div.a div.b > p", "deep", true},
        {"html > div p", "deep", false},
    };
    for (const Case &c : cases) {
        StyledPage *page = Open(body, std::string(c.css) + " { color: #000001 }");
        EXPECT_EQ(c.matches, Matches(page, c.id)) << c.css;
    }
}

TEST_F(CascadeTest, StyleAttributeBlocksAndPseudoClasses)
{
    StyledPage *page = Open("<p id=p style='color: #000001; {color: #000002} :hover {color: #000003}'>x</p>",
                            "p:hover { color: #000004 !important }");
    void *p = ById(page, "p");
    CssDeclaration *list = nullptr;
    ASSERT_EQ(1, Css_ApplyStyleAttribute(&page->view.parser, nullptr, &page->document->tree, p,
                                         ((ElementNode *)p)->attributes, &list));
    std::vector<uint32_t> priorities;
    for (CssDeclaration *d = list; d; d = d->next)
        if (d->property->internal_id == STYLE_ID_COLOR)
            priorities.push_back(d->priority);
    CssRuleStore_FreeDeclarations(&page->view.parser.store, list);
    ASSERT_EQ(3u, priorities.size());
    EXPECT_EQ(std::multiset<uint32_t>({0x3010000, 0x3010000, 0x3010100}),
              std::multiset<uint32_t>(priorities.begin(), priorities.end()));
    EXPECT_EQ("#000003", Value(page, "p", "color"));
    EXPECT_EQ("#000004", Value(page, "p", "color", CSS_PSEUDO_BIT_HOVER));
}

TEST_F(CascadeTest, StyleAttributesFollowSheetsAndCanBeTurnedOff)
{
    const char *body = "<p id=p class=c style='color: #000002'>x</p>";
    // Equal priority: a sheet rule with one id's weight yields to the attribute.
    StyledPage *page = Open(body, "#p { color: #000001 }");
    EXPECT_EQ("#000002", Value(page, "p", "color"));
    for (uint32_t off : {(uint32_t)CSS_VIEW_FRAME_STYLE_ATTRIBUTES_OFF}) {
        StyledPageOptions options;
        options.view_options = off;
        page = Open(body, "p { color: #000001 }", options);
        EXPECT_EQ("#000001", Value(page, "p", "color"));
    }
    StyledPageOptions options;
    options.view_options = CSS_VIEW_AUTHOR_STYLES_OFF;
    page = Open(body, "p { color: #000001 }", options);
    EXPECT_EQ("", Value(page, "p", "color"));
}

TEST_F(CascadeTest, ElementsWithoutMatchesHaveNoSetAndEqualMatchesShareOne)
{
    StyledPage *page = Open("<span id=bare>x</span><p id=a class=x>1</p><p id=b class=x>2</p>"
                            "<p id=c class=y>3</p><p id=d class=x style='color: #000009'>4</p>",
                            ".x { color: #000001 } .y { color: #000002 }");
    EXPECT_EQ(nullptr, TestViewer_Set(&page->viewer, ById(page, "bare")));
    const CssMatchSet *a = TestViewer_Set(&page->viewer, ById(page, "a"));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, TestViewer_Set(&page->viewer, ById(page, "b")));
    EXPECT_NE(a, TestViewer_Set(&page->viewer, ById(page, "c")));
    EXPECT_NE(a, TestViewer_Set(&page->viewer, ById(page, "d")));
}

// The index prefilter is an optimisation: with every class tested through
// the indexes, or none, the sets are the same.
TEST_F(CascadeTest, IndexThresholdsDoNotChangeTheSets)
{
    std::string body, css;
    for (int i = 0; i < 40; i++) {
        std::string n = std::to_string(i);
        body += "<div id=d" + n + " class='k" + std::to_string(i % 3) + " m" + std::to_string(i % 7) +
                "'><p id=p" + n + " class='k" + std::to_string(i % 5) + "'>t</p></div>";
        css += ".k" + std::to_string(i % 5) + " .m" + std::to_string(i % 7) + " { margin-left: " + n + "px }\n";
        css += "#d" + n + " > .k" + std::to_string(i % 5) + " { width: " + n + "px }\n";
        css += ".m" + std::to_string(i % 7) + " p.k" + std::to_string(i % 3) + " { height: " + n + "px }\n";
        css += "div.k" + std::to_string(i % 3) + ".m" + std::to_string(i % 4) + " { top: " + n + "px }\n";
    }
    std::vector<std::string> results;
    for (int32_t zero : {0, 1}) {
        StyledPageOptions options;
        StyledPage *page = pages.emplace_back(std::make_unique<StyledPage>()).get();
        options.author_sheets.push_back(css);
        // Thresholds are read at each match: set them, then match again.
        ASSERT_TRUE(StyledPage_Open(page, &ctx, "<!DOCTYPE html><html><body>" + body + "</body></html>",
                                    options));
        if (zero) {
            page->config.spare[0] = 0;
            page->config.spare[1] = 0;
            page->config.spare[3] = 0;
        } else {
            page->config.spare[0] = 1000;
            page->config.spare[3] = 1000;
        }
        ASSERT_EQ(1, TestViewer_MatchAll(&page->viewer));
        results.push_back(StyledPage_PrintCascade(page));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(std::string::npos, results[0].find("~width: 7px"));
}

TEST_F(CascadeTest, AttributeConditions)
{
    StyledPage *page = Open(
        "<p id=t title='foo bar'>1</p><p id=u title=FOO>2</p><p id=v lang=en-GB>3</p>"
        "<p id=w title=''>4</p><p id=x>5</p>",
        "");
    struct Case {
        const char *selector;
        std::set<std::string> ids;
    } cases[] = {
        {"[title]", {"t", "u", "w"}},
        {"[title=foo]", {}},
        {"[title='foo bar']", {"t"}},
        {"[title~=bar]", {"t"}},
        {"[lang|=en]", {"v"}},
        {"[title^=fo]", {"t"}},
        {"[title$=bar]", {"t"}},
        {"[title*='o b']", {"t"}},
        {"[title*=OO]", {"u"}},
        {"[title*='']", {}},
        {"[title*=zz]", {}},
    };
    for (const Case &c : cases) {
        page = Open("<p id=t title='foo bar'>1</p><p id=u title=FOO>2</p><p id=v lang=en-GB>3</p>"
                    "<p id=w title=''>4</p><p id=x>5</p>",
                    std::string(c.selector) + " { color: #000001 }");
        std::set<std::string> got;
        for (const char *id : {"t", "u", "v", "w", "x"})
            if (Matches(page, id))
                got.insert(id);
        EXPECT_EQ(c.ids, got) << c.selector;
    }
}

TEST_F(CascadeTest, StructuralPseudoClasses)
{
    const char *body = "<div id=one><p id=only>x</p></div><div id=two><p id=first></p><p id=last>y</p></div>";
    struct Case {
        const char *selector;
        std::set<std::string> ids;
    } cases[] = {
        {":first-child", {"only", "first", "one"}},
        {":last-child", {"only", "last", "a"}},
        {":only-child", {"only"}},
        {":empty", {"first"}},
        {"html:root", {"html"}},
        {"html:first-child", {}},
        {"a:link", {"a"}},
    };
    for (const Case &c : cases) {
        StyledPage *page = Open(std::string(body) + "<a id=a href=x>l</a>",
                                std::string(c.selector) + " { color: #000001 }");
        std::set<std::string> got;
        for (const char *id : {"one", "only", "two", "first", "last", "a"})
            if (Matches(page, id, CSS_PSEUDO_BIT_LINK))
                got.insert(id);
        void *html = Node_FirstChild(&page->document->tree, page->document->tree.heap.root);
        while (html && !Node_IsElement(html))
            html = Node_Next(&page->document->tree, html);
        for (const std::string &line : StyledPage_Declared(page, html, CSS_PSEUDO_BIT_LINK))
            if (line.rfind("color: #000001", 0) == 0)
                got.insert("html");
        EXPECT_EQ(c.ids, got) << c.selector;
    }
}

TEST_F(CascadeTest, QuirksModeComparesIdsAndClassesWithoutCase)
{
    for (bool standards : {false, true}) {
        StyledPage *page = OpenPage(std::string(standards ? "<!DOCTYPE html>" : "") + "<p id=main class=note>x</p>",
                                    "#Main { color: #000001 } .Note { background-color: #000002 }");
        EXPECT_EQ(!standards, Matches(page, "main"));
        EXPECT_EQ(standards ? "" : "#000002", Value(page, "main", "background-color"));
    }
}

TEST_F(CascadeTest, FullMatchTableDropsTheRest)
{
    std::string css;
    for (const char *state : {"", ":hover", ":focus"}) {
        css += std::string("p") + state + " {";
        for (int32_t row = 0; row < CSS_PROPERTY_ROWS; row++) {
            const CssPropertyRow *p = Css_PropertyRow(row);
            if (p && p->internal_id < CSS_NOT_STORED)
                css += std::string(Css_RowName(CSS_TABLE_PROPERTY, &p->key)) + ": inherit; ";
        }
        css += "}\n";
    }
    StyledPage *page = Open("<p id=p>x</p>", css);
    const CssMatchSet *set = TestViewer_Set(&page->viewer, ById(page, "p"));
    ASSERT_NE(nullptr, set);
    EXPECT_GT(set->count, 200);
    EXPECT_LT(set->count, 300);
    ExpectOrdered(set);
}

TEST_F(CascadeTest, WalkPicksPseudoElementsOnlyWhenAsked)
{
    StyledPage *page = Open("<p id=p>x</p>", "p { color: #000001 } p:before { color: #000002 } "
                                             "p:after { color: #000003 }");
    EXPECT_EQ("#000001", Value(page, "p", "color"));
    EXPECT_EQ("#000002", Value(page, "p", "color", CSS_PSEUDO_BIT_BEFORE));
    EXPECT_EQ("#000003", Value(page, "p", "color", CSS_PSEUDO_BIT_AFTER));
}

// Past the last declaration number every later declaration has the same
// order, and a tie goes to the rule met first. Rules are met as their
// bucket holds them, newest first, however the element orders its class
// words: the key lists of its words are merged back into that order.
TEST_F(CascadeTest, TiesPastTheLastOrderFallAsTheBucketHoldsTheRules)
{
    std::string filler = "i {";
    for (int32_t i = 0; i <= (int32_t)CSS_ORDER_MAX; i++)
        filler += " margin-left: 1px;";
    filler += " }\n";
    struct Case {
        const char *css;
        const char *classes;
        const char *color;
    } cases[] = {
        {".a { color: #000001 } .b { color: #000002 }", "a b", "#000002"},
        {".a { color: #000001 } .b { color: #000002 }", "b a", "#000002"},
        {".b { color: #000002 } .a { color: #000001 }", "a b", "#000001"},
        {".b { color: #000002 } .a { color: #000001 }", "b a", "#000001"},
        {".a { color: #000001 } .x { color: #000003 } .b { color: #000002 }", "b x a", "#000002"},
    };
    for (const Case &c : cases) {
        StyledPage *page = Open(std::string("<p id=p class='") + c.classes + "'>x</p>", filler + c.css);
        EXPECT_EQ(c.color, Value(page, "p", "color")) << c.css << " on class " << c.classes;
    }
}

// An element meets the rules of its own id and class words, whatever the
// case in quirks mode, once each even when a word repeats, together with
// the rules of its element name and of any element.
TEST_F(CascadeTest, ElementsMeetOnlyTheRulesOfTheirOwnNamesOnceEach)
{
    std::string css;
    for (int i = 0; i < 200; i++) {
        std::string k = std::to_string(i);
        css += ".c" + k + " { margin-left: 1px } #e" + k + " { margin-right: 1px } p.c" + k +
               " { margin-top: 1px } #e" + k + ".c" + k + " { margin-bottom: 1px }\n";
    }
    css += "p { color: #000001 } * { width: 1px }";
    struct Case {
        const char *element;
        bool standards;
        int64_t candidates;   // rules the element meets
        int64_t matched;
    } cases[] = {
        // "*" and "p", then .c, p.c, #e and #e.c of the element's names
        {"<p id=p class='c7 c9'>x</p>", true, 2 + 4, 2 + 4},
        {"<p id=p class='c7 c7 c7'>x</p>", true, 2 + 2, 2 + 2},
        {"<p id=e7 class='c7 C9'>x</p>", true, 2 + 4 + 2, 2 + 2 + 2},
        {"<p id=E7 class='C7 c9'>x</p>", false, 2 + 4 + 2, 2 + 4 + 2},
        {"<p id=p>x</p>", true, 2, 2},
    };
    for (const Case &c : cases) {
        StyledPage *page = OpenInMode(c.element, css, c.standards);
        void *p = Node_FirstChild(&page->document->tree, Document_BodyElement(&page->document->tree));
        CssCascadeCounters counters = {};
        EXPECT_EQ(1, CountedMatch(page, p, &counters));
        EXPECT_EQ(c.candidates, counters.candidates) << c.element;
        EXPECT_EQ(c.matched, counters.matched) << c.element;
    }
}

// When memory runs out while a rule is filed, the rule is either not
// filed at all or found by every element it matches; when the merge of an
// element's many key lists cannot grow, the element meets the whole bucket.
TEST_F(CascadeTest, RulesStayFoundWhenMemoryRunsOut)
{
    std::string body = "<p id=p class='";
    for (int i = 0; i < 40; i++)
        body += "w" + std::to_string(i) + " ";
    body += "'>x</p>";
    std::string css;
    for (int i = 0; i < 40; i += 2)
        css += ".w" + std::to_string(i) + " { margin-left: " + std::to_string(i) + "px }\n";
    StyledPage *page = Open(body, css);
    void *p = ById(page, "p");
    CssParser *parser = &page->view.parser;
    int runs = 0;
    FailEachAllocation([&] {
        CssCascadeCounters counters = {};
        if (CountedMatch(page, p, &counters)) {
            EXPECT_EQ(20, counters.matched);
            runs++;
        }
    });
    EXPECT_GT(runs, 0);

    // The nth heap, then node allocation of the filing fails.
    int filed = 0, lost = 0;
    for (int node = 0; node < 2; node++)
        for (int64_t n = 1;; n++) {
            ASSERT_EQ(1, PageView_ResetStyleContext(&page->view));
            if (node)
                TestHost_FailNodeAllocAt(n);
            else
                TestHost_FailHeapAllocAt(n);
            PageView_ParseStyleSheet(&page->view, nullptr, "http://x.test/", ".w3.w5 { color: #000001 }",
                                     CHARSET_UTF8, 0);
            bool pending = TestHost_InjectedFailurePending();
            TestHost_FailHeapAllocAt(0);
            TestHost_FailNodeAllocAt(0);
            if (pending)
                break;
            CssBucket *b = CssRuleStore_FindBucket(&parser->store, nullptr,
                                                   CSS_COMPOUND_HTML | CSS_COMPOUND_HAS_CLASS << 16);
            if (!b || !b->selectors) {
                lost++;
                continue;
            }
            filed++;
            CssCascadeCounters counters = {};
            EXPECT_EQ(1, CountedMatch(page, p, &counters)) << (node ? "node" : "heap") << " allocation " << n;
            EXPECT_EQ(1, counters.matched) << (node ? "node" : "heap") << " allocation " << n;
        }
    EXPECT_GT(filed, 0);
    EXPECT_GT(lost, 0);
}

// Names that a selector asks of ancestors (ids, classes, element names,
// past siblings too) are looked up in a filter of the subject's ancestors'
// names first: a rule whose names no ancestor carries is rejected before
// any index lookup or walk, and no rule that matches is.
TEST_F(CascadeTest, AncestorNamesRejectRulesBeforeTheWalk)
{
    const std::string body = "<div id=top class='Outer k'><p id=p class=mid><span id=s class=in>x</span>"
                             "<em id=e>y</em></p></div>";
    struct Case {
        const char *selector;
        bool standards;
        std::set<std::string> ids;
    } cases[] = {
        {".Outer span", true, {"s"}},
        {".outer span", true, {}},
        {".outer span", false, {"s"}},
        {"#TOP .IN", false, {"s"}},
        {"#top .in", true, {"s"}},
        {"div > p > span", true, {"s"}},
        {"div span, ul span", true, {"s"}},
        {"ul span", true, {}},
        {".k > .mid span.in", true, {"s"}},
        {".mid > .in + em", true, {"e"}},
        {"#top .in + em", true, {"e"}},
        {"div#top.Outer.k p.mid > span.in + em", true, {"e"}},
        {".missing .in + em", true, {}},
        {"#top.k.zz em", true, {}},
        {"body p", true, {"p"}},
    };
    for (const Case &c : cases) {
        StyledPage *page = OpenInMode(body, std::string(c.selector) + " { color: #000001 }", c.standards);
        std::set<std::string> got;
        for (const char *id : {"top", "p", "s", "e"})
            if (Matches(page, id))
                got.insert(id);
        EXPECT_EQ(c.ids, got) << c.selector << (c.standards ? "" : " (quirks)");
    }

    std::string css = ".Outer span { color: #000001 }\n";
    for (int i = 0; i < 100; i++)
        css += ".m" + std::to_string(i) + " span, #m" + std::to_string(i) + " > * > span { margin-left: 1px }\n";
    StyledPage *page = Open(body, css);
    CssCascadeCounters counters = {};
    EXPECT_EQ(1, CountedMatch(page, ById(page, "s"), &counters));
    EXPECT_EQ(1, counters.matched);
    EXPECT_GE(counters.ancestor_rejected, 190);

    // Names of ancestors farther up than the filter holds still match.
    std::string deep = "<div class=far>";
    for (int i = 0; i < 40; i++)
        deep += "<div class=near>";
    deep += "<span id=s>x</span>";
    for (int i = 0; i < 41; i++)
        deep += "</div>";
    page = Open(deep, ".far .near span { color: #000001 }");
    EXPECT_TRUE(Matches(page, "s"));
}

// Ancestor figures kept from one element for the next must not outlive a
// change of the tree: an element moved under a blockquote (alone, with its
// parent, or as a subtree's middle) meets the blockquote's rule, one moved
// out of it no longer does, and an element deeper than the figures kept
// for one walk up still sees the blockquote at the top.
TEST_F(CascadeTest, MovedElementsMeetTheRulesOfTheirNewAncestors)
{
    const char *css = "blockquote p.x { margin-left: 7px }";
    struct Case { const char *moved; const char *to; const char *expect; };
    for (Case c : {Case{"out", "s", "7px"}, Case{"inner", "s", "7px"}, Case{"t", "s", "7px"},
                   Case{"t", "out", ""}, Case{"in-s", "out", ""}}) {
        StyledPage *page = Open("<div id=out><div id=inner><p id=t class=x>x</p></div></div>"
                                "<blockquote id=s><div id=in-s><p id=u class=x>y</p></div></blockquote>",
                                css);
        ASSERT_EQ("", Value(page, "t", "margin-left"));
        ASSERT_EQ("7px", Value(page, "u", "margin-left"));
        DocumentTree *tree = &page->document->tree;
        NodeHeap_InsertBefore(&tree->heap, ById(page, c.to), nullptr, ById(page, c.moved));
        ASSERT_EQ(1, TestViewer_MatchAll(&page->viewer));
        const char *other = strcmp(c.moved, "in-s") ? "t" : "u";
        EXPECT_EQ(c.expect, Value(page, other, "margin-left")) << c.moved << " into " << c.to;
    }
    std::string deep = "<blockquote id=s>";
    for (int i = 0; i < 200; i++)
        deep += "<div>";
    deep += "<p id=t class=x>x</p>";
    StyledPage *page = Open(deep, css);
    EXPECT_EQ("7px", Value(page, "t", "margin-left"));
    // A change elsewhere: the next match of the deep element walks up cold.
    DocumentTree *tree = &page->document->tree;
    void *quote = ById(page, "s");
    NodeHeap_InsertBefore(&tree->heap, Document_BodyElement(tree), nullptr, quote);
    CssCascadeCounters counters = {};
    ASSERT_EQ(1, CountedMatch(page, ById(page, "t"), &counters));
    EXPECT_EQ(1, counters.matched);
    EXPECT_EQ(0, counters.ancestor_rejected);
}

// Scaling tests run on a larger heap (growth_check.h).
class CascadeScalingTest : public CascadeTest {
protected:
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// Eight times the rules on eight times the elements are matched in about
// eight times the time, not 64: an element meets the rules of its own id,
// classes and name, not every rule of an id or class shape.
TEST_F(CascadeScalingTest, MatchingCostGrowsWithTheRulesThatCanMatch)
{
    auto html = [](int64_t n) {
        std::string body;
        for (int64_t i = 0; i < n; i++)
            body += "<div id=e" + std::to_string(i) + " class='c" + std::to_string(i * 7 % n) + " c" +
                    std::to_string((i * 13 + 1) % n) + "'><span class=s" + std::to_string(i) + ">x</span></div>\n";
        return body;
    };
    auto css = [](int64_t n) {
        std::string sheet;
        for (int64_t i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            switch (i % 4) {
            case 0: sheet += ".c" + k + " { margin-left: 1px }\n"; break;
            case 1: sheet += "div.c" + k + " { margin-right: 1px }\n"; break;
            case 2: sheet += "#e" + k + " { margin-top: 1px }\n"; break;
            default: sheet += ".c" + k + " > span.s" + k + " { margin-bottom: 1px }\n";
            }
        }
        return sheet;
    };
    const int64_t size = 250;
    std::map<int64_t, StyledPage *> by_size;
    int moves = HeapDebugMoveAll;
    HeapDebugMoveAll = 0;   // it makes each allocation cost the size of the heap
    for (int64_t n : {size, 8 * size})
        by_size[n] = Open(html(n), css(n));
    HeapDebugMoveAll = moves;
    std::string report;
    EXPECT_TRUE(Growth_IsLinear([&](int64_t n) { ASSERT_EQ(1, TestViewer_MatchAll(&by_size[n]->viewer)); }, size,
                                &report))
        << report;
    EXPECT_EQ("1px", Value(by_size[size], "e2", "margin-top"));
}

// Elements nested 8 times as deep, under rules that ask about ancestors,
// are matched in about 8 times the time: each element's ancestor figures
// come from its parent's, not from a walk up to the root.
TEST_F(CascadeScalingTest, DeeplyNestedElementsMatchInLinearTime)
{
    auto html = [](int64_t n) {
        std::string body;
        for (int64_t i = 0; i < n; i++)
            body += i % 2 ? "<div class='b k'>" : "<div class='a k'>";
        return body + "deepest";
    };
    const char *css = "div .b { margin-left: 1px } .k > .b { margin-right: 1px } blockquote div.a { margin-top: 1px }";
    const int64_t size = 500;
    std::map<int64_t, StyledPage *> by_size;
    int moves = HeapDebugMoveAll;
    HeapDebugMoveAll = 0;   // it makes each allocation cost the size of the heap
    for (int64_t n : {size, 8 * size})
        by_size[n] = Open(html(n), css);
    HeapDebugMoveAll = moves;
    std::string report;
    EXPECT_TRUE(Growth_IsLinear([&](int64_t n) { ASSERT_EQ(1, TestViewer_MatchAll(&by_size[n]->viewer)); }, size,
                                &report))
        << report;
}

}  // namespace
