// stand_in_window_display.cpp: a window display without a toolkit (see
// stand_in_window_display.h).
#include "support/stand_in_window_display.h"

#include "engine/core/display_record.h"

namespace {

// d->data counts the widgets made.
void *make_widget(WindowDisplay *d, int, void *)
{
    // Uses the pointer field itself as an integer counter. Incrementing first makes the first
    // widget 1, so a widget is not mistaken for null.
    return (void *)(++*(intptr_t *)&d->data);
}
void drop_widget(WindowDisplay *, void *) {}
void ignore_data(WindowDisplay *, void *, void *) {}
void ignore_link(WindowDisplay *, void *, void *) {}
void ignore_attach(WindowDisplay *, void *, DocumentFrame *) {}
void *make_view(WindowDisplay *d, void *, void *, void *, void **native_view)
{
    // The out parameter is optional; a caller that passes it gets null, as there is no native
    // view.
    if (native_view)
        *native_view = nullptr;
    // Views draw on the same counter as widgets, so the numbers do not clash: after widget 1, the
    // next view is 2.
    return make_widget(d, WIDGET_FRAME_VIEW, nullptr);
}
void drop_view(WindowDisplay *, void *, void *) {}
int convert_view(WindowDisplay *, void *, void *, void *, void *, int) { return 1; }
// The display record's frameset operation decides (none: refused).
int set_frameset(WindowDisplay *d, void *host_context, void *widget, void *view_context, HeapHandle grid,
                 DocumentFrame *const *, void *const *, void *const *view_contexts, int32_t)
{
    return d->record && d->record->set_frameset
               ? d->record->set_frameset(host_context, widget, view_context, grid, nullptr,
                                         (DisplayView *)view_contexts)
               : 0;
}
}  // namespace

// Resets the whole display, so numbering starts again. The record is only pointed to and must
// outlive the display; it may be null, in which case framesets are refused with 0.
void StandInWindowDisplay_Init(StandInWindowDisplay *s, DisplayRecord *record)
{
    *s = StandInWindowDisplay{};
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
}
