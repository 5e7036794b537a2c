// textpos_fuzz.cpp: the document position under random points of laid-out
// fixture pages, and the pen's selection and copying.
//
// Input: a page byte (one of kPages), then commands of five bytes each (at
// most kMostCommands): an operation byte and two 16-bit numbers. The
// numbers make points that reach far past the view on every side (up to
// the 32-bit limits). Operations: the position under a point; the pen
// down, dragged or up at a point (through the engine's pointer road); a
// rectangle selection; a scroll of the view; a copy of the selection.
//
// Every answer is checked: a text box with an offset inside its text and
// on a character boundary (the pages are UTF-8), an item of an answered
// kind with 0, a block with 0 or 1; each resolves to a selection point.
// A copy is the document text's bytes (no byte the page lacks), and an
// empty or collapsed selection copies nothing. The pages are shown as the
// other shown-page targets show theirs (fuzz_pages.h); the run ends by
// closing the window, which must free everything.
#include <cstring>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/layout/selection.h"
#include "engine/layout/text_position.h"
#include "engine/markup/document_tree.h"
#include "fuzz_host.h"
#include "fuzz_pages.h"

namespace {

const char *const kPages[] = {
    // Paragraphs, inline elements, a line break, an image, hidden text, pre.
    "<!doctype html><meta charset=utf-8><style>body{margin:4px} .h{visibility:hidden}</style><body>"
    "<p>plain <b>bold <i>both</i></b> tail<br>after the break</p><p class=h>hidden text</p>"
    "<p><img width=30 height=20 alt=x> beside an image</p><pre>  pre  text\n  second</pre>"
    "<div style=\"height:80px\">short</div><p style=\"padding-left:50px;text-align:right\">right</p></body>",
    // Tables, a float, positioned and relatively offset boxes, z-index layers.
    "<!doctype html><meta charset=utf-8><style>body{margin:0} td{border:1px solid}</style><body>"
    "<div style=\"float:left;width:60px\">floating words here</div><table><caption>cap</caption>"
    "<tr><td>a1</td><td>b1 long cell</td></tr><tr><td colspan=2>wide</td></tr></table>"
    "<div style=\"position:absolute;left:20px;top:40px;z-index:2\">over</div>"
    "<div style=\"position:relative;left:15px;top:-5px\">moved <span style=\"position:relative;top:7px\">span"
    "</span></div><div style=\"position:absolute;top:100px;z-index:-1\">under</div><p>last</p></body>",
    // Multi-byte text, form controls, overflow clipping and a scrolling box.
    "<!doctype html><meta charset=utf-8><body><p>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xC3\xA9t\xC3\xA9 "
    "\xF0\x9F\x98\x80 end</p><form><input value=field><button>btn</button><select><option>o</select></form>"
    "<div style=\"width:80px;height:30px;overflow:hidden\">clipped text that runs on and on</div>"
    "<div style=\"width:90px;height:40px;overflow:scroll\">scrolled box text that runs on and on</div>"
    "<ul><li>item one<li>item two</ul></body>",
};
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];
constexpr size_t kMostCommands = 48;

struct Run {
    FuzzPage page;
    std::string text;              // the document text
};

// The page shown and its text read.
bool show_page(Run *run, EngineContext *ctx, int page)
{
    if (!FuzzPage_Open(&run->page, ctx, kPages[page]))
        return false;
    auto *doc = (const DocumentTree *)Layout_Tree(&run->page.frame->viewport.layout)->document;
    if (!doc || !doc->text)
        return false;
    run->text.assign(Document_LockText(doc), (size_t)doc->text_used);
    Document_UnlockText(doc);
    return true;
}

// A 16-bit number as a coordinate: most land near the view, the rest
// anywhere in 32 bits.
int32_t coordinate(uint16_t n, int32_t extent)
{
    if (n >= 0xFF00)
        return (n & 1) ? INT32_MAX - (n & 0xFE) : INT32_MIN + (n & 0xFE);
    return (int32_t)n % (extent + 200) - 100;
}

bool boundary(const std::string &text, int64_t offset)
{
    return offset == (int64_t)text.size() || ((uint8_t)text[(size_t)offset] & 0xC0) != 0x80;
}

void check_position(Run *run, int32_t x, int32_t y)
{
    LayoutView *lv = &run->page.frame->viewport.layout;
    LayoutTextPosition at;
    Layout_TextPositionAtPoint(lv, x, y, &at);
    if (!at.node) {
        FUZZ_CHECK(at.offset == 0);
        return;
    }
    switch (Box_Kind(at.node)) {
    case BOX_KIND_TEXT: {
        auto *box = (LayoutTextBox *)at.node;
        FUZZ_CHECK(at.offset >= (int64_t)box->start && at.offset <= (int64_t)box->start + box->length);
        FUZZ_CHECK(at.offset <= (int64_t)run->text.size());
        FUZZ_CHECK(boundary(run->text, at.offset));
        break;
    }
    case BOX_KIND_ELEMENT: FUZZ_CHECK(at.offset == 0 || at.offset == 1); break;
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
    case BOX_KIND_LINE_BREAK:
        FUZZ_CHECK(at.offset == 0);
        break;
    default: FUZZ_CHECK(!"an answer of another kind");
    }
    LayoutSelectionPoint p = Selection_ResolvePoint(lv, at.node, at.offset);
    if (p.node && Box_Kind(p.node) == BOX_KIND_TEXT_RECORD)
        FUZZ_CHECK(p.offset == at.offset && p.at_start == 1);
}

// The copy holds only bytes of the page's text and the separators.
void check_copy(Run *run)
{
    LayoutView *lv = &run->page.frame->viewport.layout;
    HandleString h = Selection_GetText(lv);
    if (!Selection_HasText(lv)) {
        FUZZ_CHECK(h == 0);
        return;
    }
    if (!h)
        return;   // out of memory or points that do not order
    const char *bytes = (const char *)Heap_Lock(h);
    int32_t n = HStr_Length(h);
    for (int32_t i = 0; i < n; i++)
        FUZZ_CHECK(bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == ' ' ||
                   run->text.find(bytes[i]) != std::string::npos);
    Heap_Unlock(h);
    Heap_FreeHandleAndBlock(h);
}

void command(Run *run, uint8_t op, uint16_t a, uint16_t b)
{
    int32_t x = coordinate(a, FUZZ_PAGE_WIDTH), y = coordinate(b, FUZZ_PAGE_HEIGHT);
    LayoutView *lv = &run->page.frame->viewport.layout;
    switch (op % 8) {
    case 0: check_position(run, x, y); break;
    case 1: Engine_SendPointerToFrame(run->page.ctx, run->page.frame, INPUT_PEN_DOWN, x, y, 0, 0, 0, 0, 0); break;
    case 2: Engine_SendPointerToFrame(run->page.ctx, run->page.frame, INPUT_PEN_DRAG, x, y, 0, 0, 0, 0, 0); break;
    case 3: Engine_SendPointerToFrame(run->page.ctx, run->page.frame, INPUT_PEN_UP, x, y, 0, 0, 0, 0, 0); break;
    case 4: {
        ViewRect rect = {x, y, (int32_t)(op >> 3) * 8, (int32_t)(a & 0x3F)};
        Selection_StartAt(lv, &rect);
        break;
    }
    case 5:
        (void)Viewport_ScrollBy(&run->page.frame->viewport, (int32_t)(int8_t)(a >> 8), (int32_t)(int8_t)(b >> 8), 0);
        break;
    default: check_copy(run); break;
    }
    FuzzPage_Settle(&run->page);
}

void select_and_copy(EngineContext *ctx, int page, FuzzInput *in)
{
    Run run;
    if (show_page(&run, ctx, page))
        for (size_t i = 0; i < kMostCommands && in->size >= 5; i++) {
            uint8_t op = in->Byte();
            uint16_t a = (uint16_t)(in->Byte() | in->Byte() << 8), b = (uint16_t)(in->Byte() | in->Byte() << 8);
            command(&run, op, a, b);
        }
    FuzzPage_Close(&run.page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = FuzzPage_Context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        int page = in.Below(kPageCount);
        select_and_copy(ctx, page, &in);
    });
    return 0;
}
