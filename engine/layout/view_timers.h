// view_timers.h: the page view's timers, blinking and marquee motion.
//
// The view keeps one list of timers in due order (view->timers, the blink
// timer first at set-up). PageView_Step runs the due ones through
// PageView_RunTimers and waits for the next:
//
//   ViewTimer *t = PageView_NewEventTimer(view, control, data);
//   PageView_ScheduleTimer(view, t, 250);        // a page event in 250 ms
//   int32_t delay = PageView_RunTimers(view);    // 0 once it was delivered
//
// Blink records (view->blink_records) name the records whose text blinks,
// with the rectangle they cover; the blink timer flips the view's blink
// phase (PAGE_VIEW_BLINK_PHASE: the text is hidden) and repaints them.
// A marquee timer moves its content by its scroll amount each step
// (Marquee_Begin, Marquee_Advance); every position is clamped to 32 bits.
#pragma once

#include <cstdint>

#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"

// View flags of the timers (PageView::flags).
enum : uint32_t {
    VIEW_BLINK_PHASE = 8,            // blinking text is hidden now
    VIEW_BLINK_OFF = 0x40000,        // blinking is off for this view
    VIEW_ANIMATIONS_OFF = 0x80000,   // marquees do not move in this view
};
// Blink record states.
enum : uint32_t { BLINK_STOPPED = 1 };

// A view's blink record, on its blink_records list.
struct BlinkRecord {
    LayoutBlinkRecord layout;        // node, state (BLINK_*), rectangle in document coordinates
    int32_t end_time;                // engine time the blinking ends, once restarted
};

// Unlinks the timer and queues it armed, after every armed timer due no
// later (timers due at the same time keep their order); a negative delay
// means the period of a periodic timer. Answers the due time.
int32_t PageView_ScheduleTimer(PageView *view, ViewTimer *timer, int32_t delay);
// Runs the first timer when it is armed and due; the delay until the next
// armed one, 0 after a page event, PAGE_NO_DELAY none.
int32_t PageView_RunTimers(PageView *view);
// The default of LayoutStandIns.run_timers (PageView_RunTimers goes through it).
int32_t ViewTimers_Run(PageView *view);
// A page-event timer on the view's list, not armed: when due it delivers a
// WML action input with data to the form control; without a control it
// resumes the view's page making instead. Null out of memory.
ViewTimer *PageView_NewEventTimer(PageView *view, void *control, intptr_t data);
// A marquee timer on the view's list, not armed. Null out of memory.
ViewTimer *PageView_NewMarqueeTimer(PageView *view, RecordNode *record);
// The blink timer's step: flips the phase, ends blinking whose time is up,
// repaints the visible blink records and re-arms itself.
void PageView_BlinkStep(PageView *view, ViewTimer *timer);

// The node's blink record, made (stopped unless blinking has no end) when
// it has none; its stale mark cleared. Null out of memory.
BlinkRecord *PageView_GetTimedRecord(PageView *view, LayoutNode *node);
// The node's blink record, or null.
BlinkRecord *PageView_FindTimedRecord(PageView *view, LayoutNode *node);
// Blink records meeting rect (null: all of the page) start blinking again
// for the blink duration; the blink timer is armed when any blink record
// met it, disarmed otherwise.
void PageView_UpdateAnimations(PageView *view, const ViewRect *rect);
// Every live blink record takes the block rectangle of its subtree.
void PageView_UpdateAreaRects(PageView *view);
// Frees the queued page events aimed at node or below it, the node's blink
// record and the timers naming its record.
void PageView_ForgetNode(PageView *view, LayoutNode *node);

// ---- Marquee motion

// What a marquee's motion starts from: its style, its content's natural
// place, the inner size of the marquee box and the content's size.
struct MarqueeGeometry {
    int32_t natural_x, natural_y;
    int32_t inner_width, inner_height;
    int32_t content_width, content_height;
};
struct MarqueeStyleWords {
    uint32_t behaviour;              // MARQUEE_BEHAVIOUR_*
    uint32_t direction;              // MARQUEE_DIR_*
    int32_t loop;                    // negative: for ever
    int32_t amount;                  // pixels per step
    int32_t delay;                   // ms
    int32_t stop_natural;            // after the last loop the content stands at its natural place
};
// Sets the travel of the motion; with reset the content goes to where its
// direction starts (an alternate marquee one amount before it).
void Marquee_Begin(ViewTimer *timer, const MarqueeStyleWords *style, const MarqueeGeometry *geometry, int reset);
// One step: the content moves by the amount and wraps, turns or stops at
// the end of a pass. 1 when more steps follow, 0 after the last loop.
int Marquee_Advance(ViewTimer *timer);
// The marquee timer's step: advances, places the content (the timer's
// record's content box, when it has a layout), repaints and re-arms.
void PageView_MarqueeStep(PageView *view, ViewTimer *timer);

// ---- Marquee records and the layout's calls

enum : int32_t { MARQUEE_START = 0, MARQUEE_CONTINUE = 1, MARQUEE_RESTART_MODE = 2 };
// The least delay between a marquee's steps (a smaller or missing one
// would keep the engine stepping without a pause).
enum : int32_t { MARQUEE_MIN_DELAY_MS = 60 };
// Starts (mode 0), continues (1) or restarts (2) the marquee's motion from
// its laid-out boxes. A marquee that does not animate (loop 0, not shown as
// a marquee, a stopped frame) stands at its natural place, its timer
// disarmed. Answers the due time when it scheduled the timer, else whether
// the content was reset.
int32_t PageView_StartMarquee(PageView *view, MarqueeRecord *marquee, int32_t mode);
// The focus items of the records inside the marquee, collected once (a
// stopped record collects nothing): 1, or 0 out of memory.
int PageView_CollectMarqueeItems(PageView *view, MarqueeRecord *marquee);
// Places the marquee's content at x, y and moves the rectangles of the
// focus items inside it (and the area items after a map image's) with it:
// 1, or 0 when collecting them ran out of memory.
int PageView_MoveMarquee(PageView *view, MarqueeRecord *marquee, int32_t x, int32_t y);
// Restarts every marquee whose rectangle meets rect (null: every one).
void PageView_UpdateTimedBoxRects(PageView *view, const ViewRect *rect);
// Every live marquee's timer takes the focus-ring outset of its element.
void PageView_UpdateTimerTimes(PageView *view);
// Forgets what the marquee records collected; they collect again on demand.
void PageView_ClearTimers(PageView *view);

// What the layout and the frame's services call (layout view first).
int ViewTimers_RegisterBlink(LayoutView *view, RecordNode *record);
int ViewTimers_GetBlink(LayoutView *view, LayoutNode *root);
LayoutBlinkRecord *ViewTimers_FindBlink(LayoutView *view, LayoutNode *root);
void ViewTimers_StartMarquee(LayoutView *view, RecordNode *record);
// After geometry changed: focus items, blink rectangles, timer times.
void ViewTimers_UpdateGeometry(LayoutView *view);
void ViewTimers_UpdateAnimations(LayoutView *view);
// The visible rectangle (document terms) moved: blinking and marquees in it restart.
void ViewTimers_VisibleChanged(LayoutView *view, const ViewRect *visible, int32_t image_margin);
// A marquee's node data took an event: the marquee restarts.
void ViewTimers_RestartMarquee(PageView *view, void *marquee);
