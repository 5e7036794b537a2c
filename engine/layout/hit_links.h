// hit_links.h: what lies under a point of a laid-out frame, and the link
// there.
//
// HitTest_Point fills a HitRecord: the kind of box painted topmost at the
// point (painting's search, reached through Layout_FocusRect), the
// element behind it, the image resource or control, the focusable item
// and, when the point lies in a link, the link's URL and text. The page
// canvas uses it for the tap-and-hold menu and the status text.
//
//   HitRecord hit;
//   HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
//   if (hit.flags & HIT_LINK) ... hit.url, hit.link_text ...
//   HitRecord_Free(&hit);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/element_geometry.h"

struct ViewResource;

// HitRecord::flags.
enum : uint32_t {
    HIT_FOCUSED = 0x1,          // the item hit is the focused item of the window's active frame
    HIT_LINK = 0x2,             // a link was found
    HIT_SERVER_MAP = 0x4,       // the URL was built from the point (server-side image map)
    HIT_OWNS_URL = 0x8,         // the record holds a reference of url (HitRecord_Free drops it)
    HIT_KIND_MASK = 0x70,       // the kind of box hit:
    HIT_KIND_TEXT = 0x10,       //   a text run
    HIT_KIND_BOX = 0x20,        //   any other box
    HIT_KIND_IMAGE = 0x30,      //   a replaced image
    HIT_KIND_PLUGIN = 0x40,     //   a plug-in object
    HIT_KIND_CONTROL = 0x50,    //   a form control
    HIT_KIND_OBJECT = 0x60,     //   an embedded object (a child frame's box)
};

// Layout settings flag bit (LayoutSettings words[LS_FLAGS]): a link's
// text takes the alternative texts of its images.
enum : uint32_t { LS_FLAG_LINK_ALT_TEXT = 0x40 };

// The answer of HitTest_Point. The caller owns the record; HitRecord_Free
// releases what it holds (the link text, and the URL when HIT_OWNS_URL).
struct HitRecord {
    uint32_t flags;             // HIT_*
    void *focus_item;           // the focusable item hit, or null
    uint32_t focus_kind;        // what focus_item is: IMAGE_LIST_FOCUS_ITEM (a FocusItem),
                                // IMAGE_LIST_USE (an ImageUse) or IMAGE_LIST_PLUGIN
    uint32_t focused;           // 1 together with HIT_FOCUSED
    Atom url;                   // the link's URL; an empty atom for a link without one; null: no link
    HandleString link_text;     // the link element's text, or 0
    uint32_t resource_type;     // the content-type id of the image below, 0 none
    ViewResource *resource;     // the image resource hit, or null
    RecordNode *element;        // the element behind the box hit (the image's, the control's), or null
    void *extra;                // the image's ImageRecord handle, or the control's widget; or null
};

// Fills *out (zeroed first) for the point (x, y), view coordinates, or
// for a focus record: target_kind IMAGE_LIST_FOCUS_ITEM with a FocusItem,
// IMAGE_LIST_USE with an ImageUse (image-list entries, element_geometry.h);
// target null: the point decides. With a target, (x, y) is relative to
// its box. Nothing found under the point: the record stays zeroed.
void HitTest_Point(LayoutView *view, uint32_t target_kind, void *target, int32_t x, int32_t y, HitRecord *out);
// Releases the link text and, with HIT_OWNS_URL, the URL; the record is zeroed.
void HitRecord_Free(HitRecord *hit);

// A new string of the link element's text: the text of every text record
// of its subtree in document order and, when the engine's layout settings
// have LS_FLAG_LINK_ALT_TEXT, the alternative text of every image in it.
// Out of memory the text ends where it is; 0 when none could be made.
HandleString Link_CollectText(LayoutView *view, RecordNode *link);
