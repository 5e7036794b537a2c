// engine_interface.h: the operations the user interface calls on the engine.
//
// Each entry checks its window or frame, does its work through the window,
// frame and loader modules and then calls the context's wake callback so
// that the pump runs the consequences at once. Entries with a null window
// or frame, or a window without a top frame, return 0 or do nothing.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"

struct BrowserWindow;
struct DocumentFrame;
struct EngineContext;
struct SavedPageSet;

// Reload modes of Engine_Reload.
enum : int32_t { RELOAD_NORMAL = 0, RELOAD_REVALIDATE = 1, RELOAD_FROM_NETWORK = 2 };

// Load flags of a load the user asked for by address.
enum : uint32_t { LOAD_FROM_USER = 0x2000 };

// Asks for a GET of the address (resolved without a base in the user
// interface's charset) in the window's top frame: request kind 0 is posted.
// extra_headers (header lines, or 0) is copied into the request. The
// result of Frame_RequestLoad (1 posted); 0 on failure. An address that
// cannot be loaded (invalid, or an unknown scheme) is reported as request
// kind 32 with code 5 for the window and the address.
int Engine_LoadUrl(EngineContext *ctx, BrowserWindow *window, const char *url, int32_t length,
                   HandleString extra_headers);
// The path of Engine_LoadUrl with its errors returned: 0 the load was asked
// for; -1 no window or top frame, or an unknown scheme; -8 an address that
// cannot be read; -6 the frame refused the load or memory ran out. For -1
// of a scheme and for -8, *unloadable gets the address (a new reference)
// to report, else 0.
int Engine_StartLoad(EngineContext *ctx, BrowserWindow *window, const char *url, int32_t length,
                     HandleString extra_headers, Atom *unloadable);
// Reloads the top frame's tree: mode 0 normal, 1 revalidating, 2 from the
// network; other modes are refused. 1 when the reload started.
int Engine_Reload(EngineContext *ctx, BrowserWindow *window, int32_t mode);
// Stops loading in every frame and cancels the frames' questions.
void Engine_StopWindow(EngineContext *ctx, BrowserWindow *window);
// Once in the engine's life (when memory ran short): gives back the
// context's reserve block and replaces the shown document by an empty one
// under the same address, so that the page's memory goes. 1 done; 0 when
// the reserve is gone already or there is no window.
int Engine_BlankWindow(EngineContext *ctx, BrowserWindow *window);
// The address of the history entry `delta` steps from the current one,
// normalised for the user (Url_Normalize) in `charset`, with the entry's
// fragment: 1 with a new HandleString in *out, or 0 with *out null (no
// such entry, or memory). flags: none are used.
int Engine_GetHistoryUrl(EngineContext *ctx, BrowserWindow *window, int32_t delta, int32_t charset,
                         uint32_t flags, HandleString *out);
// Drops the entries older than the current one (drop_older) and the
// entries newer than it (drop_newer).
void Engine_TrimHistory(BrowserWindow *window, int drop_older, int drop_newer);
// Asks the user interface to close the window (request kind 16, mode 1).
int Engine_RequestCloseWindow(EngineContext *ctx, BrowserWindow *window);
// The address of the frame's document with its fragment, converted to the
// user interface's charset when it was encoded in another one. A new
// reference, or 0.
Atom Engine_GetWindowUrl(EngineContext *ctx, DocumentFrame *frame);
// Re-displays the top frame (request kind 18): mode 1 also clears the
// window's mode-answered flag. 1 posted, 0.
int Engine_Redisplay(EngineContext *ctx, BrowserWindow *window, int32_t mode);
// Re-displays the top frame with a charset override (request kind 18, mode 2).
void Engine_RedisplayWithCharset(EngineContext *ctx, BrowserWindow *window, int32_t charset_a,
                                 int32_t charset_b);
// One cookie-file line for each persistent, unexpired cookie: a new
// HandleString (empty when there is none), or 0 without network or memory.
HandleString Engine_DumpCookies(EngineContext *ctx);
// The credentials the credential cache holds for the address and realm:
// new copies of the user name, the password and the challenge text (0 when
// the entry keeps none), the caller's. 1 found, 0 not (outputs 0).
int Engine_StoreCredentials(EngineContext *ctx, Atom url, const char *realm, HandleString *user,
                            HandleString *password, HandleString *extra);

// ---- Saved pages

// Collects the window's page, every frame of it, into the set (flags:
// SAVE_* of page_saving.h): the result of the set's own collect operation,
// else of PageStore_Collect; -1 without a window or top frame, or for a
// secondary window. A set without callbacks gets the context's default
// callbacks. The set borrows the loads' data: write it and free it while
// the page is still shown.
int Engine_SavePage(EngineContext *ctx, BrowserWindow *window, SavedPageSet *set, uint32_t flags);
// Shows a stored page (the host's object for it, read by the context's
// stored-page feeder) in the window's top frame. 1, or 0: a secondary
// window, no feeder, the feeder's check refuses the page, or no load could
// be made.
int Engine_OpenStoredPage(EngineContext *ctx, BrowserWindow *window, void *page);

// ---- Views, focus and input

// Paints the frame's rectangle {left, top, right, bottom}; for a top frame
// the rectangle is in device pixels and is converted by the window's zoom.
void Engine_PaintFrame(DocumentFrame *frame, void *gc, const int32_t *rect);
// Scrolls the frame's view by (dx, dy), repainting. 1 moved, 0 not.
int Engine_ScrollFrameBy(EngineContext *ctx, DocumentFrame *frame, int32_t dx, int32_t dy);
// The user asks for the image at (x, y) of the frame's view: in a laid-out
// frame, the image shown there (or the one the frame shows as its
// document) starts loading, the view mode is applied again; wakes.
void Engine_LoadResourceAt(EngineContext *ctx, DocumentFrame *frame, int32_t x, int32_t y);
// Moves the focus from the focus frame to the nearest ancestor that is not
// a frameset or container. 1 moved, 0 (no such ancestor below the top).
int Engine_FocusParentFrame(EngineContext *ctx, BrowserWindow *window);
// Focuses the element of the frame, scrolling by (scroll_x, scroll_y).
void Engine_FocusElement(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame, void *element,
                         int32_t scroll_x, int32_t scroll_y);
// 1 when the frame of the window that selected last holds a selection
// whose start differs from its end, else 0.
int Engine_HasSelection(BrowserWindow *window);
// Whether a frame's view holds such a selection: the layout fills it at
// start; the default answers 0.
struct LayoutView;
extern int (*Engine_ViewHasSelection)(LayoutView *view);
// Makes the frame the window's active frame (null clears it). 1 or 0.
int Engine_SetFocusFrame(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame);
// Switches the window's display option: bit 4 of option bits A and bit 8
// of the display flags follow `on`; display flag 128 is set only when `on`
// and the window is in mode 2. Then wakes the engine with the window.
void Engine_SetWindowDisplayFlag(EngineContext *ctx, BrowserWindow *window, int on);
// Stores the view-mode word (0x80000000 none) and applies it to every laid-out frame.
void Engine_SetViewMode(EngineContext *ctx, BrowserWindow *window, int32_t mode);
// The engine's codes of the navigation keys.
enum : int32_t {
    ENGINE_KEY_BACKSPACE = 0x10008, ENGINE_KEY_TAB = 0x10009, ENGINE_KEY_ENTER = 0x1000A, ENGINE_KEY_ESCAPE = 0x1001B, ENGINE_KEY_PAGE_UP = 0x10021, ENGINE_KEY_PAGE_DOWN = 0x10022,
    ENGINE_KEY_END = 0x10023, ENGINE_KEY_HOME = 0x10024, ENGINE_KEY_LEFT = 0x10025, ENGINE_KEY_UP = 0x10026,
    ENGINE_KEY_RIGHT = 0x10027, ENGINE_KEY_DOWN = 0x10028,
};
// Input entries: each builds an InputEvent of the kind (INPUT_*) and
// delivers it to the frame's page (PageEvent_Dispatch), then wakes the
// engine. The window's entry goes to its focus frame (none: nothing); a
// key down of a navigation key then goes to the context's key navigation
// hook (when set) with the modifiers as its flags. A control's entries aim
// the input at one form control (index -1 and sub-item 0 for the control
// itself).
void Engine_SendKeyToWindow(EngineContext *ctx, BrowserWindow *window, int32_t kind, uint32_t key_code,
                            uint32_t char_code, uint32_t modifiers, int32_t script_ref);
void Engine_SendKeyToElement(EngineContext *ctx, DocumentFrame *frame, void *control, int32_t kind, int32_t index,
                             uint32_t sub_item, uint32_t key_code, uint32_t char_code, uint32_t modifiers,
                             int32_t script_ref);
void Engine_SendPointerToFrame(EngineContext *ctx, DocumentFrame *frame, int32_t kind, int32_t x, int32_t y,
                               int32_t button, uint32_t modifiers, uint32_t extra1, uint32_t extra2,
                               int32_t script_ref);
void Engine_SendPointerToElement(EngineContext *ctx, DocumentFrame *frame, void *control, int32_t kind,
                                 int32_t index, uint32_t sub_item, int32_t x, int32_t y, int32_t button,
                                 uint32_t modifiers, uint32_t extra1, uint32_t extra2, int32_t script_ref);
