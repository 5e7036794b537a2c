// walked_page.h: a parsed page whose boxes the plain walker builds step by
// step behind the parser, in a 400 x 300 active view with a slice budget,
// for tests that lay it out with the reflow driver.
//
//   WalkedPage run;
//   run.pages.Start(&ctx);
//   ASSERT_TRUE(BoxPage_Init(&run.page));
//   WalkedPage_SetUpView(&run, fonts.page_view, INT32_MAX, INT32_MAX);
//   run.pages.after_step = [&](PageDocument *pd) { EXPECT_TRUE(WalkedPage_Step(&run, pd)); };
//   run.pages.Parse(html, {}, 10, CHARSET_UTF8);
//   WalkedPage_Finish(&run);
//   ...
//   WalkedPage_Free(&run);
#pragma once

#include <cstdint>

#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/reflow.h"
#include "support/box_page.h"
#include "support/html_page_view.h"
#include "support/plain_walker.h"

struct WalkedPage {
    HtmlPages pages;
    BoxPage page;
    TestViewer viewer;
    PlainWalker walker;
    Viewport vp{};
    LayoutSettings settings{};
    bool started = false;   // the viewer and walker are set up (the first step came)
    int reflows = 0;
    LayoutView *view() { return &page.view; }
};

// The view on page_view, 400 x 300 without scroll bars, with the slice
// budgets of the visible area and below it (settings words 19 and 20).
inline void WalkedPage_SetUpView(WalkedPage *run, PageView *page_view, int32_t visible, int32_t below)
{
    run->page.view.page_view = page_view;
    run->vp.flags = VP_ACTIVE | SCROLL_NONE;
    run->vp.view_width = 400;
    run->vp.view_height = 300;
    run->page.view.viewport = &run->vp;
    run->settings.words[LS_SLICE_VISIBLE] = visible;
    run->settings.words[LS_SLICE_BELOW] = below;
    Layout_Tree(&run->page.view)->settings = &run->settings;
}

// One parser step: the walker (set up on the first) builds what came, and
// the layers are marked for layout. false when the walker's step failed.
inline bool WalkedPage_Step(WalkedPage *run, PageDocument *pd)
{
    if (!run->started) {
        TestViewer_Init(&run->viewer, &run->page.style, &pd->tree);
        PlainWalker_Init(&run->walker, &run->page, &run->viewer, &pd->tree);
        run->started = true;
    }
    bool ok = PlainWalker_Step(&run->walker, (pd->flags & PD_FINISHED) != 0);
    BoxPage_MarkLayersForLayout(run->view());
    return ok;
}

// Reflows until layout reports finished (bounded); the calls made.
inline int WalkedPage_Finish(WalkedPage *run)
{
    int calls = 0;
    while (calls < 200000) {
        calls++;
        if (LayoutView_Reflow(run->view()) & REFLOW_FINISHED)
            break;
    }
    return calls;
}

inline void WalkedPage_Free(WalkedPage *run)
{
    if (run->started)
        TestViewer_Free(&run->viewer);
    BoxPage_Free(&run->page);
    run->pages.Stop();
}
