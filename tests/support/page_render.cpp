// page_render.cpp: a page through the engine into a raster display (see
// page_render.h).
#include "support/page_render.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <deque>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/page_fonts.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/page_document.h"
#include "engine/paint/image.h"
#include "engine/paint/paint_view.h"
#include "support/box_dump.h"
#include "support/box_page.h"
#include "support/http_fetch.h"
#include "support/plain_walker.h"
#include "support/raster_display.h"

// The style side's fonts as the frame's page view makes them: every font
// the style steps ask for is the view's font record of that pixel size, so
// that line layout measures and painting draws in the size the page set.
struct ViewFonts {
    PageView *view = nullptr;
    std::deque<StyleFont> cache;   // stable addresses
    std::vector<Atom> families;
};

struct PageRenderState {
    PageRenderOptions options;
    ViewFonts fonts;
    RasterDisplay display;
    WindowDisplay window_display{};
    EngineContext ctx{};
    bool context = false;
    BrowserWindow *window = nullptr;
    // The stand-in box building (BuildBoxes).
    BoxPage page;
    bool page_ready = false;
    TestViewer viewer;
    bool viewer_ready = false;
    PlainWalker walker;
    size_t logged = 0;   // display log lines already taken
    void (*view_options)(LayoutView *, InlineViewOptions *) = nullptr;   // line layout's, put back at the end

    PageRenderState(const PageRenderOptions &o) : options(o), display(o.width, o.height, o.depth == 16 ? 4 : 1) {}
};

namespace {

PageRenderState *current = nullptr;   // one render at a time, as for the raster display

// ---- The window display: widgets are numbers, the view has the render's size.

void *make_widget(WindowDisplay *d, int, void *)
{
    return (void *)(++*(intptr_t *)&d->data);
}
void drop_widget(WindowDisplay *, void *) {}
void ignore_data(WindowDisplay *, void *, void *) {}
void ignore_link(WindowDisplay *, void *, void *) {}
void ignore_attach(WindowDisplay *, void *, DocumentFrame *) {}
void *make_view(WindowDisplay *d, void *, void *, void *, void **native_view)
{
    if (native_view)
        *native_view = nullptr;
    return make_widget(d, WIDGET_FRAME_VIEW, nullptr);
}
void drop_view(WindowDisplay *, void *, void *) {}
int convert_view(WindowDisplay *, void *, void *, void *, void *, int) { return 1; }
void ignore_frameset(WindowDisplay *, void *, void *, void *) {}
void ignore_title(WindowDisplay *, void *, HandleString, uint32_t) {}
void view_size(WindowDisplay *, void *, int32_t *w, int32_t *h)
{
    *w = current->options.width;
    *h = current->options.height;
}
void canvas_size(WindowDisplay *, void *, int32_t *w, int32_t *h) { *w = *h = -1; }
void bar_sizes(WindowDisplay *, void *, int32_t *w, int32_t *h) { *w = *h = 0; }
void ignore_bars(WindowDisplay *, void *, uint32_t, int) {}
void ignore_bar(WindowDisplay *, void *, uint32_t, int32_t, int32_t, int32_t) {}
void ignore_invalidate(WindowDisplay *, void *, const int32_t *) {}
void ignore_flush(WindowDisplay *, void *) {}

void fill_window_display(PageRenderState *s)
{
    WindowDisplay *d = &s->window_display;
    d->data = nullptr;   // the last widget number
    d->record = &s->display.record;
    d->create_widget = make_widget;
    d->destroy_widget = drop_widget;
    d->set_widget_data = ignore_data;
    d->link_views = ignore_link;
    d->attach = ignore_attach;
    d->create_child_view = make_view;
    d->release_child_view = drop_view;
    d->release_inline_view = drop_view;
    d->convert_view = convert_view;
    d->release_frameset = ignore_frameset;
    d->set_title = ignore_title;
    d->get_view_size = view_size;
    d->get_canvas_size = canvas_size;
    d->get_scroll_bar_sizes = bar_sizes;
    d->show_scroll_bars = ignore_bars;
    d->set_scroll_bar = ignore_bar;
    // Painting is pulled by PageRender_Paint; damage needs no answer.
    d->invalidate_rect = ignore_invalidate;
    d->flush_repaint = ignore_flush;
}

void small_screen_options(LayoutView *view, InlineViewOptions *o)
{
    if (current->view_options)
        current->view_options(view, o);
    o->view_mode |= VIEW_MODE_SMALL_SCREEN;
}


const int32_t *step_sizes(ViewFonts *f)
{
    DocumentFrame *frame = f->view->frame;
    DisplayRecord *d = frame && frame->window ? frame->window->display_record : nullptr;
    static const int32_t kNone[FONT_SIZE_STEPS] = {8, 10, 12, 14, 16, 18, 22, 26};
    return d && d->font_list ? ((const FontList *)d->font_list)->step_sizes : kNone;
}

int32_t step_to_size(void *context, int32_t step) { return Font_StepToSize(step_sizes((ViewFonts *)context), nullptr, step); }
int32_t size_to_step(void *context, int32_t size) { return Font_SizeToStep(step_sizes((ViewFonts *)context), nullptr, size); }

StyleFont *view_font(void *context, Atom family, const FontSpec *spec, int32_t thousandths, Atom default_family)
{
    auto *f = (ViewFonts *)context;
    if (!family)
        family = default_family;
    int32_t pixels = thousandths ? (thousandths + 500) / 1000 : spec->size < 0 ? step_to_size(f, spec->size)
                                                                                 : spec->size;
    if (pixels < 1)
        pixels = 1;
    for (size_t i = 0; i < f->cache.size(); i++) {
        const StyleFont &c = f->cache[i];
        if (f->families[i] == family && c.size == pixels && c.spec.style == spec->style &&
            c.spec.variant == spec->variant && c.spec.weight == spec->weight)
            return &f->cache[i];
    }
    FontDescription d = {pixels, 0, (uint8_t)(spec->weight + 1), 0, 0, 0};
    FontRecord *record = PageView_GetFont(f->view, family, &d, 0, CHARSET_UTF8);
    if (!record)
        return nullptr;
    StyleFont font = {};
    font.spec = *spec;
    font.size = font.pixel_size = pixels;
    font.host_font = record->font;
    font.ascent = record->metrics[FONT_ASCENT];
    font.descent = record->metrics[FONT_DESCENT];
    font.line_height = record->metrics[FONT_LINE_HEIGHT];
    font.x_height = pixels / 2;
    f->cache.push_back(font);
    f->families.push_back(family);
    return &f->cache.back();
}

// Gathers the text of the document's style elements.
void style_texts(DocumentTree *tree, void *node, std::string *out)
{
    for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
        if (!Node_IsElement(c))
            continue;
        const HtmlElementRow *row = Node_ElementEntry(c, nullptr);
        if (row && Html_RowId(&row->key) == HTML_EL_STYLE) {
            for (void *t = Node_FirstChild(tree, c); t; t = Node_Next(tree, t))
                if (Node_Type(t) == NODE_TEXT) {
                    const char *base = Document_LockText(tree);
                    out->append(base + ((TextNode *)t)->offset, ((TextNode *)t)->length);
                    Document_UnlockText(tree);
                }
            out->push_back('\n');
        } else {
            style_texts(tree, c, out);
        }
    }
}

// The frame's boxes where the frame built none: the plain page walker
// builds them into the frame's layout view from the page document the
// engine's HTML builder made, over a box page's style.
bool BuildBoxes(PageRenderState *s, DocumentFrame *frame, PageDocument *pd, std::string *error)
{
    LayoutView *lv = &frame->viewport.layout;
    if (!Layout_Tree(lv)) {
        *error = "the frame has no layout view";
        return false;
    }
    if (!BoxPage_Init(&s->page)) {
        *error = "the box page did not start";
        return false;
    }
    s->page_ready = true;
    Layout_Tree(lv)->style.style.store = &s->page.style.store;
    s->fonts.view = &frame->page_view;
    Layout_Tree(lv)->style.style.fonts = StyleFontModule{&s->fonts, view_font, step_to_size, size_to_step};
    // The walker builds the root and the body before it reaches the head's
    // style elements; their sheets are read first so that the root's and
    // the body's rules apply (the walker reads them again, to the same
    // cascade, when it closes them).
    std::string sheets;
    style_texts(&pd->tree, pd->tree.heap.root, &sheets);
    if (!sheets.empty())
        PageView_ParseStyleSheet(&s->page.style, nullptr, "", sheets, CHARSET_UTF8, 0);
    TestViewer_Init(&s->viewer, &s->page.style, &pd->tree);
    s->viewer_ready = true;
    PlainWalker_Init(&s->walker, &s->page, &s->viewer, &pd->tree);
    s->walker.view = lv;
    Layout_Tree(lv)->document = &pd->tree;   // line layout and painting read the text from it
    if (!PlainWalker_Step(&s->walker, true) || !lv->root_box) {
        *error = "the page's boxes could not be built (" + std::to_string(s->walker.failures) +
                 " builders failed)";
        return false;
    }
    BoxPage_MarkLayersForLayout(lv);
    return true;
}

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

LayoutView *layout_of(PageRenderState *s) { return &s->window->top_frame->viewport.layout; }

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
    fill_window_display(s);
    s->ctx.window_class.displays[0] = &s->window_display;
    s->window = BrowserWindow_Create(&s->ctx.window_class, &s->ctx, nullptr, nullptr, nullptr, nullptr, 0);
    if (!s->window) {
        r->error = "no window";
        return false;
    }

    s->window->image_defer_distance = options.image_defer_distance;
    bool ended = false, failed = false;
    if (Engine_LoadUrl(&s->ctx, s->window, url.data(), (int32_t)url.size(), nullptr) != 1) {
        r->error = "the load was refused";
        return false;
    }
    bool ran = EngineContext_RunUntil(
        &s->ctx,
        [&](EngineRequest *q) {
            if (q->kind == REQUEST_WINDOW_STATE && q->arg[WINDOW_STATE_ARG_STATE] == 2)
                ended = true;
            failed |= q->kind == 29 || q->kind == 32;   // load errors
            EngineContext_AnswerDefault(&s->ctx, q);
        },
        [&] { return ended; }, options.timeout_ms);
    if (!ran || !ended) {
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
            &s->ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(&s->ctx, q); },
            [&] { return PageView_ImagesComplete(&top->page_view) != 0; }, options.timeout_ms)) {
        r->error = "the images did not complete";
        return false;
    }
    // A frame that runs the document viewer has built its own boxes.
    if (!top->viewport.layout.root_box && !BuildBoxes(s, top, pd, &r->error))
        return false;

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
        DisplayGc gc = d.record.begin_paint(frame->view_context, damage);
        d.record.set_clip(frame->view_context, gc, damage);
        ViewRect v = {damage->x, damage->y, damage->width, damage->height};
        Paint_Damage(lv, gc, &v);
        d.record.end_paint(frame->view_context, gc);
    }
}

DocumentFrame *PageRender_Frame(PageRender *r) { return r->state->window->top_frame; }

DisplayRecord *PageRender_Display(PageRender *r) { return &r->state->display.record; }

std::string PageRender_BoxDump(PageRender *r) { return BoxGeometryDump(layout_of(r->state.get())); }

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
    if (s->window) {
        // The frame's box tree goes before the style it refers to.
        LayoutView *lv = layout_of(s);
        if (Layout_Tree(lv)) {
            Layout_ReleaseTimedLists(lv);
            LayoutView_Release(lv);
        }
        BrowserWindow_Close(s->window);
    }
    if (s->viewer_ready)
        TestViewer_Free(&s->viewer);
    if (s->page_ready)
        BoxPage_Free(&s->page);
    if (s->context)
        EngineContext_Term(&s->ctx);
    InlineLayout_ViewOptions = s->view_options;
    r->state.reset();
    current = nullptr;
}
