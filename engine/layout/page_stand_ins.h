// page_stand_ins.h: the work of later layout parts that the page view's
// step calls, and the records of its lists that those parts will fill.
//
// The image steps are the image resources' own and the timers those of
// view_timers.h; until the part that owns object data is built, its load
// has nothing to load. Each slot of LayoutStandIns may be replaced (tests
// record through them); the defaults are set by Layout_Install.
#pragma once

#include <cstdint>

#include "engine/layout/page_view_ops.h"

// A form-control group (the view's controls list holds an empty one first).
struct ControlGroupRecord {
    Atom atoms[2];               // held, or null
    HeapHandle strings[3];       // HandleStrings, or 0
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
    // Due timers of the view; the delay until the next one (ViewTimers_Run).
    int32_t (*run_timers)(PageView *view);
    // A resource whose sub-load decision started no load: 1 accepted, 2 refused.
    void (*resource_no_load)(ViewResource *resource, int32_t code);
    // Sees each load (12) or error (15) event of an image posted on the
    // element that shows it (its LayoutRecord); null by default. Tests record through it.
    void (*image_event)(PageView *view, int32_t type, void *owner);
};
// Filled by LayoutStandIns_SetDefaults (page_stand_ins.cpp).
extern LayoutStandInsRecord LayoutStandIns;
void LayoutStandIns_SetDefaults();
