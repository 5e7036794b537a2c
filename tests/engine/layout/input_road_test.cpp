// input_road_test.cpp: the pointer and key road on real pages: pages are
// loaded through a real window and frame and laid out by the real layout;
// links, labels, controls and shortcut keys get their items from the test
// stand-in; input goes in through the engine's entries (the road the host
// takes) and what comes out is logged in order: listener calls, focus
// moves, the load and window requests the engine posts, form submissions
// and the cursor records handed to the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/focus.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"

namespace {

// Upper bound for each run to idle and for the page load, in milliseconds; it only matters when
// something hangs.
constexpr int kTimeoutMs = 60000;
// Bounds both the stack and the number of frames visited in EventsQueued.
constexpr int kFrameLimit = 64;
constexpr uint32_t kEnter = 13;
// Point moves this far in from an element's left and top edges, or half its size when the element
// is small.
constexpr int32_t kGlyphInset = 3, kHalfLine = 6;   // pixels

class PageInputTest;
// The engine hooks are plain functions without a user argument, so they reach the running test
// through this pointer. SetUp sets it and TearDown clears it, so one fixture is live at a time.
PageInputTest *current = nullptr;

// The length is passed because the text is taken by count, not up to a terminator. A null atom
// becomes "-", the mark the log uses for "nothing" throughout.
std::string atom_text(Atom atom) { return atom ? std::string(Atom_Text(atom), (size_t)Atom_Length(atom)) : "-"; }

// The file part of a URL ("next.html" of file:///.../next.html).
std::string leaf(const std::string &url)
{
    // Keeps logged URLs independent of the temporary folder. Without a slash the whole string
    // comes back, and a URL ending in a slash gives an empty string.
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Fixture that loads pages, sends input and gathers what comes out as text lines in one log.
// Hooks, request answers and focus checks all append to that log, so comparing it with a list
// checks the order across those sources as well as the content.
class PageInputTest : public PageRenderTest {
protected:
    PageRender render;
    EngineContext *ctx = nullptr;
    BrowserWindow *window = nullptr;
    DocumentFrame *frame = nullptr;
    std::vector<std::string> log;
    // Doubles as the list of records the test owns up to: handler ignores a record that is not a
    // key here. The nodes themselves live in the page's heap, so the pointers are good only while
    // that page is loaded.
    std::map<NodeData *, uint16_t> listeners;   // their result bits (ND_STOP, ND_PREVENT)
    std::vector<std::vector<intptr_t>> cursors;
    // The last focus name logged. Neither Load nor Take resets it, so a focus line appears only
    // when the name differs from the one before.
    std::string focus = "-";
    int loads = 0;

    void SetUp() override
    {
        PageRenderTest::SetUp();
        InteractionStandIns_Install();
        InteractionLater.queue_event_handler = handler;
        InteractionLater.set_cursor = cursor;
        InteractionStandIns_OnLog([](const std::string &line) { current->log.push_back(line); });
        current = this;
    }
    void TearDown() override
    {
        // The page goes first, while current and the hooks are still in place: a callback during
        // the close would go through current, which must not be null by then.
        PageRender_Close(&render);
        current = nullptr;
        InteractionStandIns_OnLog(nullptr);
        InteractionStandIns_Remove();
        PageRenderTest::TearDown();
    }

    // Writes the pages (name, HTML) into a folder of their own and loads
    // the first.
    void Load(const std::vector<std::pair<std::string, std::string>> &pages, int32_t width = 240,
              int32_t height = 320)
    {
        // This is a file name prefix, not a directory: a test named T writes page.html as
        // page_input_T_page.html in the temporary folder, so tests do not overwrite each other's
        // pages.
        std::string folder = testing::TempDir() + "page_input_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
        // The stream is a temporary that closes at the end of the statement, so each file is
        // complete before the first page is loaded.
        for (const auto &page : pages)
            std::ofstream(folder + page.first) << page.second;
        PageRenderOptions options;
        options.width = width;
        options.height = height;
        options.timeout_ms = kTimeoutMs;
        ASSERT_TRUE(PageRender_Load(&render, PageRender_Url(folder + pages[0].first), options)) << render.error;
        ctx = PageRender_Context(&render);
        window = PageRender_Window(&render);
        frame = PageRender_Frame(&render);
        // The frame pointers above must be set before this run, because the idle check walks from
        // window and Watch reads frame.
        ASSERT_TRUE(RunUntilIdle());
        // Drops whatever the loading itself logged, so a test's expected list starts with its own
        // input.
        log.clear();
    }

    LayoutView *View() { return &frame->viewport.layout; }
    // Null while the frame has no current document, a case Watch can meet because it runs on every
    // idle check.
    DocumentTree *Tree() { return frame->documents.current ? &frame->documents.current->tree : nullptr; }
    void *Element(const std::string &id) { return InteractionStandIns_ElementById(Tree(), id); }
    // Null when the id is not found or the element has no layout record; callers assert on the
    // result.
    RecordNode *Record(const std::string &id)
    {
        void *element = Element(id);
        return element ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
    }
    std::string Name(RecordNode *record)
    {
        void *element = record ? InteractionStandIns_ElementOfRecord(Tree(), record) : nullptr;
        return element ? InteractionStandIns_ElementName(Tree(), element) : "-";
    }

    // A point on an element's first glyph (frame coordinates): a few
    // pixels in from its left edge, half way down its first line.
    void Point(const std::string &id, int32_t *x, int32_t *y)
    {
        // The result goes out through pointers because the ASSERT macros return from the function
        // they stand in and so need it to be void.
        RecordNode *record = Record(id);
        ASSERT_NE(nullptr, record) << id;
        BoxRectAccumulator acc;
        BoxRect_Begin(&acc);
        ASSERT_EQ(0, Layout_FindElementBoxRect(View(), record, 1, &acc)) << id;
        // The bounds are left, top, width and height in page coordinates, and taking off the
        // scroll offsets gives frame coordinates. For bounds 8, 50, 4, 20 and scroll_y 30 the
        // point is 8 + min(3, 2) = 10 and 50 + min(6, 10) - 30 = 26.
        ASSERT_GT(acc.bounds[2], 0) << id;
        *x = acc.bounds[0] + std::min(kGlyphInset, acc.bounds[2] / 2) - frame->viewport.scroll_x;
        *y = acc.bounds[1] + std::min(kHalfLine, acc.bounds[3] / 2) - frame->viewport.scroll_y;
    }

    // A listener of a type on an element; result bits ND_STOP, ND_PREVENT.
    void Listen(const std::string &id, const char *type, uint16_t result = 0, bool capture = false)
    {
        RecordNode *record = Record(id);
        ASSERT_NE(nullptr, record) << id;
        // Listeners hang on a focus item, so one is obtained for the record even if the element
        // could not take the focus.
        FocusItem *holder = FocusItem_Ensure(View(), record, 0);
        ASSERT_NE(nullptr, holder);
        // Watch names the focused element through this field, so it is filled when empty; an item
        // that already has its element keeps it.
        if (!holder->element)
            holder->element = Element(id);
        auto *listener = (NodeData *)NodeHeap_NewNode(&frame->page_view.heap, sizeof(NodeData));
        ASSERT_NE(nullptr, listener);
        // Clears the fields that are not set below, as the node comes from the page's heap and not
        // from a constructor.
        std::memset(listener, 0, sizeof *listener);
        listener->kind = NODE_DATA_LISTENER;
        listener->flags = ND_LISTENS | (capture ? ND_CAPTURE : 0);
        listener->key = PageEvent_TypeOfName(type, (int32_t)std::strlen(type));
        // A name that is no built-in event type, such as "marker", maps to EVENT_USER. The key
        // alone cannot tell two such names apart, so the record also carries the name as an atom.
        if (listener->key == EVENT_USER)
            listener->name = Atom_Intern(type, (int32_t)std::strlen(type), 0);   // released with the record
        listener->value2 = (intptr_t)(listeners.size() + 1);
        // Entered before the record is attached, so handler recognises it from the first event on.
        listeners[listener] = result;
        NodeData_Attach(&frame->page_view, holder, listener);
    }
    void ListenAll(const std::string &id, std::initializer_list<const char *> types, uint16_t result = 0)
    {
        for (const char *type : types)
            Listen(id, type, result);
    }

    // Stands in for running a listener's script. It logs the event and hands back the result
    // chosen in Listen; a record the test did not register returns 0 and leaves no line.
    static int handler(PageView *, FocusItem *, void *, NodeData *record, void *, PageEvent *event)
    {
        auto found = current->listeners.find(record);
        if (found == current->listeners.end())
            return 0;
        current->Watch();   // a focus move of the pre-step shows before the listener
        // User events share one type id, so their name comes from the event itself; the others are
        // named from the table by id.
        std::string type = event->type->id == (uint32_t)EVENT_USER ? atom_text(event->custom_name)
                                                                    : DomEventNameTable[event->type->id];
        // The name is that of the event's target, not of the element holding the listener; the two
        // differ when a listener sees an event from an inner element.
        current->log.push_back("event " + type + " " +
                               current->Name(event->target) + ((event->flags & EVENT_TRUSTED) ? "" : " untrusted"));
        // The outcome travels back in the record's flags: with ND_PREVENT set here on a click,
        // neither DOMActivate nor the load follows.
        record->flags |= found->second;
        return 1;
    }
    static void cursor(LayoutView *, const intptr_t words[7])
    {
        // The words are copied, so the entry does not depend on the caller's array after the call.
        current->cursors.push_back(std::vector<intptr_t>(words, words + CURSOR_RECORD_WORDS));
    }

    // Plays the host for requests the engine posts. The first chain only writes log lines and
    // keeps the loads count; the second part answers, and each path through it completes the
    // request exactly once.
    void Answer(EngineRequest *r)
    {
        if (r->kind == REQUEST_LOAD) {
            const auto *request = (const LoadRequest *)&Request_LoadArgs(r)->request;
            log.push_back("load " + leaf(atom_text(request->url)));
            loads++;
        } else if (r->kind == REQUEST_OPEN_WINDOW) {
            const auto *request = (const LoadRequest *)&Request_OpenWindowArgs(r)->request;
            // A window opened without a load has no URL to show and is logged as "open -".
            log.push_back("open " + (Request_OpenWindowArgs(r)->has_load ? leaf(atom_text(request->url)) : "-"));
        } else if (r->kind == REQUEST_WINDOW_CLOSABLE) {
            log.push_back("closable");
        } else if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2) {
            loads = 0;
        }
        // Answered with 1 here instead of by default, so a request to close is granted.
        if (r->kind == REQUEST_CLOSE_WINDOW) {
            RequestAnswer yes = {};
            yes.answer = 1;
            (void)Request_Complete(ctx, r, &yes);
            return;
        }
        if (r->kind == REQUEST_LOAD) {   // the next page is not wanted: the test stays on this one
            // A zeroed answer refuses the load. The log has the request, but the page with its
            // listeners stays, so a test can go on tapping after a link was followed.
            RequestAnswer no = {};
            (void)Request_Complete(ctx, r, &no);
            loads = 0;
            return;
        }
        // Everything else, including the window opening and closable requests logged above, gets
        // the default answer.
        EngineContext_AnswerDefault(ctx, r);
    }
    // Logs a focus line when the focused element's name has changed since the last look. Moving
    // from nothing to a gives "focus a", a second look adds nothing, and losing the focus gives
    // "focus -".
    void Watch()
    {
        auto *item = frame ? (FocusItem *)frame->focus_element : nullptr;
        std::string now = item && item->element ? InteractionStandIns_ElementName(Tree(), item->element) : "-";
        if (now != focus) {
            focus = now;
            log.push_back("focus " + now);
        }
    }
    // Walks the frame tree with a fixed stack instead of recursion, since a child frame's pending
    // events count as work too. Null entries are allowed on the stack and skipped; frames beyond
    // the limit are not looked at.
    bool EventsQueued()
    {
        DocumentFrame *stack[kFrameLimit];
        int depth = 0, seen = 0;
        stack[depth++] = window->top_frame;
        while (depth > 0 && seen++ < kFrameLimit) {
            DocumentFrame *f = stack[--depth];
            if (f && f->page_view.page_events && PageList_First(&f->page_view, f->page_view.page_events))
                return true;
            for (DocumentFrame *c = f ? f->first_child : nullptr; c && depth < kFrameLimit; c = c->next_sibling)
                stack[depth++] = c;
        }
        return false;
    }
    // Serves requests until nothing is left to do: no load open, no page event queued in the
    // frames and no pending request. False means the run did not get there, which callers turn
    // into a failure.
    bool RunUntilIdle()
    {
        return EngineContext_RunUntil(
            ctx,
            [this](EngineRequest *r) {
                Answer(r);
                // Looking after each request, and again in the idle check, puts a focus move near
                // the step that caused it instead of at the end of the run.
                Watch();
            },
            [this] {
                Watch();
                return loads == 0 && !EventsQueued() && RequestQueue_Count(&ctx->requests, QUEUE_PENDING) == 0;
            },
            kTimeoutMs);
    }

    void Pointer(int32_t kind, int32_t x, int32_t y)
    {
        // Runs to idle after every single input, so the events of a pen-down are finished before
        // the pen-up is sent. A test that needs two things queued together must call the engine
        // entry itself.
        Engine_SendPointerToFrame(ctx, frame, kind, x, y, 0, 0, 0, 0, 0);
        ASSERT_TRUE(RunUntilIdle());
    }
    // A tap as the host gives it: pen down, pen up, tap.
    void Tap(const std::string &id)
    {
        int32_t x = 0, y = 0;
        Point(id, &x, &y);
        Pointer(INPUT_PEN_DOWN, x, y);
        Pointer(INPUT_PEN_UP, x, y);
        Pointer(INPUT_TAP, x, y);
    }
    void Key(uint32_t key, uint32_t character)
    {
        // No target is named here, so the key goes to whatever has the focus; FocusOn comes before
        // it. KeyToControl names its control instead and needs no focus.
        Engine_SendKeyToWindow(ctx, window, INPUT_KEY_DOWN, key, character, 0, 0);
        ASSERT_TRUE(RunUntilIdle());
    }
    void KeyToControl(const std::string &id, uint32_t key, uint32_t character)
    {
        FormControl *control = InteractionStandIns_ControlOf(Element(id));
        ASSERT_NE(nullptr, control) << id;
        Engine_SendKeyToElement(ctx, frame, control, INPUT_KEY_DOWN, -1, 0, key, character, 0, 0);
        ASSERT_TRUE(RunUntilIdle());
    }
    void FocusOn(const std::string &id)
    {
        RecordNode *record = Record(id);
        // The element must already have a focus item on its record, which is so for a link or for
        // an element given a listener.
        ASSERT_TRUE(record && record->focus) << id;
        (void)Frame_FocusElement(window, frame, record->focus, 0, 0, 0);
        ASSERT_TRUE(RunUntilIdle());
        // Discards the focus line made by this call, so the test sees only what its next input
        // causes.
        log.clear();
    }
    std::vector<std::string> Take()
    {
        // Swapping with an empty vector returns the lines and clears the log in one go, so each
        // call gives only what came since the last one.
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }
};

const char *kLinkPage = "<html><body><p><a id=a href=next.html>a link to the next page</a></p></body></html>";

TEST_F(PageInputTest, TapOnLinkPressesFocusesClicksAndLoads)
{
    Load({{"page.html", kLinkPage}, {"next.html", "<p>next</p>"}});
    ListenAll("a", {"mousedown", "mouseup", "click", "DOMActivate"});
    Tap("a");
    // The focus line comes before mousedown because handler looks at the focus before it logs the
    // event.
    EXPECT_EQ((std::vector<std::string>{"focus a", "event mousedown a", "event mouseup a", "event click a",
                                        "event DOMActivate a", "load next.html"}),
              Take());
}

TEST_F(PageInputTest, PreventedClickNeitherActivatesNorLoads)
{
    Load({{"page.html", kLinkPage}, {"next.html", "<p>next</p>"}});
    Listen("a", "click", ND_PREVENT);
    Listen("a", "DOMActivate");
    Tap("a");
    // The focus still moves: it belongs to the press, and preventing the click comes too late to
    // hold it back.
    EXPECT_EQ((std::vector<std::string>{"focus a", "event click a"}), Take());
}

TEST_F(PageInputTest, EnterInTextFieldSubmitsThroughFirstEnabledSubmit)
{
    // An image input counts as a submit control and comes with a point, which is 0,0 when a key
    // and not a pen set it off. A disabled submit is passed over, and with no enabled one left
    // nothing is submitted.
    struct Case {
        const char *name;
        const char *controls;
        std::vector<std::string> expected;
    } cases[] = {
        {"disabled first", "<input id=off type=submit disabled><input id=go type=submit>", {"submit f go"}},
        {"image", "<input id=pic type=image><input id=go type=submit>", {"submit f pic 0,0"}},
        {"only disabled", "<input id=off type=submit disabled>", {}},
        {"none", "<input id=b type=button>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the table is the case's index, so the pages are
        // form_0.html to form_3.html.
        Load({{std::string("form_") + std::to_string(&c - cases) + ".html",
               std::string("<form id=f action=done.html><input id=t type=text>") + c.controls + "</form>"}});
        KeyToControl("t", kEnter, kEnter);
        EXPECT_EQ(c.expected, Take());
        PageRender_Close(&render);
        InteractionStandIns_Forget();
    }
}

TEST_F(PageInputTest, LabelTapFocusesAndClicksItsControlUnlessHiddenOrDisabled)
{
    struct Case {
        const char *control;
        std::vector<std::string> expected;
    } cases[] = {
        {"<button id=c type=button>the button</button>", {"focus c", "event click c"}},
        {"<input id=c type=hidden>", {}},
        {"<button id=c type=button disabled>the button</button>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        Load({{std::string("label_") + std::to_string(&c - cases) + ".html",
               std::string("<form><p><label id=l for=c>the label text</label></p>") + c.control + "</form>"}});
        Listen("c", "click");
        Tap("l");
        std::vector<std::string> got = Take();
        std::vector<std::string> without_own_focus;
        // The tap may also move the focus to the label or clear it. Those lines are left out, so
        // the cases compare only what happens to the control c.
        for (const std::string &line : got)
            if (line != "focus l" && line != "focus -")
                without_own_focus.push_back(line);
        EXPECT_EQ(c.expected, without_own_focus);
        PageRender_Close(&render);
        InteractionStandIns_Forget();
    }
}

TEST_F(PageInputTest, TapInsideButtonContentClicksItsControl)
{
    Load({{"page.html", "<form id=f><button id=b type=submit><b id=in>press here to go</b></button></form>"}});
    Listen("in", "click");
    Tap("in");
    // Only the two lines that matter are looked for: the click lands on the inner element, yet the
    // submission names the outer button.
    std::vector<std::string> got = Take();
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "event click in"));
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "submit f b"));
}

TEST_F(PageInputTest, AccessKeyFindsTheElementWhoseKeyFoldsToIt)
{
    Load({{"page.html", "<p><a id=x href=x.html accesskey=x>x</a> <a id=a href=next.html accesskey=a>a</a></p>"
                        "<p><label id=l for=b accesskey=L>label</label> <button id=b type=button>b</button></p>"},
          {"next.html", "<p>next</p>"}});
    Listen("a", "click");
    Listen("b", "click");
    // Upper-case A finds the key written as a, and below l finds L, so both sides are folded. The
    // return value is 1 when an element was found and 0 when none has the key; the log is read
    // after a run to idle.
    EXPECT_EQ(1u, Focus_ActivateAccessKey(View(), 'A'));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ((std::vector<std::string>{"focus a", "event click a", "load next.html"}), Take());
    // A label's key stands for the element it labels.
    EXPECT_EQ(1u, Focus_ActivateAccessKey(View(), 'l'));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ((std::vector<std::string>{"focus b", "event click b"}), Take());
    EXPECT_EQ(0u, Focus_ActivateAccessKey(View(), 'q'));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(Take().empty());
}

TEST_F(PageInputTest, DragBelowTheViewScrollsAFifthOfItsHeightPerMove)
{
    std::string tall = "<div id=d style='height:3000px'>tall</div>";
    Load({{"page.html", tall}}, 240, 320);
    Pointer(INPUT_PEN_DOWN, 20, 20);
    ASSERT_EQ(0, frame->viewport.scroll_y);
    // With a view height of 320 the step is 64, and three moves scroll to 64, 128 and 192. The
    // page is 3000 pixels tall, so the bottom is not reached and cannot shorten a step.
    int32_t step = frame->viewport.view_height / 5;
    ASSERT_GT(step, 0);
    for (int move = 1; move <= 3; move++) {
        // The pen stays at the same point ten pixels below the view; each drag input scrolls again
        // even though the position has not changed.
        Pointer(INPUT_PEN_DRAG, 20, frame->viewport.view_height + 10);
        EXPECT_EQ(step * move, frame->viewport.scroll_y) << move;
        EXPECT_TRUE(View()->flags & LAYOUT_DRAGGING);
    }
    Pointer(INPUT_PEN_UP, 20, frame->viewport.view_height + 10);
    EXPECT_FALSE(View()->flags & LAYOUT_DRAGGING);
}

TEST_F(PageInputTest, PointerInputOffIgnoresTapsButNotKeys)
{
    Load({{"page.html", kLinkPage}, {"next.html", "<p>next</p>"}});
    ListenAll("a", {"mousedown", "mouseup", "click", "mousemove", "keydown", "keypress"});
    // Set after the page is loaded and its listeners are attached, so the empty log comes from
    // this flag and not from missing listeners.
    ctx->input_mode |= INPUT_MODE_NO_POINTER;
    Tap("a");
    int32_t x = 0, y = 0;
    Point("a", &x, &y);
    Pointer(INPUT_PEN_MOVE, x, y);
    EXPECT_TRUE(Take().empty());
    // The tap did not move the focus either, so the link has to be focused directly before the key
    // can reach it.
    FocusOn("a");
    Key(kEnter, kEnter);
    EXPECT_EQ((std::vector<std::string>{"event keydown a", "event keypress a", "event click a", "load next.html"}),
              Take());
}

TEST_F(PageInputTest, MoveIntoAnotherElementPutsOutAndOverRightAfterIt)
{
    Load({{"page.html", "<p id=p>first paragraph</p><p id=q>second paragraph</p>"}});
    for (const char *id : {"p", "q"})
        ListenAll(id, {"mousemove", "mouseover", "mouseout", "marker"});
    int32_t px, py, qx, qy;
    Point("p", &px, &py);
    Point("q", &qx, &qy);
    Pointer(INPUT_PEN_MOVE, px, py);
    EXPECT_EQ((std::vector<std::string>{"event mousemove p", "event mouseover p"}), Take());
    // The second move is queued behind an event of the page's own; its
    // companions still come right after it, before that event.
    Engine_SendPointerToFrame(ctx, frame, INPUT_PEN_MOVE, qx, qy, 0, 0, 0, 0, 0);
    PageEvent marker;
    std::memset(&marker, 0, sizeof marker);
    PageEvent_Init(&marker, nullptr, EVENT_USER);
    marker.target = Record("q");
    marker.custom_name = Atom_Intern("marker", 6, 0);
    ASSERT_EQ(1u, PageEvent_Post(&frame->page_view, &marker, nullptr));
    // Gives back the test's own reference from Atom_Intern once the event is posted. The event
    // must still have its name when it is delivered, as the marker line in the log shows.
    Atom_AddRef(marker.custom_name, -1);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ((std::vector<std::string>{"event mousemove q", "event mouseout p", "event mouseover q",
                                        "event marker q untrusted"}),
              Take());
}

TEST_F(PageInputTest, CursorFollowsStyleAndLinks)
{
    Load({{"page.html", "<p id=plain>plain text here</p>"
                        "<p id=cross style='cursor:crosshair'>crosshair text</p>"
                        "<p><a id=a href=next.html>a link</a></p>"
                        "<p id=hand style='cursor:pointer'>pointer text</p>"}});
    // Cursor records are handed over only while this is on; the end of the test turns it off and
    // expects none.
    ctx->pointer_cursor = 1;
    // The two words are checked apart: style is what the page's CSS asks for, automatic is what
    // the content under the pointer suggests. Over the link the style stays auto and automatic
    // turns to pointer; over the styled paragraph it is the other way round.
    struct Case {
        const char *id;
        intptr_t style, automatic;
    } cases[] = {
        {"plain", CURSOR_AUTO, CURSOR_TEXT},
        {"cross", CURSOR_CROSSHAIR, CURSOR_TEXT},
        {"a", CURSOR_AUTO, CURSOR_POINTER},
        {"hand", CURSOR_POINTER, CURSOR_TEXT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        int32_t x, y;
        Point(c.id, &x, &y);
        cursors.clear();
        Pointer(INPUT_PEN_MOVE, x, y);
        ASSERT_FALSE(cursors.empty());
        // A move may hand over more than one record, so the last one counts.
        EXPECT_EQ(c.style, cursors.back()[CURSOR_WORD_STYLE]);
        EXPECT_EQ(c.automatic, cursors.back()[CURSOR_WORD_AUTOMATIC]);
    }
    ctx->pointer_cursor = 0;
    cursors.clear();
    int32_t x, y;
    Point("plain", &x, &y);
    Pointer(INPUT_PEN_MOVE, x, y);
    EXPECT_TRUE(cursors.empty());
}

// Like Listen, but for the root record, which is reached from the tree and not by id. The type is
// stored as given, without a name, so it suits built-in types and not user events.
void ListenOnDocument(LayoutView *view, int32_t type, std::map<NodeData *, uint16_t> *listeners)
{
    RecordNode *root = Layout_Tree(view)->root_record;
    ASSERT_NE(nullptr, root);
    FocusItem *holder = FocusItem_Ensure(view, root, 0);
    ASSERT_NE(nullptr, holder);
    auto *listener = (NodeData *)NodeHeap_NewNode(&view->page_view->heap, sizeof(NodeData));
    ASSERT_NE(nullptr, listener);
    std::memset(listener, 0, sizeof *listener);
    listener->kind = NODE_DATA_LISTENER;
    listener->flags = ND_LISTENS;
    listener->key = type;
    (*listeners)[listener] = 0;
    NodeData_Attach(view->page_view, holder, listener);
}

TEST_F(PageInputTest, ClosingRunsUnloadThenMayCloseOnce)
{
    Load({{"page.html", "<p id=p>a page</p>"}});
    ListenOnDocument(View(), EVENT_UNLOAD, &listeners);
    // The request is accepted with 1, but closing is not immediate: the unload listener runs
    // first, and the closable request follows once it is done.
    ASSERT_EQ(1, Engine_RequestCloseWindow(ctx, window));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ((std::vector<std::string>{"event unload html untrusted", "closable"}), Take());
}

// The committing frame's "unload" waits at the head of its queue while
// other frames are still unloading; each other frame's "unload" counts it
// down; then the window may close, once.
TEST_F(PageInputTest, UnloadHandshakeWaitsForTheOtherFrames)
{
    Load({{"page.html", "<p id=p>a page</p>"}});
    ListenOnDocument(View(), EVENT_UNLOAD, &listeners);
    PageEvent unload;
    std::memset(&unload, 0, sizeof unload);
    PageEvent_Init(&unload, nullptr, EVENT_UNLOAD);
    unload.target = Layout_Tree(View())->root_record;
    // Names the frame whose unload is waiting. The copies made for the other frames keep this
    // value, which is how they find the count to bring down.
    unload.detail[DETAIL_UNLOAD_FRAME] = (intptr_t)frame;
    unload.detail[DETAIL_UNLOAD_COUNT] = 3;   // itself and two sub-frames
    unload.detail[DETAIL_UNLOAD_NOTICE] = UNLOAD_CLOSE_NOTICE;
    unload.detail[DETAIL_UNLOAD_ARGUMENT] = (intptr_t)window;
    ASSERT_EQ(1u, PageEvent_Post(&frame->page_view, &unload, nullptr));
    // There is no run to idle before this: posting to the empty queue already ran the listener,
    // while the event itself stays queued because its count is not used up.
    EXPECT_EQ((std::vector<std::string>{"event unload html untrusted"}), Take());   // the engine made it
    ASSERT_NE(nullptr, PageList_First(&frame->page_view, frame->page_view.page_events));   // still queued
    EXPECT_FALSE(frame->state_flags & FRAME_UNLOAD_EVENTS_DONE);

    // The sub-frames' "unload" defaults, run in views of their own.
    auto sub = std::make_unique<DocumentFrame>();
    // The view gets just a frame and a page view of its own, with no document laid out in it.
    LayoutView sub_view = {};
    sub_view.frame = sub.get();
    sub_view.page_view = &sub->page_view;
    PageEvent theirs = unload;
    // A count of zero marks this as the unload of one of the other frames, which does not wait
    // itself. Two such events and the frame's own share make up the 3 set above.
    theirs.detail[DETAIL_UNLOAD_COUNT] = 0;
    int32_t next_time;
    for (int other = 0; other < 2; other++) {
        EXPECT_EQ(1, PageEvent_Handle(&sub_view, &theirs, &next_time));
        EXPECT_TRUE(sub->state_flags & FRAME_UNLOAD_EVENTS_DONE);
    }
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ((std::vector<std::string>{"closable"}), Take());
    EXPECT_TRUE(frame->state_flags & FRAME_UNLOAD_EVENTS_DONE);
}

TEST_F(PageInputTest, ScriptClickOnBlankTargetOpensNoWindowTapDoes)
{
    Load({{"page.html", "<p><a id=a href=next.html target=_blank>a link to a new window</a></p>"},
          {"next.html", "<p>next</p>"}});
    Listen("a", "DOMActivate");
    PageEvent click;
    std::memset(&click, 0, sizeof click);
    PageEvent_Init(&click, nullptr, EVENT_CLICK);
    click.target = Record("a");
    ASSERT_EQ(1u, PageEvent_Post(&frame->page_view, &click, nullptr));
    ASSERT_TRUE(RunUntilIdle());
    // The whole log is compared, so the absence of an "open" line is part of the check. The posted
    // click is untrusted and so is the activation it causes; the tap below gives a trusted one,
    // and that opens the window.
    EXPECT_EQ((std::vector<std::string>{"event DOMActivate a untrusted"}), Take());
    Tap("a");
    std::vector<std::string> got = Take();
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "event DOMActivate a")) << ::testing::PrintToString(got);
    EXPECT_EQ("open next.html", got.back());
}

}  // namespace
namespace {
// The link, label and listener records of a page's items hold atoms and
// texts: unloading the page gives them back (the host's heap check).
TEST_F(PageInputTest, PageWithLinksLabelsAndListenersUnloadsClean)
{
    Load({{"page.html", "<p><a id=a href=n.html target=t>x</a><label id=l for=a>l</label></p>"}});
    // "marker" is not a built-in type, so this record also holds a name atom that has to be
    // released with it. The body asserts nothing more, as the check happens when TearDown closes
    // the page.
    Listen("a", "marker");
}
}

namespace {

// With hover on press (layout settings flag), a pen-down first moves the
// hover to its target and the pen-up ends it.
TEST_F(PageInputTest, HoverOnPressEntersBeforeThePressAndLeavesAfterTheRelease)
{
    Load({{"page.html", "<p id=p>a paragraph to press</p>"}});
    ListenAll("p", {"mouseover", "mousedown", "mouseup", "mouseout"});
    LayoutSettings *settings = Layout_Tree(View())->settings;
    ASSERT_NE(nullptr, settings);
    // The whole flags word is kept, so restoring it also leaves the other settings as they were.
    intptr_t flags = settings->words[LS_FLAGS];
    settings->words[LS_FLAGS] = flags | LS_HOVER_ON_PRESS;
    int32_t x, y;
    Point("p", &x, &y);
    Pointer(INPUT_PEN_DOWN, x, y);
    Pointer(INPUT_PEN_UP, x, y);
    // Both inputs have run to idle by now, so the flag can be put back before the log is compared.
    settings->words[LS_FLAGS] = flags;
    EXPECT_EQ((std::vector<std::string>{"event mouseover p", "event mousedown p", "event mouseup p",
                                        "event mouseout p"}),
              Take());
}

// A plug-in's input reaches only the host's event hook, as trusted key
// and pointer events; nothing is queued in the page.
std::vector<std::string> hooked;
// Its address is stored in the settings as a plain integer, so the compiler cannot check the
// signature; the parameters must match what the engine calls. A key-down from plug-in 7 is
// recorded as "keydown 7", with a suffix if a control came along or the event is untrusted.
uint32_t record_hook(LayoutView *, PageEvent *event, void *control, int32_t plugin)
{
    hooked.push_back(std::string(DomEventNameTable[event->type->id]) + " " + std::to_string(plugin) +
                     (control ? " control" : "") + ((event->flags & EVENT_TRUSTED) ? "" : " untrusted"));
    return 0;
}

TEST_F(PageInputTest, PluginInputGoesOnlyToTheEventHook)
{
    Load({{"page.html", "<p id=p>text</p>"}});
    ListenAll("p", {"keydown", "keypress", "mousedown"});
    LayoutSettings *settings = Layout_Tree(View())->settings;
    ASSERT_NE(nullptr, settings);
    intptr_t old_hook = settings->words[LS_EVENT_HOOK];
    settings->words[LS_EVENT_HOOK] = (intptr_t)&record_hook;
    // The list is shared at namespace level and not part of the fixture, so it has to be emptied
    // here.
    hooked.clear();
    InputEvent key = {};
    key.kind = INPUT_KEY_DOWN;
    key.key_code = kEnter;
    key.char_code = kEnter;
    key.index = -1;
    // One key-down input gives two events, keydown and keypress, while the key-up below gives one;
    // three inputs therefore make four lines.
    PageEvent_FromPluginInput(View(), &key, 7);
    key.kind = INPUT_KEY_UP;
    PageEvent_FromPluginInput(View(), &key, 7);
    InputEvent pen = {};
    pen.kind = INPUT_PEN_DOWN;
    pen.key_code = INPUT_NO_KEY;
    pen.char_code = INPUT_NO_CHAR;
    pen.index = -1;
    PageEvent_FromPluginInput(View(), &pen, 7);
    settings->words[LS_EVENT_HOOK] = old_hook;
    EXPECT_EQ((std::vector<std::string>{"keydown 7", "keypress 7", "keyup 7", "mousedown 7"}), hooked);
    // Looked at before running to idle, which would drain the queue and hide an event that had
    // been put there.
    EXPECT_EQ(nullptr, PageList_First(&frame->page_view, frame->page_view.page_events));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(Take().empty());
}

}  // namespace
