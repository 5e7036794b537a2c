// engine_interface.cpp: the user interface's operations on windows, frames
// and the network's stores.
//
// Loads the user asks for by address go the same way as a link: a
// LoadRequest handed to Frame_RequestLoad of the top frame, which posts
// request kind 0; the user interface's answer opens the load. Reloads,
// stopping, blanking and re-displaying act on the top frame's tree.
// Every entry that changes state ends by waking the pump.
//
// Divisions: addresses and loads; window operations; views, focus and
// input; network stores.
#include "engine/core/engine_interface.h"

#include <cstring>
#include <initializer_list>

#include "engine/base/charset.h"
#include "engine/base/charset_text.h"
#include "engine/base/check.h"
#include "engine/base/dates.h"
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/focus.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_saving.h"
#include "engine/net/cookie_file.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"

// Turns calls from the user interface into work on a window's frame tree, its history and the
// network library, and hands results back as plain codes, atoms or strings the caller owns. An
// address is resolved, checked for a known scheme, packed into a request on the stack and offered
// to the top frame. Input takes a similar route: small builders fill an event, and one sender
// dispatches it and wakes the pump. Window settings, focus and history live in the window, while
// the loader, schemes and hooks come from the context. Several steps depend on order, such as
// saving history state before a page is rebuilt or replaced.
enum : int { BLANK_STEP_LIMIT = 1000 };   // bound of the window steps after blanking

// Folds a null window and a window without a top frame into one null result, so callers test a
// single pointer before they touch the window.
static DocumentFrame *top_of(BrowserWindow *window) { return window ? window->top_frame : nullptr; }

// The charset of the user interface's texts: its family's, UTF-8 for the
// Unicode family.
static CharsetId ui_charset(const EngineContext *ctx)
{
    int32_t family = ctx->charset_family;
    // The range test keeps the table index below within 0 to CHARSET_FAMILY_COUNT - 1; a negative
    // or too large family falls back to UTF-8 like the Unicode one.
    if (family == FAMILY_UNICODE || family < 0 || family >= CHARSET_FAMILY_COUNT)
        return CHARSET_UTF8;
    return InternalCharsetTable[family];
}

// ---- Addresses and loads -------------------------------------------------------

// 1 when the URL's scheme is one the engine knows (built in or registered).
static int scheme_known(const EngineContext *ctx, Atom url)
{
    UrlParts parts;
    // The parts are read only after Url_SchemeOf has answered 0, so the order of the two tests
    // matters. A negative scheme id means the scheme is not known.
    return Url_SchemeOf(Atom_Text(url), Atom_Length(url), &parts) == 0 &&
           Url_SchemeId(&ctx->schemes, parts.part[URL_SCHEME].text, parts.part[URL_SCHEME].length) >= 0;
}

// The address for an error report: the resolved URL, else the text as given.
static Atom report_url(Atom resolved, const char *text, int32_t length)
{
    // The caller's reference to the resolved atom passes straight through to the result, without a
    // second one being added. The raw text is interned only when resolving gave no atom.
    if (resolved)
        return resolved;
    return Atom_Intern(text, length, 0);
}

// Resolves the address: 0 with *out (a new Atom) and *charset_out; -8 for
// an address that cannot be read, -1 for an unknown scheme (*out is the
// resolved address then, else 0); another code otherwise.
static int resolve_address(EngineContext *ctx, const char *text, int32_t length, Atom *out,
                           CharsetId *charset_out)
{
    CharsetId charset = ui_charset(ctx);
    *out = nullptr;
    *charset_out = charset;
    // The user interface's charset is given twice and the base is null, so a relative address has
    // nothing to resolve against.
    int code = Url_ResolveText(nullptr, text, length, charset, charset, &ctx->schemes, out,
                               charset_out);
    if (code != ST_OK)
        return code;
    // On an unknown scheme *out stays set, and its reference belongs to the caller, who can then
    // name the address in a report.
    return scheme_known(ctx, *out) ? ST_OK : ST_FAIL;
}

// A GET request for the URL with the user's load flags and the header text.
static int make_request(EngineContext *ctx, LoadRequest *request, Atom url, CharsetId charset,
                        HandleString extra_headers)
{
    // A failure here or in the header copy can leave the request partly filled. Cleaning up is
    // left to the caller, which releases the request on success and failure alike.
    int code = Loader_CreateRequest(request, &ctx->loader, LOAD_FROM_USER, METHOD_GET, nullptr, url,
                                    charset, nullptr);
    if (code == ST_OK && extra_headers) {
        // The request gets its own copy, so the caller's header string can be freed as soon as the
        // load has been asked for. Missing headers are no error; a failed copy is.
        request->extra_headers = HStr_Duplicate(extra_headers);
        if (!request->extra_headers)
            code = ST_NO_MEMORY;
    }
    return code;
}

int Engine_StartLoad(EngineContext *ctx, BrowserWindow *window, const char *url, int32_t length,
                     HandleString extra_headers, Atom *unloadable)
{
    *unloadable = nullptr;
    DocumentFrame *top = top_of(window);
    if (!top || !url)
        return ST_FAIL;
    Atom resolved;
    CharsetId charset;
    int code = resolve_address(ctx, url, length, &resolved, &charset);
    // Both codes end here with the reference handed to *unloadable: the resolved atom for an
    // unknown scheme, or the text as typed when there is no resolved atom. No request has been
    // built yet, so there is nothing else to release.
    if (code == ST_INVALID || code == ST_FAIL) {
        *unloadable = report_url(resolved, url, length);
        return code;
    }
    if (code != ST_OK)
        return code;
    LoadRequest request;
    // Zeroed first so that Loader_ReleaseRequest below finds null fields rather than stack garbage
    // if building the request stops early.
    std::memset(&request, 0, sizeof request);
    code = make_request(ctx, &request, resolved, charset, extra_headers);
    // Drops this function's own reference once the request is built, whether or not that worked.
    // From here on the address is reached only through the request.
    Atom_AddRef(resolved, -1);
    // A refusal by the frame and a lack of memory both come back as a zero answer, so they share
    // one code. The test of code comes first, which keeps a half-built request from reaching the
    // frame.
    if (code == ST_OK && !Frame_RequestLoad(top, nullptr, &request, 0, nullptr))
        code = ST_NO_MEMORY;
    // Reached on success and failure, so the stack request is given up even after the frame has
    // accepted it.
    Loader_ReleaseRequest(&request);
    return code;
}

int Engine_LoadUrl(EngineContext *ctx, BrowserWindow *window, const char *url, int32_t length,
                   HandleString extra_headers)
{
    Atom unloadable;
    int code = Engine_StartLoad(ctx, window, url, length, extra_headers, &unloadable);
    if (unloadable)
        (void)Request_PostError(ctx, 1, ENGINE_ERROR_BAD_ADDRESS, window, nullptr, unloadable, 0);
    // Wakes after a failure too, since an error report may just have been posted. The window is
    // tested again because Engine_StartLoad also fails for a missing window or top frame.
    if (top_of(window))
        Engine_Wake(ctx, nullptr);
    return code == ST_OK;
}

// ---- Window operations -----------------------------------------------------------

int Engine_Reload(EngineContext *ctx, BrowserWindow *window, int32_t mode)
{
    // Indexed directly by mode: 0 gives 2304, 1 gives 512 and 2 gives 768. The range check below
    // guards this lookup, so a new mode needs both an entry here and a wider check.
    static const uint32_t kReloadFlags[] = {2304, 512, 768};
    DocumentFrame *top = top_of(window);
    if (!top || mode < RELOAD_NORMAL || mode > RELOAD_FROM_NETWORK)
        return 0;
    int code = Frame_Reload(top, nullptr, kReloadFlags[mode], nullptr, 0);
    Engine_Wake(ctx, nullptr);
    return code == ST_OK;
}

void Engine_StopWindow(EngineContext *ctx, BrowserWindow *window)
{
    DocumentFrame *top = top_of(window);
    if (!top)
        return;
    // Loading is stopped across the tree before the tree is flushed, and the wake comes last so
    // that the pump sees the result of both.
    Frame_StopTree(top, FRAME_STOP_LOADING);
    Frame_FlushTree(top, 1);
    Engine_Wake(ctx, nullptr);
}

int Engine_BlankWindow(EngineContext *ctx, BrowserWindow *window)
{
    DocumentFrame *top = top_of(window);
    // The reserve block doubles as the once-only mark: it is cleared below, so a second call finds
    // null and returns 0.
    if (!top || !ctx->work_buffer)
        return 0;
    // Freed before the empty document is made, so that its memory is available for that work.
    Heap_FreeHandleAndBlock(ctx->work_buffer);
    ctx->work_buffer = nullptr;
    LoadHandle *document = top->document_load;
    // Without a document, job or address there is nothing to replace, yet the call still returns
    // 1, because the reserve has been given back.
    Atom url = document && document->job ? document->job->url : nullptr;
    if (url) {
        Atom_AddRef(url, 1);   // the document goes while the empty one is made
        SessionHistory *history = &window->history;
        (void)History_SaveState(history, history->current, 0, 1);
        // The current entry's state is saved above before the frame is marked, and both happen
        // while the old document is still in place.
        if (top->state_flags & FRAME_VIEW_PREPARED)
            History_MarkFrame(history, top, HFR_DROP | HFR_REPLACE);
        // Read before Frame_LoadEmpty, because the old load may be gone afterwards. The mask keeps
        // bits 12 to 23 except bit 17: LOAD_FROM_USER (0x2000) survives, while 0x200 is dropped.
        uint32_t flags = document->flags & 0xfdf000u;
        (void)Frame_LoadEmpty(top, url, flags);
        Atom_AddRef(url, -1);
        // Set after the empty load has been made and before the window is stepped, so the steps
        // below run with the flag in place.
        top->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
        // Runs the window's steps here rather than leaving them to the pump, so the replacement
        // advances before the call returns. It ends at the first nonzero answer, or after 1000
        // steps if the window keeps answering 0.
        for (int i = 0; i < BLANK_STEP_LIMIT && BrowserWindow_Step(ctx, window) == 0; i++) {
        }
    }
    Engine_Wake(ctx, nullptr);
    return 1;
}

int Engine_GetHistoryUrl(EngineContext *ctx, BrowserWindow *window, int32_t delta, int32_t charset,
                         uint32_t, HandleString *out)
{
    *out = nullptr;
    if (!window)
        return 0;
    Atom url = nullptr, fragment = nullptr;
    int32_t url_charset = -1, fragment_charset = -1;
    // An entry without an address counts as not found. The atoms start null and the charsets at
    // -1, so the cleanup below can test what was really filled in.
    int found = History_GetEntryUrl(&window->history, delta, &url, &url_charset, &fragment,
                                    &fragment_charset) && url;
    if (found)
        found = Url_Normalize(&ctx->schemes, url, url_charset, fragment ? Atom_Text(fragment) : nullptr,
                              fragment ? Atom_Length(fragment) : -1, fragment_charset, charset, out) == ST_OK;
    // The references are dropped on each path past the lookup, including a failed normalisation,
    // since the result is a separate string.
    if (url)
        Atom_AddRef(url, -1);
    if (fragment)
        Atom_AddRef(fragment, -1);
    if (!found)
        *out = nullptr;
    return found;
}

void Engine_TrimHistory(BrowserWindow *window, int drop_older, int drop_newer)
{
    if (!window)
        return;
    SessionHistory *history = &window->history;
    // Stops when the oldest entry is the current one, so that entry stays. For entries A, B, C
    // with B current, only A goes here. The loop relies on History_DropOldest moving `oldest`
    // forward.
    while (drop_older && history->oldest && history->oldest != history->current)
        (void)History_DropOldest(history);
    if (drop_newer)
        History_DropNewer(history);
}

// ---- Saved pages -----------------------------------------------------------------

static int window_usable(BrowserWindow *window)
{
    return window && window->top_frame && !(window->state_flags & WINDOW_SECONDARY);
}

int Engine_SavePage(EngineContext *ctx, BrowserWindow *window, SavedPageSet *set, uint32_t flags)
{
    if (!window_usable(window) || !set)
        return ST_FAIL;
    // The caller's other flags are kept, but leaving this one out has no effect.
    flags |= SAVE_ALL_FRAMES;
    // The alias context and tree are filled from the same default callbacks, so the three stay
    // matched. A set that brings its own callbacks must have its aliases prepared already.
    if (!set->callbacks) {
        set->callbacks = &ctx->saved_page_callbacks;
        set->aliases.url_context = set->callbacks->url_context;
        set->aliases.tree = set->callbacks->tree;
    }
    if (set->callbacks->collect)
        return set->callbacks->collect(set, window->top_frame, flags);
    return PageStore_Collect(set, window->top_frame, flags);
}

int Engine_OpenStoredPage(EngineContext *ctx, BrowserWindow *window, void *page)
{
    const StoredPageFeeder *feeder = ctx->stored_page;
    // The tests run in order: the feeder and its check function must exist before the page is
    // shown to it, and a refused page creates no resource.
    if (!window_usable(window) || !feeder || !feeder->check || !feeder->check(page))
        return 0;
    ResourceObject resource = StoredPage_Create(&ctx->stored_pages, STORED_PAGE_READING, page, feeder);
    if (!resource)
        return 0;
    LoadHandle *handle = nullptr;
    int code = Resource_OpenPart(resource, nullptr, 0, &handle);
    // Released right after the open attempt, before its code is looked at, so the failure return
    // below has nothing left to free. After success the load handle is what carries on.
    Resource_Release(resource);
    if (code != ST_OK)
        return 0;
    Frame_AttachLoad(window->top_frame, handle);
    Engine_Wake(ctx, nullptr);
    return 1;
}

// ---- Views, focus and input ----------------------------------------------------

void Engine_PaintFrame(DocumentFrame *frame, void *gc, const int32_t *rect)
{
    if (!frame)
        return;
    // Widened to 64 bits because the scaling multiplies by 256: in 32 bits a coordinate of 8388608
    // would already overflow.
    int64_t l = rect[0], t = rect[1], r = rect[2], b = rect[3];
    // The host's rectangle is in canvas pixels; the top frame's pixels
    // differ from them only by the display's scale of the root view. The
    // window's zoom is not that: layout has already applied it to every
    // length and font, so its pixels are the canvas's.
    BrowserWindow *window = frame->window;
    WindowDisplay *display = window->display;
    // The scale is in 256ths, so 256 means unscaled, and it is also the value used when the
    // display has no scale callback.
    int32_t scale = display && display->root_view_scale ? display->root_view_scale(display, window) : 256;
    if (frame == window->top_frame && scale > 0 && scale != 256) {
        // For non-negative coordinates the left and top round down and the right and bottom round
        // up, so partly covered pixels are painted too. With scale 384, edges 10 and 101 become
        // 2560 / 384 = 6 and (25856 + 383) / 384 = 68.
        l = l * 256 / scale, t = t * 256 / scale;
        r = (r * 256 + scale - 1) / scale, b = (b * 256 + scale - 1) / scale;
    }
    auto fit = [](int64_t v) { return (int32_t)(v > 0x7fffffff ? 0x7fffffff : v < -0x7fffffff ? -0x7fffffff : v); };
    // The size is taken in 64 bits and only then clamped: edges at -2000000000 and 2000000000 give
    // a width of 2147483647 instead of wrapping. A reversed or empty rectangle gives size 0, not a
    // negative one.
    ViewRect area = {fit(l), fit(t), fit(r > l ? r - l : 0), fit(b > t ? b - t : 0)};
    Viewport_Paint(&frame->viewport, gc, &area);
}

int Engine_ScrollFrameBy(EngineContext *ctx, DocumentFrame *frame, int32_t dx, int32_t dy)
{
    if (!frame)
        return 0;
    int moved = Viewport_ScrollBy(&frame->viewport, dx, dy, 1);
    Engine_Wake(ctx, nullptr);
    return moved;
}

void Engine_LoadResourceAt(EngineContext *ctx, DocumentFrame *frame, int32_t x, int32_t y)
{
    // The hook must be installed before the first call; this is checked even when the frame turns
    // out to be null.
    assert(PageViewHooks.load_resource_at);
    if (!frame || !frame->viewport.layout.root_box || !(frame->page_view.flags & VIEW_ACTIVE))
        return;
    // The view mode is applied again only if the hook reports that it did something; the engine is
    // woken either way.
    if (PageViewHooks.load_resource_at(&frame->page_view, x, y))
        Frame_ApplyViewMode(frame, nullptr, 0);
    Engine_Wake(ctx, nullptr);
}

int Engine_FocusParentFrame(EngineContext *ctx, BrowserWindow *window)
{
    DocumentFrame *top = top_of(window);
    DocumentFrame *f = top ? window->focus_frame : nullptr;
    // The top frame has no ancestor inside the window to move to, so focus there is left alone.
    if (!f || f == top)
        return 0;
    DocumentFrame *p = f->parent;
    // Climbs past framesets and containers but not beyond the top. If the focused frame's parent
    // is a top frame that is itself a frameset, the answer is 0; if that top frame is an ordinary
    // page, the loop ends on it and it gets the focus.
    for (; p && (p->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)); p = p->parent)
        if (p == top)
            return 0;
    if (!p)
        return 0;
    // The active frame is settled before the focus moves: it is cleared if it fails the descent
    // test with the new frame. The frame then gets back the element it had recorded as focused.
    if (window->active_frame && !Frame_IsDescendantOf(p, window->active_frame))
        (void)BrowserWindow_SetActiveFrame(window, nullptr);
    (void)Frame_FocusElement(window, p, p->focus_element, 0, 0, 0);
    Engine_Wake(ctx, nullptr);
    return 1;
}

void Engine_FocusElement(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame, void *element,
                         int32_t scroll_x, int32_t scroll_y)
{
    if (!top_of(window) || !frame)
        return;
    (void)Frame_FocusElement(window, frame, element, scroll_x, scroll_y, 0);
    Engine_Wake(ctx, nullptr);
}

namespace {
// Stands in until the layout installs its own test, so the pointer below can be called from the
// start.
int no_view_selection(LayoutView *) { return 0; }
} // namespace

// Called without a null test by Engine_HasSelection, so a replacement must be a real function; to
// switch it off, put back a function that returns 0.
int (*Engine_ViewHasSelection)(LayoutView *view) = no_view_selection;

int Engine_HasSelection(BrowserWindow *window)
{
    DocumentFrame *frame = window ? window->selection_frame : nullptr;
    return frame ? Engine_ViewHasSelection(&frame->viewport.layout) : 0;
}

int Engine_SetFocusFrame(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame)
{
    if (!top_of(window))
        return 0;
    // A null frame is let through, since it means clearing the active frame. The engine is woken
    // even if the change was refused.
    int done = BrowserWindow_SetActiveFrame(window, frame);
    Engine_Wake(ctx, nullptr);
    return done;
}

void Engine_SetWindowDisplayFlag(EngineContext *ctx, BrowserWindow *window, int on)
{
    // Changes just the given bit and keeps the rest: for bit 4, a word of 5 becomes 1 when off and
    // stays 5 when on. The work is done unsigned and cast back because the settings are signed
    // words.
    auto follow = [](int32_t &word, uint32_t bit, int set) {
        word = (int32_t)(set ? (uint32_t)word | bit : (uint32_t)word & ~bit);
    };
    follow(window->settings[WS_OPTIONS_A], 4, on);
    follow(window->settings[WS_DISPLAY_FLAGS], 8, on);
    // Switching on outside mode 2 clears this bit as well, so a value left from an earlier mode
    // does not linger.
    follow(window->settings[WS_DISPLAY_FLAGS], 128, on && window->mode == 2);
    Engine_Wake(ctx, window);
}

void Engine_SetViewMode(EngineContext *ctx, BrowserWindow *window, int32_t mode)
{
    DocumentFrame *top = top_of(window);
    if (!top)
        return;
    // Read before the new mode overwrites it, because the force decision needs both values.
    int32_t old = window->settings[WS_IMAGE_MARGIN];
    window->settings[WS_IMAGE_MARGIN] = mode;
    // Forces only when the stored word was 0x80000000 and the new mode is negative too. Setting
    // 0x80000000 twice gives 1 the second time, while going from 5 to 0x80000000 gives 0.
    int force = old == (int32_t)0x80000000 && mode < 0;
    Frame_ForEach(top, 1, [force](DocumentFrame *f, int entering) {
        // Acting only on the entering visit keeps a frame from being handled again on the way out
        // of the walk. Framesets, containers and frames without a prepared, laid-out view are
        // skipped.
        if (entering && !(f->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)) &&
            (f->state_flags & FRAME_VIEW_PREPARED) && f->viewport.layout.root_box)
            Frame_ApplyViewMode(f, nullptr, force);
    });
    Engine_Wake(ctx, nullptr);
}

// Delivers an input event to the frame's page and wakes the engine.
static void send_input(EngineContext *ctx, DocumentFrame *frame, const InputEvent &event)
{
    if (!frame)
        return;
    // The event is passed by address and is the caller's temporary, so the pointer is good only
    // until this call returns.
    PageEvent_Dispatch(&frame->viewport, &event);
    Engine_Wake(ctx, nullptr);
}

static InputEvent key_input(int32_t kind, void *control, int32_t index, uint32_t sub_item, uint32_t key_code,
                            uint32_t char_code, uint32_t modifiers, int32_t script_ref)
{
    // Fields not set below stay zero, so a key event carries position 0, 0 and button 0.
    InputEvent e = {};
    e.kind = kind;
    e.control = control;
    e.index = index;
    e.sub_item = sub_item;
    e.key_code = key_code;
    e.char_code = char_code;
    e.modifiers = modifiers;
    e.script_ref = script_ref;
    return e;
}

static InputEvent pointer_input(int32_t kind, void *control, int32_t index, uint32_t sub_item, int32_t x, int32_t y,
                                int32_t button, uint32_t modifiers, uint32_t extra1, uint32_t extra2,
                                int32_t script_ref)
{
    // Reuses the key builder for the shared fields; the explicit no-key and no-char values mark a
    // pointer event as having no key data.
    InputEvent e = key_input(kind, control, index, sub_item, INPUT_NO_KEY, INPUT_NO_CHAR, modifiers, script_ref);
    e.x = x;
    e.y = y;
    e.button = button;
    e.extra1 = extra1;
    e.extra2 = extra2;
    return e;
}

static bool navigation_key(uint32_t key)
{
    // The range relies on the codes from page up (0x10021) to down (0x10028) being consecutive:
    // the page keys, end, home and the four arrows. Backspace and enter lie outside it and are not
    // counted.
    return key == ENGINE_KEY_TAB || key == ENGINE_KEY_ESCAPE || (key >= ENGINE_KEY_PAGE_UP && key <= ENGINE_KEY_DOWN);
}

void Engine_SendKeyToWindow(EngineContext *ctx, BrowserWindow *window, int32_t kind, uint32_t key_code,
                            uint32_t char_code, uint32_t modifiers, int32_t script_ref)
{
    if (!top_of(window))
        return;
    // The page gets the key before the navigation hook does. With no focus frame this delivers
    // nothing, but the hook below still runs.
    send_input(ctx, window->focus_frame,
               key_input(kind, nullptr, -1, 0, key_code, char_code, modifiers, script_ref));
    const KeyNavigationHook &hook = ctx->key_navigation;
    // Only key-down events reach the hook, so one press with its release navigates once. What the
    // page did with the event is not consulted.
    if (kind == INPUT_KEY_DOWN && navigation_key(key_code) && hook.navigate)
        hook.navigate(hook.object, window, (int32_t)key_code, modifiers);
}

void Engine_SendKeyToElement(EngineContext *ctx, DocumentFrame *frame, void *control, int32_t kind, int32_t index,
                             uint32_t sub_item, uint32_t key_code, uint32_t char_code, uint32_t modifiers,
                             int32_t script_ref)
{
    send_input(ctx, frame, key_input(kind, control, index, sub_item, key_code, char_code, modifiers, script_ref));
}

void Engine_SendPointerToFrame(EngineContext *ctx, DocumentFrame *frame, int32_t kind, int32_t x, int32_t y,
                               int32_t button, uint32_t modifiers, uint32_t extra1, uint32_t extra2,
                               int32_t script_ref)
{
    // The null control, index -1 and sub-item 0 leave the target unnamed, so the event carries
    // only its position in the frame.
    send_input(ctx, frame,
               pointer_input(kind, nullptr, -1, 0, x, y, button, modifiers, extra1, extra2, script_ref));
}

void Engine_SendPointerToElement(EngineContext *ctx, DocumentFrame *frame, void *control, int32_t kind,
                                 int32_t index, uint32_t sub_item, int32_t x, int32_t y, int32_t button,
                                 uint32_t modifiers, uint32_t extra1, uint32_t extra2, int32_t script_ref)
{
    send_input(ctx, frame,
               pointer_input(kind, control, index, sub_item, x, y, button, modifiers, extra1, extra2, script_ref));
}

int Engine_RequestCloseWindow(EngineContext *ctx, BrowserWindow *window)
{
    if (!top_of(window))
        return 0;
    return Request_PostCloseWindow(ctx, window, nullptr, 1);
}

Atom Engine_GetWindowUrl(EngineContext *ctx, DocumentFrame *frame)
{
    if (!frame || !frame->document_load)
        return nullptr;
    int32_t charset = CHARSET_UTF8;
    Atom url = LoadHandle_GetUrlWithFragment(frame->document_load, &charset);
    CharsetId wanted = ui_charset(ctx);
    // Returned unchanged, reference included, when there is no address, when it is already in the
    // wanted charset, or when its charset is negative and so gives nothing to convert from.
    if (!url || charset == wanted || charset < 0)
        return url;
    (void)Heap_Lock(url);   // the text stays put while converted
    // A separate copy, because the converter takes the target charset by address.
    CharsetId target = wanted;
    HandleString converted = HStr_FromCharset(Atom_Text(url), Atom_Length(url), charset, &target);
    // The atom is unlocked before its reference is dropped, and both come before the failure test,
    // so no path keeps the old address. A failed conversion returns null rather than the
    // unconverted text.
    Heap_Unlock(url);
    Atom_AddRef(url, -1);
    if (!converted)
        return nullptr;
    Atom result = Atom_InternHStr(converted);
    Heap_FreeHandleAndBlock(converted);
    return result;
}

int Engine_Redisplay(EngineContext *ctx, BrowserWindow *window, int32_t mode)
{
    DocumentFrame *top = top_of(window);
    if (!top)
        return 0;
    // Cleared before the request is posted, so the flag is already down when the request is
    // handled.
    if (mode == REDISPLAY_MODE_SWITCH)
        window->state_flags &= ~WINDOW_MODE_ANSWERED;
    // The rebuilt page takes its form values and scroll position from the
    // current entry: save what the user has typed since the commit.
    (void)History_SaveState(&window->history, window->history.current, 0, 0);
    // The two -1 values stand where Engine_RedisplayWithCharset passes its charsets, so no
    // override is given here.
    int posted = Request_PostRedisplay(ctx, top, mode, -1, -1);
    Engine_Wake(ctx, nullptr);
    return posted;
}

void Engine_RedisplayWithCharset(EngineContext *ctx, BrowserWindow *window, int32_t charset_a,
                                 int32_t charset_b)
{
    DocumentFrame *top = top_of(window);
    if (!top)
        return;
    (void)History_SaveState(&window->history, window->history.current, 0, 0);
    (void)Request_PostRedisplay(ctx, top, REDISPLAY_CHARSET, charset_a, charset_b);
    Engine_Wake(ctx, nullptr);
}

// ---- Network stores ---------------------------------------------------------------

HandleString Engine_DumpCookies(EngineContext *ctx)
{
    if (!ctx->net)
        return nullptr;
    DateTime now;
    // If the clock cannot be read, null is passed on below instead of the unset structure.
    int have_time = Date_Now(&now) == 0;
    HandleString out = HStr_Create(nullptr, 0);
    Cookie *cursor = ctx->net->library.cookies.first;
    // Cookie_FormatLine advances the cursor through its address; nothing else here does, so the
    // loop's end depends on it. If the output string could not be created, the loop is skipped and
    // null is returned.
    while (out && cursor) {
        HandleString line = nullptr;
        if (Cookie_FormatLine(have_time ? &now : nullptr, &cursor, &line) != ST_OK) {
            // One failed line discards the whole dump, so the caller gets a full list or null, not
            // a shortened one.
            Heap_FreeHandleAndBlock(out);
            return nullptr;
        }
        // A success without a line means that cookie is left out; the cursor has already moved on.
        if (!line)
            continue;
        const char *text = (const char *)Heap_Lock(line);
        // The result is kept until the line has been unlocked and freed, so a failed append leaks
        // nothing.
        int ok = HStr_Append(out, text, Str_Length(text));
        Heap_Unlock(line);
        Heap_FreeHandleAndBlock(line);
        if (!ok) {
            Heap_FreeHandleAndBlock(out);
            return nullptr;
        }
    }
    return out;
}

// Null can mean no text or a failed copy; the caller tells them apart by looking at the source
// again.
static HandleString copy_or_none(HandleString text) { return text ? HStr_Duplicate(text) : nullptr; }

int Engine_StoreCredentials(EngineContext *ctx, Atom url, const char *realm, HandleString *user,
                            HandleString *password, HandleString *extra)
{
    *user = *password = *extra = nullptr;
    if (!ctx->net || !url || !realm)
        return 0;
    HttpLibrary *library = &ctx->net->library;
    AuthEntryId id = Http_FindAuthEntry(library, 0, url, nullptr, -1, realm, Str_Length(realm), nullptr);
    if (!id)
        return 0;
    AuthEntry entry;
    // The entry's strings still belong to the cache, which is why they are duplicated and not
    // freed here.
    AuthCache_GetEntry(&library->auth, id, &entry);
    *user = copy_or_none(entry.user);
    *password = copy_or_none(entry.password);
    *extra = copy_or_none(entry.challenge);
    // A null copy counts as failure only where the cache had a text. An entry with a user name and
    // password but no challenge still succeeds, with *extra null.
    if ((entry.user && !*user) || (entry.password && !*password) || (entry.challenge && !*extra)) {
        HandleString *texts[] = {user, password, extra};
        // All or nothing: copies already made are freed and cleared, so a return of 0 leaves the
        // caller nothing to release.
        for (HandleString *text : texts) {
            if (*text)
                Heap_FreeHandleAndBlock(*text);
            *text = nullptr;
        }
        return 0;
    }
    return 1;
}
