// page_events_test.cpp: page events on a real page, laid out in a real
// window and frame: the order of dispatch (capture on the ancestors, the
// target, bubbling), events that do not bubble, stop and prevent, the
// wheel's DOMMouseScroll fallback, custom events by name, the queue (an
// event on an empty queue runs at once, one behind waits), resumption of a
// busy or unfinished handler, the drain's 100 ms, the element state bits
// with capture listeners, the document's "load", unload releasing what
// queued events hold, link delivery and the new-window rule for events
// that did not come from the user, and record delivery by kind.
//
// Listeners are kind-8 records whose script job is the test's: each call
// of the handler slot is written as "LABEL TYPE PHASE TARGET CURRENT" and
// answered as the test sets.
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/tree_nodes.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "support/browser_window_host.h"
#include "support/document_order.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

namespace {

const char kPage[] =
    "<html id=root><body id=body>"
    "<div id=outer><p id=mid><span id=inner>text</span></p></div>"
    "<p id=other>other</p><p id=link>link</p>"
    "</body></html>";

// How a listener answers its calls.
struct Answer {
    uint16_t flags = 0;      // ND_STOP, ND_PREVENT
    int busy = 0;            // calls still answered busy
    int job_steps = 0;       // > 0: a handler job that needs this many steps
    uint16_t job_result = 0; // flags the job sets on its record when it finishes
};

class PageEventsTest;
PageEventsTest *gTest = nullptr;

class PageEventsTest : public PageRenderTest {
protected:
    PageRender r;
    DocumentFrame *frame = nullptr;
    PageView *view = nullptr;
    LayoutView *lv = nullptr;
    std::vector<std::string> lines;
    std::map<NodeData *, std::string> labels;
    std::map<NodeData *, Answer> answers;
    std::map<void *, NodeData *> job_record;   // a job and the record whose handler it runs
    std::map<void *, int> job_left;
    int job_releases = 0;
    intptr_t next_function = 1;

    void SetUp() override
    {
        PageRenderTest::SetUp();
        gTest = this;
        Load(kPage);
        InteractionLater.queue_event_handler = queue_handler;
        InteractionLater.script_job_step = step_job;
        InteractionLater.script_job_release = release_job;
    }
    void TearDown() override
    {
        PageRender_Close(&r);
        InteractionLater_SetDefaults();
        gTest = nullptr;
        PageRenderTest::TearDown();
    }
    void Load(const std::string &html)
    {
        std::string path = TestHost_TempDir() + "/events.html";
        std::ofstream(path) << html;
        PageRenderOptions options;
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), options)) << r.error;
        frame = PageRender_Frame(&r);
        view = &frame->page_view;
        lv = &frame->viewport.layout;
        ASSERT_EQ(lv, PageView_LayoutView(view));
    }

    // The element record of an id (the html element is "root").
    RecordNode *Rec(const std::string &id)
    {
        DocumentTree *tree = &frame->documents.current->tree;
        auto *n = (ElementNode *)DocumentOrder_ElementById(tree, id);
        return n ? (RecordNode *)n->layout : nullptr;
    }
    std::string IdOf(RecordNode *record)
    {
        for (const char *id : {"root", "body", "outer", "mid", "inner", "other", "link"})
            if (Rec(id) == record)
                return id;
        return record ? "?" : "-";
    }
    FocusItem *Holder(const std::string &id) { return FocusItem_Ensure(lv, Rec(id), 0); }

    // A listener of the type on the element; label defaults to "id:type:capture|bubble".
    NodeData *Listen(const std::string &id, int32_t type, bool capture, const char *name = nullptr,
                     std::string label = "")
    {
        FocusItem *holder = Holder(id);
        EXPECT_NE(nullptr, holder);
        NodeData *r = NodeData_New(view, NODE_DATA_LISTENER, (uint16_t)(ND_LISTENS | ND_LOCKED | (capture ? ND_CAPTURE : 0)),
                                   type);
        EXPECT_NE(nullptr, r);
        r->value2 = next_function++;
        if (name)
            r->name = Atom_Intern(name, (int32_t)std::strlen(name), 0);
        NodeData_Attach(view, holder, r);
        if (label.empty())
            label = id + ":" + (name ? name : DomEventNameTable[type]) + (capture ? ":capture" : ":bubble");
        labels[r] = label;
        return r;
    }

    PageEvent Event(int32_t type, const std::string &target, const char *name = nullptr)
    {
        PageEvent e;
        std::memset(&e, 0, sizeof e);
        PageEvent_Init(&e, nullptr, type);
        e.target = Rec(target);
        if (name)
            e.custom_name = Atom_Intern(name, (int32_t)std::strlen(name), 0);
        return e;
    }
    // Posts the event (its name reference is the test's and is dropped).
    uint32_t Post(PageEvent e)
    {
        uint32_t posted = PageEvent_Post(view, &e, nullptr);
        if (e.custom_name)
            Atom_AddRef(e.custom_name, -1);
        return posted;
    }
    // Steps the view until its queue is empty (a default action may post
    // more events, as a click's "DOMActivate"); bounded.
    void Settle()
    {
        for (int i = 0; i < 20 && Queued(); i++)
            (void)PageView_Step(view, 0);
        EXPECT_EQ(0, Queued());
    }
    int Queued()
    {
        int n = 0;
        for (void *q = PageList_First(view, view->page_events); q; q = PageList_Next(view, q))
            n++;
        return n;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

    // ---- the script side's slots

    static int queue_handler(PageView *view, FocusItem *, void *, NodeData *record, void *queue_node, PageEvent *event)
    {
        PageEventsTest *t = gTest;
        const char *type = event->type->id == EVENT_USER ? Atom_Text(event->custom_name)
                                                          : DomEventNameTable[event->type->id];
        std::string line = t->labels[record] + " " + type + " " + std::to_string(event->phase) + " " +
                           t->IdOf(event->target) + " " + t->IdOf(event->current_node);
        if (event->flags & EVENT_PREVENTED)
            line += " prevented";
        t->lines.push_back(line);
        Answer &a = t->answers[record];
        if (a.busy > 0) {
            a.busy--;
            record->flags |= ND_BUSY;
            return 1;
        }
        record->flags |= a.flags;
        if (a.job_steps > 0) {
            void *job = NodeHeap_Header(&view->heap, queue_node)->first_child;
            if (!job) {
                job = NodeHeap_NewNode(&view->heap, 16);
                NodeHeap_InsertBefore(&view->heap, queue_node, nullptr, job);
            }
            t->job_record[job] = record;
            t->job_left[job] = a.job_steps;
            record->flags |= ND_JOB_QUEUED;
        }
        return 1;
    }
    static int step_job(PageView *, void *job, PageEvent *, int32_t *next_time)
    {
        PageEventsTest *t = gTest;
        *next_time = 5;
        int &left = t->job_left[job];
        if (left > 0 && --left > 0)
            return 0;
        NodeData *record = t->job_record[job];
        if (record)
            record->flags |= t->answers[record].job_result;
        t->job_record[job] = nullptr;
        return 1;
    }
    static void release_job(PageView *, void *) { gTest->job_releases++; }
};

// ---------------------------------------------------------------- dispatch

// With capture and bubble listeners on the target and every ancestor: the
// capture listeners of the ancestors from the root down, the target's own
// (not its capture ones), then bubbling up; "focus", "load" and "submit"
// do not bubble and end at the target.
TEST_F(PageEventsTest, DispatchOrderThroughThePhases)
{
    const char *chain[] = {"root", "body", "outer", "mid", "inner"};
    for (int32_t type : {EVENT_CLICK, EVENT_FOCUS, EVENT_LOAD, EVENT_SUBMIT})
        for (const char *id : chain) {
            Listen(id, type, true);
            Listen(id, type, false);
        }
    EXPECT_TRUE(view->flags & VIEW_CAPTURE_LISTENERS);
    struct Case {
        int32_t type;
        const char *target;
        std::vector<std::string> want;
    } cases[] = {
        {EVENT_CLICK, "inner",
         {"root:click:capture click 1 inner root", "body:click:capture click 1 inner body",
          "outer:click:capture click 1 inner outer", "mid:click:capture click 1 inner mid",
          "inner:click:bubble click 2 inner inner", "mid:click:bubble click 3 inner mid",
          "outer:click:bubble click 3 inner outer", "body:click:bubble click 3 inner body",
          "root:click:bubble click 3 inner root"}},
        {EVENT_FOCUS, "inner",
         {"root:focus:capture focus 1 inner root", "body:focus:capture focus 1 inner body",
          "outer:focus:capture focus 1 inner outer", "mid:focus:capture focus 1 inner mid",
          "inner:focus:bubble focus 2 inner inner"}},
        {EVENT_LOAD, "mid",
         {"root:load:capture load 1 mid root", "body:load:capture load 1 mid body",
          "outer:load:capture load 1 mid outer", "mid:load:bubble load 2 mid mid"}},
        {EVENT_SUBMIT, "outer",
         {"root:submit:capture submit 1 outer root", "body:submit:capture submit 1 outer body",
          "outer:submit:bubble submit 2 outer outer"}},
        // The root element: no capture phase above it.
        {EVENT_CLICK, "root", {"root:click:bubble click 2 root root"}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(1u, Post(Event(c.type, c.target)));
        Settle();
        EXPECT_EQ(c.want, Take()) << DomEventNameTable[c.type] << " on " << c.target;
    }
}

// Without capture listeners in the view the dispatch starts at the target;
// one capture listener anywhere makes it start at the root element.
TEST_F(PageEventsTest, DispatchStartsAtTheTargetWithoutCaptureListeners)
{
    Listen("mid", EVENT_CLICK, false);
    PageEvent e = Event(EVENT_CLICK, "inner");
    PageEvent_BeginDispatch(view, &e);
    EXPECT_EQ(Rec("inner"), e.current_node);
    EXPECT_EQ((uint32_t)PHASE_AT_TARGET, e.phase);
    Listen("other", EVENT_DBLCLICK, true);
    PageEvent_BeginDispatch(view, &e);
    EXPECT_EQ(Rec("root"), e.current_node);
    EXPECT_EQ((uint32_t)PHASE_CAPTURING, e.phase);
    EXPECT_EQ(nullptr, e.current_listener);
}

// Bit 16 stops the propagation after the node's other listeners; bit 32
// prevents the default, which the listeners after it see.
TEST_F(PageEventsTest, StopAndPrevent)
{
    answers[Listen("inner", EVENT_CLICK, false, nullptr, "inner-a")].flags = ND_PREVENT;
    Listen("inner", EVENT_CLICK, false, nullptr, "inner-b");
    answers[Listen("mid", EVENT_CLICK, false, nullptr, "mid-a")].flags = ND_STOP;
    Listen("mid", EVENT_CLICK, false, nullptr, "mid-b");
    Listen("outer", EVENT_CLICK, false, nullptr, "outer");
    ASSERT_EQ(1u, Post(Event(EVENT_CLICK, "inner")));
    EXPECT_EQ((std::vector<std::string>{"inner-a click 2 inner inner", "inner-b click 2 inner inner prevented",
                                        "mid-a click 3 inner mid prevented", "mid-b click 3 inner mid prevented"}),
              Take());
}

// "mousewheel" reaches a "DOMMouseScroll" listener only on an element
// without a "mousewheel" one.
TEST_F(PageEventsTest, WheelFallsBackToDomMouseScroll)
{
    Listen("mid", EVENT_MOUSEWHEEL, false);
    Listen("mid", EVENT_DOM_MOUSE_SCROLL, false);
    Listen("outer", EVENT_DOM_MOUSE_SCROLL, false);
    ASSERT_EQ(1u, Post(Event(EVENT_MOUSEWHEEL, "inner")));
    EXPECT_EQ((std::vector<std::string>{"mid:mousewheel:bubble mousewheel 3 inner mid",
                                        "outer:DOMMouseScroll:bubble mousewheel 3 inner outer"}),
              Take());
    ASSERT_EQ(1u, Post(Event(EVENT_DOM_MOUSE_SCROLL, "inner")));
    EXPECT_EQ((std::vector<std::string>{"mid:DOMMouseScroll:bubble DOMMouseScroll 3 inner mid",
                                        "outer:DOMMouseScroll:bubble DOMMouseScroll 3 inner outer"}),
              Take());
}

// Custom events match by name, and names map to types as the table says.
TEST_F(PageEventsTest, UserEventsMatchByName)
{
    Listen("mid", EVENT_USER, false, "alpha");
    Listen("mid", EVENT_USER, false, "beta");
    Listen("outer", EVENT_USER, true, "alpha");
    ASSERT_EQ(1u, Post(Event(EVENT_USER, "inner", "alpha")));
    EXPECT_EQ((std::vector<std::string>{"outer:alpha:capture alpha 1 inner outer", "mid:alpha:bubble alpha 3 inner mid"}),
              Take());
    ASSERT_EQ(1u, Post(Event(EVENT_USER, "inner", "gamma")));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(0u, Post(Event(EVENT_USER, "inner")));   // no name: refused
    struct Case {
        const char *name;
        int32_t type;
    } names[] = {{"click", EVENT_CLICK},           {"DOMMouseScroll", EVENT_DOM_MOUSE_SCROLL},
                 {"DOMFocusIn", EVENT_DOM_FOCUS_IN}, {"user", EVENT_USER},
                 {"Click", EVENT_USER},            {"clicks", EVENT_USER},
                 {"", EVENT_USER}};
    for (const Case &c : names)
        EXPECT_EQ(c.type, PageEvent_TypeOfName(c.name, (int32_t)std::strlen(c.name))) << c.name;
    for (int32_t id = 0; id < EVENT_TYPE_COUNT; id++)
        EXPECT_EQ((uint32_t)id, PageEventTypeTable[id].id);
    EXPECT_EQ((uint32_t)EVENT_CANCELABLE, PageEventTypeTable[EVENT_SUBMIT].flags);
    EXPECT_EQ((uint32_t)EVENT_CANCELABLE, PageEventTypeTable[EVENT_RESET].flags);
    EXPECT_EQ(0u, PageEventTypeTable[EVENT_LOAD].flags);
}

// A removed listener is not called; an element whose item is removed ends
// the walk there.
TEST_F(PageEventsTest, RemovedRecordsAndItemsAreSkipped)
{
    Listen("inner", EVENT_CLICK, false)->flags |= ND_REMOVED;
    Listen("mid", EVENT_CLICK, false);
    Listen("outer", EVENT_CLICK, false);
    ASSERT_EQ(1u, Post(Event(EVENT_CLICK, "inner")));
    Settle();
    EXPECT_EQ((std::vector<std::string>{"mid:click:bubble click 3 inner mid", "outer:click:bubble click 3 inner outer"}),
              Take());
    Holder("mid")->flags |= FI_REMOVED;
    ASSERT_EQ(1u, Post(Event(EVENT_CLICK, "inner")));
    Settle();
    EXPECT_TRUE(Take().empty());
}

// ---------------------------------------------------------------- queue and resumption

// An event posted on an empty queue is dispatched before PageEvent_Post
// returns; one posted behind it waits. A busy script engine (64) gets the
// same record again at the next drain, at once (delay 0).
TEST_F(PageEventsTest, EmptyQueueRunsAtOnceAndBusyRecordIsTriedAgain)
{
    NodeData *click = Listen("inner", EVENT_CLICK, false);
    Listen("inner", EVENT_DBLCLICK, false);
    answers[click].busy = 2;
    ASSERT_EQ(1u, Post(Event(EVENT_CLICK, "inner")));
    EXPECT_EQ((std::vector<std::string>{"inner:click:bubble click 2 inner inner"}), Take());
    ASSERT_EQ(1u, Post(Event(EVENT_DBLCLICK, "inner")));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(2, Queued());
    QueuedEvent *first = (QueuedEvent *)PageList_First(view, view->page_events);
    int32_t next_time = -1;
    EXPECT_EQ(0, PageEvent_Drain(view, first, &first->event, &next_time));
    EXPECT_EQ(0, next_time);
    EXPECT_EQ((std::vector<std::string>{"inner:click:bubble click 2 inner inner"}), Take());
    (void)PageView_Step(view, 0);
    EXPECT_EQ((std::vector<std::string>{"inner:click:bubble click 2 inner inner",
                                        "inner:dblclick:bubble dblclick 2 inner inner"}),
              Take());
    EXPECT_EQ(0, Queued());
}

// A handler job (128) that does not finish at once ends the drain; the
// next one finishes it, takes the record's results (here: stop) and goes
// on after that record. The job is released with the event.
TEST_F(PageEventsTest, QueuedHandlerJobResumesAfterItsRecord)
{
    NodeData *first = Listen("inner", EVENT_CLICK, false, nullptr, "first");
    answers[first].job_steps = 2;
    answers[first].job_result = ND_STOP;
    Listen("inner", EVENT_CLICK, false, nullptr, "second");
    Listen("mid", EVENT_CLICK, false, nullptr, "mid");
    ASSERT_EQ(1u, Post(Event(EVENT_CLICK, "inner")));
    EXPECT_EQ((std::vector<std::string>{"first click 2 inner inner"}), Take());
    EXPECT_EQ(1, Queued());
    EXPECT_EQ(0, job_releases);
    int32_t delay = PageView_Step(view, 0);
    EXPECT_LE(delay, 5);
    EXPECT_EQ((std::vector<std::string>{"second click 2 inner inner"}), Take());
    EXPECT_EQ(0, Queued());
    EXPECT_EQ(1, job_releases);
}

// The drain stops once 100 ms have passed since it began: with every
// clock read 101 ms later, one event per step; with the clock standing,
// all of them in one.
TEST_F(PageEventsTest, DrainStopsAfterItsTimeBudget)
{
    NodeData *scroll = Listen("inner", EVENT_SCROLL, false);
    answers[scroll].busy = 1;
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(1u, Post(Event(EVENT_SCROLL, "inner")));
    EXPECT_EQ(5, Queued());
    (void)Take();
    TestHost_SetTickStep(101);
    for (int left = 4; left >= 3; left--) {
        (void)PageView_Step(view, 0);
        EXPECT_EQ(left, Queued());
    }
    TestHost_SetTickStep(0);
    (void)PageView_Step(view, 0);
    EXPECT_EQ(0, Queued());
    EXPECT_EQ(5u, Take().size());
}

// The registry's after-event callback follows each event's default action.
int gAfter = 0;
void after_event(intptr_t context, intptr_t zero, int32_t, PageModuleRegistry *)
{
    EXPECT_EQ(77, context);
    EXPECT_EQ(0, zero);
    gAfter++;
}

TEST_F(PageEventsTest, AfterEventCallbackFollowsEachEvent)
{
    PageModuleRegistry *registry = view->registry;
    registry->event_hooks[0] = (intptr_t)after_event;
    registry->event_hooks[1] = 77;
    gAfter = 0;
    ASSERT_EQ(1u, Post(Event(EVENT_RESIZE, "inner")));
    ASSERT_EQ(1u, Post(Event(EVENT_SCROLL, "other")));
    EXPECT_EQ(2, gAfter);
    registry->event_hooks[0] = registry->event_hooks[1] = 0;
}

// ---------------------------------------------------------------- state bits

// With a capture listener on the root element the dispatch starts there,
// yet hover, press, active and focus still follow the target: its chain
// is updated once per event, from the target, also when a busy listener
// makes the event run twice.
TEST_F(PageEventsTest, StateBitsFollowTheTargetWithCaptureListeners)
{
    NodeData *capture = Listen("root", EVENT_MOUSEOVER, true);
    answers[capture].busy = 1;
    Listen("root", EVENT_MOUSEDOWN, true);
    RecordNode *inner = Rec("inner"), *mid = Rec("mid"), *root = Rec("root"), *other = Rec("other");
    struct Case {
        int32_t type;
        intptr_t button;
        uint16_t inner, mid;
    } cases[] = {
        {EVENT_MOUSEOVER, 0, RECORD_HOVERED, RECORD_HOVERED},
        {EVENT_MOUSEDOWN, 1, RECORD_HOVERED, RECORD_HOVERED},   // not the plain button
        {EVENT_MOUSEDOWN, 0, RECORD_HOVERED | RECORD_PRESSED | RECORD_ACTIVE, RECORD_HOVERED | RECORD_PRESSED | RECORD_ACTIVE},
        {EVENT_FOCUS, 0, RECORD_HOVERED | RECORD_PRESSED | RECORD_ACTIVE | RECORD_FOCUSED,
         RECORD_HOVERED | RECORD_PRESSED | RECORD_ACTIVE},
        {EVENT_MOUSEUP, 0, RECORD_HOVERED | RECORD_ACTIVE | RECORD_FOCUSED, RECORD_HOVERED},
        {EVENT_BLUR, 0, RECORD_HOVERED, RECORD_HOVERED},
        {EVENT_MOUSEOUT, 0, 0, 0},
        {EVENT_DOM_ACTIVATE, 0, RECORD_ACTIVE, RECORD_ACTIVE},
    };
    for (const Case &c : cases) {
        PageEvent e = Event(c.type, "inner");
        e.detail[DETAIL_BUTTON] = c.button;
        ASSERT_EQ(1u, Post(e));
        if (Queued())
            (void)PageView_Step(view, 0);
        EXPECT_EQ(0, Queued());
        EXPECT_EQ(c.inner, inner->state) << DomEventNameTable[c.type] << " " << c.button;
        EXPECT_EQ(c.mid, mid->state) << DomEventNameTable[c.type] << " " << c.button;
        EXPECT_EQ(0, other->state & (RECORD_HOVERED | RECORD_PRESSED | RECORD_FOCUSED));
    }
    EXPECT_EQ(RECORD_ACTIVE, root->state & RECORD_ACTIVE);
}

// ---------------------------------------------------------------- document load

bool gChildrenLoaded = true;
int children_loaded(PageView *) { return gChildrenLoaded ? 1 : 0; }

// The document's "load" is posted only while the view's load state is the
// load end alone and every child frame has loaded; posting marks it, so
// it comes once.
TEST_F(PageEventsTest, DocumentLoadIsPostedOnceWhenDue)
{
    EXPECT_TRUE(view->flags & VIEW_LOAD_POSTED);   // the page's own came at its load end
    EXPECT_GE(view->load_events, 1);
    Listen("root", EVENT_LOAD, false);
    InteractionLater.child_frames_loaded = children_loaded;
    struct Case {
        uint32_t state;
        bool children, active;
        uint32_t posted;
    } cases[] = {
        {VIEW_LOAD_END, true, true, 1},
        {0, true, true, 0},
        {VIEW_LOAD_END | VIEW_LOAD_POSTED, true, true, 0},
        {VIEW_LOAD_POSTED, true, true, 0},
        {VIEW_LOAD_END, false, true, 0},
        {VIEW_LOAD_END, true, false, 0},
    };
    uint32_t kept = view->flags & ~VIEW_LOAD_STATE;
    for (const Case &c : cases) {
        gChildrenLoaded = c.children;
        view->flags = (kept & ~(c.active ? 0u : (uint32_t)VIEW_ACTIVE)) | c.state;
        EXPECT_EQ(c.posted, PageEvent_PostLoad(view)) << c.state << c.children << c.active;
        EXPECT_EQ(c.posted ? std::vector<std::string>{"root:load:bubble load 2 root root"} : std::vector<std::string>{},
                  Take());
        if (c.posted) {
            EXPECT_EQ((uint32_t)VIEW_LOAD_STATE, view->flags & VIEW_LOAD_STATE);
            EXPECT_EQ(0u, PageEvent_PostLoad(view));   // once
        }
    }
    view->flags = kept | VIEW_LOAD_STATE;
    gChildrenLoaded = true;
}

// ---------------------------------------------------------------- unload

int gRecordReleased = 0;
void note_release(IdTree *, intptr_t, intptr_t) { gRecordReleased++; }

// Unloading the view in each mode releases what its queued events hold:
// their handler jobs, their custom names and their counted script
// records (the heap check at the end finds whatever stayed).
TEST_F(PageEventsTest, UnloadReleasesQueuedEventsInEveryMode)
{
    for (int mode : {VIEW_UNLOAD_ALL, VIEW_UNLOAD_KEEP, VIEW_UNLOAD_CONTENTS}) {
        if (mode != VIEW_UNLOAD_ALL) {
            PageRender_Close(&r);
            Load(kPage);
        }
        labels.clear();
        answers.clear();
        job_releases = 0;
        gRecordReleased = 0;
        NodeData *held = Listen("inner", EVENT_USER, false, "held");
        answers[held].job_steps = 1000;
        NodeData *busy = Listen("mid", EVENT_CLICK, false);
        answers[busy].busy = 1000;
        // A counted record of the script side, with an entry that notes its release.
        IdTree *tree = &frame->window->context->tree;
        int32_t record = IdTree_NewNode(tree, (int32_t)sizeof(int32_t));
        ASSERT_NE(0, record);
        int32_t count = 1;
        IdTree_SetData(tree, record, (int32_t)sizeof count, &count);
        int32_t entry = IdTree_NewNode(tree, (int32_t)sizeof(CountedRecordEntry));
        CountedRecordEntry e = {nullptr, 0, note_release, 0};
        IdTree_SetData(tree, entry, (int32_t)sizeof e, &e);
        IdTree_InsertBefore(tree, record, 0, entry);
        PageEvent user = Event(EVENT_USER, "inner", "held");
        user.script_ref = record;
        ASSERT_EQ(1u, Post(user));
        ASSERT_EQ(1u, Post(Event(EVENT_CLICK, "inner")));
        HeapRecord_Release(tree, record);   // the test's own reference
        EXPECT_EQ(0, gRecordReleased);
        EXPECT_EQ(2, Queued());
        // As the frame takes its document down: the layout first, then the view.
        Viewport_Reset(&frame->viewport);
        PageView_Unload(view, mode);
        EXPECT_EQ(1, gRecordReleased) << mode;
        EXPECT_EQ(1, job_releases) << mode;
    }
}

// ---------------------------------------------------------------- links and records


// A link's "DOMActivate" asks for the load: in the frame its target names,
// or in a new window, but a new window only for an event the user's own
// input made; the load carries that mark in its origin.
TEST_F(PageEventsTest, LinkOpensANewWindowOnlyForTrustedEvents)
{
    EngineContext *ctx = frame->window->context;
    Atom href = Atom_Intern("next.html", 9, 0), blank = Atom_Intern("_blank", 6, 0);
    FocusItem *holder = Holder("link");
    ASSERT_NE(nullptr, NodeData_SetKind0(view, holder, href, blank));
    struct Case {
        uint32_t trusted;
        size_t windows;
    } cases[] = {{0, 0}, {EVENT_TRUSTED, 1}};
    for (const Case &c : cases) {
        size_t before = PendingRequests(ctx, REQUEST_OPEN_WINDOW).size();
        PageEvent e = Event(EVENT_DOM_ACTIVATE, "link");
        e.flags |= c.trusted;
        ASSERT_EQ(1u, Post(e));
        std::vector<EngineRequest> windows = PendingRequests(ctx, REQUEST_OPEN_WINDOW);
        ASSERT_EQ(before + c.windows, windows.size()) << c.trusted;
        if (c.windows) {
            OriginRecord origin;
            std::memcpy(&origin, &Request_OpenWindowArgs(&windows.back())->origin, sizeof origin);
            EXPECT_EQ(ORIGIN_USER_INPUT, origin.field[1] & ORIGIN_USER_INPUT);
        }
    }
    // Without a target the load goes to the link's own frame, marked by who caused it.
    ASSERT_NE(nullptr, NodeData_SetKind0(view, holder, href, nullptr));
    for (uint32_t trusted : {0u, (uint32_t)EVENT_TRUSTED}) {
        size_t before = PendingRequests(ctx, REQUEST_LOAD).size();
        PageEvent e = Event(EVENT_DOM_ACTIVATE, "link");
        e.flags |= trusted | EVENT_HAS_ORIGIN;
        e.origin.field[0] = 4;
        e.origin.field[1] = ORIGIN_USER_INPUT;   // a script cannot claim it
        ASSERT_EQ(1u, Post(e));
        std::vector<EngineRequest> loads = PendingRequests(ctx, REQUEST_LOAD);
        ASSERT_EQ(before + 1, loads.size());
        OriginRecord origin;
        std::memcpy(&origin, &Request_LoadArgs(&loads.back())->origin, sizeof origin);
        EXPECT_EQ(4, origin.field[0]);
        EXPECT_EQ(trusted ? ORIGIN_USER_INPUT : 0, origin.field[1] & ORIGIN_USER_INPUT);
        const LoadRequest *request = (const LoadRequest *)&Request_LoadArgs(&loads.back())->request;
        std::string url = Atom_Text(request->url);
        EXPECT_EQ("next.html", url.substr(url.size() - 9)) << url;
    }
    Atom_AddRef(href, -1);
    Atom_AddRef(blank, -1);
}

// A window closing (kind 16 answered yes) runs the "unload" listeners of
// its frames with the handshake's words, and the handshake's end posts
// "the window may close now" (kind 22) once.
TEST_F(PageEventsTest, ClosingTheWindowRunsUnloadThenPostsClosableOnce)
{
    EngineContext *ctx = frame->window->context;
    Listen("root", EVENT_UNLOAD, false);
    size_t before = PendingRequests(ctx, REQUEST_WINDOW_CLOSABLE).size();
    EngineRequest close;
    std::memset(&close, 0, sizeof close);
    close.kind = REQUEST_CLOSE_WINDOW;
    Request_CloseWindowArgs(&close)->window = frame->window;
    Request_CloseWindowArgs(&close)->frame = frame;
    Request_CloseWindowArgs(&close)->mode = 1;
    RequestAnswer no = {}, yes = {};
    yes.answer = 1;
    EngineRequest refused = close;
    EXPECT_EQ(1, Request_Complete(ctx, &refused, &no));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(1, Request_Complete(ctx, &close, &yes));
    EXPECT_EQ((std::vector<std::string>{"root:unload:bubble unload 2 root root"}), Take());
    for (int i = 0; i < 3; i++)
        (void)PageView_Step(view, 0);
    std::vector<EngineRequest> closable = PendingRequests(ctx, REQUEST_WINDOW_CLOSABLE);
    ASSERT_EQ(before + 1, closable.size());
    EXPECT_EQ(frame->window, Request_WindowArgs(&closable.back())->window);
    EXPECT_TRUE(frame->state_flags & FRAME_UNLOAD_EVENTS_DONE);
}

// The load chain between frames: a frame document's "load" reaches the
// element that holds the frame, in its parent's view (an inline frame's
// through the parent, another through the nearest frameset); a child
// frame's element marks it loaded and the parent's document load is tried
// again; a frame without an element in the parent's document is marked at once.
TEST_F(PageEventsTest, LoadChainReachesTheFrameElement)
{
    DocumentFrame *child = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(frame, 1, &child));
    uint32_t child_record[4] = {};
    DocumentTree *tree = &frame->documents.current->tree;
    for (void *n = Node_FirstChild(tree, tree->heap.root); n; n = DocumentOrder_Next(tree, n))
        if (Node_IsElement(n) && ((ElementNode *)n)->layout == Rec("other"))
            child->frame_element = n;
    ASSERT_NE(nullptr, child->frame_element);
    child->frame_element_record = child_record;
    child->state_flags |= FRAME_INLINE;
    Listen("other", EVENT_LOAD, false);
    PageEvent root_load = Event(EVENT_LOAD, "root");   // the child document's own load, as its default sees it
    int32_t next_time = -1;
    EXPECT_EQ(1, PageEvent_LoadDefault(&child->page_view, &root_load, &next_time));
    EXPECT_EQ(0, next_time);
    EXPECT_EQ((std::vector<std::string>{"other:load:bubble load 2 other other"}), Take());
    // Not an inline frame: the nearest frameset ancestor's view gets it.
    child->state_flags &= ~FRAME_INLINE;
    frame->state_flags |= FRAME_FRAMESET;
    EXPECT_EQ(1, PageEvent_LoadDefault(&child->page_view, &root_load, &next_time));
    frame->state_flags &= ~FRAME_FRAMESET;
    EXPECT_EQ((std::vector<std::string>{"other:load:bubble load 2 other other"}), Take());
    // The element shown as a child frame: its load marks the child loaded
    // and tries the page's load again.
    Listen("root", EVENT_LOAD, false);
    RecordNode *other = Rec("other");
    int32_t code = other->record.code;
    other->record.code = RECORD_CODE_CHILD_FRAME;
    view->flags = (view->flags & ~VIEW_LOAD_STATE) | VIEW_LOAD_END;
    PageEvent element_load = Event(EVENT_LOAD, "other");
    EXPECT_EQ(1, PageEvent_LoadDefault(view, &element_load, &next_time));
    other->record.code = code;
    EXPECT_EQ(64u, child_record[0]);
    EXPECT_EQ((std::vector<std::string>{"root:load:bubble load 2 root root"}), Take());
    // No element in the parent's document: marked loaded at once.
    child_record[0] = 0;
    child->frame_element = nullptr;
    view->flags = (view->flags & ~VIEW_LOAD_STATE) | VIEW_LOAD_END;
    EXPECT_EQ(1u, PageEvent_PostFrameLoad(view, child));
    EXPECT_EQ(64u, child_record[0]);
    EXPECT_EQ((std::vector<std::string>{"root:load:bubble load 2 root root"}), Take());
    child->frame_element_record = nullptr;
    EXPECT_EQ(0u, PageEvent_PostFrameLoad(view, child));
}

int gMarquees = 0, gRadios = 0, gTasks = 0;
void *gMarqueeBox = nullptr;
void start_marquee(PageView *, void *box) { gMarquees++, gMarqueeBox = box; }
void check_radio(LayoutView *, FormControl *) { gRadios++; }
int32_t run_task(PageView *, void *, NodeData *, PageEvent *event)
{
    gTasks += event->type->id == EVENT_CLICK;
    return 0;
}

// Records by kind: a marquee restarts its box, a radio reaction checks
// its control, a WML task runs its own callback; map uses, labels and
// attribute texts take no event.
TEST_F(PageEventsTest, RecordsDeliverByKind)
{
    InteractionLater.start_marquee = start_marquee;
    InteractionLater.check_radio = check_radio;
    gMarquees = gRadios = gTasks = 0;
    FocusItem *holder = Holder("inner");
    struct Case {
        uint16_t kind;
        intptr_t value;
    } records[] = {
        {NODE_DATA_MARQUEE, 0x40}, {NODE_DATA_RADIO, 0x50}, {NODE_DATA_WML_TASK, (intptr_t)run_task},
        {NODE_DATA_MAP_USE, 0},    {NODE_DATA_LABEL, 0},    {NODE_DATA_TEXT, 0},
    };
    for (const Case &c : records) {
        NodeData *r = NodeData_New(view, c.kind, 0, EVENT_CLICK);
        ASSERT_NE(nullptr, r);
        r->value = c.value;
        NodeData_Attach(view, holder, r);
    }
    ASSERT_EQ(1u, Post(Event(EVENT_CLICK, "inner")));
    Settle();
    ASSERT_EQ(1u, Post(Event(EVENT_DBLCLICK, "inner")));   // the records' key is "click"
    Settle();
    EXPECT_EQ(1, gMarquees);
    EXPECT_EQ((void *)0x40, gMarqueeBox);
    EXPECT_EQ(1, gRadios);
    EXPECT_EQ(1, gTasks);
}

int32_t gChecked = 0;
std::vector<int32_t> gStored;
int read_checked(LayoutView *, FormControl *, FormControlValue *value)
{
    value->state = gChecked;
    return 1;
}
int store_checked(LayoutView *, FormControl *, const FormControlValue *value, uint32_t flags)
{
    EXPECT_EQ((uint32_t)STORE_CHECKED_NOTIFY, flags);
    gStored.push_back(value->state);
    gChecked = value->state;
    return 1;
}

// A checkbox reaction turns its control's checked state over, each time.
// A marquee element's item carries the marquee's record from its boxes'
// making; the event it keys restarts the marquee.
TEST_F(PageEventsTest, MarqueeElementRestartsOnItsEvent)
{
    PageRender_Close(&r);
    Load("<html><body><marquee id=m>moving text</marquee><p id=other>still</p></body></html>");
    RecordNode *m = Rec("m");
    ASSERT_NE(nullptr, m);
    auto *item = (FocusItem *)m->focus;
    ASSERT_NE(nullptr, item);
    NodeData *record = NodeData_Find(view, item, 0, NODE_DATA_MARQUEE);
    ASSERT_NE(nullptr, record);
    InteractionLater.start_marquee = start_marquee;
    gMarquees = 0;
    ASSERT_EQ(1u, Post(Event(record->key, "other")));
    Settle();
    EXPECT_EQ(0, gMarquees);
    ASSERT_EQ(1u, Post(Event(record->key, "m")));
    Settle();
    EXPECT_EQ(1, gMarquees);
}

TEST_F(PageEventsTest, CheckboxReactionTurnsTheStateOver)
{
    LayoutOps ops = *lv->ops;
    ops.get_value = read_checked;
    const LayoutOps *kept = lv->ops;
    lv->ops = &ops;
    InteractionLater.store_value = store_checked;
    gChecked = 0;
    gStored.clear();
    FormControl control = {};
    NodeData *r = NodeData_New(view, NODE_DATA_CHECKBOX, 0, EVENT_CLICK);
    r->value = (intptr_t)&control;
    NodeData_Attach(view, Holder("inner"), r);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(1u, Post(Event(EVENT_CLICK, "inner")));
        Settle();
    }
    EXPECT_EQ((std::vector<int32_t>{1, 0, 1}), gStored);
    lv->ops = kept;
}

// A click on a server-side image map inside a link: its "DOMActivate"
// reaches the map first, which loads the link's address with the click's
// position on the image and stops there, so the link itself loads nothing.
TEST_F(PageEventsTest, ServerSideMapAddsTheClickPosition)
{
    EngineContext *ctx = frame->window->context;
    Atom href = Atom_Intern("map.cgi", 7, 0);
    NodeData *link = NodeData_SetKind0(view, Holder("mid"), href, nullptr);
    Atom_AddRef(href, -1);
    NodeData *ismap = NodeData_New(view, NODE_DATA_ISMAP, 0, EVENT_DOM_ACTIVATE);
    ismap->value = (intptr_t)link;
    NodeData_Attach(view, Holder("inner"), ismap);
    Listen("outer", EVENT_DOM_ACTIVATE, false);
    size_t before = PendingRequests(ctx, REQUEST_LOAD).size();
    PageEvent click = Event(EVENT_CLICK, "inner");
    click.detail[DETAIL_OFFSET_X] = 3;
    click.detail[DETAIL_OFFSET_Y] = 4;
    ASSERT_EQ(1u, Post(click));
    Settle();
    EXPECT_TRUE(Take().empty());   // stopped at the map
    std::vector<EngineRequest> loads = PendingRequests(ctx, REQUEST_LOAD);
    ASSERT_EQ(before + 1, loads.size());
    std::string url = Atom_Text(((const LoadRequest *)&Request_LoadArgs(&loads.back())->request)->url);
    EXPECT_EQ("map.cgi?3,4", url.substr(url.size() - 11)) << url;
}

}  // namespace
