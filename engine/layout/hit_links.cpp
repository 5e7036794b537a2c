// hit_links.cpp: the hit record of a point and the link under it.
//
// The box comes from painting's search in reverse paint order (through
// Layout_FocusRect), or from a focus record the caller names. Its kind
// decides the record's kind bits, element, resource and extra word; then
// the element records are walked upwards to the first focus item that
// counts (a usable item, or an image map's owner), whose link record gives
// the URL (a WML link's from its go task). An image with a server-side map
// on the way builds its URL from the point in image pixels. The record
// borrows the link record's URL and owns only what it made: the empty URL
// of a link without one, a WML go's address, a server map's URL
// (HIT_OWNS_URL) and the link text.
#include "engine/base/check.h"
#include "engine/layout/hit_links.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_modules.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/wml_tasks.h"
#include "engine/markup/document_tree.h"

namespace {

// Element records walked up from the hit at most, records of a link's
// subtree read for its text at most, and focus items passed looking for an
// area's image (the page sets them all; the walks bound them).
constexpr int32_t HIT_ANCESTOR_LIMIT = 4096;
constexpr int64_t LINK_TEXT_RECORD_BUDGET = 1000000;
constexpr int32_t AREA_IMAGE_SEARCH_LIMIT = 100000;

// The view is in activation mode (images and plug-ins are the focus
// records, links are not looked for): the layout view's bit 2.
constexpr uint32_t LAYOUT_ACTIVATION_MODE = LAYOUT_WIDGET_FOCUS;

int32_t clamp32(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

bool activation_mode(const LayoutView *view) { return (view->flags & LAYOUT_ACTIVATION_MODE) != 0; }

// The record above r in the element tree, or null.
RecordNode *parent_record(LayoutView *view, RecordNode *r)
{
    LayoutNode *p = Box_Parent(view, &r->node);
    return p && Box_Kind(p) == BOX_KIND_RECORD ? (RecordNode *)p : nullptr;
}

// The box that shows a record: an inline element's in-flow item, else its box.
LayoutNode *principal_box(RecordNode *record)
{
    LayoutNode *box = record ? Box_NodeOf(record->record.box) : nullptr;
    if (box && Box_Kind(box) == BOX_KIND_INLINE && ((LayoutInlineBox *)box)->item)
        return ((LayoutInlineBox *)box)->item;
    return box;
}

// 1 when the item is the focused one of the window's active frame.
bool is_active_focus(LayoutView *view, const void *item)
{
    DocumentFrame *frame = view->frame;
    return item && frame && frame->window && frame->window->active_frame == frame && frame->focus_element == item;
}

void mark_focused(LayoutView *view, HitRecord *hit)
{
    if (is_active_focus(view, hit->focus_item)) {
        hit->flags |= HIT_FOCUSED;
        hit->focused = 1;
    }
}

uint32_t content_type_of(ViewResource *resource)
{
    if (!resource || resource->current_kind != RESOURCE_IMAGE)
        return 0;
    const ViewImagePart *image = ViewResource_Image(resource);
    return image->decoder ? (uint32_t)image->decoder->content_type : 0;
}

// An image box: its element, resource and image record; in activation
// mode a ready image's use is the focus record.
void fill_image(LayoutView *view, HitRecord *hit, LayoutNode *box)
{
    const ImageBoxContent *content = ImageBox_Content(box);
    ImageUse *use = content ? content->use : nullptr;
    if (content && content->owner)
        hit->element = Record_Node(content->owner);
    PageView *page_view = view->page_view;
    if (!use || !page_view)
        return;
    hit->resource = ImageUse_Resource(page_view, use);
    if (hit->resource && hit->resource->current_kind == RESOURCE_IMAGE)
        hit->extra = ViewResource_Image(hit->resource)->image;
    if (activation_mode(view) && Focus_IsActivatable(page_view, hit->resource)) {
        hit->focus_item = PageView_FindImageListEntry(page_view, hit->element, IMAGE_USE_ELEMENT);
        hit->focus_kind = IMAGE_LIST_USE;
    }
}

// The kind bits and what the box stands for.
void fill_from_box(LayoutView *view, HitRecord *hit, LayoutNode *box, bool focus_test)
{
    hit->flags &= ~HIT_KIND_MASK;
    switch (Box_Kind(box)) {
    case BOX_KIND_CHILD_FRAME: hit->flags |= HIT_KIND_OBJECT; break;
    case BOX_KIND_TEXT_RUN: hit->flags |= HIT_KIND_TEXT; break;
    case BOX_KIND_REPLACED:
        hit->flags |= HIT_KIND_IMAGE;
        fill_image(view, hit, box);
        break;
    case BOX_KIND_CONTROL: {
        hit->flags |= HIT_KIND_CONTROL;
        FormControl *control = nullptr;
        (void)Control_OfBox(&control, box);
        hit->extra = control ? control->widget : nullptr;
        break;
    }
    case BOX_KIND_PLUGIN:
        // A plug-in's focus record would be its image-list entry; no
        // instances are hosted, so there is none.
        hit->flags |= HIT_KIND_PLUGIN;
        if (activation_mode(view) && view->page_view && hit->element) {
            hit->focus_item = PageView_FindImageListEntry(view->page_view, hit->element, IMAGE_LIST_PLUGIN);
            hit->focus_kind = IMAGE_LIST_PLUGIN;
        }
        break;
    default: hit->flags |= HIT_KIND_BOX; break;
    }
    hit->resource_type = content_type_of(hit->resource);
    if (!hit->focus_item)
        hit->focus_kind = 0;
    else if (focus_test)
        mark_focused(view, hit);
}

// A server-side image map on the image hit: the link's URL with the point
// in image pixels, owned by the record. 1 when one was made.
int server_map_url(LayoutView *view, HitRecord *hit, FocusItem *item, LayoutNode *box, int32_t x, int32_t y)
{
    NodeData *ismap = NodeData_Find(view->page_view, item, 0, NODE_DATA_ISMAP);
    auto *link = ismap ? (NodeData *)ismap->value : nullptr;
    Atom href = link && link->kind == NODE_DATA_LINK ? (Atom)link->value : nullptr;
    if (!href)
        return 0;
    if (box && Box_Kind(box) == BOX_KIND_REPLACED) {
        // The point is on the item's margin box; the picture starts at its content box.
        const intptr_t *edges = ((LayoutInlineItem *)box)->layout;
        x = clamp32((int64_t)x - edges[ITEM_LEFT_EDGE]);
        y = clamp32((int64_t)y - edges[ITEM_TOP_EDGE]);
    }
    int32_t length = 0;
    char *text = Image_ServerMapAddress(view->page_view, item->record, href, x, y, &length);
    if (!text)
        return 0;
    Atom url = Atom_Intern(text, length, 0);
    Heap_Free(text);
    if (!url)
        return 0;
    hit->url = url;
    hit->flags |= HIT_SERVER_MAP | HIT_OWNS_URL;
    return 1;
}

// The link at the point: the first item up from the element (or the
// image-map area under the point) that counts, and its URL.
void find_link(LayoutView *view, HitRecord *hit, RecordNode *element, LayoutNode *box, int32_t x, int32_t y)
{
    PageView *page_view = view->page_view;
    if (!element || !page_view)
        return;
    RecordNode *start = element;
    assert(InteractionLater.image_map_find_area);
    if (RecordNode *area = InteractionLater.image_map_find_area(view, element, x, y))
        start = area;
    bool area_hit = start != element;
    RecordNode *link = nullptr;
    int32_t depth = 0;
    for (RecordNode *r = start; r && depth < HIT_ANCESTOR_LIMIT; r = parent_record(view, r), depth++) {
        auto *item = (FocusItem *)r->focus;
        if (!item)
            continue;
        uint32_t f = item->flags;
        if (area_hit && (f & FI_RING_AREAS))
            if (FocusItem *pressed = Focus_ItemAtPress(view, r, start)) {
                item = pressed;
                f = pressed->flags;
            }
        bool counts = (f & FI_USABLE_MASK) == FI_FOCUSABLE || (f & FI_RING_AREAS);
        if (!counts) {
            if (hit->resource && server_map_url(view, hit, item, box, x, y))
                break;
            continue;
        }
        if (f & FI_LINKS) {
            hit->flags |= HIT_LINK;
            link = item->record ? item->record : r;
        }
        hit->focus_item = item;
        hit->focus_kind = IMAGE_LIST_FOCUS_ITEM;
        if (!activation_mode(view))
            mark_focused(view, hit);
        if (NodeData *kind0 = NodeData_Find(page_view, item, 0, NODE_DATA_LINK)) {
            hit->url = (Atom)kind0->value;
        } else if (Atom go = (f & FI_LINKS) ? WmlTask_ItemAddress(page_view, item) : nullptr) {
            // A WML link: the address its go task loads, owned by the record.
            hit->url = go;
            hit->flags |= HIT_OWNS_URL;
        }
        break;
    }
    if (!(hit->flags & HIT_LINK))
        return;
    if (!hit->url) {
        // A link without a URL: the empty URL, owned by the record.
        hit->url = Atom_Intern("", 0, 0);
        if (hit->url)
            hit->flags |= HIT_OWNS_URL;
    }
    hit->link_text = Link_CollectText(view, link);
}

// An image-map area item's hit is taken again from the image that carries
// the map: the first item after it on the focus list with FI_MAP_IMAGE.
void fill_from_area_image(LayoutView *view, HitRecord *hit, FocusItem *area)
{
    PageView *page_view = view->page_view;
    int32_t passed = 0;
    for (FocusItem *n = FocusItems_Next(page_view, area); n && passed < AREA_IMAGE_SEARCH_LIMIT;
         n = FocusItems_Next(page_view, n), passed++)
        if (n->flags & FI_MAP_IMAGE) {
            if (LayoutNode *box = principal_box(n->record))
                fill_from_box(view, hit, box, false);
            return;
        }
}

// The text of a text record from the document's locked text.
// White space as the line breaker collapses it.
bool is_white(char c) { return Char_Is((uint8_t)c, CC_SPACE_OR_CONTROL); }

void append_text(HandleString out, LayoutNode *record, const char *text, int64_t text_length, bool *full)
{
    LayoutNode *box = ((TextRecord *)record)->box;
    if (!box || Box_Kind(box) != BOX_KIND_TEXT)
        return;
    auto *t = (LayoutTextBox *)box;
    int64_t from = t->start, to = (int64_t)t->start + t->length;
    if (to > text_length)
        to = text_length;
    // The page keeps its text as written; a link's text is a label: each
    // run of white space in it is one space.
    bool spaced = false;
    for (int64_t at = from; at < to && !*full;) {
        int64_t end = at;
        if (is_white(text[at])) {
            while (end < to && is_white(text[end]))
                end++;
            if (!spaced && !HStr_Append(out, " ", 1))
                *full = true;
            spaced = true;
        } else {
            while (end < to && !is_white(text[end]))
                end++;
            if (!HStr_Append(out, text + at, (int32_t)(end - at)))
                *full = true;
            spaced = false;
        }
        at = end;
    }
}

// An image element's alternative text.
void append_alt_text(HandleString out, LayoutNode *record, bool *full)
{
    LayoutNode *item = principal_box((RecordNode *)record);
    const ImageBoxContent *content = item && Box_Kind(item) == BOX_KIND_REPLACED ? ImageBox_Content(item) : nullptr;
    HandleString alt = content && content->use ? content->use->alt_text : 0;
    int32_t n = HStr_Length(alt);
    if (n <= 0)
        return;
    // The alternative text lives in a movable block: copied out first.
    char *copy = (char *)Heap_Alloc(n);
    if (!copy) {
        *full = true;
        return;
    }
    std::memcpy(copy, Heap_Lock(alt), (size_t)n);
    Heap_Unlock(alt);
    if (!HStr_Append(out, copy, n))
        *full = true;
    Heap_Free(copy);
}

}  // namespace

HandleString Link_CollectText(LayoutView *view, RecordNode *link)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    if (!tree || !link)
        return 0;
    HandleString out = HStr_Create("", 0);
    if (!out)
        return 0;
    auto *doc = (const DocumentTree *)tree->document;
    bool alt_texts = tree->settings && ((uint32_t)tree->settings->words[LS_FLAGS] & LS_FLAG_LINK_ALT_TEXT);
    bool full = false;
    int64_t budget = LINK_TEXT_RECORD_BUDGET;
    LayoutNode *top = &link->node;
    LayoutNode *n = top;
    while (n && !full && budget-- > 0) {
        if (Box_Kind(n) == BOX_KIND_TEXT_RECORD && doc && doc->text) {
            // Appending may move blocks: the text is locked for each append.
            const char *text = Document_LockText(doc);
            append_text(out, n, text, doc->text_used, &full);
            Document_UnlockText(doc);
        } else if (Box_Kind(n) == BOX_KIND_RECORD && alt_texts) {
            append_alt_text(out, n, &full);
        }
        LayoutNode *child = Box_Kind(n) == BOX_KIND_RECORD ? Box_FirstChild(view, n) : nullptr;
        if (child) {
            n = child;
            continue;
        }
        while (n && n != top && !Box_Next(view, n))
            n = Box_Parent(view, n);
        n = n && n != top ? Box_Next(view, n) : nullptr;
    }
    return out;
}

void HitTest_Point(LayoutView *view, uint32_t target_kind, void *target, int32_t x, int32_t y, HitRecord *out)
{
    std::memset(out, 0, sizeof *out);
    if (!view || !Layout_Tree(view) || !view->root_box)
        return;
    LayoutNode *box = nullptr;
    FocusItem *item_target = nullptr;
    if (target && target_kind == IMAGE_LIST_FOCUS_ITEM) {
        item_target = (FocusItem *)target;
        out->element = item_target->record;
        box = principal_box(item_target->record);
    } else if (target && target_kind == IMAGE_LIST_USE && view->page_view) {
        box = ImageUse_DisplayBox(view->page_view, (ImageUse *)target);
    } else if (!target) {
        int32_t rect[4] = {0, 0, 0, 0};
        box = Layout_FocusRect(view, x, y, rect);
        x = clamp32((int64_t)x - rect[0]);
        y = clamp32((int64_t)y - rect[1]);
    }
    if (!box)
        return;
    if (!out->element)
        out->element = Box_OwnerRecord(view, box);
    fill_from_box(view, out, box, true);
    if (!out->focus_item && !activation_mode(view))
        find_link(view, out, out->element, box, x, y);
    if (item_target && (item_target->flags & FI_AREA) && view->page_view)
        fill_from_area_image(view, out, item_target);
}

void HitRecord_Free(HitRecord *hit)
{
    if (!hit)
        return;
    if (hit->link_text)
        Heap_FreeHandleAndBlock(hit->link_text);
    if ((hit->flags & HIT_OWNS_URL) && hit->url)
        Atom_AddRef(hit->url, -1);
    std::memset(hit, 0, sizeof *hit);
}
