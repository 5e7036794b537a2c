// host_display.cpp: the entries of the host's display record: fonts and
// text, drawing into the page surface, clipping, repaint, window geometry,
// titles, cursors and labels.
#include "shell/host/host_display.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/core/engine_interface.h"
#include "engine/image/image.h"
#include "engine/layout/layout_build.h"
#include "engine/net/url.h"
#include "engine/widgets/display.h"
#include "engine/widgets/text_field.h"
#include "engine/widgets/widget_system.h"
#include "shell/host/browser_host.h"
#include "shell/host/engine_fonts.h"
#include "shell/host/form_edit_control.h"
#include "shell/host/host_prefs.h"
#include "shell/host/host_string.h"
#include "shell/host/page_surface.h"
#include "shell/host/raster_blend.h"

// The base's private state, for the entries here.
struct HostDisplayAccess {
    // Hands out references to the private members, so an assignment through the call changes the
    // pane itself. HostDisplay_AttachFrame relies on this.
    static DocumentFrame *&frame(CHostDisplayBase *p) { return p->frame_; }
    static WindowTargetRecord &record(CHostDisplayBase *p) { return p->target_record_; }
    static void *&user_data(CHostDisplayBase *p) { return p->user_data_; }
    static HostLabelSlot *labels(CHostDisplayBase *p) { return p->labels_; }
};

namespace {

// ---------------------------------------------------------------- process-wide state

struct GlyphEntry {
    // The id from HostDisplay_FontId; 0 stands for a measurement without a font.
    uint32_t font;
    // Up to four text bytes packed into one word, the first byte in the low bits.
    uint32_t key;
    uint8_t width;
};
// Must stay a power of two, because glyph_index reduces its hash with GLYPH_ENTRIES - 1 as a bit
// mask.
enum : uint32_t { GLYPH_ENTRIES = 16384 };

// Shared by all panes: made with the first CHostDisplayBase and deleted with the last. Null when
// there is none or the allocation failed; text is then measured every time.
GlyphEntry *glyph_cache;
int live_bases;
// Counts the trips to the painter, failed ones included. Answers from the glyph cache are not
// counted.
int64_t measure_count;
HostPrefs display_prefs;   // the preferences read here (no calls: none given)
HostTabHooks tab_hooks;

// A preference of the display, or `fallback` without preferences.
int display_pref(HostPref which, int fallback)
{
    return display_prefs.number ? HostPrefs_Number(display_prefs, which) : fallback;
}

// The product wraps at 32 bits, and bits 16 to 29 of it choose the slot. For the key 0x41 without
// a font the product is 0xABF70041; shifted it is 0xABF7, and masked with 0x3FFF it is slot
// 0x2BF7.
uint32_t glyph_index(uint32_t key, uint32_t font) { return ((key ^ font) * 0x1E370001u >> 16) & (GLYPH_ENTRIES - 1); }

// The cast checks nothing, so the handle must really be a pane. Views of the toolkit's own go
// through Display_HostContext instead, as in place_after.
CHostDisplayBase *pane_of(DisplayView view) { return static_cast<CHostDisplayBase *>(view); }

// ---------------------------------------------------------------- geometry

// a limited to b; width or height 0 when they do not meet.
Rect limit(const Rect &a, const Rect &b)
{
    // The edges are computed in 64 bits, so that x + width near the 32-bit limit does not wrap.
    // {0, 0, 100, 50} limited to {80, 40, 100, 100} gives {80, 40, 20, 10}.
    int64_t left = a.x > b.x ? a.x : b.x, top = a.y > b.y ? a.y : b.y;
    int64_t right = std::min((int64_t)a.x + a.width, (int64_t)b.x + b.width);
    int64_t bottom = std::min((int64_t)a.y + a.height, (int64_t)b.y + b.height);
    // Both sizes become 0 together, even when the rectangles miss each other on one axis only.
    // Callers may therefore test one size or use empty().
    if (right <= left || bottom <= top)
        return {(int32_t)left, (int32_t)top, 0, 0};
    return {(int32_t)left, (int32_t)top, (int32_t)(right - left), (int32_t)(bottom - top)};
}

// The rectangle drawing is limited to, in the pane's coordinates. The surface offset is added only
// after the limiting.
Rect effective_clip(const SurfaceTarget &t)
{
    return {t.effective_x, t.effective_y, t.effective_width, t.effective_height};
}

bool empty(const Rect &r) { return r.width <= 0 || r.height <= 0; }

// The target on a surface with pixels and a painter, or null.
CDibSurface *drawable(PaneTarget *gc)
{
    // An inactive scroller's pane must not draw, since the panes point at the same PageSurface().
    // Operations that need a QPainter start here; those that write pixels directly check Bits()
    // alone.
    if (!gc || !gc->owner || !gc->owner->ScrollerActive())
        return nullptr;
    CDibSurface *s = gc->target.surface;
    return s && s->Bits() && s->Dc() ? s : nullptr;
}

// A target rectangle on the surface, as a painter rectangle.
QRect on_surface(const PaneTarget *gc, const Rect &r)
{
    // Moves pane coordinates to surface coordinates. The size stays the same, so nothing is
    // scaled.
    return QRect(r.x + gc->target.offset_x, r.y + gc->target.offset_y, r.width, r.height);
}

// The colour 0x00RRGGBB as the painter draws it.
QColor painter_colour(uint32_t colour) { return QColor::fromRgb(Raster_Pixel(colour)); }

// The pointer leads into the HostFont and is null for a null font, so callers test the font before
// they dereference it.
const QFont *font_of(DisplayFont font) { return font ? &static_cast<HostFont *>(font)->font : nullptr; }

// Ascent and descent of the font on the surface; false without a painter.
bool measure_font(DisplayFont font, int32_t *ascent, int32_t *descent, int32_t *leading)
{
    // Metrics come from the shared page surface, not from a view, so these calls also work with a
    // null view.
    CPageSurface *surface = PageSurface();
    if (!surface->Dc())
        return false;
    // Passing the surface's image makes Qt compute the metrics for the device the text is drawn
    // on. Without a font, the font now set in the painter counts.
    QFontMetrics metrics(font ? *font_of(font) : surface->Dc()->font(), surface->Image());
    *ascent = metrics.ascent();
    *descent = metrics.descent();
    *leading = metrics.leading();
    // The three outputs are written only on this path; after false the callers use their own
    // values.
    return true;
}

// ---------------------------------------------------------------- entries as the record declares them

int entry_button_label(DisplayView, int32_t, uint32_t, char **, int32_t *) { return 0; }

DisplayFont entry_create_font(DisplayView view, void *family_entry, int32_t size, const char *face_name,
                              const FontDescription *description, uint32_t)
{
    return HostDisplay_CreateFont(pane_of(view), family_entry, size, face_name, description);
}

// Nothing is freed here, because HostDisplay_CreateFont hands out fonts from GetCachedFont, which
// other users of the same font may share.
void entry_release_font(DisplayFont) {}

void entry_font_metrics(DisplayView view, DisplayFont font, int32_t *metrics)
{
    HostDisplay_FontMetrics(pane_of(view), font, metrics);
}

int entry_char_widths(DisplayView, DisplayFont, uint32_t, uint16_t *) { return 0; }

int32_t entry_measure_text(DisplayView view, DisplayFont font, const char *text, int32_t length, uint32_t)
{
    return HostDisplay_MeasureText(pane_of(view), font, text, length);
}

// The paint context is the pane's own PaneTarget, not a new object, so entry_end_paint has nothing
// to give back. The rectangle is ignored; drawing is limited by the target's clip.
DisplayGc entry_begin_paint(DisplayView view, const Rect *)
{
    return view ? HostDisplay_BeginPaint(pane_of(view)) : nullptr;
}

void entry_end_paint(DisplayView, DisplayGc) {}

// The view is ignored: the target leads to its pane through its owner field.
void entry_draw_text(DisplayView, DisplayGc gc, DisplayFont font, const char *text, int32_t length, uint32_t,
                     int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, uint32_t)
{
    HostDisplay_DrawText((PaneTarget *)gc, font, text, length, x, y, width, height, colour);
}

void entry_bind_frame(DisplayView view, DocumentFrame *frame)
{
    if (view)
        HostDisplay_AttachFrame(pane_of(view), frame);
}

void entry_canvas_extent(DisplayView view, int32_t *width, int32_t *height)
{
    if (view)
        pane_of(view)->GetCanvasExtent(width, height);
}

void entry_canvas_size(DisplayView view, int32_t *width, int32_t *height)
{
    if (view)
        pane_of(view)->GetCanvasSize(width, height);
}

int entry_window_extent(DisplayView view, DisplayView other, int32_t flags, int32_t *x, int32_t *y)
{
    return view ? HostDisplay_WindowExtent(pane_of(view), other ? pane_of(other) : nullptr, flags, x, y) : 0;
}

void entry_fill_rect(DisplayView, DisplayGc gc, const Rect *rect, uint32_t colour)
{
    HostDisplay_FillRect((PaneTarget *)gc, rect, colour);
}

void entry_draw_image(DisplayView, DisplayGc gc, ImageFrame *frame, const Rect *destination, int32_t sx, int32_t sy)
{
    HostDisplay_DrawImage((PaneTarget *)gc, frame, destination, sx, sy);
}

void entry_tile_image(DisplayView, DisplayGc gc, ImageFrame *frame, const Rect *destination, int32_t ox, int32_t oy,
                      int32_t repeat_x, int32_t repeat_y)
{
    HostDisplay_TileImage((PaneTarget *)gc, frame, destination, ox, oy, repeat_x, repeat_y);
}

int entry_invalidate(DisplayView view, const Rect *rect)
{
    return view ? HostDisplay_Invalidate(pane_of(view), rect) : 0;
}

void entry_update(DisplayView view)
{
    if (view)
        HostDisplay_Update(pane_of(view));
}

void *entry_open_window(void *opener, void *request) { return HostDisplay_OpenWindowInNewTab(opener, request); }

// The window word goes to the tab hook as it came. Without a hook the request has no effect.
void entry_close_window(void *window)
{
    if (tab_hooks.close_tab)
        tab_hooks.close_tab(tab_hooks.context, window);
}

void entry_set_title(DisplayView view, const char *title, int32_t length)
{
    if (view)
        (void)HostDisplay_SetTitle(pane_of(view), title, length, CHARSET_UTF8);
}

void entry_band_outline(DisplayView, DisplayGc gc, const Rect *outer, const Rect *inner, const uint32_t *colours,
                        uint32_t)
{
    HostDisplay_FillBandOutline((PaneTarget *)gc, outer, inner, colours);
}

// With a null target the caller's rectangle is left as it was.
void entry_get_clip(DisplayView, DisplayGc gc, Rect *clip)
{
    if (gc)
        HostDisplay_GetClip((PaneTarget *)gc, clip);
}

int entry_set_clip(DisplayView, DisplayGc gc, const Rect *clip)
{
    if (gc)
        HostDisplay_SetClip((PaneTarget *)gc, clip);
    // Answers 1 for a null target too, so the result does not tell whether a clip was set.
    return 1;
}

// The pane is the context word here, not the view, which is ignored.
void entry_set_cursor(void *context, DisplayView, const PointerRequest *request)
{
    if (context && request)
        (void)HostDisplay_SetCursor(pane_of(context), request);
}

void entry_focus_rect(DisplayView, DisplayGc gc, const Rect *rect, int32_t)
{
    HostDisplay_FocusRect((PaneTarget *)gc, rect);
}

// The record has one word fewer than the five ignored words and the flag:
// its last word stands for the flag.
void entry_focus_page(void *context, DisplayView, DisplayView, void *, DisplayView, DisplayView flag)
{
    if (context)
        HostDisplay_FocusPage(pane_of(context), flag != nullptr);
}

void entry_decoration_metrics(DisplayView view, DisplayFont font, int32_t, int32_t *a, int32_t *b, int32_t *c)
{
    HostDisplay_DecorationMetrics(pane_of(view), font, a, b, c);
}

void entry_ellipse(DisplayView, DisplayGc gc, DisplayFont font, int32_t shape, const Rect *rect, uint32_t colour)
{
    HostDisplay_Ellipse((PaneTarget *)gc, font, shape, rect, colour);
}

// Word 62: the toolkit has drawn; the native edit controls follow.
void entry_place_edit_controls(DisplayView view, DisplayGc, const Rect *, int32_t, int32_t)
{
    if (view)
        pane_of(view)->PlaceEditControls();
}

void entry_copy_rect(DisplayGc gc, const Rect *rect, int32_t dx, int32_t dy)
{
    HostDisplay_CopyRect((PaneTarget *)gc, rect, dx, dy);
}

// The result is dropped, so the engine is not told when the label slots are full and the label was
// not kept.
void entry_keep_label(DisplayView view, const char *text, int32_t length, uint32_t charset, int32_t, int32_t,
                      int32_t owner)
{
    if (view)
        (void)HostDisplay_KeepLabel(pane_of(view), text, length, (int32_t)charset, owner);
}

void entry_clear_labels(DisplayView view)
{
    if (view)
        HostDisplay_ClearLabels(pane_of(view));
}

void entry_nothing() {}

// The window record's wrappers: the toolkit's operation, then the controls.
void place_after(DisplayView view)
{
    // The view belongs to the toolkit, so its pane is found through the host context. A view
    // without a host is skipped.
    if (auto *pane = static_cast<CHostDisplayBase *>(Display_HostContext(view)))
        pane->PlaceEditControls();
}

void wrapped_paint_widgets(DisplayView view, DisplayGc gc)
{
    // The toolkit draws first. The native controls are placed afterwards, over fields that are
    // already up to date.
    Display_DefaultPaintWidgets(view, gc);
    place_after(view);
}

void wrapped_scroll_rect(DisplayView view, DisplayGc gc, const Rect *rect, int32_t dx, int32_t dy)
{
    // The scroll must be done before the controls are placed, or they would be laid over the
    // fields' former positions.
    Display_DefaultScrollRect(view, gc, rect, dx, dy);
    place_after(view);
}

// The engine asks a control for its value while the user may still be
// typing in the field's native edit control: an active field with a control
// answers that control's text (a new string, as the toolkit's answer is).
// Other queries, and fields without a control, get the toolkit's answer.
int wrapped_get_control_property(DisplayView widget, void *message_words)
{
    // The record passes a control as a DisplayView and its message as plain words; both are cast
    // back before use.
    auto field = (WidgetHandle)widget;
    auto *message = (ControlMessage *)message_words;
    QString text;
    if (!field || !message || message->words[0] != PROPERTY_TEXT || !Widget_IsActive(field) ||
        !ReadFieldEditText(field, &text))
        return Display_DefaultGetControlProperty(widget, message_words);
    // The toolkit's answer gives the other words (the text flag); its copy
    // of the stored text is not wanted.
    if (Display_DefaultGetControlProperty(widget, message_words) && message->words[1])
        Heap_FreeHandleAndBlock((HandleString)message->words[1]);
    // Turns the CR LF pairs of a text area back into LF, the line end the engine keeps.
    QByteArray bytes = EditTextToEngine(text);
    HandleString copy = HStr_Create(bytes.constData(), (int32_t)bytes.size());
    // The toolkit's string may just have been freed, so this word is overwritten even when the new
    // copy failed. It then holds 0 instead of a dead handle.
    message->words[1] = (intptr_t)copy;
    if (!copy)
        return 0;
    // The word must name the encoding of the new string, whatever the toolkit reported for the
    // stored text.
    message->words[2] = CHARSET_UTF8;
    return 1;
}

// A control shown, hidden or moved: its native edit control follows.
void wrapped_set_control_visible(DisplayView view, DisplayGc gc, DisplayView widget, int32_t kind, int on)
{
    // The visibility changes first, so that PlaceFieldEdit works from the new state. Its false
    // only means that the field has no native control.
    Widget_SetVisibleDefault(view, gc, widget, kind, on);
    if (widget)
        (void)PlaceFieldEdit((WidgetHandle)widget);
}

void wrapped_move_control(DisplayView view, DisplayView widget, void *reserved, int32_t x, int32_t y)
{
    Display_DefaultMoveControl(view, widget, reserved, x, y);
    if (widget)
        (void)PlaceFieldEdit((WidgetHandle)widget);
}

// The engine's own bars change with the page's extent and scroll position:
// the pane's bars follow.
void extent_after(DisplayView view)
{
    // Called after the toolkit's own scroll-bar operation, so the pane reacts to bars that are
    // already set.
    if (auto *pane = static_cast<CHostDisplayBase *>(Display_HostContext(view)))
        pane->PageExtentChanged();
}

void wrapped_show_scroll_bars(DisplayView view, uint32_t which, int on)
{
    Display_DefaultShowScrollBars(view, which, on);
    extent_after(view);
}

void wrapped_set_scroll_bar(DisplayView view, uint32_t which, int32_t position, int32_t page, int32_t range)
{
    Display_DefaultSetScrollBar(view, which, position, page, range);
    extent_after(view);
}

// The display form of the attached frame's document address.
QString document_address(CHostDisplayBase *pane)
{
    if (!pane->Engine() || !pane->AttachedFrame())
        return QString();
    // The address comes with a reference that is given back at the end of the function. Both texts
    // below are read before that.
    Atom url = Engine_GetWindowUrl(pane->Engine(), pane->AttachedFrame());
    if (!url)
        return QString();
    QString text;
    HandleString shown = Url_ToDisplayForm(Atom_Text(url), Atom_Length(url), CHARSET_UTF8);
    if (shown) {
        // fromUtf8 copies the bytes, which is why the handle can be unlocked and freed right
        // afterwards.
        text = QString::fromUtf8((const char *)Heap_Lock(shown), HStr_Length(shown));
        Heap_Unlock(shown);
        Heap_FreeHandleAndBlock(shown);
    } else {
        // When no display form could be made, the address is shown as the atom holds it.
        text = QString::fromUtf8(Atom_Text(url), Atom_Length(url));
    }
    // Drops the reference only now, because the branch above may still read the atom's text.
    Atom_AddRef(url, -1);
    return text;
}

QString wide_text(const char *bytes, int32_t length, int32_t charset)
{
    // A missing or empty text gives an empty string, which HostDisplay_SetTitle takes as the sign
    // to show the address instead.
    if (!bytes || length <= 0)
        return QString();
    // The list owns the converted characters. The QString has to be made from them before
    // FreeConvBuffers releases them.
    ConvBufferList list;
    int32_t count = 0;
    const char16_t *wide = ConvertToWide(&list, bytes, length, charset, &count);
    QString text = wide ? QString::fromUtf16(wide, count) : QString();
    FreeConvBuffers(&list);
    return text;
}

// Screen rectangles of a pane: its client area, or its whole window.
QRect screen_rect(CHostDisplayBase *pane, bool window)
{
    // A missing pane or widget counts as an empty rectangle at 0, 0, so the distances computed
    // from it start at the origin.
    QWidget *w = pane ? pane->PaneWidget() : nullptr;
    if (!w)
        return QRect();
    if (!window)
        return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    // A top-level widget's frameGeometry is already in screen coordinates. A child's is relative
    // to its parent and is mapped below; a widget that is not a window has a parent, so
    // parentWidget() is not null there.
    if (w->isWindow())
        return w->frameGeometry();
    QRect frame = w->frameGeometry();
    return QRect(w->parentWidget()->mapToGlobal(frame.topLeft()), frame.size());
}

}  // namespace

// ---------------------------------------------------------------- CHostDisplayBase

CHostDisplayBase::CHostDisplayBase()
{
    target_ = PaneTarget{};
    // The drawing functions reach ScrollerActive and MarkDirty through this back pointer, so the
    // target must not be used after its pane is gone.
    target_.owner = this;
    target_.target.surface = PageSurface();
    // The first live pane makes the cache. The trailing () zeroes it, and MeasureText depends on
    // unused entries having key 0 and font 0. A failed allocation only leaves the cache off.
    if (live_bases++ == 0)
        glyph_cache = new (std::nothrow) GlyphEntry[GLYPH_ENTRIES]();
}

CHostDisplayBase::~CHostDisplayBase()
{
    if (--live_bases == 0) {
        delete[] glyph_cache;
        // MeasureText tests this pointer, so it must not keep the deleted address. The next first
        // pane allocates again.
        glyph_cache = nullptr;
    }
}

// ---------------------------------------------------------------- filling

void HostDisplay_Fill(DisplayRecord *d, PluginDisplayRecord *companion, void *font_list, const HostPrefs *prefs)
{
    // The preferences are copied, so the caller's structure may go. A null pointer clears the
    // earlier ones, and display_pref then answers its fallbacks.
    display_prefs = prefs ? *prefs : HostPrefs{};
    // Both records are zeroed first: entries not set below stay null, and without a screen the
    // sizes and depths stay 0.
    std::memset(d, 0, sizeof *d);
    std::memset(companion, 0, sizeof *companion);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        d->screen_width = screen->size().width();
        d->screen_height = screen->size().height();
        // The available size is that of the whole virtual desktop, so with several screens it can
        // be larger than screen_width and screen_height.
        d->avail_width = screen->virtualSize().width();
        d->avail_height = screen->virtualSize().height();
        // The colour depth stops at 24 while the pixel depth does not: a 32-bit screen is reported
        // as 24 and 32.
        d->color_depth = (uint8_t)(screen->depth() > 24 ? 24 : screen->depth());
        d->pixel_depth = (uint8_t)screen->depth();
    }
    d->font_list = font_list;
    d->get_button_label = entry_button_label;
    d->create_font = entry_create_font;
    d->release_font = entry_release_font;
    d->get_font_metrics = entry_font_metrics;
    d->get_char_widths = entry_char_widths;
    d->measure_text = entry_measure_text;
    d->begin_paint = entry_begin_paint;
    d->end_paint = entry_end_paint;
    d->draw_text = entry_draw_text;
    d->bind_frame = entry_bind_frame;
    d->get_view_size = entry_canvas_extent;
    d->get_canvas_size = entry_canvas_size;
    d->get_relative_offset = entry_window_extent;
    d->fill_rect = entry_fill_rect;
    d->draw_image = entry_draw_image;
    d->draw_image_tiled = entry_tile_image;
    d->invalidate_rect = entry_invalidate;
    d->flush_repaint = entry_update;
    d->open_window = entry_open_window;
    d->close_window = entry_close_window;
    d->set_title = entry_set_title;
    d->draw_border = entry_band_outline;
    d->get_clip = entry_get_clip;
    d->set_clip = entry_set_clip;
    d->set_pointer = entry_set_cursor;
    d->draw_focus_rect = entry_focus_rect;
    d->move_focus = entry_focus_page;
    d->measure_bullet = entry_decoration_metrics;
    d->draw_bullet = entry_ellipse;
    // This entry moves no pixels; it only makes the native edit controls follow. The copying is
    // done by entry_copy_rect in the next word.
    d->scroll_rect = entry_place_edit_controls;
    // Stored as a plain pointer, so the caller has to cast it back to entry_copy_rect's exact
    // signature, which has no view in front.
    d->reserved2 = (void *)entry_copy_rect;
    d->add_label = entry_keep_label;
    d->clear_labels = entry_clear_labels;

    // The companion points at the display record instead of copying it, so the display record has
    // to outlive the companion.
    companion->display = d;
    companion->font_list = font_list;
    companion->reserved = entry_nothing;
    companion->new_temp_file_name = NewTempFileName;
    companion->free_temp_file_name = FreeTempFileName;
}

void HostDisplay_WrapWindowRecord(DisplayRecord *window_record)
{
    // The earlier entries are replaced, not chained: the wrappers call the toolkit's default
    // operations by name. Another hook set on these entries before would no longer run.
    window_record->paint_widgets = wrapped_paint_widgets;
    window_record->scroll_rect = wrapped_scroll_rect;
    window_record->show_scroll_bars = wrapped_show_scroll_bars;
    window_record->set_scroll_bar = wrapped_set_scroll_bar;
    window_record->get_control_property = wrapped_get_control_property;
    window_record->set_control_visible = wrapped_set_control_visible;
    window_record->move_control = wrapped_move_control;
    // Releasing an active field deactivates it first, which ends its edit
    // and removes its native control.
    window_record->release_control = Widget_ReleaseFormControl;
}

// Copies the hooks; a null pointer removes them all, after which opening and closing tabs does
// nothing.
void HostDisplay_SetTabHooks(const HostTabHooks *hooks) { tab_hooks = hooks ? *hooks : HostTabHooks{}; }

void *HostDisplay_TabHooksContext() { return tab_hooks.context; }

// ---------------------------------------------------------------- fonts and text

DisplayFont HostDisplay_CreateFont(CHostDisplayBase *, void *entry, int32_t size, const char *families,
                                   const FontDescription *style)
{
    // The face of the engine's font list entry; the selected face for an
    // entry the list does not hold.
    const FaceRecord *face = EngineFontTable_FaceOf(EngineFonts_Table(), entry);
    // The family names come before the list entry: the first name the registry knows replaces the
    // entry's face. When none is known, the entry's face stays.
    if (families) {
        // Quotes around the whole list go first. "Foo Bar", "Baz" loses its outer pair here; the
        // inner ones left on Foo Bar" and "Baz are removed item by item below.
        QString list = QString::fromUtf8(families).trimmed();
        for (QChar quote : {QChar('"'), QChar('\'')}) {
            while (list.startsWith(quote))
                list.remove(0, 1);
            while (list.endsWith(quote))
                list.chop(1);
        }
        const FaceRegistry *registry = EngineFonts_Registry();
        bool found = false;
        for (QString item : list.split(QChar(','))) {
            item = item.trimmed();
            while (item.startsWith(QChar('"')))
                item.remove(0, 1);
            while (item.endsWith(QChar('"')))
                item.chop(1);
            // Skips the empty items that doubled or trailing commas leave.
            if (item.isEmpty())
                continue;
            // The order of the list decides, not that of the registry, because each name is looked
            // up in the whole registry before the next one is tried. Case is ignored.
            for (const FaceRecord *f : registry->all) {
                if (f->name().compare(item, Qt::CaseInsensitive) == 0) {
                    face = f;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
    }
    // Zeroed so that the fields not set below are defined when there is no face to copy from.
    HostLogFont request;
    std::memset(&request, 0, sizeof request);
    if (face)
        request = face->font;
    // Without a style the text is upright and the weight step is 3, which becomes weight 400
    // below.
    uint8_t slant = style ? style->attribute_a : 0;
    uint8_t weight_step = style ? style->font_class : 3;
    // A positive size is stored negative and other sizes pass unchanged, so 16 and -16 ask for the
    // same font.
    request.height = size > 0 ? -size : size;
    request.width = request.escapement = request.orientation = 0;
    // Steps count from 0: step 3 gives 400 and step 6 gives 700.
    request.weight = (weight_step + 1) * 100;
    // Both slanted values, 1 and 2, are drawn italic; the request makes no difference between
    // them.
    request.italic = slant == 1 || slant == 2;
    request.underline = request.strike_out = 0;
    request.quality = display_pref(HostPref::UseClearTypeFont, 1) ? 6 : 0;
    return GetCachedFont(request);
}

void HostDisplay_FontMetrics(CHostDisplayBase *, DisplayFont font, int32_t *metrics)
{
    int32_t ascent = 0, descent = 0, leading = 0;
    // Words 2 and 3 are -1 whether or not the font could be measured.
    metrics[2] = metrics[3] = -1;
    if (!measure_font(font, &ascent, &descent, &leading)) {
        metrics[0] = metrics[1] = metrics[4] = 0;
        return;
    }
    metrics[0] = ascent;
    metrics[1] = descent;
    // The line height includes the leading: ascent 12, descent 3 and leading 1 give 16.
    metrics[4] = ascent + descent + leading;
}

uint32_t HostDisplay_FontId(DisplayFont font)
{
    // One is added so that a font with serial 0 does not share the id 0, which means no font.
    return font ? (uint32_t)static_cast<HostFont *>(font)->serial + 1 : 0;
}

int64_t HostDisplay_MeasureCount() { return measure_count; }

int32_t HostDisplay_MeasureText(CHostDisplayBase *, DisplayFont font, const char *text, int32_t length)
{
    if (length <= 0 || !text)
        return 0;
    // Stays null for a run that cannot be cached, and so also tells the end of the function
    // whether to store the width.
    GlyphEntry *entry = nullptr;
    uint32_t key = 0, id = HostDisplay_FontId(font);
    // Only runs of up to four bytes are cached, since their bytes fit the 32-bit key. "ab" becomes
    // 0x6261.
    if (length <= 4 && glyph_cache) {
        for (int32_t i = 0; i < length; i++)
            key |= (uint32_t)(uint8_t)text[i] << (8 * i);
        // Key 0 with font id 0 looks exactly like an unused, zeroed entry and would be answered
        // with width 0, so that pair goes past the cache.
        if (key || id) {
            entry = &glyph_cache[glyph_index(key, id)];
            // Each slot holds one run, so different runs may meet in it. Font and key are both
            // compared, and a miss lets the new run replace the old one.
            if (entry->key == key && entry->font == id)
                return entry->width;
        }
    }
    CPageSurface *surface = PageSurface();
    QPainter *dc = surface->Dc();
    if (!dc)
        return 0;
    // The painter is shared by all drawing on the surface, so its font is put back after
    // measuring.
    QFont previous = dc->font();
    if (font)
        dc->setFont(*font_of(font));
    QString wide = QString::fromUtf8(text, length);
    int width = 0, height = 0;
    bool measured = MeasureText(dc, reinterpret_cast<const char16_t *>(wide.utf16()), (int)wide.size(), &width,
                                &height);
    if (font)
        dc->setFont(previous);
    measure_count++;
    // A failed measurement returns before the store below, so its 0 is not remembered and the next
    // call tries again.
    if (!measured)
        return 0;
    // The cache keeps 8-bit widths: a wider run is measured every time.
    if (entry && width >= 0 && width <= 255)
        *entry = GlyphEntry{id, key, (uint8_t)width};
    return width;
}

void HostDisplay_DecorationMetrics(CHostDisplayBase *, DisplayFont font, int32_t *a, int32_t *b, int32_t *c)
{
    int32_t ascent = 0, descent = 0, leading = 0;
    // Without a painter all three answers become 0.
    if (!measure_font(font, &ascent, &descent, &leading))
        ascent = descent = 0;
    // With ascent 12 and descent 6 the sum is 18: a is 6, c is 6 - 4 = 2 and b is 4. c is held at
    // 0 or above, and a is always b + c.
    int32_t s = ascent + descent;
    *a = s / 3;
    *c = descent - s / 4 > 0 ? descent - s / 4 : 0;
    *b = *a - *c;
}

// ---------------------------------------------------------------- painting

PaneTarget *HostDisplay_BeginPaint(CHostDisplayBase *pane) { return pane->Target(); }

void HostDisplay_DrawText(PaneTarget *gc, DisplayFont font, const char *text, int32_t length, int32_t x, int32_t y,
                          int32_t width, int32_t height, uint32_t colour)
{
    CDibSurface *surface = drawable(gc);
    if (!surface || !text || length <= 0)
        return;
    QString wide = QString::fromUtf8(text, length);
    if (wide.isEmpty())
        return;
    Rect box = {x, y, width, height};
    // The clipped box limits what is painted and what is marked dirty; the position of the text
    // still comes from the unclipped box.
    Rect shown = limit(box, effective_clip(gc->target));
    if (!empty(shown)) {
        QPainter *dc = surface->Dc();
        // Font, pen and clip are set on a shared painter, and restore() keeps them from reaching
        // the next drawing.
        dc->save();
        if (font)
            dc->setFont(*font_of(font));
        dc->setPen(painter_colour(colour));
        dc->setClipRect(on_surface(gc, shown));
        // At the box's own top left, so that a clipped run does not move.
        QFontMetrics metrics(dc->font(), surface->Image());
        // drawText takes the baseline, so the ascent is added to the top of the box: with y 100,
        // offset 0 and ascent 12 the baseline is at 112.
        dc->drawText(QPoint(x + gc->target.offset_x, y + gc->target.offset_y + metrics.ascent()), wide);
        dc->restore();
    }
    gc->owner->MarkDirty(shown);
}

void HostDisplay_AttachFrame(CHostDisplayBase *pane, DocumentFrame *frame)
{
    HostDisplayAccess::frame(pane) = frame;
    // The second word is a copy of the frame's first word taken now, so the frame must be readable
    // here. A later change of that word shows only after another attach.
    if (frame)
        HostDisplayAccess::record(pane) = WindowTargetRecord{1, *reinterpret_cast<uintptr_t *>(frame), frame};
    // Points at the record inside the pane, so it is valid only as long as the pane lives.
    HostDisplayAccess::user_data(pane) = &HostDisplayAccess::record(pane);
}

// The two results are distances, not sizes: from a chosen corner of the other rectangle to a
// chosen corner of this pane, negative when the pane lies to the left or above.
int HostDisplay_WindowExtent(CHostDisplayBase *pane, CHostDisplayBase *other, int32_t flags, int32_t *width,
                             int32_t *height)
{
    // Flags 1, 2 and 4 choose the right edge, the bottom edge and the whole window for this pane;
    // 16, 32 and 64 do the same for the other one.
    QRect a = screen_rect(pane, flags & 4);
    QRect b;
    if (other) {
        b = screen_rect(other, flags & 64);
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // Without another pane the distance is measured from the virtual desktop, whose origin can
        // be negative with several screens.
        b = screen->virtualGeometry();
    }
    // Right and bottom edges lie just outside the rectangle.
    int64_t ax = flags & 1 ? (int64_t)a.x() + a.width() : a.x();
    int64_t ay = flags & 2 ? (int64_t)a.y() + a.height() : a.y();
    // With the pane at x 100, 50 wide, the other at x 40 and only flag 1 set, the horizontal
    // answer is 150 - 40 = 110.
    int64_t bx = flags & 16 ? (int64_t)b.x() + b.width() : b.x();
    int64_t by = flags & 32 ? (int64_t)b.y() + b.height() : b.y();
    *width = (int32_t)(ax - bx);
    *height = (int32_t)(ay - by);
    return 1;
}

void HostDisplay_FillRect(PaneTarget *gc, const Rect *rect, uint32_t colour)
{
    if (!gc || !gc->owner->ScrollerActive())
        return;
    Rect r = limit(*rect, effective_clip(gc->target));
    CDibSurface *surface = gc->target.surface;
    // Testing the width is enough, because limit() sets width and height to 0 together.
    if (r.width > 0 && surface && surface->Bits())
        Raster_Fill(surface->Bits(), r.x + gc->target.offset_x, r.y + gc->target.offset_y, r.width, r.height,
                    Raster_Pixel(colour), surface->Width());
    gc->owner->MarkDirty(r);
}

void HostDisplay_DrawImage(PaneTarget *gc, ImageFrame *frame, const Rect *destination, int32_t source_x,
                           int32_t source_y)
{
    if (!gc || !frame || !gc->owner->ScrollerActive())
        return;
    CDibSurface *surface = gc->target.surface;
    if (!surface || !surface->Bits())
        return;
    // Images are drawn pixel for pixel. When the clip cuts the left or top edge, the source start
    // moves by the same amount: destination x 10, clip x 30 and source x 5 give a source start of
    // 25.
    Rect d = limit(*destination, effective_clip(gc->target));
    int64_t sx = (int64_t)source_x + (d.x - (int64_t)destination->x);
    int64_t sy = (int64_t)source_y + (d.y - (int64_t)destination->y);
    // The source stays inside the frame's rows, whatever the caller asked.
    if (sx < 0 || sy < 0 || sx >= frame->width || sy >= frame->height)
        return;
    // The copy ends where the frame ends: a frame 40 wide read from column 25 gives at most 15
    // columns.
    d.width = (int32_t)std::min<int64_t>(d.width, frame->width - sx);
    d.height = (int32_t)std::min<int64_t>(d.height, frame->height - sy);
    if (d.width <= 0 || d.height <= 0)
        return;
    uint8_t *plane = nullptr;
    // From here every path must reach ImageFrame_UnlockPixels at the end. That is why the cases
    // below break and do not return.
    void *pixels = ImageFrame_LockPixels(frame, &plane, nullptr);
    if (!pixels)
        return;
    uint32_t *bits = surface->Bits();
    int32_t x = d.x + gc->target.offset_x, y = d.y + gc->target.offset_y;
    int32_t W = surface->Width(), fw = frame->width;
    switch (frame->format) {
    case PIXEL_RGB32:         // level byte 0: copied
    case PIXEL_RGB32_KEYED:
        // The raster call is given the row length only as fw pixels. A frame with padded rows
        // would come out skewed, so it is not drawn.
        if (frame->row_bytes == (int64_t)fw * 4)
            Raster_ImageBlend32(bits, x, y, d.width, d.height, (const uint32_t *)pixels, (int32_t)sx, (int32_t)sy, W,
                                fw);
        break;
    case PIXEL_RGB565:
        if (frame->row_bytes == Raster_RowBytes565(fw))
            Raster_Copy565(bits, x, y, d.width, d.height, (const uint16_t *)pixels, (int32_t)sx, (int32_t)sy, W, fw);
        break;
    case PIXEL_RGB565_PLANE:
        // The plane needs exactly one byte per pixel without padding, since it too is stepped by
        // the frame's width.
        if (plane && frame->row_bytes == Raster_RowBytes565(fw) && frame->plane_row_bytes == fw)
            Raster_ImageBlend16(bits, x, y, d.width, d.height, (const uint16_t *)pixels, (int32_t)sx, (int32_t)sy,
                                W, fw, plane);
        break;
    default:
        break;
    }
    gc->owner->MarkDirty(d);
    ImageFrame_UnlockPixels(frame);
}

namespace {

// The first tile's shift from the rectangle's edge along one axis.
int64_t tile_shift(int32_t offset, int32_t size, int repeat)
{
    // A tile that does not repeat is drawn once, so its offset is kept whole, even when it lies
    // outside the rectangle.
    if (!repeat)
        return offset;
    // The result lies between 1 - size and 0, so the first tile covers the rectangle's edge. With
    // size 10, offset 23 gives 3 and then -7, -3 gives 7 and then -3, and 20 or -20 gives 0. The
    // 64-bit negation also holds for the smallest 32-bit offset.
    int64_t reduced = offset >= 0 ? offset % size : size - ((-(int64_t)offset) % size);
    return reduced ? reduced - size : 0;
}

}  // namespace

void HostDisplay_TileImage(PaneTarget *gc, ImageFrame *frame, const Rect *destination, int32_t offset_x,
                           int32_t offset_y, int32_t repeat_x, int32_t repeat_y)
{
    // Frames without a width or height are refused because the code below divides by these sizes
    // and steps its loops by them.
    if (!gc || !frame || !gc->owner->ScrollerActive() || frame->width <= 0 || frame->height <= 0)
        return;
    const int64_t W = frame->width, H = frame->height;
    const Rect &r = *destination;
    // Only tiles that reach the visible part of the rectangle are drawn.
    Rect visible = limit(r, effective_clip(gc->target));
    if (empty(visible))
        return;
    int64_t left = (int64_t)r.x + tile_shift(offset_x, frame->width, repeat_x);
    int64_t top = (int64_t)r.y + tile_shift(offset_y, frame->height, repeat_y);
    int64_t right = (int64_t)r.x + r.width, bottom = (int64_t)r.y + r.height;
    // Skips the tiles wholly left of the visible part in one step, still on the tile grid. With
    // tiles 10 wide from 0 and the visible part starting at 35, drawing starts at 30.
    if (repeat_x && left + W <= visible.x)
        left += (visible.x - left) / W * W;
    if (repeat_y && top + H <= visible.y)
        top += (visible.y - top) / H * H;
    int64_t visible_right = (int64_t)visible.x + visible.width, visible_bottom = (int64_t)visible.y + visible.height;
    for (int64_t ty = top; ty < bottom && ty < visible_bottom; ty += H) {
        for (int64_t tx = left; tx < right && tx < visible_right; tx += W) {
            Rect tile = {(int32_t)tx, (int32_t)ty, (int32_t)W, (int32_t)H};
            // The tile is cut to the destination here; HostDisplay_DrawImage then cuts it to the
            // clip. What is lost at the left or top becomes the source offset inside the tile.
            Rect place = limit(tile, r);
            if (!empty(place))
                HostDisplay_DrawImage(gc, frame, &place, (int32_t)(place.x - tx), (int32_t)(place.y - ty));
            if (!repeat_x)
                break;
        }
        if (!repeat_y)
            break;
    }
}

int HostDisplay_Invalidate(CHostDisplayBase *pane, const Rect *rect)
{
    CDibSurface *surface = pane->Target()->target.surface;
    if (!surface || !surface->Bits())
        return 0;
    // The surface size only decides whether to queue. The rectangle itself is queued uncut, so
    // PaintQueued has to allow for parts outside the surface.
    if (empty(limit(*rect, Rect{0, 0, surface->Width(), surface->Height()})))
        return 0;
    pane->QueueDirty(*rect);
    return 1;
}

void HostDisplay_Update(CHostDisplayBase *pane)
{
    // While painting is held, the queued rectangles stay queued for a later update.
    if (!pane->PaintHeld())
        pane->PaintQueued();
}

void *HostDisplay_OpenWindowInNewTab(void *opener, void *request)
{
    if (!tab_hooks.open_tab)
        return nullptr;
    // Asked before the new tab is opened, since opening it may change the selection. It is -1
    // without the hook, and then no tab is brought back.
    int selected = tab_hooks.selected_tab ? tab_hooks.selected_tab(tab_hooks.context) : -1;
    void *result = tab_hooks.open_tab(tab_hooks.context, opener, request);
    // A new tab in the background: the tab that was shown comes back.
    if (display_pref(HostPref::BackGroundNewTab, 0) && selected >= 0 && selected < 5) {
        if (tab_hooks.select_tab)
            tab_hooks.select_tab(tab_hooks.context, selected);
        // Runs after the selection, so that the address box is updated with the earlier tab in
        // front again.
        if (tab_hooks.update_url_box)
            tab_hooks.update_url_box(tab_hooks.context);
    }
    return result;
}

QString HostDisplay_SetTitle(CHostDisplayBase *pane, const char *bytes, int32_t length, int32_t charset)
{
    QString title = wide_text(bytes, length, charset);
    // Also covers a title that could not be converted. Without an engine, a frame or an address
    // the label ends up empty.
    if (title.isEmpty())
        title = document_address(pane);
    pane->SetTabLabel(title);
    return title;
}

void HostDisplay_FillBandOutline(PaneTarget *gc, const Rect *o, const Rect *i, const uint32_t *colours)
{
    auto band = [&](int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t colour) {
        // A band whose edges are crossed, as when the inner rectangle reaches past the outer one,
        // gets size 0 and is not painted.
        Rect r = {(int32_t)left, (int32_t)top, (int32_t)std::max<int64_t>(right - left, 0),
                  (int32_t)std::max<int64_t>(bottom - top, 0)};
        HostDisplay_FillRect(gc, &r, colour);
    };
    int64_t ol = o->x, ot = o->y, orr = (int64_t)o->x + o->width, ob = (int64_t)o->y + o->height;
    int64_t il = i->x, it = i->y, ir = (int64_t)i->x + i->width, ib = (int64_t)i->y + i->height;
    // Each band takes one corner, so no pixel is painted twice while inner lies within outer. For
    // outer {0, 0, 100, 50} and inner {2, 3, 96, 44}, the top covers x 0 to 98, the right y 0 to
    // 47, the bottom x 2 to 100 and the left y 3 to 50.
    band(ol, ot, ir, it, colours[0]);
    band(ir, ot, orr, ib, colours[1]);
    band(il, ib, orr, ob, colours[2]);
    band(ol, it, il, ob, colours[3]);
}

void HostDisplay_GetClip(PaneTarget *gc, Rect *clip)
{
    // Reports only the part of the set clip that drawing can reach, which may be smaller than the
    // rectangle given to HostDisplay_SetClip.
    const SurfaceTarget &t = gc->target;
    *clip = limit(Rect{t.clip_x, t.clip_y, t.clip_width, t.clip_height}, effective_clip(t));
}

void HostDisplay_SetClip(PaneTarget *gc, const Rect *clip)
{
    SurfaceTarget &t = gc->target;
    t.clip_x = clip->x;
    t.clip_y = clip->y;
    t.clip_width = clip->width;
    t.clip_height = clip->height;
    // Must follow the four assignments, because drawing is limited by the effective rectangle and
    // not by the clip fields themselves.
    ClipBlitRects(&t);
}

int HostDisplay_CursorForKind(int32_t kind, Qt::CursorShape *shape)
{
    // The result tells the caller what to do: 0 leaves the cursor alone, 1 hides it and 2 uses
    // *shape. The shape is written only for 2.
    if (kind == -2)
        return 0;
    if (kind == 16)
        return 1;
    switch (kind) {
    case 1: *shape = Qt::CrossCursor; break;
    case 2: case 31: *shape = Qt::PointingHandCursor; break;
    case 3: case 30: *shape = Qt::SizeAllCursor; break;
    case 4: case 11: case 24: case 28: *shape = Qt::SizeHorCursor; break;
    case 5: case 9: case 26: *shape = Qt::SizeBDiagCursor; break;
    case 6: case 8: case 27: *shape = Qt::SizeFDiagCursor; break;
    case 7: case 10: case 25: case 29: *shape = Qt::SizeVerCursor; break;
    case 12: case 19: *shape = Qt::IBeamCursor; break;
    case 13: *shape = Qt::WaitCursor; break;
    case 15: *shape = Qt::WhatsThisCursor; break;
    case 22: case 23: *shape = Qt::ForbiddenCursor; break;
    // Unlisted kinds, 0 among them, fall back to the arrow.
    default: *shape = Qt::ArrowCursor; break;
    }
    return 2;
}

int32_t HostDisplay_SetCursor(CHostDisplayBase *pane, const PointerRequest *request)
{
    // The second shape counts when a selector is set or the first shape is -1. Selector 0 with
    // shape 2 gives kind 2, the pointing hand.
    int32_t kind = request->selector != 0 || request->shape == -1 ? request->second_shape : request->shape;
    Qt::CursorShape shape = Qt::ArrowCursor;
    int how = HostDisplay_CursorForKind(kind, &shape);
    // Returns before the widget and the pointer image are touched, so both keep what they had.
    if (how == 0)
        return kind;
    QWidget *widget = pane->PaneWidget();
    if (widget)
        widget->setCursor(how == 1 ? Qt::BlankCursor : shape);
    int dpi = widget ? widget->logicalDpiX() : 96;
    // The third number grows with the resolution, in whole steps: 4 at 96 dpi, 5 at 120, 6 at 144
    // and 8 at 192. The widget is repainted at once, but only when SetPointerImage reports
    // nonzero.
    if (pane->SetPointerImage(kind == 2 || kind == 31 ? 354 : 353, (dpi + 12) * 4 / 96, 0) && widget)
        widget->repaint();
    return kind;
}

void HostDisplay_FocusRect(PaneTarget *gc, const Rect *rect)
{
    CDibSurface *surface = drawable(gc);
    if (!surface)
        return;
    Rect shown = limit(*rect, effective_clip(gc->target));
    if (!empty(shown) && !empty(*rect)) {
        QPainter *dc = surface->Dc();
        dc->save();
        // The clip is set apart from the outline, which is drawn at its full size. Drawing only
        // the shown part would add false edges along the clip.
        dc->setClipRect(on_surface(gc, effective_clip(gc->target)));
        // A dotted outline that a second drawing takes away again.
        dc->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        QPen pen(Qt::white, 1);
        pen.setDashPattern({1, 1});
        // Qt's default square cap would lengthen every dash by half a pixel at each end and close
        // the one-pixel gaps.
        pen.setCapStyle(Qt::FlatCap);
        dc->setPen(pen);
        dc->setBrush(Qt::NoBrush);
        QRect r = on_surface(gc, *rect);
        // A one-pixel pen draws the right and bottom lines just past the QRect's size, so one is
        // taken off to keep the outline inside the rectangle.
        dc->drawRect(r.adjusted(0, 0, -1, -1));
        dc->restore();
    }
    gc->owner->MarkDirty(shown);
}

void HostDisplay_FocusPage(CHostDisplayBase *pane, int flag)
{
    if (flag)
        pane->FocusActivePane();
}

void HostDisplay_Ellipse(PaneTarget *gc, DisplayFont font, int32_t shape, const Rect *rect, uint32_t colour)
{
    // Only shapes 42 and 26 are round; the rest are filled as plain rectangles.
    if (shape != 42 && shape != 26) {
        HostDisplay_FillRect(gc, rect, colour);
        return;
    }
    CDibSurface *surface = drawable(gc);
    if (!surface)
        return;
    QPainter *dc = surface->Dc();
    dc->save();
    if (font)
        dc->setFont(*font_of(font));
    dc->setClipRect(on_surface(gc, effective_clip(gc->target)));
    dc->setPen(QPen(painter_colour(colour), 1));
    // Both round shapes have their outline in the given colour; 42 is filled with it too, and 26
    // with black.
    dc->setBrush(shape == 42 ? painter_colour(colour) : QColor(Qt::black));
    dc->drawEllipse(on_surface(gc, *rect).adjusted(0, 0, -1, -1));
    dc->restore();
    gc->owner->MarkDirty(limit(*rect, effective_clip(gc->target)));
}

void HostDisplay_CopyRect(PaneTarget *gc, const Rect *source, int32_t dx, int32_t dy)
{
    if (!gc || !gc->owner->ScrollerActive())
        return;
    CDibSurface *surface = gc->target.surface;
    if (!surface || !surface->Bits())
        return;
    Rect clip = effective_clip(gc->target);
    Rect s = limit(*source, clip);
    if (empty(s))
        return;
    // The target comes from the source after clipping, so pixels outside the clip are not copied
    // in. The sums are made in 64 bits and clamped, so that a huge shift does not wrap back into
    // view.
    Rect d = limit(Rect{(int32_t)std::clamp<int64_t>((int64_t)s.x + dx, INT32_MIN, INT32_MAX),
                        (int32_t)std::clamp<int64_t>((int64_t)s.y + dy, INT32_MIN, INT32_MAX), s.width, s.height},
                   clip);
    if (empty(d))
        return;
    int32_t ox = gc->target.offset_x, oy = gc->target.offset_y;
    // The source start is worked back from the clipped target. A source at x 0, 100 wide, moved by
    // -20 under a clip from 0 to 100 leaves a target at 0, 80 wide, read from x 20. Both areas are
    // on the same surface and may overlap.
    Raster_Copy(surface->Bits(), d.x + ox, d.y + oy, d.width, d.height, surface->Bits(), d.x - dx + ox, d.y - dy + oy,
                surface->Width(), surface->Width());
    gc->owner->MarkDirty(d);
}

int HostDisplay_KeepLabel(CHostDisplayBase *pane, const char *bytes, int32_t length, int32_t charset,
                          intptr_t owner)
{
    HostLabelSlot *labels = HostDisplayAccess::labels(pane);
    for (int i = 0; i < HOST_LABEL_SLOTS; i++) {
        // Owner 0 marks a free slot, so a label has to come with a nonzero owner to keep its
        // place.
        if (labels[i].owner == 0) {
            // The text is converted into the slot's own string, so the caller's bytes are not
            // needed afterwards.
            labels[i] = HostLabelSlot{owner, pane, wide_text(bytes, length, charset)};
            pane->LabelsChanged();
            return 1;
        }
    }
    // All slots are taken: the label is not kept, no older one is pushed out, and the pane is not
    // notified.
    return 0;
}

void HostDisplay_ClearLabels(CHostDisplayBase *pane)
{
    // A pane that keeps its labels ignores the request, and LabelsChanged is not called.
    if (pane->KeepLabels())
        return;
    HostLabelSlot *labels = HostDisplayAccess::labels(pane);
    for (int i = 0; i < HOST_LABEL_SLOTS; i++)
        labels[i] = HostLabelSlot{0, nullptr, QString()};
    // Called once after all slots are empty, so the pane does not see a half-cleared table.
    pane->LabelsChanged();
}

int32_t CharsetToCodePage(int32_t charset)
{
    static const struct {
        int32_t charset, code_page;
    } kCodePages[] = {{1, 932},    {4, 28591}, {6, 1252},   {7, 51949}, {9, 936},    {12, 950},
                      {13, 28594}, {14, 1257}, {15, 28592}, {16, 1250}, {17, 28595}, {18, 1251},
                      {19, 866},   {20, 28597}, {21, 1253}, {24, 874},  {26, 1254},  {32, 65001}};
    for (const auto &entry : kCodePages)
        if (entry.charset == charset)
            return entry.code_page;
    // 0 means that the charset has no entry: 15 gives 28592, while 2 is not listed and gives 0.
    return 0;
}
