// pending_rp70.h: the child-frame record of a frame element, as the
// painting of embedded frames reads it, until the child-frame records of
// the page view land with their own header (they replace this one).
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"

struct DocumentFrame;

// FrameRecord flags.
enum : uint32_t {
    FRAME_RECORD_FRAMESET = 1,
    FRAME_RECORD_SHOWN_WIDGET = 2,      // has a widget; painting sets it when it places the view
    FRAME_RECORD_CHILD_MADE = 4,
    FRAME_RECORD_PAINTED = 8,           // the child view was painted (shown)
    FRAME_RECORD_LOADED = 64,
};

// One frame element's record on the page view's child-frame list; the
// content of its child-frame box (kind 9).
struct FrameRecord {
    uint32_t flags;                     // FRAME_RECORD_*
    DocumentFrame *child;               // the child frame, once made
    void *element;
    int32_t width, height;              // asked at creation
    Atom name, url;
    intptr_t frame_words[3];
    int32_t wanted_width, wanted_height;   // -1 none
};
