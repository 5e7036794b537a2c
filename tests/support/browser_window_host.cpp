// browser_window_host.cpp: the fake display and the window fixture.
#include "support/browser_window_host.h"

#include <algorithm>

#include "engine/core/tree_nodes.h"

// Stands in for the platform display under window and frame tests: its callbacks hand out numbered
// handles, answer from fields of a FakeDisplay and log what they were asked. Window-level
// callbacks reach that object through the data pointer, while drawing and scroll bar callbacks go
// through current_display. SetUp fills both tables before it starts the loader, frame class and
// window class, since windows opened later call into them. Windows made by open are tracked so
// that TearDown can close them before the classes' surroundings go.
static FakeDisplay *fake(WindowDisplay *display) { return (FakeDisplay *)display->data; }

static void *create_widget(WindowDisplay *d, int, void *)
{
    fake(d)->widgets_live++;
    // Widgets and views draw from one counter starting at 1, so no handle is null and none
    // repeats: a widget made first is 1, a view made next is 2.
    return (void *)(fake(d)->next++);
}
static void destroy_widget(WindowDisplay *d, void *) { fake(d)->widgets_live--; }
static void set_widget_data(WindowDisplay *, void *, void *) {}
static void link_views(WindowDisplay *, void *, void *) {}
static void attach(WindowDisplay *, void *, DocumentFrame *) {}
static void *create_child_view(WindowDisplay *d, void *, void *, void *, void **)
{
    // A refusal comes before the counting, so it leaves views_live and the next number unchanged.
    if (fake(d)->refuse_child_view)
        return nullptr;
    fake(d)->views_live++;
    return (void *)(fake(d)->next++);
}
// Fills both the child and the inline release slots, so views_live falls for either kind.
static void release_view(WindowDisplay *d, void *, void *) { fake(d)->views_live--; }

// The display record's slots carry no display of their own: the fixture's
// display is found here (one fixture runs at a time).
static FakeDisplay *current_display;

static void get_view_size(DisplayView view, int32_t *w, int32_t *h)
{
    FakeDisplay *d = current_display;
    auto it = d->view_sizes.find(view);
    *w = it != d->view_sizes.end() ? it->second.first : d->view_width;
    *h = it != d->view_sizes.end() ? it->second.second : d->view_height;
}
static void get_canvas_size(DisplayView, int32_t *w, int32_t *h)
{
    *w = current_display->canvas_width;
    *h = current_display->canvas_height;
}
static void get_bar_sizes(DisplayView, int32_t *w, int32_t *h)
{
    *w = current_display->bar_width;
    *h = current_display->bar_height;
}
static int get_offset(DisplayView view, DisplayView, int32_t, int32_t *x, int32_t *y)
{
    auto it = current_display->offsets.find(view);
    // Without an entry for the view the answer is 0 and *x and *y stay unwritten.
    if (it == current_display->offsets.end())
        return 0;
    *x = it->second.first;
    *y = it->second.second;
    return 1;
}
static DisplayGc begin_paint(DisplayView, const Rect *)
{
    current_display->begin_paints++;
    // The context is just a non-null token, the fake's own address. The call is counted even when
    // null is returned, so begin_paints can exceed end_paints.
    return current_display->paint_gives_context ? (DisplayGc)current_display : nullptr;
}
static void end_paint(DisplayView, DisplayGc) { current_display->end_paints++; }
static void fill_rect(DisplayView, DisplayGc, const Rect *r, uint32_t)
{
    current_display->fills.push_back({r->x, r->y, r->width, r->height});
}
static void scroll_rect(DisplayView view, DisplayGc, const Rect *r, int32_t dx, int32_t dy)
{
    current_display->copies.push_back({view, {r->x, r->y, r->width, r->height}, dx, dy});
}
static void clear_frameset(void *, DisplayView list, DisplayView view)
{
    current_display->cleared_framesets.push_back({list, view});
}

static int maximise(void *, DisplayView, DisplayView, DisplayView, DisplayView, DisplayView, int on)
{
    // Refused calls are not logged; maximised holds accepted ones only.
    if (current_display->refuse_maximise)
        return 0;
    current_display->maximised.push_back(on);
    return 1;
}
static void show_bars(DisplayView view, uint32_t which, int on)
{
    current_display->bar_shows.push_back({view, which, on, 0, 0});
}
static void set_bar(DisplayView view, uint32_t which, int32_t pos, int32_t page, int32_t range)
{
    current_display->bar_sets.push_back({view, which, pos, page, range});
}
static int invalidate(DisplayView, const Rect *r)
{
    current_display->invalidations.push_back({r->x, r->y, r->width, r->height});
    return 1;
}
static void flush(DisplayView) { current_display->flushes++; }
static void set_title(DisplayView, const char *title, int32_t length)
{
    current_display->titles.push_back(std::string(title, (size_t)length));
}
static void move_focus(void *, DisplayView, DisplayView new_widget, void *, DisplayView, DisplayView old_widget)
{
    current_display->focus_moves.push_back({new_widget, old_widget});
}

// Searches newest first, and a call matches if its mask shares any bit with which. The pointer is
// into bar_sets, so a later set_bar may invalidate it.
const FakeBarCall *FakeDisplay::last_set(void *view, uint32_t which) const
{
    for (auto it = bar_sets.rbegin(); it != bar_sets.rend(); ++it)
        if (it->view == view && (it->which & which))
            return &*it;
    return nullptr;
}

// The newest matching call decides. After a show with mask 3 and then a hide with mask 1, bar 1
// gives 0 and bar 2 still gives 1.
int FakeDisplay::bar_state(void *view, uint32_t which) const
{
    for (auto it = bar_shows.rbegin(); it != bar_shows.rend(); ++it)
        if (it->view == view && (it->which & which))
            return it->a ? 1 : 0;
    return -1;
}

void WindowTest::SetUp()
{
    CoreTest::SetUp();
    // Only the plain record is zeroed; the surrounding FakeDisplay holds vectors and maps that a
    // memset would corrupt.
    std::memset(&display.record, 0, sizeof display.record);
    display.record.data = &display;
    display.record.create_widget = create_widget;
    display.record.destroy_widget = destroy_widget;
    display.record.set_widget_data = set_widget_data;
    display.record.link_views = link_views;
    display.record.attach = attach;
    display.record.create_child_view = create_child_view;
    display.record.release_child_view = release_view;
    display.record.release_inline_view = release_view;
    DisplayRecord &r = display.display_record;
    std::memset(&r, 0, sizeof r);
// Gives each listed slot a do-nothing function first. The assignments below must follow it, or it
// would overwrite the fakes.
#define FAKE_NOTHING(slot) r.slot = DisplayNothing<decltype(r.slot)>::call;
    DISPLAY_HOST_SLOTS(FAKE_NOTHING)
    DISPLAY_TOOLKIT_SLOTS(FAKE_NOTHING)
#undef FAKE_NOTHING
    r.set_maximised_view = maximise;
    r.move_focus = move_focus;
    r.set_title = set_title;
    r.show_scroll_bars = show_bars;
    r.set_scroll_bar = set_bar;
    r.invalidate_rect = invalidate;
    r.flush_repaint = flush;
    r.get_view_size = get_view_size;
    r.get_canvas_size = get_canvas_size;
    r.get_scroll_bar_sizes = get_bar_sizes;
    r.get_relative_offset = get_offset;
    r.begin_paint = begin_paint;
    r.end_paint = end_paint;
    r.fill_rect = fill_rect;
    r.scroll_rect = scroll_rect;
    r.clear_frameset = clear_frameset;
    display.record.record = &r;
    current_display = &display;
    // Until the engine context starts the loader itself, the fixture does.
    if (!ctx.loader.list_head) {
        ASSERT_EQ(1, Loader_Init(&ctx.loader, &ctx.loader_params, &ctx, nullptr, &ctx.schemes));
        // Remembered so that TearDown ends the loader only when this fixture started it.
        own_loader = true;
    }
    FrameClass_Init(&frames, &ctx, pool);
    BrowserWindowClass_Init(&ctx.window_class, &frames, nullptr);
    ctx.window_class.displays[0] = &display.record;
}

void WindowTest::TearDown()
{
    // close takes the window out of the list, which is what ends this loop; the newest window goes
    // first, while the loader still runs.
    while (!windows.empty())
        close(windows.back());
    if (own_loader)
        Loader_Term(&ctx.loader);
    own_loader = false;
    CoreTest::TearDown();
}

// A failed creation returns null and is not tracked, so TearDown never closes a null window.
BrowserWindow *WindowTest::open(BrowserWindow *tmpl)
{
    BrowserWindow *w = BrowserWindow_Create(&ctx.window_class, &ctx, nullptr, nullptr, nullptr, tmpl, 0);
    if (w)
        windows.push_back(w);
    return w;
}

// The window must still be in the list, because erase needs a valid position; closing one twice
// breaks that.
void WindowTest::close(BrowserWindow *window)
{
    windows.erase(std::find(windows.begin(), windows.end(), window));
    BrowserWindow_Close(window);
}

DocumentFrame *WindowTest::child(DocumentFrame *parent, bool inline_frame)
{
    DocumentFrame *c = nullptr;
    // Frame_CreateChild reports success as 0, unlike Loader_Init above, which gives 1.
    return Frame_CreateChild(parent, inline_frame, &c) == 0 ? c : nullptr;
}

std::vector<EngineRequest> PendingRequests(EngineContext *ctx, int32_t kind)
{
    std::vector<EngineRequest> out;
    IdTree *tree = ctx->requests.tree;
    // Follows sibling ids until 0 and copies each record out, so the queue stays as it was. A
    // negative kind matches every request.
    for (int32_t id = Node_FirstChild(tree, ctx->requests.pending); id; id = Node_NextSibling(tree, id)) {
        EngineRequest r;
        Node_Read(tree, id, &r, sizeof r);
        if (kind < 0 || r.kind == kind)
            out.push_back(r);
    }
    return out;
}

std::vector<EngineRequest> WindowTest::pending() { return PendingRequests(&ctx, -1); }

std::vector<EngineRequest> WindowTest::pending(int32_t kind) { return PendingRequests(&ctx, kind); }
