// browser_window.h: browser windows and their classes.
//
// A BrowserWindow is the engine's window (a tab, a pop-up or a hidden
// background fetch); it owns a tree of DocumentFrames (document_frame.h)
// under its top frame, its display options, the count of its running loads
// with the progress record the user interface is told about, and its mode.
// Windows are made from a BrowserWindowClass, which keeps them on a ring.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"
#include "engine/base/strings.h"

struct EngineContext;
struct BrowserWindow;
struct DocumentFrame;
struct FrameClass;
struct HistoryPolicy;
struct WindowDisplay;
struct DisplayRecord;
struct WindowView;
struct LoadHandle;
struct LoadJob;
struct VisitTable;

// Window state flags.
enum : uint32_t {
    WINDOW_NO_VIEW_UPDATES = 1,
    WINDOW_FROM_SETTING_139 = 4,
    WINDOW_SECONDARY = 8,
    WINDOW_NETWORK_REPORTED = 16,
    WINDOW_IN_STEP = 32,
    WINDOW_MODE_ANSWERED = 64,
    WINDOW_LOAD_FLAG_MARK = 0x80,
    WINDOW_INLINE_OPTION = 0x100,
    WINDOW_INITIALISED = 0x200,
};

// Flags of BrowserWindow_CountLoad.
enum : uint32_t {
    LOAD_COUNT_QUIET = 1,       // no frame state; errors only when settings word 131 asks
    LOAD_COUNT_RESENT = 2,      // passed on to the load-error request
    LOAD_COUNT_NO_ERROR = 4,
};

// LoadHandle state bit: the handle's load is counted as a network load.
enum : uint32_t { HANDLE_NET_COUNTED = 0x100 };

// Progress record words.
enum : int {
    PROGRESS_COMPLETION = 0, PROGRESS_REQUEST_BYTES = 1, PROGRESS_RECEIVED_BYTES = 2,
    PROGRESS_KNOWN_COUNT = 3, PROGRESS_KNOWN_RECEIVED = 4, PROGRESS_KNOWN_EXPECTED = 5,
    PROGRESS_UNKNOWN_COUNT = 6, PROGRESS_UNKNOWN_RECEIVED = 7, PROGRESS_PERCENT = 8,
};

// Widget classes of the display.
enum : int { WIDGET_ROOT = 2, WIDGET_FRAME_VIEW = 3 };

// The window-level operations of a display, through which windows and
// frames make and release their widgets and views. Every operation gets
// the record first; `data` is the display's own. Views are sized,
// scrolled, painted and damaged through the display's own record, which
// the host fills: DisplayRecord (display_record.h).
struct WindowDisplay {
    void *data;
    // The display's own record (measuring text, fonts, drawing) and the
    // toolkit's window view that keeps its font entries; handed to every
    // window made on it. Either may be null.
    DisplayRecord *record;
    WindowView *window_view;
    void *(*create_widget)(WindowDisplay *display, int widget_class, void *parent_widget);
    void (*destroy_widget)(WindowDisplay *display, void *widget);
    void (*set_widget_data)(WindowDisplay *display, void *widget, void *user_data);
    void (*link_views)(WindowDisplay *display, void *root_widget, void *frame_view_widget);
    void (*attach)(WindowDisplay *display, void *view_context, DocumentFrame *frame);
    // A child view context, or null; *native_view gets a native child view
    // when native_view is given and the display made one.
    void *(*create_child_view)(WindowDisplay *display, void *host_context, void *parent_widget,
                               void *parent_view, void **native_view);
    void (*release_child_view)(WindowDisplay *display, void *widget, void *view_context);
    void (*release_inline_view)(WindowDisplay *display, void *widget, void *view_context);
    int (*convert_view)(WindowDisplay *display, void *parent_widget, void *parent_view,
                        void *child_widget, void *child_view, int to_inline);
    // Shows a frameset in a frame's view (widget, view_context): the grid
    // (a FramesetGrid block, frameset_grid.h, which the display copies) and
    // for each of its cells, in row order, the frame, its native view or
    // null, and its view context. 1 shown, 0 refused.
    int (*set_frameset)(WindowDisplay *display, void *host_context, void *widget, void *view_context,
                        HeapHandle grid, DocumentFrame *const *frames, void *const *native_views,
                        void *const *view_contexts, int32_t cells);
    // Makes a tab or pop-up with its engine window for a load that names a
    // new window; features: the script's text or null. 1 with *made, or 0.
    int (*create_window)(WindowDisplay *display, const char *features, BrowserWindow **made,
                         BrowserWindow *window);
    // The window's root view takes the host's current size (after the host
    // surface was made or resized).
    void (*resize_root_view)(WindowDisplay *display, void *view_context);
    // The frame view took its size: a frameset view places its cells and
    // borders again; the view's pending areas are painted.
    void (*update_frame_view)(WindowDisplay *display, void *view_context);
    // The scale the display draws the window's root view at, in 1/256
    // (256 = 100 %): the factor between the host's canvas pixels and the
    // top frame's own. Null: 256.
    int32_t (*root_view_scale)(WindowDisplay *display, BrowserWindow *window);
};
// Which bars of the display record's show_scroll_bars and set_scroll_bar.
enum : uint32_t { DISPLAY_BAR_VERTICAL = 0x100, DISPLAY_BAR_HORIZONTAL = 0x80 };
// Flags of get_relative_offset: 0 the frame set's cell offset, 4 the
// inline view's offset, 71 the visible area.
enum : int32_t { DISPLAY_OFFSET_CELL = 0, DISPLAY_OFFSET_INLINE = 4, DISPLAY_OFFSET_AREA = 71 };
enum { WINDOW_DISPLAYS = 3 };

// History state flags.
enum : uint32_t {
    HISTORY_DROP_LEFT = 1,
    HISTORY_NAVIGATING = 4,   // a history load is being requested or opened
};

// Where the last look-up of a saved form value stopped in one chain of
// form-state records (the forms, a form's controls, the controls outside
// forms, a select's options): a page restored control by control reads
// each chain once, even where controls outside forms lie between forms.
struct HistoryChainCursor {
    int32_t first;            // the chain's first record; 0 none
    int32_t index;            // the position reached, from 0
    int32_t id;               // the record at that position
};
enum {
    HISTORY_CURSOR_FORMS = 0, HISTORY_CURSOR_FORM_CONTROLS = 1, HISTORY_CURSOR_LOOSE_CONTROLS = 2,
    HISTORY_CURSOR_OPTIONS = 3, HISTORY_CURSORS = 4,
};

// A window's back/forward list (embedded in the window; session_history.h).
struct SessionHistory {
    HistoryPolicy *policy;    // shared by every window
    EngineContext *engine;
    BrowserWindow *window;
    IdTree pool;              // block pool of every record, root 0
    int32_t oldest;           // entry id, 0 when empty
    int32_t current;          // entry id, 0 when empty
    int32_t count;            // entries
    uint32_t state;           // HISTORY_*
    int32_t pending_entry;    // entry an accepted move is opening, 0 none
    int32_t pending_delta;    // that move's delta while History_OpenEntry loads its frames
    int32_t cached_count;     // HistoryCachedDocument nodes
    int32_t cached_first;     // the oldest node, 0 none
    // By HISTORY_CURSOR_*; cleared whenever form-state chains are saved
    // or freed (their records may then move or be reused).
    HistoryChainCursor restore_cursors[HISTORY_CURSORS];
};

struct BrowserWindowClass {
    FrameClass *frame_class;
    void *history_params;
    BrowserWindow *ring;      // one window of the class's ring, null when none
    int32_t reserved[2];      // -1 after init
    int32_t byte_limit;       // copied into new windows; -1 no limit
    uint32_t object_size;     // bytes per window: sizeof(BrowserWindow), or of SecondaryWindow
    int (*create_hook)(BrowserWindow *window);
    void (*destroy_hook)(BrowserWindow *window);
    void (*focus_change_hook)(BrowserWindow *window);
    int (*step_hook)(BrowserWindow *window);
    void (*progress_hook)(BrowserWindow *window, int32_t *progress);
    WindowDisplay *displays[WINDOW_DISPLAYS];  // by display index; held here for the engine context
    VisitTable *visits;       // where frames record visits at their load end, or null
};

enum { WINDOW_SETTINGS_WORDS = 30, WINDOW_PROGRESS_WORDS = 9 };

// Index of each word of a window's settings block; a frame's copy uses the
// same indices. The words are numbered from 1 where they are described
// (word N sits at index N - 1), and the names below carry that number.
enum : int {
    WS_OPTIONS_A = 0,        // word 1: option bits A
    WS_OPTIONS_B = 1,        // word 2: option bits B
    WS_ZOOM = 2,             // word 3: 256 = 100 %
    WS_TEXT_SIZE = 3,        // word 4: 256 = 100 %
    WS_WORD_5 = 4,           // settings field 71
    WS_DISPLAY_MODE = 5,     // word 6: display mode flags (settings field 15)
    WS_STYLE_MASK = 6,       // word 7: style feature mask
    WS_WORD_8 = 7,           // settings field 158: the table mode
    WS_WORD_9 = 8,           // settings field 9: the height mode
    WS_WORD_10 = 9,          // settings field 85: the cell-height switch
    WS_WORD_11 = 10,         // a value of the engine context
    WS_WORD_12 = 11,         // settings field 36
    WS_WORD_13 = 12,         // settings field 4
    WS_IMAGE_MARGIN = 13,    // word 14: image release margin (settings field 32)
    WS_RESOURCE_MODE = 14,   // word 15: settings field 168, IMAGE_DECODE_*
    WS_SUBLOAD_ASK = 15,     // word 16: sub-load classes asked for first (settings field 143)
    WS_WORD_17 = 16,         // 16 when settings field 110 is set, else 1
    WS_DISPLAY_FLAGS = 17,   // word 18
    WS_WORD_20 = 19,
    WS_WORD_21 = 20,
    WS_WORD_23 = 22,         // 5 at creation
    WS_WORD_24 = 23,         // 10 at creation
    WS_WORD_25 = 24,
    WS_WORD_26 = 25,         // 0x7fffffff at creation
    // The frame and iframe settings (1, 2, else none): the bits setting
    // chooses how a frame's width follows and its horizontal bar, the
    // scrolling setting its height and vertical bar.
    WS_FRAME_BITS = 26,      // word 27
    WS_FRAME_SCROLLING = 27, // word 28
    WS_IFRAME_BITS = 28,     // word 29
    WS_IFRAME_SCROLLING = 29,// word 30
    WS_MIN_FONT_SIZE = WS_WORD_25,   // pixels, 0 none
    WS_MAX_FONT_SIZE = WS_WORD_26,   // pixels, 0x7fffffff none
    // Small-screen table and height layout (all cleared with the other
    // display options, Frame_ResetDisplayOptions):
    WS_TABLE_MODE = WS_WORD_8,       // TABLE_MODE_*
    WS_HEIGHT_MODE = WS_WORD_9,      // 1 specified heights ignored, 2 they become minimum
                                     // heights, 3 the same for boxes that ask for it
    WS_CELL_HEIGHT = WS_WORD_10,     // 1: cells marked for it ignore their specified heights
};

// Option bits A (WS_OPTIONS_A): small-screen layout, fitting tables,
// images and text to the view's width.
enum : int32_t { WS_A_SMALL_SCREEN = 4 };

// Word 15 (WS_RESOURCE_MODE), the image decoding setting: 0 images decode
// at once; other values release off-screen images when a frame is shown
// whole; with 2 (the default) a view whose layout finishes after running
// unfinished holds no image any longer and lets the held ones decode again.
enum : int32_t { IMAGE_DECODE_AT_ONCE = 0, IMAGE_DECODE_ON_DEMAND = 2 };

// The frame's table mode (WS_TABLE_MODE).
enum : int32_t { TABLE_MODE_NORMAL = 0, TABLE_MODE_SINGLE_COLUMN = 1, TABLE_MODE_BANDS = 2 };

// The window's texts that scripts set: the status line and its default.
enum : int32_t { WINDOW_TEXT_STATUS = 0, WINDOW_TEXT_DEFAULT_STATUS = 1, WINDOW_TEXTS = 2 };

struct BrowserWindow {
    BrowserWindowClass *window_class;
    uint32_t state_flags;                      // WINDOW_*
    int32_t settings[WINDOW_SETTINGS_WORDS];   // display options copied into each frame
    WindowDisplay *display;
    DisplayRecord *display_record;             // its display's record, or null
    WindowView *window_view;                   // where its fonts are registered, or null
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
    HeapHandle strings[WINDOW_TEXTS];         // WINDOW_TEXT_*: HandleStrings, or null
    int32_t progress[WINDOW_PROGRESS_WORDS];   // 36-byte progress record
    int32_t record_node;                      // HeapRecord owner id
    int32_t mode;                              // 0..3
    void *root_view;
    uint32_t request_flags;                   // given to every load of the window's frames (0)
    // Page images: how far from the visible area painting starts a deferred
    // image load (-1: every image loads at once), and whether images are
    // decoded (0), held (1), or decoded only in views without a root widget (2).
    int32_t image_defer_distance;
    int32_t image_display;
    // The scroller of the page canvas that shows the top frame, bound by
    // CanvasScroller_Bind (canvas_scroller.h); null while no canvas shows it.
    void *canvas_scroller;
};

// A window of the secondary class: two words after the window record.
struct SecondaryWindow {
    BrowserWindow window;
    uint32_t flags;    // 2: record visits although the window is secondary
    int32_t word;      // starts at -1
};

// Replaces one of the window's texts (WINDOW_TEXT_*) with a copy of the
// bytes: 1, or 0 when out of memory (the old text stays).
int BrowserWindow_SetText(BrowserWindow *window, int32_t which, const char *bytes, int32_t length);

// Counts a load starting (delta > 0) or ending (delta < 0) in the window.
// The all-loads counter never goes below 0. flags: LOAD_COUNT_*.
void BrowserWindow_CountLoad(BrowserWindow *window, int32_t delta, DocumentFrame *frame,
                             LoadHandle *load_handle, uint32_t flags);

// Fills the class: no ring, reserved words and byte limit -1, object size
// of a BrowserWindow, no create, destroy or focus-change hook; the step and progress hooks.
void BrowserWindowClass_Init(BrowserWindowClass *window_class, FrameClass *frame_class,
                             void *history_params);
// The only way to make a window: its widgets, its record and its top
// frame. Null over the engine-wide frame limit (an error request of code 3
// was posted) or when anything failed (all undone, nothing posted).
BrowserWindow *BrowserWindow_Create(BrowserWindowClass *window_class, EngineContext *ctx,
                                    void *host_context, void *view_user_data, void *parent_widget,
                                    BrowserWindow *template_window, int display_index);
// The style code's feature mask of display mode bits, which fills settings
// word 7 from word 6 (installed by the layout; null: word 7 stays 0).
extern uint32_t (*BrowserWindow_StyleMaskHook)(uint32_t display_mode_bits);

[[nodiscard]] int BrowserWindow_Init(BrowserWindow *window, BrowserWindowClass *window_class,
                                     EngineContext *ctx, void *host_context, void *frame_view_widget,
                                     void *root_widget, BrowserWindow *template_window,
                                     int display_index);
// Unloads every frame and unlinks the window; the caller frees the block
// and the widgets afterwards.
void BrowserWindow_Destroy(BrowserWindow *window);
// The usual teardown: stop the tree, destroy, free the block and widgets.
void BrowserWindow_Close(BrowserWindow *window);
// The class step hook: progress and the byte limit while loads run. 0
// when a post failed.
int BrowserWindow_StepLoads(BrowserWindow *window);
// The class progress hook; the caller has set completion 7 and percent 100.
void BrowserWindow_GatherProgress(BrowserWindow *window, int32_t *progress);
// Adds one job to a progress record, once per gathering.
void LoadStats_AddResource(int32_t *progress, LoadJob *job);
// Mode 0..3 for the window and its frames; other values are ignored.
void Engine_SetWindowMode(EngineContext *ctx, BrowserWindow *window, int32_t mode);
// Posts the window step notice (kind 39) when frames of mode 2 are ready to switch.
int BrowserWindow_PostModeNotice(BrowserWindow *window);
// The second half, while state flag 64 is set: frames in mode 2 whose
// answer arrived (switch state 4) take their requested mode and are
// rebuilt (re-display kind 1); then the flag is cleared.
void BrowserWindow_ApplyModeAnswers(BrowserWindow *window);
// Create hook of the secondary class.
int SecondaryWindow_Init(BrowserWindow *window);

#include "engine/core/document_frame.h"
