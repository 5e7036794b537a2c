// script_pause_edits_canvas_test.cpp: scripts that edit the page while it
// loads, drawn by qvcanvas (the real host and its canvas).
//
// A script in the body may first read a geometry value (which makes it wait
// until the page is laid out up to there) and then edit the tree: append to
// the still open body or to another open element, insert before itself or
// before an earlier block, remove an earlier block, replace one's content.
// The oracle is the same page written as static markup: the final tree with
// an empty script in its place. The two pictures must be equal pixel for
// pixel; an edit that built the presented blocks a second time, or lost
// one, shows as a band of difference. Markup written into the open body or
// an open div keeps what the parser builds after the script.
//
// A later script then hides the first block and reads the offset of the
// last one: it must not fail, and the value (drawn as a bar whose width
// depends on it) must be the static page's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/canvas_pieces.h"
#include "support/xvfb_session.h"

namespace {

class ScriptPauseEdits : public CanvasPiecesTest {
protected:
    ScriptPauseEdits() : CanvasPiecesTest("e2e-script-pause-edits") {}
};

const char kHead[] =
    "<html><head><style>#a{width:300px;height:20px;background:red} #b{width:200px;height:15px;background:#ff8000}"
    " #c{background:blue;height:20px;width:300px} span{display:block;height:10px;width:300px;background:green}"
    " p{margin:0;height:12px;width:100px;background:#008080} #w{border-left:4px solid black}"
    " #out{height:6px;background:black}</style></head><body>";
const char kTail[] = "</body></html>";

// The markup around the script (at "@"), as loaded.
const char kBlocks[] = "<div id=a></div><div id=b></div>@<div id=c></div>";
const char kWrapped[] = "<div id=w><div id=a></div><div id=b></div>@<div id=c></div></div>";

// What the script reads first: nothing (it runs through), or a geometry
// value of an element already parsed (it waits for the layout).
struct Pause {
    const char *name, *code;
};
const Pause kPauses[] = {
    {"no pause", ""},
    {"offsetWidth", "var pw=document.getElementById('a').offsetWidth;"},
    {"offsetTop", "var pt=document.getElementById('b').offsetTop;"},
};

struct Case {
    const char *name;
    const char *markup;   // the page's body, the script at "@"
    const char *edit;     // the script's edit
    const char *result;   // the final tree as markup, the script at "@"
};
const std::vector<Case> &Cases()
{
    static const std::vector<Case> cases = {
        {"appendChild to the body", kBlocks, "document.body.appendChild(document.createElement('span'));",
         "<div id=a></div><div id=b></div>@<span></span><div id=c></div>"},
        {"two appends, one with content", kBlocks,
         "document.body.appendChild(document.createElement('span'));"
         "var d=document.createElement('div'); d.innerHTML='<p></p>'; document.body.appendChild(d);",
         "<div id=a></div><div id=b></div>@<span></span><div><p></p></div><div id=c></div>"},
        {"a text appended to the body", kBlocks, "document.body.appendChild(document.createTextNode('xx'));",
         "<div id=a></div><div id=b></div>@xx<div id=c></div>"},
        {"appendChild to an open div", kWrapped,
         "document.getElementById('w').appendChild(document.createElement('span'));",
         "<div id=w><div id=a></div><div id=b></div>@<span></span><div id=c></div></div>"},
        {"appendChild to the body from inside an open div", kWrapped,
         "document.body.appendChild(document.createElement('span'));",
         "<div id=w><div id=a></div><div id=b></div>@<div id=c></div></div><span></span>"},
        {"appendChild to an open form", "<form id=f><div id=a></div><div id=b></div>@<div id=c></div></form>",
         "document.getElementById('f').appendChild(document.createElement('span'));",
         "<form id=f><div id=a></div><div id=b></div>@<span></span><div id=c></div></form>"},
        {"a list item appended to an open list",
         "<ol id=o><li id=a>a</li><li id=b>b</li>@<li id=c>c</li></ol>",
         "var l=document.createElement('li'); l.innerHTML='n'; document.getElementById('o').appendChild(l);",
         "<ol id=o><li id=a>a</li><li id=b>b</li>@<li>n</li><li id=c>c</li></ol>"},
        {"insertBefore the script", kBlocks,
         "var s=document.getElementsByTagName('script')[0];"
         "s.parentNode.insertBefore(document.createElement('span'), s);",
         "<div id=a></div><div id=b></div><span></span>@<div id=c></div>"},
        {"insertBefore an earlier block", kBlocks,
         "var a=document.getElementById('a'); a.parentNode.insertBefore(document.createElement('span'), a);",
         "<span></span><div id=a></div><div id=b></div>@<div id=c></div>"},
        {"removeChild of an earlier block", kBlocks,
         "var b=document.getElementById('b'); b.parentNode.removeChild(b);", "<div id=a></div>@<div id=c></div>"},
        {"an earlier block moved to the end", kBlocks,
         "var a=document.getElementById('a'); a.parentNode.removeChild(a); document.body.appendChild(a);",
         "<div id=b></div>@<div id=a></div><div id=c></div>"},
        {"innerHTML of an earlier block", kBlocks, "document.getElementById('b').innerHTML='<p></p><span></span>';",
         "<div id=a></div><div id=b><p></p><span></span></div>@<div id=c></div>"},
        // Markup written into the open elements: what the parser builds
        // after the script stays in the page.
        {"innerHTML of the body", kBlocks, "document.body.innerHTML='<span></span>';", "<span></span><div id=c></div>"},
        {"innerHTML of the body, then an append", kBlocks,
         "document.body.innerHTML='<span></span>'; document.body.appendChild(document.createElement('p'));",
         "<span></span><p></p><div id=c></div>"},
        {"innerHTML of the body, a later script reads the tree",
         "<div id=a></div><div id=b></div>@<div id=c></div>"
         "<script>var c=document.getElementById('c'); c.style.width=(c.offsetTop+40)+'px';</script><p></p>",
         "document.body.innerHTML='<span></span>';",
         "<span></span><div id=c></div>"
         "<script>var c=document.getElementById('c'); c.style.width=(c.offsetTop+40)+'px';</script><p></p>"},
        {"innerHTML of an open div", kWrapped, "document.getElementById('w').innerHTML='<span></span><p></p>';",
         "<div id=w><span></span><p></p><div id=c></div></div>"},
        {"markup at the body's end", kBlocks, "document.body.insertAdjacentHTML('beforeEnd', '<span></span>');",
         "<div id=a></div><div id=b></div>@<span></span><div id=c></div>"},
        {"markup at an open div's end", kWrapped,
         "document.getElementById('w').insertAdjacentHTML('beforeEnd', '<p></p>');",
         "<div id=w><div id=a></div><div id=b></div>@<p></p><div id=c></div></div>"},
        {"outerHTML of an earlier block", kBlocks, "document.getElementById('b').outerHTML='<p></p>';",
         "<div id=a></div><p></p>@<div id=c></div>"},
    };
    return cases;
}

std::string Replace(std::string s, const std::string &script)
{
    size_t at = s.find('@');
    return at == std::string::npos ? s : s.replace(at, 1, script);
}

std::string Page(const std::string &body) { return kHead + body + kTail; }

TEST_F(ScriptPauseEdits, EditsDuringLoadDrawAsTheStaticPage)
{
    int n = 0;
    for (const Case &c : Cases()) {
        std::string static_png = "s" + std::to_string(n) + ".png";
        ASSERT_EQ(0, CanvasOf("s" + std::to_string(n) + ".html", Page(Replace(c.result, "<script></script>")),
                              static_png))
            << c.name;
        ASSERT_FALSE(Pieces(static_png, 0, kCanvasSize).empty()) << c.name << ": nothing drawn";
        int k = 0;
        for (const Pause &p : kPauses) {
            std::string name = "l" + std::to_string(n) + "-" + std::to_string(k++);
            std::string script = std::string("<script>") + p.code + c.edit + "</script>";
            ASSERT_EQ(0, CanvasOf(name + ".html", Page(Replace(c.markup, script)), name + ".png"))
                << c.name << ", " << p.name;
            EXPECT_EQ(0, Xvfb_CompareAE(Path(name + ".png"), Path(static_png), 0))
                << c.name << ", " << p.name << ": differs from the static page (" << name << ".png, " << static_png
                << ")";
        }
        n++;
    }
}

// The first block hidden by a later script, then the last one's offset
// read: drawn as a bar 4 pixels wide per pixel of offset.
TEST_F(ScriptPauseEdits, HiddenEarlierBlockThenOffsetRead)
{
    const char show[] = "var o=document.createElement('div'); o.id='out'; o.style.width=(4*t+2)+'px';"
                        "document.body.appendChild(o);";
    const std::string later = std::string("<script>var a=document.getElementById('a'); a.style.display='none';"
                                          "var t=document.getElementById('c').offsetTop;") +
                              show + "</script>";
    const std::string fixed = std::string("<script>var t=document.getElementById('c').offsetTop;") + show + "</script>";
    ASSERT_EQ(0, CanvasOf("static.html",
                          Page("<div id=a style='display:none'></div><div id=b></div><script></script><span></span>"
                               "<div id=c></div>" + fixed),
                          "static.png"));
    // The bar is there: the static page's script ran to its end.
    Piece whole = {0, 0, kCanvasSize, kCanvasSize};
    ASSERT_LT(NotFace("static.png", whole, "#000000"), (long)kCanvasSize * kCanvasSize) << "no bar drawn";
    int k = 0;
    for (const Pause &p : kPauses) {
        std::string name = "l" + std::to_string(k++);
        std::string first = std::string("<script>") + p.code +
                            "document.body.appendChild(document.createElement('span'));</script>";
        ASSERT_EQ(0, CanvasOf(name + ".html", Page(Replace(kBlocks, first) + later), name + ".png")) << p.name;
        EXPECT_EQ(0, Xvfb_CompareAE(Path(name + ".png"), Path("static.png"), 0)) << p.name;
    }
}

}  // namespace
