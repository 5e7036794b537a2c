// restyle_render_test.cpp: pages whose styles change after they were first
// shown, drawn through a real window and frame: a sheet in the body (a
// STYLE element or a linked sheet, which do not hold the page back), and
// what a script changes: a class or style attribute on the body or the
// html element, a sheet appended or removed. Each ends with the boxes and
// the pixels of the page that had those styles from the start, and the
// window shows that page rather than an empty canvas.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "support/file_page_test.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/page_edits.h"
#include "support/page_render.h"

namespace {

constexpr int kTimeoutMs = 60000;

// What a loaded page shows: the box dump, the document's size (how far
// the view scrolls), the view as the window shows it and the pixels of a
// whole paint.
struct Shown {
    std::string boxes;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> window, pixels;
};

size_t Colours(const std::vector<uint32_t> &pixels) { return std::set<uint32_t>(pixels.begin(), pixels.end()).size(); }

class RestyleRenderTest : public FilePageTest {
protected:
    PageRenderOptions View()
    {
        PageRenderOptions o;
        o.width = 200;
        o.height = 80;
        return o;
    }
    // Loads the page (a file of the temporary folder named name).
    void Open(const std::string &name, const std::string &page)
    {
        PageRender_Close(&render);
        frame = nullptr;
        ASSERT_NO_FATAL_FAILURE(LoadFile(name, page, View()));
    }
    Shown Take()
    {
        Shown s;
        s.boxes = PageRender_BoxDump(&render);
        PageRender_DocumentSize(&render, &s.width, &s.height);
        s.window = PageRender_Shown(&render);   // before a whole paint replaces it
        s.pixels = PageRender_Paint(&render, 0, nullptr);
        return s;
    }
    PageDocument *Doc() { return frame->documents.current; }
    // Runs the engine as the window does until the viewer is at rest and
    // the layout finished: whether it came to rest within the time-out.
    bool Settle()
    {
        EngineContext *ctx = PageRender_Context(&render);
        return EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] { return PageEdits_AtRest(frame) && !(frame->viewport.flags & VP_REFLOW_UNFINISHED); }, kTimeoutMs);
    }
    // The page restyled after it was shown against the page that had the
    // styles at once: the same boxes and pixels, something drawn, and the
    // window showing what a whole paint draws.
    void ExpectSame(const Shown &late, const Shown &at_once)
    {
        EXPECT_EQ(at_once.boxes, late.boxes);
        EXPECT_EQ(at_once.width, late.width);
        EXPECT_EQ(at_once.height, late.height);
        EXPECT_TRUE(at_once.pixels == late.pixels) << "the pixels differ";
        EXPECT_GT(Colours(late.pixels), 1u) << "an empty canvas";
        EXPECT_TRUE(late.pixels == late.window) << "the window shows other pixels";
    }
};

// A sheet in the body comes after the content before it was shown and
// restyles it: a colour (a repaint), the body's margin (a new layout of
// the whole page, the root included), the body's background (which the
// canvas takes), a relayout inside the body, the same by a linked data:
// sheet, display changes (the boxes made again), and on a page taller
// than the view. A sheet whose rules match
// nothing changes nothing. The oracle is the page with the sheet in the
// head; a linked sheet's element stays in the body there as a link that
// is no sheet, so that both pages hold the same elements.
TEST_F(RestyleRenderTest, SheetInBodyShowsAsSheetInHead)
{
    const std::string kText = "<p>hello</p><p>world</p>";
    std::string kLong;   // taller than the view
    for (int i = 0; i < 20; i++)
        kLong += "<p>paragraph " + std::to_string(i) + "</p>";
    const struct {
        const char *name;
        std::string body_page, head_page;
    } cases[] = {
        {"colour", kText + "<style>p{color:#ff0000}</style>", "<style>p{color:#ff0000}</style>" + kText},
        {"body margin", kText + "<style>body{margin:20px}</style>", "<style>body{margin:20px}</style>" + kText},
        {"body background", kText + "<style>body{background:#0000ff}</style>",
         "<style>body{background:#0000ff}</style>" + kText},
        {"paragraph margin", kText + "<style>p{margin:30px 4px}</style>", "<style>p{margin:30px 4px}</style>" + kText},
        {"linked colour", kText + "<link rel=stylesheet href=\"data:text/css,p%7Bcolor:%23ff0000%7D\">",
         "<link rel=stylesheet href=\"data:text/css,p%7Bcolor:%23ff0000%7D\">" + kText + "<link rel=next href=n>"},
        {"linked margin", kText + "<link rel=stylesheet href=\"data:text/css,body%7Bmargin:20px%7D\">",
         "<link rel=stylesheet href=\"data:text/css,body%7Bmargin:20px%7D\">" + kText + "<link rel=next href=n>"},
        {"matching nothing", kText + "<style>q{color:#ff0000}</style>", kText},
        {"display none", kText + "<style>p+p{display:none}</style>", "<style>p+p{display:none}</style>" + kText},
        {"positioned", kText + "<style>p+p{position:absolute;left:50px;top:30px}</style>",
         "<style>p+p{position:absolute;left:50px;top:30px}</style>" + kText},
        {"long page colour", kLong + "<style>p{color:#ff0000}</style>", "<style>p{color:#ff0000}</style>" + kLong},
        {"long page list items", kLong + "<style>p{display:list-item;list-style:square inside}</style>",
         "<style>p{display:list-item;list-style:square inside}</style>" + kLong},
        {"long page margin", kLong + "<style>body{margin:20px}</style>", "<style>body{margin:20px}</style>" + kLong},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open("head.html", c.head_page));
        Shown at_once = Take();
        ASSERT_NO_FATAL_FAILURE(Open("body.html", c.body_page));
        ExpectSame(Take(), at_once);
    }
}

// Changes a script makes after the page was shown: a class set on the
// body or the html element (a colour, a margin, a display change, the
// white-space that keeps spaces and line ends) and a
// style attribute set on the body (a colour and a margin), a sheet appended to the body (a STYLE
// element or a link, whose oracle keeps a link that is no sheet in the
// body) and a sheet removed from the head or the body. Each shows as the
// page loaded with the change already in its markup.
TEST_F(RestyleRenderTest, ScriptChangesShowAsMarkup)
{
    const std::string kSheet = "<style>.red p{color:#ff0000} .wide{margin:25px} html.wide body{margin:3px} "
                               ".none p+p{display:none} .pre p{white-space:pre} .line p{white-space:pre-line}</style>";
    const std::string kText = "<p>a   b\n  c</p><p>world</p>";
    const std::string kPage = kSheet + "<body>" + kText;
    enum Edit { BODY_CLASS, HTML_CLASS, BODY_STYLE, APPEND, REMOVE };
    const struct {
        const char *name;
        Edit edit;
        const char *value;   // the class or style, the markup appended to the body, the id removed
        std::string before, at_once;
    } cases[] = {
        {"body colour", BODY_CLASS, "red", kPage, kSheet + "<body class=red>" + kText},
        {"body margin", BODY_CLASS, "wide", kPage, kSheet + "<body class=wide>" + kText},
        {"html colour", HTML_CLASS, "red", kPage, "<html class=red>" + kPage},
        {"html margin", HTML_CLASS, "wide", kPage, "<html class=wide>" + kPage},
        {"body display", BODY_CLASS, "none", kPage, kSheet + "<body class=none>" + kText},
        {"body white-space pre", BODY_CLASS, "pre", kPage, kSheet + "<body class=pre>" + kText},
        {"body white-space pre-line", BODY_CLASS, "line", kPage, kSheet + "<body class=line>" + kText},
        {"body style white-space", BODY_STYLE, "white-space:pre", kPage,
         kSheet + "<body style=white-space:pre>" + kText},
        {"html display", HTML_CLASS, "none", kPage, "<html class=none>" + kPage},
        {"body style colour", BODY_STYLE, "color:#ff0000", kPage, kSheet + "<body style=color:#ff0000>" + kText},
        {"body style margin", BODY_STYLE, "margin:20px", kPage, kSheet + "<body style=margin:20px>" + kText},
        {"appended colour", APPEND, "<style>p{color:#ff0000}</style>", kPage,
         kPage + "<style>p{color:#ff0000}</style>"},
        {"appended margin", APPEND, "<style>body{margin:20px}</style>", kPage,
         kPage + "<style>body{margin:20px}</style>"},
        {"appended link", APPEND, "<link rel=stylesheet href=\"data:text/css,p%7Bcolor:%23ff0000%7D\">", kPage,
         "<link rel=stylesheet href=\"data:text/css,p%7Bcolor:%23ff0000%7D\">" + kPage + "<link rel=next href=n>"},
        {"removed colour", REMOVE, "gone", "<style id=gone>p{color:#ff0000}</style>" + kPage, kPage},
        {"removed margin", REMOVE, "gone", "<style id=gone>body{margin:20px}</style>" + kPage, kPage},
        {"removed from body", REMOVE, "gone", kPage + "<style id=gone>p{color:#ff0000} body{margin:20px}</style>",
         kPage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open("markup.html", c.at_once));
        Shown at_once = Take();
        ASSERT_NO_FATAL_FAILURE(Open("changed.html", c.before));
        // Every change shows: the page before it looks otherwise.
        EXPECT_FALSE(Take().pixels == at_once.pixels) << c.name << ": the change shows nothing";
        DocumentTree *tree = &Doc()->tree;
        void *body = Document_BodyElement(tree);
        switch (c.edit) {
        case APPEND:
            ASSERT_EQ(0, PageEdits_Append(frame, body, c.value));
            break;
        case REMOVE:
            ASSERT_EQ(0, PageEdits_Remove(frame, InteractionStandIns_ElementById(tree, c.value)));
            break;
        default: {
            // As a script sets it.
            void *element = c.edit == HTML_CLASS ? Document_HtmlElement(tree) : body;
            std::string name = c.edit == BODY_STYLE ? "style" : "class";
            ASSERT_EQ(0, Element_SetAttribute(Doc(), element, nullptr, 0, nullptr, 0, name.data(),
                                              (int32_t)name.size(), c.value, (int32_t)std::strlen(c.value), nullptr));
        }
        }
        ASSERT_TRUE(Settle());
        ExpectSame(Take(), at_once);
    }
}

}  // namespace
