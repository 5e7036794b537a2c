// plugin_views.cpp: plug-in views over a test page display (see plugin_views.h).
#include "support/plugin_views.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/base/text_scan.h"
#include "engine/core/document_frame.h"
#include "engine/viewer/plugin_instances.h"
#include "engine/viewer/plugin_views.h"

namespace {

// Lets plug-in views draw on a test page's display by filling a PluginDisplayRecord with the
// functions below. PluginViews_Init must run first: it sets `current`, the shared pointer through
// which these functions reach the page display, the counters and the temporary folder. The opaque
// view handle passed to a slot is a View pointer, and drawing goes from the view's coordinates to
// the frame's through moved and clipped. A later Init redirects existing views too, because they
// keep no page pointer of their own.
PluginViews *current = nullptr;

// The place's width and height are never negative: create_view and resize_view turn negative
// values into 0, and move_view changes only x and y.
struct View {
    DocumentFrame *frame;
    int32_t instance;
    Rect place;
    bool shown;
};

View *view_of(DisplayView v) { return (View *)v; }

// The page display's slots take the frame's own view, so a View pointer must not be handed to them
// directly.
DisplayView page_view(const View *v) { return v && v->frame ? (DisplayView)v->frame->view_context : nullptr; }

// A rectangle of the view's own coordinates in the frame's.
Rect moved(const View *v, const Rect *r)
{
    // The sum is formed in 64 bits so that it cannot overflow before it is narrowed. With the view
    // at (100, 50), a rectangle at (5, 10) lands at (105, 60) and keeps its size.
    return {(int32_t)((int64_t)r->x + v->place.x), (int32_t)((int64_t)r->y + v->place.y), r->width, r->height};
}

// Runs draw with the page display's clip narrowed to the view.
template <typename Draw>
void clipped(View *v, DisplayGc gc, Draw draw)
{
    DisplayRecord *page = current ? current->page : nullptr;
    if (!v || !page || !gc)
        return;
    DisplayView pv = page_view(v);
    Rect saved = {}, part = {};
    page->get_clip(pv, gc, &saved);
    // With a page clip covering x 0 to 200 and a view at x 150 that is 100 wide, the part left is
    // 50 wide. When nothing is left, draw is not called and the clip has not been touched, so
    // there is nothing to restore.
    if (!Rect_Intersect(&saved, &v->place, &part) || part.width <= 0 || part.height <= 0)
        return;
    page->set_clip(pv, gc, &part);
    draw(page, pv);
    // The context is shared with the page's painting, which would stay confined to this view
    // without the restore.
    page->set_clip(pv, gc, &saved);
}

DisplayView create_view(DisplayView, int32_t width, int32_t height, DocumentFrame *frame, int32_t instance,
                        void *window)
{
    if (!frame || !instance)
        return nullptr;
    // A new view sits at the frame's origin and counts as hidden until move_view and show_view say
    // otherwise.
    auto *v = new View{frame, instance, {0, 0, width < 0 ? 0 : width, height < 0 ? 0 : height}, false};
    current->views++;
    if (window)
        *(DisplayView *)window = v;
    return v;
}

void move_view(DisplayView, DisplayView view, int32_t x, int32_t y)
{
    if (View *v = view_of(view)) {
        v->place.x = x;
        v->place.y = y;
    }
}

void show_view(DisplayView, DisplayGc gc, DisplayView view, int on)
{
    View *v = view_of(view);
    if (!v)
        return;
    // Recorded before the context is checked, so showing a view without a context still marks it
    // shown, but sends no paint event.
    v->shown = on != 0;
    if (!on || !gc)
        return;
    Rect area = {0, 0, v->place.width, v->place.height};
    clipped(v, gc, [&](DisplayRecord *, DisplayView) {
        // Counted inside the callback, so a view wholly outside the clip adds no paint.
        current->paints++;
        (void)Plugin_PaintEvent(v->frame, v->instance, &area, gc);
    });
}

void resize_view(DisplayView, DisplayView view, int32_t width, int32_t height)
{
    if (View *v = view_of(view)) {
        v->place.width = width < 0 ? 0 : width;
        v->place.height = height < 0 ? 0 : height;
    }
}

void destroy_view(DisplayView view)
{
    if (View *v = view_of(view)) {
        current->views--;
        delete v;
    }
}

void fill_rect(DisplayView view, DisplayGc gc, const Rect *rect, uint32_t colour)
{
    View *v = view_of(view);
    clipped(v, gc, [&](DisplayRecord *page, DisplayView pv) {
        Rect r = moved(v, rect);
        page->fill_rect(pv, gc, &r, colour);
    });
}

void draw_image(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination, int32_t sx, int32_t sy)
{
    View *v = view_of(view);
    clipped(v, gc, [&](DisplayRecord *page, DisplayView pv) {
        Rect r = moved(v, destination);
        page->draw_image(pv, gc, frame, &r, sx, sy);
    });
}

int invalidate_rect(DisplayView view, const Rect *rect)
{
    View *v = view_of(view);
    DisplayRecord *page = current ? current->page : nullptr;
    if (!v || !page || !page->invalidate_rect || !rect)
        return 0;
    Rect r = moved(v, rect);
    return page->invalidate_rect(page_view(v), &r);
}

void flush_repaint(DisplayView view)
{
    View *v = view_of(view);
    DisplayRecord *page = current ? current->page : nullptr;
    if (v && page && page->flush_repaint)
        page->flush_repaint(page_view(v));
}

char *new_temp_name()
{
    if (!current)
        return nullptr;
    std::string templ = current->temp_folder + "/streamXXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    // mkstemp rewrites the X's in place and needs a terminated, writable buffer. The terminator
    // also counts in name.size(), so the copy below includes it.
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    // Only the name is wanted; the empty file stays on disk and keeps the name taken.
    close(fd);
    auto *copy = (char *)Heap_Alloc((int64_t)name.size());
    if (copy)
        std::memcpy(copy, name.data(), name.size());
    return copy;
}

// Pairs with the Heap_Alloc in new_temp_name; it releases the string and leaves the file.
void free_temp_name(char *name) { Heap_Free(name); }

}  // namespace

bool PluginViews_Init(PluginViews *views, DisplayRecord *page, const std::string &temp_folder)
{
    current = views;
    views->page = page;
    views->views = views->paints = 0;
    views->temp_folder = temp_folder;
    // The result is ignored because the folder may already exist; the check below decides either
    // way.
    mkdir(temp_folder.c_str(), 0700);
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test. Any
    // group or other permission bit fails too: 0750 & 077 leaves 050, while 0700 leaves 0.
    if (lstat(temp_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        return false;
    PluginDisplayRecord &r = views->record;
    r = PluginDisplayRecord{};
    r.display = page;
    r.create_plugin_view = create_view;
    r.move_plugin_view = move_view;
    r.show_plugin_view = show_view;
    r.resize_plugin_view = resize_view;
    r.destroy_plugin_view = destroy_view;
    r.fill_rect = fill_rect;
    r.draw_image = draw_image;
    r.invalidate_rect = invalidate_rect;
    r.flush_repaint = flush_repaint;
    r.new_temp_file_name = new_temp_name;
    r.free_temp_file_name = free_temp_name;
    return true;
}

bool PluginViews_Place(const void *view, Rect *rect, bool *shown)
{
    const auto *v = (const View *)view;
    if (!v)
        return false;
    *rect = v->place;
    *shown = v->shown;
    return true;
}

bool PluginViews_StreamsEnded(const PluginRegistry *registry)
{
    // A null registry, or an instance without streams, counts as ended.
    for (PluginInstance *i = registry ? registry->instances : nullptr; i; i = i->next)
        for (PluginStream *s = i->streams; s; s = s->next)
            if (s->state != STREAM_DESTROYED && s->state != STREAM_CLOSED)
                return false;
    return true;
}
