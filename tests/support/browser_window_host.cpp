// browser_window_host.cpp: the fake display and the window fixture.
#include "support/browser_window_host.h"

#include <algorithm>

#include "engine/core/tree_nodes.h"

static FakeDisplay *fake(DisplayRecord *display) { return (FakeDisplay *)display->data; }

static void *create_widget(DisplayRecord *d, int, void *)
{
    fake(d)->widgets_live++;
    return (void *)(fake(d)->next++);
}
static void destroy_widget(DisplayRecord *d, void *) { fake(d)->widgets_live--; }
static void set_widget_data(DisplayRecord *, void *, void *) {}
static void link_views(DisplayRecord *, void *, void *) {}
static void attach(DisplayRecord *, void *, DocumentFrame *) {}
static void *create_child_view(DisplayRecord *d, void *, void *, void *, void **)
{
    if (fake(d)->refuse_child_view)
        return nullptr;
    fake(d)->views_live++;
    return (void *)(fake(d)->next++);
}
static void release_view(DisplayRecord *d, void *, void *) { fake(d)->views_live--; }
static void set_title(DisplayRecord *d, void *, HandleString text, uint32_t)
{
    fake(d)->titles.push_back((const char *)Heap_Lock(text));
    Heap_Unlock(text);
}

void WindowTest::SetUp()
{
    CoreTest::SetUp();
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
    display.record.set_title = set_title;
    // Until the engine context starts the loader itself, the fixture does.
    if (!ctx.loader.list_head) {
        ASSERT_EQ(1, Loader_Init(&ctx.loader, &ctx.loader_params, &ctx, nullptr, &ctx.schemes));
        own_loader = true;
    }
    FrameClass_Init(&frames, &ctx, pool);
    BrowserWindowClass_Init(&ctx.window_class, &frames, nullptr);
    ctx.window_class.displays[0] = &display.record;
}

void WindowTest::TearDown()
{
    while (!windows.empty())
        close(windows.back());
    if (own_loader)
        Loader_Term(&ctx.loader);
    own_loader = false;
    CoreTest::TearDown();
}

BrowserWindow *WindowTest::open(BrowserWindow *tmpl)
{
    BrowserWindow *w = BrowserWindow_Create(&ctx.window_class, &ctx, nullptr, nullptr, nullptr, tmpl, 0);
    if (w)
        windows.push_back(w);
    return w;
}

void WindowTest::close(BrowserWindow *window)
{
    windows.erase(std::find(windows.begin(), windows.end(), window));
    BrowserWindow_Close(window);
}

DocumentFrame *WindowTest::child(DocumentFrame *parent, bool inline_frame)
{
    DocumentFrame *c = nullptr;
    return Frame_CreateChild(parent, inline_frame, &c) == 0 ? c : nullptr;
}

std::vector<EngineRequest> WindowTest::pending()
{
    std::vector<EngineRequest> out;
    IdTree *tree = ctx.requests.tree;
    for (int32_t id = Node_FirstChild(tree, ctx.requests.pending); id; id = Node_NextSibling(tree, id)) {
        EngineRequest r;
        Node_Read(tree, id, &r, sizeof r);
        out.push_back(r);
    }
    return out;
}

std::vector<EngineRequest> WindowTest::pending(int32_t kind)
{
    std::vector<EngineRequest> out;
    for (const EngineRequest &r : pending())
        if (r.kind == kind)
            out.push_back(r);
    return out;
}
