// interaction_fuzz.cpp: pen, key, shortcut-key and script-made events on
// laid-out fixture pages, with listeners that stop, prevent or keep the
// script engine busy.
//
// Input: a flags byte, a page byte (one of kPages), then commands of four
// bytes each (at most kMostCommands): an operation byte and three
// argument bytes. Flags: bit 0 the clock moves 7 ms at every read (the
// 100 ms drain budget runs out part way); bit 1 pen input is off; bit 2
// the pointer cursor is worked out; bits 3-4 how many times in a run a
// listener answers "busy" (0, 1, 4, 16).
//
// The page is shown as the page target shows pages (from memory, through
// the document viewer, laid out), with the test stand-in giving links,
// labels and controls their records. Each command is sent, then the
// engine runs until no event is queued and no request waits, within a
// bounded number of steps (running out is a hang). Loads and new windows
// are refused, so the page stays; the run ends by asking the window to
// close, saying yes, and closing it, which must free everything the page
// and its events took.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_pump.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/reflow.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/media_type.h"
#include "engine/paint/paint_view.h"
#include "engine/viewer/viewer.h"
#include "fuzz_host.h"
#include "support/interaction_stand_ins.h"
#include "support/raster_display.h"
#include "support/stand_in_window_display.h"
#include "support/document_order.h"

namespace {

const char *const kPages[] = {
    // Links: plain, to a new window, with shortcut keys and tab indexes, nested content.
    "<!doctype html><style>body{margin:0} a{display:block;height:30px} #c{cursor:move}</style><body>"
    "<a id=a href=\"/a\" accesskey=a tabindex=3>a</a><a id=b href=\"/b\" target=_blank accesskey=b tabindex=1>"
    "<span id=s>b</span></a><div id=c><p id=p>text <em id=e>more</em></p></div>"
    "<a id=d href=\"/d\" tabindex=0 accesskey=A>d</a><a name=anchor>none</a></body>",
    // A form with every control kind and labels.
    "<!doctype html><style>body{margin:0} input,button,select,label{display:block;width:200px;height:20px}"
    "</style><body><form id=f action=\"/sent\"><label id=l1 for=t>name</label><input id=t name=t>"
    "<input id=pw type=password><input id=off type=submit disabled><input id=go type=submit>"
    "<input id=r type=reset><input id=img type=image><input id=h type=hidden><label id=l2 for=h>h</label>"
    "<input id=cb type=checkbox checked><input id=r1 type=radio name=g><input id=r2 type=radio name=g checked>"
    "<button id=bt><span id=in>press</span></button><button id=bb type=button disabled>no</button>"
    "<select id=sel><option>1<option selected>2</select><label id=l3 for=cb accesskey=c>box</label></form></body>",
    // A tall page to scroll, with nested blocks.
    "<!doctype html><style>body{margin:0} div{height:200px;border:1px solid}</style><body>"
    "<div id=d1><div id=d2><div id=d3>deep</div></div></div><div id=d4>x</div><div id=d5>"
    "<a id=l href=\"/l\">link</a></div><div id=d6 style=\"height:3000px\">long</div></body>",
    // Deep nesting: the dispatch walks long ancestor chains.
    "<!doctype html><body><div id=n0><div><div><div><div><div><div><div><div><div><div><div><div><div>"
    "<div><div><div><div><div><div id=n1><span id=leaf>leaf</span></div></div></div></div></div></div>"
    "</div></div></div></div></div></div></div></div></div></div></div></div></div></div></body>",
};
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];
constexpr int32_t kViewWidth = 240, kViewHeight = 320;
constexpr size_t kMostCommands = 64;
constexpr size_t kMostElements = 256;
constexpr int kMostSteps = 2000;        // engine rounds per command
const int kBusyBudgets[4] = {0, 1, 4, 16};

struct Listener {
    bool stop, prevent;
};

struct Run {
    EngineContext *ctx = nullptr;
    BrowserWindow *window = nullptr;
    DocumentFrame *frame = nullptr;
    std::vector<void *> elements;       // the document's elements in order
    std::map<NodeData *, Listener> listeners;
    int busy_left = 0;
};
Run *current = nullptr;

int handler(PageView *, FocusItem *, void *, NodeData *record, void *, PageEvent *)
{
    auto found = current ? current->listeners.find(record) : std::map<NodeData *, Listener>::iterator();
    if (!current || found == current->listeners.end())
        return 0;
    if (current->busy_left > 0) {
        current->busy_left--;
        record->flags |= ND_BUSY;
        return 1;
    }
    if (found->second.stop)
        record->flags |= ND_STOP;
    if (found->second.prevent)
        record->flags |= ND_PREVENT;
    return 1;
}

void set_cursor(LayoutView *, const intptr_t cursor[7]) { FUZZ_CHECK(cursor[0] >= -1); }

EngineContext *context()
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        Markup_Install();
        Paint_Install();
        Layout_Install();
        Viewer_Install();
        InteractionStandIns_Install();
        InteractionLater.queue_event_handler = handler;
        InteractionLater.set_cursor = set_cursor;
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        started = true;
    }
    return &ctx;
}

// Answers every request (loads and new windows no, closing yes, the rest
// as preset), then runs the engine's step; a wait it asks for passes at
// once on the fuzz clock.
void pump(Run *run, bool *ended)
{
    while (EngineRequest *r = Request_Take(run->ctx)) {
        if (r->kind == REQUEST_WINDOW_STATE && (BrowserWindow *)r->arg[WINDOW_ARG_WINDOW] == run->window &&
            r->arg[WINDOW_STATE_ARG_STATE] == 2)
            *ended = true;
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, r);
        if (r->kind == REQUEST_LOAD || r->kind == REQUEST_OPEN_WINDOW)
            answer.answer = 0;
        if (r->kind == REQUEST_CLOSE_WINDOW)
            answer.answer = 1;
        (void)Request_Complete(run->ctx, r, &answer);
    }
    int32_t delay = Engine_NextTimeout(run->ctx);
    if (delay > 0 && delay != ENGINE_NO_DEADLINE)
        FuzzHost_AdvanceTicks((uint32_t)delay);
}

bool idle(Run *run)
{
    PageView *view = &run->frame->page_view;
    return !(view->page_events && PageList_First(view, view->page_events)) &&
           RequestQueue_Count(&run->ctx->requests, QUEUE_PENDING) == 0;
}

// The engine until no event is queued and no request waits.
void settle(Run *run)
{
    bool ended = false;
    for (int steps = 0; !idle(run); steps++) {
        FUZZ_CHECK(steps < kMostSteps);   // the events never drained
        pump(run, &ended);
    }
}

// The page from memory, loaded and laid out; its elements listed.
bool show_page(Run *run, int page)
{
    Atom url = Atom_Intern("http://fuzz.test/page.html", 26, 0);
    FUZZ_CHECK(url != nullptr);
    int loaded = Frame_LoadFromMemory(run->frame, url, MEDIA_TEXT_HTML, kPages[page], -2, 0);
    Atom_AddRef(url, -1);
    FUZZ_CHECK(loaded == 1);
    LoadHandle_EndData(run->frame->current_load);
    bool ended = false;
    for (int steps = 0; !ended; steps++) {
        FUZZ_CHECK(steps < kMostSteps);   // the load never ended
        pump(run, &ended);
    }
    if (!run->frame->viewport.layout.root_box || !run->frame->documents.current)
        return false;
    int32_t delay = 0;
    for (int passes = 0; delay == 0; passes++) {
        FUZZ_CHECK(passes < kMostSteps);   // the layout never finished
        delay = Engine_LayoutPass(run->ctx);
    }
    DocumentTree *tree = &run->frame->documents.current->tree;
    for (void *n = Node_FirstChild(tree, tree->heap.root); n && run->elements.size() < kMostElements;
         n = DocumentOrder_Next(tree, n))
        if (Node_IsElement(n) && ((ElementNode *)n)->layout)
            run->elements.push_back(n);
    return !run->elements.empty();
}


void listen(Run *run, void *element, uint8_t type, uint8_t options)
{
    NodeData *record =
        InteractionStandIns_AddListener(&run->frame->viewport.layout, element, type % EVENT_TYPE_COUNT,
                                        (options & 8) ? "ping" : "pong", options & 1, (intptr_t)(run->listeners.size() + 1));
    if (record)
        run->listeners[record] = Listener{(options & 2) != 0, (options & 4) != 0};
}

void post(Run *run, void *element, uint8_t type, uint8_t options)
{
    InputEvent none = {};
    none.index = -1;
    none.key_code = INPUT_NO_KEY;
    none.char_code = INPUT_NO_CHAR;
    PageEvent event = {};   // a script-made event: no position, no detail
    PageEvent_Init(&event, &none, type % EVENT_TYPE_COUNT);
    event.target = (options & 1) ? nullptr : InteractionStandIns_RecordOf(element);
    Atom name = event.type->id == (uint32_t)EVENT_USER ? Atom_Intern((options & 8) ? "ping" : "pong", 4, 0) : nullptr;
    event.custom_name = name;
    (void)PageEvent_Post(&run->frame->page_view, &event, nullptr);
    if (name)
        Atom_AddRef(name, -1);
}

const int32_t kPointerKinds[] = {INPUT_PEN_DOWN, INPUT_PEN_UP, INPUT_TAP,     INPUT_PEN_MOVE,
                                 INPUT_PEN_DRAG, INPUT_WHEEL,  INPUT_DOUBLE_TAP, INPUT_CONTEXT};
const uint32_t kKeys[] = {13, 9, 32, 37, 38, 39, 40, 65, 97, INPUT_NO_KEY};

// One command: operation byte a, argument bytes b, c, d.
void command(Run *run, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    void *element = run->elements[b % run->elements.size()];
    switch (a % 6) {
    case 0: listen(run, element, c, d); break;
    case 1: post(run, element, c, d); break;
    case 2: {
        // Positions reach past the view on every side.
        int32_t x = (int32_t)c * (kViewWidth + 80) / 255 - 40, y = (int32_t)d * (kViewHeight + 80) / 255 - 40;
        Engine_SendPointerToFrame(run->ctx, run->frame, kPointerKinds[(a / 6) % 8], x, y, (b & 0x80) ? 1 : 0,
                                  0, c, d, 0);
        break;
    }
    case 3: {
        uint32_t key = kKeys[c % (sizeof kKeys / sizeof kKeys[0])];
        uint32_t ch = (d == 255) ? INPUT_NO_CHAR : d;
        Engine_SendKeyToWindow(run->ctx, run->window, (a & 0x40) ? INPUT_KEY_UP : INPUT_KEY_DOWN, key, ch, 0, 0);
        break;
    }
    case 4: (void)Focus_ActivateAccessKey(&run->frame->viewport.layout, c); break;
    case 5: FuzzHost_AdvanceTicks((uint32_t)c * 4); break;
    }
    settle(run);
}

void interact(EngineContext *ctx, uint8_t flags, int page, FuzzInput *in)
{
    RasterDisplay display(kViewWidth, kViewHeight);
    FUZZ_CHECK(display.surface != nullptr);
    StandInWindowDisplay window_display;
    StandInWindowDisplay_Init(&window_display, &display.record, kViewWidth, kViewHeight);
    ctx->window_class.displays[0] = &window_display.display;
    ctx->input_mode = (flags & 2) ? INPUT_MODE_NO_POINTER : 0;
    ctx->pointer_cursor = (flags & 4) ? 1 : 0;
    FuzzHost_SetTickStep((flags & 1) ? 7 : 0);
    Run run;
    run.ctx = ctx;
    run.busy_left = kBusyBudgets[(flags >> 3) & 3];
    current = &run;
    run.window = BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr, nullptr, 0);
    FUZZ_CHECK(run.window != nullptr);
    run.frame = run.window->top_frame;
    if (show_page(&run, page))
        for (size_t i = 0; i < kMostCommands && in->size >= 4; i++) {
            uint8_t a = in->Byte(), b = in->Byte(), c = in->Byte(), d = in->Byte();
            command(&run, a, b, c, d);
        }
    (void)Engine_RequestCloseWindow(ctx, run.window);
    settle(&run);
    BrowserWindow_Close(run.window);
    bool ended = false;
    run.window = nullptr;
    for (int i = 0; i < 4; i++)
        pump(&run, &ended);
    InteractionStandIns_Forget();
    ctx->window_class.displays[0] = nullptr;
    FuzzHost_SetTickStep(0);
    current = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        int page = in.Below(kPageCount);
        interact(ctx, flags, page, &in);
    });
    return 0;
}
