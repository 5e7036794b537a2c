// image_resource.h: the image part of a view resource, its image uses and
// the steps that load, probe, decode and animate it.
//
// Every image a page shows is one kind-0 ViewResource per view, shared by
// every place that shows the same URL; each place holds an ImageUse, a
// child node of the resource in the view's heap. The page view's step runs
// three steps on each image resource: the start step (content type,
// decoder row, probe, decode size) once a slice, the decode step in rounds
// while decoders progress and the budget lasts, and the animation step
// once a slice. Each answers a delay in ms (PAGE_NO_DELAY: nothing
// pending). States move 1 deferred -> 2 awaiting the type -> 3 probing ->
// 4 sized (waiting for a decoder slot) -> 5 decoding -> 0 idle; a failure
// makes the image broken in state 0 with one error event.
//
// At most the registry's images_at_once decoders run (animated ones are
// counted apart once their first frame is done); an animation keeps at
// most two undisplayed frames. The decode size is fitted to the view's
// limits and halved until its area is within the maximum decoded pixels.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/text_scan.h"
#include "engine/layout/page_view_ops.h"

struct PageDecoderRow;
struct EngineContext;
struct LayoutView;
struct ViewRect;

// Image flags (ViewImagePart::image_flags).
struct ImageFlag {
    enum : uint32_t {
        SizeKnown = 0x1,          // the intrinsic size is known
        AnimationEnded = 0x2,     // nothing more to show: a still image is shown, or the last loop ended
        Broken = 0x4,             // loading or decoding failed
        Refused = 0x8,            // never loaded (no URL, the page's own URL, refused by the loader)
        Shown = 0x10,             // an image element shows it: the animation step runs
        Held = 0x20,              // decoding held (image display off, or every use off screen)
        FrameReady = 0x40,        // at least one frame completed
        Inactive = 0x80,          // inactive for interaction (image binding's)
        DecodeFailed = 0x100,     // the decoder ended with an error
        DecodeEnded = 0x200,      // the decoder reported its end at least once
        LoadSeen = 0x400,         // the load event happened
        LoadPosted = 0x800,       // ... and was posted to the element images
        ErrorSeen = 0x1000,       // the error event happened
        ErrorPosted = 0x2000,     // ... and was posted
        FrameWait = 0x4000,       // the next frame time is a one-second wait for an incomplete frame
        DecodeSizeSet = 0x8000,   // the decode size is fitted to the current limits
        IntrinsicLimits = 0x10000,// a background: decodes at its zoomed intrinsic size
        PruneUses = 0x20000,      // its uses changed; stale uses are pruned
        AwaitRequest = 0x40000,   // waits to be requested again; no decoder starts meanwhile
        AnimatedCount = 0x80000,  // counted among the animated decoders
        Resize = 0x100000,        // probe and fit the size again at the next start step
    };
};

// Decode state (ViewImagePart::state).
enum ImageDecodeState : int32_t {
    ImgIdle = 0,        // nothing to decode: not started, finished, failed, or built in
    ImgDeferred = 1,    // registered, not loaded now; a request moves it to 2
    ImgAwaitType = 2,   // waiting for the load's content type
    ImgProbing = 3,     // decoder chosen; probing for the intrinsic size
    ImgSized = 4,       // sizes known; waiting for a decoder slot
    ImgDecoding = 5,    // a decoder instance runs
};

// The image part of a kind-0 (or kind-4) resource, after the common part.
struct ViewImagePart {
    uint32_t image_flags;            // ImageFlag
    int32_t state;                   // ImageDecodeState
    const PageDecoderRow *decoder;   // the registry row for the content type; null before
    HeapHandle instance;             // the decoder's instance; null when none runs
    int32_t decode_width;            // asked of the decoder; -1 until set
    int32_t decode_height;
    int32_t intrinsic_width;         // from the probe; -1 until known
    int32_t intrinsic_height;
    HeapHandle image;                // the ImageRecord, or null (built-in images)
    int32_t next_frame_time;         // engine time the animation step is next due
    int32_t frames_ahead;            // completed frames the animation has not discarded
    int32_t frames_ahead_limit;      // 2 while a decoder runs
    int32_t next_discard;            // oldest frame still held for the animation; -1 none
};
ViewImagePart *ViewResource_Image(ViewResource *resource);

// ---- Image uses
//
// An ImageUse is a child node of its image resource, appended at the end of
// its uses. Kinds 1 and 2 stop after the paint cache; kind 0 has the key,
// and the extended form (flag 1) the extra word as well.
enum : uint32_t { IMAGE_USE_ELEMENT = 0, IMAGE_USE_BACKGROUND = 1, IMAGE_USE_STYLE = 2 };
enum : uint32_t {
    USE_EXTENDED = 0x1,       // the extra word exists
    USE_STALE = 0x4,          // the element moved to another image
    USE_FIXED = 0x8,          // a fixed background
    USE_LAYOUT_PENDING = 0x10,// the box must be laid out before it is painted
};
struct ImageUse {
    uint32_t kind;            // IMAGE_USE_*
    uint32_t flags;           // USE_*
    HeapHandle scaled;        // the current frame at the displayed size, or null
    HandleString alt_text;    // kind 0: the element's alternate text, or null
    void *owner;              // the LayoutRecord of the showing element, or null
    intptr_t paint_cache[2];  // -1, -1 when made
    intptr_t key;             // kind 0: the key of its index record
    intptr_t extra;           // extended form only
};
// Node sizes of the two forms of kind 0 and of kinds 1 and 2.
inline int32_t ImageUse_NodeSize(uint32_t kind, int extended)
{
    if (kind != IMAGE_USE_ELEMENT)
        return (int32_t)offsetof(ImageUse, key);
    return extended ? (int32_t)sizeof(ImageUse) : (int32_t)offsetof(ImageUse, extra);
}
// The resource's first use and the use after one (null at the end).
ImageUse *ImageResource_FirstUse(PageView *view, ViewResource *resource);
ImageUse *ImageUse_Next(PageView *view, ImageUse *use);
// The resource a use belongs to.
ViewResource *ImageUse_Resource(PageView *view, ImageUse *use);

// ---- The steps (image_resource.cpp)

// Sets a created resource up as an image: current kind 0, flags adjusted by
// the window's image display policy, sizes unknown, a new ImageRecord over
// the registry's format map. 1, or 0 out of memory (the caller frees it).
[[nodiscard]] int ImageResource_Init(PageView *view, ViewResource *resource, uint32_t flags, int32_t state);
int32_t ImageResource_StartStep(PageView *view, ViewResource *resource);
// *progress becomes 1 when a decoder made progress and wants another round.
int32_t ImageResource_DecodeStep(PageView *view, ViewResource *resource, int *progress);
int32_t ImageResource_AnimateStep(PageView *view, ViewResource *resource);
// Probes against the decode limits, halving them until the area fits the
// maximum decoded pixels: 1 with the size, 0 more data, 3 failed.
int ImageResource_ProbeSize(PageView *view, const uint8_t *data, int32_t received, int32_t total,
                            ViewResource *resource, int32_t *width, int32_t *height);
// Re-fits the decode size, restarting a decode that is too small: 1 go on,
// 0 stop this step.
int ImageResource_UpdateDecodeSize(PageView *view, ViewResource *resource);
// Broken, the load stopped, the error event posted, the uses repainted.
void ImageResource_Fail(PageView *view, ViewResource *resource);
// Stops decoding and empties the image (full 1 also forgets posted
// events); 1 when a decoder was running.
int PageView_StopImageDecode(PageView *view, ViewResource *resource, int full);
// Records a load (12) or error (15) event and posts it to the element images.
enum : int32_t { IMAGE_EVENT_LOAD = 12, IMAGE_EVENT_ERROR = 15 };
void PageEvent_PostImageLoad(PageView *view, ViewResource *resource, int32_t type);
// Posts the image's "load" or "error" as a page event on the element that
// shows it (the use's owner); the stand-in record's image_event, when a
// test set it, sees it too.
struct ImageUse;
void ImageUse_PostEvent(PageView *view, ImageUse *use, int32_t type);
// The view's decode limits (-1 none).
void PageView_ImageLimits(PageView *view, int32_t *width, int32_t *height);
// A size through the frame's zoom and its zoom-edges and limit-size hooks;
// the limit hook's answer.
int Layout_ZoomImageSize(PageView *view, int32_t *width, int32_t *height);
// Releases the image and decoder of a resource (and with free_uses 1 its
// use nodes: then 1 when it has no load handle, else 0); otherwise 1.
int Image_ReleaseResource(PageView *view, ViewResource *node, ViewResource *resource, int free_uses);
// Off-screen release: the images of uses outside the rectangle (null: every
// use is outside). 1 when decoding was stopped.
int PageView_ReleaseImages(PageView *view, ViewResource *resource, const Rect *rect);
int PageView_ReleaseOffscreenImages(PageView *view, const Rect *rect);
// Clears the held mark of every image resource: 1 when any had it.
int PageView_ReleaseHeldImages(PageView *view);
// The frame's layout operation over both: the images of one resource, or
// of every one (resource null), released outside rect (null: everywhere).
void LayoutView_ReleaseImages(LayoutView *view, void *resource, const ViewRect *rect);
int ImageUse_IsOutside(PageView *view, ImageUse *use, const Rect *rect);
// The user asks for the image at a point (view coordinates): the innermost
// use whose rectangle holds the point, else the image the frame shows as
// its own document, has its uses moved to a resource that loads now. 1
// when a load was asked for.
int PageView_LoadResourceAt(PageView *view, int32_t x, int32_t y);
// The three built-in images (no URL, empty URL, images off). 1, or 0.
[[nodiscard]] int PageView_InitBuiltinImages(PageView *view);
enum { BUILTIN_IMAGE_NO_URL = 0, BUILTIN_IMAGE_EMPTY_URL = 1, BUILTIN_IMAGE_OFF = 2 };

// The image steps' busy word: set while a step runs, restored after.
struct ImageBusyScope {
    explicit ImageBusyScope(PageView *view);
    ~ImageBusyScope();
    EngineContext *ctx;
    int32_t saved;
};

// ---- What the steps call of the image uses (image_use.cpp)

// The use's rectangle in view coordinates: 1, or 0 with an empty one.
int ImageUse_GetRect(PageView *view, ImageUse *use, Rect *rect);
// Relayouts the line holding the use's box (size_changed bit 0): 1 when a box was marked.
int Layout_MarkImageBoxDirty(PageView *view, ImageUse *use, int size_changed);
// Repaints what changed of one use (or every use when null): mode bit 0 the
// whole rectangles, bit 1 the frame changed; 0 the changed rows only.
void ImageUse_Update(PageView *view, ViewResource *resource, ImageUse *use, int mode);
// Moves the use (all 1: with every use of the deferred resources of its
// URL) to a resource of the URL that loads now; that resource, or null.
ViewResource *PageView_MoveImageUses(PageView *view, ImageUse *use, int all);
