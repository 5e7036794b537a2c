// browser_window.h: browser windows, their classes and document frames.
//
// A BrowserWindow is the engine's window (a tab, a pop-up or a hidden
// background fetch); it owns a tree of DocumentFrames under its top frame.
// Windows are made from a BrowserWindowClass, which keeps them on a ring.
// These records hold the fields that the engine context, the pump and the
// requests use; the window and frame modules complete them.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"

struct EngineContext;
struct BrowserWindow;
struct DocumentFrame;
struct FrameClass;
struct HistoryPolicy;
struct DisplayRecord;

// Window state flags.
enum : uint32_t {
    WINDOW_NO_VIEW_UPDATES = 1,
    WINDOW_FROM_SETTING_139 = 4,
    WINDOW_SECONDARY = 8,
    WINDOW_NETWORK_REPORTED = 16,
    WINDOW_IN_STEP = 32,
    WINDOW_MODE_ANSWERED = 64,
    WINDOW_INITIALISED = 0x200,
};

// History state flags.
enum : uint32_t {
    HISTORY_DROP_LEFT = 1,
    HISTORY_NAVIGATING = 4,   // a history load is being requested or opened
};

// A window's back/forward list (embedded in the window).
struct SessionHistory {
    HistoryPolicy *policy;
    EngineContext *engine;
    BrowserWindow *window;
    IdTree pool;              // block pool of the entries
    int32_t oldest;          // entry id, 0 none
    int32_t current;         // entry id, 0 none
    int32_t count;            // entries
    uint32_t state;           // HISTORY_*
    int32_t pending_entry;   // 0 none
    int32_t pending_delta;
    int32_t cached_count;
    int32_t cached_first;
};

struct BrowserWindowClass {
    FrameClass *frame_class;
    void *history_params;
    BrowserWindow *ring;      // one window of the class's ring, null when none
    int32_t reserved[2];      // -1 after init
    int32_t byte_limit;       // copied into new windows; -1 no limit
    uint32_t object_size;     // bytes per window
    int (*create_hook)(BrowserWindow *window);
    void (*destroy_hook)(BrowserWindow *window);
    void (*focus_change_hook)(BrowserWindow *window);
    int (*step_hook)(BrowserWindow *window);
    void (*progress_hook)(BrowserWindow *window, int32_t *progress);
};

enum { WINDOW_SETTINGS_WORDS = 30, WINDOW_PROGRESS_WORDS = 9 };

struct BrowserWindow {
    BrowserWindowClass *window_class;
    uint32_t state_flags;                      // WINDOW_*
    int32_t settings[WINDOW_SETTINGS_WORDS];   // display options copied into each frame
    DisplayRecord *display;
    void *display_callbacks;
    void *host_context;
    int32_t frame_count;
    int32_t frame_limit;                       // 32
    int32_t nesting_limit;                     // 8
    EngineContext *context;
    BrowserWindow *ring_next;                  // itself when alone
    DocumentFrame *top_frame;                  // null while the window has none
    SessionHistory history;
    DocumentFrame *page_event_frames[3];
    DocumentFrame *focus_frame;
    DocumentFrame *selection_frame;
    DocumentFrame *active_frame;
    DocumentFrame *active_frame_restore;
    int32_t network_loads;                     // running loads over the network
    int32_t all_loads;                         // running loads of every kind, plus pages being made
    int32_t byte_limit;                        // -1 none
    HeapHandle strings[2];
    int32_t progress[WINDOW_PROGRESS_WORDS];   // 36-byte progress record
    int32_t record_node;                      // HeapRecord owner id
    int32_t mode;                              // 0..3
    void *root_view;
};

// Frame permission bits set by the answer to request kind 10.
enum : uint32_t {
    FRAME_SCRIPTS_ALLOWED = 2,
    FRAME_SCRIPTS_REFUSED = 4,
};

struct DocumentFrame {
    FrameClass *frame_class;
    uint32_t state_flags;         // 0x300 at creation; exactly 1 for a free pool slot
    DocumentFrame *parent;
    DocumentFrame *first_child;
    DocumentFrame *next_sibling;
    int32_t depth;                // 1 for the top frame
    BrowserWindow *window;        // owning window
    uint32_t permission_mask;     // FRAME_SCRIPTS_* among others; 195 at creation
    int32_t pending_records;     // HeapRecord owner for the next document
    int32_t document_records;    // HeapRecord owner of the shown document
};

// Counts a load starting (delta > 0) or ending (delta < 0) in the window.
// The all-loads counter never goes below 0.
void BrowserWindow_CountLoad(BrowserWindow *window, int32_t delta, DocumentFrame *frame,
                             void *load_handle, uint32_t flags);
