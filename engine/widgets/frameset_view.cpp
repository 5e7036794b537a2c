// frameset_view.cpp: frameset views (their grid copy, cells and borders,
// laid out at the view's size) and the frame border class: its paint and
// the dragging that resizes the neighbouring rows or columns.
#include "frameset_view.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "display.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/viewport.h"
#include "engine/layout/frameset.h"
#include "view.h"
#include "widget_event.h"

// ---- Access

static Widget *lock(WidgetHandle widget) { return (Widget *)Heap_Lock(widget); }
// Valid while the widget is locked, and just for a widget of class view; is_view is the test to
// make first when the handle comes from elsewhere.
static ViewData *view_data(Widget *w) { return (ViewData *)(w + 1); }
static FrameBorderData *border_data(Widget *w) { return (FrameBorderData *)(w + 1); }

// A snapshot taken under the lock. It does not follow later changes, so it has to be taken again
// after calls that may alter the view, and lists must be edited through the locked original.
static ViewData view_of(WidgetHandle view)
{
    ViewData copy = *view_data(lock(view));
    Heap_Unlock(view);
    return copy;
}

static FrameBorderData border_of(WidgetHandle border)
{
    FrameBorderData copy = *border_data(lock(border));
    Heap_Unlock(border);
    return copy;
}

static uint32_t class_index(WidgetHandle widget)
{
    uint32_t index = lock(widget)->widget_class->index;
    Heap_Unlock(widget);
    return index;
}

static int is_view(WidgetHandle widget) { return widget && class_index(widget) == CLASS_VIEW; }

// The view's children from index `from` on, at most `limit` of them.
static std::vector<WidgetHandle> children_from(WidgetHandle view, int64_t from, int64_t limit)
{
    // The handles are collected first so that callers can remove or destroy the children while
    // they go through the result. With from 2 and limit 3, a view of seven children gives those at
    // positions 2, 3 and 4.
    std::vector<WidgetHandle> out;
    // The pool lies inside the view's block, so the view stays locked until the walk is over.
    ListPool *pool = &view_data(lock(view))->children;
    int64_t index = 0;
    for (int32_t id = pool->head; id && (int64_t)out.size() < limit; id = ListPool_Next(pool, id), index++) {
        if (index < from)
            continue;
        WidgetHandle handle;
        ListPool_GetData(pool, id, &handle);
        out.push_back(handle);
    }
    Heap_Unlock(view);
    return out;
}

static int32_t child_count(WidgetHandle view)
{
    int32_t count = view_data(lock(view))->children.count;
    Heap_Unlock(view);
    return count;
}

// Bytes of a grid block with its head and every track it claims; 0 when
// the block is shorter, claims no cell or more than the limit.
static int64_t whole_grid_bytes(HeapHandle grid)
{
    // The size is checked against the head before the head is read, since a shorter block does not
    // even hold the column and row counts.
    int64_t size = grid ? Heap_HandleSize(grid) : 0;
    if (size < (int64_t)sizeof(FramesetGrid))
        return 0;
    FramesetGrid head = *(FramesetGrid *)Heap_Lock(grid);
    Heap_Unlock(grid);
    // There is one record for each track, not for each cell of the grid: 3 columns and 2 rows need
    // the head and 5 records, though they place 6 cell views. The sums and the product are done in
    // 64 bits so that large counts cannot wrap past the checks.
    int64_t needed = (int64_t)sizeof(FramesetGrid) + ((int64_t)head.columns + head.rows) * (int64_t)sizeof(FramesetCell);
    if (head.columns < 1 || head.rows < 1 || (int64_t)head.columns * head.rows > VIEW_FRAMESET_CELL_LIMIT ||
        size < needed)
        return 0;
    return needed;
}

// Takes a frameset's widgets out of the view's children from index `from`
// on: up to `cells` cell views only leave the list; up to `borders` frame
// borders also leave the controls and are destroyed. Cells that the engine
// released first no longer count, so the borders are found by their class.
static void remove_frameset_widgets(WidgetHandle view, int64_t from, int64_t cells, int64_t borders)
{
    // Goes through a copy of the list, as the removals change the list itself. The two budgets
    // keep the removal from reaching further than the frameset's own count of cells and borders,
    // whatever other children follow.
    for (WidgetHandle widget : children_from(view, from, INT64_MAX)) {
        if (class_index(widget) == CLASS_FRAME_BORDER && borders > 0) {
            borders--;
            View_RemoveChild(view, widget);
            View_RemoveControl(view, widget);
            Widget_Destroy(widget);
        } else if (is_view(widget) && cells > 0) {
            cells--;
            View_RemoveChild(view, widget);
        }
    }
}

// ---- Building and destroying

int View_CreateFrameBorder(WidgetHandle view, int vertical)
{
    // The border is entered on two lists, the children and the controls. Each failure takes back
    // the steps before it, so a return of 0 leaves the view without the new border.
    WidgetHandle border = Widget_Create(Widget_Header(view).owner, CLASS_FRAME_BORDER);
    if (!border)
        return 0;
    ControlDescription description;
    Mem_Set(&description, 0, (int32_t)sizeof description);
    description.words[DESCRIBE_ORIENTATION] = vertical ? 1 : 0;
    Widget_Configure(border, &description);
    // The pen handlers find the view and its grid through the parent, so a border without it could
    // not be dragged.
    lock(border)->parent = view;
    Heap_Unlock(border);
    if (!View_AddChild(view, border)) {
        Widget_Destroy(border);
        return 0;
    }
    int added = ListPool_AddBefore(&view_data(lock(view))->controls, 0, &border) != 0;
    Heap_Unlock(view);
    if (!added) {
        View_RemoveChild(view, border);
        Widget_Destroy(border);
        return 0;
    }
    return 1;
}

// 1 when the grid is whole and each of its cells is a view other than the view.
static int usable(WidgetHandle view, HeapHandle grid, const WidgetHandle *cells)
{
    // The order matters: the grid is read after its size has been proved, and cells must hold
    // columns times rows handles, one row after another. A null handle fails is_view.
    if (!is_view(view) || !cells || !whole_grid_bytes(grid))
        return 0;
    FramesetGrid head = *(FramesetGrid *)Heap_Lock(grid);
    Heap_Unlock(grid);
    for (int64_t i = 0; i < (int64_t)head.columns * head.rows; i++)
        if (!is_view(cells[i]) || cells[i] == view)
            return 0;
    return 1;
}

int View_BuildFrameset(WidgetHandle view, HeapHandle layout, const WidgetHandle *cells)
{
    // A view holds one frameset at a time.
    if (!usable(view, layout, cells) || view_of(view).frameset_layout)
        return 0;
    // The view keeps its own copy of the grid, cut to the bytes its tracks need, and the caller
    // keeps the original. The copy is allocated before any cell is moved, so running out of memory
    // here changes nothing.
    int64_t bytes = whole_grid_bytes(layout);
    HeapHandle copy = Heap_AllocHandle(bytes, 0);
    if (!copy)
        return 0;
    Mem_Copy(Heap_Lock(copy), Heap_Lock(layout), (int32_t)bytes);
    Heap_Unlock(layout);
    FramesetGrid head = *(FramesetGrid *)Heap_Lock(copy);
    Heap_Unlock(copy);
    int64_t count = (int64_t)head.columns * head.rows;
    // Cells leave any list they are on first, so that the first-cell index
    // counts only what stays before them.
    for (int64_t i = 0; i < count; i++)
        if (WidgetHandle parent = Widget_Header(cells[i]).parent)
            View_RemoveChild(parent, cells[i]);
    // The index of the first cell among the view's children. It is counted after the cells have
    // left their old lists, and everything from this index on is taken to be the frameset's.
    int32_t first = child_count(view);
    int ok = 1;
    // The order of adding is relied on later: cells row by row, then vertical borders, then
    // horizontal ones. For 2 columns and 3 rows that is 6 cells, 1 vertical and 2 horizontal
    // borders, which Widget_UpdateFrameView picks out by position.
    for (int64_t i = 0; ok && i < count; i++) {
        WidgetHandle cell = cells[i];
        lock(cell)->parent = view;
        Heap_Unlock(cell);
        ok = View_AddChild(view, cell);
        if (ok && (Widget_Header(cell).flags & WIDGET_WITH_PARENT))
            Widget_Methods(cell).show(cell, 1);
    }
    for (int32_t i = 0; ok && i < head.columns - 1; i++)
        ok = View_CreateFrameBorder(view, 1);
    for (int32_t i = 0; ok && i < head.rows - 1; i++)
        ok = View_CreateFrameBorder(view, 0);
    if (!ok) {
        // The border budget is the number a complete frameset would have. Fewer may exist at this
        // point, which does no harm because borders are recognised by class. The cell views leave
        // the list but are not destroyed.
        remove_frameset_widgets(view, first, count, (int64_t)head.columns + head.rows - 2);
        Heap_FreeHandleAndBlock(copy);
        return 0;
    }
    // The layout is recorded last, so while the widgets are being added and shown the view still
    // counts as having no frameset.
    ViewData *data = view_data(lock(view));
    data->frameset_layout = copy;
    data->first_cell = first;
    Heap_Unlock(view);
    return 1;
}

void View_DestroyFrameset(WidgetHandle view)
{
    if (!is_view(view))
        return;
    ViewData data = view_of(view);
    // The grid's counts are needed to know how many widgets to take out, so the children go before
    // the grid is freed. The cell views survive and are the caller's to deal with; the borders are
    // destroyed.
    if (data.frameset_layout && data.first_cell >= 0) {
        FramesetGrid head = *(FramesetGrid *)Heap_Lock(data.frameset_layout);
        Heap_Unlock(data.frameset_layout);
        remove_frameset_widgets(view, data.first_cell, (int64_t)head.columns * head.rows,
                                (int64_t)head.columns + head.rows - 2);
    }
    // The view forgets the grid before the block is freed, so it does not hold a dead handle in
    // between. A first cell of -1 stands for no frameset.
    ViewData *own = view_data(lock(view));
    own->frameset_layout = nullptr;
    own->first_cell = -1;
    Heap_Unlock(view);
    if (data.frameset_layout)
        Heap_FreeHandleAndBlock(data.frameset_layout);
}

int View_SetFrameset(WidgetHandle view, HeapHandle grid, const WidgetHandle *cells)
{
    // Tested before the old frameset is torn down, so a bad grid or cell leaves the view as it
    // was. A failure in the build that follows comes later and leaves the view with no frameset.
    if (!usable(view, grid, cells))
        return 0;
    // Needed first because View_BuildFrameset refuses a view that already holds a layout.
    View_DestroyFrameset(view);
    if (!View_BuildFrameset(view, grid, cells))
        return 0;
    View_FillWhite(view);
    // The view keeps its size; laying it out again at that size is what gives the new cells and
    // borders their places.
    Rect rect = Widget_Header(view).rect;
    Widget_UpdateFrameView(view, rect.width, rect.height);
    return 1;
}

void View_ClearFrameset(WidgetHandle view) { View_DestroyFrameset(view); }

// ---- Layout

namespace {

// A track (column or row) of a laid-out frameset.
struct Track {
    // The size places the widget on screen, while the requested extent is handed to a cell's view
    // as the base for a frameset nested inside it.
    int32_t size, requested;      // at the view's size and at its requested extent
    uint32_t colour, no_resize, frame_border;
};

// The frameset's tracks after laying it out at width x height.
struct Placement {
    // The results are copied out of the grid so that its lock is released before any widget is
    // moved or painted.
    std::vector<Track> columns, rows;
    int32_t border = 0;
};

}  // namespace

// The extent percent and relative sizes are worked out in: the canvas for
// the root view, else the view's requested size; a negative value stands
// for the given size.
static void frameset_extent(WidgetHandle view, const ViewData &data, int32_t width, int32_t height,
                            int32_t *extent_width, int32_t *extent_height)
{
    *extent_width = data.requested_width;
    *extent_height = data.requested_height;
    // For the root view the canvas size replaces the requested one, and the negative test below
    // applies to whichever value came out.
    if (data.kind == VIEW_ROOT)
        View_Display(view)->get_canvas_size(view, extent_width, extent_height);
    if (*extent_width < 0)
        *extent_width = width;
    if (*extent_height < 0)
        *extent_height = height;
}

static Placement lay_out(WidgetHandle view, const ViewData &data, int32_t width, int32_t height)
{
    int32_t extent_width, extent_height;
    frameset_extent(view, data, width, height, &extent_width, &extent_height);
    Placement out;
    auto *grid = (FramesetGrid *)Heap_Lock(data.frameset_layout);
    // The layout works on the view's own grid and leaves its results in it, so the records read
    // below and the later dragging see the same figures.
    Frameset_Layout(grid, width, height, extent_width, extent_height);
    const FramesetCell *cells = Frameset_Cells(grid);
    // The records hold all columns first and then all rows, which is why the index alone decides
    // the list a track goes on.
    for (int32_t i = 0; i < grid->columns + grid->rows; i++) {
        const FramesetCell &c = cells[i];
        Track track = {c.final_size, c.resolved, c.border[TRACK_BORDER_COLOUR], c.border[TRACK_BORDER_MARK],
                       c.border[TRACK_BORDER_GIVEN]};
        (i < grid->columns ? out.columns : out.rows).push_back(track);
    }
    out.border = grid->border > 0 ? grid->border : 0;
    Heap_Unlock(data.frameset_layout);
    return out;
}

// Places the borders between the tracks at `place` (along x for vertical
// borders) and gives them the neighbours' colour, look and resize mark.
static void place_borders(WidgetHandle view, const std::vector<WidgetHandle> &borders,
                          const std::vector<Track> &tracks, int32_t border_width, int vertical)
{
    // Borders are placed relative to the view, from 0, whereas place_cells adds the view's own
    // position. With tracks of 100, 200 and 150 and a border of 4, the borders stand at 100 and
    // 304.
    Rect at = Widget_Header(view).rect;
    int64_t offset = 0;
    // Written as i + 1 so that an empty track list does not wrap the unsigned size round; the last
    // track has no border after it.
    for (size_t i = 0; i + 1 < tracks.size() && i < borders.size(); i++) {
        WidgetHandle border = borders[i];
        offset += tracks[i].size;
        Rect place = vertical ? Rect{(int32_t)offset, 0, border_width, at.height}
                              : Rect{0, (int32_t)offset, at.width, border_width};
        offset += border_width;
        const WidgetMethods &methods = Widget_Methods(border);
        methods.move(border, place.x, place.y);
        methods.resize(border, place.width, place.height);
        // The colour comes from the track before the border. The raised look needs just one
        // neighbour to ask for it, and one neighbour that forbids resizing is enough to fix the
        // border.
        const Track &a = tracks[i], &b = tracks[i + 1];
        WidgetProperty colour = {{PROPERTY_BORDER_COLOUR, (int32_t)a.colour}};
        WidgetProperty raised = {{PROPERTY_BORDER_RAISED, (a.frame_border || b.frame_border) ? 1 : 0}};
        WidgetProperty fixed = {{PROPERTY_BORDER_NO_RESIZE, (a.no_resize || b.no_resize) ? 1 : 0}};
        Widget_SetProperty(border, &colour);
        Widget_SetProperty(border, &raised);
        Widget_SetProperty(border, &fixed);
        // The index is that of the track before the border; border_pen_move passes it on to say
        // which pair of tracks a drag changes.
        FrameBorder_SetIndex(border, (int32_t)i);
        methods.show(border, 1);
        // Recorded for painting now, but painted by View_PaintPending at the end of the update,
        // once everything has its place.
        View_AddPendingRegion(view, 1, border, &place);
    }
}

static void place_cells(WidgetHandle view, const std::vector<WidgetHandle> &cells, const Placement &p)
{
    Widget w = Widget_Header(view);
    // A maximised cell keeps the rectangle it has now. It is still counted in the loop, so its
    // neighbours are placed as if it were in its slot.
    WidgetHandle maximised = w.owner ? w.owner->maximised_view : nullptr;
    int64_t y = 0;
    size_t index = 0;
    for (size_t r = 0; r < p.rows.size(); r++) {
        int64_t x = 0;
        for (size_t c = 0; c < p.columns.size() && index < cells.size(); c++) {
            WidgetHandle cell = cells[index++];
            if (is_view(cell) && cell != maximised) {
                Rect place = {(int32_t)(w.rect.x + x), (int32_t)(w.rect.y + y), p.columns[c].size, p.rows[r].size};
                View_SetRect(cell, &place);
                View_UpdateVisible(cell);
                // The requested sizes must be stored before the recursive update, because a nested
                // frameset works out its percent and relative tracks from them.
                ViewData *data = view_data(lock(cell));
                data->requested_width = p.columns[c].requested;
                data->requested_height = p.rows[r].requested;
                Heap_Unlock(cell);
                Widget_UpdateFrameView(cell, p.columns[c].size, p.rows[r].size);
            }
            // With a border of 4 and columns of 100 and 200, the second column starts 104 from the
            // view's left edge. Without borders the cells touch.
            x += p.columns[c].size + p.border;
        }
        y += p.rows[r].size + p.border;
    }
}

void Widget_UpdateFrameView(WidgetHandle view, int32_t width, int32_t height)
{
    if (!is_view(view))
        return;
    ViewData data = view_of(view);
    if (!data.frame)
        return;
    // A view other than the root first brings its frame up to date with the new size. The data is
    // then read again, as the snapshot from before these calls may no longer match the view.
    if (data.kind != VIEW_ROOT) {
        Frame_SyncViewSize(data.frame);
        if (data.frame->window)
            Engine_Wake(data.frame->window->context, nullptr);
        data = view_of(view);
    }
    // A view without a usable frameset has nothing to lay out, but what is already waiting to be
    // painted still has to be painted.
    if (!data.frameset_layout || data.first_cell < 0 || !whole_grid_bytes(data.frameset_layout)) {
        View_PaintPending(view);
        return;
    }
    Placement p = lay_out(view, data, width, height);
    int64_t cell_count = (int64_t)p.columns.size() * (int64_t)p.rows.size();
    int64_t vertical = (int64_t)p.columns.size() - 1, horizontal = (int64_t)p.rows.size() - 1;
    // The limit stops the list at the last border, so children added after the frameset are not
    // mistaken for part of it.
    std::vector<WidgetHandle> widgets = children_from(view, data.first_cell, cell_count + vertical + horizontal);
    std::vector<WidgetHandle> cells(widgets.begin(), widgets.begin() + std::min<int64_t>(cell_count, (int64_t)widgets.size()));
    // The borders are found by position, which works just while every cell is still on the list.
    // If one has gone the borders are left alone. For 2 by 2 tracks, positions 0 to 3 are cells, 4
    // the vertical border and 5 the horizontal one.
    if (p.border > 0 && (int64_t)widgets.size() == cell_count + vertical + horizontal) {
        place_borders(view, std::vector<WidgetHandle>(widgets.begin() + cell_count,
                                                      widgets.begin() + cell_count + vertical),
                      p.columns, p.border, 1);
        place_borders(view, std::vector<WidgetHandle>(widgets.begin() + cell_count + vertical, widgets.end()),
                      p.rows, p.border, 0);
    }
    place_cells(view, cells, p);
    // Comes last so that the regions recorded by place_borders are painted with the cells already
    // in position.
    View_PaintPending(view);
}

// ---- The frame border class

static int border_create(WidgetHandle border)
{
    FrameBorderData *data = border_data(lock(border));
    *data = {BORDER_DEFAULT_COLOUR, BORDER_RAISED, 0, 0, -1};
    Heap_Unlock(border);
    return 1;
}

void FrameBorder_SetIndex(WidgetHandle border, int32_t index)
{
    border_data(lock(border))->index = index;
    Heap_Unlock(border);
}

static void set_flag(WidgetHandle border, uint32_t flag, int on)
{
    FrameBorderData *data = border_data(lock(border));
    data->flags = on ? data->flags | flag : data->flags & ~flag;
    Heap_Unlock(border);
}

static int border_configure(WidgetHandle border, const ControlDescription *description)
{
    // An orientation word other than 1 gives a horizontal border.
    set_flag(border, BORDER_VERTICAL, description->words[DESCRIBE_ORIENTATION] == 1);
    Widget *w = lock(border);
    // The border has no extent until place_borders sizes it.
    w->rect = w->content = {0, 0, 0, 0};
    Heap_Unlock(border);
    return 1;
}

static int border_set(WidgetHandle border, WidgetProperty *property)
{
    switch (property->words[0]) {
    case PROPERTY_BORDER_COLOUR:
        border_data(lock(border))->colour = (uint32_t)property->words[1];
        Heap_Unlock(border);
        return 1;
    case PROPERTY_BORDER_RAISED:
        set_flag(border, BORDER_RAISED, property->words[1] != 0);
        return 1;
    case PROPERTY_BORDER_NO_RESIZE:
        set_flag(border, BORDER_NO_RESIZE, property->words[1] != 0);
        // The argument of enable is the disabled state, so a border that may not be resized
        // becomes a disabled widget as well as carrying the flag that border_pen_down checks.
        Widget_Methods(border).enable(border, property->words[1] != 0);
        return 1;
    default:
        return 0;
    }
}

static void border_paint(WidgetHandle border, DisplayGc gc, WidgetHandle view, int32_t x, int32_t y)
{
    Widget w = Widget_Header(border);
    FrameBorderData data = border_of(border);
    DisplayRecord *display = View_Display(view);
    Rect box = {x, y, w.rect.width, w.rect.height};
    display->fill_rect(view, gc, &box, data.colour);
    // A flat border is painted over its whole box in the flat colour, so the neighbours' colour
    // shows just in raised ones.
    if (!(data.flags & BORDER_RAISED)) {
        display->fill_rect(view, gc, &box, BORDER_FLAT_COLOUR);
        return;
    }
    // One-pixel lines along the border's length: light at the near edge,
    // shadow next to the far edge, dark at the far edge.
    const int32_t *look = w.widget_class->look;
    bool vertical = data.flags & BORDER_VERTICAL;
    int32_t across = vertical ? box.width : box.height;
    // The distance is measured across the border: from the left edge of a vertical one and from
    // the top of a horizontal one.
    auto line = [&](int32_t at, uint32_t colour) {
        Rect r = vertical ? Rect{box.x + at, box.y, 1, box.height} : Rect{box.x, box.y + at, box.width, 1};
        display->fill_rect(view, gc, &r, colour);
    };
    // The tests drop lines as the border gets thinner: at 4 pixels there is light at 0, shadow at
    // 2 and dark at 3; at 3 light at 0 and dark at 2; at 2 dark at 1 alone; at 1 no line.
    if (across > 2)
        line(0, (uint32_t)look[BORDER_LOOK_LIGHT]);
    if (across > 3)
        line(across - 2, (uint32_t)look[BORDER_LOOK_SHADOW]);
    if (across >= 2)
        line(across - 1, (uint32_t)look[BORDER_LOOK_DARK]);
}

static void release_capture(WidgetHandle border)
{
    WindowView *owner = Widget_Header(border).owner;
    // Does nothing unless this border holds the pen, so hiding an idle border does not take the
    // pen from another widget. The holder from before the press gets it back.
    if (owner && owner->capture == border) {
        owner->capture = owner->previous_capture;
        owner->previous_capture = nullptr;
    }
}

static void border_show(WidgetHandle border, int on)
{
    Widget_DefaultShow(border, on);
    // A hidden border must not go on receiving the pen, so hiding it in the middle of a drag gives
    // the capture up.
    if (!on)
        release_capture(border);
}

// The point of a pointer event, in the border's coordinates.
static void event_point(const void *event, int32_t *x, int32_t *y)
{
    const WidgetEvent *e = (const WidgetEvent *)event;
    *x = (int32_t)e->words[EVENT_X];
    *y = (int32_t)e->words[EVENT_Y];
}

static void set_resizing(WidgetHandle view, uint32_t on)
{
    // Looks the grid up afresh through the view, so a parent that is no view or has no frameset is
    // passed over without effect.
    HeapHandle layout = is_view(view) ? view_of(view).frameset_layout : nullptr;
    if (!layout)
        return;
    ((FramesetGrid *)Heap_Lock(layout))->fixed = on;
    Heap_Unlock(layout);
}

static int border_pen_down(WidgetHandle border, void *event)
{
    Widget w = Widget_Header(border);
    FrameBorderData data = border_of(border);
    // A press is declined for a fixed border, for one already being dragged, and where no frameset
    // stands behind it. The parent is proved to be a view before its data is read as a view's.
    if ((data.flags & BORDER_NO_RESIZE) || !w.owner || w.owner->capture == border || !is_view(w.parent) ||
        !view_of(w.parent).frameset_layout)
        return 0;
    // The mark stays on for the whole drag, including the layouts made on each move, and
    // border_pen_up clears it.
    set_resizing(w.parent, 1);
    FrameBorderData *own = border_data(lock(border));
    event_point(event, &own->press_x, &own->press_y);
    Heap_Unlock(border);
    // The present holder is saved before it is overwritten; release_capture puts it back.
    w.owner->previous_capture = w.owner->capture;
    w.owner->capture = border;
    return 1;
}

static int border_pen_move(WidgetHandle border, void *event)
{
    Widget w = Widget_Header(border);
    if (!w.owner || w.owner->capture != border || !is_view(w.parent))
        return 0;
    FrameBorderData data = border_of(border);
    ViewData view = view_of(w.parent);
    // From here on the border answers 1 even when nothing moves, because the pen is its own for as
    // long as it holds the capture.
    if (!view.frameset_layout)
        return 1;
    int32_t x, y;
    event_point(event, &x, &y);
    bool vertical = data.flags & BORDER_VERTICAL;
    // Both points are in the border's coordinates, so the press point is not updated during the
    // drag. Pressed at 2 with the pen now at 7, the difference is 5; once the border has moved by
    // 5 the same pen position reads as 2 again and the difference is 0.
    int64_t delta = vertical ? (int64_t)x - data.press_x : (int64_t)y - data.press_y;
    Rect at = Widget_Header(w.parent).rect;
    int32_t extent_width, extent_height;
    frameset_extent(w.parent, view, at.width, at.height, &extent_width, &extent_height);
    // No movement is not worth a layout, and a difference outside 32 bits would change its value
    // in the cast below.
    if (delta == 0 || delta < INT32_MIN || delta > INT32_MAX)
        return 1;
    int moved = Frameset_MoveBorder((FramesetGrid *)Heap_Lock(view.frameset_layout), data.index, (int32_t)delta,
                                    vertical ? at.width : at.height, vertical ? extent_width : extent_height,
                                    vertical);
    // The grid is unlocked before the update, which locks and lays out the same block itself.
    Heap_Unlock(view.frameset_layout);
    if (moved)
        Widget_UpdateFrameView(w.parent, at.width, at.height);
    return 1;
}

static int border_pen_up(WidgetHandle border, void *)
{
    Widget w = Widget_Header(border);
    if (!w.owner || w.owner->capture != border)
        return 0;
    // The pen is given back before the grid is looked at, so the capture ends even if the frameset
    // has disappeared during the drag.
    release_capture(border);
    HeapHandle layout = is_view(w.parent) ? view_of(w.parent).frameset_layout : nullptr;
    if (!layout)
        return 1;
    bool vertical = border_of(border).flags & BORDER_VERTICAL;
    auto *grid = (FramesetGrid *)Heap_Lock(layout);
    grid->fixed = 0;
    // The tracks of this orientation keep their present sizes, now in pixels.
    FramesetCell *cells = Frameset_Cells(grid) + (vertical ? 0 : grid->columns);
    // Without this the next layout would work the tracks out from their old percent or relative
    // values and lose the drag. A column whose resolved size is 260 becomes 260 pixels, whatever
    // unit it had; the tracks of the other direction keep their units.
    for (int32_t i = 0, n = vertical ? grid->columns : grid->rows; i < n; i++) {
        cells[i].value = cells[i].resolved;
        cells[i].unit = FRAME_UNIT_PIXELS;
    }
    Heap_Unlock(layout);
    return 1;
}

// The event kinds (and event slots) a border answers.
void FrameBorder_SetMethods(WidgetClass *widget_class)
{
    // Fills in just the methods a border does its own way. Move, resize and enable, which
    // place_borders and border_set call through the table, stay as the class already has them.
    WidgetMethods &m = widget_class->methods;
    m.create = border_create;
    m.paint = border_paint;
    m.show = border_show;
    m.configure = border_configure;
    m.set = border_set;
    m.event[WIDGET_EVENT_PEN_MOVE] = border_pen_move;
    m.event[WIDGET_EVENT_PEN_DOWN] = border_pen_down;
    m.event[WIDGET_EVENT_PEN_UP] = border_pen_up;
    // The line colours belong to the class and not to a single border, so a change to these words
    // shows in every border painted afterwards.
    widget_class->look[BORDER_LOOK_LIGHT] = (int32_t)BORDER_LIGHT_COLOUR;
    widget_class->look[BORDER_LOOK_SHADOW] = (int32_t)BORDER_SHADOW_COLOUR;
    widget_class->look[BORDER_LOOK_DARK] = (int32_t)BORDER_DARK_COLOUR;
}
