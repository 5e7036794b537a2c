// background_window.h: hidden windows that fetch one page synchronously.
//
// The crawler loads a page in a BrowserWindow that nobody sees and steps
// the engine itself until the page has loaded: the window's requests are
// taken from the queue and answered here (BackgroundFetch_HandleRequest),
// never shown to the user. Background windows draw on a shared virtual
// display of 640 x 480 that does nothing, but lays pages out with one
// virtual font (so that a frameset makes its frames); the set is made by
// the first background window and freed with the last.
//
// Use:
//     BackgroundFetch fetch;
//     if (BackgroundWindow_Create(&fetch, ctx, 0)) {
//         if (BackgroundWindow_Load(ctx, fetch.window, 0, url, length, 0, 0) == 0)
//             while ((status = BackgroundWindow_Step(&fetch, 0, 0)) == -2)
//                 wait fetch.last_delay milliseconds (bounded);
//         ... fetch.links ...
//         BackgroundWindow_Destroy(ctx, fetch.window);
//         BackgroundFetch_Free(&fetch);   // links, saved load mode
//     }
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/list_pool.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/engine_pump.h"

struct EngineContext;

enum : int32_t {
    BACKGROUND_SCREEN_WIDTH = 640,
    BACKGROUND_SCREEN_HEIGHT = 480,
    BACKGROUND_DISPLAY_INDEX = 2,    // the primary class's third display
    BACKGROUND_LOAD_MODE = 0x300,    // the loader's default mode during a fetch
};

// The virtual display shared by background windows (one per context).
struct BackgroundDisplaySet {
    int32_t references;      // background windows using it
    WindowDisplay display;   // its operations make numbered widgets and draw nothing
    intptr_t next_widget;    // the next widget or view number handed out
    int32_t widgets_live;    // widgets and views made and not yet released
    // The host arrays the widget system fills the background display
    // from: the virtual screen's size and entries that do nothing.
    DisplayRecord host_array;
    PluginDisplayRecord host_plugin_array;
    // The display's own record, through which the hidden windows' pages
    // are laid out: one virtual fixed-width font and the virtual screen's
    // size, so that page making (and a frameset's frames) runs as on a
    // screen while nothing is drawn.
    DisplayRecord page_record;
    FontList fonts;
    FontEntry font;
    int16_t advances[256];
};

enum : int32_t {
    BACKGROUND_FONT_ASCENT = 12,     // the virtual font: pixels above and below the baseline
    BACKGROUND_FONT_DESCENT = 4,
    BACKGROUND_FONT_ADVANCE = 8,     // every character's advance
};

// One more reference of the context's display set (made by the first and
// installed as display BACKGROUND_DISPLAY_INDEX of both window classes),
// or null when out of memory. Also the display of windows made before the
// page display exists.
BackgroundDisplaySet *BackgroundDisplay_Acquire(EngineContext *ctx);
// Drops one reference; the last frees the set and uninstalls it.
void BackgroundDisplay_Release(EngineContext *ctx);

struct BackgroundFetch;
typedef int32_t (*BackgroundStepFn)(BackgroundFetch *fetch);

// The caller's record of one fetch.
struct BackgroundFetch {
    EngineContext *context;
    BrowserWindow *window;         // the hidden window
    int32_t top_loaded;            // 1 once the top frame reported state 1 (kind 25)
    int32_t finished;              // 1 once the window reported state 2 (kind 26)
    int32_t saved_load_mode;       // the loader's default mode before the fetch
    RequestListener listener;      // {context, BackgroundFetch_HandleRequest, this record}
    RequestListener *listener_ptr; // &listener
    BackgroundStepFn step_override;  // replaces the request step when set; null
    int32_t collect_links;         // 1: collect the page's link addresses when done
    ListPool links;                // Atoms of the distinct link addresses, without fragment
    int32_t last_delay;            // delay of the last request step, milliseconds
};

// Makes the hidden window (primary class, on the background display) and
// fills the record; the loader's default mode becomes 0x300. 1, or 0 with
// nothing left made.
int BackgroundWindow_Create(BackgroundFetch *fetch, EngineContext *ctx, intptr_t ignored);
// Starts loading the address in the window's top frame, like
// Engine_LoadUrl but returning errors: 0 started; -1 no window or top frame,
// or an unknown scheme; the error of resolving the address or building the
// request; -6 when the frame refused the load.
int BackgroundWindow_Load(EngineContext *ctx, BrowserWindow *window, intptr_t ignored,
                          const char *url, int32_t length, intptr_t ignored2,
                          HandleString extra_headers);
// One step of the fetch: -2 still running, -1 failed (the window finished
// without its top frame loaded), 0 done (links collected when asked: each
// frame's a and area addresses), -6 out of memory while collecting.
int BackgroundWindow_Step(BackgroundFetch *fetch, intptr_t a, intptr_t b);
// Stops, destroys and frees the window and releases the display set.
void BackgroundWindow_Destroy(EngineContext *ctx, BrowserWindow *window);
// Frees the link list and gives the loader its saved default mode back.
void BackgroundFetch_Free(BackgroundFetch *fetch);
// With no request pending: the loader's deadline and the window's step.
// Else delivers one request to the listener directly; ENGINE_NO_DEADLINE
// when the listener answered -3, else 0.
int32_t BackgroundWindow_RunRequests(EngineContext *ctx, BrowserWindow *window,
                                     RequestListener *listener);
// The fetch's listener: notes the top frame's state 1 (kind 25) and the
// window's state 2 (kind 26); every other request goes to the default
// answerer. 0.
int BackgroundFetch_HandleRequest(RequestListener *listener, EngineRequest *request,
                                  RequestAnswer *answer);
// Answers every request at once with what a fetch nobody watches may do:
// no history loads, no new or closed windows, no automatic posts of data,
// scripts allowed; server certificates with problems are refused, and
// cached credentials are sent only over https.
int BackgroundFetch_DefaultAnswer(RequestListener *listener, EngineRequest *request,
                                  RequestAnswer *answer);
// The default answerer's answer for the request, without completing it.
void BackgroundFetch_Decide(const EngineRequest *request, RequestAnswer *answer);
// Adds a link address (without its fragment) unless it is there already.
// 1 added, 0 present already, -6 out of memory.
int BackgroundFetch_AddLink(BackgroundFetch *fetch, Atom url);
