// view_timers.cpp: the page view's timer list, the blink timer and blink
// records, page-event timers, marquee motion and forgetting a node.
#include "engine/layout/view_timers.h"

#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"

namespace {

// Ancestors climbed at most from a record (a page controls the depth).
constexpr int32_t kDepthLimit = 1 << 20;

int32_t now() { return (int32_t)GetTickCount(); }
// Signed distance between engine times, so that the 32-bit wrap does not matter.
int32_t until(int32_t due, int32_t from) { return (int32_t)((uint32_t)due - (uint32_t)from); }

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

void *first(PageView *view, void *head) { return PageList_First(view, head); }
void *next(PageView *view, void *node) { return PageList_Next(view, node); }

// A frame that is stopped, or a window that shows no updates, stops blinking
// and marquees. A frame merely being stepped (FRAME_IN_STEP) is not stopped:
// the timers run inside that step.
bool frame_stopped(const PageView *view)
{
    const DocumentFrame *frame = view->frame;
    if (!frame)
        return false;
    return (frame->state_flags & FRAME_STOPPED) ||
           (frame->window && (frame->window->state_flags & WINDOW_NO_VIEW_UPDATES));
}

int32_t blink_duration(const PageView *view) { return view->registry ? view->registry->blink_duration : -1; }
int32_t blink_on_ms(const PageView *view)
{
    return view->registry && view->registry->blink_on_ms > 0 ? view->registry->blink_on_ms : BLINK_DEFAULT_PHASE_MS;
}
int32_t blink_off_ms(const PageView *view)
{
    return view->registry && view->registry->blink_off_ms > 0 ? view->registry->blink_off_ms
                                                              : BLINK_DEFAULT_PHASE_MS;
}

bool meets(const ViewRect &a, const ViewRect &b)
{
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && (int64_t)a.x < (int64_t)b.x + b.width &&
           (int64_t)b.x < (int64_t)a.x + a.width && (int64_t)a.y < (int64_t)b.y + b.height &&
           (int64_t)b.y < (int64_t)a.y + a.height;
}

// Disarms a timer and moves it to the end of the list.
void park(PageView *view, ViewTimer *timer)
{
    timer->flags &= ~TIMER_ARMED;
    NodeHeap_InsertBefore(&view->heap, view->timers, nullptr, timer);
}

ViewTimer *new_timer(PageView *view, uint32_t kind)
{
    if (!view->timers)
        return nullptr;
    auto *t = (ViewTimer *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(ViewTimer));
    if (!t)
        return nullptr;
    t->kind = kind;
    t->loops_left = -1;
    NodeHeap_InsertBefore(&view->heap, view->timers, nullptr, t);
    return t;
}

// A page-event timer delivers its data to its control as a WML action input.
int32_t deliver_event(PageView *view, ViewTimer *timer)
{
    DocumentFrame *frame = view->frame;
    // Without a control the timer only wakes the view's page making (a
    // WML card timer runs its task from the deck's next step).
    if (!timer->target) {
        PageView_ResumePageMaking(view);
        return 0;
    }
    if (!timer->data || !frame)
        return PAGE_NO_DELAY;
    InputEvent input;
    std::memset(&input, 0, sizeof input);
    input.kind = INPUT_WML_ACTION;
    input.key_code = INPUT_NO_KEY;
    input.char_code = INPUT_NO_CHAR;
    input.index = -1;
    input.control = timer->target;
    input.extra1 = (uint32_t)timer->data;
    PageEvent_Dispatch(&frame->viewport, &input);
    return 0;
}

// Whether a record lies at or under root in the layout tree.
bool under(LayoutView *lv, const void *node, const LayoutNode *root)
{
    int32_t depth = 0;
    for (const LayoutNode *n = (const LayoutNode *)node; n && depth < kDepthLimit; n = Box_Parent(lv, n), depth++)
        if (n == root)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- the list

int32_t PageView_ScheduleTimer(PageView *view, ViewTimer *timer, int32_t delay)
{
    if (delay < 0 && (timer->flags & TIMER_PERIODIC))
        delay = timer->period > 0 ? timer->period : 0;
    if (delay < 0)
        delay = 0;
    NodeHeap_Unlink(&view->heap, timer);
    timer->flags |= TIMER_ARMED;
    timer->due = (int32_t)((uint32_t)now() + (uint32_t)delay);
    // From the end: the last armed timer due no later than this one.
    void *after = nullptr;
    void *last = first(view, view->timers) ? NodeHeap_Header(&view->heap, first(view, view->timers))->prev : nullptr;
    for (void *n = last; n; n = NodeHeap_PrevSibling(&view->heap, n)) {
        auto *t = (ViewTimer *)n;
        if ((t->flags & TIMER_ARMED) && until(t->due, timer->due) <= 0) {
            after = n;
            break;
        }
    }
    NodeHeap_InsertAfter(&view->heap, view->timers, after, timer);
    return timer->due;
}

int32_t ViewTimers_Run(PageView *view)
{
    auto *head = (ViewTimer *)first(view, view->timers);
    if (!head)
        return PAGE_NO_DELAY;
    int32_t answer = PAGE_NO_DELAY;
    if ((head->flags & TIMER_ARMED) && until(head->due, now()) <= 0) {
        park(view, head);
        switch (head->kind) {
        case TIMER_KIND_BLINK: PageView_BlinkStep(view, head); break;
        case TIMER_KIND_PAGE_EVENT: answer = deliver_event(view, head); break;
        case TIMER_KIND_MARQUEE: PageView_MarqueeStep(view, head); break;
        default: break;
        }
    }
    auto *next_timer = (ViewTimer *)first(view, view->timers);
    if (next_timer && (next_timer->flags & TIMER_ARMED)) {
        int32_t left = until(next_timer->due, now());
        left = left < 0 ? 0 : left;
        if (left < answer)
            answer = left;
    }
    return answer;
}

ViewTimer *PageView_NewEventTimer(PageView *view, void *control, intptr_t data)
{
    ViewTimer *t = new_timer(view, TIMER_KIND_PAGE_EVENT);
    if (t) {
        t->target = control;
        t->data = data;
    }
    return t;
}

ViewTimer *PageView_NewMarqueeTimer(PageView *view, RecordNode *record)
{
    ViewTimer *t = new_timer(view, TIMER_KIND_MARQUEE);
    if (t)
        t->record = record;
    return t;
}

// ---------------------------------------------------------------- blinking

void PageView_BlinkStep(PageView *view, ViewTimer *timer)
{
    if (frame_stopped(view))
        return;
    if (view->flags & VIEW_BLINK_PHASE) {
        view->flags &= ~VIEW_BLINK_PHASE;
    } else {
        if (view->flags & VIEW_BLINK_OFF)
            return;
        view->flags |= VIEW_BLINK_PHASE;
    }
    bool phase_on = view->flags & VIEW_BLINK_PHASE;
    DocumentFrame *frame = view->frame;
    ViewRect visible{};
    bool has_visible = frame && Frame_GetVisibleRect(frame, &visible);
    LayoutView *lv = PageView_LayoutView(view);
    int32_t duration = blink_duration(view);
    int32_t t = now();
    bool invalidated = false;
    for (void *n = first(view, view->blink_records); n; n = next(view, n)) {
        auto *b = (BlinkRecord *)n;
        if (b->layout.state & BLINK_STALE)
            continue;
        bool running = !(b->layout.state & BLINK_STOPPED);
        if (duration != -1 && running && phase_on && until(b->end_time, t) <= 0) {
            b->layout.state |= BLINK_STOPPED;
            if (lv)
                LayoutView_SetBlinkStopped(lv, b->layout.node, DECORATION_BLINK_STOPPED);
            running = false;
        }
        if (!running || !has_visible)
            continue;
        ViewRect r = b->layout.rect;
        r.x = clamp32((int64_t)r.x - frame->viewport.scroll_x);
        r.y = clamp32((int64_t)r.y - frame->viewport.scroll_y);
        if (meets(r, visible) && Viewport_InvalidateRect(frame, &r))
            invalidated = true;
    }
    if (invalidated)
        Viewport_FlushRepaint(frame);
    if (phase_on)
        (void)PageView_ScheduleTimer(view, timer, blink_on_ms(view));
    else if (invalidated)
        (void)PageView_ScheduleTimer(view, timer, blink_off_ms(view));
}

BlinkRecord *PageView_FindTimedRecord(PageView *view, LayoutNode *node)
{
    for (void *n = first(view, view->blink_records); n; n = next(view, n))
        if (((BlinkRecord *)n)->layout.node == node)
            return (BlinkRecord *)n;
    return nullptr;
}

BlinkRecord *PageView_GetTimedRecord(PageView *view, LayoutNode *node)
{
    BlinkRecord *b = PageView_FindTimedRecord(view, node);
    if (!b) {
        if (!view->blink_records)
            return nullptr;
        b = (BlinkRecord *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(BlinkRecord));
        if (!b)
            return nullptr;
        b->layout.node = node;
        b->layout.state = blink_duration(view) != -1 ? BLINK_STOPPED : 0;
        NodeHeap_InsertBefore(&view->heap, view->blink_records, nullptr, b);
    }
    b->layout.state &= ~BLINK_STALE;
    return b;
}

void PageView_UpdateAnimations(PageView *view, const ViewRect *rect)
{
    bool changed = rect == nullptr;
    int32_t duration = blink_duration(view);
    LayoutView *lv = PageView_LayoutView(view);
    if (rect) {
        for (void *n = first(view, view->blink_records); n; n = next(view, n)) {
            auto *b = (BlinkRecord *)n;
            if ((b->layout.state & BLINK_STALE) || !meets(b->layout.rect, *rect))
                continue;
            changed = true;
            if (duration != -1 && (b->layout.state & BLINK_STOPPED)) {
                b->end_time = (int32_t)((uint32_t)now() + (uint32_t)duration);
                b->layout.state &= ~BLINK_STOPPED;
                if (lv)
                    LayoutView_SetBlinkStopped(lv, b->layout.node, 0);
            }
        }
    }
    ViewTimer *blink = nullptr;
    for (void *n = first(view, view->timers); n && !blink; n = next(view, n))
        if (((ViewTimer *)n)->kind == TIMER_KIND_BLINK)
            blink = (ViewTimer *)n;
    if (!blink)
        return;
    if (!changed)
        park(view, blink);
    else if (!(blink->flags & TIMER_ARMED))
        (void)PageView_ScheduleTimer(view, blink, blink_off_ms(view));
}

void PageView_UpdateAreaRects(PageView *view)
{
    LayoutView *lv = PageView_LayoutView(view);
    for (void *n = first(view, view->blink_records); n; n = next(view, n)) {
        auto *b = (BlinkRecord *)n;
        if (b->layout.state & BLINK_STALE)
            continue;
        b->layout.rect = ViewRect{0, 0, 0, 0};
        if (!lv || !b->layout.node || Box_Kind(b->layout.node) != BOX_KIND_RECORD)
            continue;
        // An element inside a marquee or scroll box blinks as the box's element.
        RecordNode *record = (RecordNode *)b->layout.node;
        if (!record->record.box)
            continue;
        int32_t depth = 0;
        for (LayoutNode *up = Box_NodeOf(record->record.box); up && depth < kDepthLimit;
             up = Box_Parent(lv, up), depth++) {
            uint32_t kind = Box_Kind(up);
            if (kind != BOX_KIND_MARQUEE && kind != BOX_KIND_SCROLL)
                continue;
            LayoutNode *holder = Box_Parent(lv, up);
            if (holder && Box_Kind(holder) == BOX_KIND_ELEMENT && ((LayoutElementBox *)holder)->box.record)
                record = (RecordNode *)((char *)((LayoutElementBox *)holder)->box.record - offsetof(RecordNode, record));
        }
        int32_t r[4];
        Layout_SubtreeBlockRect(lv, record, r);
        b->layout.rect = ViewRect{r[0], r[1], r[2], r[3]};
    }
}

// ---------------------------------------------------------------- forgetting

void PageView_ForgetNode(PageView *view, LayoutNode *node)
{
    if (!node || !(view->flags & VIEW_ACTIVE))
        return;
    LayoutView *lv = PageView_LayoutView(view);
    if (lv) {
        void *n = first(view, view->page_events);
        while (n) {
            void *after = next(view, n);
            RecordNode *target = ((QueuedEvent *)n)->event.target;
            if (target && under(lv, target, node)) {
                PageEvent_Release(view, n);
                NodeHeap_FreeSubtree(&view->heap, n);
            }
            n = after;
        }
    }
    if (BlinkRecord *b = PageView_FindTimedRecord(view, node))
        NodeHeap_FreeSubtree(&view->heap, b);
    if (lv && Box_Kind(node) == BOX_KIND_RECORD)
        Layout_ForgetMarquee(lv, (RecordNode *)node);
    void *n = first(view, view->timers);
    while (n) {
        void *after = next(view, n);
        auto *t = (ViewTimer *)n;
        if (t->kind == TIMER_KIND_MARQUEE && (LayoutNode *)t->record == node)
            NodeHeap_FreeSubtree(&view->heap, t);
        n = after;
    }
}

// ---------------------------------------------------------------- marquees

namespace {

bool vertical(uint32_t direction) { return direction == MARQUEE_DIR_UP || direction == MARQUEE_DIR_DOWN; }
bool forward(uint32_t direction) { return direction == MARQUEE_DIR_RIGHT || direction == MARQUEE_DIR_DOWN; }

uint32_t reversed(uint32_t direction)
{
    switch (direction) {
    case MARQUEE_DIR_RIGHT: return MARQUEE_DIR_LEFT;
    case MARQUEE_DIR_LEFT: return MARQUEE_DIR_RIGHT;
    case MARQUEE_DIR_UP: return MARQUEE_DIR_DOWN;
    default: return MARQUEE_DIR_UP;
    }
}

int32_t *axis(MarqueeMotion *m) { return vertical(m->direction) ? &m->y : &m->x; }

}  // namespace

void Marquee_Begin(ViewTimer *timer, const MarqueeStyleWords *style, const MarqueeGeometry *g, int reset)
{
    MarqueeMotion *m = &timer->motion;
    m->direction = style->direction == MARQUEE_DIR_RIGHT || vertical(style->direction) ? style->direction
                                                                                        : MARQUEE_DIR_LEFT;
    m->behaviour = style->behaviour;
    m->amount = style->amount < 0 ? 0 : style->amount;
    m->delay = style->delay < MARQUEE_MIN_DELAY_MS ? MARQUEE_MIN_DELAY_MS : style->delay;
    timer->loops_left = style->loop;
    bool v = vertical(m->direction);
    int64_t room = v ? g->inner_height : g->inner_width;
    int64_t c = v ? g->content_height : g->content_width;
    int64_t lack = room - c;
    int64_t start, end;
    if (m->behaviour == MARQUEE_BEHAVIOUR_SLIDE) {
        if (forward(m->direction)) {
            end = lack > 0 ? lack : 0;
            start = -c;
        } else {
            end = room;
            start = lack < 0 ? lack : 0;
        }
    } else if (m->behaviour == MARQUEE_BEHAVIOUR_ALTERNATE) {
        end = lack > 0 ? lack : 0;
        start = lack < 0 ? lack : 0;
    } else {
        end = room;
        start = -c;
    }
    int64_t natural = v ? g->natural_y : g->natural_x;
    m->natural = clamp32(natural);
    m->stop_natural = style->stop_natural;
    m->start = clamp32(start + natural);
    m->end = clamp32(end + natural);
    if (v)
        m->x = g->natural_x;
    else
        m->y = g->natural_y;
    if (!reset)
        return;
    int64_t at = forward(m->direction) ? m->start : m->end;
    if (m->behaviour == MARQUEE_BEHAVIOUR_ALTERNATE)
        at += forward(m->direction) ? -(int64_t)m->amount : (int64_t)m->amount;
    *axis(m) = clamp32(at);
}

int Marquee_Advance(ViewTimer *timer)
{
    MarqueeMotion *m = &timer->motion;
    int32_t *p = axis(m);
    bool complete;
    if (forward(m->direction)) {
        complete = *p >= m->end;
        int64_t moved = (int64_t)*p + m->amount;
        *p = moved > m->end ? m->end : (int32_t)moved;
    } else {
        complete = *p <= m->start;
        int64_t moved = (int64_t)*p - m->amount;
        *p = moved < m->start ? m->start : (int32_t)moved;
    }
    if (!complete)
        return 1;
    if (timer->loops_left > 0 && --timer->loops_left == 0) {
        *p = m->stop_natural ? m->natural : forward(m->direction) ? m->end : m->start;
        return 0;
    }
    if (m->behaviour == MARQUEE_BEHAVIOUR_ALTERNATE) {
        m->direction = reversed(m->direction);
        p = axis(m);
    }
    *p = forward(m->direction) ? m->start : m->end;
    return 1;
}

// ---------------------------------------------------------------- marquee records

namespace {

// The boxes of a marquee: the inner box holding the content, its marquee
// box (two levels up, past the block flow) and the outer box above that.
struct MarqueeBoxes {
    LayoutElementBox *content;
    LayoutMarqueeBox *marquee;
    LayoutElementBox *outer;
};

bool marquee_boxes(LayoutView *lv, RecordNode *record, MarqueeBoxes *b)
{
    LayoutNode *content = record && record->record.box ? Box_NodeOf(record->record.box) : nullptr;
    if (!content || Box_Kind(content) != BOX_KIND_ELEMENT)
        return false;
    LayoutNode *flow = Box_Parent(lv, content);
    LayoutNode *box = flow ? Box_Parent(lv, flow) : nullptr;
    LayoutNode *outer = box ? Box_Parent(lv, box) : nullptr;
    if (!box || Box_Kind(box) != BOX_KIND_MARQUEE || !outer || Box_Kind(outer) != BOX_KIND_ELEMENT)
        return false;
    *b = MarqueeBoxes{(LayoutElementBox *)content, (LayoutMarqueeBox *)box, (LayoutElementBox *)outer};
    return true;
}

MarqueeGeometry geometry_of(LayoutView *lv, const MarqueeBoxes &b)
{
    const BlockGeometry *g = Box_Geometry(lv, b.outer);
    BoxRect outer{}, content{};
    (void)Box_GetRect(&b.outer->node, &outer);
    (void)Box_GetRect(&b.content->node, &content);
    MarqueeGeometry m;
    m.natural_x = g->borders[SIDE_LEFT];
    m.natural_y = g->borders[SIDE_TOP];
    m.inner_width = clamp32((int64_t)outer.width - g->borders[SIDE_LEFT] - g->borders[SIDE_RIGHT]);
    m.inner_height = clamp32((int64_t)outer.height - g->borders[SIDE_TOP] - g->borders[SIDE_BOTTOM]);
    m.content_width = content.width;
    m.content_height = content.height;
    return m;
}

MarqueeStyleWords style_words(const MarqueeBoxes &b)
{
    const LayoutMarquee &s = b.marquee->style;
    MarqueeStyleWords w;
    w.behaviour = s.style;
    w.direction = s.direction;
    w.loop = s.loop;
    w.delay = s.delay;
    w.stop_natural = s.stop_natural;
    // The page's amount as it stands: scrollamount=0 holds the content still.
    w.amount = b.marquee->parameters[MARQUEE_SCROLL_AMOUNT];
    return w;
}

// What a marquee record collected: the focus items of the records inside
// the marquee (MarqueeRecord::focus_items).
struct MarqueeItems {
    int32_t count;
    FocusItem *items[1];
};
// A focus item that moves with the content: focusable, not empty, hidden or removed.
constexpr uint32_t kMovingItemMask = FI_FOCUSABLE | FI_EMPTY | FI_HIDDEN | FI_REMOVED;
// An image with a named map, whose area items follow it.
constexpr uint32_t kMapImageMask = FI_FOCUSABLE | FI_MAP_IMAGE | FI_MAP_UNNAMED;

LayoutNode *next_in(LayoutView *lv, LayoutNode *n, const LayoutNode *root)
{
    if (LayoutNode *child = Box_FirstChild(lv, n))
        return child;
    for (; n && n != root; n = Box_Parent(lv, n))
        if (LayoutNode *after = Box_Next(lv, n))
            return after;
    return nullptr;
}

void shift(int32_t rect[4], int64_t dx, int64_t dy)
{
    rect[0] = clamp32(rect[0] + dx);
    rect[1] = clamp32(rect[1] + dy);
}

// Places the content box of the marquee at x, y.
void place_content(LayoutView *lv, RecordNode *record, int32_t x, int32_t y)
{
    MarqueeBoxes b;
    if (!marquee_boxes(lv, record, &b))
        return;
    b.content->box.x = x;
    b.content->box.y = y;
}

// The marquee's rectangle in document coordinates, widened by twice the
// focus-ring outset; false when it has no boxes.
bool marquee_rect(LayoutView *lv, RecordNode *record, int32_t outset, ViewRect *rect)
{
    MarqueeBoxes b;
    if (!marquee_boxes(lv, record, &b))
        return false;
    BoxRect r{};
    (void)Box_GetRect(&b.outer->node, &r);
    int32_t x = 0, y = 0;
    (void)Layout_BoxDocumentPosition(lv, &b.outer->node, &x, &y);
    int64_t widen = 2 * (int64_t)(outset > 0 ? outset : 0);
    *rect = ViewRect{clamp32(x - widen), clamp32(y - widen), clamp32(r.width + 2 * widen),
                     clamp32(r.height + 2 * widen)};
    return true;
}

// Whether the marquee is visible; a hidden one waits (neither moves nor
// keeps its place) when the registry asks so.
bool hidden_waits(PageView *view, LayoutView *lv, RecordNode *record)
{
    MarqueeBoxes b;
    if (!view->registry || !(view->registry->flag_word & REGISTRY_HIDDEN_MARQUEES_WAIT) ||
        !marquee_boxes(lv, record, &b))
        return false;
    return Box_Decoration(lv, b.outer)->visibility != CSS_KW_VISIBLE;
}

// A marquee timer lives on the view's list; the layout's stand-in timer
// (made before the view existed) is replaced by one there.
ViewTimer *timer_of(PageView *view, MarqueeRecord *m)
{
    for (void *n = first(view, view->timers); n; n = next(view, n)) {
        auto *t = (ViewTimer *)n;
        if (t->kind == TIMER_KIND_MARQUEE && t->record == m->record)
            return m->timer = t;
    }
    ViewTimer *t = PageView_NewMarqueeTimer(view, m->record);
    if (t)
        m->timer = t;
    return t;
}

// A marquee met by the update carries the marquees inside it with it:
// they restart too, whether their own rectangles met it or not.
void restart_nested(PageView *view, LayoutView *lv, MarqueeRecord *m)
{
    auto *collected = (MarqueeItems *)m->focus_items;
    for (int32_t i = 0; collected && i < collected->count; i++) {
        RecordNode *r = collected->items[i]->record;
        if (!r || (r->record.code != RECORD_CODE_MARQUEE && r->record.code != RECORD_CODE_POSITIONED_MARQUEE))
            continue;
        MarqueeRecord *inner = Layout_FindMarquee(lv, r);
        if (inner && inner != m && !(inner->flags & MARQUEE_STOPPED))
            (void)PageView_StartMarquee(view, inner, MARQUEE_RESTART_MODE);
    }
}

}  // namespace

int32_t PageView_StartMarquee(PageView *view, MarqueeRecord *m, int32_t mode)
{
    LayoutView *lv = PageView_LayoutView(view);
    MarqueeBoxes b;
    if (!lv || !m || !marquee_boxes(lv, m->record, &b))
        return 0;
    ViewTimer *timer = timer_of(view, m);
    if (!timer)
        return 0;
    MarqueeGeometry g = geometry_of(lv, b);
    const LayoutMarquee &style = b.marquee->style;
    if (style.loop == 0 || style.display != CSS_KW_WAP_MARQUEE || frame_stopped(view)) {
        (void)PageView_MoveMarquee(view, m, g.natural_x, g.natural_y);
        park(view, timer);
        return 0;
    }
    if ((view->flags & VIEW_ANIMATIONS_OFF) || (mode == MARQUEE_RESTART_MODE && timer->loops_left == 0))
        return 0;
    bool armed = timer->flags & TIMER_ARMED;
    MarqueeStyleWords words = style_words(b);
    if (m->flags & MARQUEE_RESTART) {
        if (mode != MARQUEE_RESTART_MODE)
            return 0;
        m->flags &= ~MARQUEE_RESTART;
    } else if (mode == MARQUEE_RESTART_MODE && (armed || timer->motion.delay > 0)) {
        // A motion once begun goes on from where it stands (a delay of 0
        // means it never began: it begins below).
        return armed ? 0 : PageView_ScheduleTimer(view, timer, timer->motion.delay);
    } else if (mode == MARQUEE_CONTINUE && armed) {
        return 0;
    }
    int reset = !armed || hidden_waits(view, lv, m->record);
    Marquee_Begin(timer, &words, &g, reset);
    if (reset)
        (void)PageView_MoveMarquee(view, m, timer->motion.x, timer->motion.y);
    if (!armed)
        return PageView_ScheduleTimer(view, timer, timer->motion.delay);
    return reset;
}

void PageView_UpdateTimedBoxRects(PageView *view, const ViewRect *rect)
{
    LayoutView *lv = PageView_LayoutView(view);
    LayoutTimedLists *lists = lv ? Layout_TimedLists(lv) : nullptr;
    if (!lists)
        return;
    for (MarqueeRecord *m = lists->marquees; m; m = m->next) {
        if (m->flags & MARQUEE_STOPPED)
            continue;
        if (!PageView_CollectMarqueeItems(view, m))
            return;
        ViewRect r;
        ViewTimer *t = timer_of(view, m);
        if (!t || !marquee_rect(lv, m->record, t->motion.ring_outset, &r))
            continue;
        if (rect && !meets(r, *rect))
            continue;
        (void)PageView_StartMarquee(view, m, MARQUEE_RESTART_MODE);
        restart_nested(view, lv, m);
    }
}

void PageView_UpdateTimerTimes(PageView *view)
{
    LayoutView *lv = PageView_LayoutView(view);
    LayoutTimedLists *lists = lv ? Layout_TimedLists(lv) : nullptr;
    if (!lists)
        return;
    for (MarqueeRecord *m = lists->marquees; m; m = m->next)
        if (!(m->flags & MARQUEE_STOPPED))
            if (ViewTimer *t = timer_of(view, m))
                t->motion.ring_outset = Layout_FocusRingOutset(lv, m->record);
}

void PageView_ClearTimers(PageView *view)
{
    LayoutView *lv = PageView_LayoutView(view);
    LayoutTimedLists *lists = lv ? Layout_TimedLists(lv) : nullptr;
    if (!lists)
        return;
    for (MarqueeRecord *m = lists->marquees; m; m = m->next) {
        m->flags &= ~MARQUEE_FOCUS_COLLECTED;
        Heap_Free(m->focus_items);
        m->focus_items = nullptr;
    }
}

void PageView_MarqueeStep(PageView *view, ViewTimer *timer)
{
    if ((view->flags & VIEW_ANIMATIONS_OFF) || timer->loops_left == 0)
        return;
    MarqueeMotion *m = &timer->motion;
    bool rearm;
    LayoutView *lv = PageView_LayoutView(view);
    if (frame_stopped(view)) {
        rearm = false;
        *axis(m) = m->start;
    } else if (lv && timer->record && hidden_waits(view, lv, timer->record)) {
        rearm = false;
    } else {
        rearm = Marquee_Advance(timer) != 0;
    }
    DocumentFrame *frame = view->frame;
    ViewRect shown{};
    MarqueeRecord *record = lv && timer->record ? Layout_FindMarquee(lv, timer->record) : nullptr;
    if (record) {
        (void)PageView_MoveMarquee(view, record, m->x, m->y);
        if (frame && marquee_rect(lv, timer->record, m->ring_outset, &shown)) {
            shown.x = clamp32((int64_t)shown.x - frame->viewport.scroll_x);
            shown.y = clamp32((int64_t)shown.y - frame->viewport.scroll_y);
            ViewRect visible{};
            bool seen = Frame_GetVisibleRect(frame, &visible) && meets(shown, visible);
            if (seen && Viewport_InvalidateRect(frame, &shown))
                Viewport_FlushRepaint(frame);
            if (!seen && view->registry && view->registry->marquees_visible_only)
                rearm = false;
        }
    }
    if (rearm && timer->loops_left != 0)
        (void)PageView_ScheduleTimer(view, timer, m->delay);
}

int PageView_CollectMarqueeItems(PageView *view, MarqueeRecord *m)
{
    LayoutView *lv = PageView_LayoutView(view);
    if (!lv || (m->flags & (MARQUEE_STOPPED | MARQUEE_FOCUS_COLLECTED)))
        return 1;
    const LayoutNode *root = &m->record->node;
    int64_t count = 0;
    for (LayoutNode *n = Box_FirstChild(lv, root) ? next_in(lv, &m->record->node, root) : nullptr; n;
         n = next_in(lv, n, root))
        count += Box_Kind(n) == BOX_KIND_RECORD && ((RecordNode *)n)->focus;
    if (count > INT32_MAX / (int64_t)sizeof(FocusItem *) - 2)
        return 0;
    auto *collected = (MarqueeItems *)Heap_Alloc((int32_t)(sizeof(MarqueeItems) + count * sizeof(FocusItem *)));
    if (!collected)
        return 0;
    collected->count = 0;
    for (LayoutNode *n = Box_FirstChild(lv, root) ? next_in(lv, &m->record->node, root) : nullptr;
         n && collected->count < count; n = next_in(lv, n, root))
        if (Box_Kind(n) == BOX_KIND_RECORD && ((RecordNode *)n)->focus)
            collected->items[collected->count++] = (FocusItem *)((RecordNode *)n)->focus;
    Heap_Free(m->focus_items);
    m->focus_items = collected;
    m->flags |= MARQUEE_FOCUS_COLLECTED;
    return 1;
}

int PageView_MoveMarquee(PageView *view, MarqueeRecord *m, int32_t x, int32_t y)
{
    LayoutView *lv = PageView_LayoutView(view);
    MarqueeBoxes b;
    if (!lv || !marquee_boxes(lv, m->record, &b))
        return 1;
    if (!PageView_CollectMarqueeItems(view, m))
        return 0;
    int64_t dx = (int64_t)x - b.content->box.x, dy = (int64_t)y - b.content->box.y;
    place_content(lv, m->record, x, y);
    auto *collected = (MarqueeItems *)m->focus_items;
    if ((dx == 0 && dy == 0) || !collected)
        return 1;
    for (int32_t i = 0; i < collected->count; i++) {
        FocusItem *item = collected->items[i];
        if ((item->flags & kMovingItemMask) == FI_FOCUSABLE)
            shift(item->rect, dx, dy);
        if ((item->flags & kMapImageMask) != FI_MAP_IMAGE)
            continue;
        // The image's area items follow it in its group.
        for (void *n = next(view, item); n && (((FocusItem *)n)->flags & FI_AREA); n = next(view, n))
            shift(((FocusItem *)n)->rect, dx, dy);
    }
    return 1;
}

// ---------------------------------------------------------------- the layout's calls

int ViewTimers_RegisterBlink(LayoutView *view, RecordNode *record)
{
    return ViewTimers_GetBlink(view, &record->node);
}

int ViewTimers_GetBlink(LayoutView *view, LayoutNode *root)
{
    PageView *pv = view->page_view;
    if (!pv || !(pv->flags & VIEW_ACTIVE) || !pv->blink_records)
        return 1;
    return PageView_GetTimedRecord(pv, root) != nullptr;
}

LayoutBlinkRecord *ViewTimers_FindBlink(LayoutView *view, LayoutNode *root)
{
    PageView *pv = view->page_view;
    BlinkRecord *b = pv && (pv->flags & VIEW_ACTIVE) ? PageView_FindTimedRecord(pv, root) : nullptr;
    return b ? &b->layout : nullptr;
}

void ViewTimers_StartMarquee(LayoutView *view, RecordNode *record)
{
    PageView *pv = view->page_view;
    if (pv && (pv->flags & VIEW_ACTIVE) && pv->timers)
        if (MarqueeRecord *m = Layout_FindMarquee(view, record))
            (void)PageView_StartMarquee(pv, m, MARQUEE_START);
}

void ViewTimers_UpdateGeometry(LayoutView *view)
{
    FocusOps_UpdateGeometry(view);
    PageView *pv = view->page_view;
    if (!pv || !(pv->flags & VIEW_ACTIVE))
        return;
    PageView_UpdateAreaRects(pv);
    PageView_UpdateTimerTimes(pv);
    PageView_ClearTimers(pv);
}

void ViewTimers_UpdateAnimations(LayoutView *view)
{
    PageView *pv = view->page_view;
    if (pv && (pv->flags & VIEW_ACTIVE))
        PageView_UpdateAnimations(pv, nullptr);
}

void ViewTimers_VisibleChanged(LayoutView *view, const ViewRect *visible, int32_t)
{
    PageView *pv = view->page_view;
    if (!pv || !(pv->flags & VIEW_ACTIVE) || !visible)
        return;
    PageView_UpdateAnimations(pv, visible);
    PageView_UpdateTimedBoxRects(pv, visible);
}

void ViewTimers_RestartMarquee(PageView *view, void *marquee)
{
    if (marquee && (view->flags & VIEW_ACTIVE))
        (void)PageView_StartMarquee(view, (MarqueeRecord *)marquee, MARQUEE_RESTART_MODE);
}
