// plugin_instances.h: plug-in instances and the streams that carry their
// data.
//
// An instance ties an embedded object to a plug-in of the registry: its
// NPP and NPWindow, its argument list (taken over from the element), its
// view, its timer and its streams. It is pending (plugin 0) until its
// plug-in is known, then waits for the user interface's yes (request kind
// 17, flag PLUGIN_INST_ASKED), then runs (PLUGIN_INST_STARTED, under its
// plug-in) or has failed (PLUGIN_INST_FAILED; nothing is called any more).
// A plug-in's load entry runs before its first started instance, its
// unload entry after its last has gone.
//
// Streams. A PluginStream delivers bytes of a source to its instance in
// the interface's order: new stream, write ready and write (or stream as
// file), destroy stream, then URL notify once with the stream's final
// reason when the plug-in asked for a notification. States:
//   0 waiting     no type yet (headers) or no instance
//   1 opened      new stream called; "as file" types open their file
//   2 delivering  write ready / write passes; waits for data or readiness
//   3 complete    all data delivered: stream as file for the file types
//   4 ending      destroy stream with the reason
//   5 destroyed   idle for good
//   6 closing     never opened, or taken down: the stream is dropped
//   7 closed      idle for good
// Plugin_RunStream performs every transition; it answers 0 to be called
// again and PLUGIN_IDLE when it waits or has ended.
#pragma once

#include <cstdint>

#include "engine/viewer/plugin_registry.h"

struct DocumentFrame;
struct PluginArgs;

// Instance flags.
enum : uint32_t {
    PLUGIN_INST_WINDOWLESS = 1,      // the plug-in set NPN_VAR_WINDOWLESS true
    PLUGIN_INST_WINDOWED = 2,        // ... false
    PLUGIN_INST_RELEASE_STREAMS = 4, // ended streams to free on the next timer pass
    PLUGIN_INST_ASKED = 8,           // the start request has been posted
    PLUGIN_INST_ALLOWED = 16,        // the user interface said yes
    PLUGIN_INST_REFUSED = 32,        // it said no, or the start failed
    PLUGIN_INST_OPTION = 64,         // the descriptor's PLUGIN_OPT_INSTANCE_FLAG
    PLUGIN_INST_EVERY_PASS = 128,    // the timer fires on every pass
    PLUGIN_INST_POINTER = 0x100,     // the pointer must be set again
    PLUGIN_INST_STARTED = 0x200,     // new has been called
    PLUGIN_INST_FAILED = 0x400,      // failed or destroyed
};
// Answers of the start.
enum : int32_t { PLUGIN_START_WAIT = -2, PLUGIN_START_REFUSED = -8, PLUGIN_START_FAILED = -1 };
// The answer of a stream or timer pass that has nothing to do now.
enum : int32_t { PLUGIN_IDLE = 0x7fffffff };

struct PluginStream;

// The plug-in window record createPluginView gets: full page (mode
// NP_FULL), window kind (0 windowless, 1 windowed), the handle it gives back.
struct PluginWindowRecord {
    int32_t full_page;
    int32_t kind;
    void *handle;
};
// The error code posted (request kind 32) when a view cannot be made.
enum : int32_t { PLUGIN_VIEW_ERROR = 2 };

// Fonts made for an instance's view, kept for reuse (the display owns them).
enum : int32_t { PLUGIN_FONT_CACHE = 8 };
struct FontEntry;
struct PluginFontCacheEntry {
    const FontEntry *entry;
    int32_t size;
    void *font;                  // DisplayFont
};

struct PluginInstance {
    NPP_t *npp;                  // engine memory; ndata points here while the instance is locked
    uint32_t flags;              // PLUGIN_INST_*
    void *view;                  // the plug-in view (createPluginView), null none
    PluginRegistry *registry;
    DocumentFrame *frame;        // the frame showing the object, or null
    int32_t id;                  // >= 1, unique in the registry
    int32_t plugin;              // the plug-in running it; 0 while pending
    int32_t locks;               // calls into the plug-in running now
    PluginTimerFn timer;         // null: no timer
    int32_t interval;            // ms
    uint32_t due;                // tick at which the timer fires next
    NPWindow *window;            // engine memory
    char *arg_text;              // the argument texts (owned)
    int16_t argc;
    char **argn, **argv;         // owned arrays into arg_text
    uint32_t hidden;             // 1: no view is made
    int32_t width, height;       // document pixels
    void *object;                // the element's holder (names the instance back)
    Atom url;                    // the object's data URL, or null (one reference)
    PluginStream *streams;       // newest first
    uint32_t shown;              // 1 while the view is shown at the object's box
    int32_t placed[4];           // where the object's content was painted last (document
                                 // coordinates); width 0 before
    int32_t laid_width, laid_height;   // a size the layout gave the object since, 0 none
    int32_t pointer_shape;       // the pointer the instance wants (POINTER_SHAPE_KEEP: none)
    int32_t pointer_selector;
    PluginFontCacheEntry fonts[PLUGIN_FONT_CACHE];   // fonts made for the view
    uint32_t font_count;         // fonts made (the oldest slot is reused)
    PluginInstance *next;        // the registry's list
};

// ---- Instances

// Makes an instance for the frame and object from the argument list
// (whose texts and arrays it takes over; args is emptied) and chooses its
// plug-in by "type", "classid" and the URL ("src"): found, it is started
// (Plugin_StartInstance; waiting answers 0). *out the instance. 0, -6 out
// of memory (args untouched), or the start's error (the instance freed).
int32_t Plugin_CreateInstance(PluginRegistry *registry, DocumentFrame *frame, void *object, PluginArgs *args,
                              Atom url, PluginInstance **out);
// The start: 0 started, PLUGIN_START_WAIT for the user interface's
// answer, PLUGIN_START_REFUSED, PLUGIN_START_FAILED. type may be null.
int32_t Plugin_StartInstance(PluginRegistry *registry, int32_t plugin, int32_t entry, const char *type,
                             PluginInstance *instance);
// Calls the plug-in's new (loading the plug-in for its first instance)
// and gives it its view and window. 1 started, 0 failed.
int Plugin_CallNew(PluginRegistry *registry, PluginInstance *instance);
// The user interface's answer to a start request (kind 17): yes sets
// PLUGIN_INST_ALLOWED, no PLUGIN_INST_REFUSED; then the start again.
void Plugin_AnswerStart(PluginRegistry *registry, int32_t instance_id, int yes);
// An instance whose plug-in is still unknown chooses it by the media type
// its data answered and starts. As Plugin_StartInstance; -8 none takes it.
int32_t Plugin_ChooseByType(PluginRegistry *registry, PluginInstance *instance, const char *type, int32_t length);
void Plugin_SetInstanceSize(PluginRegistry *registry, PluginInstance *instance, int32_t width, int32_t height);
// Hands an event to the plug-in. A pen down first moves the window's
// focus to the object's element (0 when the object has no box). A plug-in
// that answers 0 (or has no event function) leaves the event to the
// caller: 0. A taken event refreshes the pointer and, unless it is a
// paint, reaches the page as the element's page events: 1.
int Plugin_HandleEvent(PluginRegistry *registry, PluginInstance *instance, PluginEvent *event);

// Plugin_HandleEvent with the page's input the event came from (null:
// made from the event), which a taken event hands to the page.
struct InputEvent;
int Plugin_HandleInputEvent(PluginRegistry *registry, PluginInstance *instance, PluginEvent *event,
                            const InputEvent *input);

// ---- Views on pages

// The pointer shape that leaves the shown pointer as it is.
enum : int32_t { POINTER_SHAPE_KEEP = -2 };
struct LayoutView;
struct Rect;
// Painting's part of a plug-in item: the view moved to content (view
// coordinates of the frame) and shown with gc, which sends the instance
// its paint event.
void Plugin_PaintInstance(LayoutView *view, void *gc, int32_t instance, const Rect *content);
// The object's box in document coordinates and its layout view: 1, or 0
// when the object has no laid-out box.
int Plugin_InstanceRect(PluginRegistry *registry, PluginInstance *instance, Rect *rect, LayoutView **layout);
// Repaints the object's box on its frame's canvas.
void Plugin_InvalidateInstance(PluginRegistry *registry, PluginInstance *instance);
// Gives instances the sizes the layout gave their objects since they were
// painted (outside painting: set window may repaint), and repaints them.
void Plugin_ApplyLaidOutSizes(PluginRegistry *registry);
// Hides the view (the pointer record forgets the instance).
void Plugin_HideWindow(PluginRegistry *registry, PluginInstance *instance);
// Hides the shown views of the frame whose boxes no longer meet the
// visible area (scrolled away, made invisible, gone).
void Plugin_HideOffscreen(PluginRegistry *registry, DocumentFrame *frame);
// After an event the plug-in took: a pen move makes the instance the one
// whose pointer is shown; the display's pointer is set when the engine
// shows pointers and it is this instance's, on a pen move or when
// PLUGIN_INST_POINTER asks for it.
void Plugin_UpdatePointer(PluginRegistry *registry, PluginInstance *instance, int pen_move);
// A pen down's focus: the window's focus moves to the object's element.
// 0 when the object has no box.
int Plugin_FocusObject(PluginRegistry *registry, PluginInstance *instance);
// The element the instance shows (its holder's), or null.
void *Plugin_ElementOf(const PluginInstance *instance);
// Puts the views' hooks in place (painting, page input); once.
void Plugin_InstallViewHooks();
// Destroys the instance: its streams (destroy stream where open), the
// plug-in's destroy, its view, its memory; the unload entry after the
// plug-in's last instance.
void Plugin_DestroyInstance(PluginRegistry *registry, PluginInstance *instance);
// Every instance shown in the frame.
void Plugin_DestroyFrameInstances(PluginRegistry *registry, DocumentFrame *frame);
void Plugin_DestroyAllInstances(PluginRegistry *registry);
// Reloads (mode 0) the top frame of every window that shows an instance
// of a registered plug-in: the number of reloads started.
int32_t Plugin_ReloadPages(PluginRegistry *registry);
// The instance of an id, or null.
PluginInstance *Plugin_FindInstance(const PluginRegistry *registry, int32_t id);
// The instance an NPP belongs to (a live one), or null.
PluginInstance *Plugin_InstanceOf(const PluginRegistry *registry, NPP npp);

// ---- Timers

// Runs every due timer (an every-pass timer on each call) and frees
// released streams. Always PLUGIN_IDLE.
int32_t Plugin_RunTimers(PluginRegistry *registry);
// The engine's next deadline from the instances' timers: the smallest
// due - now of a started instance with a timer (every-pass timers do not
// count), 0 when one is due, PLUGIN_IDLE without.
int32_t Plugin_TimerDeadline(const PluginRegistry *registry);
void Plugin_SetTimer(PluginInstance *instance, int32_t interval, PluginTimerFn callback);
void Plugin_ClearTimer(PluginInstance *instance);

// ---- Streams

// Where a stream's bytes come from. The source keeps every byte received
// (data(), which stays valid until the next call into the source).
enum : int32_t { PLUGIN_SOURCE_LOADING = 0, PLUGIN_SOURCE_COMPLETE = 1, PLUGIN_SOURCE_FAILED = 2,
                 PLUGIN_SOURCE_STOPPED = 3 };
struct PluginStreamSource {
    void *ctx;
    // The media type once known (headers there), else null.
    const char *(*type)(void *ctx);
    // Bytes received so far and their count, held in place until unlock
    // (null: nothing to release).
    const uint8_t *(*data)(void *ctx, int64_t *received);
    void (*unlock)(void *ctx);
    // PLUGIN_SOURCE_*.
    int32_t (*state)(void *ctx);
    // Expected length, 0 unknown.
    int64_t (*expected)(void *ctx);
    // Stops the load (may be null).
    void (*stop)(void *ctx);
};
// Stream flags.
enum : uint32_t { PLUGIN_STREAM_NOTIFY = 2, PLUGIN_STREAM_DONE = 4, PLUGIN_STREAM_NETWORK_ERROR = 8,
                  PLUGIN_STREAM_USER_BREAK = 16 };
enum : int32_t { STREAM_WAITING = 0, STREAM_OPENED = 1, STREAM_DELIVERING = 2, STREAM_COMPLETE = 3,
                 STREAM_ENDING = 4, STREAM_DESTROYED = 5, STREAM_CLOSING = 6, STREAM_CLOSED = 7 };
struct PluginFile {
    int64_t handle;              // host file, -1 closed
    char *host_name;             // the display's new_temp_file_name, or engine memory
};
struct PluginStream {
    PluginInstance *instance;
    uint32_t flags;              // PLUGIN_STREAM_*
    int32_t state;               // STREAM_*
    uint16_t stream_type;        // NP_NORMAL until new stream answers
    NPStream *np;                // engine memory while open
    int64_t delivered;           // bytes handed on
    void *notify_data;
    int16_t reason;              // the final reason, once known
    PluginFile file;             // the "as file" types' file
    char *url;                   // engine copy of the URL text
    PluginStreamSource source;
    PluginStream *next;
};
// A stream of the source for the instance (notify: the plug-in asked for
// URL notify with that word). The stream or null out of memory.
PluginStream *Plugin_OpenStream(PluginInstance *instance, const char *url, const PluginStreamSource *source,
                                int notify, void *notify_data);
// One pass of the stream machine: 0 call again, PLUGIN_IDLE waiting or ended.
int32_t Plugin_RunStream(PluginStream *stream);
// Takes the stream down: an open stream gets destroy stream, every stream
// ends closed (7). The plug-in's NPN_DestroyStream does the same.
void Plugin_CloseStream(PluginStream *stream);
// Records the final reason (0, 1, 2) in the stream's flags.
void Plugin_StreamFinished(PluginStream *stream, int16_t reason);

// ---- Objects of pages

// The page side of an EMBED or OBJECT a plug-in shows: its holder, the
// page view, a handle on its data's load, the type its response answered.
struct PluginHolder;
struct PageView;
struct LoadHandle;
struct PluginObject {
    PluginHolder *holder;
    PageView *view;
    Atom url;                    // the data's URL (one reference)
    LoadHandle *load;            // shares the view resource's load, or null
    void *data_locked;           // the data buffer while locked
    PluginInstance *instance;    // made by the box walk, or null
    PluginStream *stream;
    char type[256];              // the response's media type once known, else ""
    uint32_t plugin_request;     // 1: a load the plug-in asked for (the instance is the element's)
    uint32_t document;           // 1: the data is the frame's own document (a full-page plug-in)
    PluginObject *next;
};
// Puts the module in the viewer's and the layout's hooks once (instances
// requested by the resource walk, made by the box walk, released by
// teardown); they work on the engine's registry while there is one, and
// hand elements they did not take to the hooks they replaced.
void Plugin_InstallPageHooks();
// The frame's document goes: its objects' instances and records with it.
void Plugin_ReleaseFrame(DocumentFrame *frame);
// Frees every object record (the registry's end).
void Plugin_FreeObjects(PluginRegistry *registry);

// The checker (tests call it): ids unique, flags consistent, streams
// owned by their instance. 1 sound, 0 not.
int Plugin_CheckInstances(const PluginRegistry *registry);

// Runs every stream of every instance once: 0 when one wants to run again,
// else PLUGIN_IDLE.
int32_t Plugin_RunStreams(PluginRegistry *registry);
// The plug-in ends a stream itself: waiting streams close at once, others
// are dropped without destroy stream; no URL notification follows.
// NPERR_NO_ERROR, or NPERR_GENERIC_ERROR for a stream not the instance's.
int16_t Plugin_DestroyStreamByPlugin(PluginInstance *instance, NPStream *stream);
// The instance's stream record of an NPStream, or null.
PluginStream *Plugin_StreamOf(PluginInstance *instance, NPStream *stream);
