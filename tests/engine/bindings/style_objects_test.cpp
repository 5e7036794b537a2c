// style_objects_test.cpp: element.style and element.currentStyle. The
// shortest form of the four-side shorthands is checked on the collapsing
// step itself; the rest end to end through qvjs --page on a fixture page:
// inline values and cssText, computed values and the shorthands a layout
// gives, float under both its names, the speech properties accepted and
// ignored, an assignment rewriting the style attribute, a read while the
// page is still being laid out, and the style group's methods.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/bindings/bindings.h"
#include "support/command_output.h"
#include "support/scratch_folder.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Copies a string handle's bytes into a std::string, then frees the handle, so the caller must not
// touch s afterwards. The copy is finished while the block is locked, because the pointer from
// Heap_Lock is good only until the unlock. The length is passed explicitly, so the bytes need no
// terminator.
std::string Take(HandleString s)
{
    std::string out((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
    Heap_Unlock(s);
    Heap_FreeHandleAndBlock(s);
    return out;
}

class CollapseSidesTest : public MovingHeapTest {};

// Each row is built as four separate handles, collapsed in place, joined and compared as text. For
// 1px 2px 3px 2px, left equals right and is dropped, then bottom (3px) differs from top (1px) and
// stays, so three sides are joined to "1px 2px 3px". Had left differed from right, all four would
// stay whatever the others were.
TEST_F(CollapseSidesTest, ShortestFormOfFourSides)
{
    const struct {
        const char *top, *right, *bottom, *left;
        const char *joined;
    } cases[] = {
        {"1px", "1px", "1px", "1px", "1px"},
        {"1px", "2px", "1px", "2px", "1px 2px"},
        {"1px", "2px", "3px", "2px", "1px 2px 3px"},
        {"1px", "2px", "3px", "4px", "1px 2px 3px 4px"},
        // Bottom equal to top is only dropped after left was.
        {"1px", "2px", "1px", "3px", "1px 2px 1px 3px"},
        // Right equal to top is only dropped after bottom was.
        {"1px", "1px", "2px", "1px", "1px 1px 2px"},
        {"solid", "none", "solid", "none", "solid none"},
        // Same bytes, not same value.
        {"0px", "0", "0px", "0", "0px 0"},
        {"red", "RED", "red", "RED", "red RED"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.joined);
        HandleString sides[STYLE_SIDES];
        // Index order is top, right, bottom, left, the order of the CSS shorthand. The collapsing
        // step tells the sides apart by position alone, so swapping two entries here would change
        // which pairs are compared.
        const char *texts[STYLE_SIDES] = {c.top, c.right, c.bottom, c.left};
        for (int32_t i = 0; i < STYLE_SIDES; i++) {
            sides[i] = HStr_Create(texts[i], (int32_t)std::strlen(texts[i]));
            ASSERT_NE(nullptr, sides[i]);
        }
        int32_t count = -1;
        // A failure has to end the test here: the loops and the join below take count as an index
        // or a length, and it starts at -1.
        ASSERT_EQ(1, DomBind_CollapseSides(sides, &count));
        // For "1px 2px" count is 2, so indexes 2 and 3 must be null. When all four sides are kept
        // the loop has nothing to check.
        for (int32_t i = count; i < STYLE_SIDES; i++)
            EXPECT_EQ(nullptr, sides[i]) << "a dropped side is freed and cleared";
        // The join makes a new string and leaves the kept sides with the test. That is why Take
        // frees the joined handle while the loop below frees the first count sides separately.
        HandleString joined = DomBind_JoinSideValues(sides, count);
        ASSERT_NE(nullptr, joined);
        EXPECT_EQ(c.joined, Take(joined));
        for (int32_t i = 0; i < count; i++)
            Heap_FreeHandleAndBlock(sides[i]);
    }
}

// Puts the null side at each of the four positions in turn. The call must then return 0, set count
// to 0 and also release the three sides that do exist, so a caller has nothing left to free on
// this path.
TEST_F(CollapseSidesTest, AMissingSideGivesNone)
{
    for (int32_t missing = 0; missing < STYLE_SIDES; missing++) {
        HandleString sides[STYLE_SIDES];
        // The three present sides are equal, so they offer no other reason for a refusal than the
        // null one.
        for (int32_t i = 0; i < STYLE_SIDES; i++)
            sides[i] = i == missing ? 0 : HStr_Create("1px", 3);
        // Starting from -1 shows that the call itself writes the 0 expected below.
        int32_t count = -1;
        EXPECT_EQ(0, DomBind_CollapseSides(sides, &count));
        EXPECT_EQ(0, count);
        for (HandleString s : sides)
            EXPECT_EQ(nullptr, s) << "every side is released";
    }
}

// The fixture page: a sheet giving #b its sides and colour, inline styles on
// #a, and a script that reads #b's computed margin while the page is built.
const char kPage[] =
    "<!DOCTYPE html><html><head><style>\n"
    "#b { margin: 1px 2px 1px 2px; padding: 1px 2px 3px 2px; border-width: 1px 2px 3px 4px;"
    " border-style: solid; color: red; float: left }\n"
    "#c { margin: 5px }\n"
    "</style></head><body>\n"
    "<div id=a style=\"color: blue; background: red\">a</div>\n"
    "<div id=b>b</div><div id=c>c</div>\n"
    "<script>var during = document.getElementById('b').currentStyle.margin;</script>\n"
    "<p>after</p></body></html>\n";

// One line a read: "name type value".
const char kReads[] =
    "function show(name, v) { print(name, typeof v, v); }\n"
    "var a = $id('a'), b = $id('b'), c = $id('c');\n"
    "show('during', during);\n"
    "show('a.style.color', a.style.color);\n"
    "show('b.style.color', b.style.color);\n"
    "show('b.current.color', b.currentStyle.color);\n"
    "show('a.style.background', a.style.background);\n"
    "show('a.current.background', a.currentStyle.background);\n"
    "show('b.current.margin', b.currentStyle.margin);\n"
    "show('b.current.padding', b.currentStyle.padding);\n"
    "show('b.current.borderWidth', b.currentStyle.borderWidth);\n"
    "show('b.current.borderStyle', b.currentStyle.borderStyle);\n"
    "show('c.current.margin', c.currentStyle.margin);\n"
    "show('c.current.marginTop', c.currentStyle.marginTop);\n"
    "show('b.current.cssFloat', b.currentStyle.cssFloat);\n"
    "show('b.current.styleFloat', b.currentStyle.styleFloat);\n"
    "show('a.style.cssText', a.style.cssText);\n"
    "show('a.current.cssText', a.currentStyle.cssText);\n"
    "show('a.current.azimuth', a.currentStyle.azimuth);\n"
    "show('a.style.azimuth', a.style.azimuth);\n"
    "show('a.current.font', a.currentStyle.font);\n"
    "a.style.azimuth = 'left';\n"
    "show('azimuth.attr', a.getAttribute('style'));\n"
    "a.style.width = '10px';\n"
    "show('width.attr', a.getAttribute('style'));\n"
    "show('a.style.width', a.style.width);\n"
    "c.style.styleFloat = 'right';\n"
    "show('c.style.cssFloat', c.style.cssFloat);\n"
    "c.style.cssFloat = 'left';\n"
    "show('c.style.styleFloat', c.style.styleFloat);\n"
    "show('c.attr', c.getAttribute('style'));\n"
    "c.style.cssText = 'color: green';\n"
    "show('cssText.attr', c.getAttribute('style'));\n"
    "show('c.style.color', c.style.color);\n"
    "b.currentStyle.cssText = 'color: blue';\n"
    "show('current.cssText.set', b.getAttribute('style'));\n"
    "b.currentStyle.width = '3px';\n"
    "show('current.width.set', b.getAttribute('style'));\n"
    "var d = document.createElement('div');\n"
    "show('detached.current.color', d.currentStyle.color);\n"
    "show('toString', a.style.toString());\n"
    "show('valueOf', a.currentStyle.valueOf());\n"
    "show('sheets.toString', document.styleSheets.toString());\n"
    "show('sheet0', document.styleSheets.item(0));\n"
    "show('sheet9', document.styleSheets.item(9));\n"
    "show('style.item', a.style.item);\n"
    "show('sheets.length', document.styleSheets.length);\n"
    "document.styleSheets.length = 7;\n"
    "show('sheets.length.set', document.styleSheets.length);\n";

// Runs a page and a script in a separate qvjs process and hands back its printed lines. GoogleTest
// builds a new fixture object for each test, so each has its own ScratchFolder object for the
// files.
class StylePagesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so Page never writes files
    // without a folder.
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path.empty());
    }
    // Writes both texts to files, runs qvjs on them and returns its output by line. The script
    // sees the globals the page's own scripts left behind, which is how kReads can print during.
    std::vector<std::string> Page(const std::string &page, const std::string &script)
    {
        // Stays nonzero unless the command reports its exit status, so a run that never set it
        // fails the check below.
        int status = -1;
        std::string url = "file://" + scratch.Write("page.html", page);
        // The command is a single shell string, so the tool path, the URL and the script path are
        // each quoted.
        std::vector<std::string> lines =
            CommandLines(ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 --page " + ShellQuote(url) + " " +
                             ShellQuote(scratch.Write("run.js", script)),
                         &status);
        // ASSERT_EQ cannot be used in a function that returns a value. After a bad exit status the
        // lines are still returned, and the caller's comparison shows how far the script got.
        EXPECT_EQ(0, status);
        return lines;
    }
    ScratchFolder scratch{"qv-style"};
};

// One run serves all the reads, and the assignments in kReads change what later reads see. The
// a.style.cssText line still has the short background, while width.attr, read after the width was
// set, has it written out as longhands. A new show call therefore needs its expected line at the
// same place in the list.
TEST_F(StylePagesTest, InlineAndComputedValues)
{
    std::vector<std::string> lines = Page(kPage, kReads);
    // Each entry is label, typeof and value with single spaces between. An empty string leaves a
    // trailing space, as in "b.style.color string ", and that space is part of the comparison. The
    // margin, padding, border-width and border-style lines of #b cover two, three, four and one
    // remaining sides.
    const char *expected[] = {
        "during string 1px 2px",                 // read while the page is built: waits for its layout
        "a.style.color string blue",
        "b.style.color string ",                 // no inline colour
        "b.current.color string red",
        "a.style.background string red none repeat scroll 0% 0%",
        "a.current.background undefined undefined",
        "b.current.margin string 1px 2px",
        "b.current.padding string 1px 2px 3px",
        "b.current.borderWidth string 1px 2px 3px 4px",
        "b.current.borderStyle string solid",
        "c.current.margin string 5px",
        "c.current.marginTop string 5px",
        "b.current.cssFloat string left",
        "b.current.styleFloat string left",
        "a.style.cssText string color: blue; background: red",
        "a.current.cssText string ",
        "a.current.azimuth undefined undefined",
        "a.style.azimuth string ",
        "a.current.font undefined undefined",
        "azimuth.attr string color: blue; background: red",
        ("width.attr string color: blue; background-image: none; background-attachment: scroll; "
         "background-color: red; background-repeat: repeat; background-position: 0% 0%; width: 10px; "),
        "a.style.width string 10px",
        "c.style.cssFloat string right",
        "c.style.styleFloat string left",
        "c.attr string float: left; ",
        "cssText.attr string color: green",
        "c.style.color string green",
        "current.cssText.set object null",        // ignored on the computed style
        "current.width.set string width: 3px; ",  // a computed style's assignment sets the inline style
        "detached.current.color undefined undefined",
        "toString string [object CSS2Properties]",
        "valueOf string [object CurrentStyle]",
        "sheets.toString string [object StyleSheetList]",
        "sheet0 object [object StyleSheet]",
        "sheet9 object null",
        "style.item undefined undefined",         // item belongs to the sheet lists only
        "sheets.length number 1",
        "sheets.length.set number 1",
    };
    // Must be fatal and come first: the loop runs to lines.size() and indexes expected with it, so
    // extra output would read past the array.
    ASSERT_EQ(std::size(expected), lines.size());
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(expected[i], lines[i]) << i;
}

}  // namespace
