// page_stand_ins.h: the work of later layout parts that the page view's
// step calls, and the records of its lists that those parts will fill.
//
// The image steps are the image resources' own; until the parts that own
// the rest are built, the object-data load has nothing to load, no timer is ever due, and the
// page-event drain hands each event to a hook (a test sets it) or handles
// it at once. Each slot of LayoutStandIns may be replaced (tests record
// through them); the defaults are set by Layout_Install.
#pragma once

#include <cstdint>

#include "engine/layout/page_view_ops.h"

// A queued page event: a node of the view's heap under its event list.
struct PageEventRecord {
    int32_t type;
    Atom target;                 // held; released when the event is handled
    int32_t record;              // a counted HeapRecord id in the engine's tree, or 0
    int32_t words[4];
};

// A form-control group (the view's controls list holds an empty one first).
struct ControlGroupRecord {
    Atom atoms[2];               // held, or null
    HeapHandle strings[3];       // HandleStrings, or 0
};
// An image-map link record and a child-frame record: their atoms are held.
struct MapLinkRecord {
    Atom url;
};
struct ChildFrameRecord {
    Atom name;
    Atom url;
};

struct LayoutStandInsRecord {
    // The image start, decode and animation steps of a kind-0 resource
    // (ImageResource_StartStep, _DecodeStep, _AnimateStep; tests may count
    // through them): each answers a delay; the decode step sets *progress
    // to 1 when a decoder wants another round.
    int32_t (*image_start)(PageView *view, ViewResource *resource);
    int32_t (*image_decode)(PageView *view, ViewResource *resource, int *progress);
    int32_t (*image_animate)(PageView *view, ViewResource *resource);
    // Object data of a kind-1 resource: the load step (a delay) and the
    // release at unload (in mode 1 a resource without URL or with a
    // running load is kept).
    int32_t (*object_load)(PageView *view, ViewResource *resource);
    void (*object_release)(PageView *view, ViewResource *resource, int mode);
    // The drain of one page event: 1 handled (it is removed), anything
    // else leaves it first in the queue; *delay lowers the step's answer.
    int32_t (*event_drain)(PageView *view, PageEventRecord *event, int32_t *delay);
    // Due timers of the view; the delay until the next one.
    int32_t (*run_timers)(PageView *view);
    // A resource whose sub-load decision started no load: 1 accepted, 2 refused.
    void (*resource_no_load)(ViewResource *resource, int32_t code);
    // A load (12) or error (15) event of an image for the element that
    // shows it (its LayoutRecord): recorded until page events are built;
    // null drops it.
    void (*image_event)(PageView *view, int32_t type, void *owner);
};
// Filled by LayoutStandIns_SetDefaults (page_stand_ins.cpp).
extern LayoutStandInsRecord LayoutStandIns;
void LayoutStandIns_SetDefaults();

// Queues a page event at the end of the view's queue (the target atom is
// taken over). 1, or 0 out of memory (the atom is released then).
int PageView_QueueEvent(PageView *view, int32_t type, Atom target, int32_t record);
int32_t PageView_RunTimers(PageView *view);
// Disarms every timer of the view.
void PageView_ClearTimers(PageView *view);
