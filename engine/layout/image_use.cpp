// image_use.cpp: image requests, image uses and their index, binding and
// pruning, and the repaint of what changed of an image.
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"

#include "engine/base/mul_div.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/image/image.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"
#include "engine/style/layout_style.h"

// Layout_ImagePlaceholderSize reads this on every call, so a change shows only in sizes worked out
// afterwards. Its flags take things away: bits 1, 2 and 4 drop the icon for an element with no,
// empty or non-empty alternate text, and bit 8 drops the text itself. With the flags at 0, icon
// and text both count.
ImagePlaceholderSettings ImagePlaceholders = {0, 2, 16};

namespace {

// The index record of a kind-0 use: {0, key, use}.
struct ImageIndexRecord {
    // ImageUse_Get writes 0 here, and the lookups skip a record with another value.
    intptr_t kind;
    // The key the element was bound under. Several records may carry 0, so a search by key is only
    // made for a non-zero one.
    intptr_t key;
    // Not owned. ImageUse_Get points it at a newer use of the same key, and ImageUse_Remove frees
    // the record together with the use it names.
    ImageUse *use;
};

BrowserWindow *window_of(PageView *view) { return view->frame ? view->frame->window : nullptr; }
EngineContext *context_of(PageView *view) { return window_of(view) ? window_of(view)->context : nullptr; }
LayoutView *layout_of(PageView *view) { return view->frame ? &view->frame->viewport.layout : nullptr; }
Viewport *viewport_of(PageView *view) { return view->frame ? &view->frame->viewport : nullptr; }
// -1 means that images are not held back. Any other value makes PageView_RequestImageUrl defer
// loads, and from 0 up it is also the distance used to find images near the viewport.
int32_t defer_distance(PageView *view) { return window_of(view) ? window_of(view)->image_defer_distance : -1; }
uint32_t image_options(PageView *view) { return view->frame ? view->frame->image_options : 0; }
// The frame's own document load wins over the view's, which serves a standalone view or a frame
// that has none. The result may still be null.
LoadHandle *document_load(PageView *view)
{
    return view->frame && view->frame->document_load ? view->frame->document_load : view->load;
}
Atom page_url(PageView *view)
{
    LoadHandle *h = document_load(view);
    return h && h->job ? h->job->url : nullptr;
}
// The frame's current page document, or null (a standalone view).
PageDocument *page_document(PageView *view) { return view->frame ? view->frame->documents.current : nullptr; }
// The charset of the document's text (its attribute values), UTF-8 until
// it is fixed.
CharsetId document_charset(PageView *view)
{
    PageDocument *pd = page_document(view);
    return pd && pd->tree.charset >= 0 ? pd->tree.charset : CHARSET_UTF8;
}
const SchemeRegistry *schemes_of(PageView *view) { return context_of(view) ? &context_of(view)->schemes : nullptr; }

ImageUse *first_use(PageView *view, ViewResource *r) { return ImageResource_FirstUse(view, r); }
ImageUse *next_use(PageView *view, ImageUse *u) { return ImageUse_Next(view, u); }

// A new use appended to the resource's uses; null out of memory.
ImageUse *new_use(PageView *view, ViewResource *resource, uint32_t kind, int extended)
{
    // The node's size depends on kind and on extended, so USE_EXTENDED is recorded in the flags:
    // code must test it before it touches the extra field.
    int32_t size = ImageUse_NodeSize(kind, extended);
    auto *use = (ImageUse *)NodeHeap_NewNode(&view->heap, size);
    if (!use)
        return nullptr;
    Mem_Set(use, 0, size);
    use->kind = kind;
    use->flags = extended ? (uint32_t)USE_EXTENDED : 0u;
    use->paint_cache[0] = use->paint_cache[1] = -1;
    NodeHeap_InsertBefore(&view->heap, resource, nullptr, use);
    return use;
}

// The pointer is cleared after the free, so callers may call this again for the same use, as
// happens when a use is moved and later removed.
void free_scaled(ImageUse *use)
{
    if (use->scaled) {
        Image_Free(use->scaled);
        use->scaled = nullptr;
    }
}

void free_node(PageView *view, void *node)
{
    NodeHeap_Unlink(&view->heap, node);
    NodeHeap_FreeSubtree(&view->heap, node);
}

// A use that goes stops being its frame's current image (image navigation).
void forget_focus(PageView *view, ImageUse *use)
{
    // The frame holds plain pointers to uses. Both have to be cleared before the node is freed, or
    // focus handling would follow a dead pointer.
    if (DocumentFrame *f = view->frame) {
        if (f->focus_element == use)
            f->focus_element = nullptr;
        if (f->previous_focus_element == use)
            f->previous_focus_element = nullptr;
    }
}

void count_fixed(PageView *view, int delta)
{
    // The count lives in the viewport, so a view without a frame counts nothing. Callers pair each
    // +1 with a change of USE_FIXED and each -1 with its loss, which keeps the count in step with
    // the flags.
    if (Viewport *vp = viewport_of(view)) {
        vp->fixed_backgrounds += delta;
        if (delta < 0)
            vp->flags |= VP_NO_BLIT;
    }
}

ViewResource *builtin(PageView *view, int which) { return view->builtin_images[which]; }

ViewResource *refused(PageView *view, Atom url)
{
    // Broken makes PageView_RequestImage start the resource as ImgIdle, so no load is waited for.
    // Refused is kept beside it to tell the two cases apart.
    return PageView_RequestImage(view, url, nullptr, ImageFlag::Broken | ImageFlag::Refused);
}

// With a use given, the search goes by the use and ignores key, so callers pass 0 for it; with a
// null use it goes by key. It walks the list from its start, so its cost grows with the number of
// images.
ImageIndexRecord *find_index(PageView *view, intptr_t key, ImageUse *use)
{
    if (!view->image_uses)
        return nullptr;
    for (auto *r = (ImageIndexRecord *)PageList_First(view, view->image_uses); r;
         r = (ImageIndexRecord *)PageList_Next(view, r))
        if (r->kind == 0 && (use ? r->use == use : r->key == key))
            return r;
    return nullptr;
}

LayoutNode *node_of_record(LayoutRecord *record) { return record && record->box ? Box_NodeOf(record->box) : nullptr; }

// The in-flow item of a record's inline box.
LayoutNode *inflow_item(LayoutRecord *record)
{
    LayoutNode *box = node_of_record(record);
    if (!box || Box_Kind(box) != BOX_KIND_INLINE)
        return nullptr;
    return ((LayoutInlineBox *)box)->item;
}

LayoutNode *up(LayoutView *lv, LayoutNode *node, int steps)
{
    // Running out of parents gives null, not the topmost node. Two steps from a node whose parent
    // is the root go to the root and then to null.
    for (; node && steps > 0; steps--)
        node = Box_Parent(lv, node);
    return node;
}

// Sums are made in 64 bits and pinned to the 32-bit range here, so that huge positions stick at
// the edge instead of wrapping to the other side.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// A box's rectangle (an item's margin box), relative to its parent.
Rect box_rect(LayoutNode *node)
{
    BoxRect r;
    Box_GetRect(node, &r);
    return {r.x, r.y, r.width, r.height};
}

// What an image box's image covers: its content box, whose size is its
// replaced-content record's; other boxes their whole rectangle.
Rect image_rect(LayoutNode *node)
{
    Rect out = box_rect(node);
    // ImageBox_Content answers only for a replaced box, which is also what makes the cast to
    // LayoutInlineItem valid below.
    if (const ImageBoxContent *content = ImageBox_Content(node)) {
        // The image covers the item's content box: its position plus its
        // content offsets (border and padding, margins).
        const intptr_t *edges = ((LayoutInlineItem *)node)->layout;
        // An item at x 10 with a left edge of 5 gives an image at x 15. The right and bottom edges
        // need no handling, since the size comes from the content record.
        out.x = clamp32((int64_t)out.x + edges[ITEM_LEFT_EDGE]);
        out.y = clamp32((int64_t)out.y + edges[ITEM_TOP_EDGE]);
        out.width = (int32_t)content->width;
        out.height = (int32_t)content->height;
    } else if (node && Box_Kind(node) == BOX_KIND_CONTROL) {
        // An image input's item: its content box as its line placed it.
        const intptr_t *edges = ((LayoutInlineItem *)node)->layout;
        out = {clamp32((int64_t)InlineItem_X(node) + edges[ITEM_LEFT_EDGE]),
               clamp32((int64_t)InlineItem_Y(node) + edges[ITEM_TOP_EDGE]), (int32_t)edges[ITEM_CONTENT_WIDTH],
               (int32_t)edges[ITEM_CONTENT_HEIGHT]};
    }
    return out;
}

// The offsets of the relatively positioned inline elements at and around
// an in-flow item, which move where it is painted.
void scroll_offsets(PageView *view, LayoutNode *item, int32_t *dx, int32_t *dy)
{
    const uint32_t kind = Box_Kind(item);
    // Only these kinds are laid out as a LayoutInlineItem, so the inline box is read for them
    // alone. Another kind hands on a null inline box.
    const bool atomic = kind == BOX_KIND_CHILD_FRAME || (kind >= BOX_KIND_REPLACED && kind <= BOX_KIND_PLUGIN);
    LayoutNode *inline_box = atomic ? ((LayoutInlineItem *)item)->inline_box : nullptr;
    Layout_SumScrollOffsets(layout_of(view), inline_box, dx, dy);
}

void add_scroll_offsets(PageView *view, LayoutNode *item, Rect *r)
{
    int32_t dx = 0, dy = 0;
    scroll_offsets(view, item, &dx, &dy);
    r->x = clamp32((int64_t)r->x + dx);
    r->y = clamp32((int64_t)r->y + dy);
}

// A rectangle relative to box's parent turned into view coordinates.
void to_view(PageView *view, LayoutNode *box, Rect *r)
{
    LayoutView *lv = layout_of(view);
    LayoutNode *parent = Box_Parent(lv, box);
    int32_t x = 0, y = 0;
    // A box without a parent is taken to be in document coordinates already. Otherwise the
    // parent's document position is added and the scroll position taken off: x 10 in a parent at
    // 100, scrolled by 30, gives 80.
    if (parent)
        Layout_BoxDocumentPosition(lv, parent, &x, &y);
    Viewport *vp = viewport_of(view);
    r->x += x - (vp ? vp->scroll_x : 0);
    r->y += y - (vp ? vp->scroll_y : 0);
}

// The replaced box's content rectangle in view coordinates.
int content_rect(PageView *view, LayoutNode *box, Rect *r)
{
    *r = image_rect(box);
    // image_rect answers relative to the box's parent, which is what to_view expects. The relative
    // offsets are added on top because they are no part of the laid-out position.
    add_scroll_offsets(view, box, r);
    to_view(view, box, r);
    return 1;
}

void invalidate(PageView *view, const Rect &r, bool *any)
{
    // An empty rectangle leaves any as it was, so a pass that touched nothing visible does not end
    // in a repaint flush.
    if (r.width <= 0 || r.height <= 0 || !view->frame)
        return;
    ViewRect v = {r.x, r.y, r.width, r.height};
    Viewport_InvalidateRect(view->frame, &v);
    *any = true;
}

// Rounds up for values from zero: 3 rows scaled by 50/20 are 7.5 and give 8. A denominator of zero
// or less gives 0 instead of dividing.
int32_t ceil_scale(int64_t v, int64_t num, int64_t den) { return den > 0 ? (int32_t)((v * num + den - 1) / den) : 0; }

}  // namespace

ImageBoxContent *ImageBox_Content(LayoutNode *box)
{
    if (!box || Box_Kind(box) != BOX_KIND_REPLACED)
        return nullptr;
    return (ImageBoxContent *)((LayoutInlineItem *)box)->content;
}

void ImageBox_SetUse(LayoutNode *box, ImageUse *use)
{
    // An image input's control item has no replaced-content record: only
    // its style takes the image, whose size then sizes the box.
    if (ImageBoxContent *content = ImageBox_Content(box))
        content->use = use;
    else if (!box || Box_Kind(box) != BOX_KIND_CONTROL)
        return;
    // The use is stored a second time in the inline box of the item, where style looks for it.
    // Both places must name the same use, so rebinding has to go through this method.
    LayoutNode *style = ((LayoutInlineItem *)box)->inline_box;
    if (style && Box_Kind(style) == BOX_KIND_INLINE)
        ((LayoutInlineBox *)style)->box.image = (StyleImageUse *)use;
}

void ImageBox_Size(LayoutNode *box, int32_t *width, int32_t *height)
{
    Rect r = image_rect(box);
    *width = r.width;
    *height = r.height;
}

int32_t Layout_FrameZoom(PageView *view)
{
    // Zoom counts in 256ths, so 256 is the natural size. Zero or a negative setting falls back to
    // it, and callers can rely on a positive result.
    int32_t zoom = view->frame ? view->frame->settings[WS_ZOOM] : 256;
    return zoom > 0 ? zoom : 256;
}

int32_t Layout_ZoomLength(PageView *view, int32_t length)
{
    int32_t zoom = Layout_FrameZoom(view);
    // Zero returns before the lower bound below, so a missing length stays missing and does not
    // turn into one pixel.
    if (zoom == 256 || length == 0)
        return length;
    // A small length must not vanish: 1 at a zoom of 64 scales to a quarter, rounds to 0 and is
    // raised to 1. Layout_ImagePlaceholderSize relies on this for its smallest padding.
    int32_t z = Math_MulDiv(length, zoom, 256);
    return z < 1 ? 1 : z;
}

// ---- Requests

ViewResource *PageView_RequestImage(PageView *view, Atom url, LoadHandle *load, uint32_t flags)
{
    // Set before anything can fail, so the view is marked even when no resource comes out of the
    // request.
    view->flags |= VIEW_IMAGE_LOADS;
    ViewResource *r = nullptr;
    if (PageView_CreateResource(view, RESOURCE_IMAGE, url, load, RES_LOAD_COUNTED, &r) != 0)
        return nullptr;
    // The starting state follows from what can still arrive: nothing for a broken image, data for
    // one that has a load, and a later request for one that has none.
    int32_t state = (flags & ImageFlag::Broken) ? ImgIdle : load ? ImgAwaitType : ImgDeferred;
    if (!ImageResource_Init(view, r, flags, state)) {
        r->load = nullptr;   // the caller keeps a load it gave
        PageView_FreeResource(view, r);
        return nullptr;
    }
    return r;
}

// Finds or makes the resource for a URL, trying the cheap answers first: a deferred resource, a
// built-in picture, a resource to reuse, a refusal, and only then a real request. A return of 0
// goes with the answer in out; other codes leave out null. Background and style callers pass -1 as
// charset.
int32_t PageView_RequestImageUrl(PageView *view, Atom url, int32_t charset, uint32_t mode, ViewResource **out)
{
    *out = nullptr;
    view->flags |= VIEW_IMAGE_LOADS;
    // Background is tested before style, so a mode with both bits counts as a background. A mode
    // with neither is an element's image.
    uint32_t kind_bit = (mode & IMAGE_LOAD_BACKGROUND) ? IMAGE_OPTION_NO_BACKGROUNDS
                        : (mode & IMAGE_LOAD_STYLE)    ? IMAGE_OPTION_NO_STYLE_IMAGES
                                                       : IMAGE_OPTION_NO_ELEMENT_IMAGES;
    bool deferred = defer_distance(view) != -1 || (image_options(view) & kind_bit);
    int32_t len = url ? Atom_Length(url) : -1;
    if (deferred && !(mode & IMAGE_LOAD_EVEN_DEFERRED)) {
        // While images are deferred, a null URL and an empty one get the same picture. Only the
        // undeferred path below tells them apart.
        if (len < 1) {
            *out = builtin(view, BUILTIN_IMAGE_OFF);
            return 0;
        }
        ResourceQuery q = {2, url, 0, 1};
        ViewResource *r = PageView_FindResourceByQuery(view, nullptr, &q);
        // The new resource has no load and so starts as ImgDeferred. PageView_MoveImageUses is
        // what later turns such a request into a loading one.
        if (!r)
            r = PageView_RequestImage(view, url, nullptr, 0);
        if (!r)
            return ST_NO_MEMORY;
        // PageView_PruneImageUses sets this bit on a resource that lost its last use while its
        // load went on. Clearing it marks the resource as wanted again.
        ViewResource_Image(r)->image_flags &= ~ImageFlag::AwaitRequest;
        *out = r;
        return 0;
    }
    if (len < 0) {
        *out = builtin(view, BUILTIN_IMAGE_NO_URL);
        return 0;
    }
    if (len == 0) {
        *out = builtin(view, BUILTIN_IMAGE_EMPTY_URL);
        return 0;
    }
    uint32_t flags = 0;
    if (mode & IMAGE_LOAD_REUSE) {
        ResourceQuery q = {2, url, 1, 0};
        if (ViewResource *r = PageView_FindResourceByQuery(view, nullptr, &q)) {
            ViewImagePart *part = ViewResource_Image(r);
            // A deferred resource was never asked for over the network, so returning it would
            // leave the image unloaded. It is passed over and a request is made below.
            if (part->state != ImgDeferred) {
                part->image_flags &= ~ImageFlag::AwaitRequest;
                *out = r;
                return 0;
            }
        }
        flags = 2;
    } else if (mode & IMAGE_LOAD_NEW) {
        flags = 2;
    }
    // A page cannot show itself as an image.
    Atom own = page_url(view);
    if (!(view->flags & VIEW_SELF_IMAGE_OK) && own &&
        Url_Compare(schemes_of(view), own, Atom_Text(url), Atom_Length(url), URL_CMP_ALL) == 1) {
        *out = refused(view, url);
        return *out ? 0 : ST_NO_MEMORY;
    }
    // Zeroed first because the request is released even when creating it fails, and the release
    // must find no stray pointers.
    LoadRequest request;
    Mem_Set(&request, 0, (int32_t)sizeof request);
    ResourceLoader *loader = view->frame && view->frame->frame_class ? view->frame->frame_class->loader : nullptr;
    int made = Loader_CreateRequest(&request, loader, 0x120, METHOD_GET, own, url, charset, document_load(view));
    if (made != 0) {
        Loader_ReleaseRequest(&request);
        return made == ST_NO_MEMORY ? ST_NO_MEMORY : ST_INVALID;
    }
    ViewResource *r = nullptr;
    int32_t answer = PageView_RequestResource(view, &request, RESOURCE_IMAGE, (int32_t)flags, 0, &r, (int32_t)flags);
    Loader_ReleaseRequest(&request);
    switch (answer) {
    case -2:
        // Refused before any load (by the security hook: a network page
        // naming a local file learns nothing of it): a broken image.
        *out = refused(view, url);
        return *out ? 0 : ST_NO_MEMORY;
    case -1:
        return ST_NO_MEMORY;
    case 0:
        // The loader found an image resource that already exists. It is shared as it stands;
        // initialising it again would throw away its state and its decoded image.
        if (r && r->current_kind == RESOURCE_IMAGE) {
            ViewResource_Image(r)->image_flags &= ~ImageFlag::AwaitRequest;
            *out = r;
            return 0;
        }
        if (!r)
            return ST_INVALID;
        [[fallthrough]];   // an unset resource of the URL revived by this load
    case 1:
        // When images are deferred but the caller asked for the load all the same, the state is
        // still ImgDeferred here. PageView_MoveImageUses, which makes such calls, raises it to
        // ImgAwaitType itself.
        if (!ImageResource_Init(view, r, 0, deferred ? ImgDeferred : ImgAwaitType)) {
            PageView_FreeResource(view, r);
            return ST_NO_MEMORY;
        }
        *out = r;
        return 0;
    default:
        if (r)
            PageView_FreeResource(view, r);
        return ST_INVALID;
    }
}

// The document's own URL is preferred to that of the load job. The returned atom carries no extra
// reference, so a caller that keeps it must add one.
Atom PageView_DocumentUrl(PageView *view)
{
    PageDocument *pd = page_document(view);
    return pd && pd->url ? pd->url : page_url(view);
}

// Relative image URLs are resolved against this. A document without a second URL uses its own
// address as the base.
Atom PageView_DocumentBase(PageView *view)
{
    PageDocument *pd = page_document(view);
    return pd && pd->second_url ? pd->second_url : PageView_DocumentUrl(view);
}

// Turns attribute text into a resource. A negative length means that there is no attribute and
// leaves the URL null, while text of spaces only becomes the empty URL; PageView_RequestImageUrl
// treats the two differently when images are not deferred. Null comes back for any failure.
ViewResource *PageView_LoadImageUrl(PageView *view, Atom base, const char *text, int32_t length, uint32_t mode)
{
    Atom url = nullptr;
    CharsetId document = document_charset(view);
    int32_t charset = document;
    if (length >= 0) {
        Str_SkipSpace(&text, &length);
        if (length > 0) {
            // Resolving may settle on another charset than the document's. That one goes on with
            // the request, since the URL was encoded in it.
            CharsetId got = document;
            int rc = (mode & IMAGE_LOAD_CHARSET_TABLE)
                         ? Url_ResolveInCharset(base, text, length, document, document, schemes_of(view), &url, &got)
                         : Attr_ResolveUrl(base, text, length, document, view->frame, schemes_of(view), &url, &got);
            if (rc != 0 || !url)
                return nullptr;
            charset = got;
        } else if (!(url = Atom_Intern("", 0, 0))) {
            return nullptr;
        }
    }
    ViewResource *r = nullptr;
    int32_t rc = PageView_RequestImageUrl(view, url, charset, mode, &r);
    // Drops the reference that resolving or interning gave this method.
    if (url)
        Atom_AddRef(url, -1);
    return rc == 0 ? r : nullptr;
}

// ---- Uses

ImageUse *ImageUse_Get(PageView *view, ViewResource *resource, void *owner, intptr_t key, int extended)
{
    // An element that asks for the same resource again gets its existing use back, with the owner
    // brought up to date. Clearing USE_STALE matters: a rebind may have marked the use for
    // removal, and the next pruning would delete it.
    for (ImageUse *u = first_use(view, resource); u; u = next_use(view, u))
        if (u->kind == IMAGE_USE_ELEMENT && u->key == key) {
            u->owner = owner;
            u->flags &= ~USE_STALE;
            return u;
        }
    ImageUse *use = new_use(view, resource, IMAGE_USE_ELEMENT, extended);
    if (!use)
        return nullptr;
    use->owner = owner;
    use->key = key;
    // When the element moves to another image, its index record is pointed at the new use, so it
    // keeps its place in the image list. The old use then has no record, and removing it later
    // leaves the list alone. Without a key or an owner, there is nothing to match on and a new
    // record is made.
    if (key && owner)
        if (ImageIndexRecord *index = find_index(view, key, nullptr)) {
            index->use = use;
            return use;
        }
    auto *index = view->image_uses ? (ImageIndexRecord *)NodeHeap_NewNode(&view->heap, sizeof(ImageIndexRecord))
                                   : nullptr;
    // A use without an index record would be missing from the image list, so it is taken back and
    // the call fails as a whole.
    if (!index) {
        free_node(view, use);
        return nullptr;
    }
    *index = {0, key, use};
    // Appending keeps the list in the order in which elements were first bound, which is the order
    // PageView_NextImageListEntry walks.
    NodeHeap_InsertBefore(&view->heap, view->image_uses, nullptr, index);
    return use;
}

void ImageUse_Remove(PageView *view, ImageUse *use)
{
    if (ImageIndexRecord *index = find_index(view, 0, use)) {
        // The cache points at the record itself, so it must be dropped before the record is freed;
        // element_index would otherwise read freed memory.
        if (view->image_index_cache == index)
            view->image_index_cache = nullptr;
        free_node(view, index);
    }
    free_scaled(use);
    // The text is a heap block of its own and does not go away with the use's node.
    if (use->alt_text)
        Heap_FreeHandleAndBlock(use->alt_text);
    forget_focus(view, use);
    free_node(view, use);
}

// The counterpart of ImageUse_Remove for uses that style holds. It looks for no index record and
// no alternate text, as element uses have those, but it does take a fixed background out of the
// viewport's count.
void ImageUse_Free(PageView *view, ImageUse *use)
{
    free_scaled(use);
    if (use->flags & USE_FIXED)
        count_fixed(view, -1);
    forget_focus(view, use);
    free_node(view, use);
}

// Null text removes the alternate text, while an empty string is kept as a string of length 0; the
// placeholder treats the two differently. The copy is made before the old text is freed, so a
// failed allocation returns 0 and changes nothing.
int ImageUse_SetAltText(PageView *view, ImageUse *use, const char *text, int32_t length)
{
    HandleString copy = nullptr;
    if (text && !(copy = HStr_Create(text, length < 0 ? 0 : length)))
        return 0;
    if (use->alt_text)
        Heap_FreeHandleAndBlock(use->alt_text);
    use->alt_text = copy;
    ViewResource *r = ImageUse_Resource(view, use);
    // The text only affects the box while the placeholder sets its size. Once the image's size is
    // known, no new layout is needed.
    if (!r || !(ViewResource_Image(r)->image_flags & ImageFlag::SizeKnown))
        Layout_MarkImageBoxDirty(view, use, 0);
    return 1;
}

int32_t PageView_SetBackgroundAttachment(PageView *view, Atom url, void *owner, uint32_t attachment, ImageUse **out)
{
    *out = nullptr;
    // Only this one value counts as fixed; all other attachments are handled alike.
    bool fixed = attachment == BACKGROUND_FIXED;
    // An owner's use is found again; uses without an owner are never shared.
    if (url && owner) {
        ResourceQuery q = {1, url, RESOURCE_IMAGE, 0};
        if (ViewResource *r = PageView_FindResourceByQuery(view, nullptr, &q))
            for (ImageUse *u = first_use(view, r); u; u = next_use(view, u))
                if (u->kind == IMAGE_USE_BACKGROUND && u->owner == owner) {
                    u->flags &= ~USE_STALE;
                    // The count moves only when the flag really changes, so setting the same
                    // attachment repeatedly counts the background once.
                    if (!(u->flags & USE_FIXED) && fixed) {
                        u->flags |= USE_FIXED;
                        count_fixed(view, 1);
                    } else if ((u->flags & USE_FIXED) && !fixed) {
                        u->flags &= ~USE_FIXED;
                        count_fixed(view, -1);
                    }
                    *out = u;
                    return 0;
                }
    }
    ViewResource *r = nullptr;
    int32_t rc = PageView_RequestImageUrl(view, url, -1, IMAGE_LOAD_BACKGROUND, &r);
    if (rc != 0)
        return rc;
    if (!r)
        return ST_NO_MEMORY;
    // The owner stays null here. style_set_background fills it in on return, and only then can the
    // search above find this use for the same owner.
    ImageUse *use = new_use(view, r, IMAGE_USE_BACKGROUND, 0);
    if (!use)
        return ST_NO_MEMORY;
    ViewImagePart *part = ViewResource_Image(r);
    // Done once per resource, when it gets its first background use. The mark for an already
    // chosen decode size is dropped in the same step, so the size is chosen again under the new
    // limits.
    if (!(part->image_flags & ImageFlag::IntrinsicLimits)) {
        part->image_flags |= ImageFlag::IntrinsicLimits;
        part->image_flags &= ~ImageFlag::DecodeSizeSet;
    }
    if (fixed) {
        use->flags = USE_FIXED;
        count_fixed(view, 1);
    }
    *out = use;
    return 0;
}

// Style images are shared: each resource has one ownerless style use, and asking for the same URL
// again returns it. A new use starts with a null owner, which is how the next call recognises it.
ImageUse *PageView_GetImageUseForStyle(PageView *view, Atom url)
{
    ViewResource *r = nullptr;
    if (PageView_RequestImageUrl(view, url, -1, IMAGE_LOAD_STYLE, &r) != 0 || !r)
        return nullptr;
    for (ImageUse *u = first_use(view, r); u; u = next_use(view, u))
        if (u->kind == IMAGE_USE_STYLE && !u->owner)
            return u;
    return new_use(view, r, IMAGE_USE_STYLE, 0);
}

// Moves uses from a deferred or outdated resource to one that really loads. The given use always
// goes first; with all set, the other uses of the URL's resources follow, otherwise only those
// without an owner. It returns the resource the use now belongs to, or null when the old one is no
// image, has no URL or cannot be replaced.
ViewResource *PageView_MoveImageUses(PageView *view, ImageUse *use, int all)
{
    ViewResource *old = ImageUse_Resource(view, use);
    if (!old || old->current_kind != RESOURCE_IMAGE || !old->url || Atom_Length(old->url) == 0)
        return nullptr;
    ViewImagePart *old_part = ViewResource_Image(old);
    Atom own = page_url(view);
    if (own && Url_Compare(schemes_of(view), own, Atom_Text(old->url), Atom_Length(old->url), URL_CMP_ALL) == 1) {
        // The frame shows the image itself: the resource takes the
        // document's load.
        if (!old->load && document_load(view) && (old->load = LoadHandle_Clone(document_load(view))))
            old->flags &= ~RES_RELEASED;
        old_part->image_flags |= ImageFlag::Shown;
        if (old_part->state == ImgDeferred)
            old_part->state = ImgAwaitType;
        return old;
    }
    Atom url = old->url;
    Atom_AddRef(url, 1);   // old may be freed below
    ViewResource *target = nullptr;
    PageView_RequestImageUrl(view, url, -1, IMAGE_LOAD_REUSE | IMAGE_LOAD_EVEN_DEFERRED, &target);
    // Either the request failed or the old resource was good enough. In both cases no use is
    // moved, and only the extra reference is given back.
    if (!target || target == old) {
        Atom_AddRef(url, -1);
        return target;
    }
    ViewImagePart *part = ViewResource_Image(target);
    part->image_flags |= ImageFlag::Shown;
    if (part->state == ImgDeferred)
        part->state = ImgAwaitType;
    LayoutView *lv = layout_of(view);
    ImageUse *u = use;
    while (old) {
        if (u) {
            // The use's node is relinked, not copied, so pointers to it from index records, boxes
            // and the caller's slot stay valid.
            NodeHeap_Unlink(&view->heap, u);
            NodeHeap_InsertBefore(&view->heap, target, nullptr, u);
            // USE_EXTENDED describes the size of the node itself and must outlive the move. A
            // stale mark or pending layout belonged to the old binding.
            u->flags &= USE_EXTENDED;
            free_scaled(u);
            // A box that is going to be laid out again will be painted anyway, so a direct repaint
            // is asked for only when layout could not be marked and the layout view's flag is not
            // set.
            if (!Layout_MarkImageBoxDirty(view, u, 0) && !(lv && (lv->flags & 0x100)))
                ImageUse_Update(view, target, u, 1);
        }
        // The old resource is freed once its last use has left it, before the next search, so the
        // search cannot return an empty one that was just drained.
        if (!first_use(view, old)) {
            Image_ReleaseResource(view, old, old, 0);
            PageView_FreeResource(view, old);
        }
        ResourceQuery q = {2, url, 0, 1};
        old = PageView_FindResourceByQuery(view, nullptr, &q);
        if (!old)
            break;
        u = first_use(view, old);
        // Uses with an owner stay behind in this mode and are moved by their own calls. The loop
        // ends at the first resource that has no ownerless use.
        if (!all) {
            while (u && u->owner)
                u = next_use(view, u);
            if (!u)
                break;
        }
    }
    Atom_AddRef(url, -1);
    return target;
}

void *PageView_FindImageListEntry(PageView *view, RecordNode *record, uint32_t kind)
{
    if (!view || !record || kind != IMAGE_USE_ELEMENT || !view->image_uses)
        return nullptr;
    // An entry is matched by the address of the record inside the node, because that address is
    // what the use holds as its owner. Binding with another pointer as owner would make the entry
    // impossible to find here.
    for (auto *r = (ImageIndexRecord *)PageList_First(view, view->image_uses); r;
         r = (ImageIndexRecord *)PageList_Next(view, r))
        if (r->kind == IMAGE_USE_ELEMENT && r->use && r->use->owner == &record->record)
            return r->use;
    return nullptr;
}

namespace {

// The index record of an element entry: the one looked up last when it is
// that entry (a walk over the list steps from each entry to the next in
// constant time), else found by a walk from the list's start.
ImageIndexRecord *element_index(PageView *view, ImageUse *use)
{
    // The cached record is trusted only if it still names the use asked for. ImageUse_Get may have
    // pointed it at another use since, and then the slow search runs.
    auto *cached = (ImageIndexRecord *)view->image_index_cache;
    if (cached && cached->kind == IMAGE_USE_ELEMENT && cached->use == use)
        return cached;
    ImageIndexRecord *found = find_index(view, 0, use);
    if (found)
        view->image_index_cache = found;
    return found;
}

// The record after (forward) or before r on the list; null at its end. A
// first record's previous link is the list's last record.
ImageIndexRecord *index_beside(PageView *view, ImageIndexRecord *r, int forward)
{
    if (forward)
        return (ImageIndexRecord *)PageList_Next(view, r);
    // Without this test, a backward walk would step from the first record to the last and never
    // end.
    if (r == PageList_First(view, view->image_uses))
        return nullptr;
    return (ImageIndexRecord *)NodeHeap_Header(&view->heap, r)->prev;
}

}  // namespace

// Steps through the element uses in either direction; a null from starts at the matching end. A
// from that is not on the list gives null, not a restart, so a caller whose entry has been removed
// must begin again.
ImageUse *PageView_NextImageListEntry(PageView *view, ImageUse *from, int forward)
{
    if (!view || !view->image_uses)
        return nullptr;
    ImageIndexRecord *r;
    if (from) {
        ImageIndexRecord *at = element_index(view, from);
        r = at ? index_beside(view, at, forward) : nullptr;
    } else {
        r = (ImageIndexRecord *)PageList_First(view, view->image_uses);
        if (r && !forward)
            r = (ImageIndexRecord *)NodeHeap_Header(&view->heap, r)->prev;
    }
    for (; r; r = index_beside(view, r, forward))
        if (r->kind == IMAGE_USE_ELEMENT && r->use) {
            // Remembering the record lets the next call, which passes this use as from, skip the
            // search.
            view->image_index_cache = r;
            return r->use;
        }
    return nullptr;
}

int PageView_IsImageListEntry(PageView *view, ImageUse *use)
{
    // A successful test also leaves the record in the cache, so a step from this use right
    // afterwards is quick.
    return view && use && view->image_uses && element_index(view, use) != nullptr;
}

// Finds the box that shows a use, which depends on what kind of record owns it. Null means not
// displayed: there is no frame, no owner or no box yet. Style uses shared without an owner
// therefore end here, and callers must accept null as normal.
LayoutNode *ImageUse_DisplayBox(PageView *view, ImageUse *use)
{
    auto *owner = (LayoutRecord *)use->owner;
    LayoutView *lv = layout_of(view);
    if (!owner || !lv)
        return nullptr;
    switch (use->kind) {
    case IMAGE_USE_ELEMENT:
        return inflow_item(owner);
    case IMAGE_USE_BACKGROUND: {
        int32_t code = owner->code;
        LayoutNode *box = node_of_record(owner);
        // Records with these codes belong to inline content, whose background lies behind the
        // in-flow item and not behind the inline box.
        if ((code >= 7 && code <= 10) || (code >= 21 && code <= 36))
            return inflow_item(owner);
        if (code >= 11 && code <= 14)
            return box ? Box_LastChild(lv, box) : nullptr;
        // For these codes the box that carries the background is an ancestor: two levels up here,
        // three for codes 37 to 39 below.
        if (code == 15 || code == 18)
            return up(lv, box, 2);
        if (code >= 37 && code <= 39)
            return up(lv, box, 3);
        return box;
    }
    default: {
        LayoutNode *box = node_of_record(owner);
        LayoutNode *child = box ? Box_FirstChild(lv, box) : nullptr;
        // Children of kind 30 may come before the one wanted, so they are stepped over before
        // going down a level.
        while (child && Box_Kind(child) == 30)
            child = Box_Next(lv, child);
        LayoutNode *inner = child ? Box_FirstChild(lv, child) : nullptr;
        if (inner && Box_Kind(inner) == 39)
            return *(LayoutNode **)((char *)inner + sizeof(LayoutNode));
        return inner;
    }
    }
}

// Gives the use's rectangle in view coordinates and returns 1, or returns 0 with an empty
// rectangle when it is not displayed. Element images cover only the content box; backgrounds cover
// the whole box.
int ImageUse_GetRect(PageView *view, ImageUse *use, Rect *rect)
{
    *rect = {0, 0, 0, 0};
    LayoutNode *box = ImageUse_DisplayBox(view, use);
    if (!box)
        return 0;
    if (use->kind == IMAGE_USE_BACKGROUND) {
        auto *owner = (LayoutRecord *)use->owner;
        if (owner->code == RECORD_CODE_ROOT) {
            // The canvas background covers the whole view.
            Viewport *vp = viewport_of(view);
            // Only the background the viewport actually paints on its canvas counts. Another use
            // owned by a root record has no area of its own.
            if (!vp || vp->canvas_background != use)
                return 0;
            *rect = {0, 0, Viewport_GetWidth(vp), Viewport_GetHeight(vp)};
            return 1;
        }
        *rect = box_rect(box);
        const int32_t code = owner->code;
        if (code == RECORD_CODE_REPLACED || code == RECORD_CODE_PLUGIN || code == RECORD_CODE_CONTROL ||
            code == RECORD_CODE_REPLACED_2 || code == RECORD_CODE_CHILD_FRAME)
            add_scroll_offsets(view, box, rect);   // inline replaced content
        // A relatively positioned block is painted away from where it was laid out, so its offset
        // is added. The excluded codes either cover other boxes or had their offsets added above;
        // adding them here would shift the rectangle twice.
        if (owner->code != 6 && !(owner->code >= 7 && owner->code <= 36) && Box_Kind(box) == BOX_KIND_ELEMENT) {
            auto *element = (LayoutElementBox *)box;
            if (element->flags & ELEMENT_RELATIVE) {
                const BlockGeometry *g = Box_Geometry(layout_of(view), element);
                rect->x += g->offset_x;
                rect->y += g->offset_y;
            }
        }
    } else if (use->kind == IMAGE_USE_ELEMENT) {
        return content_rect(view, box, rect);
    } else {
        *rect = box_rect(box);
    }
    to_view(view, box, rect);
    return 1;
}

// Asks for a new layout of the line that holds the image, and returns 1 only if one was marked.
// Callers take 0 to mean that the box keeps its size and a repaint is enough. Bit 1 of
// size_changed says that the image's own size is different from before.
int Layout_MarkImageBoxDirty(PageView *view, ImageUse *use, int size_changed)
{
    LayoutNode *box = ImageUse_DisplayBox(view, use);
    if (!box || use->kind == IMAGE_USE_BACKGROUND)
        return 0;
    LayoutView *lv = layout_of(view);
    if (use->kind == IMAGE_USE_ELEMENT) {
        // Cleared before the early returns, so ImageUse_Update repaints from now on even if the
        // box turns out to need no layout.
        use->flags &= ~USE_LAYOUT_PENDING;
        if (ImageBoxContent *content = ImageBox_Content(box)) {
            // Dropping the mark lets the test below pass; a box once sized by its image would
            // otherwise never follow a new size.
            if (size_changed & 1)
                content->flags &= ~IMAGE_BOX_INTRINSIC;
            if (content->flags & (IMAGE_BOX_FIXED_SIZE | IMAGE_BOX_INTRINSIC))
                return 0;
        }
    }
    LayoutNode *parent = Box_Parent(lv, box);
    if (!parent)
        return 0;
    // The box's size follows the image's: it is worked out again before
    // its line is laid out again.
    if (use->kind == IMAGE_USE_ELEMENT)
        (void)StyleCalc_ImageRelayout(&Layout_Tree(lv)->style, (LayoutRecord *)use->owner);
    // Lines are laid out again from where the box is laid out: the offsets
    // of relatively positioned elements around it only move where it is
    // painted, and a restart below its line would leave the line as it was.
    int32_t x = 0, y = 0;
    Layout_BoxDocumentPosition(lv, parent, &x, &y);
    // The line is named by its document position: a parent at 200 with the box 35 below its top
    // gives 235.
    Layout_MarkLineDirty(lv, parent, clamp32((int64_t)y + box_rect(box).y));
    return 1;
}

// Shows new image data to one use, or to all uses of the resource when only is null. Bit 1 of mode
// repaints whole areas instead of changed rows; bit 2 lays style images out again and drops scaled
// copies, for when the old pixels no longer hold.
void ImageUse_Update(PageView *view, ViewResource *resource, ImageUse *only, int mode)
{
    ViewImagePart *part = ViewResource_Image(resource);
    if (!part->image)
        return;
    // A broken or switched-off image has no rows worth tracking, so f stays null and the element's
    // whole box is repainted with its placeholder.
    const bool broken = (part->image_flags & (ImageFlag::Broken | ImageFlag::Refused | ImageFlag::DecodeFailed)) ||
                        resource == builtin(view, BUILTIN_IMAGE_OFF);
    ImageFrame *f = nullptr;
    int32_t index = 0;
    if (!broken) {
        auto *record = (ImageRecord *)Heap_Lock(part->image);
        // An animation that has not started has a negative current frame, and its first frame is
        // used. The record is read under its own short lock, and the frame is then locked
        // separately.
        index = record->current_frame < 0 ? 0 : record->current_frame;
        bool has = record->frame_count > 0;
        Heap_Unlock(part->image);
        if (has)
            f = Image_LockFrame(part->image, index);
    }
    bool any = false;
    for (ImageUse *u = only ? only : first_use(view, resource); u; u = only ? nullptr : next_use(view, u)) {
        if (u->kind != IMAGE_USE_ELEMENT) {
            if (u->kind == IMAGE_USE_BACKGROUND && (part->image_flags & ImageFlag::Broken))
                continue;
            if (u->kind == IMAGE_USE_STYLE && (mode & 2))
                Layout_MarkImageBoxDirty(view, u, 0);
            Rect r;
            // Backgrounds and style images are not drawn row by row: without bit 1 they wait for
            // the complete frame, which avoids repainting a large area for each piece of data.
            if (((mode & 1) || (f && (f->flags & IMAGE_FRAME_COMPLETE))) && ImageUse_GetRect(view, u, &r))
                invalidate(view, r, &any);
        } else {
            LayoutNode *box = ImageUse_DisplayBox(view, u);
            // The box was waiting for the image's size. Laying it out again replaces the repaint,
            // since its present rectangle is about to change.
            if (box && (u->flags & USE_LAYOUT_PENDING)) {
                Layout_MarkImageBoxDirty(view, u, 0);
            } else if (box) {
                Rect r;
                content_rect(view, box, &r);
                Rect bands[2];
                int n = 0;
                if (f && !(mode & 1))
                    n = ImageUse_ChangedBands(&r, f->first_changed_row, f->changed_row_count, f->height,
                                              !(r.width == part->decode_width && r.height == part->decode_height),
                                              bands);
                for (int i = 0; i < n; i++)
                    invalidate(view, bands[i], &any);
                // No bands means that the change could not be narrowed down, and the whole
                // rectangle is repainted. An empty band still counts as an answer, so an update
                // that changed no rows repaints nothing.
                bool done = n > 0;
                if (!done)
                    invalidate(view, r, &any);
            }
        }
        if (mode & 2)
            free_scaled(u);
    }
    // The frame stays locked through the loop because the changed rows are read from it for each
    // use.
    if (f)
        Image_UnlockFrame(part->image, index);
    // Flushed once after the loop, so many uses of one image share a single repaint.
    if (any && view->frame)
        Viewport_FlushRepaint(view->frame);
}

// Turns changed frame rows into at most two strips of the box and returns their number. 0 means
// that the caller should repaint the whole box, either because a height is not positive or because
// the change covers everything.
int ImageUse_ChangedBands(const Rect *box, int32_t first, int32_t count, int32_t frame_height, int scaled,
                          Rect out[2])
{
    const int64_t h = box->height;
    if (frame_height <= 0 || h <= 0)
        return 0;
    int64_t a = first, c = count;
    if (scaled) {
        a = ceil_scale(first, h, frame_height);
        // The end of the band is scaled, not its length, so neighbouring bands meet without a gap.
        // Rows 3 to 7 of a 20-row frame in a box 50 high give 8 to 18, and the next band, starting
        // at row 7, begins at 18.
        c = ceil_scale((int64_t)first + count, h, frame_height) - a;
    }
    if (c >= h)
        return 0;
    if (c < 0)
        c = 0;
    if (a + c <= h) {
        out[0] = {box->x, (int32_t)(box->y + a), box->width, (int32_t)c};
        return 1;
    }
    // The band wraps past the bottom (an animation's rows) to the top.
    out[0] = {box->x, (int32_t)(box->y + a), box->width, (int32_t)(h - a)};
    // In a box 100 high, a band of 30 from row 80 gives 20 rows at the bottom and then 10 at the
    // top.
    out[1] = {box->x, box->y, box->width, (int32_t)(a + c - h)};
    return 2;
}

// Works out the size a box should have now: the zoomed image size if it is known, else that of the
// icon and alternate text. A width and height of -1 mean that there is nothing to go by, as for a
// background whose size is unknown. The returned flags say which parts were counted.
uint32_t Layout_ImagePlaceholderSize(PageView *view, ImageUse *use, ViewResource *resource, int32_t *width,
                                     int32_t *height)
{
    if (!resource)
        resource = ImageUse_Resource(view, use);
    uint32_t flags = 0;
    int32_t w = -1, h = -1;
    if (use->kind == IMAGE_USE_ELEMENT) {
        // One zoomed unit, never less than 1, serves as the smallest padding and as the margin
        // when no icon is shown.
        int32_t unit = Layout_ZoomLength(view, 1);
        int32_t icon_w = 0, icon_h = 0, padding = unit;
        PageModuleRegistry *registry = view->registry;
        if (registry && registry->icons[0]) {
            auto *icon = (ImageRecord *)Heap_Lock((HeapHandle)registry->icons[0]);
            icon_w = Layout_ZoomLength(view, icon->width);
            icon_h = Layout_ZoomLength(view, icon->height);
            Heap_Unlock((HeapHandle)registry->icons[0]);
            padding = Layout_ZoomLength(view, ImagePlaceholders.padding);
            if (padding < unit)
                padding = unit;
        }
        int32_t line = 0;
        const FontRecord *font = view->default_font;
        if (font)
            line = font->metrics[FONT_ASCENT] + font->metrics[FONT_DESCENT];
        // Three cases are kept apart by this number: -1 for no alternate text, 0 for empty text,
        // and above 0 for text to show. Without a font, text cannot be measured and counts as
        // empty.
        int32_t text_width = -1;   // -1: no text
        if (use->alt_text) {
            int32_t length = HStr_Length(use->alt_text);
            MeasureState state;
            MeasureState_Init(&state, CHARSET_UTF8);
            const char *text = (const char *)Heap_Lock(use->alt_text);
            text_width = length > 0 && font ? PageView_MeasureText(view, font, text, length, CHARSET_UTF8, &state)
                                            : 0;
            Heap_Unlock(use->alt_text);
        }
        // Each of the three text cases has its own bit for hiding the icon. Only real text can be
        // shown, so text stays false in the other two.
        uint32_t p = ImagePlaceholders.flags;
        bool icon, text = false;
        if (text_width > 0) {
            icon = !(p & 4);
            text = !(p & 8);
        } else if (text_width == 0) {
            icon = !(p & 2);
        } else {
            icon = !(p & 1);
        }
        if (icon) {
            flags |= IMAGE_BOX_ICON;
            // With an icon of 16, padding of 2 and text 40 wide, the width is 20 for the icon and
            // 62 with the text. The height is 20, or that of the line if it is taller.
            w = icon_w + 2 * padding;
            h = icon_h + 2 * padding;
            if (text) {
                w += text_width + padding;
                if (line > h)
                    h = line;
            }
        } else {
            w = 2 * unit + (text ? text_width : 0);
            h = line + 2 * unit;
        }
        if (text)
            flags |= IMAGE_BOX_ALT_TEXT;
    }
    // A known size replaces the placeholder's, but the icon and text flags worked out above stay
    // set beside IMAGE_BOX_INTRINSIC.
    if (resource && (ViewResource_Image(resource)->image_flags & ImageFlag::SizeKnown)) {
        ViewImagePart *part = ViewResource_Image(resource);
        w = Layout_ZoomLength(view, part->intrinsic_width);
        h = Layout_ZoomLength(view, part->intrinsic_height);
        flags |= IMAGE_BOX_INTRINSIC;
    }
    *width = w;
    *height = h;
    return flags;
}

// ---- Binding, pruning, readiness

void PageView_RebindImageIfAllowed(PageView *view, ImageUse *use)
{
    if (!use)
        return;
    view->flags |= VIEW_IMAGE_LOADS;
    if (defer_distance(view) < 0)
        return;
    uint32_t off = use->kind == IMAGE_USE_BACKGROUND ? IMAGE_OPTION_NO_BACKGROUNDS
                   : use->kind == IMAGE_USE_STYLE    ? IMAGE_OPTION_NO_STYLE_IMAGES
                                                     : IMAGE_OPTION_NO_ELEMENT_IMAGES;
    if (!(image_options(view) & off))
        PageView_MoveImageUses(view, use, 0);
}

// Ties an element to the image its text names and stores the use in slot. The new use is bound
// first, then the old one is marked for PageView_PruneImageUses, so a resource both share is never
// dropped in between. If no resource or use can be had, the slot keeps what it held.
void PageView_BindImageElement(PageView *view, intptr_t key, void *owner, const char *text, int32_t length,
                               int extended, ImageUse **slot)
{
    ViewResource *r = PageView_LoadImageUrl(view, PageView_DocumentBase(view), text, length, 0);
    ImageUse *u = r ? ImageUse_Get(view, r, owner, key, extended) : nullptr;
    // Binding the use the element already has changes nothing and posts
    // no event again.
    if (!u || *slot == u)
        return;
    {
        ImageUse *old = *slot;
        *slot = u;
        ViewRect target;
        int32_t distance = defer_distance(view);
        // In deferred mode only images near the viewport load at once. Others keep their deferred
        // resource.
        if (distance >= 0 && view->frame && Viewport_GetScrollTargetRect(&view->frame->viewport, distance, &target)) {
            Rect t = {target.x, target.y, target.width, target.height};
            if (!ImageUse_IsOutside(view, u, &t)) {
                PageView_RebindImageIfAllowed(view, u);
                r = ImageUse_Resource(view, u);
            }
        }
        ViewImagePart *part = ViewResource_Image(r);
        // Whether the box can be painted now, because the image is complete, broken or not going
        // to load by itself.
        int ready;
        if ((part->image_flags & (ImageFlag::Broken | ImageFlag::Refused | ImageFlag::DecodeFailed)) ||
            r == builtin(view, BUILTIN_IMAGE_OFF)) {
            ready = 1;
        } else {
            part->image_flags |= ImageFlag::Shown;
            ready = part->state == ImgIdle || part->state == ImgDeferred;
            if (part->image) {
                auto *record = (ImageRecord *)Heap_Lock(part->image);
                int32_t index = record->current_frame < 0 ? 0 : record->current_frame;
                bool frames = record->frame_count > 0;
                Heap_Unlock(part->image);
                if (frames) {
                    ImageFrame *f = Image_LockFrame(part->image, index);
                    ready |= (f->flags & IMAGE_FRAME_COMPLETE) != 0;
                    Image_UnlockFrame(part->image, index);
                }
            }
        }
        int32_t old_w = -1, old_h = -1;
        // Pruning needs all three marks set here: on the view, on the resource and on the use.
        // With one of them missing, the old use would stay.
        if (old) {
            if (ViewResource *o = ImageUse_Resource(view, old))
                ViewResource_Image(o)->image_flags |= ImageFlag::PruneUses;
            // Measured before the alternate text is handed over, since the comparison below needs
            // the size the box had until now.
            Layout_ImagePlaceholderSize(view, old, nullptr, &old_w, &old_h);
            if (old->alt_text && !u->alt_text) {
                // The text changes owner instead of being copied. Clearing the old pointer keeps
                // ImageUse_Remove from freeing it under the new use.
                u->alt_text = old->alt_text;
                old->alt_text = nullptr;
            }
            if (extended && (old->flags & USE_EXTENDED) && (u->flags & USE_EXTENDED))
                u->extra = old->extra;
            view->flags |= VIEW_PRUNE_IMAGE_USES;
            old->flags |= USE_STALE;
        }
        LayoutNode *box = ImageUse_DisplayBox(view, u);
        ImageBoxContent *content = ImageBox_Content(box);
        if (content) {
            int32_t w, h;
            uint32_t placeholder = Layout_ImagePlaceholderSize(view, u, r, &w, &h);
            // These bits describe the old image. IMAGE_BOX_INTRINSIC has to go before
            // Layout_MarkImageBoxDirty is called, which would otherwise take the box as settled
            // and return 0. The new bits are set only after that call, for the same reason.
            content->flags &= ~(intptr_t)(IMAGE_BOX_INTRINSIC | IMAGE_BOX_ICON | IMAGE_BOX_ALT_TEXT);
            ImageBox_SetUse(box, u);
            if (!(content->flags & IMAGE_BOX_FIXED_SIZE)) {
                if (ready || (part->image_flags & ImageFlag::SizeKnown)) {
                    // If the size stays the same, as when two images of equal size are swapped,
                    // layout is skipped and a repaint does. When layout is marked, ready is
                    // cleared because the box will be painted afterwards in any case.
                    if ((!old || w != old_w || h != old_h) && Layout_MarkImageBoxDirty(view, u, 0))
                        ready = 0;
                } else {
                    // The size is still to come, so layout is put off until ImageUse_Update sees
                    // this flag. Laying out now would size the box for a placeholder only to do it
                    // again soon.
                    u->flags |= USE_LAYOUT_PENDING;
                }
            }
            content->flags |= placeholder;
            if (ready)
                ImageUse_Update(view, r, u, 1);
        }
    }
    // A newly bound element learns of the load or error that came before.
    ViewImagePart *part = ViewResource_Image(r);
    if (u->kind == IMAGE_USE_ELEMENT) {
        if (part->image_flags & ImageFlag::LoadPosted)
            ImageUse_PostEvent(view, u, IMAGE_EVENT_LOAD);
        if (part->image_flags & ImageFlag::ErrorPosted)
            ImageUse_PostEvent(view, u, IMAGE_EVENT_ERROR);
    }
}

// Removes the uses that rebinding left behind, and with them resources nobody uses any more. Doing
// it apart from the binding gives an element the chance to return to its earlier image, in which
// case ImageUse_Get has cleared the stale mark.
void PageView_PruneImageUses(PageView *view)
{
    if (!(view->flags & VIEW_PRUNE_IMAGE_USES) || !view->resources)
        return;
    // Cleared before the walk, so marks set while it runs call for another pass.
    view->flags &= ~VIEW_PRUNE_IMAGE_USES;
    auto *r = (ViewResource *)PageList_First(view, view->resources);
    while (r) {
        // Read ahead because r may be freed in this round; the loop over the uses does the same
        // with n.
        auto *next = (ViewResource *)PageList_Next(view, r);
        ViewImagePart *part = r->current_kind == RESOURCE_IMAGE ? ViewResource_Image(r) : nullptr;
        if (part && (part->image_flags & ImageFlag::PruneUses)) {
            part->image_flags &= ~ImageFlag::PruneUses;
            bool had = false, kept = false;
            for (ImageUse *u = first_use(view, r), *n; u; u = n) {
                n = next_use(view, u);
                had = true;
                if (u->flags & USE_STALE)
                    ImageUse_Remove(view, u);
                else
                    kept = true;
            }
            // A resource that had no uses to begin with is left alone. Only one that lost its last
            // use here is let go.
            if (had && !kept) {
                // Without a load the resource can go at once, provided that its image could be
                // released.
                if (!r->load) {
                    if (Image_ReleaseResource(view, r, r, 1))
                        PageView_FreeResource(view, r);
                } else {
                    if (part->image)
                        PageView_StopImageDecode(view, r, 1);
                    // A load in progress is not thrown away. The resource goes back to waiting for
                    // its type with decoding stopped, and a later request for the URL takes it up
                    // again by clearing this bit.
                    part->image_flags |= ImageFlag::AwaitRequest;
                    part->image_flags &= ~ImageFlag::Held;
                    part->state = ImgAwaitType;
                }
            }
        }
        r = next;
    }
}

void PageView_ResumeImageDecodes(PageView *view)
{
    // From here on the view takes image events. Loads and errors seen earlier but not yet posted
    // are made up for below, each guarded by its posted bit so that none is sent twice.
    view->flags |= VIEW_IMAGE_EVENTS;
    if (!view->resources)
        return;
    for (auto *r = (ViewResource *)PageList_First(view, view->resources); r;
         r = (ViewResource *)PageList_Next(view, r)) {
        if (r->current_kind != RESOURCE_IMAGE)
            continue;
        uint32_t f = ViewResource_Image(r)->image_flags;
        if ((f & ImageFlag::ErrorSeen) && !(f & ImageFlag::ErrorPosted))
            PageEvent_PostImageLoad(view, r, IMAGE_EVENT_ERROR);
        if ((f & ImageFlag::LoadSeen) && !(f & ImageFlag::LoadPosted))
            PageEvent_PostImageLoad(view, r, IMAGE_EVENT_LOAD);
    }
}

// Tells whether a resource is far enough along to be acted on. An installed host hook decides in
// place of the rules here, except for a missing or inactive image, which is refused first. Without
// a hook, an image needs a load that has a frame ready or has ended unbroken.
int Focus_IsActivatable(PageView *view, ViewResource *resource)
{
    if (!resource)
        return 0;
    PageModuleRegistry *registry = view->registry;
    if (resource->current_kind == RESOURCE_IMAGE) {
        uint32_t f = ViewResource_Image(resource)->image_flags;
        if (f & ImageFlag::Inactive)
            return 0;
        typedef int (*ImageReadyHook)(ViewResource *, ViewResource *, uint32_t);
        if (registry && registry->host_hooks[0])
            return ((ImageReadyHook)registry->host_hooks[0])(resource, resource, f);
        if (!resource->load)
            return 0;
        if (f & ImageFlag::FrameReady)
            return 1;
        // A load that has ended without breaking the image.
        return LoadHandle_IsComplete(resource->load) && !(f & ImageFlag::Broken);
    }
    if (resource->current_kind == RESOURCE_OBJECT) {
        typedef int (*ObjectReadyHook)(ViewResource *, ViewResource *);
        // Objects have no rule of their own: without a hook, the answer is no.
        return registry && registry->host_hooks[1] ? ((ObjectReadyHook)registry->host_hooks[1])(resource, resource)
                                                   : 0;
    }
    return 0;
}

// ---- What style asks of the image uses

namespace {

PageView *style_page_view(LayoutStyleView *style)
{
    // Only a set-up view holds resources: elsewhere style gets no images.
    auto *lv = (LayoutView *)style->services_context;
    PageView *view = lv ? lv->page_view : nullptr;
    return view && (view->flags & VIEW_ACTIVE) && view->resources ? view : nullptr;
}

int style_set_background(LayoutStyleView *style, const StyleEntry *url, void *key, uint32_t attachment,
                         StyleImageUse **out)
{
    *out = nullptr;
    PageView *view = style_page_view(style);
    if (!view || !url->text)
        return 0;
    // The owner is the box's layout record, the same pointer ImageUse_DisplayBox later starts
    // from. Without a key the use has no owner and is never found again or shared.
    void *owner = key ? ((LayoutBox *)key)->record : nullptr;
    ImageUse *use = nullptr;
    int32_t rc = PageView_SetBackgroundAttachment(view, url->text, owner, attachment, &use);
    // Style expects -6 for a lack of memory, so only that code is translated; others pass through.
    if (rc != 0)
        return rc == ST_NO_MEMORY ? -6 : rc;
    use->owner = owner;
    *out = (StyleImageUse *)use;
    return 0;
}

int style_image(LayoutStyleView *style, const StyleEntry *url, StyleImageUse **out)
{
    // A failure is told by the null image alone, as the return value is 0 in every case.
    PageView *view = style_page_view(style);
    *out = view && url->text ? (StyleImageUse *)PageView_GetImageUseForStyle(view, url->text) : nullptr;
    return 0;
}

void style_free_image(LayoutStyleView *style, StyleImageUse *use)
{
    // Once the view is no longer active or its resources are gone, nothing is freed here.
    if (PageView *view = style_page_view(style))
        ImageUse_Free(view, (ImageUse *)use);
}

// Reports the size style should use for an image; -1 for both and a return of 0 mean that it is
// unknown. The placeholder's size is already zoomed, while the image's own size is not.
uint32_t style_image_size(LayoutStyleView *style, StyleImageUse *image, int32_t *width, int32_t *height)
{
    *width = *height = -1;
    PageView *view = style_page_view(style);
    auto *use = (ImageUse *)image;
    ViewResource *r = view ? ImageUse_Resource(view, use) : nullptr;
    if (!r)
        return 0;
    if (!(ViewResource_Image(r)->image_flags & ImageFlag::SizeKnown)) {
        // An image element not (yet) sized by its image takes the
        // placeholder's size: its icon, padding and alternate text.
        if (use->kind != IMAGE_USE_ELEMENT)
            return 0;
        Layout_ImagePlaceholderSize(view, use, r, width, height);
        return *width >= 0 && *height >= 0 ? (uint32_t)IMAGE_SIZE_BOTH : 0u;
    }
    // The image's own size; style zooms it with the other lengths.
    *width = ViewResource_Image(r)->intrinsic_width;
    *height = ViewResource_Image(r)->intrinsic_height;
    return IMAGE_SIZE_BOTH;
}

}  // namespace

// The style code reaches image uses only through these four entries. It sees a StyleImageUse,
// which is the same pointer as the ImageUse and is cast back on the way in.
void ImageUse_FillStyleServices(LayoutStyleServices *services)
{
    services->set_background = style_set_background;
    services->image_for_style = style_image;
    services->free_image = style_free_image;
    services->image_size = style_image_size;
}
