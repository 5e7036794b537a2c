// qvinput: drives a laid-out page with pointer, key and script-made events
// and prints what the page does with them.
//
//   qvinput [--size WxH] [--tick-step MS] [--timeout S] [--pointer-off] URL SCRIPT
//
// The page is loaded and laid out as qvfetch --boxes does (form controls
// get their interaction records from the test stand-in), then the SCRIPT file runs, one command
// a line (blank lines and lines starting with "#" are skipped):
//   listen ID TYPE [capture] [stop] [prevent]
//                    a listener for the event TYPE on the element ID (an
//                    id, else the first element of that tag name); when it
//                    runs it prints its line, and with "stop" stops the
//                    propagation, with "prevent" prevents the default
//   post TYPE ID [NAME]
//                    a script-made (untrusted) event of TYPE at the element
//                    ID; a TYPE outside the event table is a "user" event
//                    of that name (NAME overrides it)
//   down|up|tap|move|drag X Y
//                    the pen at frame position X, Y: down, up, a tap, a
//                    move, a move with the pen held
//   key CODE [CHAR]  a key down and up with the key code and the character
//                    (a single character, or a number of two or more
//                    digits or 0x...); no CHAR: none; to the focused form
//                    control when there is one, else to the window
//   access CHAR      the shortcut key CHAR
//   close            the user asks to close the window (and says yes)
//   wait MS          the engine runs for MS ms of its time on the tick-step
//                    clock: timers due meanwhile (blinking, marquees,
//                    page-event timers) run at their times
//   hit X Y          prints what lies under frame position X, Y (below)
//   textpos X Y      prints the document position under frame position X, Y
//   select X1 Y1 X2 Y2
//                    selects the text inside the rectangle of the two corners
//   copy             prints the selected text
//   nav DIRECTION MODE [FLAGS]
//                    one key press of focus navigation: DIRECTION up, down,
//                    left or right (0 to 3), MODE 0 to 5 (3 tab order),
//                    FLAGS the record's flags (default 0); each press
//                    scrolls by half the view
//   find TEXT FLAGS  finds TEXT (one word, UTF-8; %20 for a space) with the
//                    find flags (1 backward, 2 ignore case, 4 whole words,
//                    8 wrap, 16 from the page's start, 32 from its end)
//   remove ID        removes the element ID with everything in it
//   insert ID HTML   parses HTML (the rest of the line, its words joined by
//                    one space) in the context of the element ID and
//                    appends it as its last children
//                    (remove and insert are queued by the frame's viewer,
//                    which presents them; the page is laid out again)
//   zindex ID VALUE  sets the z-index of element ID (a number, "auto" or
//                    "inherit") as a page script would
// After each command the engine runs until it is idle: no page events
// queued in any frame, no request unanswered and no load under way.
//
// Output, one line each, in the order things happen:
//   event TYPE PHASE TARGET CURRENT   a listener ran (phase 1 capturing,
//                                     2 at target, 3 bubbling); elements
//                                     by id, else tag name
//   focus ELEMENT                     the frame's focus moved ("-": none)
//   cursor STYLE AUTO                 the display's cursor changed
//   scroll X Y                        the view scrolled
//   load URL TARGET                   the engine asks to load URL in a
//                                     frame ("top" for the window's own)
//   open URL NAME                     the engine asks for a new window
//   submit FORM CONTROL [X,Y]         a form is submitted ("-": no control)
//   reset FORM                        a form is reset
//   closable                          the window may close now
//   hit FLAGS ELEMENT URL "TEXT"      the hit record of a "hit" command:
//                                     its flags (decimal), the element
//                                     behind the box hit, the link's URL
//                                     ("-": none, "\"\"": the empty URL) and
//                                     the link text (quotes and backslashes
//                                     escaped; "-": none)
//   textpos text ELEMENT OFFSET       a text position: the element holding
//                                     the text and the byte offset in it
//   textpos item ELEMENT 0            a replaced item, control or line break
//   textpos block ELEMENT 0|1         before or after a block
//   textpos -                         no position
//   copy TEXT                         the selected text, "\r" and "\n"
//                                     written so ("-": nothing selected)
//   find 1|0                          found (and selected) or not
//   nav ELEMENT X Y                   after a "nav" press: the focused
//                                     element ("-": none) and the scroll
//                                     position
//   stack ORDER                       after a "zindex": the layers in paint
//                                     order, NAME:Z each, a layer's own
//                                     stacking children in parentheses
// Loads asked for are answered yes and run, so that a server sees them.
//
// The engine works the pointer cursor out. --pointer-off sets the
// engine's input mode that ignores pen input (keys still work).
// --tick-step MS puts the engine's clock in tick-step mode (each read
// moves it MS ms on); --timeout S bounds the load and each command's run
// (default 60). Exit status: 0; 1 the page did not load, a command names
// an element the page lacks or an edit was refused; 2 usage or a bad script line (with its line
// number); 3 the engine did not become idle in time; 4 the engine's heap
// still held blocks at the end (a leak, listed on standard error).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/focus.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/hit_links.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/selection.h"
#include "engine/layout/text_position.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "support/page_edits.h"
#include "support/engine_clock.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"
#include "support/z_index_change.h"
#include "support/test_assembly.h"

namespace {

constexpr size_t kScriptLineLimit = 100000;   // commands of one script
constexpr int kFrameLimit = 256;              // frames walked in one window
constexpr int kRelayoutRounds = 1000000;      // reflow steps after an edit, at most

enum class Verb { Listen, Post, Down, Up, Tap, Move, Drag, Key, Access, Close, Wait, Hit, TextPos, Select, Copy, Find, Nav,
                  Remove, Insert, ZIndex };

struct Command {
    Verb verb;
    int line = 0;
    std::string id, type, name;
    bool capture = false, stop = false, prevent = false;
    int32_t x = 0, y = 0, x2 = 0, y2 = 0;
    uint32_t find_flags = 0;
    int32_t direction = 0;
    int64_t nav_mode = 0, nav_flags = 0;
    uint32_t key_code = INPUT_NO_KEY, char_code = INPUT_NO_CHAR;
    int64_t ms = 0;
};

struct Arguments {
    int32_t width = 240, height = 320;
    uint32_t tick_step = 0;
    bool pointer_off = false;
    int timeout_s = 60;
    std::string url, script;
};

// ---- Script parsing

bool parse_number(const std::string &text, int64_t low, int64_t high, int64_t *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(text.c_str(), &end, 0);
    if (errno || *end || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// The first character of a UTF-8 text as a code point; 0 when broken.
uint32_t first_character(const std::string &text)
{
    auto b = (const unsigned char *)text.data();
    if (text.empty())
        return 0;
    if (b[0] < 0x80)
        return b[0];
    int count = b[0] >= 0xF0 ? 3 : b[0] >= 0xE0 ? 2 : b[0] >= 0xC0 ? 1 : -1;
    if (count < 0 || text.size() != (size_t)count + 1)
        return 0;
    uint32_t c = b[0] & (0x3F >> count);
    for (int i = 1; i <= count; i++) {
        if ((b[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b[i] & 0x3F);
    }
    return c;
}

// A CHAR word: one character, or a number of two or more digits or 0x....
bool parse_char(const std::string &text, uint32_t *out)
{
    int64_t n;
    if (text.size() >= 2 && text.find_first_not_of("0123456789xXabcdefABCDEF") == std::string::npos &&
        parse_number(text, 0, 0x10FFFF, &n)) {
        *out = (uint32_t)n;
        return true;
    }
    *out = first_character(text);
    return *out != 0;
}

bool parse_pointer(Command *c, const std::vector<std::string> &w)
{
    int64_t x, y;
    if (w.size() != 3 || !parse_number(w[1], INT32_MIN, INT32_MAX, &x) || !parse_number(w[2], INT32_MIN, INT32_MAX, &y))
        return false;
    c->x = (int32_t)x;
    c->y = (int32_t)y;
    return true;
}

bool parse_listen(Command *c, const std::vector<std::string> &w)
{
    if (w.size() < 3)
        return false;
    c->id = w[1];
    c->type = w[2];
    for (size_t i = 3; i < w.size(); i++) {
        bool &flag = w[i] == "capture" ? c->capture : w[i] == "stop" ? c->stop : w[i] == "prevent" ? c->prevent : c->capture;
        if (w[i] != "capture" && w[i] != "stop" && w[i] != "prevent")
            return false;
        flag = true;
    }
    return true;
}

bool parse_key(Command *c, const std::vector<std::string> &w)
{
    int64_t code;
    if (w.size() < 2 || w.size() > 3 || !parse_number(w[1], 0, UINT32_MAX, &code))
        return false;
    c->key_code = (uint32_t)code;
    return w.size() == 2 || parse_char(w[2], &c->char_code);
}

// select X1 Y1 X2 Y2
bool parse_select(Command *c, const std::vector<std::string> &w)
{
    int64_t v[4];
    if (w.size() != 5)
        return false;
    for (int i = 0; i < 4; i++)
        if (!parse_number(w[i + 1], INT32_MIN / 2, INT32_MAX / 2, &v[i]))
            return false;
    c->x = (int32_t)v[0], c->y = (int32_t)v[1], c->x2 = (int32_t)v[2], c->y2 = (int32_t)v[3];
    return true;
}

// find TEXT FLAGS: the text with "%20" for spaces.
bool parse_find(Command *c, const std::vector<std::string> &w)
{
    int64_t flags;
    if (w.size() != 3 || !parse_number(w[2], 0, 63, &flags))
        return false;
    c->name.clear();
    for (size_t i = 0; i < w[1].size(); i++) {
        if (w[1].compare(i, 3, "%20") == 0) {
            c->name += ' ';
            i += 2;
        } else {
            c->name += w[1][i];
        }
    }
    c->find_flags = (uint32_t)flags;
    return true;
}

// nav DIRECTION MODE [FLAGS]
bool parse_nav(Command *c, const std::vector<std::string> &w)
{
    static const std::map<std::string, int32_t> directions = {
        {"up", FOCUS_UP}, {"down", FOCUS_DOWN}, {"left", FOCUS_PREVIOUS}, {"right", FOCUS_NEXT},
        {"0", FOCUS_UP}, {"1", FOCUS_DOWN}, {"2", FOCUS_PREVIOUS}, {"3", FOCUS_NEXT},
    };
    if (w.size() < 3 || w.size() > 4 || !directions.count(w[1]))
        return false;
    c->direction = directions.at(w[1]);
    return parse_number(w[2], 0, NAV_MODE_LAST, &c->nav_mode) &&
           (w.size() == 3 || parse_number(w[3], 0, 63, &c->nav_flags));
}

// remove ID
bool parse_remove(Command *c, const std::vector<std::string> &w)
{
    if (w.size() != 2)
        return false;
    c->id = w[1];
    return true;
}

// insert ID HTML...: the markup is the remaining words joined by one space.
bool parse_insert(Command *c, const std::vector<std::string> &w)
{
    if (w.size() < 3)
        return false;
    c->id = w[1];
    c->name = w[2];
    for (size_t i = 3; i < w.size(); i++)
        c->name += " " + w[i];
    return true;
}

// One script line into a command: false when it is not one.
bool parse_line(const std::vector<std::string> &w, Command *c)
{
    static const std::map<std::string, Verb> verbs = {
        {"listen", Verb::Listen}, {"post", Verb::Post},   {"down", Verb::Down},     {"up", Verb::Up},
        {"tap", Verb::Tap},       {"move", Verb::Move},   {"drag", Verb::Drag},     {"key", Verb::Key},
        {"access", Verb::Access}, {"close", Verb::Close}, {"wait", Verb::Wait},
        {"hit", Verb::Hit},
        {"textpos", Verb::TextPos}, {"select", Verb::Select}, {"copy", Verb::Copy}, {"find", Verb::Find},
        {"nav", Verb::Nav},
        {"remove", Verb::Remove},
        {"insert", Verb::Insert},
        {"zindex", Verb::ZIndex},
    };
    auto found = verbs.find(w[0]);
    if (found == verbs.end())
        return false;
    c->verb = found->second;
    switch (c->verb) {
    case Verb::Listen: return parse_listen(c, w);
    case Verb::Post:
        if (w.size() < 3 || w.size() > 4)
            return false;
        c->type = w[1];
        c->id = w[2];
        c->name = w.size() == 4 ? w[3] : "";
        return true;
    case Verb::Down: case Verb::Up: case Verb::Tap: case Verb::Move: case Verb::Drag: return parse_pointer(c, w);
    case Verb::Hit: return parse_pointer(c, w);
    case Verb::Key: return parse_key(c, w);
    case Verb::Access: return w.size() == 2 && parse_char(w[1], &c->char_code);
    case Verb::Close: return w.size() == 1;
    case Verb::Wait: return w.size() == 2 && parse_number(w[1], 0, INT32_MAX, &c->ms);
    case Verb::TextPos: return parse_pointer(c, w);
    case Verb::Select: return parse_select(c, w);
    case Verb::Copy: return w.size() == 1;
    case Verb::Find: return parse_find(c, w);
    case Verb::Nav: return parse_nav(c, w);
    case Verb::Remove: return parse_remove(c, w);
    case Verb::Insert: return parse_insert(c, w);
    case Verb::ZIndex:
        c->id = w.size() == 3 ? w[1] : "";
        c->name = w.size() == 3 ? w[2] : "";
        return w.size() == 3;
    }
    return false;
}

// The script's commands; false with the bad line's number on standard error.
bool read_script(const std::string &path, std::vector<Command> *out)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "qvinput: %s cannot be read\n", path.c_str());
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty() || w[0][0] == '#')
            continue;
        Command c{};
        c.line = number;
        if (out->size() >= kScriptLineLimit || !parse_line(w, &c)) {
            fprintf(stderr, "qvinput: %s:%d: not a command: %s\n", path.c_str(), number, line.c_str());
            return false;
        }
        out->push_back(c);
    }
    return true;
}

// ---- The session

struct Listener {
    bool stop = false, prevent = false;
};

struct Session {
    PageRender render;
    EngineContext *ctx = nullptr;
    BrowserWindow *window = nullptr;
    DocumentFrame *frame = nullptr;
    PageDocument *document = nullptr;    // the document the names are read from
    std::map<NodeData *, Listener> listeners;
    std::string focus = "-";
    intptr_t cursor[2] = {INT_MIN, INT_MIN};
    int32_t scroll[2] = {0, 0};
    int loads = 0;                       // loads asked for and not ended
    int timeout_ms = 60000;
    uint32_t tick_step = 0;              // the clock's mode between commands (0 frozen)
};
Session *session = nullptr;

void put(const std::string &line)
{
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void watch(Session *s);

// A line of what the page did, after any focus or scroll change that came
// before it.
void print(const std::string &line)
{
    if (session && session->frame)
        watch(session);
    put(line);
}

DocumentTree *tree_of(Session *s) { return s->document ? &s->document->tree : nullptr; }

std::string record_name(Session *s, RecordNode *record)
{
    if (!record)
        return "-";
    void *element = InteractionStandIns_ElementOfRecord(tree_of(s), record);
    return element ? InteractionStandIns_ElementName(tree_of(s), element) : "?";
}

std::string event_type_name(const PageEvent *event)
{
    if (!event->type)
        return "?";
    if (event->type->id == (uint32_t)EVENT_USER && event->custom_name)
        return std::string(Atom_Text(event->custom_name), (size_t)Atom_Length(event->custom_name));
    return event->type->id < (uint32_t)EVENT_TYPE_COUNT ? DomEventNameTable[event->type->id] : "?";
}

// The recording script side: each listener record of ours prints its
// line and answers with its stop and prevent bits.
int record_handler(PageView *, FocusItem *, void *, NodeData *record, void *, PageEvent *event)
{
    auto found = session->listeners.find(record);
    if (found == session->listeners.end())
        return 0;
    print("event " + event_type_name(event) + " " + std::to_string(event->phase) + " " +
          record_name(session, event->target) + " " + record_name(session, event->current_node));
    if (found->second.stop)
        record->flags |= ND_STOP;
    if (found->second.prevent)
        record->flags |= ND_PREVENT;
    return 1;
}

void record_cursor(LayoutView *, const intptr_t cursor[7])
{
    if (cursor[0] == session->cursor[0] && cursor[1] == session->cursor[1])
        return;
    session->cursor[0] = cursor[0];
    session->cursor[1] = cursor[1];
    print("cursor " + std::to_string((long long)cursor[0]) + " " + std::to_string((long long)cursor[1]));
}

std::string atom_text(Atom atom) { return atom ? std::string(Atom_Text(atom), (size_t)Atom_Length(atom)) : "-"; }

std::string frame_name(Session *s, const DocumentFrame *frame)
{
    if (frame == s->window->top_frame)
        return "top";
    return frame && frame->name ? atom_text(frame->name) : "-";
}

void answer(Session *s, EngineRequest *r)
{
    switch (r->kind) {
    case REQUEST_LOAD: {
        const LoadRequest *request = (const LoadRequest *)&Request_LoadArgs(r)->request;
        print("load " + atom_text(request->url) + " " + frame_name(s, (DocumentFrame *)Request_LoadArgs(r)->frame));
        s->loads++;
        break;
    }
    case REQUEST_OPEN_WINDOW: {
        const LoadRequest *request = (const LoadRequest *)&Request_OpenWindowArgs(r)->request;
        print("open " + (Request_OpenWindowArgs(r)->has_load ? atom_text(request->url) : std::string("-")) + " " +
              atom_text((Atom)Request_OpenWindowArgs(r)->name));
        break;
    }
    case REQUEST_WINDOW_CLOSABLE: print("closable"); break;
    case REQUEST_WINDOW_STATE:
        if (Request_WindowArgs(r)->value == 2 && s->loads > 0)
            s->loads = 0;
        break;
    default: break;
    }
    if (r->kind == REQUEST_CLOSE_WINDOW) {
        RequestAnswer yes = {};
        yes.answer = 1;
        (void)Request_Complete(s->ctx, r, &yes);
        return;
    }
    EngineContext_AnswerDefault(s->ctx, r);
}

// Prints what moved since the last look: the focus, the scroll position.
void watch(Session *s)
{
    PageDocument *current = s->frame->documents.current;
    if (current != s->document) {
        s->document = current;
        InteractionStandIns_Forget(tree_of(s));
    }
    auto *item = (FocusItem *)s->frame->focus_element;
    std::string focus = item && item->element ? InteractionStandIns_ElementName(tree_of(s), item->element) : "-";
    if (focus != s->focus) {
        s->focus = focus;
        put("focus " + focus);
    }
    Viewport *vp = &s->frame->viewport;
    if (vp->scroll_x != s->scroll[0] || vp->scroll_y != s->scroll[1]) {
        s->scroll[0] = vp->scroll_x;
        s->scroll[1] = vp->scroll_y;
        put("scroll " + std::to_string(vp->scroll_x) + " " + std::to_string(vp->scroll_y));
    }
}

// No page events queued in any frame of the window (walked depth first,
// bounded).
bool events_queued(DocumentFrame *top)
{
    DocumentFrame *stack[kFrameLimit];
    int depth = 0, seen = 0;
    if (top)
        stack[depth++] = top;
    while (depth > 0 && seen++ < kFrameLimit) {
        DocumentFrame *f = stack[--depth];
        if (f->page_view.page_events && PageList_First(&f->page_view, f->page_view.page_events))
            return true;
        for (DocumentFrame *c = f->first_child; c && depth < kFrameLimit; c = c->next_sibling)
            stack[depth++] = c;
    }
    return false;
}

bool run_until_idle(Session *s)
{
    return EngineContext_RunUntil(
        s->ctx,
        [s](EngineRequest *r) {
            answer(s, r);
            watch(s);
        },
        [s] {
            watch(s);
            return s->loads == 0 && !events_queued(s->window->top_frame) &&
                   RequestQueue_Count(&s->ctx->requests, QUEUE_PENDING) == 0;
        },
        s->timeout_ms);
}


// The element a command names, with its record; false (said on standard
// error) when the page has none.
bool find_element(Session *s, const Command &c, RecordNode **record)
{
    void *element = InteractionStandIns_ElementById(tree_of(s), c.id);
    *record = InteractionStandIns_RecordOf(element);
    if (!*record)
        fprintf(stderr, "qvinput: line %d: no laid-out element %s\n", c.line, c.id.c_str());
    return *record != nullptr;
}

Atom intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }

bool listen(Session *s, const Command &c)
{
    RecordNode *record;
    if (!find_element(s, c, &record))
        return false;
    void *element = InteractionStandIns_ElementById(tree_of(s), c.id);
    int32_t type = PageEvent_TypeOfName(c.type.data(), (int32_t)c.type.size());
    NodeData *listener = InteractionStandIns_AddListener(&s->frame->viewport.layout, element, type, c.type, c.capture,
                                                         (intptr_t)(s->listeners.size() + 1));
    if (!listener) {
        fprintf(stderr, "qvinput: line %d: out of memory\n", c.line);
        return false;
    }
    s->listeners[listener] = Listener{c.stop, c.prevent};
    return true;
}

bool post(Session *s, const Command &c)
{
    RecordNode *record;
    if (!find_element(s, c, &record))
        return false;
    InputEvent none = {};
    none.index = -1;
    none.key_code = INPUT_NO_KEY;
    none.char_code = INPUT_NO_CHAR;
    PageEvent event = {};   // a script-made event: no position, no detail
    int32_t type = PageEvent_TypeOfName(c.type.data(), (int32_t)c.type.size());
    PageEvent_Init(&event, &none, type);
    event.target = record;
    Atom name = type == EVENT_USER ? intern(c.name.empty() ? c.type : c.name) : 0;
    event.custom_name = name;
    (void)PageEvent_Post(&s->frame->page_view, &event, nullptr);
    if (name)
        Atom_AddRef(name, -1);   // the queue holds its own
    return true;
}

void pointer(Session *s, int32_t kind, const Command &c)
{
    Engine_SendPointerToFrame(s->ctx, s->frame, kind, c.x, c.y, 0, 0, 0, 0, 0);
}

// A key goes to the focused control, as the host hands keys to the
// focused widget first, else to the window.
void key(Session *s, int32_t kind, uint32_t key_code, uint32_t char_code)
{
    auto *item = (FocusItem *)s->frame->focus_element;
    FormControl *control = item ? InteractionStandIns_ControlOf(item->element) : nullptr;
    if (control)
        Engine_SendKeyToElement(s->ctx, s->frame, control, kind, -1, 0, key_code, char_code, 0, 0);
    else
        Engine_SendKeyToWindow(s->ctx, s->window, kind, key_code, char_code, 0, 0);
}

// ---- Text positions, selection and find

LayoutView *layout_of(Session *s) { return &s->frame->viewport.layout; }

// The element record holding a selection point's node.
RecordNode *element_of_point(Session *s, const LayoutSelectionPoint &p)
{
    if (!p.node)
        return nullptr;
    LayoutNode *n = p.node;
    if (Box_Kind(n) == BOX_KIND_TEXT_RECORD)
        n = Box_Parent(layout_of(s), n);
    return n && Box_Kind(n) == BOX_KIND_RECORD ? (RecordNode *)n : nullptr;
}

void text_position(Session *s, const Command &c)
{
    LayoutView *view = layout_of(s);
    LayoutTextPosition at;
    Layout_TextPositionAtPoint(view, c.x, c.y, &at);
    LayoutSelectionPoint p = Selection_ResolvePoint(view, at.node, at.offset);
    if (!at.node || !p.node) {
        print("textpos -");
        return;
    }
    std::string name = record_name(s, element_of_point(s, p));
    switch (Box_Kind(at.node)) {
    case BOX_KIND_TEXT:
        print("textpos text " + name + " " +
              std::to_string((long long)at.offset - ((LayoutTextBox *)at.node)->start));
        break;
    case BOX_KIND_ELEMENT: print("textpos block " + name + " " + std::to_string(at.offset ? 1 : 0)); break;
    default: print("textpos item " + name + " 0"); break;
    }
}

void select_rect(Session *s, const Command &c)
{
    int32_t left = c.x < c.x2 ? c.x : c.x2, top = c.y < c.y2 ? c.y : c.y2;
    ViewRect rect = {left, top, (c.x < c.x2 ? c.x2 : c.x) - left, (c.y < c.y2 ? c.y2 : c.y) - top};
    Selection_StartAt(layout_of(s), &rect);
}

void copy(Session *s)
{
    HandleString h = Selection_GetText(layout_of(s));
    if (!h) {
        print("copy -");
        return;
    }
    std::string text((const char *)Heap_Lock(h), HStr_Length(h));
    Heap_Unlock(h);
    Heap_FreeHandleAndBlock(h);
    std::string shown;
    for (char ch : text)
        shown += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : std::string(1, ch);
    print("copy " + shown);
}

void find(Session *s, const Command &c)
{
    int found = Find_TextInPage(layout_of(s), c.name.data(), (int32_t)c.name.size(), CHARSET_UTF8, c.find_flags);
    print("find " + std::to_string(found));
}

// The hit record at a point of the frame, printed.
void hit(Session *s, const Command &c)
{
    HitRecord record;
    HitTest_Point(&s->frame->viewport.layout, IMAGE_LIST_FOCUS_ITEM, nullptr, c.x, c.y, &record);
    std::string url = !record.url ? "-" : Atom_Length(record.url) == 0 ? "\"\"" : atom_text(record.url);
    std::string text = "-";
    if (record.link_text) {
        const char *bytes = (const char *)Heap_Lock(record.link_text);
        text = "\"";
        for (int32_t i = 0; i < HStr_Length(record.link_text); i++) {
            if (bytes[i] == '"' || bytes[i] == '\\')
                text += '\\';
            text += bytes[i] == '\n' ? ' ' : bytes[i];
        }
        text += "\"";
        Heap_Unlock(record.link_text);
    }
    print("hit " + std::to_string(record.flags) + " " + record_name(s, record.element) + " " + url + " " + text);
    HitRecord_Free(&record);
}

// The engine for ms of its time, then the clock back in its mode.
void wait(Session *s, int64_t ms)
{
    EngineClock_RunFor(
        s->ctx, (int32_t)ms,
        [s](EngineRequest *r) {
            answer(s, r);
            watch(s);
        },
        [s] { watch(s); });
    TestHost_SetTickStep(s->tick_step);
}

// One key press of focus navigation with a record of the mode and flags
// (steps of half the view), then what has the focus and the scroll.
void navigate(Session *s, const Command &c)
{
    intptr_t record[NAV_RECORD_WORDS] = {};
    record[NAV_ENGINE] = (intptr_t)s->ctx;
    record[NAV_MODE] = (intptr_t)c.nav_mode;
    record[NAV_FLAGS] = (intptr_t)c.nav_flags;
    record[NAV_STEP_X] = record[NAV_STEP_Y] = 50;
    record[NAV_STEP_UNIT_X] = record[NAV_STEP_UNIT_Y] = NAV_UNIT_PERCENT;
    (void)Focus_Navigate(s->ctx, s->window, record, c.direction, 0);
    (void)run_until_idle(s);
    DocumentFrame *f = s->window->focus_frame ? s->window->focus_frame : s->frame;
    auto *item = (FocusItem *)f->focus_element;
    std::string name = item && item->element && f == s->frame ? InteractionStandIns_ElementName(tree_of(s), item->element)
                       : item                                ? "frame-item"
                                                             : "-";
    print("nav " + name + " " + std::to_string(f->viewport.scroll_x) + " " + std::to_string(f->viewport.scroll_y));
}

// remove ID, insert ID HTML: the tree edit through the document's requests;
// false (with a message) when the element is missing or the edit refused.
bool edit(Session *s, const Command &c)
{
    void *element = InteractionStandIns_ElementById(tree_of(s), c.id);
    if (!element) {
        fprintf(stderr, "qvinput: line %d: no element %s\n", c.line, c.id.c_str());
        return false;
    }
    int32_t status = c.verb == Verb::Remove ? PageEdits_Remove(s->frame, element)
                                            : PageEdits_Append(s->frame, element, c.name);
    if (status != 0) {
        fprintf(stderr, "qvinput: line %d: the edit of %s was refused (%d)\n", c.line, c.id.c_str(), (int)status);
        return false;
    }
    if (!PageEdits_Settle(s->frame, kRelayoutRounds)) {
        fprintf(stderr, "qvinput: line %d: the page was not laid out again\n", c.line);
        return false;
    }
    return true;
}

// A z-index change, then the stacking order it left.
bool z_index(Session *s, const Command &c)
{
    RecordNode *record;
    if (!find_element(s, c, &record))
        return false;
    void *element = InteractionStandIns_ElementById(tree_of(s), c.id);
    if (!ZIndexChange_Apply(layout_of(s), element, record, c.name)) {
        fprintf(stderr, "qvinput: line %d: z-index %s not applied\n", c.line, c.name.c_str());
        return false;
    }
    print("stack " + ZIndexChange_StackText(layout_of(s), tree_of(s)));
    return true;
}

// One command, then the engine until it is idle: 0, 1 (a missing
// element, or a refused edit or z-index) or 3 (not idle in time).
int run_command(Session *s, const Command &c)
{
    switch (c.verb) {
    case Verb::Listen:
        if (!listen(s, c))
            return 1;
        break;
    case Verb::Post:
        if (!post(s, c))
            return 1;
        break;
    case Verb::Down: pointer(s, INPUT_PEN_DOWN, c); break;
    case Verb::Up: pointer(s, INPUT_PEN_UP, c); break;
    case Verb::Tap: pointer(s, INPUT_TAP, c); break;
    case Verb::Move: pointer(s, INPUT_PEN_MOVE, c); break;
    case Verb::Drag: pointer(s, INPUT_PEN_DRAG, c); break;
    case Verb::Key:
        key(s, INPUT_KEY_DOWN, c.key_code, c.char_code);
        if (!run_until_idle(s))
            break;
        key(s, INPUT_KEY_UP, c.key_code, INPUT_NO_CHAR);
        break;
    case Verb::Access: (void)Focus_ActivateAccessKey(&s->frame->viewport.layout, (int32_t)c.char_code); break;
    case Verb::Close: (void)Engine_RequestCloseWindow(s->ctx, s->window); break;
    case Verb::Wait: wait(s, c.ms); break;
    case Verb::Hit: hit(s, c); break;
    case Verb::TextPos: text_position(s, c); break;
    case Verb::Select: select_rect(s, c); break;
    case Verb::Copy: copy(s); break;
    case Verb::Find: find(s, c); break;
    case Verb::Nav: navigate(s, c); break;
    case Verb::Remove: case Verb::Insert:
        if (!edit(s, c))
            return 1;
        break;
    case Verb::ZIndex:
        if (!z_index(s, c))
            return 1;
        break;
    }
    if (!run_until_idle(s)) {
        fprintf(stderr, "qvinput: line %d: the engine did not become idle in %d ms\n", c.line, s->timeout_ms);
        return 3;
    }
    return 0;
}

int run(const Arguments &a, const std::vector<Command> &commands)
{
    Session s;
    s.timeout_ms = a.timeout_s * 1000;
    session = &s;
    PageRenderOptions options;
    options.width = a.width;
    options.height = a.height;
    options.timeout_ms = s.timeout_ms;
    int status = 0;
    if (!PageRender_Load(&s.render, PageRender_Url(a.url), options)) {
        fprintf(stderr, "qvinput: %s: %s\n", a.url.c_str(), s.render.error.c_str());
        status = 1;
    } else {
        s.ctx = PageRender_Context(&s.render);
        s.window = PageRender_Window(&s.render);
        s.frame = PageRender_Frame(&s.render);
        s.document = s.frame->documents.current;
        s.scroll[0] = s.frame->viewport.scroll_x;
        s.scroll[1] = s.frame->viewport.scroll_y;
        s.tick_step = a.tick_step;
        if (a.tick_step)
            TestHost_SetTickStep(a.tick_step);
        s.ctx->pointer_cursor = 1;
        if (a.pointer_off)
            s.ctx->input_mode |= INPUT_MODE_NO_POINTER;
        for (size_t i = 0; i < commands.size() && status == 0; i++)
            status = run_command(&s, commands[i]);
    }
    PageRender_Close(&s.render);
    session = nullptr;
    return status;
}

bool parse_arguments(int argc, char **argv, Arguments *a)
{
    std::vector<std::string> rest;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_next = i + 1 < argc;
        int64_t n;
        if (arg == "--size" && has_next) {
            std::string size = argv[++i];
            size_t x = size.find('x');
            int64_t w, h;
            if (x == std::string::npos || !parse_number(size.substr(0, x), 1, 4096, &w) ||
                !parse_number(size.substr(x + 1), 1, 4096, &h))
                return false;
            a->width = (int32_t)w;
            a->height = (int32_t)h;
        } else if (arg == "--tick-step" && has_next) {
            if (!parse_number(argv[++i], 1, 60000, &n))
                return false;
            a->tick_step = (uint32_t)n;
        } else if (arg == "--pointer-off") {
            a->pointer_off = true;
        } else if (arg == "--timeout" && has_next) {
            if (!parse_number(argv[++i], 1, 3600, &n))
                return false;
            a->timeout_s = (int)n;
        } else if (!arg.empty() && arg[0] != '-') {
            rest.push_back(arg);
        } else {
            return false;
        }
    }
    if (rest.size() != 2)
        return false;
    a->url = rest[0];
    a->script = rest[1];
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Arguments a;
    if (!parse_arguments(argc, argv, &a)) {
        fprintf(stderr, "usage: qvinput [--size WxH] [--tick-step MS] [--timeout S] [--pointer-off] URL SCRIPT\n");
        return 2;
    }
    std::vector<Command> commands;
    if (!read_script(a.script, &commands))
        return 2;
    TestHostOptions host;
    host.main_block = 256 << 20;   // pages with boxes need room
    TestHost_UseMachineMemory(&host, 0);
    if (!TestHost_Start(host)) {
        fprintf(stderr, "qvinput: the engine did not start\n");
        return 2;
    }
    NetHost_Start();
    if (!TestHost_Assemble(ASSEMBLY_NO_WINDOW | ASSEMBLY_NO_SCRIPTS))
        return 2;
    InteractionStandIns_Install();
    InteractionLater.queue_event_handler = record_handler;
    InteractionLater.set_cursor = record_cursor;
    InteractionStandIns_OnLog(print);
    int status = run(a, commands);
    InteractionStandIns_Remove();
    NetHost_Stop();
    if (!TestHost_Stop() && status == 0)
        status = 4;   // the engine's heap kept blocks (reported above)
    return status;
}
