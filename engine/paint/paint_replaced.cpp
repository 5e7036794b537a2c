// paint_replaced.cpp: line items that are not text: images, form controls
// drawn by native widgets, embedded frames, plug-in objects (their
// background and border around the content, then the content put in
// place), the focus ring of a focused item, and list markers (an image, a
// glyph or formatted text).
#include "engine/base/check.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/list_markers.h"
#include "engine/layout/page_fonts.h"
#include "engine/paint/paint_boxes.h"
#include "engine/paint/paint_images.h"
#include "engine/base/status.h"

namespace {

constexpr uint32_t WHITE = 0xffffff;

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Rectangle x, y, w, h with a negative width or height made 0.
Rect extent(int64_t x, int64_t y, int64_t w, int64_t h)
{
    return {clamp32(x), clamp32(y), clamp32(w < 0 ? 0 : w), clamp32(h < 0 ? 0 : h)};
}

bool meets(const Rect &a, const Rect &b)
{
    Rect r;
    return Rect_Intersect(&a, &b, &r) && r.width > 0 && r.height > 0;
}

// The box of a replaced item without its margins (outer), its content
// rectangle, and the style it is painted in.
struct ReplacedBox {
    LayoutInlineItem *item;
    LayoutInlineBox *style;
    const InlineDecoration *decoration;
    const InlineFormat *format;
    Rect outer, content;
};

bool replaced_box(LayoutView *view, PaintState *ps, ReplacedBox *b)
{
    b->item = (LayoutInlineItem *)ps->item;
    b->style = (LayoutInlineBox *)ps->item_inline;
    b->decoration = b->style ? Paint_ItemDecoration(b->style) : nullptr;
    if (!b->decoration)
        return false;
    const InlineFormat &f = Paint_ItemFormat(view, b->style);
    b->format = &f;
    const Rect &r = ps->item_rect;
    b->outer = extent((int64_t)r.x + f.margins[SIDE_LEFT], (int64_t)r.y + f.margins[SIDE_TOP],
                      (int64_t)r.width - f.margins[SIDE_LEFT] - f.margins[SIDE_RIGHT],
                      (int64_t)r.height - f.margins[SIDE_TOP] - f.margins[SIDE_BOTTOM]);
    b->content = extent((int64_t)r.x + b->item->layout[ITEM_LEFT_EDGE], (int64_t)r.y + b->item->layout[ITEM_TOP_EDGE],
                        b->item->layout[ITEM_CONTENT_WIDTH], b->item->layout[ITEM_CONTENT_HEIGHT]);
    return true;
}

void paint_background(LayoutView *view, PaintState *ps, const ReplacedBox &b)
{
    if (b.decoration->background.color != PAINT_COLOUR_NONE)
        Canvas_FillRect(view->frame, ps->gc, &b.outer, b.decoration->background.color);
    if (b.decoration->background.image)
        Paint_BackgroundImage(view, ps->gc, &b.outer, &b.content, &b.decoration->background);
}

// The border between the outer box and the content grown by the paddings.
void paint_border(LayoutView *view, PaintState *ps, const ReplacedBox &b)
{
    const InlineFormat &f = *b.format;
    Rect padded = extent((int64_t)b.content.x - f.paddings[SIDE_LEFT], (int64_t)b.content.y - f.paddings[SIDE_TOP],
                         (int64_t)b.content.width + f.paddings[SIDE_LEFT] + f.paddings[SIDE_RIGHT],
                         (int64_t)b.content.height + f.paddings[SIDE_TOP] + f.paddings[SIDE_BOTTOM]);
    Canvas_DrawInRect(view->frame, ps->gc, &b.outer, &padded, b.decoration->border_colors,
                      b.decoration->border_styles);
}

// The frame every replaced painter shares: false when the item has no
// decoration; the outline around the outer box in the outline pass;
// otherwise the item's own painting (body) and the outline mark.
template <typename Body>
bool paint_frame(LayoutView *view, PaintState *ps, ReplacedBox *b, Body body)
{
    if (!replaced_box(view, ps, b))
        return false;
    const InlineDecoration *d = b->decoration;
    if (ps->flags & PAINT_OUTLINE_PASS) {
        Paint_Outline(view, ps->gc, &b->outer, d->outline.width, d->outline.color, d->outline.style,
                      d->outline.offset);
        return true;
    }
    body(*b);
    if (d->outline.width > 0)
        ps->outline_pending = 1;
    return true;
}

// A control, frame or plug-in: background, content and border (these two
// only when the content does not fill the outer box). The focus ring
// follows when the registry's mask enables it for the kind.
template <typename Content>
void paint_widget_item(LayoutView *view, PaintState *ps, uint32_t ring_mask, Content content)
{
    ReplacedBox b;
    bool painted = paint_frame(view, ps, &b, [&](const ReplacedBox &b) {
        bool framed = b.content.width != b.outer.width || b.content.height != b.outer.height;
        if (framed)
            paint_background(view, ps, b);
        content(b);
        if (framed)
            paint_border(view, ps, b);
    });
    if (!painted)
        return;
    PageModuleRegistry *registry = view->page_view ? view->page_view->registry : nullptr;
    if (registry && (registry->flag_word & ring_mask))
        Paint_ItemFocusRing(view, ps, &b.outer);
}

// Clears the image's hold once it is painted near the view, after giving a
// deferred load its chance to start.
void rebind_shown(PageView *pv, ImageUse *use)
{
    PageView_RebindImageIfAllowed(pv, use);
    if (ViewResource *resource = ImageUse_Resource(pv, use))
        ViewResource_Image(resource)->image_flags &= ~ImageFlag::Held;
}

FormControl *focused_control(DocumentFrame *frame)
{
    if (!frame || !frame->window || frame->window->focus_frame != frame)
        return nullptr;
    auto *item = (FocusItem *)frame->focus_element;
    FormControl *control = nullptr;
    if (item && item->record)
        (void)Control_OfBox(&control, Box_NodeOf(item->record->record.box));
    return control;
}

// The frame's focused item is an inline element (its ring is the element's).
bool focus_is_inline(DocumentFrame *frame)
{
    auto *item = frame ? (FocusItem *)frame->focus_element : nullptr;
    return item && (item->flags & FI_INLINE);
}

// A marker's rectangle in view coordinates. The item's top is the top of
// its line-high box; a text or image marker starts there and is as high as
// its font. A glyph is as high as the display measured it, with its
// ascent above the line's baseline.
Rect marker_rect(LayoutView *view, PaintState *ps, LayoutMarkerItem *marker)
{
    int64_t x = (int64_t)ps->line_x + (int32_t)marker->layout[ATOMIC_WORD_X];
    int64_t top = (int64_t)ps->line_y + (int32_t)marker->layout[ATOMIC_WORD_Y];
    int32_t width = (int32_t)marker->layout[ATOMIC_WORD_WIDTH];
    auto *s = (LayoutInlineBox *)marker->inline_box;
    if (!s || Box_Kind(s) != BOX_KIND_INLINE)
        return extent(x, top, width, 0);
    const LayoutListMarker &glyph = marker->style;
    int64_t glyph_height = (int64_t)glyph.ascent + glyph.descent;
    if (ListMarker_IsGlyph((int16_t)marker->type) && !(glyph.flags & MARKER_IMAGE) && glyph_height > 0) {
        const InlineFormat &f = Paint_ItemFormat(view, s);
        int64_t baseline = top + ((int64_t)f.line_height - f.ascent - f.descent) / 2 + f.ascent;
        return extent(x, baseline - glyph.ascent, width, glyph_height);
    }
    DisplayFont font = nullptr;
    const FontRecord *record = Paint_ItemFont(view, s, &font);
    int64_t height = record ? (int64_t)record->metrics[FONT_ASCENT] + record->metrics[FONT_DESCENT] : 0;
    return extent(x, top, width, height);
}

}  // namespace

// ---- Replaced items

void Paint_ImageItem(LayoutView *view, PaintState *ps, const Rect *paint)
{
    ReplacedBox b;
    bool painted = paint_frame(view, ps, &b, [&](const ReplacedBox &b) {
        paint_background(view, ps, b);
        const auto *c = (const ImageBoxContent *)b.item->content;
        PageView *pv = view->page_view;
        if (c && c->use && pv) {
            if (meets(b.content, *paint))
                rebind_shown(pv, c->use);
            Paint_ImageBox(view, ps->gc, c->use, b.content.x, b.content.y);
        }
        // The border is drawn whenever the content does not fill the item
        // (margins included): with no border it draws nothing visible.
        if (b.content.width != ps->item_rect.width || b.content.height != ps->item_rect.height)
            paint_border(view, ps, b);
    });
    if (painted)
        Paint_ItemFocusRing(view, ps, &b.outer);
}

void Paint_ControlItem(LayoutView *view, PaintState *ps)
{
    paint_widget_item(view, ps, REGISTRY_WIDE_RING_CONTROLS, [&](const ReplacedBox &b) {
        auto *control = (FormControl *)b.item->content;
        // An image input has no widget: its image (or while there is
        // none, its placeholder and alternative text) is drawn instead.
        auto *style = (LayoutInlineBox *)b.item->inline_box;
        if (control && control->kind == CONTROL_IMAGE && style && style->box.image && view->page_view) {
            auto *use = (ImageUse *)style->box.image;
            rebind_shown(view->page_view, use);
            Paint_ImageBox(view, ps->gc, use, b.content.x, b.content.y);
            return;
        }
        if (!control || !control->widget)
            return;
        bool pending = (control->flags & CONTROL_FOCUSED) != 0;
        control->flags &= ~CONTROL_FOCUSED;
        DocumentFrame *frame = view->frame;
        Canvas_MoveWidget(frame, control->widget, control, b.content.x, b.content.y);
        Canvas_ShowWidget(frame, ps->gc, control->widget, control);
        if (pending && focused_control(frame) == control)
            Canvas_ActivateWidget(frame, control);
        control->flags |= CONTROL_PLACED;
    });
}

void Paint_FrameItem(LayoutView *view, PaintState *ps)
{
    paint_widget_item(view, ps, REGISTRY_WIDE_RING_FRAMES, [&](const ReplacedBox &b) {
        auto *record = (FrameRecord *)b.item->content;
        DocumentFrame *child = record ? record->child : nullptr;
        if (!child)
            return;
        if (!child->window || child->window->active_frame != child)
            Canvas_PlaceView(child, b.content.x, b.content.y);
        // The child paints into this drawing context with clips of its own.
        Rect saved;
        (void)Canvas_GetClip(view->frame, ps->gc, &saved);
        Canvas_PaintView(child, ps->gc);
        Canvas_SetClip(view->frame, ps->gc, &saved);
        record->flags |= FRAME_RECORD_PAINTED;
    });
}

void (*PaintPluginView)(LayoutView *view, DisplayGc gc, int32_t instance, const Rect *content) = nullptr;

void Paint_PluginItem(LayoutView *view, PaintState *ps)
{
    // The instance's view is placed on the content box and draws itself.
    paint_widget_item(view, ps, REGISTRY_WIDE_RING_PLUGINS, [&](const ReplacedBox &b) {
        auto *record = (const PluginRecord *)b.item->content;
        assert(PaintPluginView);
        if (record && record->instance)
            PaintPluginView(view, ps->gc, record->instance, &b.content);
    });
}

void Paint_ItemFocusRing(LayoutView *view, PaintState *ps, const Rect *rect)
{
    auto *item = (LayoutInlineItem *)ps->item;
    const LayoutBox *b = Paint_ItemStyle((LayoutInlineBox *)ps->item_inline);
    if (!b || !(b->decoration & (TEXT_HIGHLIGHTED | TEXT_FOCUS_MARKED)) || !item->layout[ITEM_CONTENT_WIDTH] ||
        !item->layout[ITEM_CONTENT_HEIGHT] || (view->flags & LAYOUT_WIDGET_FOCUS))
        return;
    if (focus_is_inline(view->frame))
        return;
    PageModuleRegistry *registry = view->page_view ? view->page_view->registry : nullptr;
    if (!registry)
        return;
    Rect r = *rect;
    int32_t thickness = 0;
    switch (Box_Kind(ps->item)) {
    case BOX_KIND_REPLACED: {
        thickness = registry->focus_ring_widths[RING_DEFAULT];
        int32_t c[4] = {r.x, r.y, r.width, r.height};
        Layout_ContentRect(view, Box_OwnerRecord(view, ps->item), 0, c);
        r = {c[0], c[1], c[2], c[3]};
        break;
    }
    case BOX_KIND_PLUGIN: thickness = registry->focus_ring_widths[RING_PLUGIN]; break;
    case BOX_KIND_CONTROL: thickness = registry->focus_ring_widths[RING_CONTROL]; break;
    case BOX_KIND_CHILD_FRAME: thickness = registry->focus_ring_widths[RING_FRAME]; break;
    default: break;
    }
    Canvas_DrawFocusRect(view->frame, ps->gc, &r, thickness);
}

// ---- List markers

void Paint_ListMarker(LayoutView *view, PaintState *ps, const Rect *paint)
{
    auto *marker = (LayoutMarkerItem *)ps->item;
    Rect r = marker_rect(view, ps, marker);
    ps->item_rect = r;
    PageView *pv = view->page_view;
    auto *use = (ImageUse *)marker->image;
    if (use && pv) {
        if (meets(r, *paint))
            rebind_shown(pv, use);
        ViewResource *resource = ImageUse_Resource(pv, use);
        const ViewImagePart *part = resource ? ViewResource_Image(resource) : nullptr;
        int answer = ST_NOT_FOUND;
        if (part && part->intrinsic_width > 0 && part->intrinsic_height > 0) {
            ImageBusyScope busy(pv);
            Rect at = {r.x, r.y, part->intrinsic_width, part->intrinsic_height};
            answer = Paint_ImageUse(view, ps->gc, use, &at);
        }
        // Not loaded, refused or broken: the glyph or text instead; not
        // decodable yet or out of memory: nothing this time.
        if (answer != ST_NOT_FOUND)
            return;
    }
    Paint_ListMarkerGlyph(view, ps);
}

void Paint_ListMarkerGlyph(LayoutView *view, PaintState *ps)
{
    auto *marker = (LayoutMarkerItem *)ps->item;
    auto *s = (LayoutInlineBox *)ps->item_inline;
    if (marker->type == LIST_MARKER_NONE || !s)
        return;
    const LayoutBox *style = Paint_ItemStyle(s);
    if (style && Paint_BlinkedOff(view, style->decoration))
        return;
    // The background the marker stands on: an inside marker's is its
    // line's (the block's inline root), an outside one's its own.
    const InlineDecoration *own = Paint_ItemDecoration(s);
    const InlineDecoration *under =
        marker->flags & MARKER_ITEM_INSIDE
            ? (ps->inline_root ? Paint_ItemDecoration((LayoutInlineBox *)ps->inline_root) : nullptr)
            : own;
    uint32_t background = under ? under->effective_background : WHITE;
    uint32_t colour = style ? style->foreground : PAINT_COLOUR_NONE;
    if (int32_t threshold = Paint_ContrastThreshold(view); threshold > 0)
        colour = Paint_ContrastColor(colour, background, threshold);
    DisplayFont font = nullptr;
    (void)Paint_ItemFont(view, s, &font);
    if (!font && view->page_view)
        font = view->page_view->default_font_handle;
    const Rect &r = ps->item_rect;
    switch (marker->type) {
    case LIST_MARKER_CIRCLE: case LIST_MARKER_DISC: case LIST_MARKER_SQUARE:
        (void)Canvas_DrawMarker(view->frame, ps->gc, font, marker->type, &r, colour);
        return;
    default: {
        const InlineFormat &f = Paint_ItemFormat(view, s);
        char text[LIST_MARKER_TEXT_ROOM];
        int32_t length = 0;
        (void)ListMarker_Format(view, (int16_t)marker->type, marker->ordinal, (int32_t)f.direction, text, &length);
        Canvas_DrawText(view->frame, ps->gc, font, text, length, CHARSET_ISO_8859_1, r.x, r.y, r.width, r.height,
                        colour, Paint_TextFlags(f));
        return;
    }
    }
}
