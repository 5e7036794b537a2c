// image_use.h: image requests under the frame's image policy, the image
// uses of elements, backgrounds and style images, and their repaint.
//
// A page asks for an image by URL and gets an image ViewResource shared by
// every place that shows the URL (image_resource.h). Each place holds an
// ImageUse, a child node of the resource: an element image (kind 0, found
// again by its key through an index record on the view's image-use list),
// a background (kind 1) or a style image (kind 2). Requests load at once,
// are deferred until painting finds the image near the visible area
// (state 1, nothing loaded), or are refused: an image of the page's own
// URL, or one the security hook refuses (a network page naming a local
// file), is a broken, refused resource that never loads. Missing, empty
// and switched-off URLs get the view's built-in images.
//
// Binding (PageView_BindImageElement) ties an element to the use of its
// URL, marks the element's former use stale and replays the load or error
// event that happened before; PageView_PruneImageUses drops stale uses at
// the next frame step.
//
//   ViewResource *r = PageView_LoadImageUrl(view, base, src, len, 0);
//   ImageUse *u = r ? ImageUse_Get(view, r, owner, key, 0) : nullptr;
//   ...
//   PageView_BindImageElement(view, key, src, len, 0, &slot);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/text_scan.h"
#include "engine/layout/image_resource.h"

struct LayoutNode;
struct LayoutRecord;
struct RecordNode;
struct LayoutStyleServices;

// Load modes of PageView_RequestImageUrl (bits).
enum : uint32_t {
    IMAGE_LOAD_REUSE = 1,          // an existing live resource of the URL, else a new load
    IMAGE_LOAD_NEW = 2,            // a new load
    IMAGE_LOAD_EVEN_DEFERRED = 4,  // load even when loads are deferred
    IMAGE_LOAD_CHARSET_TABLE = 8,  // resolve through the frame's charset table
    IMAGE_LOAD_BACKGROUND = 16,
    IMAGE_LOAD_STYLE = 32,
};
// Page view flags of the image uses.
enum : uint32_t {
    VIEW_IMAGE_LOADS = 0x200,             // image loads pending
    VIEW_NO_NOT_SHOWN_PLACEHOLDER = 0x4000, // no placeholder for images not shown
    VIEW_PRUNE_IMAGE_USES = 0x100000,     // stale uses wait to be pruned
};
// Use flag: no scaled copy could be made (painting's).
enum : uint32_t { USE_NO_SCALED_COPY = 0x2 };
// The keyword code of "fixed" background attachment.
enum : uint32_t { BACKGROUND_FIXED = 51 };

// The replaced-content record of an image box (kind 25's content): the
// owner in its fifth word, as the box builders read it.
enum : uint32_t {
    IMAGE_BOX_FIXED_SIZE = 1,        // its size does not follow the image
    IMAGE_BOX_MIN_WIDTH = 2,         // the minimum placeholder size applies in width
    IMAGE_BOX_MIN_HEIGHT = 4,        // ... in height
    IMAGE_BOX_INTRINSIC = 8,         // the intrinsic size was used
    IMAGE_BOX_ICON = 16,             // the placeholder icon is shown (minimum size both ways)
    IMAGE_BOX_ALT_TEXT = 32,         // the alternate text is shown
};
struct ImageBoxContent {
    intptr_t flags;                  // IMAGE_BOX_*
    intptr_t width, height;          // content size, as laid out
    ImageUse *use;                   // or null
    LayoutRecord *owner;
};

// The replaced-content record of an image box (kind 25), or null; a box's
// size, an image box's from that record.
ImageBoxContent *ImageBox_Content(LayoutNode *box);
void ImageBox_Size(LayoutNode *box, int32_t *width, int32_t *height);
// Gives an image box its use: the replaced-content record's, and the
// style's image whose intrinsic size sizes the box. An image input's
// control item (kind 26) takes it as its style's image only.
void ImageBox_SetUse(LayoutNode *box, ImageUse *use);

// Placeholder settings of the engine's frames: flags (bit 0 no icon without
// alternate text, bit 1 none for an empty one, bit 2 none with text, bit 3
// no alternate text; bit 9 no placeholder without alternate text; bits 4-8
// no placeholder for a state mask), icon padding and minimum size in pixels.
struct ImagePlaceholderSettings {
    uint32_t flags;
    int32_t padding;
    int32_t minimum;
};
// Set where it is defined (image_use.cpp).
extern ImagePlaceholderSettings ImagePlaceholders;

// The frame's zoom (256 = 100 %), and a length through it: 0 stays 0,
// anything else at least 1.
int32_t Layout_FrameZoom(PageView *view);
int32_t Layout_ZoomLength(PageView *view, int32_t length);

// ---- Requests

// An image resource for url with or without a running load; flags with
// Broken make it idle in state 0. Null out of memory.
ViewResource *PageView_RequestImage(PageView *view, Atom url, LoadHandle *load, uint32_t flags);
// The image resource for url under the image policy: 0 with *out, -6 out
// of memory, -8 a request that cannot be made.
int32_t PageView_RequestImageUrl(PageView *view, Atom url, int32_t charset, uint32_t mode, ViewResource **out);
// The URL of the view's document, else that of the view's load (or null).
Atom PageView_DocumentUrl(PageView *view);
// The base URL of the document's relative URLs: the one a base element
// gave, else the document's own, else the URL of the view's load (or null).
Atom PageView_DocumentBase(PageView *view);
// Resolves text (in the document's charset) against base (length
// negative: no URL) and requests it.
ViewResource *PageView_LoadImageUrl(PageView *view, Atom base, const char *text, int32_t length, uint32_t mode);

// ---- Uses

ImageUse *ImageUse_Get(PageView *view, ViewResource *resource, void *owner, intptr_t key, int extended);
void ImageUse_Remove(PageView *view, ImageUse *use);
void ImageUse_Free(PageView *view, ImageUse *use);
// 1, or 0 out of memory (the old text kept).
int ImageUse_SetAltText(PageView *view, ImageUse *use, const char *text, int32_t length);
int32_t PageView_SetBackgroundAttachment(PageView *view, Atom url, void *owner, uint32_t attachment,
                                         ImageUse **out);
ImageUse *PageView_GetImageUseForStyle(PageView *view, Atom url);
// Moves the use (all 1: every use of the URL's deferred resources) to the
// live resource of its URL; the resource the uses now belong to, or null.
ViewResource *PageView_MoveImageUses(PageView *view, ImageUse *use, int all);
LayoutNode *ImageUse_DisplayBox(PageView *view, ImageUse *use);
// The first entry of the view's image list of the kind (0 an element's
// image use, 1 a plug-in) that refers to the record: the ImageUse for kind
// 0; null when there is none (and always for plug-ins: no plug-in
// instances are hosted, so the list holds none).
void *PageView_FindImageListEntry(PageView *view, RecordNode *record, uint32_t kind);
// The element image use after (forward) or before `from` on the view's
// image list, from null the first or the last; null at the list's end, or
// when `from` is not on the list.
ImageUse *PageView_NextImageListEntry(PageView *view, ImageUse *from, int forward);
// 1 when use is an element image use on the view's image list.
int PageView_IsImageListEntry(PageView *view, ImageUse *use);
// The parts of an image box (content rectangle box) that count changed rows
// from first of a frame frame_height high cover; scaled: the box shows the
// frame at another size (rows scaled by the box height, rounding up). 1 or
// 2 rectangles (a band that wraps past the bottom), or 0: repaint it whole.
int ImageUse_ChangedBands(const Rect *box, int32_t first, int32_t count, int32_t frame_height, int scaled,
                          Rect out[2]);
// Flags IMAGE_BOX_INTRINSIC, _ICON and _ALT_TEXT and the size (-1 unknown).
uint32_t Layout_ImagePlaceholderSize(PageView *view, ImageUse *use, ViewResource *resource, int32_t *width,
                                     int32_t *height);

// ---- Binding, pruning, readiness

// Binds the element's use (in *slot) to the resource of the URL text.
void PageView_BindImageElement(PageView *view, intptr_t key, void *owner, const char *text, int32_t length,
                               int extended, ImageUse **slot);
// Starts a deferred image's load when the frame's image options allow its kind.
void PageView_RebindImageIfAllowed(PageView *view, ImageUse *use);
void PageView_PruneImageUses(PageView *view);
void PageView_ResumeImageDecodes(PageView *view);
int Focus_IsActivatable(PageView *view, ViewResource *resource);

// The style services of images: background uses (the key is the box, its
// record the owner), style images, freeing a use and its intrinsic size.
void ImageUse_FillStyleServices(LayoutStyleServices *services);
