// child_frames.h: frames and iframes of a page shown as child frames, and
// the widgets of a page view that leave the visible area.
//
// Each frame element has a FrameRecord on its page view's child-frame
// list. Setting it up makes a child DocumentFrame in a child window of the
// display (or takes a dormant one that suits it) and loads the element's
// document into it (Frame_LoadChild). The page's "load" waits until every
// child frame has loaded (PageView_ChildFramesLoaded); a child frame that
// asks for another content size may move its element's box
// (PageView_MoveTimedBox) within the directions its record allows.
//
//   FrameRecord *r = FrameRecord_New(view);      // on the child-frame list
//   r->element = element; r->url = url; ...      // atoms held by the record
//   Box_CreateForControl(layout, parent, hint, list, r, slot);
//   PageView_SetupChildFrame(view, r, &record->record.style.computed);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/core/page_view.h"

struct DocumentFrame;
struct LayoutView;
struct StylePropertyList;
struct ViewRect;

// FrameRecord flags.
enum : uint32_t {
    FRAME_RECORD_FRAMESET = 0x1,
    FRAME_RECORD_SHOWN_WIDGET = 0x2,    // shown in a child view of its own (an inline frame)
    FRAME_RECORD_CHILD_MADE = 0x4,      // the child frame was made (or taken)
    FRAME_RECORD_PAINTED = 0x8,         // painting placed and painted its view
    FRAME_RECORD_NO_RESIZE = 0x10,      // border mark: the frame may not be resized
    FRAME_RECORD_BORDER = 0x20,         // border mark: the frame has a border (its colour applies)
    FRAME_RECORD_LOADED = 0x40,         // the child frame's load has ended
    FRAME_RECORD_FRAMESET_PART = 0x80,  // part of a frameset layout
    FRAME_RECORD_SCROLLING = 0x100,
    FRAME_RECORD_IN_FRAMESET = 0x200,
    FRAME_RECORD_GROW_WIDTH = 0x400,
    FRAME_RECORD_SHRINK_WIDTH = 0x800,
    FRAME_RECORD_GROW_HEIGHT = 0x1000,
    FRAME_RECORD_SHRINK_HEIGHT = 0x2000,
    FRAME_RECORD_COMPLETE = 0x4000,     // the resource walk has left its element (cleared when prepared)
};

// The scroll modes a record asks for (the viewport's VP_SCROLL_MODE bits).
enum : uint32_t { FRAME_SCROLL_AUTO = 0, FRAME_SCROLL_ALWAYS = 2, FRAME_SCROLL_NEVER = 4 };

// "No wanted size": the record keeps its own.
enum : int32_t { FRAME_SIZE_NONE = -1 };

// One frame element's record: a node of the view's heap on its child-frame
// list, and the content of its child-frame box. Name and URL are held
// (released with the record).
struct FrameRecord {
    uint32_t flags;                 // FRAME_RECORD_*; first, as the child frame reads it
    DocumentFrame *child;           // the child frame, once made
    void *element;                  // the frame element's document node
    int32_t width, height;          // asked at creation
    Atom name;
    Atom url;
    // Kept by the frame builders: margins (-1 not given) and scroll mode.
    int32_t margin_width, margin_height;
    uint32_t scroll_mode;           // FRAME_SCROLL_*
    int32_t wanted_width, wanted_height;   // FRAME_SIZE_NONE or a content size to follow
    uint32_t border_colour;         // 0x00RRGGBB inside a frameset
};

// A cleared record appended to the view's child-frame list (wanted sizes
// and margins -1), or null when out of memory or the view has no list.
FrameRecord *FrameRecord_New(PageView *view);

// Makes the child frame for the record and loads its document: 1 (also
// when the display or the frame limit refused it: an error was posted), 0
// out of memory or when the load failed. Nothing when already made. style
// is the element's finished style; widths and heights in pixels are asked
// at creation, others (percentages, auto) as 0.
int PageView_SetupChildFrame(PageView *view, FrameRecord *record, StylePropertyList **style);
// 1 with *out the child frame, or none when refused; 0 out of memory.
int PageView_CreateChildFrame(PageView *view, FrameRecord *record, int32_t width, int32_t height,
                              DocumentFrame **out);
// Unloads and frees the record's child frame, then unlinks and frees the record.
void PageView_DetachChildFrame(PageView *view, FrameRecord *record);
// Loads the record's document into its child frame: 1, 0 failure.
int Frame_LoadChild(PageView *view, FrameRecord *record);
// The record's URL changed (a script set its element's source): the
// child frame loads it, or the empty document without one, with
// LOAD_KEEP_STOPPED, the parent's charset and the origin of the change
// (may be null). 1, 0 out of memory.
int Frame_LoadChildChanged(PageView *view, FrameRecord *record, const OriginRecord *origin);
// Sizes the view of every laid-out child frame but the window's active one
// to its item's content box (the display's resize, which lays the child's
// document out again when the size changed).
void PageView_SizeChildViews(PageView *view);

// Tells every shown child frame that left the visible area (its view is
// hidden), but the window's active frame.
void PageView_HideOffscreenFrames(PageView *view);
// Hides the widgets that left the visible area after a layout or scroll.
void PageView_ResetControls(PageView *view);
// The frame's layout service after a scroll: PageView_ResetControls.
void LayoutView_ResetControls(LayoutView *view);
// Hides a record's child view (shown in a window of its own).
void Control_NotifyWidget(PageView *view, FrameRecord *record);
// The frame's layout service for the place of a child frame's view: the
// content box of the frame element's (a document node's) child-frame item
// in document terms. 1, or 0 while the element has no placed item.
int LayoutView_FrameElementRect(LayoutView *view, void *element, ViewRect *rect);
// 1 when every child frame with an element has loaded (framesets count as
// loaded), 0 otherwise or while the frameset layout is pending.
int PageView_ChildFramesLoaded(PageView *view);
// After the view's size changed: framesets shown inside the page size their
// cells again (Frameset_ResizeCells), and frames inside them have their
// lines laid out again when sizes_changed. 1, or 0 out of memory.
int LayoutView_RecheckReplaced(LayoutView *view, int sizes_changed);
// A child frame's content size changed to width x height: the record
// follows in the directions its flags allow and its box is laid out again.
void PageView_MoveTimedBox(PageView *view, FrameRecord *record, int32_t width, int32_t height);
// The frame's layout service for a child frame's new content size: the
// element record is the child frame's (its FrameRecord), found on the
// parent's list before it is moved.
void LayoutView_MoveFrameBox(LayoutView *parent, void *element_record, int32_t width, int32_t height);

// The record at that address among the view's frame records (those of
// framesets included), or null.
FrameRecord *PageView_FindFrameRecord(PageView *view, const void *record);
// Frees every record's atoms (the view's heap goes with the nodes).
void PageView_ReleaseElementRecords(PageView *view);

// The layout view flag that holds the page's "load": a frameset layout
// has not placed its frames yet.
enum : uint32_t { LAYOUT_FRAMES_PENDING = 128 };
