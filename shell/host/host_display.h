// host_display.h: the host's display record, through which the engine
// draws into the page surface, measures text and manages its windows.
//
// HostDisplay_Fill fills the platform display record and its companion
// once at start; the widget toolkit copies a few of their words into each
// window's record and wraps the others, calling the entries here with the
// window's context: the page pane, a CHostDisplayBase. Most entries act
// on the pane's drawing target on the page surface (PageSurface()).
//
// The pane (a QWidget subclass that also derives from CHostDisplayBase)
// supplies its scroller's answers and the places where other parts of the
// shell hook in (tab labels, native edit controls, the pointer window)
// through the virtual operations below.
//
// Colours are 0x00RRGGBB; rectangles {x, y, width, height} in target
// coordinates, where a target coordinate plus the target's offset is a
// surface pixel. The surface is 32-bit, so every colour is drawn as given:
// fills write its pixel (Raster_Pixel); text, focus rectangles and
// ellipses are drawn with the surface's painter in the same colour.
#pragma once

#include <QRect>
#include <QString>
#include <Qt>

#include <cstdint>

#include "engine/core/display_record.h"
#include "shell/host/drawing.h"

class QWidget;
struct HostPrefs;
class CHostDisplayBase;
struct DocumentFrame;
struct EngineContext;
struct HostFont;

// What begin paint returns and every drawing entry receives: the pane's
// drawing target on the page surface.
struct PaneTarget {
    SurfaceTarget target;
    CHostDisplayBase *owner;
};

// The record whose address is the pane window's user data; the engine's
// input entries receive it as the target of pane events.
struct WindowTargetRecord {
    uint32_t kind;           // 1
    uintptr_t first_word;    // the frame's first word
    DocumentFrame *frame;
};

enum : int { HOST_LABEL_SLOTS = 8 };

struct HostLabelSlot {
    intptr_t owner = 0;      // 0 while the slot is free
    void *context = nullptr;
    QString text;
};

class CHostDisplayBase {
public:
    // The first base made creates the glyph-width cache, the last one
    // destroyed frees it.
    CHostDisplayBase();
    virtual ~CHostDisplayBase();
    CHostDisplayBase(const CHostDisplayBase &) = delete;
    CHostDisplayBase &operator=(const CHostDisplayBase &) = delete;

    // ---- What the pane and its scroller answer

    // The pane window, or null while it has none.
    virtual QWidget *PaneWidget() = 0;
    // Whether the scroller is active (its tab is shown).
    virtual bool ScrollerActive() const = 0;
    // The host drew into this target rectangle: show it now.
    virtual void MarkDirty(const Rect &rect) = 0;
    // Queue a canvas rectangle for the engine to paint later.
    virtual void QueueDirty(const Rect &rect) = 0;
    // Whether a drag scroll holds painting; paint the queue at once.
    virtual bool PaintHeld() const = 0;
    virtual void PaintQueued() = 0;
    // The scroller's canvas extent and the pane's canvas size.
    virtual void GetCanvasExtent(int32_t *width, int32_t *height) = 0;
    virtual void GetCanvasSize(int32_t *width, int32_t *height) = 0;

    // ---- Hooks of other parts of the shell (by default they do nothing)

    // After every widget paint: put the native edit controls of the form
    // fields in their places again.
    virtual void PlaceEditControls() {}
    // The engine showed, hid or set a scroll bar of a frame: the page's
    // extent or scroll position may have changed.
    virtual void PageExtentChanged() {}
    // The tab label of the tab this pane belongs to; false when the pane
    // belongs to no tab of the main frame.
    virtual bool SetTabLabel(const QString &) { return false; }
    // The main frame's label-keeping flag. No state of the main frame sets
    // it yet, so the labels go with every clear (the default answer).
    virtual bool KeepLabels() const { return false; }
    // The labels the engine's display callbacks keep (Label) changed.
    virtual void LabelsChanged() {}
    // The active tab's pane takes the keyboard focus (CPane does; a pane
    // of no window has nothing to focus).
    virtual void FocusActivePane() {}
    // The pointer window (when the scroller has a view link and the window
    // exists) shows a bitmap with its hot spot; true when its image changed.
    virtual bool SetPointerImage(int /*bitmap_id*/, int /*hot_x*/, int /*hot_y*/) { return false; }

    // ---- State the display entries keep

    PaneTarget *Target() { return &target_; }
    DocumentFrame *AttachedFrame() const { return frame_; }
    const WindowTargetRecord *TargetRecord() const { return &target_record_; }
    // The window's user data: the window target record's address, or null.
    void *UserData() const { return user_data_; }
    // The engine whose document addresses stand in for empty titles.
    void SetEngine(EngineContext *engine) { engine_ = engine; }
    EngineContext *Engine() const { return engine_; }
    const HostLabelSlot &Label(int i) const { return labels_[i]; }

private:
    friend struct HostDisplayAccess;
    PaneTarget target_;
    DocumentFrame *frame_ = nullptr;
    WindowTargetRecord target_record_ = {0, 0, nullptr};
    void *user_data_ = nullptr;
    EngineContext *engine_ = nullptr;
    HostLabelSlot labels_[HOST_LABEL_SLOTS];
};

// Fills the platform display record (screen values, font list, every
// entry the host offers) and its companion (the temporary-file entries).
// font_list: the engine's font list (InitEngineFonts); prefs (copied; null:
// smoothed text and no background tabs) give UseClearTypeFont and
// BackGroundNewTab.
void HostDisplay_Fill(DisplayRecord *display, PluginDisplayRecord *companion, void *font_list,
                      const HostPrefs *prefs);
// After Display_Init: the window record's widget paint (paint_widgets) and
// scroll (scroll_rect) run the toolkit's own operation and then put the
// pane's native edit controls in their places again (PlaceEditControls);
// its scroll-bar entries (show_scroll_bars, set_scroll_bar) run the
// toolkit's own and then tell the pane (PageExtentChanged). A control's
// value query (get_control_property, code 0) on an active field answers the
// text of its native edit control; showing, hiding (set_control_visible) or
// moving (move_control) a control places that control's edit control again;
// release_control is the toolkit's Widget_ReleaseFormControl.
void HostDisplay_WrapWindowRecord(DisplayRecord *window_record);

// The main frame's tab strip as the open and close entries use it; until
// it is set they open nothing (0) and close nothing. The browser's host
// sets it when its widget system starts (CBrowserHost::InstallTabHooks);
// the engine opens its windows through the window display's create_window
// (CBrowserHost::CreateTabWindow), which goes through
// HostDisplay_OpenWindowInNewTab.
struct HostTabHooks {
    void *context;
    int (*selected_tab)(void *context);                              // -1 none
    void *(*open_tab)(void *context, void *opener, void *request);   // the host's open-a-tab operation
    void (*select_tab)(void *context, int index);
    void (*update_url_box)(void *context);
    void (*close_tab)(void *context, void *window);
};
void HostDisplay_SetTabHooks(const HostTabHooks *hooks);
// The context of the hooks set last; null when none are set.
void *HostDisplay_TabHooksContext();

// ---- The operations behind the entries, callable on a pane
//
// The context the engine keeps for a pane window is its CHostDisplayBase
// pointer (static_cast from the pane, not the QWidget pointer).

// entry: the FontEntry of the engine's font list the engine matched.
DisplayFont HostDisplay_CreateFont(CHostDisplayBase *pane, void *entry, int32_t size, const char *families,
                                   const FontDescription *style);
// {ascent, descent, -1, -1, line height}; zeros (and -1s) without a surface.
void HostDisplay_FontMetrics(CHostDisplayBase *pane, DisplayFont font, int32_t *metrics);
int32_t HostDisplay_MeasureText(CHostDisplayBase *pane, DisplayFont font, const char *text, int32_t length);
PaneTarget *HostDisplay_BeginPaint(CHostDisplayBase *pane);
void HostDisplay_DrawText(PaneTarget *gc, DisplayFont font, const char *text, int32_t length, int32_t x, int32_t y,
                          int32_t width, int32_t height, uint32_t colour);
void HostDisplay_AttachFrame(CHostDisplayBase *pane, DocumentFrame *frame);
// flags: 1 right edge, 2 bottom edge, 4 window rectangle; 16, 32 and 64
// the same for the other window (or the desktop when there is none).
int HostDisplay_WindowExtent(CHostDisplayBase *pane, CHostDisplayBase *other, int32_t flags, int32_t *width,
                             int32_t *height);
void HostDisplay_FillRect(PaneTarget *gc, const Rect *rect, uint32_t colour);
void HostDisplay_DrawImage(PaneTarget *gc, ImageFrame *frame, const Rect *destination, int32_t source_x,
                           int32_t source_y);
void HostDisplay_TileImage(PaneTarget *gc, ImageFrame *frame, const Rect *destination, int32_t offset_x,
                           int32_t offset_y, int32_t repeat_x, int32_t repeat_y);
// Opens a tab for the request; with BackGroundNewTab the tab shown before
// (one of the first five) is selected again and the address box refreshed.
void *HostDisplay_OpenWindowInNewTab(void *opener, void *request);
// 1 when queued.
int HostDisplay_Invalidate(CHostDisplayBase *pane, const Rect *rect);
void HostDisplay_Update(CHostDisplayBase *pane);
// The title's bytes in the charset; an empty title shows the document's
// address. What the tab label receives (also when no tab takes it).
QString HostDisplay_SetTitle(CHostDisplayBase *pane, const char *bytes, int32_t length, int32_t charset);
// colours: top, right, bottom, left.
void HostDisplay_FillBandOutline(PaneTarget *gc, const Rect *outer, const Rect *inner, const uint32_t *colours);
void HostDisplay_GetClip(PaneTarget *gc, Rect *clip);
void HostDisplay_SetClip(PaneTarget *gc, const Rect *clip);
// The cursor record's words 0 and 1 and 5; the kind it used.
int32_t HostDisplay_SetCursor(CHostDisplayBase *pane, const PointerRequest *request);
void HostDisplay_FocusRect(PaneTarget *gc, const Rect *rect);
void HostDisplay_FocusPage(CHostDisplayBase *pane, int flag);
// a = S / 3, c = max(0, D - S / 4), b = a - c with S = ascent + descent.
void HostDisplay_DecorationMetrics(CHostDisplayBase *pane, DisplayFont font, int32_t *a, int32_t *b, int32_t *c);
// Shapes 42 (filled in the colour) and 26 (filled black) draw an ellipse
// with a 1-pixel outline in the colour; any other shape fills.
void HostDisplay_Ellipse(PaneTarget *gc, DisplayFont font, int32_t shape, const Rect *rect, uint32_t colour);
// Copies the source rectangle (dx, dy) on, within the surface.
void HostDisplay_CopyRect(PaneTarget *gc, const Rect *source, int32_t dx, int32_t dy);
// 1, or 0 when all eight label slots are taken.
int HostDisplay_KeepLabel(CHostDisplayBase *pane, const char *bytes, int32_t length, int32_t charset,
                          intptr_t owner);
void HostDisplay_ClearLabels(CHostDisplayBase *pane);

// ---- Tables and the glyph-width cache

// The platform code page of an engine charset id; 0 for none.
int32_t CharsetToCodePage(int32_t charset);

// The cursor of an engine cursor kind: 0 none set (kind -2), 1 no cursor
// (kind 16), 2 the shape in *shape.
int HostDisplay_CursorForKind(int32_t kind, Qt::CursorShape *shape);

// The font's number in the glyph-width cache (0 for the null font).
uint32_t HostDisplay_FontId(DisplayFont font);
// How many texts were measured by the platform (not answered by the
// cache) since start.
int64_t HostDisplay_MeasureCount();
