// hit_fuzz.cpp: hit records and the box painted topmost at random points
// of laid-out fixture pages.
//
// Input: a page byte (one of kPages), then commands of five bytes each (at
// most kMostCommands): an operation byte and four argument bytes. The
// operations: HitTest_Point at a point, Paint_FocusRect at a point (both
// reaching past the view on every side), HitTest_Point with an element's
// focus item or image use as the target, a scroll of the view, and the
// layout settings' alternative-text bit or the view's activation mode
// turned over. Each record is checked (one kind, a link has its URL and
// text, only an owned URL is released) and freed; closing the window must
// free everything else.
#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/hit_links.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/paint/hit_test.h"
#include "fuzz_host.h"
#include "fuzz_pages.h"

namespace {

const char *const kPages[] = {
    // Links around text and images, one without an href, a server-side map,
    // alternative texts.
    "<!doctype html><style>body{margin:0} p{margin:0 0 8px;height:40px}</style><body>"
    "<p><a id=a href=\"/a\">some <b>bold</b> text</a></p><p><a href=\"/i\"><img src=\"/p.png\" width=40 "
    "height=20 alt=picture></a></p><p><a name=n>no href</a></p><p><a href=\"/map\"><img ismap src=\"/m.png\" "
    "width=60 height=30></a></p><p><a href=\"/t\">go <img src=\"/q.png\" alt=\"alt text\" width=8 height=8> "
    "on</a></p><p>plain</p></body>",
    // Layers, floats, clipping, hidden content and a relatively positioned span.
    "<!doctype html><style>body{margin:0} #a{position:absolute;left:20px;top:10px;width:80px;height:60px;"
    "z-index:2;background:red} #b{position:absolute;left:60px;top:40px;width:80px;height:60px;z-index:-1}"
    " #f{float:left;width:40px;height:90px} #c{width:90px;height:40px;overflow:hidden;border:3px solid}"
    " #h{visibility:hidden} #r{position:relative;left:15px;top:7px}</style><body><div id=a>a</div>"
    "<div id=b>b</div><div id=f>float</div><p>text beside the float <span id=r>moved</span> on</p>"
    "<div id=c><div style=\"width:300px;height:200px\">inside the clip</div></div><p id=h>hidden</p></body>",
    // Controls, a table, an inline element with margins over two lines.
    "<!doctype html><style>body{margin:0} span{margin:0 20px;padding:0 5px;background:#0f0}</style><body>"
    "<form><input id=t><button>press <i>me</i></button><select><option>1</select></form>"
    "<table border=1><tr><td>cell</td><td><a href=\"/c\">link cell</a></td></tr></table>"
    "<p style=\"width:120px\">aa <span>bbbb bbbb bbbb bbbb</span> cc</p></body>",
    // Images that use client-side maps (one inside a link, one scaled),
    // with overlapping, nohref and default areas, and a map named twice.
    "<!doctype html><style>body{margin:0} img{border:0}</style><body><a href=\"/around\"><img id=m1 "
    "src=\"/m.png\" width=120 height=80 usemap=\"#Shapes\"></a> <img id=m2 src=\"/m.png\" width=240 "
    "height=40 usemap=\"#shapes\"><map name=shapes><area shape=rect coords=\"10,10,60,50\" href=\"/r\">"
    "<area shape=circle coords=\"50,40,30\" nohref><area shape=poly coords=\"60,0,120,0,90,80\" href=\"/p\">"
    "<area shape=default href=\"/d\"></map><map name=SHAPES><area coords=\"0,0,5,5\" href=\"/x\"></map>"
    "</body>",
};
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];
constexpr size_t kMostCommands = 64;

// A point from two bytes each way, reaching 40 pixels past the view on every side.
int32_t coordinate(uint8_t high, uint8_t low, int32_t size)
{
    return (int32_t)(((uint32_t)high << 8 | low) % (uint32_t)(size + 80)) - 40;
}

void check(const HitRecord &hit)
{
    uint32_t kind = hit.flags & HIT_KIND_MASK;
    FUZZ_CHECK(kind == 0 || (kind >= HIT_KIND_TEXT && kind <= HIT_KIND_OBJECT));
    FUZZ_CHECK(!(hit.flags & HIT_OWNS_URL) || hit.url);
    FUZZ_CHECK(!(hit.flags & HIT_SERVER_MAP) || (hit.flags & HIT_OWNS_URL));
    FUZZ_CHECK(!(hit.flags & HIT_LINK) || hit.url);
    FUZZ_CHECK(!(hit.flags & HIT_FOCUSED) == !hit.focused);
    if (hit.link_text)
        FUZZ_CHECK(HStr_Length(hit.link_text) >= 0);
}

void hit_at(LayoutView *view, uint32_t kind, void *target, int32_t x, int32_t y)
{
    HitRecord hit;
    HitTest_Point(view, kind, target, x, y, &hit);
    check(hit);
    HitRecord_Free(&hit);
    FUZZ_CHECK(!hit.flags && !hit.url && !hit.link_text);
}

void command(FuzzPage *page, const uint8_t b[5])
{
    LayoutView *view = &page->frame->viewport.layout;
    int32_t x = coordinate(b[1], b[2], FUZZ_PAGE_WIDTH), y = coordinate(b[3], b[4], FUZZ_PAGE_HEIGHT);
    switch (b[0] % 5) {
    case 0: hit_at(view, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y); break;
    case 1: {
        int32_t rect[4];
        FUZZ_CHECK(Paint_FocusRect(view, x, y, rect) != nullptr);
        break;
    }
    case 2: {
        // An element's focus item, or the image use it shows.
        void *element = page->elements[b[1] % page->elements.size()];
        auto *record = (RecordNode *)((ElementNode *)element)->layout;
        if (b[0] & 0x80) {
            void *use = PageView_FindImageListEntry(&page->frame->page_view, record, IMAGE_USE_ELEMENT);
            hit_at(view, IMAGE_LIST_USE, use, x, y);
        } else if (record && record->focus) {
            hit_at(view, IMAGE_LIST_FOCUS_ITEM, record->focus, x, y);
        }
        break;
    }
    case 3: (void)Viewport_ScrollBy(&page->frame->viewport, x, y, 0); break;
    case 4:
        if (b[1] & 1)
            page->frame->page_view.registry->layout.words[LS_FLAGS] ^= LS_FLAG_LINK_ALT_TEXT;
        else
            view->flags ^= LAYOUT_WIDGET_FOCUS;
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = FuzzPage_Context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        FuzzPage page;
        uint32_t saved_settings = (uint32_t)ctx->page_modules.layout.words[LS_FLAGS];
        if (FuzzPage_Open(&page, ctx, kPages[in.Below(kPageCount)])) {
            uint32_t saved_flags = page.frame->viewport.layout.flags;
            for (size_t i = 0; i < kMostCommands && in.size >= 5; i++) {
                uint8_t b[5];
                for (uint8_t &byte : b)
                    byte = in.Byte();
                command(&page, b);
            }
            page.frame->viewport.layout.flags = saved_flags;
        }
        ctx->page_modules.layout.words[LS_FLAGS] = saved_settings;
        FuzzPage_Close(&page);
    });
    return 0;
}
