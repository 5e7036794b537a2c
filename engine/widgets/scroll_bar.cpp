// scroll_bar.cpp: the scroll bar's values, orientation and callback.
#include "scroll_bar.h"

static ScrollBarData *data_of(Widget *w) { return (ScrollBarData *)(w + 1); }

static int scroll_set(WidgetHandle widget, WidgetProperty *property)
{
    if (property->words[0] != PROPERTY_SCROLL)
        return 0;
    ScrollBarData *bar = data_of((Widget *)Heap_Lock(widget));
    bar->position = property->words[1];
    bar->page = property->words[2];
    bar->range = property->words[3];
    Heap_Unlock(widget);
    return 1;
}

static int scroll_get(WidgetHandle widget, WidgetProperty *property)
{
    if (property->words[0] != PROPERTY_SCROLL)
        return 0;
    ScrollBarData *bar = data_of((Widget *)Heap_Lock(widget));
    property->words[1] = bar->position;
    property->words[2] = bar->page;
    property->words[3] = bar->range;
    Heap_Unlock(widget);
    return 1;
}

static int scroll_configure(WidgetHandle widget, const ControlDescription *description)
{
    data_of((Widget *)Heap_Lock(widget))->vertical = description->words[DESCRIPTION_ORIENTATION] == 1;
    Heap_Unlock(widget);
    return 1;
}

void ScrollBar_SetMethods(WidgetClass *widget_class)
{
    widget_class->methods.set = scroll_set;
    widget_class->methods.get = scroll_get;
    widget_class->methods.configure = scroll_configure;
}

void ScrollBar_Setup(WidgetHandle bar, int32_t thickness, int32_t min_thumb, int32_t line_step,
                     ScrollChangeFn on_change, void *context)
{
    ScrollBarData *data = data_of((Widget *)Heap_Lock(bar));
    data->thickness = thickness > 0 ? thickness : 0;
    data->min_thumb = min_thumb;
    data->line_step = line_step;
    data->on_change = on_change;
    data->context = context;
    Heap_Unlock(bar);
}

int32_t ScrollBar_Thickness(WidgetHandle bar)
{
    if (!bar)
        return 0;
    int32_t thickness = data_of((Widget *)Heap_Lock(bar))->thickness;
    Heap_Unlock(bar);
    return thickness;
}

void ScrollBar_SetCorner(WidgetHandle bar, int on)
{
    ScrollBarData *data = data_of((Widget *)Heap_Lock(bar));
    data->flags = on ? data->flags | SCROLL_BAR_CORNER : data->flags & ~SCROLL_BAR_CORNER;
    Heap_Unlock(bar);
}

int ScrollBar_MoveTo(WidgetHandle bar, int32_t position)
{
    ScrollBarData *data = data_of((Widget *)Heap_Lock(bar));
    data->position = position;
    ScrollChangeFn on_change = data->on_change;
    void *context = data->context;
    Heap_Unlock(bar);
    return on_change ? on_change(bar, context, position) : 0;
}
