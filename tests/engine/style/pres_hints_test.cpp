// Built-in element styles and presentational attributes, as the test
// viewer applies them between the default sheets and the document's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/markup/attr_values.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/pres_hints.h"
#include "support/styled_page.h"

namespace {

// Opens small HTML documents and checks the style entries declared for single elements, from both
// built-in element styles and presentational attributes. A test gets a page from Open, may change
// the viewer's context, and then asks for an element by id through Lines or Entry. Lines gives
// printed declarations filtered by origin, 32 for element styles and 96 for attributes; Entry
// gives the raw value of one property. Both look the element up again and have its style declared
// on each call, so a change to the viewer must come before the call that should see it. The two
// table tests at the end compare complete lists of lines, so an unexpected extra entry fails as
// well as a lost one.
class PresHintsTest : public StyledPageTest {
protected:
    StyledPage *Open(const std::string &html, const std::string &css = "", bool scripts = false)
    {
        // The doctype is put in front of every document, so cases hold markup only and should not
        // bring their own.
        StyledPage *page = OpenPage("<!DOCTYPE html>" + html, css);
        // Set once the page is open, so the flag governs the declarations asked for afterwards. A
        // test that needs both settings opens one page for each.
        page->viewer.scripts = scripts;
        return page;
    }
    // The declared lines of an element with the given origin.
    std::vector<std::string> Lines(StyledPage *page, const char *id, int origin, uint32_t state = 0)
    {
        std::vector<std::string> out;
        void *e = StyledPage_ById(page, id);
        // A fatal ASSERT can't be used in a function that returns a value, so the failure is
        // recorded here and the null check below returns an empty list.
        EXPECT_NE(nullptr, e) << id;
        if (!e)
            return out;
        // Printed lines end with their origin, and the suffix is both filter and cut: for origin
        // 96, "text-align: center (origin 96)" is kept as "text-align: center". The opening space
        // and bracket stop one number from matching the tail of a longer one.
        std::string suffix = " (origin " + std::to_string(origin) + ")";
        // The size test comes first because the subtraction is unsigned and would wrap for a line
        // shorter than the suffix. A line that is nothing but the suffix is dropped too.
        for (const std::string &line : StyledPage_Declared(page, e, state))
            if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(line.substr(0, line.size() - suffix.size()));
        // The order of declaration is not part of what these tests check. Expected lists must be
        // in the same order before comparing, which Sorted does for the tables.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The entry of a property in an element's declared list (id 255: none).
    StyleEntry Entry(StyledPage *page, const char *id, int32_t property, uint32_t state = 0)
    {
        // A property that is not declared comes back with the end id and zero in its other fields.
        // Zero in number or keyword therefore doesn't tell a missing entry from a declared zero;
        // compare the id when absence matters.
        StyleEntry found = {};
        found.id = STYLE_ID_END;
        StylePropertyList *list = nullptr;
        void *e = StyledPage_ById(page, id);
        EXPECT_NE(nullptr, e) << id;
        // Three cases end here with the "not found" entry: no such element, a declare call that
        // returns zero, and a call that succeeds but leaves no list.
        if (!e || !TestViewer_Declare(&page->viewer, e, state, &list, nullptr) || !list)
            return found;
        // Entries differ in length by type, so the walk goes through StyleEntry_Next and not
        // through x + 1. There is no break on a match: if a property occurs twice, the later entry
        // is the one returned.
        for (StyleEntry *x = StyleList_First(list); x->id != STYLE_ID_END; x = StyleEntry_Next(x))
            if (x->id == property) {
                // An entry takes only its type's bytes: a whole StyleEntry
                // read past a list at the end of its page.
                found = {};
                // The type selects how many bytes are copied. Clearing the target first keeps the
                // fields beyond a short entry at zero, instead of leaving bytes from an earlier
                // match.
                std::memcpy(&found, x, StyleValueSizeTable[x->type]);
            }
        // Gives back the reference obtained from the declare call. It must come after the walk,
        // since x points into the list; found is a copy and stays usable.
        StyleRef_Release(&list, &page->view.store);
        return found;
    }
};

// Takes its argument by value, so the expected lines in a case table are left as written.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(PresHintsTest, CentredParagraphKeepsItsOwnCodeAndReadsBackAsCenter)
{
    StyledPage *page = Open("<p id=p align=center>x</p>");
    StyleEntry e = Entry(page, "p", STYLE_ID_TEXT_ALIGN);
    // The attribute is stored as ALIGN_ALT_CENTER, yet the printed line below reads plain
    // "center". Only the raw entry shows which code was stored, so the test looks at both forms.
    EXPECT_EQ((int)ALIGN_ALT_CENTER, e.keyword);
    EXPECT_EQ(96, e.flags & STYLE_ORIGIN_MASK);
    EXPECT_EQ(std::vector<std::string>{"text-align: center"}, Lines(page, "p", 96));
}

TEST_F(PresHintsTest, ImageAlignmentFloatsOrCentres)
{
    StyledPage *page = Open("<p><img id=l align=left src=a><img id=c align=center src=b></p>");
    // On an image, align=left turns into a float, while align=center becomes a vertical alignment.
    // Neither gives a text-align entry, which the full-list comparison would reveal.
    EXPECT_EQ(std::vector<std::string>{"float: left"}, Lines(page, "l", 96));
    EXPECT_EQ(std::vector<std::string>{"vertical-align: middle"}, Lines(page, "c", 96));
}

TEST_F(PresHintsTest, TableBorderWithoutDigitsAndFrameSides)
{
    StyledPage *page = Open("<table id=t border><tr><td>x</td></tr></table>"
                            "<table id=h border=2 frame=hsides><tr><td>y</td></tr></table>");
    StyleEntry top = Entry(page, "t", STYLE_ID_BORDER_TOP_WIDTH);
    // A border attribute with no value counts as a width of 1, and the sides get the outset style.
    EXPECT_EQ(1, top.number);
    EXPECT_EQ(CSS_KW_OUTSET, Entry(page, "t", STYLE_ID_BORDER_LEFT_STYLE).keyword);
    // frame=hsides keeps the top and bottom borders at the given width of 2. The left and right
    // sides are turned off by both a zero width and the style none.
    EXPECT_EQ(2, Entry(page, "h", STYLE_ID_BORDER_TOP_WIDTH).number);
    EXPECT_EQ(2, Entry(page, "h", STYLE_ID_BORDER_BOTTOM_WIDTH).number);
    EXPECT_EQ(CSS_KW_OUTSET, Entry(page, "h", STYLE_ID_BORDER_BOTTOM_STYLE).keyword);
    EXPECT_EQ(0, Entry(page, "h", STYLE_ID_BORDER_LEFT_WIDTH).number);
    EXPECT_EQ(CSS_KW_NONE, Entry(page, "h", STYLE_ID_BORDER_RIGHT_STYLE).keyword);
}

TEST_F(PresHintsTest, NowrapYieldsToAPixelWidthOnly)
{
    StyledPage *page = Open("<table><tr><td id=px nowrap width=50>a</td><td id=pc nowrap width=50%>b</td>"
                            "<td id=none nowrap>c</td></tr></table>");
    // width=50 is a pixel width and suppresses nowrap, so the cell has no white-space entry from
    // any origin. A percentage such as 50%, or no width at all, leaves nowrap in force.
    EXPECT_EQ(STYLE_ID_END, Entry(page, "px", STYLE_ID_WHITE_SPACE).id);
    EXPECT_EQ(CSS_KW_NOWRAP, Entry(page, "pc", STYLE_ID_WHITE_SPACE).keyword);
    EXPECT_EQ(CSS_KW_NOWRAP, Entry(page, "none", STYLE_ID_WHITE_SPACE).keyword);
}

TEST_F(PresHintsTest, FontSizesAreStepsFromTheBaseFontSize)
{
    // The expected step is the size, limited to 0 through 7, minus 8. Signed sizes are first added
    // to the base, which is 3 without a basefont: "+2" gives 5 and step -3, "-5" gives -2, limited
    // to 0, and step -8. The base is itself limited before the addition: under "9" the size "-1"
    // gives 7 - 1 = 6 and step -2, not -1. A step of 0 can't come out of this, so it marks a size
    // that can't be read.
    struct Case {
        const char *base;    // basefont size, or null
        const char *size;
        int32_t step;
    } cases[] = {
        {nullptr, "+2", -3}, {nullptr, "9", -1}, {nullptr, "1", -7}, {nullptr, "0", -8},
        {nullptr, "-5", -8}, {"5", "+1", -2}, {"9", "-1", -2}, {"2", "-1", -7},
        {nullptr, "x", 0},
    };
    StyledPage *steps = Open("<p><big id=b>b</big><small id=s>s</small></p>");
    // The big and small elements store a keyword, so these checks read the keyword field, while
    // the font cases below read number.
    EXPECT_EQ(183, Entry(steps, "b", STYLE_ID_FONT_SIZE).keyword);
    EXPECT_EQ(186, Entry(steps, "s", STYLE_ID_FONT_SIZE).keyword);
    for (const Case &c : cases) {
        std::string html = "<p>";
        if (c.base)
            html += std::string("<basefont id=b size=") + c.base + ">";
        html += std::string("<font id=f size='") + c.size + "'>x</font></p>";
        StyledPage *page = Open(html);
        if (c.base) {
            StylePropertyList *list = nullptr;
            // The basefont has to be declared before the font, on the same viewer, for its size to
            // act as the base. Looking up the font alone would not declare it. The list is not
            // examined, only released.
            ASSERT_EQ(1, TestViewer_Declare(&page->viewer, StyledPage_ById(page, "b"), 0, &list, nullptr));
            StyleRef_Release(&list, &page->view.store);
        }
        StyleEntry e = Entry(page, "f", STYLE_ID_FONT_SIZE);
        if (c.step == 0) {
            // An unreadable size must leave no font-size entry at all, rather than one that falls
            // back to the base.
            EXPECT_EQ(STYLE_ID_END, e.id) << c.size;
        } else {
            EXPECT_EQ(c.step, e.number) << c.size << " under " << (c.base ? c.base : "3");
            // The type is checked along with the value, because the number field means a step only
            // when the entry is an integer.
            EXPECT_EQ(STYLE_TYPE_INTEGER, e.type);
        }
    }
}

TEST_F(PresHintsTest, HeaderCellCentringIsImportant)
{
    // The sheet asks for left alignment on both kinds of cell, so the header and the data cell
    // differ only in their built-in style. The th.x rule matches nothing here, as the header has
    // no class.
    StyledPage *page = Open("<table><tr><th id=th>h</th><td id=td>d</td></tr></table>",
                            "th, td { text-align: left } th.x { color: #000001 }");
    StyleEntry th = Entry(page, "th", STYLE_ID_TEXT_ALIGN);
    EXPECT_EQ((int)ALIGN_ALT_CENTER, th.keyword);
    // The built-in centring of a header carries the important origin, which is why the ordinary
    // left rule loses to it. The data cell has no such entry and takes left.
    EXPECT_EQ(STYLE_ORIGIN_IMPORTANT, th.flags & STYLE_ORIGIN_MASK);
    EXPECT_EQ(CSS_KW_LEFT, Entry(page, "td", STYLE_ID_TEXT_ALIGN).keyword);
    // The built-in value is not final: an important declaration in the document's sheet still wins
    // over it.
    page = Open("<table><tr><th id=th>h</th></tr></table>", "th { text-align: right !important }");
    EXPECT_EQ(CSS_KW_RIGHT, Entry(page, "th", STYLE_ID_TEXT_ALIGN).keyword);
}

TEST_F(PresHintsTest, NoscriptShowsOnlyWithoutScripts)
{
    for (bool scripts : {false, true}) {
        StyledPage *page = Open("<body><noscript id=n><p>x</p></noscript></body>", "", scripts);
        StyleEntry e = Entry(page, "n", STYLE_ID_DISPLAY);
        // The right side is true when the element is hidden, so one comparison covers both
        // directions: display none with scripts on, and no display none with scripts off.
        EXPECT_EQ(scripts, e.id == STYLE_ID_DISPLAY && e.keyword == CSS_KW_NONE) << scripts;
    }
    StyledPage *page = Open("<body><noscript id=n><p>x</p></noscript></body>");
    // Scripts are off on this page, so the hiding below comes from the page option alone. It is
    // set before Entry because the style is worked out during that call.
    page->viewer.context.page_options[2] = PRES_PAGE3_HIDE_NOSCRIPT;
    EXPECT_EQ(CSS_KW_NONE, Entry(page, "n", STYLE_ID_DISPLAY).keyword);
}

TEST_F(PresHintsTest, LinkColoursBecomeRulesOnlyForValidColours)
{
    // Three forms of colour on one body: link and alink are valid, while vlink is empty and must
    // not produce a rule, so the visited link falls back to its default.
    StyledPage *page = Open("<body link='#ff0000' vlink='' alink='#00ff00'><a id=a href=x>l</a></body>");
    // State bits as passed to the declare call; they are combined with or, so link | active |
    // focus is 0x32.
    const uint32_t link = 0x2, visited = 0x4, active = 0x10, focus = 0x20;
    EXPECT_EQ(0xff0000u, Entry(page, "a", STYLE_ID_COLOR, link).color);
    EXPECT_EQ(0x0000ffu, Entry(page, "a", STYLE_ID_COLOR, visited).color);   // the default blue
    // The active bit alone doesn't bring in the alink colour: the link keeps its red until focus
    // is set as well, as the next check shows.
    EXPECT_EQ(0xff0000u, Entry(page, "a", STYLE_ID_COLOR, link | active).color);
    EXPECT_EQ(0x00ff00u, Entry(page, "a", STYLE_ID_COLOR, link | active | focus).color);
    page = Open("<body id=b><a id=a href=x>l</a></body>", "body { background-color: #000001 }");
    // The body has no text attribute here, so its colour comes from the context. It is set before
    // the page is matched again below.
    page->viewer.context.text_color = 0x123456;
    ASSERT_EQ(1, TestViewer_MatchAll(&page->viewer));
    StyleEntry body = Entry(page, "b", STYLE_ID_COLOR);
    EXPECT_EQ(0x123456u, body.color);
    // This default text colour carries the LEVEL2 origin, not the 96 that a text attribute on the
    // body would give.
    EXPECT_EQ(STYLE_ORIGIN_LEVEL2, body.flags & STYLE_ORIGIN_MASK);
}

TEST_F(PresHintsTest, DispatchSkipsElementsOutsideTheTables)
{
    StyledPage *page = Open("<p id=p>x<span id=s>y</span></p>");
    StyleBuilder b;
    StylePropertyList *slot = nullptr;
    // The dispatch functions are called directly with a builder of the test's own, so their return
    // values can be seen. The slot only serves to start the build and is not read afterwards.
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &page->view.store, &slot, nullptr, 32));
    // Having no handler counts as success: the span, the null element and the text node must each
    // return 1, since a zero would look like a failure to the caller.
    EXPECT_EQ(1, PresHint_Dispatch(&page->viewer.context, StyledPage_ById(page, "s"), &b));
    EXPECT_EQ(1, PresHint_DispatchAttributes(&page->viewer.context, StyledPage_ById(page, "s"), &b));
    EXPECT_EQ(1, PresHint_Dispatch(&page->viewer.context, nullptr, &b));
    // The paragraph starts with the text "x", so its first child is a text node and not the span.
    void *text = Node_FirstChild(&page->document->tree, StyledPage_ById(page, "p"));
    EXPECT_EQ(1, PresHint_Dispatch(&page->viewer.context, text, &b));
    // Display is used as a probe that none of the calls above added a built-in style to the
    // builder.
    EXPECT_EQ(nullptr, Style_Find(&b, STYLE_ID_DISPLAY));
    // Ends the build begun above; the builder is not used after this.
    StyleBuilder_Abandon(&b);
    // Only HTML's own ids have handlers; the engine's internal ids lie beyond the tables.
    EXPECT_NE(nullptr, PresHint_ElementStyles[HTML_EL_P]);
    // The span has an empty slot in both tables, which is what the dispatch calls above rely on
    // when they return without adding anything.
    EXPECT_EQ(nullptr, PresHint_ElementStyles[HTML_EL_SPAN]);
    EXPECT_EQ(nullptr, PresHint_AttributeStyles[HTML_EL_SPAN]);
}

// One case per attribute handler: the attribute forms it reads, and the
// entries (origin 96) they give.
TEST_F(PresHintsTest, AttributeHandlers)
{
    // Where several attributes set one thing, the expected lines fix the winner. On the body,
    // marginwidth=7 beats leftmargin=6 and marginheight=3 beats bottommargin=2. A cell takes its
    // padding from the table's cellpadding, and its border colour from the nearest source: its own
    // attribute, then the row's, then the table's. A col without a width takes the 40 of its
    // colgroup.
    struct Case {
        // An unusable value mostly shows as a missing line: an empty bgcolor, a table width of 0,
        // a marquee loop of 0 and an ol type of Z give no entry. The body's scroll differs, since
        // the unknown word "maybe" gives overflow auto.
        const char *html;
        const char *id;
        // Only lines with origin 96 belong here, in any order. For a rule with size=3 the height
        // is 1px, which leaves 2 of the 3 pixels for the built-in 1px borders above and below;
        // with size=1 the bottom border is set to 0 instead, so just the top one remains.
        std::vector<std::string> lines;
    } cases[] = {
        {"<body id=x topmargin=5 leftmargin=6 marginwidth=7 text='#112233' bgcolor='#445566' "
         "bgproperties=fixed scroll=no>t</body>", "x",
         {"background-attachment: fixed", "background-color: #445566", "color: #112233", "margin-left: 7px", "margin-right: 7px", "margin-top: 5px", "overflow: hidden"}},
        {"<body id=x rightmargin=1 bottommargin=2 marginheight=3 scroll=yes bgcolor=''>t</body>", "x",
         {"margin-bottom: 3px", "margin-right: 1px", "margin-top: 3px", "overflow: scroll"}},
        {"<body id=x scroll=maybe background=img.png>t</body>", "x",
         {"background-image: url(img.png)", "overflow: auto"}},
        {"<p>a<br id=x clear=all>b<br id=y clear=left></p>", "x",
         {"clear: both"}},
        {"<button id=x disabled>b</button>", "x",
         {"color: #848284"}},
        {"<button id=x>b</button>", "x",
         {"color: #000000"}},
        {"<table><caption id=x align=bottom>c</caption></table>", "x",
         {"caption-side: bottom"}},
        {"<table><caption id=x align=middle>c</caption></table>", "x",
         {"text-align: center"}},
        {"<table><caption id=x align=right>c</caption></table>", "x",
         {"text-align: right"}},
        {"<div id=x align=right>d</div>", "x",
         {"text-align: right"}},
        {"<h2 id=x align=justify>d</h2>", "x",
         {"text-align: justify"}},
        {"<table><colgroup width=40><col id=x><col id=y align=right valign=top bgcolor='#010203' width=30>"
         "</colgroup><tr><td>c</td></tr></table>", "x",
         {"width: 40px"}},
        {"<table><colgroup id=x width=40% valign=bottom bgcolor='#010203'><col></colgroup><tr><td>c</td></tr></table>",
         "x",
         {"background-color: #010203", "vertical-align: bottom", "width: 40%"}},
        {"<p><img id=x align=bottom border=2 height=10 width=20% hspace=3 vspace=4 src=a></p>", "x",
         {"border-bottom-style: solid", "border-bottom-width: 2px", "border-left-style: solid", "border-left-width: 2px", "border-right-style: solid", "border-right-width: 2px", "border-top-style: solid", "border-top-width: 2px", "height: 10px", "margin-bottom: 4px", "margin-left: 3px", "margin-right: 3px", "margin-top: 4px", "vertical-align: baseline", "width: 20%"}},
        {"<p><img id=x align=texttop src=a></p>", "x",
         {"vertical-align: text-top"}},
        {"<object id=x align=right width=5>o</object>", "x",
         {"float: right", "width: 5px"}},
        {"<form><input id=x type=image align=left border=1 src=a></form>", "x",
         {"border-bottom-style: solid", "border-bottom-width: 1px", "border-left-style: solid", "border-left-width: 1px", "border-right-style: solid", "border-right-width: 1px", "border-top-style: solid", "border-top-width: 1px", "float: left"}},
        {"<form><input id=x type=submit align=middle></form>", "x",
         {"text-align: center", "vertical-align: middle"}},
        {"<iframe id=x frameborder=0 width=100 height=50></iframe>", "x",
         {"height: 50px", "width: 100px"}},
        {"<iframe id=x align=left></iframe>", "x",
         {"border-bottom-color: #c0c0c0", "border-bottom-style: inset", "border-bottom-width: 1px", "border-left-color: #c0c0c0", "border-left-style: inset", "border-left-width: 1px", "border-right-color: #c0c0c0", "border-right-style: inset", "border-right-width: 1px", "border-top-color: #c0c0c0", "border-top-style: inset", "border-top-width: 1px", "float: left"}},
        {"<embed id=x height=5 width=6 hspace=1 vspace=2>", "x",
         {"height: 5px", "margin-bottom: 2px", "margin-left: 1px", "margin-right: 1px", "margin-top: 2px", "width: 6px"}},
        {"<applet id=x height=5 width=6 hspace=1></applet>", "x",
         {"height: 5px", "width: 6px"}},
        {"<hr id=x align=left color='#ff0000' size=3 width=50%>", "x",
         {"background-color: #ff0000", "border-bottom-color: #ff0000", "border-bottom-style: solid", "border-left-color: #ff0000", "border-left-style: solid", "border-right-color: #ff0000", "border-right-style: solid", "border-top-color: #ff0000", "border-top-style: solid", "height: 1px", "margin-left: 0px", "margin-right: auto", "width: 50%"}},
        {"<hr id=x align=right size=1>", "x",
         {"border-bottom-width: 0px", "margin-left: auto", "margin-right: 0px"}},
        {"<hr id=x align=center noshade>", "x",
         {"background-color: #c0c0c0", "border-bottom-color: #c0c0c0", "border-bottom-style: solid", "border-left-color: #c0c0c0", "border-left-style: solid", "border-right-color: #c0c0c0", "border-right-style: solid", "border-top-color: #c0c0c0", "border-top-style: solid", "margin-left: auto", "margin-right: auto"}},
        {"<p><font id=x color='#00ff00' face='Arial, serif' size=4>f</font></p>", "x",
         {"color: #00ff00", "font-family: Arial, serif", "font-size: large"}},
        {"<ul><li id=x type=Square>a</li></ul>", "x",
         {"list-style-type: square"}},
        {"<ol id=x type=A><li>a</li></ol>", "x",
         {"list-style-type: upper-alpha"}},
        {"<ol id=x type=i><li>a</li></ol>", "x",
         {"list-style-type: lower-roman"}},
        {"<ul id=x type=Circle><li>a</li></ul>", "x",
         {"list-style-type: circle"}},
        {"<ol id=x type=Z><li>a</li></ol>", "x",
         {}},
        {"<marquee id=x behavior=alternate direction=up loop=3 scrolldelay=100 width=10 bgcolor='#000001' "
         "hspace=2>m</marquee>", "x",
         {"-wap-marquee-dir: ", "-wap-marquee-loop: 3", "-wap-marquee-speed: 100", "-wap-marquee-style: alternate", "background-color: #000001", "margin-left: 2px", "margin-right: 2px", "width: 10px"}},
        {"<marquee id=x behavior=slide direction=right loop=0>m</marquee>", "x",
         {"-wap-marquee-dir: ltr", "-wap-marquee-style: slide"}},
        {"<table id=x align=center bgcolor='#000002' border=3 cellspacing=4 width=0 height=9 "
         "bordercolor='#00ff00' frame=void><tr><td>c</td></tr></table>", "x",
         {"background-color: #000002", "border-bottom-color: #00ff00", "border-bottom-style: none", "border-bottom-width: 0px", "border-left-color: #00ff00", "border-left-style: none", "border-left-width: 0px", "border-right-color: #00ff00", "border-right-style: none", "border-right-width: 0px", "border-spacing: 4px 4px", "border-top-color: #00ff00", "border-top-style: none", "border-top-width: 0px", "height: 9px", "margin-left: auto", "margin-right: auto"}},
        {"<table id=x align=right frame=lhs><tr><td>c</td></tr></table>", "x",
         {"border-bottom-color: #c0c0c0", "border-bottom-style: none", "border-bottom-width: 0px", "border-left-color: #c0c0c0", "border-left-style: outset", "border-left-width: 1px", "border-right-color: #c0c0c0", "border-right-style: none", "border-right-width: 0px", "border-top-color: #c0c0c0", "border-top-style: none", "border-top-width: 0px", "float: right"}},
        {"<table><tr id=x align=middle valign=bottom height=20 bgcolor='#000003'><td>c</td></tr></table>", "x",
         {"background-color: #000003", "height: 20px", "text-align: center", "vertical-align: bottom"}},
        {"<table><tbody id=x align=left valign=baseline><tr><td>c</td></tr></tbody></table>", "x",
         {"text-align: left", "vertical-align: baseline"}},
        {"<table cellpadding=5 bordercolor='#000004'><tr bordercolor='#000005'><td id=x align=right valign=top "
         "width=30 height=7 nowrap bgcolor='#000006'>c</td></tr></table>", "x",
         {"background-color: #000006", "border-bottom-color: #000005", "border-left-color: #000005", "border-right-color: #000005", "border-top-color: #000005", "height: 7px", "padding-bottom: 5px", "padding-left: 5px", "padding-right: 5px", "padding-top: 5px", "text-align: right", "vertical-align: top", "width: 30px"}},
        {"<table cellpadding=5 bordercolor='#000004'><tr><th id=x bordercolor='#000007'>c</th></tr></table>",
         "x",
         {"border-bottom-color: #000007", "border-left-color: #000007", "border-right-color: #000007", "border-top-color: #000007", "padding-bottom: 5px", "padding-left: 5px", "padding-right: 5px", "padding-top: 5px"}},
    };
    for (const Case &c : cases) {
        StyledPage *page = Open(c.html);
        // Built-in styles of the same element are filtered out by the origin. An id that isn't in
        // the markup also gives an empty list, but Lines reports that itself, so a case expecting
        // no lines can't pass by a misspelt id.
        std::vector<std::string> got = Lines(page, c.id, 96);
        // Joins the actual lines in the quoted, comma-separated form of the table, so a failure
        // message can be set against the case directly.
        std::string joined;
        for (const std::string &l : got)
            joined += "\"" + l + "\", ";
        EXPECT_EQ(Sorted(c.lines), got) << c.html << "\n  got: " << joined;
    }
}

// One case per element style, with the options that change it.
TEST_F(PresHintsTest, ElementStyles)
{
    // Some styles depend on where the element stands. An outer ul has disc markers and 1em margins
    // above and below, while a ul inside another has circle markers and no margin lines. The li
    // case stands outside any list and gets an inside marker position.
    struct Case {
        const char *html;
        // Names the one element that is checked. Further ids in the markup, such as y or w, are
        // not looked at.
        const char *id;
        // Lines with origin 32, complete but in any order. A line that stops after the colon, as
        // for the font-size of big and small, is the full expected text: the entry exists, but no
        // value is printed for it.
        std::vector<std::string> lines;
    } cases[] = {
        {"<address id=x>a</address>", "x",
         {"display: block", "font-style: italic"}},
        {"<p><b id=x>b</b></p>", "x",
         {"font-weight: 700"}},
        {"<p><big id=x>b</big></p>", "x",
         {"font-size: "}},
        {"<p><small id=x>b</small></p>", "x",
         {"font-size: "}},
        {"<p><blink id=x>b</blink></p>", "x",
         {"text-decoration: blink"}},
        {"<p><u id=x><s id=y>b</s></u></p>", "x",
         {"text-decoration: underline"}},
        {"<p><strike id=x>b</strike></p>", "x",
         {"text-decoration: line-through"}},
        {"<p><var id=x>b</var></p>", "x",
         {"font-style: italic"}},
        {"<p><tt id=x>b</tt></p>", "x",
         {"font-family: monospace"}},
        {"<blockquote id=x>q</blockquote>", "x",
         {"display: block", "margin-bottom: 1em", "margin-left: 40px", "margin-right: 40px", "margin-top: 1em"}},
        {"<body id=x>b</body>", "x",
         {"margin-bottom: 8px", "margin-left: 8px", "margin-right: 8px", "margin-top: 8px"}},
        {"<button id=x>b</button>", "x",
         {"background-color: #c6c3c6", "border-bottom-color: #c0c0c0", "border-bottom-style: outset", "border-bottom-width: 2px", "border-left-color: #c0c0c0", "border-left-style: outset", "border-left-width: 2px", "border-right-color: #c0c0c0", "border-right-style: outset", "border-right-width: 2px", "border-top-color: #c0c0c0", "border-top-style: outset", "border-top-width: 2px", "display: inline-block", "font-family: ", "font-size: small", "font-style: normal", "font-variant: normal", "font-weight: 400", "overflow: hidden", "padding-bottom: 2px", "padding-left: 1em", "padding-right: 1em", "padding-top: 2px", "text-align: center"}},
        {"<table><caption id=x>c</caption></table>", "x",
         {"display: table-caption", "text-align: center"}},
        {"<center id=x>c</center>", "x",
         {"display: block", "text-align: center"}},
        {"<table><col id=x><tr><td>c</td></tr></table>", "x",
         {"background-color: inherit", "display: table-column", "vertical-align: inherit"}},
        {"<table><colgroup id=x></colgroup><tr><td>c</td></tr></table>", "x",
         {"display: table-column-group"}},
        {"<dl id=x><dt>t</dt></dl>", "x",
         {"display: block", "margin-bottom: 1em", "margin-top: 1em"}},
        {"<ul id=x><li>a<ul id=y><li>b</li></ul></li></ul>", "x",
         {"display: block", "list-style-type: disc", "margin-bottom: 1em", "margin-top: 1em"}},
        {"<ul><li>a<ul id=x><li>b<ul id=y><li>c</li></ul></li></ul></li></ul>", "x",
         {"display: block", "list-style-type: circle"}},
        {"<ol id=x><li>a</li></ol>", "x",
         {"display: block", "list-style-type: decimal", "margin-bottom: 1em", "margin-top: 1em"}},
        {"<li id=x>a</li>", "x",
         {"display: list-item", "list-style-position: inside"}},
        {"<fieldset id=x>f</fieldset>", "x",
         {"border-bottom-color: #c0c0c0", "border-bottom-style: inset", "border-bottom-width: 1px", "border-left-color: #c0c0c0", "border-left-style: inset", "border-left-width: 1px", "border-right-color: #c0c0c0", "border-right-style: inset", "border-right-width: 1px", "border-top-color: #c0c0c0", "border-top-style: inset", "border-top-width: 1px", "display: block"}},
        {"<h3 id=x>h</h3>", "x",
         {"display: block", "font-size: 1.170em", "font-weight: 700", "margin-bottom: 1em", "margin-top: 1em"}},
        {"<noembed id=x>e</noembed>", "x",
         {"display: none"}},
        {"<hr id=x>", "x",
         {"border-bottom-color: #c0c0c0", "border-bottom-style: inset", "border-bottom-width: 1px", "border-left-color: #c0c0c0", "border-left-style: inset", "border-left-width: 1px", "border-right-color: #c0c0c0", "border-right-style: inset", "border-right-width: 1px", "border-top-color: #c0c0c0", "border-top-style: inset", "border-top-width: 1px", "display: block", "height: 0px", "margin-bottom: 0.500em", "margin-left: auto", "margin-right: auto", "margin-top: 0.500em"}},
        {"<form><textarea id=x>t</textarea></form>", "x",
         {"background-color: transparent", "font-family: monospace", "font-size: small", "font-style: normal", "font-variant: normal", "font-weight: 400", "overflow: auto"}},
        {"<form><select id=x><option id=y>o</option></select></form>", "x",
         {"background-color: transparent", "font-family: ", "font-size: small", "font-style: normal", "font-variant: normal", "font-weight: 400"}},
        {"<marquee id=x>m</marquee>", "x",
         {"display: -wap-marquee"}},
        {"<p><nobr id=x>n</nobr></p>", "x",
         {"white-space: nowrap"}},
        {"<pre id=x>p</pre>", "x",
         {"display: block", "font-family: monospace", "margin-bottom: 1em", "margin-top: 1em", "white-space: pre"}},
        {"<p><sub id=x>s</sub></p>", "x",
         {"font-size: smaller", "vertical-align: sub"}},
        {"<p><sup id=x>s</sup></p>", "x",
         {"font-size: smaller", "vertical-align: super"}},
        {"<table id=x><tbody id=y><tr id=z><td id=w>c</td></tr></tbody></table>", "x",
         {"border-spacing: 2px 2px", "display: table"}},
        {"<table><thead id=x><tr><td>c</td></tr></thead></table>", "x",
         {"display: table-header-group"}},
        {"<table><tr id=x><td>c</td></tr></table>", "x",
         {"background-color: inherit", "background-image: inherit", "display: table-row", "height: inherit", "vertical-align: inherit"}},
        {"<table><tr><td id=x>c</td></tr></table>", "x",
         {"background-color: inherit", "background-image: inherit", "background-repeat: inherit", "display: table-cell", "height: inherit", "padding-bottom: 1px", "padding-left: 1px", "padding-right: 1px", "padding-top: 1px", "vertical-align: inherit"}},
        {"<p>a<wbr id=x>b</p>", "x",
         {"height: 0px", "white-space: normal", "width: 0px"}},
    };
    for (const Case &c : cases) {
        StyledPage *page = Open(c.html);
        // Origin 32 keeps the attribute entries out, so the expected lines describe the element as
        // it is before any presentational attribute applies.
        std::vector<std::string> got = Lines(page, c.id, 32);
        std::string joined;
        for (const std::string &l : got)
            joined += "\"" + l + "\", ";
        // The markup identifies the failing case, and since this is not a fatal check, the
        // remaining cases still run.
        EXPECT_EQ(Sorted(c.lines), got) << c.html << "\n  got: " << joined;
    }
}

}  // namespace
