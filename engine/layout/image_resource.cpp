// image_resource.cpp: the image steps of a view's image resources: the
// start step (decoder row, probe, decode size), the decode step (bounded
// decoders, two frames ahead), the animation step, failure, stopping,
// the load and error events, and the release of images off screen.
#include "engine/layout/image_resource.h"

#include <cstddef>
#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/viewport.h"
#include "engine/image/image.h"
#include "engine/image/image_decoder.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/style/layout_style.h"
#include "engine/style/style_geometry.h"

namespace {

// FRAME_WAIT_MS is how far ahead the next look is set while a frame is not ready. MAX_IMAGE_SIDE
// is itself still allowed, and MIN_PROBE_BYTES applies while the load is running.
enum : int32_t { FRAME_WAIT_MS = 1000, MAX_IMAGE_SIDE = 32767, MIN_PROBE_BYTES = 32 };
enum : uint32_t { MULTIPART_CLASS = 32, WINDOW_NO_ANIMATION = 1 };
// The resource's load flags that say its load was stopped or released.
enum : uint32_t { LOAD_STOPPED_FLAGS = 0x8 | 0x10 | RES_RELEASED };

int32_t now_ms() { return (int32_t)GetTickCount(); }
// The tick count wraps, so the difference is taken unsigned and then read as signed. With now at
// 0xFFFFFFF0 and the time at 0x10 it is 32 ms ahead; a time already past comes out negative.
int32_t until(int32_t time) { return (int32_t)((uint32_t)time - (uint32_t)now_ms()); }

EngineContext *context_of(const PageView *view)
{
    const DocumentFrame *frame = view->frame;
    return frame && frame->window ? frame->window->context : nullptr;
}

PageModuleRegistry *registry_of(const PageView *view) { return view->registry; }

// The decoder's operations, or null before a row was chosen.
const ImageDecoder *decoder_of(const ViewImagePart *p) { return p->decoder ? p->decoder->decoder : nullptr; }

// Slot 0 counts running decoders of animations, slot 1 the others. AnimatedCount tells which slot
// holds this image, so while an instance runs the flag may change only together with a move
// between the slots; otherwise the later -1 hits the wrong one.
void count_decoder(PageView *view, const ViewImagePart *p, int32_t delta)
{
    PageModuleRegistry *reg = registry_of(view);
    if (reg)
        reg->decode_counters[(p->image_flags & ImageFlag::AnimatedCount) ? 0 : 1] += delta;
}

// Each created instance is counted once and uncounted here. Clearing the pointer makes a second
// call do nothing, so callers need not know whether a decoder is running.
void destroy_instance(PageView *view, ViewImagePart *p)
{
    if (!p->instance)
        return;
    const ImageDecoder *d = decoder_of(p);
    if (d && d->destroy)
        d->destroy(p->instance);
    p->instance = nullptr;
    count_decoder(view, p, -1);
}

// The decode size's byte count must fit the largest pixel block any frame may
// have (4 bytes a pixel, the widest format): a larger size is refused before
// any decoder allocates it.
bool fits_pixel_block(int32_t width, int32_t height)
{
    // The product is taken in 64 bits: 32767 by 32767 at 4 bytes is 4294705156, which would not
    // fit in 32.
    return (int64_t)width * height * 4 <= PIXEL_MAX_BLOCK_BYTES;
}

bool load_complete(const ViewResource *r) { return r->load && LoadHandle_IsComplete(r->load); }
bool load_failed(const ViewResource *r) { return r->load && r->load->job && (r->load->job->flags & JOB_FAILED); }

// Whether the frame plays no animations: its no-animation image option or
// the window's flag word bit 0.
bool animations_off(const PageView *view)
{
    const DocumentFrame *frame = view->frame;
    if (!frame)
        return false;
    if (frame->image_options & IMAGE_OPTION_NO_ANIMATION)
        return true;
    return frame->window && (frame->window->state_flags & WINDOW_NO_ANIMATION);
}

int32_t frame_count(HeapHandle image) { return image ? ((ImageRecord *)image->block)->frame_count : 0; }

// Complete frames of the image (frame flag 4).
int32_t complete_frames(HeapHandle image)
{
    int32_t n = frame_count(image), complete = 0;
    for (int32_t i = 0; i < n; i++) {
        // A frame that cannot be locked counts as not complete and must not be unlocked. The count
        // says nothing about position, as frames already discarded can leave gaps.
        ImageFrame *f = Image_LockFrame(image, i);
        if (f && (f->flags & IMAGE_FRAME_COMPLETE))
            complete++;
        if (f)
            Image_UnlockFrame(image, i);
    }
    return complete;
}

bool frame_complete(HeapHandle image, int32_t index)
{
    ImageFrame *f = Image_LockFrame(image, index);
    bool complete = f && (f->flags & IMAGE_FRAME_COMPLETE);
    if (f)
        Image_UnlockFrame(image, index);
    return complete;
}

// Empties the image record: frames discarded, the further-frames block freed.
void empty_image(HeapHandle image)
{
    if (!image)
        return;
    // The record itself stays allocated, so p->image remains valid for the next decode. Frames are
    // discarded while the block of further frames still exists; the first frame lies inside the
    // record and gives up its pixels separately.
    int32_t count = ((ImageRecord *)image->block)->frame_count;
    for (int32_t i = 0; i < count; i++)
        Image_DiscardFrame(image, i);
    ImageRecord *rec = (ImageRecord *)image->block;   // the block may have moved
    if (rec->frames)
        Heap_FreeHandleAndBlock(rec->frames);
    rec->frames = nullptr;
    ImageFrame_ReleasePixels(&rec->frame0);
    rec->frame_count = 0;
    rec->loop_count = -1;
    // -1 means that no frame has been put on display yet, which ImageResource_AnimateStep takes as
    // the start of the image.
    rec->current_frame = -1;
    rec->loops_played = 0;
}

// Marks every element use's box for relayout (the intrinsic size changed);
// the view counts the images that moved a placed box this way.
void relayout_element_uses(PageView *view, ViewResource *r)
{
    // The loop does not stop at the first marked box, since each element use has its own. The
    // view's counter still goes up by one for the image, however many boxes were marked.
    bool marked = false;
    for (ImageUse *u = ImageResource_FirstUse(view, r); u; u = ImageUse_Next(view, u))
        if (u->kind == IMAGE_USE_ELEMENT && Layout_MarkImageBoxDirty(view, u, 1))
            marked = true;
    if (marked)
        view->relayouts++;
}

// The received and expected lengths of the load, -1 for the total while it
// is not complete and no more is announced than received.
void lengths(const ViewResource *r, int32_t *received, int32_t *total)
{
    *received = LoadHandle_GetReceivedLength(r->load);
    *total = LoadHandle_GetContentLength(r->load);
}

}  // namespace

ImageBusyScope::ImageBusyScope(PageView *view) : ctx(context_of(view)), saved(0)
{
    // The old value is saved rather than assumed to be 0, so a scope inside another restores 1 and
    // leaves the flag set until the outer one ends. The destructor covers the early returns of the
    // steps.
    if (ctx) {
        saved = ctx->image_busy;
        ctx->image_busy = 1;
    }
}

ImageBusyScope::~ImageBusyScope()
{
    if (ctx)
        ctx->image_busy = saved;
}

// ---- Uses

ImageUse *ImageResource_FirstUse(PageView *view, ViewResource *resource)
{
    // Uses are child nodes of their resource in the view's heap, so the list and the way back in
    // ImageUse_Resource need no pointers in the use itself.
    return (ImageUse *)NodeHeap_Header(&view->heap, resource)->first_child;
}

ImageUse *ImageUse_Next(PageView *view, ImageUse *use) { return (ImageUse *)NodeHeap_Header(&view->heap, use)->next; }

ViewResource *ImageUse_Resource(PageView *view, ImageUse *use)
{
    return (ViewResource *)NodeHeap_Header(&view->heap, use)->parent;
}

// ---- Set-up

int ImageResource_Init(PageView *view, ViewResource *resource, uint32_t flags, int32_t state)
{
    if (!ViewResource_SetState(view, resource, nullptr, RESOURCE_IMAGE))
        return 0;
    ViewImagePart *p = ViewResource_Image(resource);
    const BrowserWindow *window = view->frame ? view->frame->window : nullptr;
    // The window's setting overrides what the caller passed for Held: 1 holds the image, 2 holds
    // it unless the view has VIEW_NO_ROOT_WIDGET, and other values, or no window, clear the flag.
    switch (window ? window->image_display : 0) {
    case 1:
        flags |= ImageFlag::Held;
        break;
    case 2:
        if (view->flags & VIEW_NO_ROOT_WIDGET)
            flags &= ~ImageFlag::Held;
        else
            flags |= ImageFlag::Held;
        break;
    default:
        flags &= ~ImageFlag::Held;
        break;
    }
    p->image_flags = flags;
    p->instance = nullptr;
    // -1 stands for a size not known yet. It also compares below a real size, so
    // ImageResource_UpdateDecodeSize treats the first measured size as growth.
    p->decode_width = p->decode_height = p->intrinsic_width = p->intrinsic_height = -1;
    p->frames_ahead = 0;
    p->frames_ahead_limit = 0;
    p->state = state;
    PageModuleRegistry *reg = registry_of(view);
    // Without a format map there is no image record, and the result is 0 although the other fields
    // are set.
    p->image = reg && reg->format_map ? Image_Create(reg->format_map) : nullptr;
    p->next_discard = -1;
    p->next_frame_time = now_ms();
    return p->image != nullptr;
}

int PageView_InitBuiltinImages(PageView *view)
{
    static const uint32_t kFlags[PAGE_VIEW_BUILTIN_IMAGES] = {
        ImageFlag::Broken | ImageFlag::Refused, ImageFlag::Broken, 0};
    // The resource's size is rounded up to a multiple of the pointer size so that the image part
    // behind it is aligned. With 8-byte pointers a 52-byte struct would take 56.
    int32_t size = (int32_t)(((sizeof(ViewResource) + sizeof(void *) - 1) & ~(sizeof(void *) - 1)) +
                             sizeof(ViewImagePart));
    for (int i = 0; i < PAGE_VIEW_BUILTIN_IMAGES; i++) {
        ViewResource *image = (ViewResource *)NodeHeap_NewNode(&view->heap, size);
        view->builtin_images[i] = image;
        if (!image)
            return 0;   // the heap goes with what was made
        std::memset(image, 0, (size_t)size);
        image->declared_kind = image->current_kind = RESOURCE_IMAGE;
        ViewImagePart *p = ViewResource_Image(image);
        p->image_flags = kFlags[i];
        // These images have no load and begin idle, so the start and decode steps return at once
        // and leave their flags as set here.
        p->state = ImgIdle;
        p->decode_width = p->decode_height = p->intrinsic_width = p->intrinsic_height = -1;
        p->next_discard = -1;
    }
    return 1;
}

// ---- Limits

void PageView_ImageLimits(PageView *view, int32_t *mw, int32_t *mh)
{
    // The page limits come in three forms: a negative value means the viewport's size, 0 means no
    // limit and is passed on as -1, and a positive value is used as it is.
    const PageModuleRegistry *reg = registry_of(view);
    DocumentFrame *frame = view->frame;
    int32_t width = reg ? reg->image_limits[2] : 0, height = reg ? reg->image_limits[3] : 0;
    if (width < 0)
        width = frame ? Viewport_GetWidth(&frame->viewport) : -1;
    else if (width == 0)
        width = -1;
    // A frame laid out for a small screen narrows decoded images to its
    // width, unless the image quality switch keeps them whole.
    bool quality = reg && reg->pixel_formats && reg->pixel_formats->quality;
    if (frame && (frame->settings[WS_OPTIONS_A] & WS_A_SMALL_SCREEN) && !quality) {
        // Only the width is narrowed. With a viewport of 320 a limit of 800, or none, becomes 320,
        // while a limit of 200 stays. A viewport without a width changes nothing.
        int32_t narrow = Viewport_GetWidth(&frame->viewport);
        if (narrow > 0 && (width == -1 || width > narrow))
            width = narrow;
    }
    if (height < 0)
        height = frame ? Viewport_GetHeight(&frame->viewport) : -1;
    else if (height == 0)
        height = -1;
    *mw = width;
    *mh = height;
}

int Layout_ZoomImageSize(PageView *view, int32_t *w, int32_t *h)
{
    DocumentFrame *frame = view->frame;
    int32_t zoom = frame ? frame->settings[WS_ZOOM] : 256;
    if (zoom != 256 && zoom > 0) {
        // The zoom is in 1/256 and the product is taken in 64 bits. At zoom 128 a width of 101
        // becomes 50; a width of 1 would become 0 and is kept at 1, so that a small image does not
        // vanish.
        int32_t zw = (int32_t)((int64_t)*w * zoom / 256), zh = (int32_t)((int64_t)*h * zoom / 256);
        *w = zw == 0 && *w != 0 ? 1 : zw;
        *h = zh == 0 && *h != 0 ? 1 : zh;
    }
    LayoutView *layout = frame ? (LayoutView *)frame->documents.layout_view : nullptr;
    LayoutTree *tree = layout && layout->tree ? Layout_Tree(layout) : nullptr;
    // Without a layout tree that has its style settings and context, the plain zoomed size is the
    // answer.
    if (!tree || !tree->style.settings || !tree->style.context)
        return 1;
    ReplacedSize size;
    std::memset(&size, 0, sizeof size);
    size.width = *w;
    size.height = *h;
    // The maximum starts at the largest int32_t, so nothing is cut unless the style functions
    // lower it. The context's own functions are used when set, with zooming before limiting.
    size.max_width = size.max_height = 0x7fffffff;
    size.intrinsic_width = size.intrinsic_height = size.containing_width = size.containing_height = -1;
    LayoutStyleContext *c = tree->style.context;
    (c->zoom_replaced ? c->zoom_replaced : Box_ZoomEdges)(&tree->style, &size);
    (c->limit_size ? c->limit_size : Box_LimitSize)(&tree->style, &size);
    *w = size.width;
    *h = size.height;
    return 1;
}

// Finds the size to decode at by giving the decoder a maximum width and height. The outputs are
// written only on PROBE_MATCH; PROBE_NO means the image cannot be used, and other answers are
// passed on for the caller to try again.
int ImageResource_ProbeSize(PageView *view, const uint8_t *data, int32_t received, int32_t total,
                            ViewResource *resource, int32_t *out_w, int32_t *out_h)
{
    ViewImagePart *p = ViewResource_Image(resource);
    const ImageDecoder *d = decoder_of(p);
    if (!d || !d->probe)
        return PROBE_NO;
    int32_t mw, mh;
    // With IntrinsicLimits the image's own size, zoomed and limited by style, takes the place of
    // the page limits. The intrinsic size must have been probed before this.
    if (p->image_flags & ImageFlag::IntrinsicLimits) {
        mw = p->intrinsic_width;
        mh = p->intrinsic_height;
        (void)Layout_ZoomImageSize(view, &mw, &mh);
    } else {
        PageView_ImageLimits(view, &mw, &mh);
    }
    const PageModuleRegistry *reg = registry_of(view);
    int32_t area_limit = reg ? reg->image_limits[5] : -1;
    int32_t w = 0, h = 0;
    int r = d->probe(data, received, total, mw, mh, &w, &h);
    // The limits are halved until the decoder's answer fits the area. With a limit of 1000000 and
    // 2000 by 1500 found without limits, the next try allows 1000 by 750, or 750000 pixels.
    // Halving reaches 0 after a bounded number of rounds, which ends the loop with PROBE_NO.
    while (r == PROBE_MATCH && area_limit >= 0 && (int64_t)w * h > area_limit) {
        mw = (mw >= 0 ? mw : w) >> 1;
        mh = (mh >= 0 ? mh : h) >> 1;
        if (mw == 0 || mh == 0) {
            r = PROBE_NO;
            break;
        }
        r = d->probe(data, received, total, mw, mh, &w, &h);
    }
    if (r != PROBE_MATCH)
        return r;
    // No decode size larger than any frame may hold: such an image fails.
    if (w <= 0 || h <= 0 || !fits_pixel_block(w, h))
        return PROBE_NO;
    *out_w = w;
    *out_h = h;
    return PROBE_MATCH;
}

// ---- Failure, stopping, events

void ImageResource_Fail(PageView *view, ViewResource *resource)
{
    ViewImagePart *p = ViewResource_Image(resource);
    // Broken is set and the state made idle before the event is posted and the uses updated, so
    // both run with the final state. A second failure posts no second event, because
    // PageEvent_PostImageLoad checks ErrorPosted.
    p->image_flags |= ImageFlag::Broken;
    // A decoder still running goes with its slot: state 0 never decodes again.
    destroy_instance(view, p);
    p->state = ImgIdle;
    if (resource->load && !LoadHandle_IsComplete(resource->load))
        LoadHandle_Stop(resource->load);
    PageEvent_PostImageLoad(view, resource, IMAGE_EVENT_ERROR);
    ImageUse_Update(view, resource, nullptr, 1);
}

int PageView_StopImageDecode(PageView *view, ViewResource *resource, int full)
{
    ViewImagePart *p = ViewResource_Image(resource);
    // Held is set even when the function then returns 0, so an image that is still waiting for its
    // type or size will not start decoding either.
    p->image_flags |= ImageFlag::Held;
    if (p->state != ImgDecoding && p->state != ImgIdle)
        return 0;
    // The size flags stay, so when the image starts again ImageResource_StartStep chooses the
    // decoder anew but skips both probes unless Resize is set.
    p->image_flags &= ~(ImageFlag::DecodeEnded | ImageFlag::AnimationEnded);
    if (full) {
        // A full stop forgets the events, so a later decode posts them again. Otherwise an event
        // already posted stays recorded and is not repeated, and one merely seen is forgotten.
        p->image_flags &= ~(ImageFlag::LoadSeen | ImageFlag::LoadPosted | ImageFlag::ErrorSeen | ImageFlag::ErrorPosted);
    } else {
        if (!(p->image_flags & ImageFlag::LoadPosted))
            p->image_flags &= ~ImageFlag::LoadSeen;
        if (!(p->image_flags & ImageFlag::ErrorPosted))
            p->image_flags &= ~ImageFlag::ErrorSeen;
    }
    p->state = ImgAwaitType;
    // This must be read before the instance is destroyed. The answer is 1 only when a decoder was
    // running, not when just finished frames were dropped.
    bool was_running = p->instance != nullptr;
    destroy_instance(view, p);
    empty_image(p->image);
    p->frames_ahead = 0;
    p->next_discard = -1;
    p->next_frame_time = now_ms();
    return was_running ? 1 : 0;
}

void PageEvent_PostImageLoad(PageView *view, ViewResource *resource, int32_t type)
{
    ViewImagePart *p = ViewResource_Image(resource);
    bool load = type == IMAGE_EVENT_LOAD;
    uint32_t posted = load ? ImageFlag::LoadPosted : ImageFlag::ErrorPosted;
    uint32_t seen = load ? ImageFlag::LoadSeen : ImageFlag::ErrorSeen;
    // Seen records that the event happened, posted that it was sent to the uses. Without
    // VIEW_IMAGE_EVENTS only seen is set, so a later call can still send it. Load and error have
    // separate flags.
    if (p->image_flags & posted)
        return;
    p->image_flags |= seen;
    if (!(view->flags & VIEW_IMAGE_EVENTS))
        return;
    p->image_flags |= posted;
    for (ImageUse *u = ImageResource_FirstUse(view, resource); u; u = ImageUse_Next(view, u))
        if (u->kind == IMAGE_USE_ELEMENT)
            ImageUse_PostEvent(view, u, type);
}

void ImageUse_PostEvent(PageView *view, ImageUse *use, int32_t type)
{
    (void)PageEvent_PostOn(view, type, Record_Node((LayoutRecord *)use->owner));
    if (LayoutStandIns.image_event)
        LayoutStandIns.image_event(view, type, use->owner);
}

// ---- The start step

int32_t ImageResource_StartStep(PageView *view, ViewResource *resource)
{
    ImageBusyScope busy(view);
    ViewImagePart *p = ViewResource_Image(resource);
    if (!resource->load)
        return PAGE_NO_DELAY;
    if (!LoadHandle_GetData(resource->load)) {
        if (load_complete(resource) && p->state != ImgIdle)
            ImageResource_Fail(view, resource);
        return PAGE_NO_DELAY;
    }
    if (p->state == ImgAwaitType) {
        LoadJob *job = resource->load->job;
        if (!job || !(job->flags & JOB_TYPE_KNOWN)) {
            if (load_complete(resource))
                ImageResource_Fail(view, resource);
            return PAGE_NO_DELAY;
        }
        int32_t type = LoadHandle_GetContentType(resource->load);
        const PageDecoderRow *row = view->registry ? ImageDecoder_Find(view->registry, type) : nullptr;
        EngineContext *ctx = context_of(view);
        // A multipart type has no decoder row of its own, so the part is opened and the row looked
        // up by the part's type. On -2 the state is unchanged and the same attempt is made next
        // time; other non-zero answers leave no row and the image fails.
        if (!row && ctx && MediaTypes_HasClass(&ctx->media_types, type, MULTIPART_CLASS)) {
            int answer = LoadHandle_OpenPart(resource->load, nullptr);
            if (answer == 0)
                row = ImageDecoder_Find(view->registry, LoadHandle_GetContentType(resource->load));
            else if (answer == -2)
                return 0;
        }
        if (!row || !row->decoder) {
            ImageResource_Fail(view, resource);
            return PAGE_NO_DELAY;
        }
        // The row must be stored before the state moves on, because probing calls through it.
        // Control then goes straight on to the probe in the same call.
        p->decoder = row;
        p->state = ImgProbing;
    }
    if (p->state == ImgProbing) {
        int32_t received, total;
        lengths(resource, &received, &total);
        // A header shorter than 32 bytes is probed only when the load is complete and no more can
        // come.
        if (received < MIN_PROBE_BYTES && !load_complete(resource))
            return PAGE_NO_DELAY;
        HeapHandle data = LoadHandle_GetData(resource->load);
        // The data stays locked through both probes. Each way out unlocks it before
        // ImageResource_Fail, which may stop the load the data came from.
        const uint8_t *bytes = (const uint8_t *)Heap_Lock(data);
        // The first probe passes -1 for both limits to learn the image's own size, which layout
        // uses. It is skipped once that size is known, unless Resize asks for a new look.
        if (!(p->image_flags & ImageFlag::SizeKnown) || (p->image_flags & ImageFlag::Resize)) {
            int32_t w = 0, h = 0;
            int r = decoder_of(p)->probe(bytes, received, total, -1, -1, &w, &h);
            if (r == PROBE_NEED_MORE) {
                Heap_Unlock(data);
                return 0;
            }
            const PageModuleRegistry *reg = registry_of(view);
            int32_t pixel_limit = reg ? reg->image_limits[4] : -1;
            // Sides from 1 to 32767 are accepted, and a pixel limit of 0 or more is inclusive: at
            // 1000000 an image of 1000 by 1000 passes and 1001 by 1000 fails. A negative limit
            // turns the test off.
            if (r != PROBE_MATCH || w < 1 || w > MAX_IMAGE_SIDE || h < 1 || h > MAX_IMAGE_SIDE ||
                (pixel_limit >= 0 && (int64_t)w * h > pixel_limit)) {
                Heap_Unlock(data);
                ImageResource_Fail(view, resource);
                return PAGE_NO_DELAY;
            }
            // Boxes are marked for relayout only when the size is new or different, so probing the
            // same image again costs no layout.
            if (!(p->image_flags & ImageFlag::SizeKnown) || w != p->intrinsic_width || h != p->intrinsic_height) {
                p->image_flags |= ImageFlag::SizeKnown;
                p->intrinsic_width = w;
                p->intrinsic_height = h;
                relayout_element_uses(view, resource);
            }
        }
        if (!(p->image_flags & ImageFlag::DecodeSizeSet) || (p->image_flags & ImageFlag::Resize)) {
            int32_t w = 0, h = 0;
            // The second probe applies the limits and gives the size to decode at. If it needs
            // more data, the size found above is kept and the state stays at probing.
            int r = ImageResource_ProbeSize(view, bytes, received, total, resource, &w, &h);
            if (r != PROBE_MATCH) {
                Heap_Unlock(data);
                if (r == PROBE_NO)
                    ImageResource_Fail(view, resource);
                return 0;
            }
            p->decode_width = w;
            p->decode_height = h;
            p->image_flags |= ImageFlag::DecodeSizeSet;
        }
        // Resize is cleared only after both probes have answered, so a run that ended early
        // repeats them.
        p->image_flags &= ~ImageFlag::Resize;
        Heap_Unlock(data);
        p->state = ImgSized;
        return 0;
    }
    if (p->state == ImgSized || p->state == ImgDecoding || p->state == ImgIdle || p->state == ImgDeferred)
        return PAGE_NO_DELAY;
    return 0;
}

// Measures again once something has cleared DecodeSizeSet. It returns 1 when decoding may go on
// and 0 when the current decode step must end, either because the image failed or because the
// probe needs more data.
int ImageResource_UpdateDecodeSize(PageView *view, ViewResource *resource)
{
    ViewImagePart *p = ViewResource_Image(resource);
    if ((p->image_flags & (ImageFlag::DecodeSizeSet | ImageFlag::DecodeFailed | ImageFlag::Refused | ImageFlag::Broken)) ||
        p->state == ImgDeferred || p->state == ImgAwaitType || p->state == ImgProbing)
        return 1;
    if (!resource->load || !p->decoder)
        return 1;
    HeapHandle data = LoadHandle_GetData(resource->load);
    if (!data)
        return 1;
    int32_t received, total, w = 0, h = 0;
    lengths(resource, &received, &total);
    const uint8_t *bytes = (const uint8_t *)Heap_Lock(data);
    int r = ImageResource_ProbeSize(view, bytes, received, total, resource, &w, &h);
    Heap_Unlock(data);
    if (r == PROBE_NO) {
        ImageResource_Fail(view, resource);
        return 0;
    }
    if (r != PROBE_MATCH)
        return 0;
    // An image decoded at 100 by 80 and now wanted at 50 by 40 keeps its frames; wanted at 200 by
    // 160 it goes on to the restart below.
    if (w <= p->decode_width && h <= p->decode_height) {
        p->image_flags |= ImageFlag::DecodeSizeSet;
        return 1;   // a decode is never restarted to shrink
    }
    // PageView_StopImageDecode sets Held, which would keep the restarted image from decoding, so
    // the earlier value is remembered and put back afterwards.
    bool was_held = p->image_flags & ImageFlag::Held;
    (void)PageView_StopImageDecode(view, resource, 0);
    EngineContext *ctx = context_of(view);
    // A decode that was dropped is back at waiting for its type, so the context is asked to run
    // again to take it through the start step. An image that was only sized just takes the new
    // size.
    if (p->state == ImgAwaitType && ctx)
        ctx->flags |= CONTEXT_RUN_AGAIN;
    p->decode_width = w;
    p->decode_height = h;
    if (!was_held)
        p->image_flags &= ~ImageFlag::Held;
    p->image_flags |= ImageFlag::DecodeSizeSet;
    return 1;
}

// ---- The decode step

namespace {

// Step 5.6: the decoder reported its end (d has bit 0).
void decoder_ended(PageView *view, ViewResource *resource, int d)
{
    ViewImagePart *p = ViewResource_Image(resource);
    p->image_flags |= ImageFlag::DecodeEnded;
    bool failed = (d & DECODE_FAILED) == DECODE_FAILED;
    if (failed) {
        p->image_flags |= ImageFlag::DecodeFailed;
        // A failed decoder may leave a frame half done, so the count is taken again from complete
        // frames. Those that were finished can still be shown, even though DecodeFailed is set.
        p->frames_ahead = complete_frames(p->image);
    }
    if (complete_frames(p->image) > 0)
        p->image_flags |= ImageFlag::FrameReady;
    destroy_instance(view, p);
    const ImageRecord *rec = (const ImageRecord *)p->image->block;
    // With a loop count of 3, the last loop is the one where 2 have been played. Counts of 0 and
    // below have no last loop.
    bool last_loop = rec->loop_count > 0 && rec->loops_played == rec->loop_count - 1;
    // No further decoding is needed after a failure, when no frame has been discarded, or in the
    // last loop, where frames already dropped will not be shown again.
    if (failed || p->frames_ahead == rec->frame_count || last_loop) {
        p->state = ImgIdle;
        if (!Image_Finish(p->image))
            p->image_flags |= ImageFlag::AnimationEnded | ImageFlag::Broken;
        else if (failed)
            ImageUse_Update(view, resource, nullptr, 1);
        return;
    }
    // Frames were discarded: the next loop decodes them again from the start.
    const ImageDecoder *dec = decoder_of(p);
    p->instance = dec->create(dec);
    if (!p->instance) {
        p->state = ImgIdle;
        p->image_flags |= ImageFlag::AnimationEnded | ImageFlag::Broken;
        return;
    }
    // The flag is set before counting, so that the new instance goes to the animated slot. The
    // state is still ImgDecoding, and the next decode step carries on with the new instance.
    p->image_flags |= ImageFlag::AnimatedCount;
    count_decoder(view, p, 1);
}

}  // namespace

// Decodes one piece of the image. It first settles the decode size, starts a decoder when the
// image is sized and allowed to, then calls it once and acts on the bits it returns. The event is
// kept until the end, after the state has changed.
int32_t ImageResource_DecodeStep(PageView *view, ViewResource *resource, int *progress)
{
    ImageBusyScope busy(view);
    ViewImagePart *p = ViewResource_Image(resource);
    int32_t event = 0, result = 0;
    if (!resource->load) {
        // A missing load is a failure only if it was not stopped or released on purpose and the
        // image still had decoding to do.
        if (!(resource->flags & LOAD_STOPPED_FLAGS) && p->state != ImgIdle && p->state != ImgDeferred)
            ImageResource_Fail(view, resource);
        return PAGE_NO_DELAY;
    }
    if (!LoadHandle_GetData(resource->load)) {
        if (load_complete(resource) && p->state != ImgIdle)
            ImageResource_Fail(view, resource);
        return PAGE_NO_DELAY;
    }
    if (!ImageResource_UpdateDecodeSize(view, resource))
        return result;
    if (p->state < ImgAwaitType)
        return PAGE_NO_DELAY;
    if (p->state == ImgAwaitType || p->state == ImgProbing)
        return PAGE_NO_DELAY;
    PageModuleRegistry *reg = registry_of(view);
    if (p->state == ImgSized) {
        const uint32_t events = ImageFlag::LoadSeen | ImageFlag::LoadPosted | ImageFlag::ErrorSeen | ImageFlag::ErrorPosted;
        // A held image never reaches a frame that would bring its load event, so the event is
        // posted when its load completes, as an error if the load failed. The check of the event
        // flags keeps it from being posted again.
        if ((p->image_flags & ImageFlag::Held) && !(view->flags & VIEW_NO_ROOT_WIDGET) && !(p->image_flags & events) &&
            load_complete(resource))
            event = load_failed(resource) ? IMAGE_EVENT_ERROR : IMAGE_EVENT_LOAD;
        if (p->image_flags & (ImageFlag::Held | ImageFlag::AwaitRequest)) {
            result = PAGE_NO_DELAY;
            goto end;
        }
        // The limit counts still images only. With images_at_once at 4 a fifth waits in ImgSized
        // until a decoder ends or is found to be an animation and moves to the other counter.
        if (reg && reg->images_at_once > 0 && reg->decode_counters[1] >= reg->images_at_once) {
            result = PAGE_NO_DELAY;
            goto end;
        }
        const ImageDecoder *dec = decoder_of(p);
        p->instance = dec ? dec->create(dec) : nullptr;
        if (!p->instance) {
            ImageResource_Fail(view, resource);
            goto end;
        }
        count_decoder(view, p, 1);
        p->state = ImgDecoding;
        p->frames_ahead_limit = 2;
        p->frames_ahead = 0;
    }
    if (p->state == ImgDecoding) {
        // Two frames ahead is the most kept. Decoding resumes when ImageResource_AnimateStep
        // discards a played frame and lowers frames_ahead, which bounds the memory a long
        // animation takes.
        if (p->frames_ahead >= p->frames_ahead_limit) {
            result = PAGE_NO_DELAY;
            goto end;
        }
        if ((view->flags & VIEW_ANIMATIONS_HELD) && frame_count(p->image) > 1) {
            p->image_flags |= ImageFlag::FrameWait;
            p->next_frame_time = now_ms() + FRAME_WAIT_MS;
            result = PAGE_NO_DELAY;
            goto end;
        }
        int32_t received, total;
        lengths(resource, &received, &total);
        // While the load is running, a total equal to the bytes received, such as 4096 of 4096,
        // does not tell the end, so the decoder is given -1 for unknown.
        if (!load_complete(resource) && total == received)
            total = -1;
        HeapHandle data = LoadHandle_GetData(resource->load);
        const uint8_t *bytes = (const uint8_t *)Heap_Lock(data);
        int d = decoder_of(p)->decode(p->instance, p->image, bytes, received, total, p->decode_width,
                                      p->decode_height);
        Heap_Unlock(data);
        int32_t frames = frame_count(p->image);
        if (animations_off(view)) {
            // With animations off, the first finished frame is treated as the end of the image, so
            // the decoder is destroyed before it reads further frames.
            if (frames == 1 && (d & DECODE_FRAME))
                d |= DECODE_DONE;
        } else if ((d & (DECODE_DONE | DECODE_FRAME)) && !(p->image_flags & ImageFlag::AnimatedCount) && frames >= 2) {
            // The second frame shows that this is an animation. Its count moves from the still
            // slot to the animated one together with the flag, which frees a place for another
            // still image.
            reg->decode_counters[1]--;
            reg->decode_counters[0]++;
            p->image_flags |= ImageFlag::AnimatedCount;
        }
        if (d & DECODE_FRAME) {
            event = IMAGE_EVENT_LOAD;
            p->image_flags |= ImageFlag::FrameReady;
            // This must come before decoder_ended, which compares frames_ahead with the frame
            // count to see whether the whole image is held in memory.
            p->frames_ahead++;
            // From the second loop on the number of frames is known. Once that many are ahead, the
            // image is all in memory and decoding can end without waiting for the decoder to say
            // so.
            if ((p->image_flags & ImageFlag::DecodeEnded) && p->frames_ahead == frames) {
                p->next_discard = 0;
                d |= DECODE_DONE;
            }
            // The animation step was waiting for a frame. Making its time due now shows the new
            // frame without sitting out the rest of the wait.
            if (p->image_flags & ImageFlag::FrameWait) {
                p->image_flags &= ~ImageFlag::FrameWait;
                p->next_frame_time = now_ms();
            }
        }
        if (d & DECODE_DONE)
            decoder_ended(view, resource, d);
        // The comparison is with the whole value, so a frame or an end keeps the delay at 0. Lack
        // of data waits for the load, and other progress is reported to the caller.
        if (d == DECODE_MORE_DATA)
            result = PAGE_NO_DELAY;
        else if (d == DECODE_PROGRESS)
            *progress = 1;
    }
end:
    if (event)
        PageEvent_PostImageLoad(view, resource, event);
    // An image that became idle or deferred has nothing left to decode, whatever result was set
    // above, including after a failure to create the decoder.
    if (p->state == ImgIdle || p->state == ImgDeferred)
        return PAGE_NO_DELAY;
    return result;
}

// ---- The animation step

int32_t ImageResource_AnimateStep(PageView *view, ViewResource *resource)
{
    ViewImagePart *p = ViewResource_Image(resource);
    bool has_url = resource->url && *Atom_Text(resource->url);
    if (!has_url || !(p->image_flags & ImageFlag::Shown) || (p->image_flags & ImageFlag::AnimationEnded) ||
        (p->state != ImgDecoding && p->state != ImgIdle) || !p->image)
        return PAGE_NO_DELAY;
    HeapHandle image = p->image;
    Heap_Lock(image);
    ImageRecord *rec = (ImageRecord *)image->block;
    const PageModuleRegistry *reg = registry_of(view);
    int32_t n = rec->frame_count, cur = rec->current_frame;
    int32_t delay = PAGE_NO_DELAY;
    bool last = rec->loop_count > 0 && rec->loops_played == rec->loop_count - 1;
    if (n > 0) {
        if (until(p->next_frame_time) <= 0) {
            bool changed = true;
            if (cur != -1) {
                if (cur == n - 1) {
                    changed = false;
                    // Going back to the first frame requires that the decoder has reached the end
                    // once and that frame 0 is complete again, since it may have been discarded.
                    // In the last loop no return is needed, so frame 0 does not matter.
                    if ((p->image_flags & ImageFlag::DecodeEnded) && (last || frame_complete(image, 0))) {
                        // With a loop count of 2, the first pass makes loops_played 1 and play
                        // returns to frame 0; the second makes it 2, and the last frame stays on
                        // display. A count of 0 holds loops_played at 1, which is never equal, so
                        // play goes on without end.
                        rec->loops_played = rec->loop_count == 0 ? 1 : rec->loops_played + 1;
                        if (rec->loops_played == rec->loop_count)
                            p->image_flags |= ImageFlag::AnimationEnded;
                        else {
                            cur = 0;
                            changed = true;
                        }
                    }
                } else if (frame_complete(image, cur + 1)) {
                    cur++;
                } else {
                    changed = false;
                }
                if (!changed && !(p->image_flags & ImageFlag::AnimationEnded)) {
                    // The next frame is not decoded yet. The step looks again after a second, or
                    // sooner when the decode step finds FrameWait set and makes the time due.
                    p->image_flags |= ImageFlag::FrameWait;
                    p->next_frame_time = now_ms() + FRAME_WAIT_MS;
                }
                rec->current_frame = cur;
            }
            if (changed && !(p->image_flags & ImageFlag::AnimationEnded)) {
                int32_t index = cur == -1 ? 0 : cur;
                ImageFrame *f = Image_LockFrame(image, index);
                int32_t frame_delay = f ? f->delay : 0;
                // The registry's limits bound the frame's own delay, each applying only when above
                // 0. With a minimum of 50 a frame asking for 10 is shown for 50; a negative delay
                // ends up as 0.
                int32_t max_delay = reg ? reg->image_limits[0] : 0, min_delay = reg ? reg->image_limits[1] : 0;
                if (max_delay > 0 && frame_delay > max_delay)
                    frame_delay = max_delay;
                else if (min_delay > 0 && frame_delay < min_delay)
                    frame_delay = min_delay;
                if (frame_delay < 0)
                    frame_delay = 0;
                // Two cases follow: a frame of a playing animation, and the first frame of an
                // image that may still be decoding and is shown as its rows arrive.
                if (cur != -1) {
                    if (f)
                        f->changed_row_count = 0;
                    p->next_frame_time = now_ms() + frame_delay;
                    if (f)
                        Image_UnlockFrame(image, index);
                    ImageUse_Update(view, resource, nullptr, cur == 0 ? 3 : 1);
                } else {
                    bool complete = f && (f->flags & IMAGE_FRAME_COMPLETE);
                    // The row count is read and reset while the frame is locked, and the uses are
                    // updated after the unlock. If no new rows have come, nothing is repainted.
                    bool rows_changed = f && f->changed_row_count > 0;
                    if (f) {
                        f->changed_row_count = rows_changed ? 0 : f->changed_row_count;
                        Image_UnlockFrame(image, index);
                    }
                    if (rows_changed)
                        ImageUse_Update(view, resource, nullptr, complete ? 3 : 0);
                    // A single complete frame with the decoder done is the whole picture, so the
                    // animation ends here and later calls return at the top.
                    if (complete && p->state == ImgIdle && n == 1) {
                        rec->current_frame = 0;
                        p->image_flags |= ImageFlag::AnimationEnded;
                    } else if (complete && n > 1) {
                        // With a second frame present the image starts to play: frame 0 becomes
                        // current, its delay begins now, and it is the first in line to be
                        // discarded.
                        p->next_frame_time = now_ms() + frame_delay;
                        p->image_flags &= ~ImageFlag::FrameWait;
                        rec->current_frame = 0;
                        p->next_discard = 0;
                    } else {
                        p->next_frame_time = now_ms() + FRAME_WAIT_MS;
                        p->image_flags |= ImageFlag::FrameWait;
                    }
                }
            }
        }
        delay = until(p->next_frame_time);
        if (delay < 0)
            delay = 0;
        // Discard the played frame when decoding waits for room or the last loop no longer needs it.
        rec = (ImageRecord *)image->block;
        cur = rec->current_frame;
        last = rec->loop_count > 0 && rec->loops_played == rec->loop_count - 1;
        // The frame on display is not discarded, and only one goes per call. Outside the last
        // loop, frames are dropped only when the decoder is blocked by its limit, so an animation
        // that fits stays in memory.
        if (n > 1 && cur != -1 && p->next_discard != cur && p->next_discard >= 0 &&
            ((p->state == ImgDecoding && p->frames_ahead >= p->frames_ahead_limit) ||
             (last && p->next_discard < cur))) {
            const ImageDecoder *d = decoder_of(p);
            // A running decoder that has its own discard is asked to do it, so that its state
            // stays in step with the frames; otherwise the image drops the frame directly.
            if (p->instance && d && d->discard_frame)
                d->discard_frame(p->instance, image, p->next_discard);
            else
                Image_DiscardFrame(image, p->next_discard);
            // The position moves on in a circle, with 2 followed by 0 for three frames. The lower
            // frames_ahead makes room for the decoder, and the delay of 0 lets it be used at once.
            p->next_discard = p->next_discard + 1 == n ? 0 : p->next_discard + 1;
            p->frames_ahead--;
            if (p->state == ImgDecoding)
                delay = 0;
        }
    }
    Heap_Unlock(image);
    if (p->image_flags & ImageFlag::AnimationEnded && p->state == ImgIdle)
        delay = PAGE_NO_DELAY;
    // While animations are held the step asks for no further run, even though the times above have
    // been updated.
    return (view->flags & VIEW_ANIMATIONS_HELD) ? PAGE_NO_DELAY : delay;
}

// ---- Release

int Image_ReleaseResource(PageView *view, ViewResource *, ViewResource *resource, int free_uses)
{
    ViewImagePart *p = ViewResource_Image(resource);
    for (ImageUse *u = ImageResource_FirstUse(view, resource); u;) {
        // The next use is read first, because this one may be freed below. When the uses are kept,
        // they lose their scaled copy and alternative text and have their paint cache reset to -1.
        ImageUse *next = ImageUse_Next(view, u);
        if (u->scaled)
            Image_Free(u->scaled);
        u->scaled = nullptr;
        if (u->alt_text)
            Heap_FreeHandleAndBlock(u->alt_text);
        u->alt_text = nullptr;
        u->paint_cache[0] = u->paint_cache[1] = -1;
        if (free_uses)
            NodeHeap_FreeSubtree(&view->heap, u);
        u = next;
    }
    if (p->image)
        Image_Free(p->image);
    p->image = nullptr;
    // The decoder is reached through the image part, so it is destroyed before the kind is set to
    // -1 and the resource stops being an image.
    destroy_instance(view, p);
    resource->current_kind = -1;
    // When the uses were freed, the answer tells whether a load is still attached: 0 with one, 1
    // without. When they were kept it is 1 either way.
    if (free_uses)
        return resource->load ? 0 : 1;
    return 1;
}

// Without a rectangle to compare, or without a rectangle of its own, a use counts as outside. The
// canvas background counts as inside whenever a rectangle is given, wherever its own box lies.
int ImageUse_IsOutside(PageView *view, ImageUse *use, const Rect *rect)
{
    if (!rect)
        return 1;
    DocumentFrame *frame = view->frame;
    if (frame && frame->viewport.canvas_background == use)
        return 0;
    Rect r;
    if (!ImageUse_GetRect(view, use, &r))
        return 1;
    return Rect_Intersect(&r, rect, nullptr) ? 0 : 1;
}

int PageView_ReleaseImages(PageView *view, ViewResource *resource, const Rect *rect)
{
    ViewImagePart *p = ViewResource_Image(resource);
    if (!p->image || (p->image_flags & (ImageFlag::Broken | ImageFlag::Refused | ImageFlag::DecodeFailed)))
        return 0;
    bool visible = false, any = false;
    for (ImageUse *u = ImageResource_FirstUse(view, resource); u; u = ImageUse_Next(view, u)) {
        any = true;
        if (ImageUse_IsOutside(view, u, rect)) {
            // Scaled copies are freed use by use, so one outside the rectangle loses its copy even
            // when another use keeps the decoded image alive.
            if (u->scaled)
                Image_Free(u->scaled);
            u->scaled = nullptr;
        } else {
            visible = true;
        }
    }
    if (visible) {
        // One visible use is enough to keep the image and let it decode again.
        p->image_flags &= ~ImageFlag::Held;
        return 0;
    }
    // An image with uses, all of them outside, remembers which events it has posted, so scrolling
    // back does not repeat them. One without uses is stopped in full.
    return PageView_StopImageDecode(view, resource, any ? 0 : 1);
}

int PageView_ReleaseOffscreenImages(PageView *view, const Rect *rect)
{
    if (!(view->flags & VIEW_ACTIVE) || !view->resources)
        return 0;
    int released = 0;
    for (void *n = PageList_First(view, view->resources); n; n = PageList_Next(view, n)) {
        ViewResource *r = (ViewResource *)n;
        // The release is called for every image, even after one has answered 1, because it also
        // clears or sets Held.
        if (r->current_kind == RESOURCE_IMAGE && PageView_ReleaseImages(view, r, rect))
            released = 1;
    }
    return released;
}

int PageView_ReleaseHeldImages(PageView *view)
{
    if (!view->resources)
        return 0;
    int released = 0;
    for (void *n = PageList_First(view, view->resources); n; n = PageList_Next(view, n)) {
        ViewResource *r = (ViewResource *)n;
        if (r->current_kind != RESOURCE_IMAGE || !(ViewResource_Image(r)->image_flags & ImageFlag::Held))
            continue;
        // Only the flag is cleared here; decoding begins when the decode step next finds the image
        // sized and not held. The answer tells the caller whether there is anything to run for.
        ViewResource_Image(r)->image_flags &= ~ImageFlag::Held;
        released = 1;
    }
    return released;
}

// ---- The image at a point

int PageView_LoadResourceAt(PageView *view, int32_t x, int32_t y)
{
    if (!(view->flags & VIEW_ACTIVE) || !view->resources)
        return 0;
    DocumentFrame *frame = view->frame;
    const LoadHandle *doc = frame ? frame->document_load : nullptr;
    Atom page = doc && doc->job ? doc->job->url : nullptr;
    ImageUse *best = nullptr, *own = nullptr;
    int64_t best_area = 0;
    for (void *n = PageList_First(view, view->resources); n; n = PageList_Next(view, n)) {
        ViewResource *r = (ViewResource *)n;
        if (r->current_kind != RESOURCE_IMAGE)
            continue;
        for (ImageUse *u = ImageResource_FirstUse(view, r); u; u = ImageUse_Next(view, u)) {
            Rect rect;
            // The first use of an image whose URL is the document's own is remembered as a
            // fallback, for a page that is itself an image. The atoms are compared by address, not
            // by text.
            if (page && r->url == page && !own)
                own = u;
            if (!ImageUse_GetRect(view, u, &rect) || !Rect_ContainsPoint(&rect, x, y))
                continue;
            // The innermost box at the point is the smallest that holds it.
            int64_t area = (int64_t)rect.width * rect.height;
            // A 20 by 20 icon of 400 pixels wins over a 300 by 200 picture of 60000 around it.
            // With equal areas the first one found is kept.
            if (!best || area < best_area) {
                best = u;
                best_area = area;
            }
        }
    }
    // The fallback applies only when no image box holds the point. With neither, the answer is 0
    // and nothing is moved.
    if (!best)
        best = own;
    return best && PageView_MoveImageUses(view, best, 1) ? 1 : 0;
}
