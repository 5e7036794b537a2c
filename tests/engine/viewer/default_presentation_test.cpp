// default_presentation_test.cpp: an element's style list by origin, the
// engine's start-edge indents and narrow paddings, ::before and ::after
// string content, and the canvas rule that moves BODY's background and
// overflow to the root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/test_paths.h"
#include "support/viewer_run.h"
#include "support/chromium_shots.h"

namespace {

// Static storage, because the style store is given this object's address and keeps pointing at it
// for as long as the page lives. The tests fill it again from the store's current defaults before
// each use, so nothing carries over from one page to the next.
StyleDefaults gRtlDefaults;

// Holds one loaded page at a time. Records, boxes and style entries belong to the current run, so
// a pointer got through Find, Record or Entry must not be used after the next Load.
class DefaultPresentationTest : public CoreTest {
protected:
    void TearDown() override
    {
        // The run was loaded with ctx, so it is released before the base fixture is torn down. A
        // test that was skipped or loaded nothing has no run to free.
        if (loaded_)
            ViewerRun_Free(&run_);
        CoreTest::TearDown();
    }
    // Loads html as a new page, replacing the one before. The author rules come separately in
    // sheet, and setup is called with the viewer from the run's on_bound hook, which is where the
    // tests change options and defaults.
    void Load(const std::string &html, const std::string &sheet = "",
              std::function<void(DocumentViewer *)> setup = nullptr)
    {
        if (loaded_)
            ViewerRun_Free(&run_);
        // The run is rebuilt in the same storage, so that no state or callback of the last page
        // survives. Its address stays the same, which lets callbacks refer to run_ directly. The
        // on_bound hook has to be set after this, as the new object starts without it.
        run_.~ViewerRun();
        new (&run_) ViewerRun();
        // Set before the load is tried, so that a run whose load fails is still freed by the next
        // Load or by TearDown.
        loaded_ = true;
        run_.on_bound = [setup](ViewerRun *r) {
            if (setup)
                setup(&r->viewer);
        };
        // A failure here returns from Load and not from the test that called it; the caller then
        // goes on to its own checks.
        ASSERT_TRUE(ViewerRun_Load(&run_, &ctx, html, {}, sheet)) << html;
    }
    // The nth element with this id, counted from 0. A missing element is reported but does not
    // stop the test: the null passes through Record and Entry, and Length turns it into "-".
    void *Find(int32_t id, int nth = 0)
    {
        void *e = ViewerRun_Find(&run_, id, nth);
        EXPECT_NE(nullptr, e) << "element " << id;
        return e;
    }
    // The style and layout record hangs off the element's layout field; null in gives null out, so
    // lookups can be chained.
    RecordNode *Record(void *e) { return e ? (RecordNode *)((ElementNode *)e)->layout : nullptr; }
    // The entry of a record's declared style, or null.
    const StyleEntry *Entry(RecordNode *r, int32_t property)
    {
        // A missing record gives the same answer as a record that lacks the property, so tests
        // that must tell the two apart check the record first.
        if (!r)
            return nullptr;
        StyleReader reader;
        // The reader walks the record's declared list against the store of the page now loaded;
        // Style_FindFinal then picks the entry that counts when a property is there more than
        // once.
        Style_OpenContext(&reader, &r->record.style.declared, &run_.page.style.store);
        return Style_FindFinal(&reader, property);
    }
    const StyleEntry *Entry(int32_t element, int32_t property) { return Entry(Record(Find(element)), property); }
    // The text of every text box in box order.
    std::string ShownText()
    {
        // Walks the box tree depth first with an explicit stack. Without a root box the stack
        // starts empty and the result is an empty string.
        LayoutView *view = &run_.page.view;
        std::string shown;
        std::vector<LayoutNode *> stack;
        if (view->root_box)
            stack.push_back((LayoutNode *)view->root_box);
        // Text boxes hold no characters, just a start and a length into the document's text. The
        // text therefore stays locked for the whole walk and is unlocked once the last slice has
        // been copied.
        const char *text = Document_LockText(&run_.document->tree);
        while (!stack.empty()) {
            LayoutNode *n = stack.back();
            stack.pop_back();
            if (Box_Kind(n) == BOX_KIND_TEXT) {
                auto *t = (LayoutTextBox *)n;
                shown.append(text + t->start, t->length);
            }
            std::vector<LayoutNode *> children;
            for (LayoutNode *c = Box_FirstChild(view, n); c; c = Box_Next(view, c))
                children.push_back(c);
            // Children go on in reverse, so that the first one is on top and is taken next. With
            // children A, B, C the stack ends in C, B, A: A and everything below it come out
            // before B.
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        Document_UnlockText(&run_.document->tree);
        return shown;
    }
    // Destroyed and built again in place by each Load; loaded_ tells whether it holds something
    // that ViewerRun_Free must release.
    ViewerRun run_;
    bool loaded_ = false;
};

// A length entry as text: "40px", "1.000em", "-" for none.
std::string Length(const StyleEntry *e)
{
    if (!e)
        return "-";
    // Indexed by the entry's kind bits, so the order of the units must match the kind values.
    // Kinds from 5 up share the empty string, which keeps the index inside the array.
    static const char *kUnits[] = {"px", "em", "ex", "pt", "%", ""};
    std::string unit = kUnits[(e->flags & STYLE_KIND_MASK) > 5 ? 5 : e->flags & STYLE_KIND_MASK];
    if (e->type == STYLE_TYPE_FIXED) {
        char text[32];
        // Fixed numbers count thousandths: 2329 gives "2.329" and 670 gives "0.670", the zero
        // padding keeping three decimals. Other entry types hold whole numbers, so 40 becomes
        // "40px".
        snprintf(text, sizeof text, "%d.%03d", e->number / 1000, e->number % 1000);
        return text + unit;
    }
    return std::to_string(e->number) + unit;
}
// Without an entry the answer is -1, which matches no origin in the tables, so a missing
// declaration cannot pass as one.
int Origin(const StyleEntry *e) { return e ? e->flags & STYLE_ORIGIN_MASK : -1; }

// Turns on both the horizontal and the vertical allowances. The tests call it from Load's setup
// hook, so that the page is made with the options already set.
void Narrow(DocumentViewer *v) { v->hints.page_options[0] |= PRES_PAGE_HORIZONTAL_ALLOWANCES | PRES_PAGE_VERTICAL_ALLOWANCES; }

// Checks value and origin together: 5px alone would not tell which layer supplied it. Several rows
// repeat the same element and property with a rule added, to show the origin moving from one layer
// to the next.
TEST_F(DefaultPresentationTest, EntriesComeFromTheirOriginsInOrder)
{
    // One page per row. The element is looked up by id, the first in the page, and value is
    // written the way Length prints it.
    struct Case {
        const char *body, *sheet;
        int32_t element, property;
        std::string value;
        int origin;
    } cases[] = {
        // Default style, from the edge values.
        {"<p>x</p>", "", HTML_EL_P, STYLE_ID_MARGIN_TOP, "1.000em", STYLE_ORIGIN_LEVEL0},
        {"<blockquote>x</blockquote>", "", HTML_EL_BLOCKQUOTE, STYLE_ID_MARGIN_LEFT, "40px", STYLE_ORIGIN_LEVEL0},
        {"<pre>x</pre>", "", HTML_EL_PRE, STYLE_ID_MARGIN_BOTTOM, "1.000em", STYLE_ORIGIN_LEVEL0},
        // The document's declarations over the default style.
        {"<p>x</p>", "p{margin-top:5px}", HTML_EL_P, STYLE_ID_MARGIN_TOP, "5px", STYLE_ORIGIN_LEVEL2},
        {"<p style='margin-top:6px'>x</p>", "p{margin-top:5px}", HTML_EL_P, STYLE_ID_MARGIN_TOP, "6px",
         STYLE_ORIGIN_LEVEL3},
        // Presentational attributes over the default style, under the author's.
        {"<table width=50><tr><td>x</table>", "", HTML_EL_TABLE, STYLE_ID_WIDTH, "50px", 96},
        {"<table width=50><tr><td>x</table>", "table{width:70px}", HTML_EL_TABLE, STYLE_ID_WIDTH, "70px",
         STYLE_ORIGIN_LEVEL2},
        // The engine's indents last, unless set.
        {"<ul><li>x</ul>", "", HTML_EL_UL, STYLE_ID_PADDING_LEFT, "40px", STYLE_ORIGIN_NODE},
        {"<ul><li>x</ul>", "ul{padding-left:3px}", HTML_EL_UL, STYLE_ID_PADDING_LEFT, "3px", STYLE_ORIGIN_LEVEL2},
        {"<dl><dd>x</dl>", "", HTML_EL_DD, STYLE_ID_MARGIN_LEFT, "40px", STYLE_ORIGIN_NODE},
        {"<dl><dd>x</dl>", "dd{margin-left:7px}", HTML_EL_DD, STYLE_ID_MARGIN_LEFT, "7px", STYLE_ORIGIN_LEVEL2},
        {"<dl><dd>x</dl>", "", HTML_EL_DD, STYLE_ID_PADDING_LEFT, "0px", STYLE_ORIGIN_NODE},
    };
    for (const Case &c : cases) {
        Load(std::string("<!doctype html><body>") + c.body, c.sheet);
        const StyleEntry *e = Entry(c.element, c.property);
        EXPECT_EQ(c.value, Length(e)) << c.body << " " << c.sheet;
        EXPECT_EQ(c.origin, Origin(e)) << c.body << " " << c.sheet;
    }
    // Headings take the pixel margins in the older heading form only.
    for (bool legacy : {false, true}) {
        // Both headings are loaded in both modes. Normally each has its own em margin, 0.670em for
        // H1 and 2.329em for H6; in the older form both come out as 19px.
        Load("<!doctype html><body><h1>x</h1><h6>y</h6>", "", [&](DocumentViewer *v) {
            if (legacy) {
                v->hints.viewer_options |= PRES_VIEWER_LEGACY_FORMS;
                // The edge values are loaded again after the option is set, so that the page is
                // styled with those that belong to the older form.
                Viewer_LoadEdgeValues(&v->hints);
            }
        });
        EXPECT_EQ(legacy ? "19px" : "0.670em", Length(Entry(HTML_EL_H1, STYLE_ID_MARGIN_TOP))) << legacy;
        EXPECT_EQ(legacy ? "19px" : "2.329em", Length(Entry(HTML_EL_H6, STYLE_ID_MARGIN_BOTTOM))) << legacy;
    }
}

TEST_F(DefaultPresentationTest, IndentsAndNarrowMargins)
{
    // The two switches are independent, so a row can ask for either, both or none. A value of "-"
    // demands that the property has no entry. The narrow values are properties of their own: in
    // the first two rows margin-left stays 7px while its allowance is 1.000em.
    struct Case {
        const char *name;
        bool rtl, narrow;
        const char *body, *sheet;
        int32_t element, property;
        std::string value;
    } cases[] = {
        // An author margin on DD wins; narrow layout still sets the narrow margins.
        {"dd author", false, true, "<dl><dd>x</dl>", "dd{margin-left:7px}", HTML_EL_DD, STYLE_ID_MARGIN_LEFT, "7px"},
        {"dd narrow margin", false, true, "<dl><dd>x</dl>", "dd{margin-left:7px}", HTML_EL_DD,
         STYLE_ID_MARGIN_LEFT_ALLOWANCE, "1.000em"},
        {"dd narrow padding", false, true, "<dl><dd>x</dl>", "", HTML_EL_DD, STYLE_ID_PADDING_LEFT_ALLOWANCE, "0px"},
        {"dd wide: no narrow", false, false, "<dl><dd>x</dl>", "", HTML_EL_DD, STYLE_ID_MARGIN_LEFT_ALLOWANCE, "-"},
        {"list narrow padding", false, true, "<ol><li>x</ol>", "", HTML_EL_OL, STYLE_ID_PADDING_LEFT_ALLOWANCE, "0px"},
        {"li narrow padding", false, true, "<ul><li>x</ul>", "", HTML_EL_LI, STYLE_ID_PADDING_LEFT_ALLOWANCE,
         "2.000em"},
        {"p narrow ends", false, true, "<p>x</p>", "", HTML_EL_P, STYLE_ID_MARGIN_TOP_ALLOWANCE, "0.500em"},
        {"h3 narrow ends", false, true, "<h3>x</h3>", "", HTML_EL_H3, STYLE_ID_MARGIN_BOTTOM_ALLOWANCE, "0.500em"},
        {"blockquote narrow side", false, true, "<blockquote>x</blockquote>", "", HTML_EL_BLOCKQUOTE,
         STYLE_ID_MARGIN_RIGHT_ALLOWANCE, "1.500em"},
        {"body narrow top", false, true, "<p>x</p>", "", HTML_EL_BODY, STYLE_ID_MARGIN_TOP_ALLOWANCE, "4px"},
        {"body narrow side", false, true, "<p>x</p>", "", HTML_EL_BODY, STYLE_ID_MARGIN_LEFT_ALLOWANCE, "3px"},
        // Right to left: the start side is the right.
        {"rtl ul", true, false, "<ul><li>x</ul>", "", HTML_EL_UL, STYLE_ID_PADDING_RIGHT, "40px"},
        {"rtl ul left", true, false, "<ul><li>x</ul>", "", HTML_EL_UL, STYLE_ID_PADDING_LEFT, "-"},
        {"rtl dd", true, false, "<dl><dd>x</dl>", "", HTML_EL_DD, STYLE_ID_MARGIN_RIGHT, "40px"},
        {"rtl dd narrow", true, true, "<dl><dd>x</dl>", "", HTML_EL_DD, STYLE_ID_MARGIN_RIGHT_ALLOWANCE, "1.000em"},
        {"rtl li narrow", true, true, "<ul><li>x</ul>", "", HTML_EL_LI, STYLE_ID_PADDING_RIGHT_ALLOWANCE, "2.000em"},
    };
    for (const Case &c : cases) {
        Load(std::string("<!doctype html><body>") + c.body, c.sheet, [&](DocumentViewer *v) {
            if (c.narrow)
                Narrow(v);
            if (c.rtl) {
                // The defaults are copied, changed and only then put in place, so the object the
                // store pointed to before is left as it was and the other defaults keep their
                // values.
                gRtlDefaults = *v->style.store->defaults;
                gRtlDefaults.direction = CSS_KW_RTL;
                v->style.store->defaults = &gRtlDefaults;
            }
        });
        EXPECT_EQ(c.value, Length(Entry(c.element, c.property))) << c.name;
    }
    // TABLE aligns to the start side unless set.
    struct Align {
        // The third row has right-to-left text and an author alignment at once, to show that the
        // declared keyword beats the one taken from the direction.
        bool rtl;
        const char *sheet;
        int32_t keyword;
    } aligns[] = {{false, "", CSS_KW_LEFT}, {true, "", CSS_KW_RIGHT}, {true, "table{text-align:center}", CSS_KW_CENTER}};
    for (const Align &a : aligns) {
        Load("<!doctype html><body><table><tr><td>x</table>", a.sheet, [&](DocumentViewer *v) {
            gRtlDefaults = *v->style.store->defaults;
            // The direction is written for both cases, because the same object serves
            // left-to-right and right-to-left pages in turn.
            gRtlDefaults.direction = a.rtl ? CSS_KW_RTL : CSS_KW_LTR;
            v->style.store->defaults = &gRtlDefaults;
        });
        const StyleEntry *e = Entry(HTML_EL_TABLE, STYLE_ID_TEXT_ALIGN);
        ASSERT_NE(nullptr, e) << a.sheet;
        EXPECT_EQ(a.keyword, e->keyword) << a.rtl << " " << a.sheet;
    }
}

// The padding goes on the side where the image sits: up to 50% counts as left, so 50% gives left
// padding and 51% gives right. Repeating along x, or having no image, gives none; repeat-y alone
// still counts as sitting at one side.
TEST_F(DefaultPresentationTest, NarrowPaddingMakesRoomForANonRepeatingBackground)
{
    // In left and right, "-" means no padding entry. The last two rows repeat the first with one
    // switch changed, so the loss of the padding can be put down to that switch.
    struct Case {
        const char *background;
        bool narrow, feature_off;
        std::string left, right;
    } cases[] = {
        {"url(a.png) no-repeat 80% 0", true, false, "-", "2.000em"},
        {"url(a.png) no-repeat 51% 0", true, false, "-", "2.000em"},
        {"url(a.png) no-repeat 50% 0", true, false, "2.000em", "-"},
        {"url(a.png) no-repeat 0 0", true, false, "2.000em", "-"},
        {"url(a.png) repeat-y", true, false, "2.000em", "-"},
        {"url(a.png) repeat 80% 0", true, false, "-", "-"},
        {"url(a.png) repeat-x 80% 0", true, false, "-", "-"},
        {"none no-repeat 80% 0", true, false, "-", "-"},
        {"url(a.png) no-repeat 80% 0", false, false, "-", "-"},
        {"url(a.png) no-repeat 80% 0", true, true, "-", "-"},
    };
    for (const Case &c : cases) {
        // The sheet gets a base, so that its url() resolves.
        Load("<!doctype html><body><p>x</p>", "", [&](DocumentViewer *v) {
                 // The rule is parsed here and not passed through Load's sheet argument, since
                 // that takes no base. Load has already rebuilt run_ when the hook runs, so this
                 // is the new page's style.
                 PageView_ParseStyleSheet(&run_.page.style, nullptr, "http://example.test/",
                                          std::string("p{background:") + c.background + "}", CHARSET_UTF8, 0);
                 if (c.narrow)
                     Narrow(v);
                 if (c.feature_off)
                     v->hints.page_options[1] |= 2;
             });
        RecordNode *p = Record(Find(HTML_EL_P));
        EXPECT_EQ(c.left, Length(Entry(p, STYLE_ID_PADDING_LEFT_ALLOWANCE))) << c.background;
        EXPECT_EQ(c.right, Length(Entry(p, STYLE_ID_PADDING_RIGHT_ALLOWANCE))) << c.background;
    }
}

// A bracket on either side sets its own flag. The keyword none, a counter, an image and an empty
// string set neither, and neither do IMG and INPUT even with string content.
TEST_F(DefaultPresentationTest, OnlyStringContentMakesGeneratedBoxes)
{
    struct Case {
        const char *body, *sheet;
        int32_t element;
        uint16_t made;
    } cases[] = {
        {"<p>x</p>", "p::before{content:'['}", HTML_EL_P, RECORD_BEFORE_MADE},
        {"<p>x</p>", "p::after{content:']'}", HTML_EL_P, RECORD_AFTER_MADE},
        {"<p>x</p>", "p::before{content:'['} p::after{content:']'}", HTML_EL_P,
         RECORD_BEFORE_MADE | RECORD_AFTER_MADE},
        {"<p>x</p>", "p::before{content:none}", HTML_EL_P, 0},
        {"<p>x</p>", "p::before{content:counter(c)}", HTML_EL_P, 0},
        {"<p>x</p>", "p::after{content:url(a.png)}", HTML_EL_P, 0},
        {"<p>x</p>", "p::before{content:''}", HTML_EL_P, 0},
        {"<p>x <img src=a.png> y</p>", "img::before{content:'['} img::after{content:']'}", HTML_EL_IMG, 0},
        {"<p><input value=v></p>", "input::before{content:'['} input::after{content:']'}", HTML_EL_INPUT, 0},
        {"<p>x</p>", "p{color:red}", HTML_EL_P, 0},
    };
    for (const Case &c : cases) {
        Load(std::string("<!doctype html><body>") + c.body, c.sheet);
        RecordNode *r = Record(Find(c.element));
        ASSERT_NE(nullptr, r) << c.sheet;
        // The state word holds other bits too, so it is masked to the two flags. Comparing for
        // equality also catches a box made on the wrong side.
        EXPECT_EQ(c.made, r->state & (RECORD_BEFORE_MADE | RECORD_AFTER_MADE)) << c.sheet;
    }
    // The generated texts are shown: "[" before the element's own text, "]" after.
    Load("<!doctype html><body><p>x</p>", "p::before{content:'['} p::after{content:']'}");
    EXPECT_EQ("[x]", ShownText());
}

TEST_F(DefaultPresentationTest, CanvasTakesBodysBackgroundAndOverflow)
{
    // The moved flags describe BODY's box and not whether there was anything to move. With just
    // overflow:hidden declared, background_moved is still true, because the root has no background
    // of its own. An html overflow of visible counts as unset, so BODY's hidden moves up; scroll
    // stays and blocks it.
    struct Case {
        const char *sheet;
        uint32_t root_background;   // STYLE_TRANSPARENT: none on the root
        bool background_moved;
        int32_t root_overflow;      // CSS_KW_NO_KEYWORD: none on the root
        bool overflow_moved, body_box;
    } cases[] = {
        {"body{background-color:#ff0000}", 0xff0000, true, CSS_KW_NO_KEYWORD, true, true},
        {"html{background-color:#0000ff} body{background-color:#ff0000}", 0x0000ff, false, CSS_KW_NO_KEYWORD, true,
         true},
        {"body{display:none;background-color:#ff0000}", 0xff0000, true, CSS_KW_NO_KEYWORD, true, false},
        {"body{overflow:hidden}", STYLE_TRANSPARENT, true, CSS_KW_HIDDEN, true, true},
        {"html{overflow:scroll} body{overflow:hidden}", STYLE_TRANSPARENT, true, CSS_KW_SCROLL, false, true},
        {"html{overflow:visible} body{overflow:hidden}", STYLE_TRANSPARENT, true, CSS_KW_HIDDEN, true, true},
    };
    for (const Case &c : cases) {
        Load("<!doctype html><body><p>x</p>", c.sheet);
        RecordNode *root = Layout_Tree(&run_.page.view)->root_record;
        ASSERT_NE(nullptr, root) << c.sheet;
        const StyleEntry *bg = Entry(root, STYLE_ID_BACKGROUND_COLOR);
        // No entry and a transparent entry count as the same thing here: no background on the
        // root.
        EXPECT_EQ(c.root_background, bg ? bg->color : STYLE_TRANSPARENT) << c.sheet;
        const StyleEntry *overflow = Entry(root, STYLE_ID_OVERFLOW);
        EXPECT_EQ(c.root_overflow, overflow ? overflow->keyword : CSS_KW_NO_KEYWORD) << c.sheet;
        RecordNode *body = Record(Find(HTML_EL_BODY));
        ASSERT_NE(nullptr, body) << c.sheet;
        EXPECT_EQ(c.body_box, body->record.box != nullptr) << c.sheet;
        // With display:none BODY has a record but no box. Its colour has still reached the root,
        // as checked above, but there are no box flags to look at.
        if (!body->record.box)
            continue;
        auto *box = (LayoutElementBox *)Box_NodeOf(body->record.box);
        ASSERT_EQ((uint32_t)BOX_KIND_ELEMENT, Box_Kind(box)) << c.sheet;
        EXPECT_EQ(c.background_moved, (box->flags & ELEMENT_BACKGROUND_TO_PAGE) != 0) << c.sheet;
        // The overflow mode is a field of several values within the flags, so it is masked and
        // compared whole; the background flag is a plain bit and is just tested.
        EXPECT_EQ(c.overflow_moved, (box->flags & ELEMENT_OVERFLOW_MODE) == ELEMENT_OVERFLOW_TO_VIEW) << c.sheet;
    }
    // A refresh on the made page puts the flags and the root's background back.
    Load("<!doctype html><body><p>x</p>", "body{background-color:#ff0000}");
    RecordNode *body = Record(Find(HTML_EL_BODY));
    auto *box = (LayoutElementBox *)Box_NodeOf(body->record.box);
    // The flag is cleared and the text colour spoiled on the live page, so that what is found
    // afterwards can come only from the refresh. No colour is declared, so the text colour must go
    // back to 0.
    box->flags &= ~ELEMENT_BACKGROUND_TO_PAGE;
    run_.viewer.current->page_text_color = 0x123456;
    ASSERT_EQ(1, Viewer_RefreshCanvasStyle(&run_.viewer));
    EXPECT_TRUE(box->flags & ELEMENT_BACKGROUND_TO_PAGE);
    EXPECT_EQ(0u, run_.viewer.current->page_text_color);
    const StyleEntry *bg = Entry(Layout_Tree(&run_.page.view)->root_record, STYLE_ID_BACKGROUND_COLOR);
    ASSERT_NE(nullptr, bg);
    EXPECT_EQ(0xff0000u, bg->color);
    // The moved overflow is a value of layout's overflow-mode field: a refresh
    // over a BODY that layout made clip (while the html element kept its
    // overflow) leaves the field saying "moved", and layout does not clip it.
    Load("<!doctype html><body><p>x</p>", "body{overflow:hidden}");
    box = (LayoutElementBox *)Box_NodeOf(Record(Find(HTML_EL_BODY))->record.box);
    // The old mode is cleared before the new one is set; OR-ing into the field as it stands could
    // mix two modes into a third value.
    box->flags = (box->flags & ~ELEMENT_OVERFLOW_MODE) | ELEMENT_CLIPS;
    ASSERT_EQ(1, Viewer_RefreshCanvasStyle(&run_.viewer));
    EXPECT_EQ((uint32_t)ELEMENT_OVERFLOW_TO_VIEW, box->flags & ELEMENT_OVERFLOW_MODE);
    ASSERT_EQ(1, LayoutView_EnterElement(&run_.page.view, box));
    EXPECT_FALSE(Element_Clips(box));
    // The page's text colour: BODY's, or the html element's when BODY inherits.
    Load("<!doctype html><body><p>x</p>", "html{color:#00ff00} body{color:#ff0000}");
    // BODY's own red wins over the html element's green; with inherit, the next page must report
    // the green.
    EXPECT_EQ(0xff0000u, run_.viewer.current->page_text_color);
    Load("<!doctype html><body><p>x</p>", "html{color:#00ff00} body{color:inherit}");
    EXPECT_EQ(0x00ff00u, run_.viewer.current->page_text_color);
}

// Headless Chromium as the oracle for the canvas: the colour it paints
// below the body is the root's background after propagation (white when
// there is none).
TEST_F(DefaultPresentationTest, CanvasBackgroundAgreesWithChromium)
{
    // The shell's command -v prints nothing for a program that is not installed, so empty output
    // means skip.
    if (CommandOutput("command -v chromium").empty() || CommandOutput("command -v convert").empty())
        GTEST_SKIP() << "chromium or ImageMagick is not installed";
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's picture.
    std::string shot = ::testing::TempDir() + "canvas-" + std::to_string(getpid()) + ".png";
    for (const char *name : {"canvas-body.html", "canvas-html.html", "canvas-none.html"}) {
        std::string path = TestPaths_Data() + "/viewer/" + name;
        std::string why;
        // The shot is 200 by 200 pixels and the sample is taken at 190,190, near the bottom right
        // corner. A scroll bar along the edge could cover that point, so the bars are hidden.
        EXPECT_TRUE(ChromiumShot("file://" + path, 200, 200, shot, " --hide-scrollbars", &why)) << name << ": " << why;
        std::string pixel = CommandOutput("convert " + shot + " -format '%[pixel:p{190,190}]' info: 2>/dev/null");
        // Removed before the result is asserted, so that a failed check leaves no picture behind.
        unlink(shot.c_str());
        unsigned r = 0, g = 0, b = 0;
        ASSERT_EQ(3, sscanf(pixel.c_str(), "srgb(%u,%u,%u)", &r, &g, &b)) << name << ": " << pixel;
        // Packed as red, green, blue from the high byte down, the layout of the engine's colours:
        // srgb(255,0,0) becomes 0xff0000.
        uint32_t chromium = r << 16 | g << 8 | b;
        // The page's sheet goes into the rules directly.
        std::ifstream file(path);
        std::stringstream html;
        html << file.rdbuf();
        std::string text = html.str();
        // Adding 7 steps over the opening tag itself, so that the text cut out is just the rules.
        size_t start = text.find("<style>") + 7, end = text.find("</style>");
        ASSERT_LT(start, end) << name;
        Load(text, text.substr(start, end - start));
        const StyleEntry *bg = Entry(Layout_Tree(&run_.page.view)->root_record, STYLE_ID_BACKGROUND_COLOR);
        // Chromium shows white where the page has no background, so an absent or transparent root
        // background is read as white before comparing.
        uint32_t engine = bg && bg->color != STYLE_TRANSPARENT ? bg->color : 0xffffffu;
        EXPECT_EQ(chromium, engine) << name;
    }
}

// Headless Chromium as the oracle for ::before and ::after: content is
// made exactly where Chromium's computed content is a non-empty string.
// (IMG and INPUT, which never get content here, are left out: Chromium
// computes their content but draws none.)
TEST_F(DefaultPresentationTest, StringContentAgreesWithChromium)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    std::string path = TestPaths_Data() + "/viewer/generated_content.html";
    std::string why;
    std::vector<std::string> lines = ChromiumDomLines("file://" + path, 0, std::string(), &why);
    ASSERT_FALSE(lines.empty()) << "Chromium dumped nothing: " << why;
    std::ifstream file(path);
    std::stringstream html;
    html << file.rdbuf();
    std::string text = html.str();
    size_t start = text.find("<style>") + 7, end = text.find("</style>");
    ASSERT_LT(start, end);
    Load(text, text.substr(start, end - start));
    int compared = 0;
    for (const std::string &line : lines) {
        // The dump holds the whole document; the lines that count start with P and a digit, and
        // the rest are passed over.
        if (line.size() < 3 || line[0] != 'P' || line[1] < '0' || line[1] > '9')
            continue;
        size_t space = line.find(' ');
        // The number after P picks the paragraph and what follows the space is its computed
        // content. For P3 "[" the space is at 2, so the index is 3 and the content is the quoted
        // bracket.
        int index = std::stoi(line.substr(1, space - 1));
        std::string content = line.substr(space + 1);
        // The quotes are part of the text, so an empty string is two characters long and fails the
        // test, while "[" has three and passes. Keywords such as none do not start with a quote.
        bool string = content.size() > 2 && content[0] == '"';
        RecordNode *r = Record(Find(HTML_EL_P, index));
        ASSERT_NE(nullptr, r) << line;
        // Either flag will do, as the dumped line does not say which side the content is on.
        EXPECT_EQ(string, (r->state & (RECORD_BEFORE_MADE | RECORD_AFTER_MADE)) != 0) << line;
        compared++;
    }
    // Guards against a dump whose lines were all passed over, which would otherwise compare
    // nothing and succeed. The number must follow the data page when paragraphs are added or taken
    // away.
    EXPECT_EQ(8, compared) << ::testing::PrintToString(lines);
}

TEST_F(DefaultPresentationTest, UnknownElementGetsOnlyItsDeclarationsAndIndents)
{
    Load("<!doctype html><body><x-item class=c>x</x-item>", ".c{color:#ff0000}");
    void *custom = nullptr;
    DocumentTree *tree = &run_.document->tree;
    // Looks at BODY's direct children only. If no unknown element is found, custom stays null,
    // Record passes the null on and the assertion below stops the test.
    for (void *c = Node_FirstChild(tree, ViewerRun_Find(&run_, HTML_EL_BODY)); c; c = Node_Next(tree, c))
        if (Node_IsElement(c) && Viewer_ElementId(c) == HTML_EL_UNKNOWN)
            custom = c;
    RecordNode *r = Record(custom);
    ASSERT_NE(nullptr, r);
    // No default style and no presentational attributes; what the cascade
    // gives it (nothing, for an element the cascade does not know) and the
    // indents (none outside narrow layout) only.
    for (StylePropertyList *list = r->record.style.declared; list; list = nullptr)
        for (StyleEntry *e = StyleList_First(list); e->id != STYLE_ID_END; e = StyleEntry_Next(e)) {
            // The outer loop runs at most once and stands in for a null check on the list, so an
            // element without declarations passes. Each entry found must come neither from the
            // default style nor from presentational attributes.
            int origin = e->flags & STYLE_ORIGIN_MASK;
            EXPECT_TRUE(origin != STYLE_ORIGIN_LEVEL0 && origin != 96) << "property " << (int)e->id;
        }
    // Even display gets no entry, since there is no default style to declare it.
    EXPECT_EQ(nullptr, Entry(r, STYLE_ID_DISPLAY));
}

}  // namespace
