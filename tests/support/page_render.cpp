// page_render.cpp: a page through the engine into a raster display (see
// page_render.h).
#include "support/page_render.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/viewport.h"
#include "engine/image/image.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/page_document.h"
#include "engine/paint/paint_view.h"
#include "engine/widgets/display.h"
#include "engine/widgets/widget_system.h"
#include "engine/widgets/window_display.h"
#include "support/box_dump.h"
#include "support/http_fetch.h"
#include "support/raster_display.h"
#include "support/stand_in_window_display.h"

struct PageRenderState {
    PageRenderOptions options;
    RasterDisplay display;
    StandInWindowDisplay window_display{};
    // With options.widgets: the widget system over the raster display and
    // the window display on it; the font table put back at the end.
    WidgetSystem system{};
    WidgetSystem *system_slot = nullptr;
    bool widgets = false;
    WidgetWindowDisplay widget_display{};
    PageFontTableCalls font_table{};
    EngineContext ctx{};
    bool context = false;
    BrowserWindow *window = nullptr;
    size_t logged = 0;   // display log lines already taken
    size_t shown = 0;    // display log lines whose damage PageRender_Shown painted
    void (*view_options)(LayoutView *, InlineViewOptions *) = nullptr;   // line layout's, put back at the end

    PageRenderState(const PageRenderOptions &o) : options(o), display(o.width, o.height, o.depth == 16 ? 4 : 1)
    {
        display.recording.keep_log = o.keep_log;
    }
};

namespace {

PageRenderState *current = nullptr;   // one render at a time, as for the raster display

void small_screen_options(LayoutView *view, InlineViewOptions *o)
{
    if (current->view_options)
        current->view_options(view, o);
    o->view_mode |= VIEW_MODE_SMALL_SCREEN;
}


int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

LayoutView *layout_of(PageRenderState *s) { return &s->window->top_frame->viewport.layout; }

// The look the browser's form-control preferences give by default: a
// focused frame's border 0 wide, no scroll bars of the root view's own (the
// browser's canvas shows its own) and inline frames' bars 20 pixels thick,
// as on a screen of 480 pixels or more each way.
constexpr int32_t kBrowserFocusWidth = 0, kBrowserBarWidth = 0, kBrowserInnerBarWidth = 20;

// The widget system over the raster display, its page display the
// window display, as the browser's host starts it: 1, or 0.
int start_widgets(PageRenderState *s)
{
    s->font_table = PageFontTable;
    s->system_slot = &s->system;
    if (!WidgetSystem_Init(&s->system, &s->ctx, &s->system_slot)) {
        s->ctx.widget_system_slot = nullptr;
        return 0;
    }
    s->widgets = true;
    Display_Init(&s->system.displays[0], &s->system.plugin_displays[0], &s->display.record, nullptr);
    s->system.host_arrays[0] = &s->display.record;
    WidgetLook look = {};
    look.values[LOOK_FOCUS_WIDTH] = kBrowserFocusWidth;
    look.values[LOOK_BAR_WIDTH] = kBrowserBarWidth;
    look.values[LOOK_INNER_BAR_WIDTH] = kBrowserInnerBarWidth;
    look.set[LOOK_FOCUS_WIDTH] = look.set[LOOK_BAR_WIDTH] = look.set[LOOK_INNER_BAR_WIDTH] = 1;
    WidgetSystem_ApplyLook(&s->system, &look);
    // The browser hands the widget system its built-in skin and locks it.
    int32_t length = 0;
    const uint8_t *skin = Skin_BuiltIn(&length);
    if (skin && Skin_Load(&s->system_slot, skin, length))
        s->system.skin_locked = 1;
    if (!WidgetWindowDisplay_Init(&s->widget_display, &s->ctx, 0))
        return 0;
    WidgetWindowDisplay_Install(&s->ctx, &s->widget_display);
    return 1;
}

}  // namespace

PageRender::PageRender() = default;
PageRender::~PageRender() { PageRender_Close(this); }

std::string PageRender_Url(const std::string &input)
{
    if (input.find("://") != std::string::npos)
        return input;
    std::string path = input;
    if (path.empty() || path[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here))
            path = std::string(here) + "/" + path;
    }
    return "file://" + path;
}

bool PageRender_Load(PageRender *r, const std::string &url, const PageRenderOptions &options)
{
    r->state.reset(new PageRenderState(options));
    PageRenderState *s = r->state.get();
    current = s;
    if (!s->display.surface) {
        r->error = "no surface of that size";
        return false;
    }
    if (options.prepare_display)
        options.prepare_display(&s->display.record, options.prepare_context);
    if (EngineContext_Init(&s->ctx) != 1) {
        r->error = "the engine did not start";
        return false;
    }
    s->context = true;
    // Decoded images of sources 1 and 2 stay in 32 bits on a 32-bit surface;
    // on a 16-bit one the registry's own map applies.
    if (options.depth == 32 && s->ctx.page_modules.format_map) {
        s->ctx.page_modules.format_map->display[1] = 1;
        s->ctx.page_modules.format_map->display[2] = 2;
    }
    if (options.images_at_once)
        s->ctx.page_modules.images_at_once = options.images_at_once;
    s->view_options = InlineLayout_ViewOptions;
    if (options.small_screen)
        InlineLayout_ViewOptions = small_screen_options;
    if (!options.settings.empty()) {
        EngineSettings record{};
        for (const auto &[field, number] : options.settings) {
            if (field < 0 || field >= SETTINGS_FIELDS || Settings_IsText(field)) {
                r->error = "setting " + std::to_string(field) + " is not a number field";
                return false;
            }
            record.value[field].number = number;
            record.set[field] = 1;
        }
        Settings_Apply(&s->ctx, &record, 0);
    }
    WindowDisplay *window_display = &s->window_display.display;
    if (options.widgets) {
        if (!start_widgets(s)) {
            r->error = "the widget system did not start";
            return false;
        }
        window_display = &s->widget_display.display;
    } else {
        StandInWindowDisplay_Init(&s->window_display, &s->display.record);
    }
    if (options.prepare_window_display)
        options.prepare_window_display(window_display);
    s->ctx.window_class.displays[0] = window_display;
    // On the widget display the root view hands the raster display a host
    // context of its own, as a browser pane is.
    s->window = BrowserWindow_Create(&s->ctx.window_class, &s->ctx, options.widgets ? (void *)s : nullptr, nullptr,
                                     nullptr, nullptr, 0);
    if (!s->window) {
        r->error = "no window";
        return false;
    }

    s->window->image_defer_distance = options.image_defer_distance;
    if (options.prepare_window)
        options.prepare_window(s->window);
    bool ended = false, failed = false;
    if (options.start ? !options.start(s->window)
                      : Engine_LoadUrl(&s->ctx, s->window, url.data(), (int32_t)url.size(), nullptr) != 1) {
        r->error = "the load was refused";
        return false;
    }
    bool ran = EngineContext_RunUntil(
        &s->ctx,
        [&](EngineRequest *q) {
            if (q->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(q)->value == 2)
                ended = true;
            if (options.on_request && options.on_request(q))
                return;
            failed |= q->kind == 29 || q->kind == 32;   // load errors
            EngineContext_AnswerDefault(&s->ctx, q);
        },
        [&] {
            // A load started by the test's own start may not be counted by
            // the window: then only its own condition ends it.
            bool own_end = options.start && options.loaded;
            return (ended && !own_end) || (options.loaded && options.loaded(s->window->top_frame));
        },
        options.timeout_ms);
    if (!ran || !(ended || (options.loaded && options.loaded(s->window->top_frame)))) {
        r->error = "the load did not end";
        return false;
    }
    DocumentFrame *top = s->window->top_frame;
    PageDocument *pd = top->documents.current;
    if (failed || !top->document_load || !pd || !(pd->flags & PD_FINISHED)) {
        r->error = failed ? "the load failed" : "no page document was made";
        return false;
    }
    // Painting waits until every image shown has its size and its first
    // frame, or has failed.
    if (!EngineContext_RunUntil(
            &s->ctx,
            [&](EngineRequest *q) {
                if (!options.on_request || !options.on_request(q))
                    EngineContext_AnswerDefault(&s->ctx, q);
            },
            [&] { return PageView_ImagesComplete(&top->page_view) != 0; }, options.timeout_ms)) {
        r->error = "the images did not complete";
        return false;
    }
    // The frame's document viewer has built the boxes.
    if (!top->viewport.layout.root_box) {
        r->error = "the frame built no boxes";
        return false;
    }

    // The layout pass asks to be called again at once until the layout is done.
    LayoutView *lv = layout_of(s);
    int64_t until = now_ms() + options.timeout_ms;
    int32_t delay = 0;
    while (delay == 0 && now_ms() < until)
        delay = Engine_LayoutPass(&s->ctx);
    if (delay == 0 || (Layout_TopLayer(lv) && Layout_TopLayer(lv)->walk.restart)) {
        r->error = "the layout did not finish";
        return false;
    }
    return true;
}

void PageRender_DocumentSize(PageRender *r, int32_t *width, int32_t *height)
{
    PageRenderState *s = r->state.get();
    Viewport *vp = &s->window->top_frame->viewport;
    *width = vp->content_width > s->options.width ? vp->content_width : s->options.width;
    *height = vp->content_height > s->options.height ? vp->content_height : s->options.height;
}

std::vector<uint32_t> PageRender_Paint(PageRender *r, int32_t scroll_y, const Rect *damage)
{
    PageRender_Draw(r, scroll_y, damage);
    return r->state->display.Pixels();
}

void PageRender_Draw(PageRender *r, int32_t scroll_y, const Rect *damage)
{
    PageRenderState *s = r->state.get();
    RasterDisplay &d = s->display;
    PixelRect all = {0, 0, d.width, d.height};
    RasterSurface_SetClip(d.surface, &all);
    RasterSurface_FillRect(d.surface, &all, 0x123456, 0);
    DocumentFrame *frame = s->window->top_frame;
    frame->viewport.scroll_x = 0;
    frame->viewport.scroll_y = scroll_y;
    LayoutView *lv = layout_of(s);
    if (!damage) {
        Paint_View(lv);
    } else {
        DisplayRecord *w = s->window->display_record;
        DisplayGc gc = w->begin_paint(frame->view_context, damage);
        w->set_clip(frame->view_context, gc, damage);
        ViewRect v = {damage->x, damage->y, damage->width, damage->height};
        Paint_Damage(lv, gc, &v);
        w->end_paint(frame->view_context, gc);
    }
}

std::vector<uint32_t> PageRender_Shown(PageRender *r)
{
    PageRenderState *s = r->state.get();
    RasterDisplay &d = s->display;
    std::vector<Rect> damage;
    for (size_t i = s->shown; i < d.log.size(); i++) {
        Rect rect;
        if (std::sscanf(d.log[i].c_str(), "invalidate_rect %*s %d,%d,%d,%d", &rect.x, &rect.y, &rect.width,
                        &rect.height) == 4 &&
            rect.width > 0 && rect.height > 0)
            damage.push_back(rect);
    }
    DocumentFrame *frame = s->window->top_frame;
    DisplayRecord *w = s->window->display_record;
    for (const Rect &rect : damage) {
        DisplayGc gc = w->begin_paint(frame->view_context, &rect);
        w->set_clip(frame->view_context, gc, &rect);
        ViewRect v = {rect.x, rect.y, rect.width, rect.height};
        Paint_Damage(layout_of(s), gc, &v);
        w->end_paint(frame->view_context, gc);
    }
    s->shown = d.log.size();
    return d.Pixels();
}

DocumentFrame *PageRender_Frame(PageRender *r) { return r->state->window->top_frame; }

EngineContext *PageRender_Context(PageRender *r) { return &r->state->ctx; }

BrowserWindow *PageRender_Window(PageRender *r) { return r->state->window; }

DisplayRecord *PageRender_Display(PageRender *r) { return &r->state->display.record; }

std::string PageRender_BoxDump(PageRender *r) { return BoxGeometryDump(layout_of(r->state.get())); }

void PageRender_WriteBoxDump(PageRender *r, const std::function<void(const std::string &)> &write)
{
    BoxGeometryDump_Write(layout_of(r->state.get()), nullptr, nullptr, write);
}

std::vector<std::string> PageRender_TakeLog(PageRender *r)
{
    PageRenderState *s = r->state.get();
    std::vector<std::string> out(s->display.log.begin() + (ptrdiff_t)s->logged, s->display.log.end());
    s->logged = s->display.log.size();
    return out;
}

void PageRender_Close(PageRender *r)
{
    PageRenderState *s = r->state.get();
    if (!s)
        return;
    if (s->window)
        BrowserWindow_Close(s->window);
    if (s->context)
        EngineContext_Term(&s->ctx);
    if (s->widgets) {
        WidgetWindowDisplay_Install(&s->ctx, nullptr);
        WidgetSystem_FreeClasses(&s->system);
        PageFontTable = s->font_table;
    }
    InlineLayout_ViewOptions = s->view_options;
    r->state.reset();
    current = nullptr;
}
