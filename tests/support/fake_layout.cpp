// fake_layout.cpp: the recording layout of the test host.
#include "support/fake_layout.h"

#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/net/media_type.h"

FakeLayout *FakeLayout_Of(LayoutView *view) { return (FakeLayout *)view->data; }
FakeForms *FakeForms_Of(LayoutView *view) { return &FakeLayout_Of(view)->page(view).forms; }

static FakePage &page_of(LayoutView *v) { return FakeLayout_Of(v)->page(v); }
static FakeElement *el(void *element) { return (FakeElement *)element; }

FakeElement *FakePage::element(const std::string &id, ViewRect rect, bool focusable)
{
    elements.push_back(std::make_unique<FakeElement>());
    FakeElement *e = elements.back().get();
    e->id = id;
    e->rect = rect;
    if (focusable)
        focus_list.push_back(e);
    return e;
}

std::vector<FakeEvent> FakePage::of_type(int32_t type) const
{
    std::vector<FakeEvent> out;
    for (const FakeEvent &e : events)
        if (e.type == type)
            out.push_back(e);
    return out;
}

FakePage &FakeLayout::page(DocumentFrame *frame)
{
    auto &p = pages_[frame];
    if (!p)
        p = std::make_unique<FakePage>();
    return *p;
}

static int op_init(LayoutView *v)
{
    FakePage &p = page_of(v);
    p.inits++;
    return p.init_result;
}
static void op_term(LayoutView *v)
{
    page_of(v).terms++;
    v->root_box = nullptr;
}
static uint32_t op_reflow(LayoutView *v)
{
    FakePage &p = page_of(v);
    p.reflows++;
    if (p.lay_out_on_reflow && (p.reflow_result & REFLOW_FINISHED)) {
        v->root_box = &p;
        v->root_box_kind = BOX_KIND_DOCUMENT;
        v->flags |= LAYOUT_DONE;
    }
    v->viewport->content_width = p.content_width;
    v->viewport->content_height = p.content_height;
    return p.reflow_result;
}
static int op_recheck(LayoutView *v, int) { return page_of(v).recheck_result; }
static void op_relayout(LayoutView *v)
{
    page_of(v).relayouts++;
    v->flags |= LAYOUT_DONE;
}
static void op_extent(LayoutView *v)
{
    FakePage &p = page_of(v);
    p.extents++;
    v->viewport->content_width = p.content_width;
    v->viewport->content_height = p.content_height;
}
static void op_input(LayoutView *v, const InputEvent *e) { page_of(v).inputs.push_back(*e); }
static void op_paint(LayoutView *v, void *, const ViewRect *rect) { page_of(v).paints.push_back(*rect); }
static void op_paint_view(LayoutView *v) { page_of(v).paint_views++; }
static void op_visible(LayoutView *v, const ViewRect *rect, int32_t)
{
    FakePage &p = page_of(v);
    p.visible_changes++;
    p.last_visible = *rect;
}
static void op_release_images(LayoutView *v, void *, const ViewRect *) { page_of(v).image_releases++; }
static void op_geometry(LayoutView *v) { page_of(v).geometry_updates++; }
static void op_reset_controls(LayoutView *v) { page_of(v).control_resets++; }

static int32_t op_focus_index(LayoutView *v, void *element)
{
    auto &list = page_of(v).focus_list;
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == element)
            return (int32_t)i;
    return -1;
}
static int32_t op_focus_count(LayoutView *v) { return (int32_t)page_of(v).focus_list.size(); }
static void *op_focus_item(LayoutView *v, int32_t i)
{
    auto &list = page_of(v).focus_list;
    return i >= 0 && i < (int32_t)list.size() ? list[i] : nullptr;
}
static int32_t op_item_kind(LayoutView *, void *element) { return el(element)->kind; }
static int op_tab_index(LayoutView *, void *element, int32_t *index)
{
    *index = el(element)->tab_index;
    return *index >= 0;
}
static int op_element_rect(LayoutView *, void *element, ViewRect *rect)
{
    *rect = el(element)->rect;
    return rect->width > 0 && rect->height > 0;
}
static int op_activatable(LayoutView *, void *element) { return el(element)->activatable; }
static int op_visible_element(LayoutView *, void *element) { return el(element)->visible; }
static void op_initial_focus(LayoutView *v) { page_of(v).initial_focus_choices++; }
static int op_restore_focus(LayoutView *v) { return page_of(v).restore_focus_keeps; }
static int op_images_complete(LayoutView *v) { return page_of(v).images_complete; }
static void *op_find_fragment(LayoutView *v, const char *name, int32_t length)
{
    for (auto &e : page_of(v).elements)
        if (e->id == std::string(name, (size_t)length))
            return e.get();
    return nullptr;
}
static int op_element_y(LayoutView *, void *element, int32_t *y)
{
    *y = el(element)->rect.y;
    return el(element)->has_box;
}
// A test element is its own focus element.
static void *op_fragment_focus(LayoutView *, void *element) { return element; }
static void op_post_event(LayoutView *v, int32_t type, void *target, const FocusEventInfo *info)
{
    FakeEvent e{type, target, {}};
    if (info)
        e.info = *info;
    page_of(v).events.push_back(e);
}
static void op_control_click(LayoutView *v, FormControl *control, int)
{
    page_of(v).control_clicks.push_back(control);
}
static void op_hover(LayoutView *v, void *element) { page_of(v).hovers.push_back(element != nullptr); }
static int32_t op_builder(LayoutView *v) { return page_of(v).builder; }
static uint32_t op_document_flags(LayoutView *v) { return page_of(v).document_flags; }
// As the real layout's load end: the pending scroll (a saved position or
// the fragment), unless the window takes no view updates.
static int op_finish_load(LayoutView *v)
{
    page_of(v).finish_loads++;
    DocumentFrame *frame = v->frame;
    if (!frame || !v->viewport || (frame->window && (frame->window->state_flags & WINDOW_NO_VIEW_UPDATES)))
        return 1;
    return Viewport_ApplyPendingScroll(v->viewport, 1);
}
static FormControl *op_control_of(LayoutView *, void *element)
{
    FakeControl *c = el(element)->control;
    return c ? &c->control : nullptr;
}

FakeLayout::FakeLayout()
{
    std::memset(&ops_, 0, sizeof ops_);
    ops_.init = op_init;
    ops_.term = op_term;
    ops_.reflow = op_reflow;
    ops_.recheck_replaced = op_recheck;
    ops_.relayout = op_relayout;
    ops_.compute_extent = op_extent;
    ops_.handle_input = op_input;
    ops_.paint = op_paint;
    ops_.paint_view = op_paint_view;
    ops_.visible_changed = op_visible;
    ops_.release_images = op_release_images;
    ops_.update_geometry = op_geometry;
    ops_.reset_controls = op_reset_controls;
    ops_.focus_index = op_focus_index;
    ops_.tab_index = op_tab_index;
    ops_.focus_count = op_focus_count;
    ops_.focus_item = op_focus_item;
    ops_.item_kind = op_item_kind;
    ops_.element_rect = op_element_rect;
    ops_.frame_element_rect = op_element_rect;   // a fake element stands for a frame element too
    ops_.is_activatable = op_activatable;
    ops_.is_visible = op_visible_element;
    ops_.choose_initial_focus = op_initial_focus;
    ops_.restore_focus = op_restore_focus;
    ops_.images_complete = op_images_complete;
    ops_.find_fragment = op_find_fragment;
    ops_.element_y = op_element_y;
    ops_.fragment_focus = op_fragment_focus;
    ops_.post_event = op_post_event;
    ops_.post_control_click = op_control_click;
    ops_.hover = op_hover;
    ops_.document_builder = op_builder;
    ops_.document_flags = op_document_flags;
    ops_.control_of = op_control_of;
    ops_.finish_load = op_finish_load;
    FakeForms::fill(&ops_);
}

void FakeLayout::install(FrameClass *frame_class)
{
    frame_class->layout_ops = &ops_;
    frame_class->layout_data = this;
}

void LayoutWindowTest::SetUp()
{
    WindowTest::SetUp();
    layout.install(&frames);
    display.view_width = 200;
    display.view_height = 100;
    window = open();
    ASSERT_NE(nullptr, window);
    top = window->top_frame;
    window->settings[WS_ZOOM] = 256;
    load.set(0, 0, true);
    load.handle.content_type_override = MEDIA_TEXT_HTML;
}

void LayoutWindowTest::show_page(DocumentFrame *f, int32_t height)
{
    f->document_load = &load.handle;
    f->page_view.document = &document;
    layout.page(f).content_width = 200;
    layout.page(f).content_height = height;
    ASSERT_EQ(1, Viewport_Prepare(&f->viewport));
    f->state_flags |= FRAME_VIEW_PREPARED;
    (void)Viewport_Step(&f->viewport);
}

void LayoutWindowTest::TearDown()
{
    for (BrowserWindow *w : windows)
        Frame_ForEach(w->top_frame, 0, [this](DocumentFrame *f, int) {
            if (f->document_load == &load.handle)
                f->document_load = nullptr;
            if (f->page_view.document == &document)
                f->page_view.document = nullptr;
        });
    (void)LoadHandle_SetFragment(&load.handle, nullptr, 0, 0);
    layout.clear();
    WindowTest::TearDown();
}
