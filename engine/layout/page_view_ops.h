// page_view_ops.h: a frame's page view, its step and its engine-wide registry.
//
// The PageView record itself is embedded in every DocumentFrame, so it is
// declared with the frame (engine/core/page_view.h); this header adds the
// layout's operations on it. A view goes: unset (flags 0) -> active
// (PageView_Init, VIEW_ACTIVE) -> kept (PageView_Unload mode 1, VIEW_KEPT:
// heap and resource list with running loads stay) -> active again
// (PageView_Init reuse 1). Mode 2 releases contents and list heads and
// leaves the heap; mode 0 destroys the heap.
//
// All times are engine times: GetTickCount() in ms compared by signed
// difference, so the 32-bit wrap does not matter. Every step answers a
// delay from now; PAGE_NO_DELAY means nothing is pending.
#pragma once

#include <cstdint>

#include "engine/base/css_names.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"

struct LoadHandle;
struct CssOwner;
struct CssParser;
struct StyleStore;
struct RecordNode;

// A timer of the page view: a node of its timer list, kept in due order
// (view_timers.h), the blink timer first at set-up. A layout without a page
// view keeps its marquees' timers in the layout tree's timed list instead,
// chained by `next`.
enum : uint32_t { TIMER_ARMED = 1, TIMER_PERIODIC = 2 };
enum : uint32_t { TIMER_KIND_BLINK = 0, TIMER_KIND_PAGE_EVENT = 1, TIMER_KIND_MARQUEE = 3 };
// Marquee keywords: behaviours and directions (right and left are the
// keywords ltr and rtl; up and down have no keyword names).
enum : uint32_t {
    MARQUEE_BEHAVIOUR_SCROLL = CSS_KW_SCROLL, MARQUEE_BEHAVIOUR_SLIDE = CSS_KW_SLIDE,
    MARQUEE_BEHAVIOUR_ALTERNATE = CSS_KW_ALTERNATE,
    MARQUEE_DIR_RIGHT = CSS_KW_LTR, MARQUEE_DIR_LEFT = CSS_KW_RTL, MARQUEE_DIR_UP = 173, MARQUEE_DIR_DOWN = 174,
};
// Where a marquee's content travels and where it stands now. Positions are
// in the content box's parent's coordinates.
struct MarqueeMotion {
    int32_t start, end;          // the travel along the marquee's axis
    int32_t x, y;                // the content's place
    uint32_t direction;          // MARQUEE_DIR_*, turned by alternate marquees
    uint32_t behaviour;          // MARQUEE_BEHAVIOUR_*
    int32_t amount;              // pixels per step (the page's scroll amount)
    int32_t delay;               // ms between steps
    int32_t ring_outset;         // the focus-ring outset its repaint widens by
    int32_t natural;             // the content's natural place along the axis
    int32_t stop_natural;        // after the last loop the content goes to natural
};
struct ViewTimer {
    ViewTimer *next;             // marquee timers of the layout tree only
    uint32_t kind;               // TIMER_KIND_*
    uint32_t flags;              // TIMER_*
    int32_t due;                 // engine time, while armed
    int32_t loops_left;          // a marquee's, negative endless
    RecordNode *record;          // the marquee's record
    int32_t period;              // ms, with TIMER_PERIODIC
    void *target;                // a page-event timer's form control
    intptr_t data;               // a page-event timer's event data
    MarqueeMotion motion;        // a marquee timer's
};

enum : int32_t { PAGE_NO_DELAY = 0x7fffffff };

// Unload modes.
enum : int32_t { VIEW_UNLOAD_ALL = 0, VIEW_UNLOAD_KEEP = 1, VIEW_UNLOAD_CONTENTS = 2 };

// Resource kinds.
enum : int32_t {
    RESOURCE_IMAGE = 0, RESOURCE_OBJECT = 1, RESOURCE_SHEET = 2, RESOURCE_SCRIPT = 3,
    RESOURCE_UNTYPED_OBJECT = 4, RESOURCE_CALLBACK = 5, RESOURCE_REFUSED = 6,
};
// ViewResource flags.
enum : uint32_t {
    RES_LOAD_COUNTED = 1,        // the load was counted as finished in the window
    RES_NO_PROGRESS = 4,         // left out of the progress check
    RES_DECISION_WAITING = 8,    // waiting for the user's sub-load decision; its release notifies
    RES_JOIN_WAITING = 16,       // waiting to be joined to a shared load
    RES_STALE = 32,              // scripts during a reload; bytes counted in the statistics
    RES_RELEASED = 64,           // released: no load
};

// One sub-resource of a view: a node of the view's heap on its resource
// list. The common part; the kind-specific words follow in the same node
// (the declared kind fixes their size: kinds 0 and 4 the largest).
struct ViewResource {
    int16_t declared_kind;       // RESOURCE_*; fixes the kind-specific part
    int16_t current_kind;        // what the steps treat it as; -1 at creation and after release
    Atom url;                    // held; an empty-string atom when created without one
    LoadHandle *load;            // the running or finished load; null when released
    uint32_t flags;              // RES_*
};
// Kind-specific parts after the common one.
struct ViewObjectPart {          // kind 1: object data (element handling's)
    void *element;
    void *data;                  // bound object data, or null
};
struct ViewCallbackPart {        // kind 5: released through its creator's callback
    void *context;
    void (*release)(void *context, ViewResource *resource);
};

// The view's style parser, its owner record and style store: one block of
// the handle heap made at set-up (too big for a node).
struct PageViewStyle;
CssOwner *PageView_StyleOwner(PageView *view);
CssParser *PageView_StyleParser(PageView *view);
StyleStore *PageView_StyleStore(PageView *view);

// ---- The view's lists

// The first record under a list head of the view's heap (null for no head
// or an empty list), and the record after one.
inline void *PageList_First(const PageView *view, void *head)
{
    return head ? NodeHeap_Header(&view->heap, head)->first_child : nullptr;
}
inline void *PageList_Next(const PageView *view, void *record) { return NodeHeap_Header(&view->heap, record)->next; }
// Drops a held atom and clears its slot.
inline void PageView_DropAtom(Atom *atom)
{
    if (*atom)
        Atom_AddRef(*atom, -1);
    *atom = nullptr;
}

// ---- Registry (start step 17) and modules

// The layout's part of PageModuleRegistry_Init: pixel formats, format map,
// parser settings defaults and the default hooks. 1, or 0.
int PageRegistry_InitLayout(PageModuleRegistry *registry);
void PageRegistry_TermLayout(PageModuleRegistry *registry);

// The view's slot of a page module (id PAGE_MODULE_SCRIPT or
// PAGE_MODULE_ANY), started on first use; null for an inactive view, a
// stopped frame, no or a disabled module, or a start that answered null.
PageModuleSlot *PageView_GetModule(PageView *view, int32_t id, int32_t flag);
// A frame's document goes: tell the modules; with unloading, forget the
// frame as the opener of every frame of every window.
void PageModules_NotifyLoad(PageModuleRegistry *registry, DocumentFrame *frame, int32_t unloading);
// A frame event of a document: tell the modules, then clear the timers of
// the document's frame's active view.
void PageModules_NotifyFrame(PageModuleRegistry *registry, void *document, intptr_t a, intptr_t b);

// ---- The view

// Sets the view up for a new document (reuse 1: a kept view). 1, or 0 out
// of memory with everything made released again and, when the list heads
// could not be made, the kept resources released and the heap destroyed.
[[nodiscard]] int PageView_Init(PageView *view, int reuse);
// One time slice: image steps, object data, modules, page events (100 ms),
// timers, the timed refresh, the window-mode check. images_only 1 (the
// layout pass) skips object data, modules, events and the refresh.
int32_t PageView_Step(PageView *view, int images_only);
void PageView_Unload(PageView *view, int mode);
// Fires the timed refresh: a load of the refresh URL in the frame.
void PageView_FireRefresh(PageView *view);

// ---- Hooks of the registry

// What the key code hook reads of an input record.
enum : int32_t { KEY_INPUT_CHARACTER = 26 };
struct KeyInputRecord {
    int32_t type;                // KEY_INPUT_CHARACTER, or another input type
    int32_t character;           // for a character
    int32_t virtual_key;         // 0x10000 + the key's code otherwise
    int32_t modifiers;
};

// The key codes of an input record (type 26 a character: its code twice;
// else the virtual key less 0x10000, 0x1000a -> 13, char 0); the key code.
int32_t PageEvent_KeyCodes(const void *input_record, int32_t *key_code, int32_t *char_code,
                           int32_t *modifiers);
// Before a sub-resource load of kind (RESOURCE_*): 1 allow; refused: -2
// when an error notice (code 7) was posted, -1 when not.
int32_t PageView_CheckResourceSecurity(DocumentFrame *frame, int32_t kind, Atom resource_url,
                                       Atom page_url);

// ---- What the view calls of view resources, pending sheets and fonts

// (view_resource.cpp, pending_sheets.cpp, fonts.cpp)
void PageView_ReleaseResources(PageView *view, int mode);
void PageView_ReleaseResource(PageView *view, ViewResource *resource);
void PageView_ReleaseValues(PageView *view);
void PageView_ReleaseFonts(PageView *view);
void PendingList_ReleaseUrls(PageView *view, void *list_head);
int32_t PageView_ProcessPending(PageView *view, int32_t budget, int32_t *parsed);

// A pending style sheet: a node of the view's heap under a pending list
// (an imported sheet under the sheet that imports it).
enum : uint32_t {
    SHEET_TYPE_MASK = 0xf, SHEET_TYPE_STYLE = 0, SHEET_TYPE_LINK = 1, SHEET_TYPE_IMPORT = 2,
    SHEET_VISITED = 16, SHEET_ACTIVE = 32, SHEET_ALTERNATE_LINK = 64, SHEET_NOT_BLOCKING = 128,
    SHEET_NO_FINAL_PASS = 0x100,
};
struct PendingSheet {
    uint32_t flags;              // SHEET_*
    uint32_t state;              // 0 idle, 1 to request, 2 requested or ready, 3 parsed once, 4 parsed finally
    int32_t id;                  // the element's id (style elements, links), the position (imports)
    uint32_t media;              // media mask; bit 0 all media
    Atom url;                    // held, or null
    Atom title;                  // held, or null
    ViewResource *resource;      // its kind-2 resource once requested, or null
    uint32_t rule_media;         // media the parsed rules use
};
