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
// The page is shown through fuzz_pages.h (from memory, laid out, links
// and labels with the viewer's records, controls with their stand-in
// records). Each command is sent,
// then the engine runs until no event is queued and no request waits,
// within a bounded number of steps (running out is a hang). The run ends
// by closing the window, which must free everything the page and its
// events took.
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
#include "fuzz_pages.h"
#include "support/interaction_stand_ins.h"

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
constexpr int32_t kViewWidth = FUZZ_PAGE_WIDTH, kViewHeight = FUZZ_PAGE_HEIGHT;
constexpr size_t kMostCommands = 64;
const int kBusyBudgets[4] = {0, 1, 4, 16};

struct Listener {
    bool stop, prevent;
};

struct Run {
    FuzzPage page;
    DocumentFrame *frame = nullptr;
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
    EngineContext *ctx = FuzzPage_Context();
    InteractionLater.queue_event_handler = handler;
    InteractionLater.set_cursor = set_cursor;
    return ctx;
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
    void *element = run->page.elements[b % run->page.elements.size()];
    switch (a % 6) {
    case 0: listen(run, element, c, d); break;
    case 1: post(run, element, c, d); break;
    case 2: {
        // Positions reach past the view on every side.
        int32_t x = (int32_t)c * (kViewWidth + 80) / 255 - 40, y = (int32_t)d * (kViewHeight + 80) / 255 - 40;
        Engine_SendPointerToFrame(run->page.ctx, run->frame, kPointerKinds[(a / 6) % 8], x, y, (b & 0x80) ? 1 : 0,
                                  0, c, d, 0);
        break;
    }
    case 3: {
        uint32_t key = kKeys[c % (sizeof kKeys / sizeof kKeys[0])];
        uint32_t ch = (d == 255) ? INPUT_NO_CHAR : d;
        Engine_SendKeyToWindow(run->page.ctx, run->page.window, (a & 0x40) ? INPUT_KEY_UP : INPUT_KEY_DOWN, key, ch, 0, 0);
        break;
    }
    case 4: (void)Focus_ActivateAccessKey(&run->frame->viewport.layout, c); break;
    case 5: FuzzHost_AdvanceTicks((uint32_t)c * 4); break;
    }
    FuzzPage_Settle(&run->page);
}

void interact(EngineContext *ctx, uint8_t flags, int page, FuzzInput *in)
{
    ctx->input_mode = (flags & 2) ? INPUT_MODE_NO_POINTER : 0;
    ctx->pointer_cursor = (flags & 4) ? 1 : 0;
    FuzzHost_SetTickStep((flags & 1) ? 7 : 0);
    Run run;
    run.busy_left = kBusyBudgets[(flags >> 3) & 3];
    current = &run;
    bool shown = FuzzPage_Open(&run.page, ctx, kPages[page]);
    run.frame = run.page.frame;
    if (shown)
        for (size_t i = 0; i < kMostCommands && in->size >= 4; i++) {
            uint8_t a = in->Byte(), b = in->Byte(), c = in->Byte(), d = in->Byte();
            command(&run, a, b, c, d);
        }
    FuzzPage_Close(&run.page);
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
