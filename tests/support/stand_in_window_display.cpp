// stand_in_window_display.cpp: a window display without a toolkit (see
// stand_in_window_display.h).
#include "support/stand_in_window_display.h"

#include "engine/core/display_record.h"

namespace {

// d->data counts the widgets made.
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
// The display record's frameset operation decides (none: refused).
int set_frameset(WindowDisplay *d, void *host_context, void *widget, void *view_context, HeapHandle grid,
                 DocumentFrame *const *, void *const *, void *const *view_contexts, int32_t)
{
    return d->record && d->record->set_frameset
               ? d->record->set_frameset(host_context, widget, view_context, grid, nullptr,
                                         (DisplayView *)view_contexts)
               : 0;
}
void view_size(WindowDisplay *d, void *, int32_t *w, int32_t *h)
{
    const StandInWindowDisplay *s = (const StandInWindowDisplay *)d;
    *w = s->view_width;
    *h = s->view_height;
}
void canvas_size(WindowDisplay *, void *, int32_t *w, int32_t *h) { *w = *h = -1; }
void bar_sizes(WindowDisplay *, void *, int32_t *w, int32_t *h) { *w = *h = 0; }
void ignore_invalidate(WindowDisplay *, void *, const int32_t *) {}
void ignore_flush(WindowDisplay *, void *) {}

}  // namespace

void StandInWindowDisplay_Init(StandInWindowDisplay *s, DisplayRecord *record, int32_t view_width,
                               int32_t view_height)
{
    *s = StandInWindowDisplay{};
    s->view_width = view_width;
    s->view_height = view_height;
    WindowDisplay *d = &s->display;
    d->data = nullptr;
    d->record = record;
    d->create_widget = make_widget;
    d->destroy_widget = drop_widget;
    d->set_widget_data = ignore_data;
    d->link_views = ignore_link;
    d->attach = ignore_attach;
    d->create_child_view = make_view;
    d->release_child_view = drop_view;
    d->release_inline_view = drop_view;
    d->convert_view = convert_view;
    d->set_frameset = set_frameset;
    d->release_frameset = ignore_frameset;
    d->get_view_size = view_size;
    d->get_canvas_size = canvas_size;
    d->get_scroll_bar_sizes = bar_sizes;
    d->invalidate_rect = ignore_invalidate;
    d->flush_repaint = ignore_flush;
}
