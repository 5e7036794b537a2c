// fonts_frame.cpp: a frame with the box font for measuring text.
#include "support/fonts_frame.h"

#include <cstring>

#include "engine/layout/page_fonts.h"
#include "engine/layout/page_view_ops.h"

namespace {

// Builds just enough of a window, frame and page view for the font functions to run without a
// loaded page. FontsFrame_Open zeroes and links the structures and makes the heap with its font
// list, FontsFrame_Init adds one font as the default, and FontsFrame_Free takes fonts and heap
// apart.
const int32_t kNoLargestSize = 0x7fffffff;

}  // namespace

bool FontsFrame_Open(FontsFrame *f)
{
    std::memset((void *)&f->window, 0, sizeof f->window);
    f->window.display_record = &f->display.record;
    f->frame.reset(new DocumentFrame);
    std::memset((void *)f->frame.get(), 0, sizeof *f->frame);
    DocumentFrame *frame = f->frame.get();
    frame->window = &f->window;
    frame->view_context = (void *)0x77;
    // Both settings count in 256ths, so 256 is 100 %.
    frame->settings[WS_ZOOM] = frame->settings[WS_TEXT_SIZE] = 256;
    frame->settings[WS_MAX_FONT_SIZE] = kNoLargestSize;
    f->page_view = &frame->page_view;
    f->page_view->frame = frame;
    if (NodeHeap_Init(&f->page_view->heap, (int32_t)sizeof(NodeHeader)) != 1)
        return false;
    f->page_view->fonts = NodeHeap_NewNode(&f->page_view->heap, 8);
    return f->page_view->fonts != nullptr;
}

bool FontsFrame_Init(FontsFrame *f, int32_t em, CharsetId charset)
{
    if (!FontsFrame_Open(f))
        return false;
    FontDescription d = {em, 0, 4, 0, 0, 0};
    f->font = PageView_GetFont(f->page_view, nullptr, &d, 0, charset);
    f->page_view->default_font = f->font;
    return f->font != nullptr;
}

void FontsFrame_Free(FontsFrame *f)
{
    // Without page handles there is no heap to release; a second call stops here too, as page_view
    // is null by then.
    if (!f->page_view || !f->page_view->heap.pages.handles)
        return;
    // The fonts go first because their list lives in the heap freed next.
    if (f->page_view->fonts)
        PageView_ReleaseFonts(f->page_view);
    PinnedPageTable_FreeAll(&f->page_view->heap.pages);
    Heap_Free(f->page_view->heap.pages.handles);
    Heap_Free(f->page_view->heap.pages.pointers);
    f->page_view = nullptr;
}
